// Planning of a SELECT block's FROM clause: the table operators, joins in a cost order, and
// the lookups that tie a correlated subquery's tables to the enclosing query.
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

// Columns of an operator, renumbered as coming from one FROM item.
void MarkSource(TZDBAO& AO, int32_t SourceNo) {
  for (TZDBColumnInfo& c : AO.FResult.Columns) c.SourceNo = SourceNo;
}

// The order in which to join the FROM items: first the one that gives the fewest bytes (a
// table with a filter counts as an eighth of its size), then again and again the smallest of
// those an equality links to the items joined so far, and only when none is linked the
// smallest of the rest (a cross join). Ties keep the written order. Link(e) gives the two
// items of equality e.
std::vector<size_t> JoinOrder(const std::vector<std::unique_ptr<TZDBAO>>& Items, size_t Links,
                              const std::function<std::pair<int32_t, int32_t>(size_t)>& Link) {
  const size_t n = Items.size();
  std::vector<int64_t> size(n);
  for (size_t i = 0; i < n; ++i) {
    const int64_t bytes = Items[i]->EstimatedBytes();
    size[i] = bytes < 0 ? std::numeric_limits<int64_t>::max() / 2 : bytes;
    const TZDBAOTable* table = Items[i]->AsTable();
    if (table != nullptr && table->HasFilter()) size[i] /= 8;
  }
  std::vector<size_t> order;
  std::vector<bool> joined(n, false);
  while (order.size() < n) {
    std::vector<bool> linked(n, false);
    bool any_linked = false;
    for (size_t e = 0; e < Links; ++e) {
      const auto [a, b] = Link(e);
      const auto ua = static_cast<size_t>(a), ub = static_cast<size_t>(b);
      if (joined[ua] != joined[ub]) {
        linked[joined[ua] ? ub : ua] = true;
        any_linked = true;
      }
    }
    size_t best = n;
    for (size_t i = 0; i < n; ++i) {
      if (joined[i] || (any_linked && !linked[i])) continue;
      if (best == n || size[i] < size[best]) best = i;
    }
    joined[best] = true;
    order.push_back(best);
  }
  return order;
}

// Whether seeking Table's index once for each row of the enclosing queries (Scope's parents)
// costs less than reading the whole table once and hashing it: a seek costs about as much as
// reading and hashing TZDBAOKeyLookup::SeekCostRows() records (four times as many when the
// table's own filter keeps few of them, which the whole read then holds). Unknown sizes keep
// the whole read.
bool SeekPaysOff(const TZDBAOTable& Table, const TZDBQueryScope& Scope) {
  const int64_t seek_cost = TZDBAOKeyLookup::SeekCostRows();
  int64_t runs = 1;
  for (const TZDBQueryScope* s = Scope.Parent(); s != nullptr; s = s->Parent()) {
    if (s->EstimatedRows < 0) return false;
    runs *= std::max<int64_t>(s->EstimatedRows, 1);
    if (runs > Table.EstimatedRows()) return false;
  }
  const int64_t cost = seek_cost * (Table.HasFilter() ? 4 : 1);
  return Table.EstimatedRows() >= 0 && runs * cost < Table.EstimatedRows();
}

}  // namespace

std::unique_ptr<TZDBAO> TZDBBlockPlanner::BuildReference(const TZDBTableReference& Ref) {
  switch (Ref.TableType) {
    case attTable:
      return std::make_unique<TZDBAOTable>(Ref, Q);
    case attSubQuery: {
      std::unique_ptr<TZDBAO> sub = Ref.SubQuery->BuildAOTree(Q, false, Outer);
      return std::make_unique<TZDBAODerived>(std::move(sub), Ref.Pseudonym);
    }
    case attJoinedTable:
      return BuildJoin(Ref);
  }
  throw EZDBException(10308, "Nil pointer occured");
}

