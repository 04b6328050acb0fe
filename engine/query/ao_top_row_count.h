// TZDBAOSQLTopRowCount: the plan operator that finishes a SELECT block or a query
// expression. Despite its name it does three things, in this order, over its child's rows:
// DISTINCT (each row once on the visible columns, first occurrence kept), ORDER BY (a stable
// sort on the sort keys, which may be columns carried along only for sorting) and TOP n[, m]
// (n rows from the m-th on). The columns past VisibleCount only sort and are not the
// result's. Each step is skipped when not asked for; with none of them the rows pass through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/query/ao.h"

namespace veltra {

struct TZDBSortKey {
  int32_t ColumnNo = 0;
  bool Descending = false;
};

class TZDBAOSQLTopRowCount : public TZDBAO {
 public:
  // VisibleCount: the child's leading columns that form the result.
  TZDBAOSQLTopRowCount(std::unique_ptr<TZDBAO> Child, int32_t VisibleCount);
  void Execute() override;
  void SetDistinct(bool Value) { FDistinct = Value; }
  void SetOrder(std::vector<TZDBSortKey> Keys) { FOrder = std::move(Keys); }
  // TOP n[, m]: n rows from the m-th (1-based) on; -1 none.
  void SetTopRowCount(int64_t FirstRowNo, int64_t TopRowCount) {
    FFirstRowNo = FirstRowNo;
    FTopRowCount = TopRowCount;
  }
  // Without ORDER BY and TOP the rows pass through unchanged, or with DISTINCT each row
  // once (first occurrences, remembered by their keys) when every column is a stored field
  // whose values have a byte key. TOP n[, m] over ORDER BY on such columns keeps only the
  // n + m - 1 best rows seen while the input streams by.
  // ORDER BY without TOP over such columns sorts the streamed rows, in memory up to the
  // memory bound and past it through sorted runs on disk (TZDBAOSortRuns).
  bool CanStream() const override;
  void ExecuteInBatches(size_t BatchRows, const TZDBRowBatch& Consume) override;
  // The bytes of rows an ORDER BY keeps in memory before it writes sorted runs to disk: the
  // work-memory bound (engine/core/work_memory.h), which joins, set operations and temporary
  // tables share.
  static void SetMemoryBound(size_t Bytes);
  static size_t MemoryBound();

 private:
  void ExecuteTopInBatches(size_t BatchRows, const TZDBRowBatch& Consume);
  void ExecuteSortInBatches(size_t BatchRows, const TZDBRowBatch& Consume);

  bool FDistinct = false;
  std::vector<TZDBSortKey> FOrder;
  int64_t FFirstRowNo = -1;
  int64_t FTopRowCount = -1;
};

}  // namespace veltra
