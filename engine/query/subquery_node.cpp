#include "engine/query/subquery_node.h"

#include <vector>

#include "engine/core/zdb_exception.h"
#include "engine/query/ao.h"
#include "engine/query/ao_rows.h"
#include "engine/query/last_autoinc_node.h"
#include "engine/query/query_binder.h"
#include "engine/query/sql_union.h"

namespace veltra {

TZDBExprNodeSubquery::TZDBExprNodeSubquery(std::shared_ptr<TZDBSQLUnion> Query,
                                           TZDBSubqueryKind Kind,
                                           std::unique_ptr<TZDBExprNode> Operand,
                                           TZDBDataOperator Compare, bool All)
    : FQuery(std::move(Query)), FKind(Kind), FCompare(Compare), FAll(All) {
  if (Operand) AddChild(std::move(Operand));
}

TZDBExprNodeSubquery::~TZDBExprNodeSubquery() = default;

std::unique_ptr<TZDBExprNode> TZDBExprNodeSubquery::Clone() const {
  auto n = std::make_unique<TZDBExprNodeSubquery>(FQuery, FKind, nullptr, FCompare, FAll);
  n->FMustHaveOneRow = FMustHaveOneRow;
  CopyBaseTo(*n);
  return n;
}

bool TZDBExprNodeSubquery::IsAggregated() const {
  for (const auto& c : Children)
    if (c->IsAggregated()) return true;
  return false;
}

void TZDBExprNodeSubquery::Plan(TZDBQueryScope& Scope, TZDBSQLQueryContext& Query) {
  TZDBCorrelationTracker tracker(Scope.Level() + 1);
  FPlan = FQuery->BuildAOTree(Query, false, &Scope);
  FCorrelated = tracker.Correlated();
  FExecuted = false;
  const int32_t width = FPlan->VisibleCount();
  const bool in = FKind == TZDBSubqueryKind::In || FKind == TZDBSubqueryKind::NotIn;
  if (in && Children.size() > 1) {
    if (width != static_cast<int32_t>(Children.size()))
      throw EZDBException(30535, "Subquery must return %d columns, not %d",
                          {static_cast<int32_t>(Children.size()), width});
  } else if ((FKind == TZDBSubqueryKind::Scalar || in || FKind == TZDBSubqueryKind::Quantified) &&
             width != 1) {
    throw EZDBException(20246,
                        "Subquery must have only one result field, but subquery's FieldCount=%d",
                        {width});
  }
}

const TZDBRowSet& TZDBExprNodeSubquery::Rows() {
  if (!FPlan) throw EZDBException(30533, "Subquery is not planned");
  if (FCorrelated || !FExecuted) {
    FPlan->Execute();
    FExecuted = true;
  }
  return FPlan->FResult;
}

void TZDBExprNodeSubquery::SetBoolean(bool IsNull, bool Result) {
  Value.Clear(bftLogical);
  if (!IsNull) Value.SetAsBoolean(Result);
}

TZDBVariant& TZDBExprNodeSubquery::GetDataValue() {
  const TZDBRowSet& rs = Rows();
  switch (FKind) {
    case TZDBSubqueryKind::Scalar:
      if (rs.Rows.size() > 1) throw EZDBException(20247, "Subquery must have only one row");
      if (rs.Rows.empty() && FMustHaveOneRow)
        throw EZDBException(20249, "Subquery must have one row, but it contains 0 rows");
      if (rs.Rows.empty())
        Value.Clear(AdvancedToBaseFieldType(GetDataType()));
      else
        Value.Assign(rs.Rows.front()[0], true);
      return Value;
    case TZDBSubqueryKind::Exists:
      SetBoolean(false, !rs.Rows.empty());
      return Value;
    default:
      break;
  }
  // The operand: one value, or a row of values compared column by column.
  const size_t n = Children.size();
  std::vector<TZDBVariant> operand(n);
  for (size_t i = 0; i < n; ++i) operand[i].Assign(Children[i]->GetDataValue(), true);
  // Three-valued: any true comparison decides ANY (and IN), any false one ALL; otherwise a NULL
  // comparison leaves the answer unknown.
  const bool all = FKind == TZDBSubqueryKind::Quantified && FAll;
  const TZDBDataOperator op = FKind == TZDBSubqueryKind::Quantified ? FCompare : doEQ;
  bool unknown = false;
  bool decided = false;
  for (const TZDBRowValues& row : rs.Rows) {
    // A row equals the operand when every column does; a NULL on either side makes that
    // column unknown, and an unknown column with no unequal one makes the row unknown.
    bool row_null = false, unequal = false;
    int c = 0;
    for (size_t i = 0; i < n && !unequal; ++i) {
      if (operand[i].IsNull() || row[i].IsNull()) {
        row_null = true;
        continue;
      }
      c = CompareValues(operand[i], row[i]);
      if (n > 1 && c != 0) unequal = true;
    }
    if (row_null && !unequal) {
      unknown = true;
      continue;
    }
    bool r = false;
    switch (op) {
      case doEQ:
        r = !unequal && c == 0;
        break;
      case doNE:
        r = c != 0;
        break;
      case doLT:
        r = c < 0;
        break;
      case doLE:
        r = c <= 0;
        break;
      case doGT:
        r = c > 0;
        break;
      case doGE:
        r = c >= 0;
        break;
      default:
        r = false;
        break;
    }
    if (r != all) {
      decided = true;
      break;
    }
  }
  bool result;
  bool is_null;
  if (decided) {
    result = !all;
    is_null = false;
  } else {
    result = all;
    is_null = unknown;
  }
  if (FKind == TZDBSubqueryKind::NotIn) result = !result;
  SetBoolean(is_null, result);
  return Value;
}

TZDBAdvancedFieldType TZDBExprNodeSubquery::GetDataType() {
  if (FKind != TZDBSubqueryKind::Scalar) return aftBoolean;
  if (!FPlan) RaiseCannotDetermineType(30284);
  return FPlan->Columns().front().Type;
}

int32_t TZDBExprNodeSubquery::GetDataSize() {
  if (FKind != TZDBSubqueryKind::Scalar) return BaseFieldTypeDataSize(bftLogical);
  if (!FPlan) return 0;
  return FPlan->Columns().front().Size;
}

namespace {

class TZDBQuerySubqueryProvider : public TZDBSubqueryProvider {
 public:
  std::unique_ptr<TZDBExprNode> ParseSubquery(TZDBLexer& Lexer, TZDBSubqueryKind Kind,
                                              std::unique_ptr<TZDBExprNode> Operand,
                                              TZDBDataOperator Operator, bool All) override {
    // Parsing needs no query: tables are opened when the subquery is planned.
    static thread_local TZDBSQLQueryContext context;
    auto query = std::make_shared<TZDBSQLUnion>(Lexer, context, true);
    return std::make_unique<TZDBExprNodeSubquery>(std::move(query), Kind, std::move(Operand),
                                                  Operator, All);
  }
  std::unique_ptr<TZDBExprNode> ParseRowSubquery(
      TZDBLexer& Lexer, TZDBSubqueryKind Kind,
      std::vector<std::unique_ptr<TZDBExprNode>> Operands) override {
    static thread_local TZDBSQLQueryContext context;
    auto query = std::make_shared<TZDBSQLUnion>(Lexer, context, true);
    auto node =
        std::make_unique<TZDBExprNodeSubquery>(std::move(query), Kind, nullptr, doEQ, false);
    for (auto& operand : Operands) node->AddChild(std::move(operand));
    return node;
  }
  std::unique_ptr<TZDBExprNode> LastAutoInc(const std::string& Table, bool InMemory,
                                            const std::string& Column) override {
    return std::make_unique<TZDBExprNodeLastAutoInc>(Table, InMemory, Column);
  }
  void MarkPredicateOperand(TZDBExprNode& Node) override {
    auto* sub = dynamic_cast<TZDBExprNodeSubquery*>(&Node);
    if (sub != nullptr && sub->Kind() == TZDBSubqueryKind::Scalar) sub->SetMustHaveOneRow();
  }
};

}  // namespace

void InstallZDBSubqueries() {
  static TZDBQuerySubqueryProvider provider;
  SetZDBSubqueryProvider(&provider);
}

}  // namespace veltra