std::unique_ptr<TZDBAO> TZDBBlockPlanner::BuildJoin(const TZDBTableReference& Ref) {
  std::unique_ptr<TZDBAO> left = BuildReference(*Ref.LeftTable);
  std::unique_ptr<TZDBAO> right = BuildReference(*Ref.RightTable);
  MarkSource(*left, 0);
  MarkSource(*right, 1);
  const int32_t lw = left->VisibleCount();
  const std::vector<TZDBColumnInfo> lcols(left->Columns().begin(), left->Columns().begin() + lw);
  const std::vector<TZDBColumnInfo> rcols(right->Columns().begin(),
                                          right->Columns().begin() + right->VisibleCount());
  auto find = [](const std::vector<TZDBColumnInfo>& cols, const std::string& n) {
    for (size_t i = 0; i < cols.size(); ++i)
      if (SameText(cols[i].Name, n)) return static_cast<int32_t>(i);
    return -1;
  };
  std::vector<std::pair<int32_t, int32_t>> keys;
  if (Ref.NaturalJoin || !Ref.UsingFields.empty()) {
    std::vector<std::string> names = Ref.UsingFields;
    if (Ref.NaturalJoin)
      for (const TZDBColumnInfo& c : lcols)
        if (find(rcols, c.Name) >= 0) names.push_back(c.Name);
    for (size_t i = 0; i < names.size(); ++i) {
      const int32_t l = find(lcols, names[i]), r = find(rcols, names[i]);
      if (l < 0)
        throw EZDBException(10331,
                            "Invalid field for join operation. Table name = '%s', FieldName = "
                            "'%s', i = %d, FieldExists = %d",
                            {std::string(), names[i], static_cast<int32_t>(i), 0});
      if (r < 0)
        throw EZDBException(10332,
                            "Invalid field for join operation. Table name = '%s', FieldName = "
                            "'%s', i = %d, FieldExists = %d",
                            {std::string(), names[i], static_cast<int32_t>(i), 0});
      keys.emplace_back(l, r);
      // The name alone means the copy that has the value on every row of the join.
      if (Ref.JoinType == ajtRightOuter)
        left->FResult.Columns[static_cast<size_t>(l)].Merged = true;
      else
        right->FResult.Columns[static_cast<size_t>(r)].Merged = true;
    }
  }
  auto join = std::make_unique<TZDBAOJoin>(std::move(left), std::move(right), Ref.JoinType, Outer);
  for (const auto& k : keys) join->AddKey(k.first, k.second);
  if (Ref.SearchCondition && !Ref.SearchCondition->IsEmpty() && !Ref.NaturalJoin) {
    // Key equalities between the two sides become join keys; the rest is checked per pair.
    std::vector<std::unique_ptr<TZDBExprNode>> rest;
    std::unique_ptr<TZDBExprNode> on = Ref.SearchCondition->Root()->Clone();
    if (!S.AllFields) ReplacePlainAliases(on, join->Scope(), S.SelectList);
    for (auto& part : SplitConjunction(std::move(on))) {
      auto* cmp = dynamic_cast<TZDBExprNodeComparison*>(part.get());
      if (cmp != nullptr && cmp->Operator == doEQ && cmp->ChildCount() == 2 &&
          Ref.JoinType != ajtCross) {
        auto* a = dynamic_cast<TZDBExprNodeField*>(cmp->Child(0));
        auto* b = dynamic_cast<TZDBExprNodeField*>(cmp->Child(1));
        if (a != nullptr && b != nullptr) {
          int32_t ia = -1, ib = -1;
          TZDBQueryScope& js = join->Scope();
          TZDBQueryScope* sa = ResolveColumn(js, a->TableName(), a->FieldName(), ia);
          TZDBQueryScope* sb = ResolveColumn(js, b->TableName(), b->FieldName(), ib, 10405);
          if (sa == &js && sb == &js && (ia < lw) != (ib < lw)) {
            if (ia < lw)
              join->AddKey(ia, ib - lw);
            else
              join->AddKey(ib, ia - lw);
            continue;
          }
        }
      }
      rest.push_back(std::move(part));
    }
    std::unique_ptr<TZDBExprNode> remainder = JoinConjunction(std::move(rest));
    TZDBBindContext ctx;
    ctx.Query = &Q;
    // The rest of an outer join's ON is checked for each pair; that of another join must be
    // answerable from the joined tables.
    const bool outer = Ref.JoinType == ajtLeftOuter || Ref.JoinType == ajtRightOuter ||
                       Ref.JoinType == ajtFullOuter;
    ctx.UnknownCode = outer ? 30197 : 20270;
    BindExpression(remainder, join->Scope(), ctx);
    join->SetRemainder(std::move(remainder));
  }
  return join;
}

