// TZDBAO ("algebra operator"): one node of a query plan. A SELECT is run as a tree of
// relational-algebra operators, which the planner (select_planner.cpp) builds from the parsed
// statement: leaves read tables, inner nodes join, combine, filter, compute, group, sort and
// cut the rows of their children. An operator knows its columns once it is built and
// produces its rows when executed (Execute fills FResult.Rows afresh; operators over stored
// tables read them once and keep them, since what they read does not depend on any outer
// row). A chain that only reads and filters one table can instead hand its rows over a batch
// at a time (CanStream, ExecuteInBatches) and keep none. Values read from tables live in
// arena blocks of their operator; a join's and a table expression's plain columns link to
// their input's values, which live as long as the tree. Sorting, grouping, DISTINCT, joins
// and set operations compare rows by byte keys built once per row (TZDBSelectRowKeys), or by
// their values where a column has no byte form (ao_rows.h). Children are owned.
//
// The operators, each with its contract in its header:
//  - TZDBAOTable (ao_table.h): the rows of one stored or in-memory table, filtered by the
//    conditions on that table alone, read under the table's shared lock.
//  - TZDBAODerived (ao_derived.h): a derived table, the rows of a subquery under an alias.
//  - TZDBAOJoin (ao_join.h): inner, outer and cross joins. The planner joins the items of a
//    FROM list in the order their equalities link them (smallest first, a cross join only
//    when no linked item is left) and puts the columns back in the written order.
//  - TZDBAOKeyLookup (ao_key_lookup.h): in a correlated subquery, the rows of a table whose
//    key equals a value of the enclosing query's row, through a hash built once, or, when
//    the enclosing query is small against the table, through an index range sought for each
//    row (TZDBAOTable::ReadBound; the table stays locked until the statement ends).
//  - TZDBAOUnion (ao_union.h): UNION, INTERSECT and EXCEPT.
//  - TZDBAOBlock (ao_block.h): the operator of one SELECT block over its source, either
//    TZDBAOTableExpr (WHERE remainder and select list) or TZDBAOGroupBy (grouping,
//    aggregates and HAVING).
//  - TZDBAOSQLTopRowCount (ao_top_row_count.h): the last step of a block or of a query
//    expression: DISTINCT, ORDER BY and TOP.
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

class TZDBAOTable;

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
  // The table operator this is, or null for every other operator.
  virtual TZDBAOTable* AsTable() { return nullptr; }
  const TZDBAOTable* AsTable() const { return const_cast<TZDBAO*>(this)->AsTable(); }

  TZDBRowSet FResult;
  std::unique_ptr<TZDBAO> FLeftAO;
  std::unique_ptr<TZDBAO> FRightAO;
  int32_t FVisibleCount = -1;
};

}  // namespace veltra
