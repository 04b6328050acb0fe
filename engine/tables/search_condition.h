// Scan search conditions: the conditions a cursor's restricted search tests records with. An
// expression condition evaluates a per-record predicate; an index condition bounds the keys of
// one index (operator, key record buffer, leading key column count). The array owns its
// conditions (and their key buffers unless marked external), merges the index conditions on
// each index into the tightest equivalent set, and takes the conditions an index scan
// guarantees out of their expressions for the scan's duration. Used under the database lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/memory_manager.h"
#include "engine/index/btree_controller.h"
#include "engine/tables/cursor_expression.h"
#include "engine/tables/index.h"

namespace veltra {

class TZDBScanSearchCondition {
 public:
  TZDBScanSearchCondition() = default;
  TZDBScanSearchCondition(const TZDBScanSearchCondition&) = delete;
  TZDBScanSearchCondition& operator=(const TZDBScanSearchCondition&) = delete;

  // Copies everything; the key buffer is copied into a private buffer (never external).
  void Assign(const TZDBScanSearchCondition& Source);
  // Takes a private copy of Size bytes of Buffer as the key buffer.
  void SetKeyRecordBufferCopy(const uint8_t* Buffer, int32_t Size);
  // Uses a buffer that belongs to someone else (not freed, not copied).
  void SetExternalKeyRecordBuffer(uint8_t* Buffer, int32_t Size);
  // Takes ownership of an engine buffer of Size bytes.
  void TakeKeyRecordBuffer(ZDBMemPtr Buffer, int32_t Size);
  uint8_t* KeyRecordBuffer() const { return LKeyRecordBuffer; }
  int32_t KeyRecordBufferSize() const { return FKeyRecordBufferSize; }
  bool ExternalKeyRecordBuffer() const { return FExternalKeyRecordBuffer; }
  bool IsIndexCondition() const { return IndexID != -1; }
  // The part an index searches with.
  TZDBKeySearchCondition KeyCondition() const {
    return TZDBKeySearchCondition{Condition, LKeyRecordBuffer, KeyFieldCount, PartialCompare};
  }

  TZDBCursorExpression* Expression = nullptr;  // not owned
  TZDBSearchCondition Condition = scNone;
  int32_t KeyFieldCount = 0;
  int32_t IndexID = -1;
  bool CreatedFromExpression = false;
  std::vector<TZDBCursorExpression*> ParentExpressions;
  std::vector<TZDBExprNodeHandle> ParentExpressionNodes;
  bool PartialCompare = false;

 private:
  ZDBMemPtr FKeyRecordBuffer;
  uint8_t* LKeyRecordBuffer = nullptr;
  int32_t FKeyRecordBufferSize = 0;
  bool FExternalKeyRecordBuffer = false;
};

// The outcome of merging two index conditions c1 (already kept) and c2 (new) on one index.
enum TZDBMergeOutcome : uint8_t {
  mgC1,     // c1 replaces both
  mgC2,     // c2 replaces both
  mgFewer,  // the one with fewer key fields (c1 on a tie)
  mgMore,   // the one with more key fields (c1 on a tie)
  mgEqual,  // "more" with its operator changed to scEqual
  mgBoth,   // both are kept
  mgEmpty,  // no record meets both
};

// The merge rule. Cmp is the comparison of c1's key with c2's over the smaller key field count
// (its sign counts); N1, N2 are the key field counts. Neither condition may be scNone.
TZDBMergeOutcome MergeRule(TZDBSearchCondition C1, int32_t N1, TZDBSearchCondition C2, int32_t N2,
                           int32_t Cmp);

// Compares two key record buffers over the first N columns of an index.
using TZDBKeyCompareFunc =
    std::function<int32_t(int32_t IndexID, const uint8_t* Key1, const uint8_t* Key2, int32_t N)>;

class TZDBScanSearchConditionArray {
 public:
  TZDBScanSearchConditionArray() = default;
  TZDBScanSearchConditionArray(const TZDBScanSearchConditionArray&) = delete;
  TZDBScanSearchConditionArray& operator=(const TZDBScanSearchConditionArray&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TZDBScanSearchCondition* Items(int32_t ItemNo) const { return FItems[ItemNo].get(); }

  void AddExpression(TZDBCursorExpression* Expression);
  // Appends a copy; a condition with neither expression nor index raises 10388.
  TZDBScanSearchCondition* AddCondition(const TZDBScanSearchCondition& Condition);
  // Appends without copying.
  TZDBScanSearchCondition* AddOwned(std::unique_ptr<TZDBScanSearchCondition> Condition);
  // Out of range 10413; an empty slot 10414.
  void Delete(int32_t ItemNo);
  // Lets every expression offer index conditions and extends multi-column ones.
  void CreateIndexScanConditionsFromExpressions(const TZDBIndexDefs& IndexDefs,
                                                TZDBBaseCursor* Cursor);
  // Merges the index conditions index by index; false on a contradiction (nothing can match),
  // in which case the list is left as it was.
  bool MergeIndexConditions(const TZDBKeyCompareFunc& Compare);
  // Deletes the conditions taken from expressions other than the chosen ones (-1: none);
  // the chosen numbers follow the deletions.
  void RemoveUnusedConditionsCreatedFromExpressions(int32_t& ScanConditionNo,
                                                    int32_t& ScanEndConditionNo);
  void ExtractChosenConditionsFromExpressions(int32_t ScanConditionNo, int32_t ScanEndConditionNo);
  void ReturnExtractedConditionsToExpressions(int32_t ScanConditionNo, int32_t ScanEndConditionNo);

 private:
  void ForEachChosenNode(int32_t ScanConditionNo, int32_t ScanEndConditionNo, bool Extract);

  std::vector<std::unique_ptr<TZDBScanSearchCondition>> FItems;
};

// Takes the chosen conditions out of their expressions for a scope and gives them back when
// it ends, also when the scan fails, so that a failed search leaves the filters whole.
class TZDBExtractedConditionsGuard {
 public:
  TZDBExtractedConditionsGuard(TZDBScanSearchConditionArray& Conditions, int32_t ScanConditionNo,
                               int32_t ScanEndConditionNo)
      : LConditions(Conditions), FStart(ScanConditionNo), FEnd(ScanEndConditionNo) {
    LConditions.ExtractChosenConditionsFromExpressions(FStart, FEnd);
  }
  ~TZDBExtractedConditionsGuard() {
    LConditions.ReturnExtractedConditionsToExpressions(FStart, FEnd);
  }
  TZDBExtractedConditionsGuard(const TZDBExtractedConditionsGuard&) = delete;
  TZDBExtractedConditionsGuard& operator=(const TZDBExtractedConditionsGuard&) = delete;

 private:
  TZDBScanSearchConditionArray& LConditions;
  int32_t FStart;
  int32_t FEnd;
};

}  // namespace veltra
