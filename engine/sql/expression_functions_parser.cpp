// The function library's part of the expression parser: aggregates, string, date and math
// functions, CAST, CASE, COALESCE and MIMETOBIN, each with its own error codes. A function
// whose name matched raises on any later wrong token instead of giving the tokens back.
#include "engine/core/zdb_exception.h"
#include "engine/sql/decimal_round.h"
#include "engine/sql/expr_node_aggregated.h"
#include "engine/sql/expr_node_arithmetic.h"
#include "engine/sql/expr_node_date.h"
#include "engine/sql/expr_node_special.h"
#include "engine/sql/expr_node_string.h"
#include "engine/sql/expr_node_value.h"
#include "engine/sql/expression_parser.h"
#include "platform/text/collation.h"

namespace veltra {

namespace {

// Pairs a reserved word with the node operator it builds.
struct TFunctionName {
  TReservedWord Word;
  TZDBDataOperator Operator;
};

// The one-argument numeric functions. NumericFunction uses this table to recognise them and
// MathFunction to pick the operator, so a word added here is handled by both.
constexpr TFunctionName kMathFunctions[] = {
    {rwABS, doABS},   {rwACOS, doACOS}, {rwASIN, doASIN},   {rwATAN, doATAN}, {rwCEIL, doCEIL},
    {rwCOS, doCOS},   {rwEXP, doEXP},   {rwFLOOR, doFLOOR}, {rwLOG, doLOG},   {rwRAND, doRAND},
    {rwSIGN, doSIGN}, {rwSIN, doSIN},   {rwSQR, doSQR},     {rwSQRT, doSQRT},
};

}  // namespace

// The caller has already checked that the word is an aggregate; any word other than COUNT, AVG,
// MAX or MIN becomes SUM.
std::unique_ptr<TZDBExprNode> TZDBExprParser::Aggregate() {
  const TReservedWord word = Tok()->ReservedWord;
  const std::string name(ReservedWordText(word));
  const TZDBDataOperator op = word == rwCOUNT ? doCOUNT
                              : word == rwAVG ? doAVG
                              : word == rwMAX ? doMAX
                              : word == rwMIN ? doMIN
                                              : doSUM;
  Next();
  Expect(tktLeftParenthesis, 30074);
  // COUNT(*) builds a COUNTALL node with no child and no DISTINCT.
  if (op == doCOUNT && AtSymbol("*")) {
    Next();
    Expect(tktRightParenthesis, 30073);
    return std::make_unique<TZDBExprNodeAggregated>(doCOUNTALL);
  }
  auto node = std::make_unique<TZDBExprNodeAggregated>(op);
  // DISTINCT is optional and is read before the argument, as in COUNT(DISTINCT x).
  node->distinct = Accept(rwDISTINCT);
  std::unique_ptr<TZDBExprNode> argument = ParseValueExpression();
  if (!argument) RaiseArgumentExpected(30102, name);
  node->AddChild(std::move(argument));
  Expect(tktRightParenthesis, 30075);
  CheckHeight(*node);
  return node;
}

// Any word other than UPPER, LOWER, TRIM or LTRIM becomes RTRIM. The argument must parse as a
// string expression, and its name appears in the missing-argument error.
std::unique_ptr<TZDBExprNode> TZDBExprParser::StringFunction() {
  const TReservedWord word = Tok()->ReservedWord;
  const std::string name(ReservedWordText(word));
  const TZDBDataOperator op = word == rwUPPER   ? doUPPER
                              : word == rwLOWER ? doLOWER
                              : word == rwTRIM  ? doTRIM
                              : word == rwLTRIM ? doLTRIM
                                                : doRTRIM;
  Next();
  Expect(tktLeftParenthesis, 30090);
  std::unique_ptr<TZDBExprNode> argument = StringExpression();
  if (!argument) RaiseArgumentExpected(30092, name);
  Expect(tktRightParenthesis, 30091);
  auto node = std::make_unique<TZDBExprNodeStringFunction>(op);
  node->AddChild(std::move(argument));
  CheckHeight(*node);
  return node;
}

// Accepts both SUBSTRING(s, start, len) and SUBSTRING(s FROM start FOR len), and the separators
// can be mixed, as in SUBSTRING(s, 2 FOR 3).
std::unique_ptr<TZDBExprNode> TZDBExprParser::Substring() {
  Next();
  Expect(tktLeftParenthesis, 30098);
  std::unique_ptr<TZDBExprNode> text = StringExpression();
  if (!text) RaiseStringArgumentExpected(30099, "SUBSTRING");
  if (!AcceptKind(tktComma) && !Accept(rwFROM)) RaiseTokenExpected(30100, ",' or 'from");
  std::unique_ptr<TZDBExprNode> start = ParseValueExpression();
  if (!start) RaiseArgumentExpected(30101, "SUBSTRING");
  auto node = std::make_unique<TZDBExprNodeStringFunction>(doSUBSTRING);
  node->AddChild(std::move(text));
  node->AddChild(std::move(start));
  // The length is optional: the node has two children without it and three with it. A missing
  // start or length both raise 30101.
  if (!AtKind(tktRightParenthesis)) {
    if (!AcceptKind(tktComma) && !Accept(rwFOR)) RaiseTokenExpected(30103, ")' or ',' or 'for");
    std::unique_ptr<TZDBExprNode> length = ParseValueExpression();
    if (!length) RaiseArgumentExpected(30101, "SUBSTRING");
    node->AddChild(std::move(length));
  }
  Expect(tktRightParenthesis, 30104);
  CheckHeight(*node);
  return node;
}

// The format must be a quoted string literal because the formatter is built from it once, at parse
// time; anything else in that position raises 30096.
std::unique_ptr<TZDBExprNode> TZDBExprParser::ToStringFunction() {
  Next();
  Expect(tktLeftParenthesis, 30093);
  std::unique_ptr<TZDBExprNode> date = ParseValueExpression();
  if (!date) RaiseArgumentExpected(30094, "TOSTRING");
  if (!AcceptKind(tktComma) && !Accept(rwFROM)) RaiseTokenExpected(30095, ",");
  const TToken* format = Tok();
  if (format == nullptr || format->TokenType != tktQuotedString) {
    int32_t line = 1, column = 1;
    if (format != nullptr) line = format->LineNum, column = format->ColumnNum;
    throw EZDBException(30096,
                        "Const DateFormat string expected, but '%s' found at line %d, column %d",
                        {format != nullptr ? format->Text : std::string(), line, column});
  }
  auto node = std::make_unique<TZDBExprNodeDateFunction>(doTOSTRING);
  node->FDateFormat = format->Text;
  node->DateFormater = std::make_unique<TDateFormater>(format->Text);
  Next();
  Expect(tktRightParenthesis, 30097);
  node->AddChild(std::move(date));
  CheckHeight(*node);
  return node;
}

// Unlike TOSTRING, only a comma may separate the arguments, and FROM is not accepted; a
// non-literal format raises 30109.
std::unique_ptr<TZDBExprNode> TZDBExprParser::ToDateFunction() {
  Next();
  Expect(tktLeftParenthesis, 30105);
  std::unique_ptr<TZDBExprNode> text = ParseValueExpression();
  if (!text) RaiseArgumentExpected(30107, "TODATE");
  Expect(tktComma, 30108);
  const TToken* format = Tok();
  if (format == nullptr || format->TokenType != tktQuotedString) {
    int32_t line = 1, column = 1;
    if (format != nullptr) line = format->LineNum, column = format->ColumnNum;
    throw EZDBException(30109,
                        "Const DateFormat string expected, but '%s' found at line %d, column %d",
                        {format != nullptr ? format->Text : std::string(), line, column});
  }
  auto node = std::make_unique<TZDBExprNodeDateFunction>(doTODATE);
  node->FDateFormat = format->Text;
  node->DateFormater = std::make_unique<TDateFormater>(format->Text);
  Next();
  Expect(tktRightParenthesis, 30106);
  node->AddChild(std::move(text));
  CheckHeight(*node);
  return node;
}

// Returns null without consuming anything when the token starts none of these functions, so the
// caller can try other forms. ROWNUM alone takes no parentheses.
std::unique_ptr<TZDBExprNode> TZDBExprParser::NumericFunction() {
  if (At(rwPOS) || At(rwPOSITION)) return Position();
  if (At(rwEXTRACT)) return Extract();
  if (At(rwLENGTH)) return Length();
  if (Accept(rwROWNUM)) return std::make_unique<TZDBExprNodeSystem>(doROWNUM);
  if (At(rwLAST_AUTOINC)) return LastAutoInc();
  if (At(rwPOWER)) return Power();
  if (At(rwROUND)) return Round();
  for (const TFunctionName& f : kMathFunctions)
    if (At(f.Word)) return MathFunction();
  return nullptr;
}

std::unique_ptr<TZDBExprNode> TZDBExprParser::LastAutoInc() {
  Next();
  Expect(tktLeftParenthesis, 30086);
  // A table or column name: a plain, quoted or bracketed name, or a reserved word.
  auto name = [&](int32_t Code) {
    const TToken* t = Tok();
    if (t == nullptr || (t->TokenType != tktString && t->TokenType != tktQuotedString &&
                         t->TokenType != tktBracketedString && t->TokenType != tktReservedWord))
      RaiseArgumentExpected(Code, "LASTAUTOINC");
    std::string text = t->Text;
    Next();
    return text;
  };
  const std::string table = name(30086);
  // An optional MEMORY after the table name is passed on as in_memory.
  const bool in_memory = Accept(rwMEMORY);
  Expect(tktComma, 30334);
  const std::string column = name(30334);
  Expect(tktRightParenthesis, 30089);
  // The node is built by the registered subquery provider; when none is registered, RaiseSubquery
  // is called.
  TZDBSubqueryProvider* provider = ZDBSubqueryProvider();
  if (provider == nullptr) RaiseSubquery();
  return provider->LastAutoInc(table, in_memory, column);
}

// Serves both POS and POSITION and uses the word as written in its errors. The needle comes first,
// and a comma or IN separates it from the haystack.
std::unique_ptr<TZDBExprNode> TZDBExprParser::Position() {
  const std::string name(ReservedWordText(Tok()->ReservedWord));
  Next();
  Expect(tktLeftParenthesis, 30078);
  std::unique_ptr<TZDBExprNode> needle = StringExpression();
  if (!needle) RaiseArgumentExpected(30079, name);
  if (!AcceptKind(tktComma) && !Accept(rwIN)) RaiseTokenExpected(30080, ",' or 'in");
  std::unique_ptr<TZDBExprNode> haystack = StringExpression();
  if (!haystack) RaiseArgumentExpected(30081, name);
  Expect(tktRightParenthesis, 30082);
  auto node = std::make_unique<TZDBExprNodeStringFunction>(doPOS);
  node->AddChild(std::move(needle));
  node->AddChild(std::move(haystack));
  CheckHeight(*node);
  return node;
}

std::unique_ptr<TZDBExprNode> TZDBExprParser::Length() {
  Next();
  Expect(tktLeftParenthesis, 30083);
  // The single argument must parse as a string expression.
  std::unique_ptr<TZDBExprNode> text = StringExpression();
  if (!text) RaiseArgumentExpected(30085, "LENGTH");
  Expect(tktRightParenthesis, 30084);
  auto node = std::make_unique<TZDBExprNodeStringFunction>(doLENGTH);
  node->AddChild(std::move(text));
  CheckHeight(*node);
  return node;
}

// Only the six listed date parts are accepted: a token that is not a reserved word raises 20278,
// and any other reserved word raises 20279.
std::unique_ptr<TZDBExprNode> TZDBExprParser::Extract() {
  Next();
  Expect(tktLeftParenthesis, 20277);
  static constexpr std::string_view kFields = "YEAR or MONTH or DAY or HOUR or MINUTE or SECOND";
  const TToken* f = Tok();
  if (f == nullptr || f->TokenType != tktReservedWord) RaiseTokenExpected(20278, kFields);
  TZDBDateTimeExtractField field;
  switch (f->ReservedWord) {
    case rwYEAR:
      field = dtefYear;
      break;
    case rwMONTH:
      field = dtefMonth;
      break;
    case rwDAY:
      field = dtefDay;
      break;
    case rwHOUR:
      field = dtefHour;
      break;
    case rwMINUTE:
      field = dtefMinute;
      break;
    case rwSECOND:
      field = dtefSecond;
      break;
    default:
      RaiseTokenExpected(20279, kFields);
  }
  Next();
  if (!Accept(rwFROM)) RaiseTokenExpected(20280, "FROM");
  // The source is tried as a primary first, and as a date value only when that yields nothing.
  std::unique_ptr<TZDBExprNode> source = Primary();
  if (!source) source = DateValue();
  if (!source) RaiseArgumentExpected(20281, "EXTRACT");
  Expect(tktRightParenthesis, 20282);
  auto node = std::make_unique<TZDBExprNodeDateFunction>(doEXTRACT);
  node->ExtractDateTimeField = field;
  node->AddChild(std::move(source));
  CheckHeight(*node);
  return node;
}

// Looks the word up in kMathFunctions; doABS is only the starting value, replaced by the entry
// that NumericFunction matched.
std::unique_ptr<TZDBExprNode> TZDBExprParser::MathFunction() {
  const TReservedWord word = Tok()->ReservedWord;
  TZDBDataOperator op = doABS;
  for (const TFunctionName& f : kMathFunctions)
    if (f.Word == word) op = f.Operator;
  const std::string name(ReservedWordText(word));
  Next();
  Expect(tktLeftParenthesis, 20261);
  // Takes exactly one numeric expression.
  std::unique_ptr<TZDBExprNode> argument = NumericExpression();
  if (!argument) RaiseArgumentExpected(20262, name);
  Expect(tktRightParenthesis, 20263);
  auto node = std::make_unique<TZDBExprNodeArithmetic>(op);
  node->AddChild(std::move(argument));
  CheckHeight(*node);
  return node;
}

// Two numeric arguments separated only by a comma; the base becomes child 0 and the exponent child
// 1.
std::unique_ptr<TZDBExprNode> TZDBExprParser::Power() {
  Next();
  Expect(tktLeftParenthesis, 20264);
  std::unique_ptr<TZDBExprNode> base = NumericExpression();
  if (!base) RaiseArgumentExpected(20265, "POWER");
  if (!AcceptKind(tktComma))
    RaiseAt(20267, "comma (\",\") expected but not found at line %d, column %d");
  std::unique_ptr<TZDBExprNode> exponent = NumericExpression();
  if (!exponent) RaiseArgumentExpected(20268, "POWER");
  Expect(tktRightParenthesis, 20266);
  auto node = std::make_unique<TZDBExprNodeArithmetic>(doPOWER);
  node->AddChild(std::move(base));
  node->AddChild(std::move(exponent));
  CheckHeight(*node);
  return node;
}

// Builds one to three children: the value, optional digits and an optional mode. For example,
// ROUND(x, 2, HALFUP) gives the children x, 2 and an integer constant holding rmHalfUp.
std::unique_ptr<TZDBExprNode> TZDBExprParser::Round() {
  Next();
  Expect(tktLeftParenthesis, 30502);
  std::unique_ptr<TZDBExprNode> value = NumericExpression();
  if (!value) RaiseArgumentExpected(30503, "ROUND");
  auto node = std::make_unique<TZDBExprNodeArithmetic>(doROUND);
  node->AddChild(std::move(value));
  if (AcceptKind(tktComma)) {
    std::unique_ptr<TZDBExprNode> digits = NumericExpression();
    if (!digits) RaiseArgumentExpected(30504, "ROUND");
    node->AddChild(std::move(digits));
    if (AcceptKind(tktComma)) {
      const TToken* m = Tok();
      // The mode must be a reserved word; a plain name or a number raises 30505.
      if (m == nullptr || m->TokenType != tktReservedWord || m->ReservedWord == rwNone)
        RaiseTokenExpected(30505,
                           "HALFEVEN, HALFPOS, HALFNEG, HALFDOWN, HALFUP, RNDNEG, RNDPOS, "
                           "RNDDOWN or RNDUP");
      // Another reserved word rounds as HALFEVEN does.
      TZDBRoundMode mode = rmHalfEven;
      switch (m->ReservedWord) {
        case rwHALFPOS:
          mode = rmHalfPos;
          break;
        case rwHALFNEG:
          mode = rmHalfNeg;
          break;
        case rwHALFDOWN:
          mode = rmHalfDown;
          break;
        case rwHALFUP:
          mode = rmHalfUp;
          break;
        case rwRNDNEG:
          mode = rmRndNeg;
          break;
        case rwRNDPOS:
          mode = rmRndPos;
          break;
        case rwRNDDOWN:
          mode = rmRndDown;
          break;
        case rwRNDUP:
          mode = rmRndUp;
          break;
        default:
          break;
      }
      // The mode is stored as an integer constant child, after the token is consumed.
      Next();
      TZDBVariant v;
      v.SetAsInteger(mode);
      node->AddChild(std::make_unique<TZDBExprNodeConst>(v));
    }
  }
  Expect(tktRightParenthesis, 30506);
  CheckHeight(*node);
  return node;
}

std::unique_ptr<TZDBExprNode> TZDBExprParser::Cast() {
  Next();
  Expect(tktLeftParenthesis, kErrCastParenthesis);
  // NULL, or a null parameter, becomes a null constant instead of going through
  // ParseValueExpression.
  std::unique_ptr<TZDBExprNode> value =
      At(rwNULL) || AtNullParameter() ? NullConstant() : ParseValueExpression();
  if (!value) RaiseArgumentExpected(kErrCastValue, "CAST");
  // Accepts both CAST(x AS t) and CAST(x, t).
  if (!AcceptKind(tktComma) && !Accept(rwAS)) RaiseTokenExpected(kErrCastAs, "AS");
  const TToken* type_token = Tok();
  if (type_token == nullptr) RaiseUnexpectedEnd(30063);
  // The type name is matched without regard to case, because the token text is uppercased first.
  const TZDBAdvancedFieldType type = SqlNameToAdvancedFieldType(UpperCase(type_token->Text));
  // An unknown type name is reported as 'Unknown' rather than the text given, while a known type
  // that cannot be cast reports its own name.
  if (type == aftUnknown)
    throw EZDBException(30077, "Cannot convert an expression to specified type: '%s'",
                        {std::string("Unknown")});
  if (!IsAdvancedCastableType(type))
    throw EZDBException(30077, "Cannot convert an expression to specified type: '%s'",
                        {AdvancedFieldTypeName(type)});
  Next();
  auto node = std::make_unique<TZDBExprNodeCast>(type);
  node->AddChild(std::move(value));
  // An optional (size) after the type becomes child 1. LCastSizeNode points at that child while
  // the node keeps owning it.
  if (AcceptKind(tktLeftParenthesis)) {
    std::unique_ptr<TZDBExprNode> size = NumericExpression();
    if (!size) RaiseArgumentExpected(30465, "CAST");
    Expect(tktRightParenthesis, 30465);
    node->AddChild(std::move(size));
    node->LCastSizeNode = node->Child(1);
  }
  Expect(tktRightParenthesis, 30076);
  CheckHeight(*node);
  return node;
}

// Simple CASE (an input, then WHEN value THEN result pairs) and searched CASE (WHEN condition THEN
// result) share one node. Children are laid out as [input,] when, then, ..., [else], and flags
// mark the optional parts.
std::unique_ptr<TZDBExprNode> TZDBExprParser::Case() {
  Next();
  auto node = std::make_unique<TZDBExprNodeCase>();
  // The searched form is chosen when WHEN directly follows CASE.
  const bool searched = At(rwWHEN);
  // Results, and WHEN values in the simple form, may be written as NULL; both use code 30469 in
  // the simple form.
  auto result = [this](int32_t code) {
    std::unique_ptr<TZDBExprNode> r =
        At(rwNULL) || AtNullParameter() ? NullConstant() : ParseValueExpression();
    if (!r) RaiseArgumentExpected(code, "CASE");
    return r;
  };
  if (!searched) {
    std::unique_ptr<TZDBExprNode> input = ParseValueExpression();
    if (!input) RaiseArgumentExpected(30467, "CASE");
    node->AddChild(std::move(input));
    node->FHasInputExpression = true;
    // Both forms require at least one WHEN.
    if (!At(rwWHEN)) RaiseTokenExpected(30468, "WHEN");
    while (Accept(rwWHEN)) {
      node->AddChild(result(30469));
      if (!Accept(rwTHEN)) RaiseTokenExpected(30470, "THEN");
      node->AddChild(result(30469));
    }
    if (Accept(rwELSE)) {
      node->AddChild(result(30471));
      node->FHasElseResult = true;
    }
    if (!Accept(rwEND)) RaiseTokenExpected(30472, "END");
  } else {
    if (!At(rwWHEN)) RaiseTokenExpected(30473, "WHEN");
    while (Accept(rwWHEN)) {
      // In the searched form, each WHEN takes a full search condition rather than a value.
      std::unique_ptr<TZDBExprNode> condition = ParseSearchCondition();
      if (!condition) RaiseBooleanExpected(30474);
      node->AddChild(std::move(condition));
      if (!Accept(rwTHEN)) RaiseTokenExpected(30475, "THEN");
      node->AddChild(result(30476));
    }
    if (Accept(rwELSE)) {
      node->AddChild(result(30477));
      node->FHasElseResult = true;
    }
    if (!Accept(rwEND)) RaiseTokenExpected(30478, "END");
  }
  CheckHeight(*node);
  return node;
}

std::unique_ptr<TZDBExprNode> TZDBExprParser::Coalesce() {
  Next();
  Expect(tktLeftParenthesis, 20275);
  // COALESCE is built as a CASE node flagged as coalescing, with the arguments as children in
  // order.
  auto node = std::make_unique<TZDBExprNodeCase>();
  node->FIsCoalesceExpression = true;
  if (!AtKind(tktRightParenthesis)) {
    do {
      std::unique_ptr<TZDBExprNode> argument =
          At(rwNULL) || AtNullParameter() ? NullConstant() : ParseValueExpression();
      // An argument that does not parse ends the list, and the closing-parenthesis check then
      // deals with whatever follows.
      if (!argument) break;
      node->AddChild(std::move(argument));
    } while (AcceptKind(tktComma));
  }
  // COALESCE() with no arguments raises 20276.
  if (node->ChildCount() == 0)
    RaiseAt(20276, "COALESCE arguments are missing at line %d, column %d");
  Expect(tktRightParenthesis, kErrCoalesceClose);
  CheckHeight(*node);
  return node;
}

std::unique_ptr<TZDBExprNode> TZDBExprParser::MimeToBin() {
  Next();
  Expect(tktLeftParenthesis, 30479);
  const TToken* t = Tok();
  // Accepts only a quoted string literal, which is kept as a varchar constant under a BLOB node.
  if (t == nullptr || t->TokenType != tktQuotedString)
    RaiseStringArgumentExpected(30480, "MimeToBin()");
  TZDBVariant text(bftVarchar);
  text.SetAsAnsiString(t->Text);
  Next();
  Expect(tktRightParenthesis, 30481);
  auto node = std::make_unique<TZDBExprNodeBlob>();
  node->AddChild(std::make_unique<TZDBExprNodeConst>(text));
  return node;
}

}  // namespace veltra
