// Planning of SELECT blocks and query expressions into operator trees.
#include "engine/query/select_planner.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

#include "engine/core/zdb_exception.h"
#include "engine/query/ao_block.h"
#include "engine/query/ao_derived.h"
#include "engine/query/ao_join.h"
#include "engine/query/ao_key_lookup.h"
#include "engine/query/ao_table.h"
#include "engine/query/ao_top_row_count.h"
#include "engine/query/ao_union.h"
#include "engine/query/query_binder.h"
#include "engine/query/sql_select.h"
#include "engine/query/sql_union.h"
#include "engine/query/subquery_node.h"
#include "engine/sql/expr_node_aggregated.h"
#include "engine/sql/expr_node_logic.h"
#include "engine/sql/expr_node_value.h"
#include "platform/os/env.h"
#include "platform/os/guid.h"
#include "platform/text/collation.h"
#include "platform/text/format.h"
#include "platform/text/number_text.h"

namespace veltra {

namespace {

// The result column `name` of a bound expression, typed as the expression says; a type that
// cannot be known before the rows (a parameter not yet bound) is decided from the values when
// the result is stored.
TZDBColumnInfo ExpressionColumn(const std::string& name, TZDBExprNode* e) {
  TZDBColumnInfo c;
  c.Name = name;
  // Any of the three calls may throw. Type then falls back to aftUnknown, while Size and Precision
  // keep whatever was read before the throw (0 if nothing was).
  try {
    c.Type = e->GetDataType();
    c.Size = e->GetDataSize();
    c.Precision = e->GetPrecision();
  } catch (const EZDBException&) {
    c.Type = aftUnknown;
  }
  return c;
}

// Marks the columns of Scope the tree reads; false when it cannot tell (a subquery, which
// may read them from inside).
bool MarkColumns(const TZDBExprNode* Node, const TZDBQueryScope* Scope, std::vector<bool>& Used) {
  // An absent subtree reads nothing, so it never stops the marking.
  if (Node == nullptr) return true;
  // A subquery can reach Scope's row through correlated references this walk cannot see, so the
  // caller has to keep every column.
  if (dynamic_cast<const TZDBExprNodeSubquery*>(Node) != nullptr) return false;
  if (auto* c = dynamic_cast<const TZDBExprNodeColumn*>(Node)) {
    // Columns of any other scope, an enclosing or a nested one, leave Used alone; Used needs one
    // entry per column of Scope.
    if (c->Scope() == Scope) Used[static_cast<size_t>(c->Index())] = true;
    return true;
  }
  for (const auto& ch : Node->Children)
    if (!MarkColumns(ch.get(), Scope, Used)) return false;
  return true;
}

// Each call draws a new GUID, so two unnamed expressions never share a name, and the name differs
// between plans of the same statement.
std::string ExprColumnName() { return "Expr" + GUIDToString(Env::Default()->NewGuid()); }

// Gives repeated names "_1", "_2", ... (the first free suffix).
void MakeNamesUnique(std::vector<TZDBColumnInfo>& Columns) {
  // The first column keeps its name, and a later one is renamed only when an earlier column
  // already has that name, compared case-insensitively. Example: A, a, A becomes A, a_1, A_2,
  // because A_1 matches a_1 under SameText.
  for (size_t i = 1; i < Columns.size(); ++i) {
    // Checks every other column, later ones included, so a suffix never takes a name a column
    // further right already has, such as an explicit alias A_1.
    auto taken = [&](const std::string& n, size_t except) {
      for (size_t j = 0; j < Columns.size(); ++j)
        if (j != except && SameText(Columns[j].Name, n)) return true;
      return false;
    };
    bool repeated = false;
    for (size_t j = 0; j < i; ++j)
      repeated = repeated || SameText(Columns[j].Name, Columns[i].Name);
    if (!repeated) continue;
    for (int n = 1;; ++n) {
      std::string name = Format("%s_%d", {Columns[i].Name, n});
      if (!taken(name, i)) {
        Columns[i].Name = name;
        break;
      }
    }
  }
}

// A column reference of Scope outside every aggregate's argument that is not a group field.
const TZDBExprNodeColumn* UngroupedColumn(const TZDBExprNode* Node, const TZDBQueryScope* Scope,
                                          const std::vector<int32_t>& GroupFields) {
  if (Node == nullptr) return nullptr;
  // Columns inside an aggregate's arguments are allowed, so the whole subtree is skipped.
  if (dynamic_cast<const TZDBExprNodeAggregated*>(Node) != nullptr) return nullptr;
  if (auto* c = dynamic_cast<const TZDBExprNodeColumn*>(Node)) {
    // A reference to another scope, such as an enclosing query's column, holds one value for the
    // whole group and is allowed.
    if (c->Scope() != Scope) return nullptr;
    if (std::find(GroupFields.begin(), GroupFields.end(), c->Index()) != GroupFields.end())
      return nullptr;
    return c;
  }
  // The walk is depth-first and returns the first offending column it finds, which the callers'
  // error messages then name.
  for (const auto& ch : Node->Children)
    if (const TZDBExprNodeColumn* c = UngroupedColumn(ch.get(), Scope, GroupFields)) return c;
  return nullptr;
}

// Resolves ORDER BY items to result columns: a column number is the n-th of the Visible
// leading columns (20243 outside them); a name is the first of them Matches accepts, else the
// column Fallback answers (it may add a column that only sorts; -1: none). 30195 when neither
// finds it.
std::vector<TZDBSortKey> ResolveOrderBy(
    const std::vector<TZDBSortSpecification>& Order, int32_t Visible,
    const std::function<bool(int32_t, const TZDBSortSpecification&)>& Matches,
    const std::function<int32_t(const TZDBSortSpecification&)>& Fallback) {
  std::vector<TZDBSortKey> keys;
  for (const TZDBSortSpecification& spec : Order) {
    TZDBSortKey key;
    key.Descending = spec.Descending;
    key.ColumnNo = -1;
    // A number counts only the Visible leading columns, so a sort-only column can never be named
    // by position. With three visible columns, ORDER BY 2 gives ColumnNo 1 and ORDER BY 4 throws
    // 20243.
    if (spec.IsColumnNumber) {
      int64_t n = 0;
      if (!TryStrToInt64(spec.ColumnName, n) || n < 1 || n > Visible)
        throw EZDBException(20243, "Invalid field number in ORDER BY clause: %d",
                            {static_cast<int32_t>(n)});
      key.ColumnNo = static_cast<int32_t>(n - 1);
    } else {
      // The loop stops at the first column Matches accepts, so the leftmost of several equal names
      // wins.
      for (int32_t i = 0; i < Visible && key.ColumnNo < 0; ++i)
        if (Matches(i, spec)) key.ColumnNo = i;
      // Fallback runs only when no visible column matched. It may append a column, so its index
      // can be Visible or more.
      if (key.ColumnNo < 0 && Fallback) key.ColumnNo = Fallback(spec);
      if (key.ColumnNo < 0)
        throw EZDBException(30195, "Column '%s' from ORDER BY clause not found", {spec.ColumnName});
    }
    keys.push_back(key);
  }
  return keys;
}

}  // namespace

void TZDBBlockPlanner::AddOutputs(TZDBQueryScope& Scope, bool Grouping,
                                  std::vector<TZDBColumnInfo>& Columns,
                                  std::vector<std::unique_ptr<TZDBExprNode>>& Exprs) {
  // Columns and Exprs grow in step: entry i of one describes entry i of the other. Unknown names
  // in the select list throw 30197.
  TZDBBindContext ctx;
  ctx.Query = &Q;
  ctx.UnknownCode = 30197;
  const auto& cols = Scope.Columns();
  // A plain column keeps the scope column's table name, field name and type; only its Name changes
  // when an alias is given.
  auto add_column = [&](int32_t i, const std::string& alias) {
    TZDBColumnInfo c = cols[static_cast<size_t>(i)];
    if (!alias.empty()) c.Name = alias;
    Columns.push_back(std::move(c));
    Exprs.push_back(std::make_unique<TZDBExprNodeColumn>(&Scope, i));
  };
  // SELECT * takes all scope columns in scope order and ignores the select list.
  if (S.AllFields) {
    for (size_t i = 0; i < cols.size(); ++i) add_column(static_cast<int32_t>(i), "");
    return;
  }
  for (const TZDBSelectListItem& item : S.SelectList) {
    // With a qualifier, only columns whose table alias (or name, when there is no alias) matches
    // are taken; if none matches, 30327 is thrown.
    if (item.AllFields) {
      bool any = false;
      for (size_t i = 0; i < cols.size(); ++i) {
        if (!item.TableName.empty() && !QualifierMatches(cols[i], item.TableName)) continue;
        add_column(static_cast<int32_t>(i), "");
        any = true;
      }
      if (!any)
        throw EZDBException(30327,
                            "Invalid table name in reference. Table name = %s, table alias = "
                            "%s, tname = %s",
                            {item.TableName, std::string(), item.TableName});
      continue;
    }
    // AddComputedGroupColumns has already added this item's value to the source as a column named
    // by its alias, so the item reads that column instead of computing its expression again.
    if (Grouping && item.ValueExpr &&
        std::any_of(FComputedGroups.begin(), FComputedGroups.end(),
                    [&](const std::string& n) { return SameText(n, item.Pseudonym); })) {
      add_column(Scope.Find("", item.Pseudonym), "");
      continue;
    }
    // A plain field is looked up in this scope first; a hit copies that column's info under the
    // item's alias.
    if (!item.IsExpression) {
      const int32_t i = Scope.Find(item.TableName, item.FieldName);
      if (i < 0) {
        // A plain field of an enclosing query is an expression over that query's row.
        int32_t oi = -1;
        // When this scope lacks the field, the enclosing scopes are searched; if none has it,
        // 10305 is thrown.
        if (ResolveColumn(Scope, item.TableName, item.FieldName, oi) == nullptr)
          throw EZDBException(10305, "Cannot find field %s", {item.FieldName});
        // Once bound on this scope, the field node reaches the enclosing row. Its column gets only
        // a name, type and size, with no table or field name, so HasExactType is false for it.
        std::unique_ptr<TZDBExprNode> e =
            std::make_unique<TZDBExprNodeField>(item.TableName, item.FieldName);
        BindExpression(e, Scope, ctx);
        TZDBColumnInfo c;
        c.Name = item.Pseudonym.empty() ? item.FieldName : item.Pseudonym;
        c.Type = e->GetDataType();
        c.Size = e->GetDataSize();
        Columns.push_back(std::move(c));
        Exprs.push_back(std::move(e));
        continue;
      }
      add_column(i, item.Pseudonym);
      continue;
    }
    // The parsed expression is cloned so the same statement can be planned again.
    std::unique_ptr<TZDBExprNode> e = item.ValueExpr->Root()->Clone();
    BindExpression(e, Scope, ctx);
    // An aggregated expression in a block planned without grouping is rejected with 20269.
    if (!Grouping && e->IsAggregated())
      throw EZDBException(20269,
                          "Expression (Name=\"%s\", DisplayName=\"%s\") cannot be used with GROUP "
                          "BY. Possibly expression is not aggregate, but it uses fields not "
                          "included into group fields",
                          {item.Pseudonym, item.Pseudonym});
    // An expression with no alias gets a generated Expr name.
    Columns.push_back(ExpressionColumn(
        item.Pseudonym.empty() ? ExprColumnName() : item.Pseudonym, e.get()));
    Exprs.push_back(std::move(e));
  }
}

std::unique_ptr<TZDBAO> TZDBBlockPlanner::AddComputedGroupColumns(
    std::unique_ptr<TZDBAO> Source, std::unique_ptr<TZDBExprNode>& Filter,
    const TZDBBindContext& FilterContext) {
  // Only the visible columns of Source form the probe, so a hidden column cannot answer a GROUP BY
  // name.
  const std::vector<TZDBColumnInfo> cols(Source->Columns().begin(),
                                         Source->Columns().begin() + Source->VisibleCount());
  TZDBQueryScope probe(Outer, cols);
  std::vector<const TZDBSelectListItem*> computed;
  // A GROUP BY name that is unqualified and not a source column is matched by alias against the
  // non-aggregated select-list expressions, and the first match is taken. A name still unmatched
  // is left for Build to report as 20245.
  for (const TZDBSelectListItem& f : S.GroupByFields.Items) {
    if (!f.TableName.empty() || probe.Find("", f.FieldName) >= 0) continue;
    for (const TZDBSelectListItem& item : S.SelectList)
      if (item.ValueExpr && !item.ValueExpr->Root()->IsAggregated() &&
          SameText(item.Pseudonym, f.FieldName)) {
        computed.push_back(&item);
        FComputedGroups.push_back(item.Pseudonym);
        break;
      }
  }
  // With no computed group, Source and Filter stay untouched, and Build binds the filter on the
  // group scope itself.
  if (computed.empty()) return Source;
  auto t = std::make_unique<TZDBAOTableExpr>(std::move(Source), Outer);
  TZDBQueryScope& scope = t->Scope();
  // The visible columns pass through at the same positions, so their numbers stay valid, and the
  // computed ones follow. Example: three source columns and GROUP BY y, where y aliases a+b, give
  // columns 0 to 2 and then y at 3.
  for (size_t i = 0; i < cols.size(); ++i)
    t->AddOutput(cols[i], std::make_unique<TZDBExprNodeColumn>(&scope, static_cast<int32_t>(i)));
  TZDBBindContext ctx;
  ctx.Query = &Q;
  ctx.UnknownCode = 30197;
  for (const TZDBSelectListItem* item : computed) {
    std::unique_ptr<TZDBExprNode> e = item->ValueExpr->Root()->Clone();
    BindExpression(e, scope, ctx);
    TZDBColumnInfo c = ExpressionColumn(item->Pseudonym, e.get());
    t->AddOutput(std::move(c), std::move(e));
  }
  // The WHERE remainder is bound here and moved in, so the caller's Filter is empty afterwards and
  // the group operator gets no filter of its own.
  BindExpression(Filter, scope, FilterContext);
  t->SetFilter(std::move(Filter));
  return t;
}

std::unique_ptr<TZDBAO> TZDBBlockPlanner::Build() {
  std::vector<std::unique_ptr<TZDBExprNode>> where;
  // WHERE is split into its AND parts so BuildFrom can hand single parts to the tables they
  // concern; the parts it cannot place stay in where.
  if (S.SearchCondition && !S.SearchCondition->IsEmpty())
    where = SplitConjunction(S.SearchCondition->Root()->Clone());
  std::unique_ptr<TZDBAO> source = BuildFrom(where);
  TZDBAOTable* single_table = source->AsTable();
  // plain_table keeps the source only when the source is itself a table. single_table may later
  // become the table behind a key lookup, or be cleared.
  TZDBAOTable* plain_table = single_table;
  // How often a correlated subquery of this block runs, as far as the plan tells.
  int64_t source_rows = -1;
  // A filtered table is assumed to keep about one record in eight: 800 records with a filter give
  // 101, and without a filter 800.
  if (single_table != nullptr && single_table->EstimatedRows() >= 0)
    source_rows = single_table->HasFilter() ? single_table->EstimatedRows() / 8 + 1
                                            : single_table->EstimatedRows();
  // A table behind a correlated key lookup is still this block's alone.
  auto* lookup = dynamic_cast<TZDBAOKeyLookup*>(source.get());
  // FLeftAO is the lookup's input operator; its table counts when that input is a table.
  if (single_table == nullptr && lookup != nullptr) single_table = source->FLeftAO->AsTable();
  // Nothing but the lookup's own equalities is left to filter its rows.
  bool keys_only = lookup != nullptr && !where.empty() && FKeyParts.size() == where.size();
  // keys_only needs a non-empty remainder whose every part FKeyParts marks as a lookup equality.
  // An empty WHERE or a size mismatch leaves it false.
  for (size_t i = 0; keys_only && i < FKeyParts.size(); ++i) keys_only = FKeyParts[i];
  std::unique_ptr<TZDBExprNode> filter = JoinConjunction(std::move(where));

  // Grouping comes from GROUP BY, a non-empty HAVING, or an aggregated item of an explicit select
  // list.
  bool grouping = S.HasGroupBy || (S.HavingCondition && !S.HavingCondition->IsEmpty());
  if (!S.AllFields)
    for (const TZDBSelectListItem& item : S.SelectList)
      if (item.ValueExpr && item.ValueExpr->Root()->IsAggregated()) grouping = true;

  TZDBBindContext where_ctx;
  where_ctx.Query = &Q;
  where_ctx.UnknownCode = 30144;
  // HAVING may use select-list aliases (unless the list is *) and reports unknown names as 20244;
  // WHERE reports them as 30144.
  TZDBBindContext having_ctx;
  having_ctx.Query = &Q;
  having_ctx.Aliases = S.AllFields ? nullptr : &S.SelectList;
  having_ctx.UnknownCode = 20244;

  std::unique_ptr<TZDBAOBlock> block;
  TZDBAOGroupBy* group_op = nullptr;
  std::vector<TZDBColumnInfo> columns;
  std::vector<std::unique_ptr<TZDBExprNode>> exprs;
  TZDBQueryScope* scope = nullptr;
  std::vector<int32_t> group_fields;
  if (grouping) {
    if (S.HasGroupBy) {
      source = AddComputedGroupColumns(std::move(source), filter, where_ctx);
      // With computed group columns, a table expression sits between the table and the group
      // operator. The table then no longer feeds this block directly, so its columns are neither
      // narrowed nor limited.
      if (!FComputedGroups.empty()) single_table = nullptr;
    }
    auto g = std::make_unique<TZDBAOGroupBy>(std::move(source), Outer);
    scope = &g->Scope();
    scope->EstimatedRows = source_rows;
    for (size_t i = 0; i < S.GroupByFields.Items.size(); ++i) {
      const TZDBSelectListItem& f = S.GroupByFields.Items[i];
      // Each GROUP BY item must name a column of the group scope, either directly or through the
      // alias of a plain selected field.
      int32_t no = scope->Find(f.TableName, f.FieldName);
      // The alias of a selected plain field means that field.
      if (no < 0 && f.TableName.empty() && !S.AllFields)
        for (const TZDBSelectListItem& item : S.SelectList)
          if (!item.ValueExpr && !item.AllFields && SameText(item.Pseudonym, f.FieldName)) {
            no = scope->Find(item.TableName, item.FieldName);
            break;
          }
      if (no < 0)
        throw EZDBException(20245,
                            "Invalid field for 'GROUP BY.' Table name = '%s', FieldName = '%s', i "
                            "= %d, FieldExists = %d",
                            {f.TableName, f.FieldName, static_cast<int32_t>(i), 0});
      group_fields.push_back(no);
      g->AddGroupField(no);
    }
    BindExpression(filter, *scope, where_ctx);
    AddOutputs(*scope, true, columns, exprs);
    // Every output may read the scope's columns only as group fields or inside aggregates. A bare
    // column that breaks this throws 10342, and an expression containing one throws 20269.
    for (size_t i = 0; i < exprs.size(); ++i) {
      const TZDBExprNodeColumn* bad = UngroupedColumn(exprs[i].get(), scope, group_fields);
      if (bad == nullptr) continue;
      const TZDBColumnInfo& src = scope->Columns()[static_cast<size_t>(bad->Index())];
      if (dynamic_cast<const TZDBExprNodeColumn*>(exprs[i].get()) != nullptr)
        throw EZDBException(10342,
                            "Field is not included in GROUP BY list. Table name = '%s', Field "
                            "name = '%s', FieldNo = %d, Found field name = '%s'",
                            {src.TableName, src.Name, bad->Index(), src.Name});
      throw EZDBException(20269,
                          "Expression (Name=\"%s\", DisplayName=\"%s\") cannot be used with GROUP "
                          "BY. Possibly expression is not aggregate, but it uses fields not "
                          "included into group fields",
                          {columns[i].Name, columns[i].Name});
    }
    if (S.HavingCondition && !S.HavingCondition->IsEmpty()) {
      std::unique_ptr<TZDBExprNode> having = S.HavingCondition->Root()->Clone();
      BindExpression(having, *scope, having_ctx);
      // HAVING follows the same rule: outside aggregates it may read only group fields.
      if (UngroupedColumn(having.get(), scope, group_fields) != nullptr)
        throw EZDBException(20244, "'Having' condition is not applicable");
      g->SetHaving(std::move(having));
    }
    // This holds only with no group fields and no WHERE remainder, and with every output being
    // itself a TZDBExprNodeAggregated that IsAggregatedCountAll accepts. Any HAVING object, even
    // an empty one, turns it off.
    bool count_all_only = !exprs.empty() && group_fields.empty() && !filter;
    for (auto& e : exprs)
      count_all_only = count_all_only && e->IsAggregatedCountAll() &&
                       dynamic_cast<TZDBExprNodeAggregated*>(e.get());
    g->SetCountFromRecordCount(count_all_only && !S.HavingCondition);
    // filter is already empty when AddComputedGroupColumns took it.
    g->SetFilter(std::move(filter));
    group_op = g.get();
    block = std::move(g);
  } else {
    // Without grouping, a table expression over the source carries the WHERE remainder and the
    // outputs.
    auto t = std::make_unique<TZDBAOTableExpr>(std::move(source), Outer);
    scope = &t->Scope();
    scope->EstimatedRows = source_rows;
    BindExpression(filter, *scope, where_ctx);
    AddOutputs(*scope, false, columns, exprs);
    t->SetFilter(std::move(filter));
    block = std::move(t);
  }
  // Names are made unique before any sort-only column is added, and visible is fixed here, so
  // those later columns sit beyond the result columns.
  MakeNamesUnique(columns);
  const int32_t visible = static_cast<int32_t>(columns.size());

  // ORDER BY: result columns by number or name, else (without DISTINCT) a column of the
  // source that is carried along only for sorting.
  auto matches = [&](int32_t i, const TZDBSortSpecification& spec) {
    const TZDBColumnInfo& c = columns[static_cast<size_t>(i)];
    // An unqualified name matches the result column's name, aliases included. A qualified one
    // needs a matching table and compares FieldName, which computed columns lack.
    return spec.TableName.empty()
               ? SameText(c.Name, spec.ColumnName)
               : (QualifierMatches(c, spec.TableName) && SameText(c.FieldName, spec.ColumnName));
  };
  auto sort_only_column = [&](const TZDBSortSpecification& spec) {
    // With DISTINCT, only result columns can be sort keys.
    if (S.Distinct) return -1;
    const int32_t no = scope->Find(spec.TableName, spec.ColumnName);
    // In a grouped block, only a group field may be carried along for sorting.
    if (no < 0 ||
        (grouping && std::find(group_fields.begin(), group_fields.end(), no) == group_fields.end()))
      return -1;
    const auto added = static_cast<int32_t>(columns.size());
    TZDBColumnInfo c = scope->Columns()[static_cast<size_t>(no)];
    // Named SortKey followed by its position, e.g. SortKey3 after three result columns.
    c.Name = "SortKey" + std::to_string(columns.size());
    columns.push_back(std::move(c));
    exprs.push_back(std::make_unique<TZDBExprNodeColumn>(scope, no));
    return added;
  };
  std::vector<TZDBSortKey> keys = ResolveOrderBy(Order, visible, matches, sort_only_column);
  // An ORDER BY of the table's own fields whose leading keys an index's order serves is
  // read in that order, the other keys sorted within each group of the leading ones.
  if (plain_table != nullptr && !grouping && !S.Distinct && !keys.empty()) {
    // This is tried only for an ungrouped, non-DISTINCT block whose source is one table read
    // directly.
    std::vector<TZDBSortKey> fields;
    for (const TZDBSortKey& k : keys) {
      const auto* c =
          dynamic_cast<const TZDBExprNodeColumn*>(exprs[static_cast<size_t>(k.ColumnNo)].get());
      // The run of keys stops at the first key that is not a plain column of this scope. fields is
      // then shorter than keys, and the sort stays.
      if (c == nullptr || c->Scope() != scope) break;
      fields.push_back({c->Index(), k.Descending});
    }
    // ReadInIndexOrder reports how many keys the index order serves; only when it serves all of
    // them are the keys cleared, so no sort is done.
    if (fields.size() == keys.size() && plain_table->ReadInIndexOrder(fields, 1) == keys.size())
      keys.clear();
  }
  // The first visible pairs are the result and any further ones are sort-only columns. After this,
  // a grouped block with no group fields or computed groups, whose WHERE consists only of the
  // lookup's equalities, folds over the lookup.
  for (size_t i = 0; i < columns.size(); ++i)
    block->AddOutput(std::move(columns[i]), std::move(exprs[i]));
  // The aggregates of a correlated subquery over one table's key equalities fold its records.
  if (group_op != nullptr && keys_only && group_fields.empty() && FComputedGroups.empty())
    group_op->FoldOver(*lookup);
  // A table read for this block alone reads only the columns the block uses.
  if (single_table != nullptr) {
    // Key columns and every column an expression of the block reads are marked. A reader that
    // cannot be traced, such as a subquery, leaves the table reading all columns.
    std::vector<bool> used(scope->Columns().size(), false);
    for (int32_t no : block->KeyColumns()) used[static_cast<size_t>(no)] = true;
    bool known = true;
    for (const TZDBExprNode* e : block->Expressions()) known = known && MarkColumns(e, scope, used);
    if (known) single_table->SetNeededColumns(std::move(used));
  }
  // TOP without anything that reorders or drops rows after the table stops reading early.
  if (single_table != nullptr && S.TopRowCount >= 0 && !grouping && !S.Distinct && keys.empty() &&
      !block->HasFilter())
    single_table->SetReadLimit(static_cast<int64_t>(S.TopRowCount) +
                               (S.FirstRowNo > 1 ? S.FirstRowNo - 1 : 0));
  // The read limit set just before counts skipped rows too: TOP 10 starting at row 21 lets the
  // table stop after 30. The top operator gets visible so sort-only columns stay out of the
  // result.
  auto top = std::make_unique<TZDBAOSQLTopRowCount>(std::move(block), visible);
  top->SetDistinct(S.Distinct);
  top->SetOrder(std::move(keys));
  top->SetTopRowCount(S.FirstRowNo, S.TopRowCount);
  return top;
}

std::unique_ptr<TZDBAO> TZDBSQLSelect::BuildAOTree(TZDBSQLQueryContext& Query, bool RequestLive,
                                                   TZDBQueryScope* Outer) {
  (void)RequestLive;
  // Uses this statement's own ORDER BY; RequestLive plays no part in planning.
  TZDBBlockPlanner planner(*this, OrderBySpecs, Query, Outer);
  return planner.Build();
}

std::unique_ptr<TZDBAO> TZDBSQLUnion::BuildNode(const TZDBQueryExprNode& Node,
                                                TZDBSQLQueryContext& Query, bool RequestLive,
                                                TZDBQueryScope* Outer) {
  if (Node.NodeType == qetSelect) {
    // A SELECT at the root takes the ORDER BY held by this union, while a SELECT inside a set
    // operation keeps its own.
    TZDBBlockPlanner planner(
        *Node.SelectCommand,
        &Node == FRootNode.get() ? OrderBySpecs : Node.SelectCommand->OrderBySpecs, Query, Outer);
    return planner.Build();
  }
  std::unique_ptr<TZDBAO> left = BuildNode(*Node.Left, Query, RequestLive, Outer);
  std::unique_ptr<TZDBAO> right = BuildNode(*Node.Right, Query, RequestLive, Outer);
  // UNION and INTERSECT map directly; every other node type becomes EXCEPT.
  const TZDBUnionType type = Node.NodeType == qetUnion       ? autUnion
                             : Node.NodeType == qetIntersect ? autIntersect
                                                             : autExcept;
  // Without ALL, the set operation removes duplicates.
  return std::make_unique<TZDBAOUnion>(std::move(left), std::move(right), type, !Node.All,
                                       Node.Corresponding, Node.CorrespondingFields);
}

std::unique_ptr<TZDBAO> TZDBSQLUnion::BuildAOTree(TZDBSQLQueryContext& Query, bool RequestLive,
                                                  TZDBQueryScope* Outer) {
  std::unique_ptr<TZDBAO> root = BuildNode(*FRootNode, Query, RequestLive, Outer);
  // A lone SELECT has already sorted in its block, and a set operation without ORDER BY needs no
  // top operator.
  if (FRootNode->NodeType == qetSelect || OrderBySpecs.empty()) return root;
  const int32_t visible = root->VisibleCount();
  // A set operation's columns have no table: a name is matched alone.
  std::vector<TZDBSortKey> keys = ResolveOrderBy(
      OrderBySpecs, visible,
      [&](int32_t i, const TZDBSortSpecification& spec) {
        // Set-operation columns have no table, so only the name is compared. With no fallback, an
        // unknown name throws 30195.
        return SameText(root->Columns()[static_cast<size_t>(i)].Name, spec.ColumnName);
      },
      nullptr);
  // This top operator only sorts: no TOP, first row or DISTINCT is set on it.
  auto top = std::make_unique<TZDBAOSQLTopRowCount>(std::move(root), visible);
  top->SetOrder(std::move(keys));
  return top;
}

}  // namespace veltra
