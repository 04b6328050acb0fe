// Live results: a SELECT over one stored table whose rows need no copy (plain fields, no
// DISTINCT, grouping or TOP) is shown through the stored table itself, so edits go to it.
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/core/zdb_exception.h"
#include "engine/query/sql_select.h"
#include "engine/query/sql_union.h"
#include "engine/query/subquery_node.h"
#include "engine/sql/expr_node_aggregated.h"
#include "engine/sql/expr_node_value.h"
#include "engine/tables/index_def.h"
#include "platform/text/collation.h"
#include "engine/tables/memory_database.h"

namespace veltra {

namespace {

// Whether every field the condition reads is a field of the table (unqualified or qualified by
// its name or alias) and the condition holds no subquery and no aggregate.
bool FitsTable(const TZDBExprNode* Node, TZDBTable& Table, const std::string& Qualifier) {
  // An absent subtree reads no field and so fits.
  if (Node == nullptr) return true;
  if (dynamic_cast<const TZDBExprNodeSubquery*>(Node) != nullptr ||
      dynamic_cast<const TZDBExprNodeAggregated*>(Node) != nullptr)
    return false;
  // A qualified field fits only under the block's qualifier. With "FROM T AS a", "a.x" can fit but
  // "T.x" cannot, and the field must exist in the table's definitions.
  if (auto* f = dynamic_cast<const TZDBExprNodeField*>(Node)) {
    if (!f->TableName().empty() && !SameText(f->TableName(), Qualifier)) return false;
    return Table.AdvFieldDefs().Find(f->FieldName()) != nullptr;
  }
  // Operators, functions and constants fit when each child fits; a node without children fits.
  for (const auto& c : Node->Children)
    if (!FitsTable(c.get(), Table, Qualifier)) return false;
  return true;
}

}  // namespace

std::unique_ptr<TZDBTable> TZDBSQLSelect::OpenLiveBlockTable(
    TZDBSQLQueryContext& Query, const std::vector<TZDBSortSpecification>& Order) {
  // Any of these makes the block's rows differ from the stored rows. Such cases are a second
  // table, a derived table, a named database, DISTINCT, TOP, grouping, HAVING or INTO.
  if (FromTables.size() != 1 || FromTables[0]->TableType != attTable ||
      !FromTables[0]->DatabaseName.empty() || Distinct || TopRowCount >= 0 || HasGroupBy ||
      HavingCondition || HasInto())
    return nullptr;
  const TZDBTableReference& ref = *FromTables[0];
  // The alias replaces the table name as qualifier whenever one is given.
  const std::string qualifier = ref.Pseudonym.empty() ? ref.TableName : ref.Pseudonym;
  for (const TZDBSelectListItem& item : SelectList) {
    // A computed item, or one qualified by another name, has no stored column to show.
    if (item.IsExpression) return nullptr;
    if (!item.TableName.empty() && !SameText(item.TableName, qualifier)) return nullptr;
  }
  auto t = std::make_unique<TZDBTable>();
  // With a MEMORY reference or an in-memory query the memory database is used. Otherwise the
  // query's database is used; with no query database, the database name stays unset.
  if (Query.Database != nullptr) t->SetSessionName(Query.Database->SessionName());
  if (ref.InMemory || Query.InMemory)
    t->SetDatabaseName(kMemoryDatabaseName);
  else if (Query.Database != nullptr)
    t->SetDatabaseName(Query.Database->DatabaseName());
  t->SetTableName(ref.TableName);
  try {
    t->Open();
  } catch (const std::exception& e) {
    throw EZDBException(10303, "Error on opening table \"%s\" (InMemory = %d) in SQL query: %s",
                        {ref.TableName, t->InMemory() ? 1 : 0, std::string(e.what())});
  }
  // Everything the statement names must be a field of the table; otherwise the general plan
  // answers (and reports what is wrong).
  std::vector<std::string> fields, aliases;
  for (const TZDBSelectListItem& item : SelectList) {
    // `*` adds every field in table order with an empty alias, so `fields` and `aliases` stay
    // index-aligned.
    if (item.AllFields) {
      for (int i = 0; i < t->AdvFieldDefs().Count(); ++i) {
        fields.push_back(t->AdvFieldDefs().Items(i)->Name);
        aliases.emplace_back();
      }
      continue;
    }
    // Returning here frees the opened component through its unique_ptr.
    if (t->AdvFieldDefs().Find(item.FieldName) == nullptr) return nullptr;
    fields.push_back(item.FieldName);
    aliases.push_back(item.Pseudonym);
  }
  if (SearchCondition && !FitsTable(SearchCondition->Root(), *t, qualifier)) return nullptr;
  std::vector<std::string> names, directions, cases;
  for (const TZDBSortSpecification& spec : Order) {
    // A column number counts from 1 over `fields`: "SELECT b, a ... ORDER BY 2" sorts on "a". A
    // number out of range, or any number while AllFields is set, refuses the live path.
    if (spec.IsColumnNumber) {
      const int n = std::atoi(spec.ColumnName.c_str());
      if (AllFields || n < 1 || n > static_cast<int>(fields.size())) return nullptr;
      names.push_back(fields[static_cast<size_t>(n - 1)]);
    } else {
      std::string name = spec.ColumnName;
      // An ORDER BY alias maps back to its field: "SELECT a AS x ... ORDER BY x" sorts on "a". A
      // later matching alias overrides an earlier one.
      for (size_t i = 0; i < aliases.size(); ++i)
        if (!aliases[i].empty() && SameText(aliases[i], name)) name = fields[i];
      if (t->AdvFieldDefs().Find(name) == nullptr) return nullptr;
      names.push_back(name);
    }
    directions.emplace_back(spec.Descending ? kIndexDesc : kIndexAsc);
    cases.emplace_back(kIndexCase);
  }
  if (!names.empty()) {
    bool created = false;
    // Setting the found or created index as current makes browsing follow the requested order.
    t->SetIndexName(t->FindOrCreateIndex(names, directions, cases, created));
  }
  // With AllFields, no projection is applied and every field shows under its own name.
  if (!AllFields) t->ApplyProjection(fields, aliases);
  if (SearchCondition && !SearchCondition->IsEmpty()) {
    auto filter = std::make_unique<TZDBExpression>();
    filter->FInMemory = t->InMemory();
    // The filter gets a clone of the root, so the block keeps its own condition tree.
    filter->SetRoot(SearchCondition->Root()->Clone());
    t->SetSQLFilter(std::move(filter));
  }
  t->First();
  return t;
}

std::unique_ptr<TZDBTable> TZDBSQLUnion::OpenLiveTable(TZDBSQLQueryContext& Query) {
  // Only a single-block statement can go live. Its ORDER BY sits in OrderBySpecs because the
  // union's constructor moved it there from the block.
  if (FRootNode->NodeType != qetSelect) return nullptr;
  return FRootNode->SelectCommand->OpenLiveBlockTable(Query, OrderBySpecs);
}

}  // namespace veltra
