// TZDBSQLUnion: the statement class of every query expression: SELECT blocks combined with
// UNION, EXCEPT / MINUS and INTERSECT (INTERSECT binds tighter; the others are
// left-associative), each with ALL and CORRESPONDING [BY (names)], and an optional ORDER BY for
// the whole expression. TZDBQueryExprNode is one node of its tree (a SELECT block or a set
// operation); the union owns the tree. Parse errors: 30194 (no SELECT), 30193, 20272 (INTO in
// a set operation), 30186-30191 (ORDER BY), 30508 (nesting too deep), and the block's codes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/query/sql_cursor_command.h"
#include "engine/query/sql_select.h"

namespace veltra {

enum TZDBQueryExprType : uint8_t { qetSelect, qetUnion, qetExcept, qetIntersect };

struct TZDBQueryExprNode {
  TZDBQueryExprType NodeType = qetSelect;
  std::unique_ptr<TZDBQueryExprNode> Left;
  std::unique_ptr<TZDBQueryExprNode> Right;
  bool All = false;
  bool Corresponding = false;
  std::vector<std::string> CorrespondingFields;
  std::unique_ptr<TZDBSQLSelect> SelectCommand;
};

class TZDBSQLUnion : public TZDBSQLCursorCommand {
 public:
  TZDBSQLUnion(TZDBLexer& Lexer, TZDBSQLQueryContext& Query);
  // PrimaryOnly: one parenthesised query expression (or one SELECT block) and nothing after
  // it, as a subquery inside an expression or a derived table reads it.
  TZDBSQLUnion(TZDBLexer& Lexer, TZDBSQLQueryContext& Query, bool PrimaryOnly);
  ~TZDBSQLUnion() override;

  std::unique_ptr<TZDBAO> BuildAOTree(TZDBSQLQueryContext& Query, bool RequestLive,
                                      TZDBQueryScope* Outer) override;
  const TZDBQueryExprNode* RootNode() const { return FRootNode.get(); }
  std::unique_ptr<TZDBTable> OpenLiveTable(TZDBSQLQueryContext& Query) override;
  bool RerunExpressions(std::vector<TZDBExpression*>& Exprs) override;

 private:
  std::unique_ptr<TZDBQueryExprNode> ParseQueryExpression();
  std::unique_ptr<TZDBQueryExprNode> ParseQueryTerm();
  std::unique_ptr<TZDBQueryExprNode> ParseQueryPrimary();
  // ALL and CORRESPONDING [BY (...)] after a set operator.
  void ParseSetOptions(TZDBQueryExprNode& Node);
  std::unique_ptr<TZDBAO> BuildNode(const TZDBQueryExprNode& Node, TZDBSQLQueryContext& Query,
                                    bool RequestLive, TZDBQueryScope* Outer);

  std::unique_ptr<TZDBQueryExprNode> FRootNode;
  bool FPrimaryOnly = false;
};

}  // namespace veltra
