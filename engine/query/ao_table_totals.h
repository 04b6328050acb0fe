// TZDBAOTableTotals: aggregates over a whole stored table folded straight from its records.
// A grouping operator without GROUP BY and without a filter over a table operator hands its
// aggregate nodes here; COUNT(*), COUNT(col), and SUM and AVG of integer or double columns are
// accumulated in native integers and doubles while the table is read in stored order, reading
// only the aggregated fields, and are then left in the nodes exactly as calling Accumulate
// for every record would leave them (integer sums exact in 64 bits, 30525 past them). Nothing
// is allocated per record. Used by one thread; the nodes are not owned.
#pragma once

#include <cstdint>
#include <vector>

namespace veltra {

class TZDBAOTable;
class TZDBExprNode;
class TZDBExprNodeAggregated;
class TZDBQueryScope;

class TZDBAOTableTotals {
 public:
  // Collects the aggregates of Exprs (null entries are skipped); false when an expression
  // reads a column of Scope outside an aggregate, or has an aggregate the fold does not serve.
  bool Plan(const std::vector<const TZDBExprNode*>& Exprs, const TZDBQueryScope* Scope);
  // Reads the table and leaves the results in the nodes (each initialised by the caller);
  // false, with nothing read, when the table must be read through its cursor.
  bool Run(TZDBAOTable& Table);

 private:
  struct TAggregate {
    TZDBExprNodeAggregated* Node = nullptr;
    int32_t Column = -1;  // -1 for COUNT(*)
    // Filled from the table's layout.
    int32_t Offset = 0;
    uint8_t BaseType = 0;
    bool IntegerSum = false;
    int64_t Count = 0;
    int64_t IntSum = 0;
    double Sum = 0;
    bool Any = false;
  };
  bool Collect(const TZDBExprNode* Node, const TZDBQueryScope* Scope);
  std::vector<TAggregate> FItems;
};

}  // namespace veltra
