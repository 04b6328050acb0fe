/*
 * Implements the expression node for a subquery: scalar, EXISTS, IN and NOT IN (on one value or a
 * row of values), and comparisons quantified with ANY or ALL. Plan must run first; it builds the
 * subquery's operator tree against the enclosing scope and, through a correlation tracker, learns
 * which outer columns the subquery reads. Rows runs an uncorrelated plan once and keeps its rows.
 * For a correlated plan, Rows keys each run on the bytes of those outer values and memoises
 * results up to a value budget. GetDataValue turns the rows into the node's value, answering
 * single-value IN from an ASCII or hashed set where it can and by a three-valued walk otherwise.
 * InstallZDBSubqueries registers the provider through which the parser creates these nodes.
 */
#include "engine/query/subquery_node.h"

#include <algorithm>
#include <vector>

#include "engine/core/value_convert.h"
#include "engine/core/zdb_exception.h"
#include "engine/query/ao.h"
#include "engine/query/ao_rows.h"
#include "engine/query/last_autoinc_node.h"
#include "engine/query/query_binder.h"
#include "engine/query/sql_union.h"
#include "platform/text/collation.h"

namespace veltra {

TZDBExprNodeSubquery::TZDBExprNodeSubquery(std::shared_ptr<TZDBSQLUnion> Query,
                                           TZDBSubqueryKind Kind,
                                           std::unique_ptr<TZDBExprNode> Operand,
                                           TZDBDataOperator Compare, bool All)
    : FQuery(std::move(Query)), FKind(Kind), FCompare(Compare), FAll(All) {
  // A given operand becomes the first child. ParseRowSubquery adds a row operand's values as
  // children itself.
  if (Operand) AddChild(std::move(Operand));
}

TZDBExprNodeSubquery::~TZDBExprNodeSubquery() = default;

std::unique_ptr<TZDBExprNode> TZDBExprNodeSubquery::Clone() const {
  // The clone shares the parsed query object but has no plan, so it must be planned before it is
  // evaluated.
  auto n = std::make_unique<TZDBExprNodeSubquery>(FQuery, FKind, nullptr, FCompare, FAll);
  n->FMustHaveOneRow = FMustHaveOneRow;
  CopyBaseTo(*n);
  return n;
}

bool TZDBExprNodeSubquery::IsAggregated() const {
  // Only the operand children count: an aggregate in the subquery's own text does not make this
  // node aggregated.
  for (const auto& c : Children)
    if (c->IsAggregated()) return true;
  return false;
}

void TZDBExprNodeSubquery::Plan(TZDBQueryScope& Scope, TZDBSQLQueryContext& Query) {
  // The tracker is created before the build so that it sees the column references the build
  // resolves. It is given the level one past the enclosing scope's.
  TZDBCorrelationTracker tracker(Scope.Level() + 1);
  FPlan = FQuery->BuildAOTree(Query, false, &Scope);
  FCorrelated = tracker.Correlated();
  FOuterColumns = tracker.OuterColumns();
  // Replanning drops every earlier result and memo entry, since they came from the old plan.
  FExecuted = false;
  FMemo.clear();
  FMemoValues = 0;
  FCurrent = TZDBResult();
  const int32_t width = FPlan->VisibleCount();
  const bool in = FKind == TZDBSubqueryKind::In || FKind == TZDBSubqueryKind::NotIn;
  // A row operand of two values needs two columns (30535). Scalar, single-value IN and quantified
  // forms need exactly one column (20246). EXISTS accepts any width.
  if (in && Children.size() > 1) {
    if (width != static_cast<int32_t>(Children.size()))
      throw EZDBException(30535, "Subquery must return %d columns, not %d",
                          {static_cast<int32_t>(Children.size()), width});
  } else if ((FKind == TZDBSubqueryKind::Scalar || in || FKind == TZDBSubqueryKind::Quantified) &&
             width != 1) {
    throw EZDBException(
        20246, "Subquery must have only one result field, but subquery's FieldCount=%d", {width});
  }
}

void TZDBExprNodeSubquery::TakeRows(TZDBResult& Result) {
  FPlan->Execute();
  const std::vector<TZDBRowValues>& rows = FPlan->FResult.Rows;
  const bool few = FKind == TZDBSubqueryKind::Scalar || FKind == TZDBSubqueryKind::Exists;
  // Two rows are enough for scalar and EXISTS: one extra row is what the "only one row" check
  // needs. With 5 rows, n = 2.
  const size_t n = few ? std::min<size_t>(rows.size(), 2) : rows.size();
  const int32_t width = FPlan->FResult.Width();
  Result.Rows.clear();
  if (!FCorrelated) {
    // Run once: the plan's rows are taken as they are. Their values may link to bytes its
    // operators hold, which live as long as the plan, which is never run again.
    Result.Rows.swap(FPlan->FResult.Rows);
    // For scalar and EXISTS this drops the rows past n; for the other kinds n equals the count and
    // nothing changes.
    Result.Rows.resize(n);
  } else {
    // The next run reuses what the plan's rows link to: each row is copied.
    Result.Rows.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      TZDBRowValues row = FPlan->FResult.NewRow();
      CopyRowValues(row.get(), rows[i].get(), width);
      Result.Rows.push_back(std::move(row));
    }
  }
  // Every lookup cache is reset because the rows changed. LookUp rebuilds them lazily on first
  // use.
  Result.HashTried = false;
  Result.HashUsable = false;
  Result.AsciiTried = false;
  Result.AsciiUsable = false;
  Result.Ascii.Clear();
  Result.HasNull = false;
  Result.Hash.Clear();
  Result.Keys = TZDBSelectRowKeys();
}

