// TZDBExprParser: the recursive-descent parser of search conditions and value expressions over
// a lexer's tokens. It tries the grammar's alternatives in order, giving back the tokens of an
// alternative that does not match; results of the rules that alternatives share are
// remembered per token position so that backtracking never re-parses a construct more than
// once (the work stays polynomial in the text). Nesting depth and tree height are bounded so
// that no text can exhaust the stack. One parser serves one parse and owns nothing it returns.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "engine/sql/expr_node.h"
#include "engine/sql/lexer.h"
#include "engine/sql/subquery_provider.h"
#include "platform/text/format.h"

namespace veltra {

class TZDBExprNodeField;

// Codes of this layer beyond those the function library and the expression rules name.
inline constexpr int32_t kErrTrailingTokens = 30507;   // a filter goes on after its condition
inline constexpr int32_t kErrNestingTooDeep = 30508;   // nesting or tree height beyond bounds
inline constexpr int32_t kErrCastParenthesis = 30509;  // CAST without "("
inline constexpr int32_t kErrCastValue = 30510;        // CAST without a value
inline constexpr int32_t kErrCastAs = 30511;           // CAST without "," or AS
inline constexpr int32_t kErrCoalesceClose = 30512;    // COALESCE without ")"
inline constexpr int32_t kErrSubquery = 30513;         // a subquery where none can be run
inline constexpr int32_t kErrNumericLiteral = 30514;   // a number that no value can hold
inline constexpr int32_t kErrBlobLiteral = 30537;      // X'...': no BLOB literals in this SQL

class TZDBExprParser {
 public:
  // Guarded rule entries that may be open at once (each nesting level of parentheses or
  // function calls opens a few) and the largest tree height accepted.
  static constexpr int32_t kMaxNestingDepth = 256;
  static constexpr int32_t kMaxTreeHeight = 512;

  TZDBExprParser(TZDBLexer& Lexer, bool CaseInsensitive, bool PartialKey);
  TZDBExprParser(const TZDBExprParser&) = delete;
  TZDBExprParser& operator=(const TZDBExprParser&) = delete;

  // A search condition from the current token; null (position unchanged) when none starts
  // here. Parsing stops at the first token that does not continue it.
  std::unique_ptr<TZDBExprNode> ParseSearchCondition();
  // A value expression from the current token; null when none starts here.
  std::unique_ptr<TZDBExprNode> ParseValueExpression();

  // The current token, or null at the end of the command.
  const TToken* Tok(int32_t Offset = 0) const;
  int32_t Pos() const { return LLex.GetCurrentTokenNo(); }
  void SetPos(int32_t TokenNo) { LLex.SetCurrentTokenNo(TokenNo); }

  // Errors at the current token ("found" is its text, "" at the end of the command).
  [[noreturn]] void RaiseTokenExpected(int32_t Code, std::string_view Expected) const;
  [[noreturn]] void RaiseArgumentExpected(int32_t Code, std::string_view Function) const;
  [[noreturn]] void RaiseStringArgumentExpected(int32_t Code, std::string_view Function) const;
  [[noreturn]] void RaiseBooleanExpected(int32_t Code) const;
  [[noreturn]] void RaiseUnexpectedToken(int32_t Code) const;
  [[noreturn]] void RaiseUnexpectedEnd(int32_t Code) const;
  // A message whose only arguments are the line and column of the current token.
  [[noreturn]] void RaiseAt(int32_t Code, std::string_view Template) const;

 private:
  enum class TRule : uint8_t {
    Primary,
    StringTerm,
    StringExpression,
    NumericExpression,
    ValueExpression,
    DateArithmetic,
  };
  struct TMemoEntry {
    int32_t End = 0;
    std::unique_ptr<TZDBExprNode> Result;  // null: the rule does not match here
  };
  using TRuleFunc = std::unique_ptr<TZDBExprNode> (TZDBExprParser::*)();

  class TDepthGuard {
   public:
    explicit TDepthGuard(TZDBExprParser& Parser);
    ~TDepthGuard() { --LParser.FDepth; }
    TDepthGuard(const TDepthGuard&) = delete;
    TDepthGuard& operator=(const TDepthGuard&) = delete;

   private:
    TZDBExprParser& LParser;
  };

  // Runs a rule once per token position and replays its result afterwards.
  std::unique_ptr<TZDBExprNode> Memo(TRule Rule, TRuleFunc Parse);
  // Raises when the tree below Node is higher than the bound.
  void CheckHeight(const TZDBExprNode& Node) const;
  void Next() { SetPos(Pos() + 1); }
  void LinePosition(int32_t& Line, int32_t& Column) const;
  std::string FoundText() const;