void TZDBBlockPlanner::AddKeySets(std::vector<std::unique_ptr<TZDBExprNode>>& Where,
                                  const std::vector<TZDBReferences>& Refs,
                                  const std::vector<bool>& Used, TZDBQueryScope& Scope,
                                  std::vector<std::unique_ptr<TZDBAO>>& Items) {
  for (size_t i = 0; i < Where.size(); ++i) {
    if (Used[i] || Refs[i].Outer || Refs[i].Unresolved || !Refs[i].HasSubquery ||
        Refs[i].Sources.size() != 1)
      continue;
    auto* in = dynamic_cast<TZDBExprNodeSubquery*>(Where[i].get());
    if (in == nullptr || in->Kind() != TZDBSubqueryKind::In || in->ChildCount() != 1) continue;
    auto* field = dynamic_cast<TZDBExprNodeField*>(in->Child(0));
    if (field == nullptr || field->FCaseInsensitive) continue;
    int32_t index = -1;
    if (ResolveColumn(Scope, field->TableName(), field->FieldName(), index) != &Scope) continue;
    const int32_t source = Scope.Columns()[static_cast<size_t>(index)].SourceNo;
    TZDBAOTable* table = Items[static_cast<size_t>(source)]->AsTable();
    if (table == nullptr) continue;
    int32_t first = 0;
    while (Scope.Columns()[static_cast<size_t>(first)].SourceNo != source) ++first;
    if (!table->CanSeekColumn(index - first, false)) continue;
    // The subquery alone, planned here: the table runs it for its values; the IN stays in the
    // filter and decides each row.
    std::unique_ptr<TZDBExprNode> values = Where[i]->Clone();
    values->ExtractChild(0);
    TZDBBindContext ctx;
    ctx.Query = &Q;
    BindExpression(values, Scope, ctx);
    auto* planned = dynamic_cast<TZDBExprNodeSubquery*>(values.get());
    if (planned == nullptr || planned->Correlated()) continue;
    values.release();
    table->SetKeySet(index - first, std::unique_ptr<TZDBExprNodeSubquery>(planned));
  }
}

void TZDBBlockPlanner::AddOuterKeyLookups(std::vector<std::unique_ptr<TZDBExprNode>>& Where,
                                          const std::vector<TZDBReferences>& Refs,
                                          const std::vector<bool>& Used, TZDBQueryScope& Scope,
                                          std::vector<std::unique_ptr<TZDBAO>>& Items) {
  std::vector<TZDBAOKeyLookup*> lookups(Items.size(), nullptr);
  std::vector<bool> seek(Items.size(), false);
  std::vector<bool> seekable(Items.size(), false);
  FKeyParts.assign(Where.size(), false);
  for (size_t i = 0; i < Where.size(); ++i) {
    if (Used[i] || !Refs[i].Outer || Refs[i].Unresolved || Refs[i].HasSubquery ||
        Refs[i].Sources.size() != 1)
      continue;
    auto* cmp = dynamic_cast<TZDBExprNodeComparison*>(Where[i].get());
    if (cmp == nullptr || cmp->Operator != doEQ || cmp->ChildCount() != 2 ||
        cmp->FCaseInsensitive || cmp->FQuantifier != qUNDEFINED)
      continue;
    for (int side = 0; side < 2; ++side) {
      auto* field = dynamic_cast<TZDBExprNodeField*>(cmp->Child(side));
      if (field == nullptr || field->FCaseInsensitive) continue;
      int32_t index = -1;
      if (ResolveColumn(Scope, field->TableName(), field->FieldName(), index) != &Scope) continue;
      // The other side must read the enclosing queries only.
      TZDBReferences other;
      CollectReferences(cmp->Child(1 - side), Scope, other);
      if (!other.Sources.empty() || other.Unresolved || other.HasSubquery || other.HasAggregate)
        continue;
      const int32_t source = Scope.Columns()[static_cast<size_t>(index)].SourceNo;
      std::unique_ptr<TZDBAO>& item = Items[static_cast<size_t>(source)];
      if (lookups[static_cast<size_t>(source)] == nullptr) {
        // Only a table's rows stay the same from one execution to the next.
        if (item->AsTable() == nullptr) break;
        auto lookup = std::make_unique<TZDBAOKeyLookup>(std::move(item));
        lookups[static_cast<size_t>(source)] = lookup.get();
        item = std::move(lookup);
      }
      int32_t first = 0;
      while (Scope.Columns()[static_cast<size_t>(first)].SourceNo != source) ++first;
      std::unique_ptr<TZDBExprNode> value = cmp->Child(1 - side)->Clone();
      TZDBBindContext ctx;
      ctx.Query = &Q;
      BindExpression(value, Scope, ctx);
      // The table also gets the equality with a placeholder for the enclosing query's value,
      // so that a statement can read only the key's records through an index range.
      if (TZDBAOTable* table = lookups[static_cast<size_t>(source)]->FLeftAO->AsTable()) {
        TZDBBaseFieldType type = bftUnknown;
        try {
          type = AdvancedToBaseFieldType(value->GetDataType());
        } catch (const EZDBException&) {
          // The value's type shows only when it is read; the placeholder is a plain NULL.
        }
        std::unique_ptr<TZDBExprNode> condition = Where[i]->Clone();
        BindStatementValues(*condition, Q);
        condition->Children[static_cast<size_t>(1 - side)] = TZDBExprNodeConst::Null(type);
        table->AddOuterCondition(std::move(condition), 1 - side);
        if (table->CanSeekColumn(index - first, false)) {
          seekable[static_cast<size_t>(source)] = true;
          if (SeekPaysOff(*table, Scope)) seek[static_cast<size_t>(source)] = true;
        }
      }
      // The equality stays in the filter: the lookup only narrows the rows it sees. Where
      // it holds exactly when the keys are equal (NULL equal to nothing), a fold of the
      // lookup's rows may leave it out (FKeyParts).
      lookups[static_cast<size_t>(source)]->AddKey(index - first, std::move(value));
      FKeyParts[i] = cmp->F3ValueLogic;
      break;
    }
  }
  for (size_t s = 0; s < Items.size(); ++s)
    if (lookups[s] != nullptr) {
      lookups[s]->SetSeek(seek[s]);
      lookups[s]->SetSeekable(seekable[s]);
    }
}

