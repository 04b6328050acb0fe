// TZDBAOJoin: the plan operator of a join of two inputs: inner, outer (left, right, full) and
// cross joins on key equalities (AddKey) plus an ON remainder evaluated for every candidate
// pair. Its columns are the left input's visible columns followed by the right input's. Rows
// come in the left input's order, each left row followed by its partners; a NULL key never
// matches; an outer join pads an unmatched row with NULLs (right-outer rows last). The joined
// rows are kept in memory up to the join memory bound (MemoryBound, counted as the bytes of
// the rows' value slots); a join that needs more fails with 30550 rather than exhausting the
// process's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/query/ao.h"

namespace veltra {

class TZDBAOJoin : public TZDBAO {
 public:
  TZDBAOJoin(std::unique_ptr<TZDBAO> Left, std::unique_ptr<TZDBAO> Right, TZDBJoinType JoinType,
             TZDBQueryScope* Outer);
  void Execute() override;
  // Key column pairs (left column number, right column number).
  void AddKey(int32_t LeftNo, int32_t RightNo) { FKeys.push_back({LeftNo, RightNo}); }
  // The condition every candidate pair must meet, bound to Scope().
  void SetRemainder(std::unique_ptr<TZDBExprNode> Condition) { FRemainder = std::move(Condition); }
  TZDBQueryScope& Scope() { return *FScope; }
  TZDBJoinType JoinType() const { return FJoinType; }
  int32_t LeftWidth() const { return FLeftWidth; }
  // The bytes the rows of one join may take (process-wide; 1 GB unless set).
  static void SetMemoryBound(size_t Bytes);
  static size_t MemoryBound();

 private:
  TZDBJoinType FJoinType;
  std::vector<std::pair<int32_t, int32_t>> FKeys;
  std::unique_ptr<TZDBExprNode> FRemainder;
  std::unique_ptr<TZDBQueryScope> FScope;
  int32_t FLeftWidth = 0;
};

}  // namespace veltra