  // Token tests at the current position.
  bool At(TReservedWord Word) const;
  bool AtSymbol(std::string_view Text) const;
  bool AtKind(TTokenType Kind) const;
  bool Accept(TReservedWord Word);
  bool AcceptSymbol(std::string_view Text);
  bool AcceptKind(TTokenType Kind);
  // A parameter token whose value is of the kind asked.
  bool AtLogicalParameter() const;
  bool AtNullParameter() const;
  bool AtDateParameter() const;
  // At "(" followed (after any further "(") by SELECT.
  bool AtSubquery() const;
  [[noreturn]] void RaiseSubquery() const;
  // A subquery through the installed provider (30513 when none is installed).
  // "(" value "," value ... ")" [NOT] IN subquery: the row compared with the subquery's rows;
  // null (position unchanged) when the text is not of that form.
  std::unique_ptr<TZDBExprNode> RowInSubquery();
  // LASTAUTOINC(table [MEMORY], column) through the installed provider.
  std::unique_ptr<TZDBExprNode> LastAutoInc();
  std::unique_ptr<TZDBExprNode> Subquery(TZDBSubqueryKind Kind,
                                         std::unique_ptr<TZDBExprNode> Operand,
                                         TZDBDataOperator Operator, bool All);

  // --- Search conditions ---------------------------------------------------------------------
  std::unique_ptr<TZDBExprNode> Disjunction();
  std::unique_ptr<TZDBExprNode> Conjunction();
  std::unique_ptr<TZDBExprNode> Negation();
  std::unique_ptr<TZDBExprNode> TruthTest();
  std::unique_ptr<TZDBExprNode> BooleanPrimary();
  std::unique_ptr<TZDBExprNode> Predicate();
  std::unique_ptr<TZDBExprNode> ValueOrSubquery();
  std::unique_ptr<TZDBExprNode> InList(std::unique_ptr<TZDBExprNode> Operand, bool Negated);
  std::unique_ptr<TZDBExprNode> BuildComparison(TZDBDataOperator Operator,
                                                std::unique_ptr<TZDBExprNode> Left,
                                                std::unique_ptr<TZDBExprNode> Right);
  std::unique_ptr<TZDBExprNode> BuildLike(bool Negated, std::unique_ptr<TZDBExprNode> Value,
                                          std::unique_ptr<TZDBExprNode> Pattern, bool HasEscape,
                                          const std::string& Escape);

  // --- Value expressions ---------------------------------------------------------------------
  std::unique_ptr<TZDBExprNode> ValueExpressionRule();
  std::unique_ptr<TZDBExprNode> NumericExpression();
  std::unique_ptr<TZDBExprNode> NumericExpressionRule();
  std::unique_ptr<TZDBExprNode> Term();
  std::unique_ptr<TZDBExprNode> Factor();
  std::unique_ptr<TZDBExprNode> NumericPrimary();
  std::unique_ptr<TZDBExprNode> Primary();
  std::unique_ptr<TZDBExprNode> PrimaryRule();
  std::unique_ptr<TZDBExprNode> Literal();
  std::unique_ptr<TZDBExprNode> FieldReference();
  std::unique_ptr<TZDBExprNode> StringExpression();
  std::unique_ptr<TZDBExprNode> StringExpressionRule();
  std::unique_ptr<TZDBExprNode> StringTerm();
  std::unique_ptr<TZDBExprNode> StringTermRule();
  std::unique_ptr<TZDBExprNode> DateArithmetic();
  std::unique_ptr<TZDBExprNode> DateArithmeticRule();
  std::unique_ptr<TZDBExprNode> DateValue();
  std::unique_ptr<TZDBExprNode> DateTimeLiteral();
  std::unique_ptr<TZDBExprNode> LogicalConstant();
  std::unique_ptr<TZDBExprNode> NullConstant();

  // --- The function library (expression_functions_parser.cpp) --------------------------------
  std::unique_ptr<TZDBExprNode> Aggregate();
  std::unique_ptr<TZDBExprNode> StringFunction();
  std::unique_ptr<TZDBExprNode> Substring();
  std::unique_ptr<TZDBExprNode> ToStringFunction();
  std::unique_ptr<TZDBExprNode> ToDateFunction();
  std::unique_ptr<TZDBExprNode> NumericFunction();
  std::unique_ptr<TZDBExprNode> Position();
  std::unique_ptr<TZDBExprNode> Length();
  std::unique_ptr<TZDBExprNode> Extract();
  std::unique_ptr<TZDBExprNode> MathFunction();
  std::unique_ptr<TZDBExprNode> Power();
  std::unique_ptr<TZDBExprNode> Round();
  std::unique_ptr<TZDBExprNode> Cast();
  std::unique_ptr<TZDBExprNode> Case();
  std::unique_ptr<TZDBExprNode> Coalesce();
  std::unique_ptr<TZDBExprNode> MimeToBin();
  // "(" or raise Code with the expected token.
  void Expect(TTokenType Kind, int32_t Code);

  TZDBLexer& LLex;
  bool FCaseInsensitive;
  bool FPartialKey;
  int32_t FDepth = 0;
  std::map<std::pair<uint8_t, int32_t>, TMemoEntry> FMemo;
};

}  // namespace veltra
