/*
 * Binds parsed expression trees to the scopes of a plan. BindNode replaces each field reference by
 * a column node of the innermost scope that has it, falls back to a select-list alias when the
 * context allows one, and plans subqueries and binds LASTAUTOINC nodes after their operands.
 * Correlation trackers form a per-thread stack, and each bound read is reported to every tracker
 * whose own level is above the scope's level. CollectReferences classifies an unbound tree without
 * changing it, and SplitConjunction and JoinConjunction take a top-level AND apart and build it
 * again.
 */
#include "engine/query/query_binder.h"

#include <algorithm>

#include "engine/core/zdb_exception.h"
#include "engine/query/last_autoinc_node.h"
#include "engine/query/subquery_node.h"
#include "engine/sql/expr_node_aggregated.h"
#include "engine/sql/expr_node_logic.h"
#include "engine/sql/expr_node_value.h"
#include "platform/text/collation.h"
#include "platform/text/format.h"

namespace veltra {

namespace {
// The live trackers of this thread, innermost last; constructors push and destructors pop, so
// trackers must end in the reverse order of their creation.
thread_local std::vector<TZDBCorrelationTracker*> t_trackers;
}  // namespace

TZDBCorrelationTracker::TZDBCorrelationTracker(int32_t OwnLevel) : FOwnLevel(OwnLevel) {
  t_trackers.push_back(this);
}

TZDBCorrelationTracker::~TZDBCorrelationTracker() { t_trackers.pop_back(); }

void TZDBCorrelationTracker::NoteRead(const TZDBQueryScope* Scope, int32_t Index) {
  const int32_t level = Scope->Level();
  // Every live tracker is told, not just the innermost: a read from level 0 while trackers of
  // levels 1 and 2 are live marks both as correlated, while a read from level 1 marks only the
  // level-2 tracker.
  for (TZDBCorrelationTracker* t : t_trackers) {
    if (level >= t->FOwnLevel) continue;
    t->FCorrelated = true;
    const std::pair<const TZDBQueryScope*, int32_t> column(Scope, Index);
    if (std::find(t->FOuterColumns.begin(), t->FOuterColumns.end(), column) ==
        t->FOuterColumns.end())
      t->FOuterColumns.push_back(column);
  }
}

// Stops at the first scope outwards where Find gives an index of 0 or more, so an inner column
// hides an outer one of the same name. An ambiguity in an inner scope throws before any outer
// scope is searched.
TZDBQueryScope* ResolveColumn(TZDBQueryScope& Scope, const std::string& Qualifier,
                              const std::string& Name, int32_t& Index, int32_t AmbiguousCode) {
  for (TZDBQueryScope* s = &Scope; s != nullptr; s = s->Parent()) {
    Index = s->Find(Qualifier, Name, AmbiguousCode);
    if (Index >= 0) return s;
  }
  return nullptr;
}

namespace {

// The select-list item an unqualified name stands for as an alias; null when none.
std::unique_ptr<TZDBExprNode> AliasReplacement(const TZDBExprNodeField& Field,
                                               const TZDBBindContext& Context) {
  // A qualified name is never an alias, and without an alias list there is nothing to replace.
  if (Context.Aliases == nullptr || !Field.TableName().empty()) return nullptr;
  for (const TZDBSelectListItem& item : *Context.Aliases) {
    if (item.Pseudonym.empty() || !SameText(item.Pseudonym, Field.FieldName())) continue;
    // An expression item is cloned so the select list keeps its own tree; a plain field item
    // becomes a fresh unbound field reference.
    if (item.ValueExpr) return item.ValueExpr->Root()->Clone();
    return std::make_unique<TZDBExprNodeField>(item.TableName, item.FieldName);
  }
  return nullptr;
}

// Condition codes report the whole condition without the name; any other code, such as 30115 or
// 30197, names the field.
[[noreturn]] void RaiseUnknownName(int32_t Code, const std::string& Name) {
  switch (Code) {
    case 30144:
      throw EZDBException(Code, "Search condition is not applicable");
    case 20244:
      throw EZDBException(Code, "'Having' condition is not applicable");
    case 20270:
      throw EZDBException(Code, "ON condition for JOIN is not applicable");
    default:
      throw EZDBException(Code, "Field '%s' not found", {Name});
  }
}

void BindNode(std::unique_ptr<TZDBExprNode>& Node, TZDBQueryScope& Scope,
              const TZDBBindContext& Context) {
  if (auto* field = dynamic_cast<TZDBExprNodeField*>(Node.get())) {
    int32_t index = -1;
    TZDBQueryScope* s = ResolveColumn(Scope, field->TableName(), field->FieldName(), index);
    if (s == nullptr) {
      std::unique_ptr<TZDBExprNode> replacement = AliasReplacement(*field, Context);
      if (!replacement) {
        const std::string name = field->TableName().empty()
                                     ? field->FieldName()
                                     : field->TableName() + "." + field->FieldName();
        RaiseUnknownName(Context.UnknownCode, name);
      }
      // The replacement is bound again with aliases switched off, so an item that names another
      // alias cannot recurse without end; its unknown names raise the same code.
      TZDBBindContext inner = Context;
      inner.Aliases = nullptr;
      Node = std::move(replacement);
      BindNode(Node, Scope, inner);
      return;
    }
    // Reported before the field node is replaced, so the trackers of every enclosing subquery
    // learn of the read.
    TZDBCorrelationTracker::NoteRead(s, index);
    auto column = std::make_unique<TZDBExprNodeColumn>(s, index);
    column->FCaseInsensitive = field->FCaseInsensitive;
    Node = std::move(column);
    return;
  }
  // Children are bound first, so a subquery or LASTAUTOINC node is handled after its operands have
  // become columns; the subquery is planned against this scope so its names can resolve outwards
  // into it.
  for (auto& child : Node->Children) BindNode(child, Scope, Context);
  if (auto* sub = dynamic_cast<TZDBExprNodeSubquery*>(Node.get())) sub->Plan(Scope, *Context.Query);
  if (auto* last = dynamic_cast<TZDBExprNodeLastAutoInc*>(Node.get())) last->Bind(*Context.Query);
}

}  // namespace

// Only unqualified names that no scope resolves are replaced, and only by plain field items (no
// expression, not all fields). For SELECT a AS x ... WHERE x = 1, x becomes field a, while a real
// column named x wins over the alias.
void ReplacePlainAliases(std::unique_ptr<TZDBExprNode>& Node, TZDBQueryScope& Scope,
                         const std::vector<TZDBSelectListItem>& Items) {
  if (!Node) return;
  auto* field = dynamic_cast<TZDBExprNodeField*>(Node.get());
  if (field == nullptr) {
    for (auto& child : Node->Children) ReplacePlainAliases(child, Scope, Items);
    return;
  }
  if (!field->TableName().empty()) return;
  int32_t index = -1;
  try {
    if (ResolveColumn(Scope, "", field->FieldName(), index) != nullptr) return;
  } catch (const EZDBException&) {
    return;  // an ambiguous name is no alias; binding reports it where it is used
  }
  for (const TZDBSelectListItem& item : Items) {
    if (item.ValueExpr || item.AllFields || item.Pseudonym.empty() ||
        !SameText(item.Pseudonym, field->FieldName()))
      continue;
    auto replacement = std::make_unique<TZDBExprNodeField>(item.TableName, item.FieldName);
    replacement->FCaseInsensitive = field->FCaseInsensitive;
    Node = std::move(replacement);
    return;
  }
}

// Prepare runs only on the fully bound tree, after every field has become a column.
void BindExpression(std::unique_ptr<TZDBExprNode>& Node, TZDBQueryScope& Scope,
                    const TZDBBindContext& Context) {
  if (!Node) return;
  BindNode(Node, Scope, Context);
  Node->Prepare();
}

// A post-order walk that touches only LASTAUTOINC nodes; field references stay unbound.
void BindStatementValues(TZDBExprNode& Node, TZDBSQLQueryContext& Query) {
  for (auto& c : Node.Children) BindStatementValues(*c, Query);
  if (auto* last = dynamic_cast<TZDBExprNodeLastAutoInc*>(&Node)) last->Bind(Query);
}

// Resolves names without binding them and without reporting reads to trackers. A field of Scope
// itself adds its column's SourceNo, one of an enclosing scope sets Outer, and one found nowhere
// sets Unresolved; an ambiguous name throws.
void CollectReferences(const TZDBExprNode* Node, TZDBQueryScope& Scope, TZDBReferences& Refs) {
  if (Node == nullptr) return;
  if (auto* field = dynamic_cast<const TZDBExprNodeField*>(Node)) {
    int32_t index = -1;
    TZDBQueryScope* s = ResolveColumn(Scope, field->TableName(), field->FieldName(), index);
    if (s == nullptr)
      Refs.Unresolved = true;
    else if (s != &Scope)
      Refs.Outer = true;
    else
      Refs.Sources.insert(s->Columns()[static_cast<size_t>(index)].SourceNo);
    return;
  }
  if (dynamic_cast<const TZDBExprNodeSubquery*>(Node) != nullptr) Refs.HasSubquery = true;
  if (dynamic_cast<const TZDBExprNodeAggregated*>(Node) != nullptr) Refs.HasAggregate = true;
  for (const auto& c : Node->Children) CollectReferences(c.get(), Scope, Refs);
}

std::vector<std::unique_ptr<TZDBExprNode>> SplitConjunction(std::unique_ptr<TZDBExprNode> Root) {
  std::vector<std::unique_ptr<TZDBExprNode>> parts;
  if (!Root) return parts;
  // Both the AND operator and a boolean node are required. The recursion flattens nested ANDs, so
  // (a AND b) AND c gives [a, b, c], and the emptied AND node is dropped.
  if (Root->Operator == doAND && dynamic_cast<TZDBExprNodeBoolean*>(Root.get()) != nullptr) {
    for (auto& c : Root->Children) {
      std::vector<std::unique_ptr<TZDBExprNode>> sub = SplitConjunction(std::move(c));
      for (auto& p : sub) parts.push_back(std::move(p));
    }
    return parts;
  }
  parts.push_back(std::move(Root));
  return parts;
}

// A single part is returned without an AND around it; several parts become one flat AND, so
// splitting and then joining [a, b, c] gives one AND with three operands.
std::unique_ptr<TZDBExprNode> JoinConjunction(std::vector<std::unique_ptr<TZDBExprNode>> Parts) {
  if (Parts.empty()) return nullptr;
  if (Parts.size() == 1) return std::move(Parts.front());
  auto node = std::make_unique<TZDBExprNodeBoolean>(doAND);
  for (auto& p : Parts) node->AddChild(std::move(p));
  return node;
}

}  // namespace veltra
