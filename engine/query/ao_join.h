// TZDBAOJoin: the plan operator of a join of two inputs: inner, outer (left, right, full) and
// cross joins on key equalities (AddKey) plus an ON remainder evaluated for every candidate
// pair. Its columns are the left input's visible columns followed by the right input's. Rows
// come in the left input's order, each left row followed by its partners; a NULL key never
// matches; an outer join pads an unmatched row with NULLs (right-outer rows last).
// A join on keys can stream (ExecuteInBatches): it holds one input in memory, hashed on its
// key, and hands the joined rows of the other on a batch at a time as that input streams by.
// An outer join streams its left input; an inner join streams the left one too unless the
// right is the larger and outgrows the work-memory bound (engine/core/work_memory.h), in
// which case the left is held and the rows come in the right input's order. A held input
// that outgrows the bound as well is not held: both inputs are split into partitions on disk
// by the hash of their key bytes (when each key pair holds values of one type with a byte
// form; the join holds the input otherwise), and the partitions are joined one at a time,
// each holding its share of the held input; the rows then come partition by partition.
// Run in memory (Execute), the joined rows are kept up to the join memory bound (MemoryBound,
// counted as the bytes of the rows' value slots); a join that needs more fails with 30550
// rather than exhausting the process's memory. A join without keys (a cross product, or an
// ON condition without key equalities) always runs in memory under that bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engine/query/ao.h"

namespace veltra {

class TZDBAOSortRuns;

class TZDBAOJoin : public TZDBAO {
 public:
  TZDBAOJoin(std::unique_ptr<TZDBAO> Left, std::unique_ptr<TZDBAO> Right, TZDBJoinType JoinType,
             TZDBQueryScope* Outer);
  ~TZDBAOJoin() override;
  void Execute() override;
  bool CanStream() const override { return StreamedSide() != 0; }
  void ExecuteInBatches(size_t BatchRows, const TZDBRowBatch& Consume) override;
  // The sum of the inputs' estimates (-1 when one is unknown).
  int64_t EstimatedBytes() const override;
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
  struct TBuild;
  using TZDBPartitions = std::vector<std::unique_ptr<TZDBAOSortRuns>>;
  static constexpr uint64_t kMaxPartitions = 64;
  using TEmit = std::function<void(const TZDBVariant* Left, const TZDBVariant* Right)>;
  // Which input streams: -1 the left, 1 the right, 0 none (the join cannot stream).
  int StreamedSide() const;
  std::vector<int32_t> KeyCols(bool Left) const;
  // Joins Rows (of the left input when RowsAreLeft, else of the right) with the held rows,
  // handing each joined pair to Emit (a NULL side: padded), and marks the held rows matched
  // (when BuildMatched is not empty).
  void Probe(const std::vector<TZDBRowValues>& Rows, bool RowsAreLeft, TBuild& Build,
             std::vector<bool>& BuildMatched, const TEmit& Emit);
  // Whether the held input outgrows the work-memory bound and both inputs can be split by
  // their key bytes.
  bool Partitions(bool StreamLeft) const;
  // Writes Child's rows (the left input's when Left) to the partitions by the hash of their
  // key bytes (a NULL key: the first).
  void Spill(TZDBAO& Child, bool Left, size_t BatchRows, TZDBPartitions& Parts);
  // Both inputs split into partitions on disk, then joined a partition at a time.
  void ExecutePartitioned(bool StreamLeft, size_t BatchRows, const TZDBRowBatch& Consume);

  TZDBJoinType FJoinType;
  std::vector<std::pair<int32_t, int32_t>> FKeys;
  std::unique_ptr<TZDBExprNode> FRemainder;
  std::unique_ptr<TZDBQueryScope> FScope;
  int32_t FLeftWidth = 0;
  TZDBRowValues FPair;  // the pair the ON remainder reads
};

}  // namespace veltra