TZDBExprNodeSubquery::TZDBResult& TZDBExprNodeSubquery::Rows() {
  if (!FPlan) throw EZDBException(30533, "Subquery is not planned");
  if (!FCorrelated) {
    if (!FExecuted) TakeRows(FCurrent);
    FExecuted = true;
    return FCurrent;
  }
  // The values of the enclosing rows the subquery reads, byte for byte: equal bytes are equal
  // values, so a remembered run answers for them.
  FMemoKey.clear();
  for (const auto& [scope, index] : FOuterColumns) {
    if (scope->Row == nullptr) {  // no row to key on: run as it is
      TakeRows(FCurrent);
      return FCurrent;
    }
    const TZDBVariant& v = scope->Row[index];
    const uint32_t type = static_cast<uint32_t>(v.DataType());
    const int32_t size = v.IsNull() ? -1 : v.DataSize();
    FMemoKey.append(reinterpret_cast<const char*>(&type), sizeof type);
    FMemoKey.append(reinterpret_cast<const char*>(&size), sizeof size);
    if (size > 0) FMemoKey.append(reinterpret_cast<const char*>(v.pData()), size);
  }
  // A hit returns the stored result, together with any lookup sets already built on it.
  if (const auto it = FMemo.find(FMemoKey); it != FMemo.end()) return *it->second;
  auto result = std::make_unique<TZDBResult>();
  TakeRows(*result);
  // A run costs its value count plus one, so an empty run still costs one. For example, 3 rows of
  // width 2 cost 7.
  const size_t values = result->Rows.size() * static_cast<size_t>(FPlan->FResult.Width()) + 1;
  // Over the budget, the run is kept only in FCurrent and is replaced by the next run. Entries
  // already memoised stay.
  if (FMemoValues + values > kMemoValues) {
    FCurrent = std::move(*result);
    return FCurrent;
  }
  FMemoValues += values;
  // The map holds the result through a unique pointer, so the returned reference stays valid while
  // the entry exists.
  return *FMemo.emplace(FMemoKey, std::move(result)).first->second;
}

bool TZDBExprNodeSubquery::UncorrelatedValues(std::vector<const TZDBVariant*>& Values) {
  Values.clear();
  // Only a planned, uncorrelated subquery hands out its first-column values. Rows runs it here if
  // it has not run yet.
  if (!FPlan || FCorrelated) return false;
  for (const TZDBRowValues& row : Rows().Rows) Values.push_back(&row[0]);
  return true;
}

