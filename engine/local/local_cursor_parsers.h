// The expression parsers the local cursor uses for dataset filters given as text, Locate by
// field names and IsAnyRecordMatchCondition. Expressions belong to the SQL layer above this
// one, so that layer sets its parsers here when it is installed (InstallSqlExpressionLayer,
// called by the components' session list before any session opens); until it is,
// Locate compares the named fields itself and the other two raise. Set once, before cursors are
// used; reading is thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace veltra {

class TZDBCursor;
class TZDBCursorExpression;
class TZDBVariant;

struct TZDBLocalCursorParsers {
  // FilterText as a filter of the cursor (CaseInsensitive, PartialKey as the dataset asks).
  std::unique_ptr<TZDBCursorExpression> (*ParseFilter)(TZDBCursor* Cursor,
                                                       std::string_view FilterText,
                                                       bool CaseInsensitive,
                                                       bool PartialKey) = nullptr;
  // Fields (names separated by ";") equal to the key values, joined by AND.
  std::unique_ptr<TZDBCursorExpression> (*ParseLocate)(
      TZDBCursor* Cursor, std::string_view KeyFields,
      const std::vector<const TZDBVariant*>& KeyValues, bool CaseInsensitive,
      bool PartialKey) = nullptr;
  // "FieldName Operator Value"; Operator is the SQL layer's operator enumeration value.
  std::unique_ptr<TZDBCursorExpression> (*ParseCondition)(TZDBCursor* Cursor,
                                                          std::string_view FieldName,
                                                          int32_t Operator,
                                                          const TZDBVariant& Value) = nullptr;
};

void SetLocalCursorParsers(const TZDBLocalCursorParsers& Parsers);
TZDBLocalCursorParsers GetLocalCursorParsers();

}  // namespace veltra
