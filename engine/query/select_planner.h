// TZDBBlockPlanner: plans one SELECT block into a tree of operators (ao.h): the FROM items
// and their joins (select_planner_from.cpp), the WHERE conditions handed to the tables they
// read, then grouping, the select list, DISTINCT, ORDER BY and TOP (select_planner.cpp). One
// planner per block and run; the statement, its ORDER BY and the query context are borrowed.
// Used by TZDBSQLSelect::BuildAOTree alone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/query/ao.h"
#include "engine/query/query_binder.h"
#include "engine/query/sql_select.h"

namespace veltra {

class TZDBBlockPlanner {
 public:
  TZDBBlockPlanner(const TZDBSQLSelect& Select, const std::vector<TZDBSortSpecification>& Order,
                   TZDBSQLQueryContext& Query, TZDBQueryScope* Outer)
      : S(Select), Order(Order), Q(Query), Outer(Outer) {}

  std::unique_ptr<TZDBAO> Build();

 private:
  std::unique_ptr<TZDBAO> BuildReference(const TZDBTableReference& Ref);
  std::unique_ptr<TZDBAO> BuildJoin(const TZDBTableReference& Ref);
  std::unique_ptr<TZDBAO> BuildFrom(std::vector<std::unique_ptr<TZDBExprNode>>& Where);
  // Gives each table that a WHERE `column IN (subquery)` on an indexed column of its own
  // reads the subquery, so that it can seek the index for the subquery's values.
  void AddKeySets(std::vector<std::unique_ptr<TZDBExprNode>>& Where,
                  const std::vector<TZDBReferences>& Refs, const std::vector<bool>& Used,
                  TZDBQueryScope& Scope, std::vector<std::unique_ptr<TZDBAO>>& Items);
  // In a subquery, puts a hash lookup over each table that a WHERE equality ties to a value of
  // the enclosing query (a correlated equality), so that each execution sees only its rows.
  void AddOuterKeyLookups(std::vector<std::unique_ptr<TZDBExprNode>>& Where,
                          const std::vector<TZDBReferences>& Refs, const std::vector<bool>& Used,
                          TZDBQueryScope& Scope, std::vector<std::unique_ptr<TZDBAO>>& Items);
  // The select list as output columns over Scope.
  void AddOutputs(TZDBQueryScope& Scope, bool Grouping, std::vector<TZDBColumnInfo>& Columns,
                  std::vector<std::unique_ptr<TZDBExprNode>>& Exprs);

  // Puts a table expression over Source that adds the values of the select-list items whose
  // aliases GROUP BY names (grouping by a computed column) as columns named by the aliases;
  // the WHERE remainder Filter then goes to it, so that only the rows it keeps are computed.
  std::unique_ptr<TZDBAO> AddComputedGroupColumns(std::unique_ptr<TZDBAO> Source,
                                                  std::unique_ptr<TZDBExprNode>& Filter,
                                                  const TZDBBindContext& FilterContext);

  // For each WHERE part BuildFrom leaves: it is an equality a correlated key lookup holds
  // exactly (see AddOuterKeyLookups).
  std::vector<bool> FKeyParts;

  const TZDBSQLSelect& S;
  const std::vector<TZDBSortSpecification>& Order;
  // The aliases of the computed items GROUP BY names.
  std::vector<std::string> FComputedGroups;
  TZDBSQLQueryContext& Q;
  TZDBQueryScope* Outer;
};

}  // namespace veltra
