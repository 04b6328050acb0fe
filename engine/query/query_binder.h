// Binding of parsed expressions to the scopes of a plan. A field reference resolves in the
// innermost scope that has it, then outwards through the enclosing queries (a correlated
// reference); a qualifier names a table by its alias when it has one. In WHERE and ON the alias
// of a select-list item that is a plain field stands for that field (ReplacePlainAliases); in
// HAVING a name that no scope has may be the alias of any item, which stands for the item.
// Subqueries are planned where they are bound. A name that no scope has raises the context's
// code (30115 unless set); one that several columns of a scope answer to 10404.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/query/query_scope.h"
#include "engine/query/select_items.h"
#include "engine/query/sql_command.h"

namespace veltra {

struct TZDBBindContext {
  TZDBSQLQueryContext* Query = nullptr;
  // Select-list items whose aliases may stand for themselves (null: none).
  const std::vector<TZDBSelectListItem>* Aliases = nullptr;
  // What a name no scope has raises: 30115 or 30197 "Field '%s' not found", 30144 (WHERE),
  // 20244 (HAVING) or 20270 (ON) "... condition is not applicable".
  int32_t UnknownCode = 30115;
};

// Finds the column Qualifier.Name from Scope outwards; null when no scope has it. A name two
// columns of one scope answer to raises AmbiguousCode (10404 or 10405).
TZDBQueryScope* ResolveColumn(TZDBQueryScope& Scope, const std::string& Qualifier,
                              const std::string& Name, int32_t& Index,
                              int32_t AmbiguousCode = 10404);

// Replaces every unqualified field reference below (and including) Node that no scope has and
// that is the alias of a select-list item naming a plain field by a reference to that field.
void ReplacePlainAliases(std::unique_ptr<TZDBExprNode>& Node, TZDBQueryScope& Scope,
                         const std::vector<TZDBSelectListItem>& Items);

// Replaces every field reference below (and including) Node by a column of its scope, plans
// subqueries, then prepares the tree.
void BindExpression(std::unique_ptr<TZDBExprNode>& Node, TZDBQueryScope& Scope,
                    const TZDBBindContext& Context);

// Binds the nodes below Node that read the statement's database (LASTAUTOINC) without
// touching its field references: for conditions a table's cursor evaluates itself.
void BindStatementValues(TZDBExprNode& Node, TZDBSQLQueryContext& Query);

// What an unbound expression refers to, seen from Scope.
struct TZDBReferences {
  std::set<int32_t> Sources;  // SourceNo of the columns of Scope it reads
  bool Outer = false;         // reads a scope outside Scope
  bool Unresolved = false;    // a name no scope has (perhaps an alias)
  bool HasSubquery = false;
  bool HasAggregate = false;
};
void CollectReferences(const TZDBExprNode* Node, TZDBQueryScope& Scope, TZDBReferences& Refs);

// The operands of a top-level AND (the node alone otherwise), taken out of Root.
std::vector<std::unique_ptr<TZDBExprNode>> SplitConjunction(std::unique_ptr<TZDBExprNode> Root);
// The AND of the operands (null for none).
std::unique_ptr<TZDBExprNode> JoinConjunction(std::vector<std::unique_ptr<TZDBExprNode>> Parts);

// Records, while a subquery is planned, whether it reads a scope of an enclosing query.
class TZDBCorrelationTracker {
 public:
  explicit TZDBCorrelationTracker(int32_t OwnLevel);
  ~TZDBCorrelationTracker();
  TZDBCorrelationTracker(const TZDBCorrelationTracker&) = delete;
  TZDBCorrelationTracker& operator=(const TZDBCorrelationTracker&) = delete;
  bool Correlated() const { return FCorrelated; }
  // The columns of enclosing queries read (each once): their values decide the result.
  const std::vector<std::pair<const TZDBQueryScope*, int32_t>>& OuterColumns() const {
    return FOuterColumns;
  }
  // Called when a reference binds to column Index of Scope.
  static void NoteRead(const TZDBQueryScope* Scope, int32_t Index);

 private:
  int32_t FOwnLevel;
  bool FCorrelated = false;
  std::vector<std::pair<const TZDBQueryScope*, int32_t>> FOuterColumns;
};

}  // namespace veltra
