// TZDBAO: one operator of a query plan. An operator knows its columns once it is built and
// produces its rows when executed (Execute fills FResult.Rows afresh; operators over stored
// tables read them once and keep them, since what they read does not depend on any outer
// row). A chain that only reads and filters one table can instead hand its rows over a batch
// at a time (CanStream, ExecuteInBatches) and keep none. Values read from tables live in
// arena blocks of their operator; a join's and a table expression's plain columns link to
// their input's values, which live as long as the tree. Sorting, grouping, DISTINCT, joins
// and set operations compare rows by byte keys built once per row (TZDBSelectRowKeys), or by
// their values where a column has no byte form. Children are owned. The operators:
//  - TZDBAOTable: one stored (or in-memory) table, read through a table component whose SQL
//    filter takes the conditions on that table alone, so the cursor's restricted search can
//    use an index; 10303 when the table cannot be opened. It reads under the table's shared
//    lock (ltS), taken with retries (kLockTries attempts kLockDelayMS apart and no longer
//    than kStatementLockWaitMS in all, in turn with the other sessions waiting for the table,
//    the database's in-process lock released while sleeping; 20225 "Table is locked" when
//    never granted) and
//    released after the read (20227 when that fails). The statement takes the locks of all
//    its tables before executing (Acquire) and releases them afterwards (Release); a table
//    read by a subquery plan alone locks itself around its read.
//  - TZDBAODerived: a derived table: the rows of a subquery under the reference's alias.
//  - TZDBAOJoin: inner, outer (left, right, full) and cross joins on key equalities plus an
//    ON remainder evaluated for every candidate pair; columns are the left input's followed by
//    the right input's.
//  - TZDBAOUnion: UNION, INTERSECT and EXCEPT with ALL and CORRESPONDING.
//  - TZDBAOTableExpr: a SELECT block's WHERE remainder and select list over its source.
//  - TZDBAOGroupBy: grouping with aggregates and HAVING.
//  - TZDBAOSQLTopRowCount: DISTINCT, ORDER BY and TOP over its child, dropping the sort-only
//    columns at the end.
// Used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/query/query_scope.h"
#include "engine/query/select_items.h"

namespace veltra {

class TZDBAO {
 public:
  TZDBAO() = default;
  virtual ~TZDBAO();
  TZDBAO(const TZDBAO&) = delete;
  TZDBAO& operator=(const TZDBAO&) = delete;

  virtual void Execute() = 0;
  // Rows handed over a batch at a time (the batch is valid during the call only; a consumer
  // may take rows out of it, but their values link to bytes that go with the batch).
  using TZDBRowBatch = std::function<void(std::vector<TZDBRowValues>&)>;
  // Whether ExecuteInBatches can run this subtree holding only a batch of rows at a time.
  virtual bool CanStream() const { return false; }
  // Runs the subtree handing its rows to Consume in batches of about BatchRows rows; the
  // operator keeps no rows afterwards. Only where CanStream.
  virtual void ExecuteInBatches(size_t BatchRows, const TZDBRowBatch& Consume);
  // About how many bytes the rows of this subtree take as read from their tables (from the
  // record counts when the tree was built); -1 when unknown.
  virtual int64_t EstimatedBytes() const { return FLeftAO ? FLeftAO->EstimatedBytes() : -1; }
  const std::vector<TZDBColumnInfo>& Columns() const { return FResult.Columns; }
  // The number of leading columns that are the result's (the others only sort it).
  int32_t VisibleCount() const { return FVisibleCount >= 0 ? FVisibleCount : FResult.Width(); }
  int64_t RecordCount() const { return static_cast<int64_t>(FResult.Rows.size()); }

  TZDBRowSet FResult;
  std::unique_ptr<TZDBAO> FLeftAO;
  std::unique_ptr<TZDBAO> FRightAO;
  int32_t FVisibleCount = -1;
  bool FIsAOTable = false;
};

}  // namespace veltra
