// TZDBAOCorrelatedFold: the aggregates of a correlated subquery without GROUP BY whose rows are
// the records of one table with keys equal to values of the enclosing row (`SELECT COUNT(*)
// FROM o WHERE o.k = f.k`: a grouping operator over a TZDBAOKeyLookup whose filter holds only
// the lookup's equalities), folded as the records pass, without making a row of them. Two
// ways, chosen by what they cost and changed while the statement runs:
//  - sought: each execution reads the index range of its key (TZDBAOTable::FoldBound) and
//    folds its records into the grouping operator's aggregates; COUNT(*) alone counts the
//    range's entries without reading records;
//  - grouped: one walk of the table in stored order folds every record into the group of its
//    key (a hash of the keys' byte form to copies of the aggregates), once per statement;
//    each execution then takes its key's group.
// A seek costs about TZDBAOKeyLookup::SeekCostRows() records of the walk: the walk is taken
// from the start when the enclosing rows expected times that reach the table's records, and
// later once the seeks made do. Aggregates that read the enclosing row cannot be grouped:
// where seeking does not pay off they are read the ordinary way. The groups are kept for the
// statement (the current TZDBStatementTableHold); outside a statement with a hold the rows are
// read the ordinary way, and past the memory bound of the groups
// (TZDBAOSQLTopRowCount::MemoryBound) the keys are sought where an index serves them, else
// read the ordinary way. Used by one thread; the nodes, scope and lookup are the grouping
// operator's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/variant.h"
#include "engine/query/select_row_keys.h"

namespace veltra {

class TZDBAOKeyLookup;
class TZDBAOTable;
class TZDBExprNode;
class TZDBExprNodeAggregated;
class TZDBQueryScope;

class TZDBAOCorrelatedFold {
 public:
  TZDBAOCorrelatedFold();
  ~TZDBAOCorrelatedFold();
  TZDBAOCorrelatedFold(const TZDBAOCorrelatedFold&) = delete;
  TZDBAOCorrelatedFold& operator=(const TZDBAOCorrelatedFold&) = delete;

  // Collects the aggregates of Exprs (the grouping operator's outputs and HAVING, bound to
  // Scope, whose columns are Lookup's); false when the fold cannot serve them: a column of
  // Scope read outside an aggregate, a subquery, no aggregate, or a lookup over no table.
  bool Plan(const std::vector<const TZDBExprNode*>& Exprs, TZDBQueryScope* Scope,
            TZDBAOKeyLookup& Lookup);
  // Folds the records of the enclosing row's keys into the aggregates, which the caller has
  // started (Init): Accumulate gets each record as a row of Scope (sought), or the aggregates'
  // states are set at once. False, having folded nothing, when this execution must read its
  // rows the ordinary way.
  bool Fold(const std::function<void(const TZDBVariant* Row)>& Accumulate);

 private:
  enum class TZDBFoldRoute { Seek, Walk, None };
  struct TGroup;
  // The enclosing values' route for the current statement, decided again when it changed.
  void StartStatement(uint64_t Serial);
  // Whether seeking for each run of the subquery the plan expects costs less than one walk.
  bool SeekPaysOff() const;
  bool Seek(const std::function<void(const TZDBVariant* Row)>& Accumulate);
  // Walks the table once into FGroups; false (nothing kept) when it cannot.
  bool BuildGroups();
  // Sets the aggregates to the group of the probe's key; false when the key has no byte form
  // of the column's kind.
  bool TakeGroup();

  TZDBAOKeyLookup* LLookup = nullptr;
  TZDBAOTable* LTable = nullptr;
  TZDBQueryScope* LScope = nullptr;
  std::vector<TZDBExprNodeAggregated*> FAggregates;
  std::vector<int32_t> FColumns;      // the columns the aggregates read
  std::vector<int32_t> FKeyColumns;   // the lookup's key columns
  std::vector<int32_t> FWalkColumns;  // both
  bool FCountOnly = false;            // every aggregate is COUNT(*)
  bool FGroupable = false;            // the aggregates read nothing of the enclosing rows
  std::unique_ptr<TZDBVariant[]> FProbe;
  std::vector<int32_t> FProbeColumns;
  std::string FProbeKey;

  uint64_t FSerial = 0;
  TZDBFoldRoute FRoute = TZDBFoldRoute::None;
  int64_t FSeeks = 0;
  bool FGroupsBuilt = false;
  TZDBSelectRowKeys FKeys;
  std::unordered_map<std::string, std::unique_ptr<TGroup>> FGroups;
};

}  // namespace veltra
