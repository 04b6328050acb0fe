// TZDBExprNodeSubquery: a query expression inside an expression: a scalar subquery (its one
// column's value in its only row, NULL without rows), EXISTS, [NOT] IN and a comparison with
// ANY / SOME / ALL. The parsed statement is shared by clones of the node; each bound node
// plans it over the scope it is bound in and runs the plan when evaluated: once when it reads
// nothing of the enclosing queries, again for each evaluation when it is correlated.
// InstallZDBSubqueries installs the parser hook through which the expression layer builds
// these nodes. Errors: 20246 a scalar, IN or quantified subquery with more than one column,
// 20247 a scalar subquery with more than one row, 20249 a scalar subquery that is a
// predicate's operand as a whole (x = (SELECT ...)) without rows (elsewhere no row is NULL),
// 30535 a row IN a subquery of another width, 30533 a node evaluated before it was planned.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/query/query_scope.h"
#include "engine/query/sql_command.h"
#include "engine/sql/subquery_provider.h"

namespace veltra {

class TZDBSQLUnion;
class TZDBAO;

class TZDBExprNodeSubquery : public TZDBExprNode {
 public:
  // Operand (IN, quantified) becomes child 0.
  TZDBExprNodeSubquery(std::shared_ptr<TZDBSQLUnion> Query, TZDBSubqueryKind Kind,
                       std::unique_ptr<TZDBExprNode> Operand, TZDBDataOperator Compare, bool All);
  ~TZDBExprNodeSubquery() override;

  std::unique_ptr<TZDBExprNode> Clone() const override;
  TZDBVariant& GetDataValue() override;
  TZDBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  // Aggregates of the subquery belong to it, not to the query around it.
  bool IsAggregated() const override;

  // Plans the subquery with Scope as its enclosing scope.
  void Plan(TZDBQueryScope& Scope, TZDBSQLQueryContext& Query);
  bool Correlated() const { return FCorrelated; }
  // The subquery is a predicate's operand: no row is an error (20249), not NULL.
  void SetMustHaveOneRow() { FMustHaveOneRow = true; }
  TZDBSubqueryKind Kind() const { return FKind; }

 private:
  const TZDBRowSet& Rows();
  void SetBoolean(bool IsNull, bool Result);

  std::shared_ptr<TZDBSQLUnion> FQuery;
  TZDBSubqueryKind FKind;
  TZDBDataOperator FCompare;
  bool FAll;
  bool FMustHaveOneRow = false;
  std::unique_ptr<TZDBAO> FPlan;
  bool FCorrelated = false;
  bool FExecuted = false;
};

// Installs the subquery parser into the expression layer (idempotent).
void InstallZDBSubqueries();

}  // namespace veltra
