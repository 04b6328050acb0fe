/*
 * Parses SQL search conditions and value expressions into expression-node trees by recursive
 * descent with backtracking over the current command's tokens. Each rule records its start
 * position and restores it on failure, so alternatives can be tried in turn. Some rules are
 * memoized by rule and position so repeated attempts cost little. Depth is bounded twice:
 * TDepthGuard counts recursion, and CheckHeight caps the height of trees that loops build.
 * Subqueries go to a global provider, which gets this parser's depth through
 * ZDBInheritedParseDepth; errors are thrown as EZDBException carrying the current token's line and
 * column.
 */
#include "engine/sql/expression_parser.h"

#include <cmath>
#include <vector>

#include "engine/core/date_time.h"
#include "engine/core/zdb_exception.h"
#include "engine/sql/expr_node_arithmetic.h"
#include "engine/sql/expr_node_date.h"
#include "engine/sql/expr_node_logic.h"
#include "engine/sql/expr_node_string.h"
#include "engine/sql/expr_node_value.h"
#include "engine/sql/subquery_provider.h"
#include "platform/text/format_settings.h"
#include "platform/text/number_text.h"

namespace veltra {

namespace {

// Symbols arrive as tktString tokens, so FieldReference uses this to keep an operator from being
// read as a field name.
bool IsOperatorText(std::string_view s) {
  return s == "+" || s == "-" || s == "*" || s == "/" || s == "=" || s == "<" || s == ">" ||
         s == "<=" || s == ">=" || s == "<>" || s == "|" || s == "||";
}

// Writes op only when it returns true; a null token, a non-symbol token or any other symbol leaves
// op untouched.
bool ComparisonOperatorOf(const TToken* t, TZDBDataOperator& op) {
  if (t == nullptr || t->TokenType != tktString) return false;
  const std::string& s = t->Text;
  if (s == "=")
    op = doEQ;
  else if (s == "<>")
    op = doNE;
  else if (s == "<")
    op = doLT;
  else if (s == ">")
    op = doGT;
  else if (s == "<=")
    op = doLE;
  else if (s == ">=")
    op = doGE;
  else
    return false;
  return true;
}

bool IsTextType(TZDBBaseFieldType t) { return IsBaseStringType(t); }

// dynamic_cast yields null for any other node kind, so callers use these both as a type test and
// for access.
TZDBExprNodeConst* AsConst(TZDBExprNode* n) { return dynamic_cast<TZDBExprNodeConst*>(n); }
TZDBExprNodeField* AsField(TZDBExprNode* n) { return dynamic_cast<TZDBExprNodeField*>(n); }

// The type of a parameter's value; a parameter of unknown type counts as a 32-bit integer.
TZDBBaseFieldType ParameterType(const TToken& t) {
  if (!t.ParamValue || t.ParamValue->DataType() == bftUnknown) return bftSignedInt32;
  return t.ParamValue->DataType();
}

}  // namespace

// FDepth starts from the inherited depth, so a parser created while the provider parses a subquery
// continues the enclosing parser's count.
TZDBExprParser::TZDBExprParser(TZDBLexer& Lexer, bool CaseInsensitive, bool PartialKey)
    : LLex(Lexer),
      FCaseInsensitive(CaseInsensitive),
      FPartialKey(PartialKey),
      FDepth(ZDBInheritedParseDepth()) {}

TZDBExprParser::TDepthGuard::TDepthGuard(TZDBExprParser& Parser) : LParser(Parser) {
  // The increment is undone before raising, because an object whose constructor throws is never
  // destroyed.
  if (++LParser.FDepth > kMaxNestingDepth) {
    --LParser.FDepth;
    LParser.RaiseAt(kErrNestingTooDeep, "Expression is nested too deeply at line %d, column %d");
  }
}

// --- Tokens and errors -----------------------------------------------------------------------

const TToken* TZDBExprParser::Tok(int32_t Offset) const {
  // Peeks Offset tokens from the command's CurrentTokenNo without moving. The sum is taken in 64
  // bits; a position before the first or past the last token gives null, e.g. Tok(-1) at token 0.
  if (LLex.CurrentCommandNo() < 0 || LLex.CurrentCommandNo() >= LLex.NumCommands()) return nullptr;
  const TSQLCommand& command = LLex.Command(LLex.CurrentCommandNo());
  const int64_t at = static_cast<int64_t>(command.CurrentTokenNo) + Offset;
  if (at < 0 || at >= command.NumTokens()) return nullptr;
  return &command.Tokens[static_cast<size_t>(at)];
}

// Past the end, the position reported is just after the last token. Quoted and bracketed tokens
// count two more columns for their delimiters, e.g. a quoted 'abc' at column 10 gives column 15.
void TZDBExprParser::LinePosition(int32_t& Line, int32_t& Column) const {
  if (const TToken* t = Tok()) {
    Line = t->LineNum;
    Column = t->ColumnNum;
    return;
  }
  Line = 1;
  Column = 1;
  if (LLex.CurrentCommandNo() < 0 || LLex.CurrentCommandNo() >= LLex.NumCommands()) return;
  const TSQLCommand& command = LLex.Command(LLex.CurrentCommandNo());
  if (command.Tokens.empty()) return;
  // Just after the last token.
  const TToken& last = command.Tokens.back();
  const bool quoted = last.TokenType == tktQuotedString || last.TokenType == tktBracketedString;
  Line = last.LineNum;
  Column = last.ColumnNum + static_cast<int32_t>(last.Text.size()) + (quoted ? 2 : 0);
}

std::string TZDBExprParser::FoundText() const {
  const TToken* t = Tok();
  return t != nullptr ? t->Text : std::string();
}

// Like the other Raise helpers, this reports the current token's text and position, so it must be
// called while still positioned at the offending token.
void TZDBExprParser::RaiseTokenExpected(int32_t Code, std::string_view Expected) const {
  int32_t line, column;
  LinePosition(line, column);
  throw EZDBException(Code, "Token '%s' expected, but '%s' found at line %d, column %d",
                      {Expected, FoundText(), line, column});
}

void TZDBExprParser::RaiseArgumentExpected(int32_t Code, std::string_view Function) const {
  int32_t line, column;
  LinePosition(line, column);
  throw EZDBException(Code, "Argument expected for function '%s' at line %d, column %d",
                      {Function, line, column});
}

void TZDBExprParser::RaiseStringArgumentExpected(int32_t Code, std::string_view Function) const {
  int32_t line, column;
  LinePosition(line, column);
  throw EZDBException(Code,
                      "String argument expected for function '%s', but '%s' found at line %d, "
                      "column %d",
                      {Function, FoundText(), line, column});
}

void TZDBExprParser::RaiseBooleanExpected(int32_t Code) const {
  int32_t line, column;
  LinePosition(line, column);
  throw EZDBException(Code, "Boolean expression expected, but '%s' found at line %d, column %d",
                      {FoundText(), line, column});
}

void TZDBExprParser::RaiseUnexpectedToken(int32_t Code) const {
  int32_t line, column;
  LinePosition(line, column);
  throw EZDBException(Code, "Unexpected token '%s' found at line %d, column %d",
                      {FoundText(), line, column});
}

void TZDBExprParser::RaiseUnexpectedEnd(int32_t Code) const {
  int32_t line, column;
  LinePosition(line, column);
  throw EZDBException(Code, "Unexpected end of SQL command found at line %d, column %d",
                      {line, column});
}

// Template must take exactly the line and the column as its arguments, in that order.
void TZDBExprParser::RaiseAt(int32_t Code, std::string_view Template) const {
  int32_t line, column;
  LinePosition(line, column);
  throw EZDBException(Code, Template, {line, column});
}

void TZDBExprParser::RaiseSubquery() const {
  RaiseAt(kErrSubquery, "Subquery is not supported in this expression at line %d, column %d");
}

// Requires a registered provider. The guard counts this level, and the inherited depth is set to
// FDepth for the provider's own parsers. It is restored on both return and throw, so parsers
// created later at the outer level do not start from the inner depth. Example: FDepth 5 becomes 6
// under the guard, and the subquery's parser starts at 6.
std::unique_ptr<TZDBExprNode> TZDBExprParser::Subquery(TZDBSubqueryKind Kind,
                                                       std::unique_ptr<TZDBExprNode> Operand,
                                                       TZDBDataOperator Operator, bool All) {
  TZDBSubqueryProvider* provider = ZDBSubqueryProvider();
  if (provider == nullptr) RaiseSubquery();
  TDepthGuard guard(*this);
  // The subquery's own parsers continue counting from this parser's depth.
  int32_t& inherited = ZDBInheritedParseDepth();
  const int32_t saved = inherited;
  inherited = FDepth;
  try {
    std::unique_ptr<TZDBExprNode> node =
        provider->ParseSubquery(LLex, Kind, std::move(Operand), Operator, All);
    inherited = saved;
    return node;
  } catch (...) {
    inherited = saved;
    throw;
  }
}

// Loops such as the OR chain or Term's left fold grow a tree without recursing, so the depth guard
// alone would not bound its height.
void TZDBExprParser::CheckHeight(const TZDBExprNode& Node) const {
  if (Node.Height() > kMaxTreeHeight)
    RaiseAt(kErrNestingTooDeep, "Expression is nested too deeply at line %d, column %d");
}

// At, AtSymbol and AtKind only look at the current token; the Accept variants also consume it on a
// match.
bool TZDBExprParser::At(TReservedWord Word) const {
  const TToken* t = Tok();
  return t != nullptr && t->TokenType == tktReservedWord && t->ReservedWord == Word;
}

bool TZDBExprParser::AtSymbol(std::string_view Text) const {
  const TToken* t = Tok();
  return t != nullptr && t->TokenType == tktString && t->Text == Text;
}

bool TZDBExprParser::AtKind(TTokenType Kind) const {
  const TToken* t = Tok();
  return t != nullptr && t->TokenType == Kind;
}

bool TZDBExprParser::Accept(TReservedWord Word) {
  if (!At(Word)) return false;
  Next();
  return true;
}

bool TZDBExprParser::AcceptSymbol(std::string_view Text) {
  if (!AtSymbol(Text)) return false;
  Next();
  return true;
}

bool TZDBExprParser::AcceptKind(TTokenType Kind) {
  if (!AtKind(Kind)) return false;
  Next();
  return true;
}

// True only for a parameter whose value is present, not null and logical.
bool TZDBExprParser::AtLogicalParameter() const {
  const TToken* t = Tok();
  return t != nullptr && t->TokenType == tktParameter && t->ParamValue &&
         !t->ParamValue->IsNull() && t->ParamValue->DataType() == bftLogical;
}

// A parameter with no value at all counts as NULL too.
bool TZDBExprParser::AtNullParameter() const {
  const TToken* t = Tok();
  return t != nullptr && t->TokenType == tktParameter &&
         (!t->ParamValue || t->ParamValue->IsNull());
}

bool TZDBExprParser::AtDateParameter() const {
  const TToken* t = Tok();
  return t != nullptr && t->TokenType == tktParameter && t->ParamValue &&
         !t->ParamValue->IsNull() && IsBaseDateTimeType(t->ParamValue->DataType());
}

// Skips any number of opening parentheses and needs SELECT after them. At least one parenthesis is
// required: "((SELECT" gives true, a bare "SELECT" gives false. Nothing is consumed.
bool TZDBExprParser::AtSubquery() const {
  int32_t i = 0;
  while (const TToken* t = Tok(i)) {
    if (t->TokenType != tktLeftParenthesis) break;
    ++i;
  }
  const TToken* t = Tok(i);
  return i > 0 && t != nullptr && t->TokenType == tktReservedWord && t->ReservedWord == rwSELECT;
}

// Keyed by rule and start position. A cached failure returns null with the position left at start;
// a cached success jumps to its end and returns a clone. Callers change returned constants in
// place (Factor negates them, BuildComparison and BuildLike trim them), so the cache keeps its own
// copy. Failures are cached as well, which keeps the many alternatives tried at one position from
// re-parsing it.
std::unique_ptr<TZDBExprNode> TZDBExprParser::Memo(TRule Rule, TRuleFunc Parse) {
  const int32_t start = Pos();
  const std::pair<uint8_t, int32_t> key{static_cast<uint8_t>(Rule), start};
  auto it = FMemo.find(key);
  if (it != FMemo.end()) {
    if (!it->second.Result) return nullptr;
    SetPos(it->second.End);
    return it->second.Result->Clone();
  }
  TDepthGuard guard(*this);
  std::unique_ptr<TZDBExprNode> node = (this->*Parse)();
  TMemoEntry entry;
  if (node) {
    entry.End = Pos();
    entry.Result = node->Clone();
  } else {
    // A failed rule must consume nothing, so the recorded entry and later cache hits both leave
    // the position at start.
    SetPos(start);
  }
  FMemo.emplace(key, std::move(entry));
  return node;
}

// --- Search conditions -----------------------------------------------------------------------

std::unique_ptr<TZDBExprNode> TZDBExprParser::ParseSearchCondition() {
  // Only a failure before any OR or AND is read comes back as null; after those keywords a missing
  // operand throws.
  const int32_t start = Pos();
  std::unique_ptr<TZDBExprNode> node = Disjunction();
  if (!node) SetPos(start);
  return node;
}

std::unique_ptr<TZDBExprNode> TZDBExprParser::ParseValueExpression() {
  return Memo(TRule::ValueExpression, &TZDBExprParser::ValueExpressionRule);
}

// No OR returns the single conjunction unwrapped. "a=1 OR b=2 OR c=3" becomes one OR node with
// three children. Once OR is consumed, a missing operand raises 30070 instead of backtracking.
std::unique_ptr<TZDBExprNode> TZDBExprParser::Disjunction() {
  TDepthGuard guard(*this);
  std::unique_ptr<TZDBExprNode> left = Conjunction();
  if (!left) return nullptr;
  std::unique_ptr<TZDBExprNode> disjunction;
  while (Accept(rwOR)) {
    std::unique_ptr<TZDBExprNode> right = Conjunction();
    if (!right) RaiseBooleanExpected(30070);
    // A chain of OR is one node with every operand (the same logic as nested binary ones).
    if (!disjunction) {
      disjunction = std::make_unique<TZDBExprNodeBoolean>(doOR);
      disjunction->AddChild(std::move(left));
    }
    disjunction->AddChild(std::move(right));
    CheckHeight(*disjunction);
  }
  return disjunction ? std::move(disjunction) : std::move(left);
}

// Same shape as Disjunction, raising 30069. BETWEEN takes its own AND inside Predicate, so "x
// BETWEEN 1 AND 2 AND y=3" has only one conjunction AND.
std::unique_ptr<TZDBExprNode> TZDBExprParser::Conjunction() {
  std::unique_ptr<TZDBExprNode> first = Negation();
  if (!first || !At(rwAND)) return first;
  auto conjunction = std::make_unique<TZDBExprNodeBoolean>(doAND);
  conjunction->AddChild(std::move(first));
  while (Accept(rwAND)) {
    std::unique_ptr<TZDBExprNode> next = Negation();
    if (!next) RaiseBooleanExpected(30069);
    conjunction->AddChild(std::move(next));
  }
  CheckHeight(*conjunction);
  return conjunction;
}

// NOT without a following truth test restores the position and returns null rather than raising,
// leaving the tokens to the caller.
std::unique_ptr<TZDBExprNode> TZDBExprParser::Negation() {
  const int32_t start = Pos();
  if (Accept(rwNOT)) {
    std::unique_ptr<TZDBExprNode> operand = TruthTest();
    if (!operand) {
      SetPos(start);
      return nullptr;
    }
    auto node = std::make_unique<TZDBExprNodeBoolean>(doNOT);
    node->AddChild(std::move(operand));
    CheckHeight(*node);
    return node;
  }
  return TruthTest();
}

// Maps IS [NOT] TRUE/FALSE/UNKNOWN onto the primary. IS TRUE and IS NOT FALSE leave it unchanged,
// IS NOT TRUE and IS FALSE wrap it in NOT, and IS [NOT] UNKNOWN becomes IS [NOT] NULL. Once IS is
// read, anything else is an error.
std::unique_ptr<TZDBExprNode> TZDBExprParser::TruthTest() {
  std::unique_ptr<TZDBExprNode> primary = BooleanPrimary();
  if (!primary || !Accept(rwIS)) return primary;
  const bool negated = Accept(rwNOT);
  const TToken* t = Tok();
  if (t == nullptr) RaiseUnexpectedEnd(30063);
  if (t->TokenType != tktReservedWord) RaiseUnexpectedToken(30064);
  TZDBDataOperator op;
  bool wrap_not = false;
  if (t->ReservedWord == rwTRUE) {
    op = doUNDEFINED;
    wrap_not = negated;
  } else if (t->ReservedWord == rwFALSE) {
    op = doUNDEFINED;
    wrap_not = !negated;
  } else if (t->ReservedWord == rwUNKNOWN) {
    op = negated ? doISNOTNULL : doISNULL;
  } else {
    RaiseTokenExpected(30067, "TRUE, FALSE or UNKNOWN");
  }
  Next();
  if (op == doUNDEFINED && !wrap_not) return primary;
  auto node = std::make_unique<TZDBExprNodeBoolean>(wrap_not ? doNOT : op);
  node->AddChild(std::move(primary));
  CheckHeight(*node);
  return node;
}

// The predicate is tried before a parenthesized condition. For "(a+1) = 2", reading "(a+1)" as a
// condition first would succeed and leave "= 2" unparsed.
std::unique_ptr<TZDBExprNode> TZDBExprParser::BooleanPrimary() {
  const int32_t start = Pos();
  if (std::unique_ptr<TZDBExprNode> p = Predicate()) return p;
  SetPos(start);
  if (AcceptKind(tktLeftParenthesis)) {
    std::unique_ptr<TZDBExprNode> c = ParseSearchCondition();
    if (c && AcceptKind(tktRightParenthesis)) return c;
    SetPos(start);
  }
  // A value used as a condition; it must yield a boolean when evaluated.
  return ParseValueExpression();
}

// Handles "(v1, v2, ...) [NOT] IN (SELECT ...)" only. Fewer than two values, a missing ")" or no
// IN subquery restores the start so the ordinary predicate path can read a single parenthesized
// value. Depth is passed to the provider as in Subquery.
std::unique_ptr<TZDBExprNode> TZDBExprParser::RowInSubquery() {
  const int32_t start = Pos();
  if (!AtKind(tktLeftParenthesis) || AtSubquery()) return nullptr;
  Next();
  std::vector<std::unique_ptr<TZDBExprNode>> values;
  for (;;) {
    std::unique_ptr<TZDBExprNode> v = ParseValueExpression();
    if (!v) break;
    values.push_back(std::move(v));
    if (!AcceptKind(tktComma)) break;
  }
  if (values.size() < 2 || !AcceptKind(tktRightParenthesis)) {
    SetPos(start);
    return nullptr;
  }
  const bool negated = Accept(rwNOT);
  if (!Accept(rwIN) || !AtSubquery()) {
    SetPos(start);
    return nullptr;
  }
  TZDBSubqueryProvider* provider = ZDBSubqueryProvider();
  if (provider == nullptr) RaiseSubquery();
  TDepthGuard guard(*this);
  const int32_t saved = ZDBInheritedParseDepth();
  ZDBInheritedParseDepth() = FDepth;
  try {
    auto node = provider->ParseRowSubquery(
        LLex, negated ? TZDBSubqueryKind::NotIn : TZDBSubqueryKind::In, std::move(values));
    ZDBInheritedParseDepth() = saved;
    return node;
  } catch (...) {
    ZDBInheritedParseDepth() = saved;
    throw;
  }
}

// Alternatives in order: a logical constant, EXISTS, a row IN, then an operand followed by a
// comparison, a quantified comparison, LIKE, BETWEEN, IN or IS [NOT] NULL. Any failure restores
// the start.
std::unique_ptr<TZDBExprNode> TZDBExprParser::Predicate() {
  const int32_t start = Pos();
  // TRUE, FALSE or a logical parameter.
  if (At(rwTRUE) || At(rwFALSE) || AtLogicalParameter()) return LogicalConstant();
  if (At(rwEXISTS)) {
    Next();
    if (AtSubquery()) return Subquery(TZDBSubqueryKind::Exists, nullptr, doUNDEFINED, false);
    SetPos(start);
    return nullptr;
  }
  if (std::unique_ptr<TZDBExprNode> row = RowInSubquery()) return row;
  std::unique_ptr<TZDBExprNode> operand = ValueOrSubquery();
  if (!operand) {
    SetPos(start);
    return nullptr;
  }
  TZDBDataOperator op;
  if (ComparisonOperatorOf(Tok(), op)) {
    Next();
    // ANY and SOME both give all=false. Without a subquery after them the whole predicate is
    // abandoned.
    if (At(rwALL) || At(rwANY) || At(rwSOME)) {
      const bool all = At(rwALL);
      Next();
      if (AtSubquery()) return Subquery(TZDBSubqueryKind::Quantified, std::move(operand), op, all);
      SetPos(start);
      return nullptr;
    }
    std::unique_ptr<TZDBExprNode> right = ValueOrSubquery();
    if (!right) {
      SetPos(start);
      return nullptr;
    }
    return BuildComparison(op, std::move(operand), std::move(right));
  }
  const int32_t after_operand = Pos();
  const bool negated = Accept(rwNOT);
  if (Accept(rwLIKE)) {
    std::unique_ptr<TZDBExprNode> pattern = ValueOrSubquery();
    if (!pattern) {
      SetPos(start);
      return nullptr;
    }
    // The escape comes from a parameter's value or the token's text. A NULL or absent parameter
    // gives an empty string, which fails the one-character check with error 20294.
    std::string escape;
    bool has_escape = false;
    if (Accept(rwESCAPE)) {
      const TToken* t = Tok();
      if (t == nullptr) RaiseUnexpectedEnd(30063);
      has_escape = true;
      if (t->TokenType == tktParameter)
        escape = t->ParamValue && !t->ParamValue->IsNull() ? t->ParamValue->AsAnsiString() : "";
      else
        escape = t->Text;
      if (escape.size() != 1)
        RaiseAt(20294,
                "Invalid escape character length (should be a single character) at line %d, "
                "column %d");
      Next();
    }
    return BuildLike(negated, std::move(operand), std::move(pattern), has_escape, escape);
  }
  if (Accept(rwBETWEEN)) {
    std::unique_ptr<TZDBExprNode> low = ValueOrSubquery();
    std::unique_ptr<TZDBExprNode> high;
    // The AND here belongs to BETWEEN. Children are stored as operand, low, high.
    if (low && Accept(rwAND)) high = ValueOrSubquery();
    if (!high) {
      SetPos(start);
      return nullptr;
    }
    auto node = std::make_unique<TZDBExprNodeBoolean>(negated ? doNOTBETWEEN : doBETWEEN);
    node->AddChild(std::move(operand));
    node->AddChild(std::move(low));
    node->AddChild(std::move(high));
    node->FCaseInsensitive = FCaseInsensitive;
    CheckHeight(*node);
    return node;
  }
  if (Accept(rwIN)) {
    std::unique_ptr<TZDBExprNode> node = InList(std::move(operand), negated);
    if (!node) SetPos(start);
    return node;
  }
  // NOT before IS is refused. If NULL does not follow IS (e.g. IS TRUE), the start is restored so
  // TruthTest can handle it after reading the operand as a plain value.
  if (!negated && Accept(rwIS)) {
    const bool is_not = Accept(rwNOT);
    if (Accept(rwNULL)) {
      auto node = std::make_unique<TZDBExprNodeBoolean>(is_not ? doISNOTNULL : doISNULL);
      node->AddChild(std::move(operand));
      CheckHeight(*node);
      return node;
    }
  }
  (void)after_operand;
  SetPos(start);
  return nullptr;
}

// Operand is moved into the node before the items are read, so on failure it is destroyed with the
// node; Predicate then restores the position.
std::unique_ptr<TZDBExprNode> TZDBExprParser::InList(std::unique_ptr<TZDBExprNode> Operand,
                                                     bool Negated) {
  if (AtSubquery())
    return Subquery(Negated ? TZDBSubqueryKind::NotIn : TZDBSubqueryKind::In, std::move(Operand),
                    doUNDEFINED, false);
  if (!AcceptKind(tktLeftParenthesis)) return nullptr;
  auto node = std::make_unique<TZDBExprNodeBoolean>(Negated ? doNOTIN : doIN);
  node->AddChild(std::move(Operand));
  do {
    std::unique_ptr<TZDBExprNode> item =
        At(rwNULL) || AtNullParameter() ? NullConstant() : ParseValueExpression();
    if (!item) return nullptr;
    node->AddChild(std::move(item));
  } while (AcceptKind(tktComma));
  if (!AcceptKind(tktRightParenthesis)) return nullptr;
  CheckHeight(*node);
  return node;
}

// AtSubquery is checked before parsing because parsing moves past the subquery. When the operand
// began with a subquery, the whole parsed node is marked for the provider.
std::unique_ptr<TZDBExprNode> TZDBExprParser::ValueOrSubquery() {
  if (At(rwNULL) || AtNullParameter()) return NullConstant();
  const bool subquery = AtSubquery();
  std::unique_ptr<TZDBExprNode> node = ParseValueExpression();
  if (node && subquery)
    if (TZDBSubqueryProvider* provider = ZDBSubqueryProvider())
      provider->MarkPredicateOperand(*node);
  return node;
}

std::unique_ptr<TZDBExprNode> TZDBExprParser::BuildComparison(TZDBDataOperator Operator,
                                                              std::unique_ptr<TZDBExprNode> Left,
                                                              std::unique_ptr<TZDBExprNode> Right) {
  // With FPartialKey, the first text constant ending in "*" loses the star. If it stood on the
  // left, the operands swap and the operator is mirrored: "'ab*' < name" becomes "name > 'ab'"
  // with partial set. Clear keeps the value's type, so a wide string stays wide.
  bool partial = false;
  if (FPartialKey) {
    // A text constant ending in "*" is a prefix: the comparison matches values that begin
    // with the rest. The prefix is always compared as the right operand.
    for (int side = 0; side < 2; ++side) {
      TZDBExprNodeConst* c = AsConst(side == 0 ? Left.get() : Right.get());
      if (c == nullptr || c->Value.IsNull() || !c->Value.IsStringDataType()) continue;
      if (c->Value.IsWideStringDataType()) {
        std::u16string s = c->Value.AsWideString();
        if (s.empty() || s.back() != u'*') continue;
        s.pop_back();
        c->Value.Clear(c->Value.DataType());
        c->Value.SetAsWideString(s);
      } else {
        std::string s = c->Value.AsAnsiString();
        if (s.empty() || s.back() != '*') continue;
        s.pop_back();
        c->Value.Clear(c->Value.DataType());
        c->Value.SetAsAnsiString(s);
      }
      partial = true;
      if (side == 0) {
        std::swap(Left, Right);
        Operator = MirrorComparison(Operator);
      }
      break;
    }
  }
  // When both sides qualify, the left one is taken.
  TZDBExprNodeField* field = AsField(Left.get()) ? AsField(Left.get()) : AsField(Right.get());
  TZDBExprNodeConst* constant = AsConst(Left.get()) ? AsConst(Left.get()) : AsConst(Right.get());
  const bool field_and_constant = field != nullptr && constant != nullptr;
  // A NULL of a text or date type (a NULL parameter) compared with a field asks for NULL.
  if (field_and_constant && !partial && constant->Value.IsNull() &&
      (IsTextType(constant->Value.DataType()) || IsBaseDateTimeType(constant->Value.DataType())) &&
      (Operator == doEQ || Operator == doNE)) {
    // Example: name = :p with a NULL text parameter becomes IS NULL(name). A literal NULL is typed
    // as a 32-bit integer by NullConstant, so "name = NULL" stays a comparison.
    auto node = std::make_unique<TZDBExprNodeBoolean>(Operator == doEQ ? doISNULL : doISNOTNULL);
    node->AddChild(
        std::unique_ptr<TZDBExprNode>(AsField(Left.get()) ? std::move(Left) : std::move(Right)));
    return node;
  }
  // Three-valued logic is cleared for a field against a null, text or date constant. It is also
  // cleared for a non-null text constant whose other side is not a non-null constant: 'a' = x+1
  // clears it, 'a' = 'b' keeps it.
  bool three_valued = true;
  if (field_and_constant && (constant->Value.IsNull() || IsTextType(constant->Value.DataType()) ||
                             IsBaseDateTimeType(constant->Value.DataType())))
    three_valued = false;
  for (int side = 0; side < 2 && three_valued; ++side) {
    TZDBExprNodeConst* c = AsConst(side == 0 ? Left.get() : Right.get());
    TZDBExprNodeConst* other = AsConst(side == 0 ? Right.get() : Left.get());
    if (c != nullptr && !c->Value.IsNull() && IsTextType(c->Value.DataType()) &&
        !(other != nullptr && !other->Value.IsNull()))
      three_valued = false;
  }
  auto node = std::make_unique<TZDBExprNodeComparison>(Operator, std::move(Left), std::move(Right));
  node->F3ValueLogic = three_valued;
  node->FPartialKey = partial;
  node->FCaseInsensitive = FCaseInsensitive;
  CheckHeight(*node);
  return node;
}

std::unique_ptr<TZDBExprNode> TZDBExprParser::BuildLike(bool Negated,
                                                        std::unique_ptr<TZDBExprNode> Value,
                                                        std::unique_ptr<TZDBExprNode> Pattern,
                                                        bool HasEscape, const std::string& Escape) {
  TZDBExprNodeConst* c = AsConst(Pattern.get());
  // A constant pattern without ESCAPE whose only wildcard is one trailing "%" after at least one
  // character becomes a partial-key comparison. "name LIKE 'ab%'" becomes EQ(name, 'ab'), and NOT
  // LIKE becomes NE. "%", "a%b%" and "a_%" stay LIKE.
  if (!HasEscape && c != nullptr && !c->Value.IsNull() && c->Value.IsStringDataType()) {
    // 'abc%' is a prefix comparison.
    const bool wide = c->Value.IsWideStringDataType();
    const std::u16string w = wide ? c->Value.AsWideString() : std::u16string();
    const std::string a = wide ? std::string() : c->Value.AsAnsiString();
    const size_t n = wide ? w.size() : a.size();
    // Reads either form of the string through one index so the scan below serves both.
    auto at = [&](size_t i) { return wide ? w[i] : static_cast<char16_t>(a[i]); };
    bool prefix = n >= 2 && at(n - 1) == u'%';
    for (size_t i = 0; prefix && i + 1 < n; ++i)
      if (at(i) == u'%' || at(i) == u'_') prefix = false;
    if (prefix && at(n - 1) == u'%') {
      // The node now stands for this pattern alone: a parameter's next value may be no
      // prefix at all, so the constant no longer follows the parameter (a statement run again
      // is parsed again).
      c->ParamSource.reset();
      const TZDBBaseFieldType type = c->Value.DataType();
      c->Value.Clear(type);
      if (wide)
        c->Value.SetAsWideString(w.substr(0, n - 1));
      else
        c->Value.SetAsAnsiString(a.substr(0, n - 1));
      auto node = std::make_unique<TZDBExprNodeComparison>(Negated ? doNE : doEQ, std::move(Value),
                                                           std::move(Pattern));
      node->F3ValueLogic = false;
      node->FPartialKey = true;
      node->FCaseInsensitive = FCaseInsensitive;
      CheckHeight(*node);
      return node;
    }
  }
  // EscapeStr stays empty when no ESCAPE clause was given.
  auto node = std::make_unique<TZDBExprNodeBoolean>(Negated ? doNOTLIKE : doLIKE);
  node->AddChild(std::move(Value));
  node->AddChild(std::move(Pattern));
  node->EscapeStr = HasEscape ? Escape : std::string();
  node->FCaseInsensitive = FCaseInsensitive;
  CheckHeight(*node);
  return node;
}

// --- Value expressions -----------------------------------------------------------------------

std::unique_ptr<TZDBExprNode> TZDBExprParser::ValueExpressionRule() {
  // A numeric parse followed by "||" is discarded so the string alternative reads the whole text.
  // Date arithmetic is tried before a bare date value so "CURRENT_DATE + 1" is not cut short at
  // the date.
  const int32_t start = Pos();
  if (std::unique_ptr<TZDBExprNode> n = NumericExpression()) {
    // Followed by "||" the whole text is a string expression.
    if (!AtSymbol("||")) return n;
    SetPos(start);
  }
  if (std::unique_ptr<TZDBExprNode> n = DateArithmetic()) return n;
  SetPos(start);
  if (std::unique_ptr<TZDBExprNode> n = DateValue()) return n;
  SetPos(start);
  if (std::unique_ptr<TZDBExprNode> n = StringExpression()) return n;
  SetPos(start);
  if (At(rwTRUE) || At(rwFALSE) || AtLogicalParameter()) return LogicalConstant();
  if (At(rwNULL) || AtNullParameter()) return NullConstant();
  if (At(rwMIMETOBIN)) return MimeToBin();
  return nullptr;
}

std::unique_ptr<TZDBExprNode> TZDBExprParser::NumericExpression() {
  return Memo(TRule::NumericExpression, &TZDBExprParser::NumericExpressionRule);
}

// Subtraction is stored as an ADD child wrapped in unary SUB: "a - b + c" becomes ADD(a, SUB(b),
// c). A single term is returned unwrapped.
std::unique_ptr<TZDBExprNode> TZDBExprParser::NumericExpressionRule() {
  const int32_t start = Pos();
  std::unique_ptr<TZDBExprNode> first = Term();
  if (!first) return nullptr;
  if (!AtSymbol("+") && !AtSymbol("-")) return first;
  auto sum = std::make_unique<TZDBExprNodeArithmetic>(doADD);
  sum->AddChild(std::move(first));
  while (AtSymbol("+") || AtSymbol("-")) {
    const bool minus = AtSymbol("-");
    Next();
    std::unique_ptr<TZDBExprNode> term = Term();
    // Example: in "a + 'x'" the quoted text is no numeric term, so the numeric reading fails and
    // the string alternative later reads it as a concatenation.
    if (!term) {
      // A missing term abandons the whole alternative.
      SetPos(start);
      return nullptr;
    }
    if (minus) {
      auto negated = std::make_unique<TZDBExprNodeArithmetic>(doSUB);
      negated->AddChild(std::move(term));
      term = std::move(negated);
    }
    sum->AddChild(std::move(term));
  }
  CheckHeight(*sum);
  return sum;
}

// Left-associative: "a / b * c" becomes MUL(DIV(a, b), c). A missing factor after an operator
// abandons the whole term back to start.
std::unique_ptr<TZDBExprNode> TZDBExprParser::Term() {
  const int32_t start = Pos();
  std::unique_ptr<TZDBExprNode> left = Factor();
  if (!left) return nullptr;
  while (AtSymbol("*") || AtSymbol("/")) {
    const TZDBDataOperator op = AtSymbol("*") ? doMUL : doDIV;
    Next();
    std::unique_ptr<TZDBExprNode> right = Factor();
    if (!right) {
      SetPos(start);
      return nullptr;
    }
    auto node = std::make_unique<TZDBExprNodeArithmetic>(op);
    node->AddChild(std::move(left));
    node->AddChild(std::move(right));
    CheckHeight(*node);
    left = std::move(node);
  }
  return left;
}

std::unique_ptr<TZDBExprNode> TZDBExprParser::Factor() {
  const int32_t start = Pos();
  bool minus = false;
  if (AtSymbol("+")) {
    Next();
  } else if (AtSymbol("-")) {
    minus = true;
    Next();
    // The smallest 64-bit integer is written as a negated literal whose magnitude alone
    // does not fit: it is a constant of its own.
    const TToken* t = Tok();
    int64_t v;
    // Taken only when the digits alone overflow but fit with the sign: 9223372036854775808 exceeds
    // the 64-bit range, while -9223372036854775808 fits.
    if (t != nullptr && t->TokenType == tktInt && !TryStrToInt64(t->Text, v) &&
        TryStrToInt64("-" + t->Text, v)) {
      Next();
      TZDBVariant value;
      value.SetAsInt64(v);
      return std::make_unique<TZDBExprNodeConst>(value);
    }
  }
  std::unique_ptr<TZDBExprNode> primary = NumericPrimary();
  if (!primary) {
    SetPos(start);
    return nullptr;
  }
  if (!minus) return primary;
  // A negated number is a constant of its own (so that it can bound an index scan).
  if (TZDBExprNodeConst* c = AsConst(primary.get()); c != nullptr && c->Value.IsNumericDataType()) {
    try {
      c->Value.InvertValue();
      return primary;
    } catch (const Exception&) {
      // Left to the evaluation, which reports it where it happens.
    }
  }
  // A non-constant operand, or a constant whose inversion threw, becomes a unary SUB node, the
  // same shape NumericExpressionRule uses.
  auto negated = std::make_unique<TZDBExprNodeArithmetic>(doSUB);
  negated->AddChild(std::move(primary));
  CheckHeight(*negated);
  return negated;
}

// Non-constant primaries such as fields, aggregates or CASE pass whatever their type; only
// constants are checked for being numeric.
std::unique_ptr<TZDBExprNode> TZDBExprParser::NumericPrimary() {
  const int32_t start = Pos();
  if (std::unique_ptr<TZDBExprNode> p = Primary()) {
    // A constant that is no number is not a numeric primary (a quoted text never is).
    TZDBExprNodeConst* c = AsConst(p.get());
    if (c == nullptr || IsBaseNumericType(c->Value.DataType())) return p;
    SetPos(start);
    return nullptr;
  }
  return NumericFunction();
}

std::unique_ptr<TZDBExprNode> TZDBExprParser::Primary() {
  return Memo(TRule::Primary, &TZDBExprParser::PrimaryRule);
}

// Order: literal, field reference, aggregate, subquery, COALESCE, CASE, parenthesized value, CAST.
// FieldReference may have consumed tokens before refusing a name followed by "(", so the position
// is reset after it. The subquery test comes before the plain parenthesis so "(SELECT ...)"
// reaches the provider.
std::unique_ptr<TZDBExprNode> TZDBExprParser::PrimaryRule() {
  const int32_t start = Pos();
  if (std::unique_ptr<TZDBExprNode> n = Literal()) return n;
  if (std::unique_ptr<TZDBExprNode> n = FieldReference()) return n;
  SetPos(start);
  if (At(rwCOUNT) || At(rwAVG) || At(rwMAX) || At(rwMIN) || At(rwSUM)) return Aggregate();
  if (AtSubquery()) return Subquery(TZDBSubqueryKind::Scalar, nullptr, doUNDEFINED, false);
  if (At(rwCOALESCE)) return Coalesce();
  if (At(rwCASE)) return Case();
  if (AcceptKind(tktLeftParenthesis)) {
    std::unique_ptr<TZDBExprNode> inner = ParseValueExpression();
    if (inner && AcceptKind(tktRightParenthesis)) return inner;
    SetPos(start);
    return nullptr;
  }
  if (At(rwCAST)) return Cast();
  return nullptr;
}

// Returns null without consuming for tokens that are no literal. A successful literal consumes its
// token.
std::unique_ptr<TZDBExprNode> TZDBExprParser::Literal() {
  const TToken* t = Tok();
  if (t == nullptr) return nullptr;
  switch (t->TokenType) {
    case tktInt: {
      int64_t v;
      if (!TryStrToInt64(t->Text, v))
        RaiseAt(kErrNumericLiteral, "Invalid numeric value at line %d, column %d");
      TZDBVariant value;
      // Below 2147483647 in magnitude the literal is a 32-bit integer.
      if (v < 2147483647 && v > -2147483647)
        value.SetAsInteger(static_cast<int32_t>(v));
      else
        value.SetAsInt64(v);
      Next();
      return std::make_unique<TZDBExprNodeConst>(value);
    }
    case tktFloat: {
      TFormatSettings fs = FormatSettings();
      // The decimal point is fixed to "." whatever the locale settings say. Overflowing text such
      // as 1e999 is rejected as not finite.
      fs.DecimalSeparator = '.';
      long double v;
      if (!TryStrToFloat(t->Text, v, fs) || !std::isfinite(static_cast<double>(v)))
        RaiseAt(kErrNumericLiteral, "Invalid numeric value at line %d, column %d");
      TZDBVariant value;
      value.SetAsDouble(static_cast<double>(v));
      Next();
      return std::make_unique<TZDBExprNodeConst>(value);
    }
    case tktQuotedString: {
      TZDBVariant value(bftVarchar);
      value.SetAsAnsiString(t->Text);
      Next();
      return std::make_unique<TZDBExprNodeConst>(value);
    }
    case tktParameter: {
      // A NULL parameter is consumed by NullConstant with its declared type. A logical parameter
      // is left unconsumed for LogicalConstant.
      if (!t->ParamValue || t->ParamValue->IsNull()) return NullConstant();
      if (t->ParamValue->DataType() == bftLogical) return nullptr;
      auto node = std::make_unique<TZDBExprNodeConst>(*t->ParamValue);
      // ParamSource keeps the constant linked to its parameter; BuildLike drops that link when it
      // rewrites the pattern.
      node->ParamSource = t->ParamValue;
      Next();
      return node;
    }
    case tktReservedWord:
      if (t->ReservedWord == rwDATE || t->ReservedWord == rwTIME || t->ReservedWord == rwTIMESTAMP)
        return DateTimeLiteral();
      if (t->ReservedWord == rwNULL) return NullConstant();
      return nullptr;
    default:
      return nullptr;
  }
}

std::unique_ptr<TZDBExprNode> TZDBExprParser::FieldReference() {
  const TToken* t = Tok();
  if (t == nullptr) return nullptr;
  // A name is non-empty symbol text that is no operator, a bracketed string, or a reserved-word
  // token carrying rwNone.
  const bool name = (t->TokenType == tktString && !IsOperatorText(t->Text) && !t->Text.empty()) ||
                    t->TokenType == tktBracketedString ||
                    (t->TokenType == tktReservedWord && t->ReservedWord == rwNone);
  if (!name) return nullptr;
  // X'303132', a BLOB literal elsewhere, is one word here (a quote does not end a word):
  // refuse it rather than look for a field of that name.
  if (t->TokenType == tktString && t->Text.size() >= 2 &&
      (t->Text[0] == 'x' || t->Text[0] == 'X') && t->Text[1] == '\'')
    RaiseAt(kErrBlobLiteral,
            "BLOB literals are not supported (use a parameter or MIMETOBIN) at line %d, "
            "column %d");
  std::string table, field = t->Text;
  Next();
  // "t.f" takes the word after the dot as the field, which may also be quoted or a reserved word.
  // If no such word follows, the dot is left unconsumed.
  if (AtKind(tktDot)) {
    const TToken* second = Tok(1);
    if (second != nullptr &&
        (second->TokenType == tktString || second->TokenType == tktBracketedString ||
         second->TokenType == tktQuotedString || second->TokenType == tktReservedWord)) {
      table = field;
      field = second->Text;
      Next();
      Next();
    }
  }
  // A name followed by "(" is a call, not a field.
  if (AtKind(tktLeftParenthesis)) return nullptr;
  auto node = std::make_unique<TZDBExprNodeField>(table, field);
  node->FCaseInsensitive = FCaseInsensitive;
  return node;
}

std::unique_ptr<TZDBExprNode> TZDBExprParser::StringExpression() {
  return Memo(TRule::StringExpression, &TZDBExprParser::StringExpressionRule);
}

// "||" and "+" both concatenate, and a chain becomes one CONCAT node. Unlike the numeric rule, a
// missing term after the operator just stops before that operator and keeps what was read.
std::unique_ptr<TZDBExprNode> TZDBExprParser::StringExpressionRule() {
  std::unique_ptr<TZDBExprNode> first = StringTerm();
  if (!first) return nullptr;
  std::unique_ptr<TZDBExprNode> concat;
  while (AtSymbol("||") || AtSymbol("+")) {
    const int32_t before = Pos();
    Next();
    std::unique_ptr<TZDBExprNode> next = StringTerm();
    if (!next) {
      SetPos(before);
      break;
    }
    if (!concat) {
      concat = std::make_unique<TZDBExprNodeStringFunction>(doCONCAT);
      concat->AddChild(std::move(first));
    }
    concat->AddChild(std::move(next));
  }
  if (!concat) return first;
  CheckHeight(*concat);
  return concat;
}

std::unique_ptr<TZDBExprNode> TZDBExprParser::StringTerm() {
  return Memo(TRule::StringTerm, &TZDBExprParser::StringTermRule);
}

// Any primary is accepted here, numeric ones included. Date values come last to cover SYSDATE,
// NOW, CURRENT_* and TODATE, which Primary does not read.
std::unique_ptr<TZDBExprNode> TZDBExprParser::StringTermRule() {
  if (std::unique_ptr<TZDBExprNode> p = Primary()) return p;
  if (At(rwUPPER) || At(rwLOWER) || At(rwTRIM) || At(rwLTRIM) || At(rwRTRIM))
    return StringFunction();
  if (At(rwSUBSTRING)) return Substring();
  if (At(rwTOSTRING)) return ToStringFunction();
  return DateValue();
}

std::unique_ptr<TZDBExprNode> TZDBExprParser::DateArithmetic() {
  return Memo(TRule::DateArithmetic, &TZDBExprParser::DateArithmeticRule);
}

// Three shapes are tried. First, date ± operands: "CURRENT_DATE + 1 - 2" becomes ADD(date, 1,
// SUB(2)); a date needs at least one operand, otherwise the next shape is tried. Second, a string
// expression minus a date: "x - CURRENT_DATE" becomes ADD(x, SUB(CURRENT_DATE)). Third, a
// parenthesized date arithmetic. Otherwise null at start.
std::unique_ptr<TZDBExprNode> TZDBExprParser::DateArithmeticRule() {
  const int32_t start = Pos();
  if (std::unique_ptr<TZDBExprNode> date = DateValue()) {
    if (AtSymbol("+") || AtSymbol("-")) {
      // date +/- operand +/- operand ..., added left to right.
      auto sum = std::make_unique<TZDBExprNodeArithmetic>(doADD);
      sum->AddChild(std::move(date));
      while (AtSymbol("+") || AtSymbol("-")) {
        const int32_t before = Pos();
        const bool minus = AtSymbol("-");
        Next();
        std::unique_ptr<TZDBExprNode> operand = Term();
        // An operand may be a numeric term or another date value; if neither follows the sign,
        // parsing stops before it.
        if (!operand) operand = DateValue();
        if (!operand) {
          SetPos(before);
          break;
        }
        if (minus) {
          auto negated = std::make_unique<TZDBExprNodeArithmetic>(doSUB);
          negated->AddChild(std::move(operand));
          operand = std::move(negated);
        }
        sum->AddChild(std::move(operand));
      }
      if (sum->ChildCount() > 1) {
        CheckHeight(*sum);
        return sum;
      }
    }
  }
  SetPos(start);
  if (std::unique_ptr<TZDBExprNode> text = StringExpression()) {
    if (AcceptSymbol("-")) {
      if (std::unique_ptr<TZDBExprNode> date = DateValue()) {
        auto negated = std::make_unique<TZDBExprNodeArithmetic>(doSUB);
        negated->AddChild(std::move(date));
        auto sum = std::make_unique<TZDBExprNodeArithmetic>(doADD);
        sum->AddChild(std::move(text));
        sum->AddChild(std::move(negated));
        CheckHeight(*sum);
        return sum;
      }
    }
  }
  SetPos(start);
  if (AcceptKind(tktLeftParenthesis)) {
    std::unique_ptr<TZDBExprNode> inner = DateArithmetic();
    if (inner && AcceptKind(tktRightParenthesis)) return inner;
  }
  SetPos(start);
  return nullptr;
}

// Not memoized. Non-null date-time parameters become constants still linked to their parameter.
std::unique_ptr<TZDBExprNode> TZDBExprParser::DateValue() {
  const TToken* t = Tok();
  if (t == nullptr) return nullptr;
  if (At(rwSYSDATE) || At(rwNOW) || At(rwCURRENT_TIMESTAMP)) {
    Next();
    return std::make_unique<TZDBExprNodeDateFunction>(doSYSDATE);
  }
  if (Accept(rwCURRENT_TIME)) return std::make_unique<TZDBExprNodeDateFunction>(doCURRENT_TIME);
  if (Accept(rwCURRENT_DATE)) return std::make_unique<TZDBExprNodeDateFunction>(doCURRENT_DATE);
  if (At(rwTODATE)) return ToDateFunction();
  if (At(rwDATE) || At(rwTIME) || At(rwTIMESTAMP)) return DateTimeLiteral();
  if (AtDateParameter()) {
    auto node = std::make_unique<TZDBExprNodeConst>(*t->ParamValue);
    node->ParamSource = t->ParamValue;
    Next();
    return node;
  }
  return nullptr;
}

std::unique_ptr<TZDBExprNode> TZDBExprParser::DateTimeLiteral() {
  // Precondition: the current token is DATE, TIME or TIMESTAMP, since it is dereferenced
  // unchecked. Error codes are picked per kind.
  const TReservedWord kind = Tok()->ReservedWord;
  Next();
  const TToken* t = Tok();
  const int32_t not_quoted = kind == rwDATE ? 20283 : (kind == rwTIME ? 20285 : 20287);
  const int32_t bad_text = kind == rwDATE ? 20284 : (kind == rwTIME ? 20286 : 20288);
  const char* what = kind == rwTIME ? "HH:MM:SS" : "YYYY-MM-DD";
  if (t == nullptr || t->TokenType != tktQuotedString) {
    int32_t line, column;
    LinePosition(line, column);
    if (kind == rwDATE)
      throw EZDBException(not_quoted,
                          "Date string expected \"YYYY-MM-DD\", but found \"%s\" at line %d, "
                          "column %d",
                          {FoundText(), line, column});
    throw EZDBException(not_quoted,
                        "Time string expected \"HH:MM:SS\", but found \"%s\" at line %d, column %d",
                        {FoundText(), line, column});
  }
  // Groups of digits (4 for the year, 2 for every other part), each separated by exactly one
  // character that is no digit, and nothing after the last group.
  const std::vector<int> widths = kind == rwDATE   ? std::vector<int>{4, 2, 2}
                                  : kind == rwTIME ? std::vector<int>{2, 2, 2}
                                                   : std::vector<int>{4, 2, 2, 2, 2, 2};
  const std::string& text = t->Text;
  std::vector<int> parts;
  size_t pos = 0;
  bool ok = true;
  for (size_t g = 0; g < widths.size() && ok; ++g) {
    if (g > 0) {
      // Exactly one separator, which may be any non-digit, so "08.30.00" reads like "08:30:00".
      // "08::30:00" fails because the group after the first ":" would start with ":".
      if (pos >= text.size() || (text[pos] >= '0' && text[pos] <= '9')) ok = false;
      ++pos;
    }
    int v = 0;
    for (int k = 0; k < widths[g] && ok; ++k, ++pos) {
      if (pos >= text.size() || text[pos] < '0' || text[pos] > '9')
        ok = false;
      else
        v = v * 10 + (text[pos] - '0');
    }
    // A digit right after a full group fails it, so no group can be longer than its width:
    // "008:30:00" fails.
    if (ok && pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ok = false;
    parts.push_back(v);
  }
  // The whole text must be used. Missing digits, as in "8:30:00", or trailing text raise bad_text
  // naming the expected form.
  if (!ok || pos != text.size()) RaiseTokenExpected(bad_text, what);
  TZDBVariant value;
  auto encode_time = [&](int h, int m, int s) {
    TDateTime probe;
    // TryEncodeTime only validates: "25:00:00" throws EConvertError. The result is milliseconds
    // since midnight: "08:30:15" gives ((8*60+30)*60+15)*1000 = 30615000.
    if (!TryEncodeTime(h, m, s, 0, probe)) throw EConvertError("Invalid argument to time encode");
    return ((h * 60 + m) * 60 + s) * 1000;
  };
  if (kind == rwDATE) {
    value.SetAsZDBDate(EncodeZDBDate(parts[0], parts[1], parts[2]));
  } else if (kind == rwTIME) {
    value.SetAsZDBTime(encode_time(parts[0], parts[1], parts[2]));
  } else {
    TZDBDateTime dt;
    dt.Date = EncodeZDBDate(parts[0], parts[1], parts[2]);
    dt.Time = encode_time(parts[3], parts[4], parts[5]);
    value.SetAsZDBDateTime(dt);
  }
  // The quoted text is consumed only after encoding succeeded.
  Next();
  return std::make_unique<TZDBExprNodeConst>(value);
}

// Precondition: the current token is TRUE, FALSE or a non-null logical parameter, as callers check
// first. The constant keeps no link to the parameter.
std::unique_ptr<TZDBExprNode> TZDBExprParser::LogicalConstant() {
  const TToken* t = Tok();
  TZDBVariant value(bftLogical);
  if (t->TokenType == tktParameter)
    value.SetAsBoolean(t->ParamValue->AsBoolean());
  else
    value.SetAsBoolean(t->ReservedWord == rwTRUE);
  Next();
  return std::make_unique<TZDBExprNodeConst>(value);
}

// Precondition: the current token is NULL or a NULL parameter. The type it carries decides whether
// BuildComparison turns "= NULL" into IS NULL.
std::unique_ptr<TZDBExprNode> TZDBExprParser::NullConstant() {
  const TToken* t = Tok();
  const TZDBBaseFieldType type = t->TokenType == tktParameter ? ParameterType(*t) : bftSignedInt32;
  Next();
  return TZDBExprNodeConst::Null(type);
}

// The expected-token text is right only for the left parenthesis, the right parenthesis and the
// comma; any other kind is reported as ",".
void TZDBExprParser::Expect(TTokenType Kind, int32_t Code) {
  if (AcceptKind(Kind)) return;
  RaiseTokenExpected(Code, Kind == tktLeftParenthesis    ? "("
                           : Kind == tktRightParenthesis ? ")"
                                                         : ",");
}

}  // namespace veltra