namespace {

bool IsAnsiText(const TZDBVariant& V) {
  // Only char and varchar values are candidates for the ASCII set.
  return V.DataType() == bftChar || V.DataType() == bftVarchar;
}

std::string_view TextOf(const TZDBVariant& V) { return AnsiTextOf(V.pData(), V.DataSize()); }

// The key columns of a one-column lookup (made once, not for every operand).
const std::vector<int32_t> kFirstColumn{0};

}  // namespace

// Returns 1 when found and 0 when not; in both cases IsNull tells whether any row is NULL. It
// returns -1 when neither set can answer, and the caller then walks the rows.
int TZDBExprNodeSubquery::LookUp(TZDBResult& Result, const TZDBVariant& Operand, bool& IsNull) {
  if (!Result.AsciiTried) {
    Result.AsciiTried = true;
    Result.AsciiUsable = true;
    // The ASCII set is built on the first call. NULL rows only set HasNull, and a single non-text
    // or non-printable value abandons the set for good.
    for (const TZDBRowValues& row : Result.Rows) {
      const TZDBVariant& v = row[0];
      if (v.IsNull()) {
        Result.HasNull = true;
        continue;
      }
      if (!IsAnsiText(v) || !IsPrintableAsciiText(TextOf(v))) {
        Result.AsciiUsable = false;
        Result.Ascii.Clear();
        break;
      }
      Result.Ascii.Insert(TextOf(v));
    }
  }
  // The operand must also be printable ASCII text; otherwise the hashed keys are tried.
  if (Result.AsciiUsable && IsAnsiText(Operand) && IsPrintableAsciiText(TextOf(Operand))) {
    IsNull = Result.HasNull;
    return Result.Ascii.Contains(TextOf(Operand)) ? 1 : 0;
  }
  if (!Result.HashTried) {
    Result.HashTried = true;
    const std::vector<const TZDBVariant*> ptrs = RowPointers(Result.Rows);
    const std::vector<int32_t>& cols = kFirstColumn;
    // The keys learn an encoding from the first column. If that encoding is unusable, no hash set
    // is built and every later call returns -1.
    Result.Keys.Learn(ptrs, cols);
    Result.HashUsable = Result.Keys.Usable();
    if (Result.HashUsable) {
      Result.Keys.Encode(ptrs, cols, {});
      for (size_t i = 0; i < Result.Rows.size(); ++i) {
        if (Result.Rows[i][0].IsNull())
          Result.HasNull = true;
        else
          Result.Hash.Insert(Result.Keys.Key(i));
      }
    }
  }
  if (!Result.HashUsable) return -1;
  // An operand the learned encoding cannot express gives -1 rather than a possibly wrong miss.
  if (!Result.Keys.EncodeRow(&Operand, kFirstColumn, FProbeKey)) return -1;
  IsNull = Result.HasNull;
  return Result.Hash.Contains(FProbeKey) ? 1 : 0;
}

void TZDBExprNodeSubquery::SetBoolean(bool IsNull, bool Result) {
  Value.Clear(bftLogical);
  // With IsNull set, the value stays a NULL boolean, which is how an unknown answer is
  // represented.
  if (!IsNull) Value.SetAsBoolean(Result);
}

