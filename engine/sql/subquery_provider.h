// TZDBSubqueryProvider: how the expression parser reaches query expressions nested in an
// expression (scalar subqueries, EXISTS, IN and quantified comparisons over a subquery). The
// statement layer above implements it and installs it once with SetZDBSubqueryProvider; until
// then a subquery in an expression is refused with 30513. The provider parses the subquery at
// the lexer's current token (its opening parenthesis) and returns the node that evaluates it.
// The installed provider is process-wide and not owned here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/data_operator.h"
#include "engine/sql/expr_node.h"

namespace veltra {

class TZDBLexer;

enum class TZDBSubqueryKind : uint8_t {
  Scalar,      // (SELECT ...) as a value: one column, at most one row
  Exists,      // EXISTS (SELECT ...)
  In,          // operand IN (SELECT ...)
  NotIn,       // operand NOT IN (SELECT ...)
  Quantified,  // operand <op> ANY | SOME | ALL (SELECT ...)
};

class TZDBSubqueryProvider {
 public:
  virtual ~TZDBSubqueryProvider() = default;
  // Parses the subquery starting at the current token and leaves the lexer after its closing
  // parenthesis. Operand is the left side (null for Scalar and Exists); Operator and All
  // describe a quantified comparison.
  virtual std::unique_ptr<TZDBExprNode> ParseSubquery(TZDBLexer& Lexer, TZDBSubqueryKind Kind,
                                                      std::unique_ptr<TZDBExprNode> Operand,
                                                      TZDBDataOperator Operator, bool All) = 0;
  // (a, b, ...) [NOT] IN (SELECT ...): Kind is In or NotIn; the subquery must return as many
  // columns as Operands holds.
  virtual std::unique_ptr<TZDBExprNode> ParseRowSubquery(
      TZDBLexer& Lexer, TZDBSubqueryKind Kind,
      std::vector<std::unique_ptr<TZDBExprNode>> Operands) = 0;
  // LASTAUTOINC(Table [MEMORY], Column): the node that reads the table's last autoincrement
  // value of the column once the statement runs (the statement's database and session).
  virtual std::unique_ptr<TZDBExprNode> LastAutoInc(const std::string& Table, bool InMemory,
                                                    const std::string& Column) = 0;
  // Node is an operand of a predicate (a comparison, LIKE, BETWEEN, IN); when it is a scalar
  // subquery as a whole, that subquery must give exactly one row.
  virtual void MarkPredicateOperand(TZDBExprNode& Node) = 0;
};

// Installs the provider (null removes it); returns the previous one.
TZDBSubqueryProvider* SetZDBSubqueryProvider(TZDBSubqueryProvider* Provider);
TZDBSubqueryProvider* ZDBSubqueryProvider();

// The nesting depth of the expression parser that is parsing the current subquery; a parser
// created for the subquery's own expressions starts from it, so that nesting through
// subqueries is bounded as a whole. Kept per thread.
int32_t& ZDBInheritedParseDepth();

}  // namespace veltra
