/*
 * Parses a query expression of SELECT blocks joined by UNION, EXCEPT/MINUS and INTERSECT into a
 * binary tree of TZDBQueryExprNode, with INTERSECT binding tighter and parentheses grouping. The
 * constructor then gives the statement its ORDER BY, taken from a single block or the last block
 * of a set operation. It copies INTO settings from a single block and rejects INTO in any block of
 * a set operation. RerunExpressions collects the parsed expressions of every block and table
 * reference, so that a later run can plan again without parsing.
 */
#include "engine/query/sql_union.h"

#include "engine/core/zdb_exception.h"
#include "engine/query/query_parse_depth.h"

namespace veltra {

TZDBSQLUnion::TZDBSQLUnion(TZDBLexer& Lexer, TZDBSQLQueryContext& Query)
    : TZDBSQLUnion(Lexer, Query, false) {}

TZDBSQLUnion::TZDBSQLUnion(TZDBLexer& Lexer, TZDBSQLQueryContext& Query, bool PrimaryOnly)
    : TZDBSQLCursorCommand(Lexer, Query), FPrimaryOnly(PrimaryOnly) {
  // PrimaryOnly parses just one block or parenthesized expression, and no ORDER BY of its own.
  if (PrimaryOnly) {
    FRootNode = ParseQueryPrimary();
  } else {
    FRootNode = ParseQueryExpression();
    if (IsCurrentWord(rwORDER)) ParseOrderBy();
  }
  // An ORDER BY after the last block of a set operation sorts the whole expression.
  if (OrderBySpecs.empty() && FRootNode->NodeType != qetSelect) {
    // The statement's ORDER BY is taken from the last block on the right spine. "A UNION B UNION C
    // ORDER BY x" parses as (A UNION B) UNION C, whose block C holds the ORDER BY x.
    TZDBQueryExprNode* right = FRootNode->Right.get();
    while (right != nullptr && right->NodeType != qetSelect) right = right->Right.get();
    if (right != nullptr && !right->SelectCommand->OrderBySpecs.empty())
      OrderBySpecs = std::move(right->SelectCommand->OrderBySpecs);
  }
  if (FRootNode->NodeType == qetSelect) {
    TZDBSQLSelect& s = *FRootNode->SelectCommand;
    // The block's list is cleared after the move so the sort lives only on the statement, and the
    // INTO target moves up so the statement writes it.
    if (OrderBySpecs.empty()) OrderBySpecs = std::move(s.OrderBySpecs);
    s.OrderBySpecs.clear();
    IntoTable = s.IntoTable;
    IntoDatabase = s.IntoDatabase;
    IntoImmediate = s.IntoImmediate;
    IntoMemory = s.IntoMemory;
  } else {
    // Blocks of a set operation cannot write INTO a table.
    std::vector<const TZDBQueryExprNode*> stack{FRootNode.get()};
    // An explicit stack visits every block of the tree; an INTO in any of them raises 20272.
    while (!stack.empty()) {
      const TZDBQueryExprNode* n = stack.back();
      stack.pop_back();
      if (n->NodeType == qetSelect) {
        if (n->SelectCommand->HasInto())
          throw EZDBException(20272,
                              "UNION subselect cannot contain INTO caluse. Use SELECT * INTO "
                              "table FROM (select ... union select ...) instead");
        continue;
      }
      stack.push_back(n->Left.get());
      stack.push_back(n->Right.get());
    }
  }
}

TZDBSQLUnion::~TZDBSQLUnion() = default;

namespace {

bool GatherReference(const TZDBTableReference* Ref, std::vector<TZDBExpression*>& Exprs);

// The expressions of one SELECT block; false when the block cannot run again from its parse.
bool GatherBlock(TZDBSQLSelect& S, std::vector<TZDBExpression*>& Exprs) {
  // INTO creates its target: a second run must meet the statement afresh.
  if (S.HasInto()) return false;
  // The order is select-list values, GROUP BY values, WHERE, HAVING, then the table references
  // with their joins.
  for (TZDBSelectListItem& item : S.SelectList)
    if (item.ValueExpr) Exprs.push_back(item.ValueExpr.get());
  for (TZDBSelectListItem& item : S.GroupByFields.Items)
    if (item.ValueExpr) Exprs.push_back(item.ValueExpr.get());
  if (S.SearchCondition) Exprs.push_back(S.SearchCondition.get());
  if (S.HavingCondition) Exprs.push_back(S.HavingCondition.get());
  for (const auto& ref : S.FromTables)
    if (!GatherReference(ref.get(), Exprs)) return false;
  return true;
}

bool GatherReference(const TZDBTableReference* Ref, std::vector<TZDBExpression*>& Exprs) {
  if (Ref == nullptr) return true;
  // A derived table collects through its own RerunExpressions and can refuse the whole rerun. A
  // join's ON condition comes before its two sides.
  if (Ref->SubQuery && !Ref->SubQuery->RerunExpressions(Exprs)) return false;
  if (Ref->SearchCondition) Exprs.push_back(Ref->SearchCondition.get());
  return GatherReference(Ref->LeftTable.get(), Exprs) &&
         GatherReference(Ref->RightTable.get(), Exprs);
}

bool GatherNode(const TZDBQueryExprNode* Node, std::vector<TZDBExpression*>& Exprs) {
  if (Node == nullptr) return true;
  if (Node->SelectCommand && !GatherBlock(*Node->SelectCommand, Exprs)) return false;
  return GatherNode(Node->Left.get(), Exprs) && GatherNode(Node->Right.get(), Exprs);
}

}  // namespace

bool TZDBSQLUnion::RerunExpressions(std::vector<TZDBExpression*>& Exprs) {
  // Every run plans afresh over clones of the parsed expressions, so new parameter values in
  // the parse reach the next plan. A parameter the parse used up otherwise (TOP, a table
  // name, a subquery inside an expression) is not among these expressions' constants, and the
  // processor then parses again.
  if (HasInto()) return false;
  // A single INTO block has already refused above; in a set operation, INTO never reaches here.
  return GatherNode(FRootNode.get(), Exprs);
}

std::unique_ptr<TZDBQueryExprNode> TZDBSQLUnion::ParseQueryExpression() {
  // The guard is held for each level of nesting while it parses, which bounds how deep parentheses
  // and set operations may nest.
  TZDBQueryParseDepthGuard guard(Token);
  std::unique_ptr<TZDBQueryExprNode> node = ParseQueryTerm();
  // Operators group to the left: "A UNION B EXCEPT C" is (A UNION B) EXCEPT C. MINUS builds the
  // same node as EXCEPT.
  while (IsCurrentWord(rwUNION) || IsCurrentWord(rwEXCEPT) || IsCurrentWord(rwMINUS)) {
    auto op = std::make_unique<TZDBQueryExprNode>();
    op->NodeType = IsCurrentWord(rwUNION) ? qetUnion : qetExcept;
    NextToken();
    ParseSetOptions(*op);
    op->Left = std::move(node);
    op->Right = ParseQueryTerm();
    node = std::move(op);
  }
  return node;
}

std::unique_ptr<TZDBQueryExprNode> TZDBSQLUnion::ParseQueryTerm() {
  std::unique_ptr<TZDBQueryExprNode> node = ParseQueryPrimary();
  // INTERSECT is parsed inside terms, so "A UNION B INTERSECT C" is A UNION (B INTERSECT C).
  while (IsCurrentWord(rwINTERSECT)) {
    auto op = std::make_unique<TZDBQueryExprNode>();
    op->NodeType = qetIntersect;
    NextToken();
    ParseSetOptions(*op);
    op->Left = std::move(node);
    op->Right = ParseQueryPrimary();
    node = std::move(op);
  }
  return node;
}

void TZDBSQLUnion::ParseSetOptions(TZDBQueryExprNode& Node) {
  // ALL comes first, then CORRESPONDING with an optional BY list; each parenthesis missing from
  // that list raises 30193.
  if (IsCurrentWord(rwALL)) {
    Node.All = true;
    NextToken();
  }
  if (IsCurrentWord(rwCORRESPONDING)) {
    Node.Corresponding = true;
    NextToken();
    if (IsCurrentWord(rwBY)) {
      NextToken();
      if (Token.TokenType != tktLeftParenthesis)
        RaiseExpected(30193, "Token '%s' expected, but '%s' found at line %d, column %d", "(");
      NextToken();
      Node.CorrespondingFields = ParseSQLNameList(*LLex);
      // ParseSQLNameList moves the lexer itself, so Token is refreshed before the closing
      // parenthesis is checked.
      CurrentToken();
      if (Token.TokenType != tktRightParenthesis)
        RaiseExpected(30193, "Token '%s' expected, but '%s' found at line %d, column %d", ")");
      NextToken();
    }
  }
}

std::unique_ptr<TZDBQueryExprNode> TZDBSQLUnion::ParseQueryPrimary() {
  TZDBQueryParseDepthGuard guard(Token);
  if (Token.TokenType == tktLeftParenthesis) {
    NextToken();
    // Inside parentheses the full grammar applies, so primary-only mode is switched off and
    // restored afterwards.
    const bool primary_only = FPrimaryOnly;
    FPrimaryOnly = false;
    std::unique_ptr<TZDBQueryExprNode> inner = ParseQueryExpression();
    FPrimaryOnly = primary_only;
    if (Token.TokenType == tktRightParenthesis) {
      NextToken();
    } else if (primary_only) {
      if (Token.TokenType == tktNone) ExpectCurrent(TTokenTypes{tktRightParenthesis}, 0, "");
      RaiseExpected(30192, "Token '%s' expected, but '%s' found at line %d, column %d", ")");
    }
    return inner;
  }
  if (!IsCurrentWord(rwSELECT)) {
    if (Token.TokenType == tktNone) throw EZDBException(30155, "Blank SQL command");
    RaiseExpected(30194, "Token '%s' expected, but '%s' found at line %d, column %d", "SELECT");
  }
  auto node = std::make_unique<TZDBQueryExprNode>();
  node->NodeType = qetSelect;
  // The block parses itself from the shared lexer, and CurrentToken then brings Token to where the
  // block stopped.
  node->SelectCommand = std::make_unique<TZDBSQLSelect>(*LLex, *LQuery);
  CurrentToken();
  return node;
}

}  // namespace veltra