TZDBVariant& TZDBExprNodeSubquery::GetDataValue() {
  TZDBResult& rs = Rows();
  switch (FKind) {
    case TZDBSubqueryKind::Scalar:
      // More than one row raises 20247. Zero rows give NULL of the column's type, unless the node
      // was marked as a predicate operand, in which case they raise 20249.
      if (rs.Rows.size() > 1) throw EZDBException(20247, "Subquery must have only one row");
      if (rs.Rows.empty() && FMustHaveOneRow)
        throw EZDBException(20249, "Subquery must have one row, but it contains 0 rows");
      if (rs.Rows.empty())
        Value.Clear(AdvancedToBaseFieldType(GetDataType()));
      else
        Value.Assign(rs.Rows.front()[0], true);
      return Value;
    case TZDBSubqueryKind::Exists:
      // EXISTS is never unknown.
      SetBoolean(false, !rs.Rows.empty());
      return Value;
    default:
      break;
  }
  // Three-valued: any true comparison decides ANY (and IN), any false one ALL; otherwise a NULL
  // comparison leaves the answer unknown.
  const size_t n = Children.size();
  const bool all = FKind == TZDBSubqueryKind::Quantified && FAll;
  const TZDBDataOperator op = FKind == TZDBSubqueryKind::Quantified ? FCompare : doEQ;
  // One value IN the rows (or = ANY): a hash lookup decides as the walk below would, on the
  // operand's value where it lies. Any equal row makes it true; otherwise a NULL row leaves
  // it unknown.
  if (n == 1 && op == doEQ && !all && !rs.Rows.empty()) {
    const TZDBVariant& value = Children[0]->GetDataValue();
    bool has_null = false;
    const int found = value.IsNull() ? -1 : LookUp(rs, value, has_null);
    if (found >= 0) {
      bool result = found == 1;
      const bool is_null = !result && has_null;
      if (FKind == TZDBSubqueryKind::NotIn) result = !result;
      SetBoolean(is_null, result);
      return Value;
    }
  }
  // The operand: one value, or a row of values compared column by column.
  std::vector<TZDBVariant> operand(n);
  // The operand values are copied once so that each child is evaluated once rather than once per
  // row.
  for (size_t i = 0; i < n; ++i) operand[i].Assign(Children[i]->GetDataValue(), true);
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
      // For a row operand, one unequal column settles the row as unequal and stops the scan. For a
      // single value, c carries the comparison into the switch.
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
    // ANY is decided by the first true row, ALL by the first false row. For 5 > ALL (3, 7), row 7
    // gives false, so the answer is false.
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
    // With no deciding row, ALL is true and ANY is false, and any unknown row makes the answer
    // NULL. For 5 > ALL (3, NULL), the answer is NULL.
    result = all;
    is_null = unknown;
  }
  // NOT IN negates the IN answer. A NULL answer stays NULL because SetBoolean ignores the result
  // when IsNull is set.
  if (FKind == TZDBSubqueryKind::NotIn) result = !result;
  SetBoolean(is_null, result);
  return Value;
}

TZDBAdvancedFieldType TZDBExprNodeSubquery::GetDataType() {
  // Non-scalar kinds are boolean. A scalar takes the type of its first column, which needs a plan;
  // without one it raises 30284.
  if (FKind != TZDBSubqueryKind::Scalar) return aftBoolean;
  if (!FPlan) RaiseCannotDetermineType(30284);
  return FPlan->Columns().front().Type;
}

int32_t TZDBExprNodeSubquery::GetDataSize() {
  if (FKind != TZDBSubqueryKind::Scalar) return BaseFieldTypeDataSize(bftLogical);
  // An unplanned scalar reports size 0 instead of raising.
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
    // The shared pointer lets clones of the node share this parsed query. Primary-only mode reads
    // one parenthesised query and leaves the lexer after it.
    auto query = std::make_shared<TZDBSQLUnion>(Lexer, context, true);
    return std::make_unique<TZDBExprNodeSubquery>(std::move(query), Kind, std::move(Operand),
                                                  Operator, All);
  }
  std::unique_ptr<TZDBExprNode> ParseRowSubquery(
      TZDBLexer& Lexer, TZDBSubqueryKind Kind,
      std::vector<std::unique_ptr<TZDBExprNode>> Operands) override {
    static thread_local TZDBSQLQueryContext context;
    auto query = std::make_shared<TZDBSQLUnion>(Lexer, context, true);
    // The row operands become children in order and are compared column by column, by equality and
    // without ALL.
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
    // A scalar subquery used as a predicate operand is marked so that zero rows raise 20249
    // instead of giving NULL.
    if (sub != nullptr && sub->Kind() == TZDBSubqueryKind::Scalar) sub->SetMustHaveOneRow();
  }
};

}  // namespace

void InstallZDBSubqueries() {
  // The provider is a static object, so it outlives every parse, and calling this again installs
  // the same object.
  static TZDBQuerySubqueryProvider provider;
  SetZDBSubqueryProvider(&provider);
}

}  // namespace veltra
