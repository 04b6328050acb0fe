// Parsing: every parse error with its code (and the position it names), the entry points'
// own errors, the bounds on nesting, and arbitrary token sequences that must end in a parse
// or an error, never in a crash.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/sql/expression.h"
#include "engine/sql/expression_parser.h"
#include "tests/sql/expr_test_util.h"

namespace veltra::test_support {
namespace {

// SetUp runs before each test, so Create has been called before any parse below is given the
// cursor.
class ExpressionParseTest : public ::testing::Test {
 protected:
  void SetUp() override { x.Create(); }

  // The code a filter text raises on the cursor (0 when it parses).
  int FilterError(const std::string& text, std::string* message = nullptr) {
    return CodeOf(
        [&] {
          TZDBExpression e;
          e.ParseForFilter(x.cursor(), text, false, false);
        },
        message);
  }
  // The code a value expression raises (0 when it parses).
  int ValueError(const std::string& text, std::string* message = nullptr) {
    return CodeOf(
        [&] {
          TZDBExpression e;
          e.LCursor = x.cursor();
          TZDBLexer lexer(text, nullptr, false);
          lexer.GetNextCommand();
          e.ParseForValueExpression(lexer);
        },
        message);
  }

  ExprTable x;
};

TEST_F(ExpressionParseTest, SearchConditionErrors) {
  struct ErrorCase {
    const char* Text;
    int Code;
  };
  // The last literal has 20 digits, more than the 19 digits of 9223372036854775807, the largest
  // 64-bit signed integer.
  const ErrorCase cases[] = {
      {"", 30119},
      {"  -- only a comment", 30119},
      {"I = 1 AND", 30069},
      {"I = 1 AND AND I = 2", 30069},
      {"I = 1 OR", 30070},
      {"I = 1 OR )", 30060},
      {"(I = 1) IS 5", 30064},
      {"(I = 1) IS NOTHING", 30064},
      {"(I = 1) IS SELECT", 30067},
      {"(I = 1) IS", 30063},
      {"= 1", 30066},
      {"AND", 30066},
      {"I = 1 extra", 30507},
      {"I = 1 I = 2", 30507},
      {"I = 1; I = 2", 30507},
      {"TRUE = I", 30507},
      {"XYZ = 1", 30115},
      {"I = :p", 30358},
      {"S LIKE 'a' ESCAPE 'ab'", 20294},
      {"S LIKE 'a' ESCAPE", 30063},
      {"EXISTS (SELECT 1)", 30513},
      {"I IN (SELECT I FROM X)", 30513},
      {"I > ANY (SELECT I FROM X)", 30513},
      {"I = (SELECT 1)", 30513},
      {"I = 99999999999999999999", 30514},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(FilterError(c.Text), c.Code) << c.Text;
}

TEST_F(ExpressionParseTest, FunctionErrors) {
  struct ErrorCase {
    const char* Text;
    int Code;
  };
  // Within each function, a missing parenthesis, a missing argument, a missing separator and an
  // extra token mostly get distinct codes. Shared codes: ABS with a text argument and with none;
  // an unknown type and BLOB in CAST; an empty WHEN and an empty THEN in a simple CASE.
  const ErrorCase cases[] = {
      // Aggregates.
      {"COUNT I", 30074},
      {"COUNT(* I)", 30073},
      {"SUM()", 30102},
      {"SUM(I I)", 30075},
      {"MAX(DISTINCT)", 30102},
      // String functions.
      {"UPPER S", 30090},
      {"LOWER()", 30092},
      {"TRIM(S S)", 30091},
      {"SUBSTRING S", 30098},
      {"SUBSTRING()", 30099},
      {"SUBSTRING(S 1)", 30100},
      {"SUBSTRING(S FROM)", 30101},
      {"SUBSTRING(S FROM 1 2)", 30103},
      {"SUBSTRING(S FROM 1 FOR)", 30101},
      {"SUBSTRING(S FROM 1 FOR 2 3)", 30104},
      {"POS S", 30078},
      {"POS()", 30079},
      {"POS('a' 'b')", 30080},
      {"POS('a',)", 30081},
      {"POSITION('a' IN 'b' 'c')", 30082},
      {"LENGTH S", 30083},
      {"LENGTH()", 30085},
      {"LENGTH(S S)", 30084},
      // Date functions and literals.
      {"TOSTRING DT", 30093},
      {"TOSTRING()", 30094},
      {"TOSTRING(DT 'x')", 30095},
      {"TOSTRING(DT, S)", 30096},
      {"TOSTRING(DT, 'DD' 1)", 30097},
      {"TODATE S", 30105},
      {"TODATE()", 30107},
      {"TODATE(S 'x')", 30108},
      {"TODATE(S, S)", 30109},
      {"TODATE(S, 'DD' 1)", 30106},
      {"EXTRACT DT", 20277},
      {"EXTRACT(S FROM DT)", 20278},
      {"EXTRACT(ZONE FROM DT)", 20279},
      {"EXTRACT(YEAR DT)", 20280},
      {"EXTRACT(YEAR FROM)", 20281},
      {"EXTRACT(YEAR FROM DT 1)", 20282},
      {"DATE 2020", 20283},
      {"DATE '2020-1-31'", 20284},
      {"DATE '2020-01-31x'", 20284},
      {"DATE '2020--01-31'", 20284},
      {"TIME 12", 20285},
      {"TIME '1:2:3'", 20286},
      {"TIMESTAMP 1", 20287},
      {"TIMESTAMP '2020-01-31'", 20288},
      // Math functions.
      {"ABS 1", 20261},
      {"ABS()", 20262},
      {"ABS('x')", 20262},
      {"SQRT(1 2)", 20263},
      {"POWER 1", 20264},
      {"POWER()", 20265},
      {"POWER(1 2)", 20267},
      {"POWER(1,)", 20268},
      {"POWER(1, 2 3)", 20266},
      {"ROUND 1", 30502},
      {"ROUND()", 30503},
      {"ROUND(1,)", 30504},
      {"ROUND(1, 2, 3)", 30505},
      {"ROUND(1, 2, HALFUP 4)", 30506},
      // CAST, CASE, COALESCE, MIMETOBIN.
      {"CAST I", 30509},
      {"CAST()", 30510},
      {"CAST(I INTEGER)", 30511},
      {"CAST(I AS FOO)", 30077},
      {"CAST(I AS BLOB)", 30077},
      {"CAST(I AS VARCHAR(3 4))", 30465},
      {"CAST(I AS INTEGER 4)", 30076},
      {"CASE END", 30467},
      {"CASE I 1 END", 30468},
      {"CASE I WHEN THEN 1 END", 30469},
      {"CASE I WHEN 1 2 END", 30470},
      {"CASE I WHEN 1 THEN END", 30469},
      {"CASE I WHEN 1 THEN 1 ELSE END", 30471},
      {"CASE I WHEN 1 THEN 1 ELSE 2", 30472},
      {"CASE WHEN THEN 1 END", 30474},
      {"CASE WHEN I = 1 2 END", 30475},
      {"CASE WHEN I = 1 THEN END", 30476},
      {"CASE WHEN I = 1 THEN 1 ELSE END", 30477},
      {"CASE WHEN I = 1 THEN 1", 30478},
      {"COALESCE I", 20275},
      {"COALESCE()", 20276},
      {"COALESCE(I 1)", 30512},
      {"MIMETOBIN 'x'", 30479},
      {"MIMETOBIN(1)", 30480},
      {"MIMETOBIN('x' 1)", 30481},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(ValueError(c.Text), c.Code) << c.Text;
}

TEST_F(ExpressionParseTest, MessagesNameTheTokenAndItsPosition) {
  std::string message;
  EXPECT_EQ(FilterError("I = 1 AND", &message), 30069);
  // The text has 9 characters, so at its end there is no token. It is reported as '' at column 10,
  // one past the last character.
  EXPECT_EQ(message,
            "Boolean expression expected, but '' found at line 1, column 10 - Native "
            "error: 30069");
  EXPECT_EQ(FilterError("(I = 1) IS 5", &message), 30064);
  // Counting from 1, the 5 in (I = 1) IS 5 is the twelfth character.
  EXPECT_EQ(message, "Unexpected token '5' found at line 1, column 12 - Native error: 30064");
  EXPECT_EQ(FilterError("I = 1\n  AND I IS TRUTH", &message), 30064);
  EXPECT_NE(message.find("'TRUTH' found at line 2, column 12"), std::string::npos) << message;
  EXPECT_EQ(FilterError("I = 1\n  AND I = 2 3", &message), 30507);
  EXPECT_NE(message.find("'3' found at line 2, column 13"), std::string::npos) << message;
  EXPECT_EQ(FilterError("XYZ = 1", &message), 30115);
  // A field that is not found is named without any position.
  EXPECT_EQ(message, "Field 'XYZ' not found - Native error: 30115");
  EXPECT_EQ(ValueError("UPPER(S S)", &message), 30091);
  // The reported token is the second S at column 9, the place where the ')' was expected.
  EXPECT_EQ(message, "Token ')' expected, but 'S' found at line 1, column 9 - Native error: 30091");
  EXPECT_EQ(ValueError("LENGTH()", &message), 30085);
  // With no argument, the position given is that of the ')' at column 8.
  EXPECT_EQ(message,
            "Argument expected for function 'LENGTH' at line 1, column 8 - Native error: 30085");
  EXPECT_EQ(ValueError("CAST(I AS FOO)", &message), 30077);
  // An unknown type name is reported as 'Unknown', not as the word written.
  EXPECT_EQ(message,
            "Cannot convert an expression to specified type: 'Unknown' - Native error: 30077");
  EXPECT_EQ(ValueError("DATE '2020-1-31'", &message), 20284);
  // The date text is placed at its opening quote, column 6.
  EXPECT_EQ(message,
            "Token 'YYYY-MM-DD' expected, but '2020-1-31' found at line 1, column 6 - "
            "Native error: 20284");
  EXPECT_EQ(ValueError("MIMETOBIN(1)", &message), 30480);
  EXPECT_EQ(message,
            "String argument expected for function 'MimeToBin()', but '1' found at "
            "line 1, column 11 - Native error: 30480");
}

TEST_F(ExpressionParseTest, EntryPointsWithoutTokens) {
  TZDBExpression e;
  TZDBLexer lexer("I = 1", nullptr, false);
  lexer.GetNextCommand();
  // The tokens of I = 1 are numbered 0 to 2, so starting at 3 leaves both entry points nothing to
  // read. Each raises its own code.
  lexer.SetCurrentTokenNo(3);
  EXPECT_EQ(CodeOf([&] { e.ParseForBooleanExpression(lexer); }), 30118);
  EXPECT_EQ(CodeOf([&] { e.ParseForValueExpression(lexer); }), 30136);
  // A failed parse leaves the expression empty.
  lexer.SetCurrentTokenNo(0);
  e.ParseForBooleanExpression(lexer);
  EXPECT_FALSE(e.IsEmpty());
  TZDBLexer bad("I = 1 AND", nullptr, false);
  bad.GetNextCommand();
  // The expression still holds the condition from the successful parse above, yet after this
  // failure it is empty.
  EXPECT_EQ(CodeOf([&] { e.ParseForBooleanExpression(bad); }), 30069);
  EXPECT_TRUE(e.IsEmpty());
  // The parse stops where the condition ends; the caller sees what follows.
  TZDBLexer stop("I = 1 ORDER BY I", nullptr, false);
  stop.GetNextCommand();
  e.ParseForBooleanExpression(stop);
  // The tokens are I, =, 1, ORDER, BY, I, and the parse leaves the lexer on token 3, ORDER.
  EXPECT_EQ(stop.GetCurrentTokenNo(), 3);
  // A null cursor is rejected with a code of its own.
  EXPECT_EQ(CodeOf([&] { e.ParseForFilter(nullptr, "I = 1", false, false); }), 30202);
}

TEST_F(ExpressionParseTest, DefaultValueExpressions) {
  TZDBExpression e;
  // This entry point reports failure by returning false rather than raising. That holds for every
  // bad text below, including an unterminated string and a second command.
  EXPECT_TRUE(e.ParseForDefaultValueExpression("CURRENT_DATE"));
  EXPECT_TRUE(e.ParseForDefaultValueExpression("1 + 2"));
  // A constant expression can be read straight away, with no cursor and no Init.
  EXPECT_EQ(e.GetValue(true)->AsInteger(), 3);
  EXPECT_FALSE(e.ParseForDefaultValueExpression("1 + "));
  EXPECT_FALSE(e.ParseForDefaultValueExpression("1; 2"));
  EXPECT_FALSE(e.ParseForDefaultValueExpression("'abc"));
  EXPECT_FALSE(e.ParseForDefaultValueExpression(""));
  EXPECT_FALSE(e.ParseForDefaultValueExpression("UPPER("));
  // The run of failures leaves the expression empty, even though 1 + 2 had parsed into it earlier.
  EXPECT_TRUE(e.IsEmpty());
  // A field's default written as CURRENT_DATE gives today's date to a new record.
  TZDBFieldDef def;
  def.SetName("F");
  def.SetFieldDefDataType(aftDate, 0);
  TZDBVariant text;
  text.SetAsAnsiString("CURRENT_DATE");
  // Setting the default from text gives the field an expression. A text that does not parse leaves
  // it with none, as the abc case shows.
  def.SetDefaultValue(text);
  ASSERT_NE(def.DefaultValueExpr(), nullptr);
  TZDBVariant today;
  def.DefaultValueExpr()->Evaluate(today);
  // Evaluating the default gives today's date, compared in the engine's date form.
  EXPECT_EQ(today.AsZDBDate(), DateTimeToZDBDate(Date()));
  text.SetAsAnsiString("abc");
  def.SetDefaultValue(text);
  EXPECT_EQ(def.DefaultValueExpr(), nullptr);
}

TEST_F(ExpressionParseTest, NestingAndChainsAreBounded) {
  auto nested = [](int depth, const std::string& inner) {
    return std::string(static_cast<size_t>(depth), '(') + inner +
           std::string(static_cast<size_t>(depth), ')');
  };
  // Reasonable nesting parses, and in linear rather than exponential time.
  EXPECT_EQ(FilterError(nested(40, "I = 10")), 0);
  EXPECT_EQ(FilterError(nested(40, "I") + " = " + nested(40, "10")), 0);
  EXPECT_EQ(ValueError(nested(30, "1 || 'a'")), 0);
  std::string upper;
  for (int i = 0; i < 30; ++i) upper += "UPPER(";
  upper += "S" + std::string(30, ')');
  EXPECT_EQ(ValueError(upper), 0);
  // Beyond the bounds: an error, never a stack overflow.
  EXPECT_EQ(FilterError(nested(5000, "I = 10")), kErrNestingTooDeep);
  EXPECT_EQ(ValueError(nested(5000, "1")), kErrNestingTooDeep);
  std::string product = "1";
  for (int i = 0; i < 5000; ++i) product += " * 1";
  // A chain of * counts toward the depth bound. The 5000 additions below, by contrast, parse.
  EXPECT_EQ(ValueError(product), kErrNestingTooDeep);
  std::string abs;
  for (int i = 0; i < 5000; ++i) abs += "ABS(";
  abs += "1" + std::string(5000, ')');
  EXPECT_EQ(ValueError(abs), kErrNestingTooDeep);
  // Long flat chains stay flat and parse.
  std::string sum = "I";
  for (int i = 0; i < 5000; ++i) sum += " + 1";
  EXPECT_EQ(FilterError(sum + " > 0"), 0);
  std::string disjunction = "I = 0";
  // 5000 comparisons joined by OR, the last with 4999. The record inserted next holds that value,
  // so only the final term matches it.
  for (int i = 1; i < 5000; ++i) disjunction += " OR I = " + std::to_string(i);
  TZDBExpression e;
  e.ParseForFilter(x.cursor(), disjunction, false, false);
  // The lambda runs at once: it moves the cursor to the new record and hands Evaluate that
  // record's buffer.
  const TZDBPageItemID id = x.Insert({{"I", "4999"}});
  EXPECT_TRUE(e.Evaluate(x.cursor(), [&] {
    x.Goto(id);
    return x.cursor()->CurrentRecordBuffer();
  }()));
}

// A filter tested on a record buffer of its own forgets that buffer afterwards: evaluated
// later on the cursor, it reads the cursor's current record, not the buffer of the last test.
TEST_F(ExpressionParseTest, AFilterNeverReadsTheBufferOfAnEarlierEvaluation) {
  TZDBExpression e;
  e.ParseForFilter(x.cursor(), "I = 1", false, false);
  const TZDBPageItemID one = x.Insert({{"I", "1"}});
  const TZDBPageItemID two = x.Insert({{"I", "2"}});
  x.Goto(one);
  const std::vector<uint8_t> copy(
      x.cursor()->CurrentRecordBuffer(),
      x.cursor()->CurrentRecordBuffer() + x.cursor()->FRecordBufferSize);
  // Evaluate gets a copy of record one's buffer, not the cursor's own buffer.
  EXPECT_TRUE(e.Evaluate(x.cursor(), copy.data()));
  x.Goto(two);
  EXPECT_FALSE(e.GetResult());
  x.Goto(one);
  EXPECT_TRUE(e.GetResult());
}

// Token soups from the grammar's own words: each must parse or raise an engine error (or the
// platform's conversion error for an impossible date), never crash or hang.
TEST_F(ExpressionParseTest, ArbitraryTokenSequencesEndInAResultOrAnError) {
  const std::vector<std::string> words = {"I",        "S",         "DT",
                                          "N",        "1",         "2.5",
                                          "'a%'",     "'x'",       "NULL",
                                          "TRUE",     "(",         ")",
                                          ",",        "=",         "<>",
                                          "<",        ">=",        "+",
                                          "-",        "*",         "/",
                                          "||",       "AND",       "OR",
                                          "NOT",      "IS",        "IN",
                                          "LIKE",     "BETWEEN",   "ESCAPE",
                                          "UPPER",    "SUBSTRING", "FROM",
                                          "FOR",      "CAST",      "AS",
                                          "INTEGER",  "CASE",      "WHEN",
                                          "THEN",     "ELSE",      "END",
                                          "COUNT",    "SUM",       "COALESCE",
                                          "ROUND",    "POWER",     "EXTRACT",
                                          "YEAR",     "DATE",      "'2020-01-31'",
                                          "TOSTRING", "TODATE",    "SYSDATE",
                                          "POS",      "SELECT",    "EXISTS",
                                          "ANY",      "MIMETOBIN", "ROWNUM",
                                          "LENGTH",   "X",         "."};
  // A fixed seed keeps the 3000 sequences the same on every run.
  std::mt19937 rng(12345);
  int parsed = 0;
  for (int round = 0; round < 3000; ++round) {
    // Each text is 1 to 14 words, each followed by a space.
    const int n = 1 + static_cast<int>(rng() % 14);
    std::string text;
    for (int i = 0; i < n; ++i) text += words[rng() % words.size()] + " ";
    // Each text goes through both entry points. Only the two exception types caught below may
    // leave either branch, and any other exception fails the test.
    for (bool filter : {true, false}) {
      try {
        if (filter) {
          TZDBExpression e;
          e.ParseForFilter(x.cursor(), text, false, true);
          // Counted only when the filter parse raised nothing.
          ++parsed;
        } else {
          ValueError(text);
        }
      } catch (const EZDBException&) {
      } catch (const EConvertError&) {
      }
    }
  }
  // At least one filter parse must succeed, so the soups do not test errors alone.
  EXPECT_GT(parsed, 0);
}

}  // namespace
}  // namespace veltra::test_support
