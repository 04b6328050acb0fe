// TZDBLocateExpression: the search predicate of Locate by field values: every named field
// equals its value (NULL matches NULL), optionally ignoring case and matching string fields
// that begin with the value (partial key). It offers an equality index condition on every
// index whose leading columns are among the named fields, so Locate uses a key search where
// one is possible. Owned by the caller for one search; used under the database lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/variant.h"
#include "engine/tables/cursor_expression.h"

namespace veltra {

class TZDBCursor;

class TZDBLocateExpression : public TZDBCursorExpression {
 public:
  // Unknown field names raise 10323 "Cannot find field %s".
  TZDBLocateExpression(TZDBCursor* Cursor, const std::vector<std::string>& KeyFields,
                       const std::vector<const TZDBVariant*>& KeyValues, bool CaseInsensitive,
                       bool PartialKey);
  ~TZDBLocateExpression() override;

  bool Evaluate(TZDBBaseCursor* Cursor, const uint8_t* RecordBuffer) override;
  void CreateIndexScanConditions(
      const TZDBIndexDefs& IndexDefs, TZDBBaseCursor* Cursor,
      std::vector<std::unique_ptr<TZDBScanSearchCondition>>& Conditions) override;
  void ExtractNode(TZDBExprNodeHandle Node) override;
  void ReturnNode(TZDBExprNodeHandle Node) override;
  // Comparisons currently taken out of the evaluation.
  int32_t ExtractedCount() const;

 private:
  struct TKey {
    int32_t FieldNo = -1;
    std::unique_ptr<TZDBVariant> Value;
    int32_t Extracted = 0;
  };
  TZDBCursor* LCursor;
  std::vector<TKey> FKeys;
  bool FCaseInsensitive;
  bool FPartialKey;
};

}  // namespace veltra