std::unique_ptr<TZDBAO> TZDBBlockPlanner::BuildFrom(
    std::vector<std::unique_ptr<TZDBExprNode>>& Where) {
  std::vector<std::unique_ptr<TZDBAO>> items;
  std::vector<TZDBColumnInfo> all;
  for (size_t i = 0; i < S.FromTables.size(); ++i) {
    items.push_back(BuildReference(*S.FromTables[i]));
    MarkSource(*items.back(), static_cast<int32_t>(i));
    const auto& cols = items.back()->Columns();
    all.insert(all.end(), cols.begin(), cols.begin() + items.back()->VisibleCount());
  }
  TZDBQueryScope scope(Outer, all);
  // The alias of a selected plain field means that field; any other alias is no column here,
  // so an aggregate reached through one is refused below like one written out.
  if (!S.AllFields)
    for (auto& part : Where) ReplacePlainAliases(part, scope, S.SelectList);
  // Conditions on one stored table alone go to that table's filter (index scans); equalities
  // between the tables joined so far and the next one become join keys.
  std::vector<TZDBReferences> refs(Where.size());
  std::vector<bool> used(Where.size(), false);
  for (size_t i = 0; i < Where.size(); ++i) {
    CollectReferences(Where[i].get(), scope, refs[i]);
    if (refs[i].HasAggregate) throw EZDBException(30144, "Search condition is not applicable");
    if (refs[i].Sources.size() == 1 && !refs[i].Outer && !refs[i].Unresolved &&
        !refs[i].HasSubquery) {
      TZDBAO& item = *items[static_cast<size_t>(*refs[i].Sources.begin())];
      if (TZDBAOTable* table = item.AsTable()) {
        std::unique_ptr<TZDBExprNode> part = Where[i]->Clone();
        BindStatementValues(*part, Q);
        table->AddFilter(std::move(part));
        used[i] = true;
      }
    }
  }
  AddKeySets(Where, refs, used, scope, items);
  if (Outer != nullptr) AddOuterKeyLookups(Where, refs, used, scope, items);
  // The equalities between columns of two FROM items: candidates for join keys.
  struct TEquality {
    size_t Where;
    int32_t A, B;  // column numbers in the FROM scope
    int32_t SourceA, SourceB;
  };
  std::vector<TEquality> equalities;
  for (size_t i = 0; i < Where.size(); ++i) {
    if (used[i] || refs[i].Outer || refs[i].Unresolved || refs[i].HasSubquery) continue;
    auto* cmp = dynamic_cast<TZDBExprNodeComparison*>(Where[i].get());
    if (cmp == nullptr || cmp->Operator != doEQ || cmp->ChildCount() != 2) continue;
    auto* a = dynamic_cast<TZDBExprNodeField*>(cmp->Child(0));
    auto* b = dynamic_cast<TZDBExprNodeField*>(cmp->Child(1));
    if (a == nullptr || b == nullptr) continue;
    int32_t ia = -1, ib = -1;
    if (ResolveColumn(scope, a->TableName(), a->FieldName(), ia) != &scope ||
        ResolveColumn(scope, b->TableName(), b->FieldName(), ib, 10405) != &scope)
      continue;
    const int32_t sa = all[static_cast<size_t>(ia)].SourceNo;
    const int32_t sb = all[static_cast<size_t>(ib)].SourceNo;
    if (sa != sb) equalities.push_back({i, ia, ib, sa, sb});
  }
  const std::vector<size_t> order = JoinOrder(items, equalities.size(), [&](size_t e) {
    return std::make_pair(equalities[e].SourceA, equalities[e].SourceB);
  });
  // Where each item's columns start in the FROM scope.
  std::vector<int32_t> first(items.size() + 1, 0);
  for (size_t i = 0; i < items.size(); ++i) first[i + 1] = first[i] + items[i]->VisibleCount();
  // Where each item's columns start in the joined rows (-1: not joined yet).
  std::vector<int32_t> at(items.size(), -1);
  std::unique_ptr<TZDBAO> acc = std::move(items[order[0]]);
  at[order[0]] = 0;
  for (size_t k = 1; k < order.size(); ++k) {
    const size_t next = order[k];
    const int32_t lw = acc->VisibleCount();
    auto join =
        std::make_unique<TZDBAOJoin>(std::move(acc), std::move(items[next]), ajtCross, Outer);
    // The column of the FROM scope as a column of the left input (-1: not in it).
    auto left_column = [&](int32_t column, int32_t source) {
      return at[static_cast<size_t>(source)] < 0
                 ? -1
                 : at[static_cast<size_t>(source)] + column - first[static_cast<size_t>(source)];
    };
    for (const TEquality& e : equalities) {
      if (used[e.Where]) continue;
      const int32_t nk = static_cast<int32_t>(next);
      if (e.SourceB == nk && left_column(e.A, e.SourceA) >= 0)
        join->AddKey(left_column(e.A, e.SourceA), e.B - first[next]);
      else if (e.SourceA == nk && left_column(e.B, e.SourceB) >= 0)
        join->AddKey(left_column(e.B, e.SourceB), e.A - first[next]);
      else
        continue;
      used[e.Where] = true;
    }
    at[next] = lw;
    acc = std::move(join);
  }
  // Joined in another order than written: the columns go back to the written order.
  bool reordered = false;
  for (size_t k = 0; k < order.size(); ++k) reordered = reordered || order[k] != k;
  if (reordered) {
    auto project = std::make_unique<TZDBAOTableExpr>(std::move(acc), Outer);
    TZDBQueryScope& joined = project->Scope();
    for (size_t i = 0; i < all.size(); ++i) {
      const int32_t source = all[i].SourceNo;
      const int32_t column = at[static_cast<size_t>(source)] + static_cast<int32_t>(i) -
                             first[static_cast<size_t>(source)];
      project->AddOutput(all[i], std::make_unique<TZDBExprNodeColumn>(&joined, column));
    }
    acc = std::move(project);
  }
  std::vector<std::unique_ptr<TZDBExprNode>> rest;
  std::vector<bool> key_parts;
  for (size_t i = 0; i < Where.size(); ++i) {
    if (used[i]) continue;
    rest.push_back(std::move(Where[i]));
    key_parts.push_back(i < FKeyParts.size() && FKeyParts[i]);
  }
  Where = std::move(rest);
  FKeyParts = std::move(key_parts);
  return acc;
}

}  // namespace veltra
