// TZDBExprNodeSubquery: a query expression inside an expression: a scalar subquery (its one
// column's value in its only row, NULL without rows), EXISTS, [NOT] IN and a comparison with
// ANY / SOME / ALL. The parsed statement is shared by clones of the node; each bound node
// plans it over the scope it is bound in and runs the plan when evaluated: once when it reads
// nothing of the enclosing queries; when it is correlated, once for each distinct set of
// values of the enclosing queries' columns it reads (the rows are remembered per set, up to a
// bound of kMemoValues values in all, beyond which it runs again for each evaluation). A
// one-column IN, NOT IN or = ANY looks the operand up in a hash of the rows' byte keys built
// once per set of rows (with the same NULL rules as comparing row by row).
// InstallZDBSubqueries installs the parser hook through which the expression layer builds
// these nodes. Errors: 20246 a scalar, IN or quantified subquery with more than one column,
// 20247 a scalar subquery with more than one row, 20249 a scalar subquery that is a
// predicate's operand as a whole (x = (SELECT ...)) without rows (elsewhere no row is NULL),
// 30535 a row IN a subquery of another width, 30533 a node evaluated before it was planned.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/query/bytes_map.h"
#include "engine/query/query_scope.h"
#include "engine/query/select_row_keys.h"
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
  // The first column's value of each row of a planned subquery that reads nothing of the
  // enclosing queries (run once, as for its own evaluation); false for a correlated one.
  bool UncorrelatedValues(std::vector<const TZDBVariant*>& Values);

  // The most values (rows times width, plus one per set) the remembered results hold.
  static constexpr size_t kMemoValues = size_t{1} << 20;

 private:
  // The rows of one run of the plan (owned values), and the hash of their byte keys once an
  // IN needed it.
  struct TZDBResult {
    std::vector<TZDBRowValues> Rows;
    bool HashTried = false;
    bool HashUsable = false;
    bool HasNull = false;  // some row is NULL
    // Rows of printable ASCII texts only: a set of their bytes, which equal exactly when the
    // texts collate equal, so no collation key is built for the operands.
    bool AsciiTried = false;
    bool AsciiUsable = false;
    TZDBBytesSet Ascii;
    TZDBSelectRowKeys Keys;
    TZDBBytesSet Hash;
  };
  TZDBResult& Rows();
  // Copies the plan's rows (for a scalar or EXISTS only the first two, which decide).
  void TakeRows(TZDBResult& Result);
  // Whether the operand is (true), is not (false) among the rows, or neither is known (-1,
  // compare row by row); IsNull when some row is NULL.
  int LookUp(TZDBResult& Result, const TZDBVariant& Operand, bool& IsNull);
  void SetBoolean(bool IsNull, bool Result);

  std::shared_ptr<TZDBSQLUnion> FQuery;
  TZDBSubqueryKind FKind;
  TZDBDataOperator FCompare;
  bool FAll;
  bool FMustHaveOneRow = false;
  std::unique_ptr<TZDBAO> FPlan;
  bool FCorrelated = false;
  bool FExecuted = false;
  std::vector<std::pair<const TZDBQueryScope*, int32_t>> FOuterColumns;
  TZDBResult FCurrent;  // the last run's rows when not remembered
  std::unordered_map<std::string, std::unique_ptr<TZDBResult>> FMemo;
  size_t FMemoValues = 0;
  std::string FMemoKey;
  std::string FProbeKey;
};

// Installs the subquery parser into the expression layer (idempotent); part of
// InstallQueryLayer (query_layer.h).
void InstallZDBSubqueries();

}  // namespace veltra
