// Evaluation of expressions on one record: every operator and function, NULL in both logics,
// result types, and the faults of arithmetic (overflow, division by zero).
#include <gtest/gtest.h>

#include "engine/sql/expression.h"
#include "engine/sql/sql_params.h"
#include "platform/text/date_utils.h"
#include "tests/sql/expr_test_util.h"

namespace veltra::test_support {
namespace {

// One row: an expression's text and what Show must print for its value, so NULL, TRUE/FALSE,
// numbers and dates are all compared as text.
struct Case {
  const char* Text;
  const char* Expected;
};

// The clock the evaluator reads while a test runs, fixed so that CURRENT_DATE, CURRENT_TIME,
// SYSDATE and NOW give 2021-06-15 10:20:30 in every run.
TDateTime FixedNow() { return EncodeDate(2021, 6, 15) + EncodeTime(10, 20, 30, 0); }

// Each test starts with table X holding one current record. N and E are left out of it, so they
// stay NULL and serve as the NULL operands.
class ExpressionEvalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before any expression is parsed so that date functions read FixedNow; TearDown passes
    // nullptr once the test ends.
    SetNowProvider(&FixedNow);
    x.Create();
    // L holds 5000000000, beyond 32 bits, so arithmetic with L is 64-bit. W holds a letter code
    // page 1252 lacks, which Show prints as '?' after WideToAnsi.
    record = x.Insert({{"I", "10"},
                       {"L", "5000000000"},
                       {"D", "2.5"},
                       {"C", "3.25"},
                       {"S", "Abc"},
                       {"W", "\xCE\xA9mega"},  // Omega, which code page 1252 cannot hold
                       {"DT", "2020-01-31"},
                       {"TM", "13:45:30"},
                       {"TS", "2020-01-31 13:45:30"},
                       {"B", "TRUE"},
                       {"M", "memo text"}});
    // Value and Condition evaluate on the cursor's current record, so the inserted record must be
    // made current first.
    x.Goto(record);
  }
  void TearDown() override { SetNowProvider(nullptr); }

  ExprTable x;
  TZDBPageItemID record;
};

// ROUND(2.5) gives 2 and ROUND(3.5) gives 4, so the default mode sends halves to the even
// neighbour, while ROUND(2.675, 2) gives 2.68. The named modes fix the direction: HALFDOWN takes
// -2.5 to -2 and RNDDOWN takes -2.7 to -2.
TEST_F(ExpressionEvalTest, ValueExpressions) {
  // I - 4 - 3 is 10 - 4 - 3 = 3, while I - (4 - 3) is 9, and 7 / 2 keeps integers and gives 3. S
  // || NULL gives Abc while I + NULL is NULL, and LENGTH of NULL is 0. SUBSTRING(S FROM I),
  // starting at 10 past the three letters of Abc, gives NULL. CAST(12.5 AS VARCHAR(3)) keeps three
  // characters: 12 and the decimal comma.
  const Case cases[] = {
      // Arithmetic: a - b - c is a + (-b) + (-c); * and / bind tighter; integer division.
      {"1 + 2", "3"},
      {"2 * 3 + 4", "10"},
      {"10 - 4 - 3", "3"},
      {"I - 4 - 3", "3"},
      {"I - (4 - 3)", "9"},
      {"7 / 2", "3"},
      {"7.0 / 2", "3.5"},
      {"-I", "-10"},
      {"I * -1", "-10"},
      {"D * 2", "5"},
      {"C + 1", "4.25"},
      {"L * 2", "10000000000"},
      {"I + L", "5000000010"},
      {"2147483647 + 1", "2147483648"},
      // 32-bit integers widen to 64 bits instead of wrapping.
      {"2147483646 + 2", "2147483648"},
      {"65536 * 65536", "4294967296"},
      {"I + NULL", "NULL"},
      {"N + 1", "NULL"},
      {"N * 2", "NULL"},
      // Concatenation: 1 + 2 || 'x' is a string expression of three terms.
      {"1 + 2 || 'x'", "12x"},
      {"'a' || 'b'", "ab"},
      {"'a' + 'b'", "ab"},
      {"I || 'x'", "10x"},
      {"S || NULL", "Abc"},
      {"NULL || S", "Abc"},
      {"S || E || '!'", "Abc!"},
      // String functions.
      {"UPPER(S)", "ABC"},
      {"LOWER(S)", "abc"},
      {"UPPER('\xE0"
       "b')",
       "\xC0"
       "B"},
      {"UPPER(E)", "NULL"},
      {"UPPER(M)", "MEMO TEXT"},
      {"TRIM('  x  ')", "x"},
      {"LTRIM('  x  ')", "x  "},
      {"RTRIM('  x  ')", "  x"},
      {"LENGTH(S)", "3"},
      {"LENGTH(M)", "9"},
      {"LENGTH(NULL)", "0"},
      {"LENGTH(E)", "0"},
      {"LENGTH(W)", "5"},
      {"POS('c', 'abcdef')", "3"},
      {"POSITION('z' IN 'abc')", "0"},
      {"POS('b' IN S)", "2"},
      {"POS(E, S)", "0"},
      {"SUBSTRING('abcdef' FROM 3)", "cdef"},
      {"SUBSTRING('abcdef', 2, 3)", "bcd"},
      {"SUBSTRING('abcdef' FROM 0 FOR 2)", "ab"},
      {"SUBSTRING(E, 1, 2)", "NULL"},
      {"SUBSTRING(S FROM I)", "NULL"},
      {"UPPER(W)", "?MEGA"},
      // Dates and times.
      {"DATE '2020-01-31'", "2020-01-31"},
      {"DATE '2020/01/31'", "2020-01-31"},
      {"TIME '13:45:30'", "13:45:30"},
      {"TIMESTAMP '2020-01-31 13:45:30'", "2020-01-31 13:45:30"},
      {"DT + 1", "2020-02-01"},
      {"DT - 1", "2020-01-30"},
      {"DATE '2020-01-31' + 1", "2020-02-01"},
      {"CURRENT_DATE", "2021-06-15"},
      {"CURRENT_TIME", "10:20:30"},
      {"SYSDATE", "2021-06-15 10:20:30"},
      {"NOW", "2021-06-15 10:20:30"},
      {"CURRENT_DATE - 1 + 2", "2021-06-16"},
      {"TOSTRING(DATE '2020-01-31', 'DD/MM/YYYY')", "31/01/2020"},
      {"TOSTRING(TS FROM 'HH24:NN')", "13:45"},
      {"TOSTRING(N, 'DD')", "NULL"},
      {"TODATE('31/01/2020', 'DD/MM/YYYY')", "2020-01-31"},
      {"TODATE('13:45', 'HH24:NN')", "13:45:00"},
      {"TODATE(E, 'DD/MM/YYYY')", "NULL"},
      {"EXTRACT(MONTH FROM DATE '2020-01-31')", "1"},
      {"EXTRACT(YEAR FROM DT)", "2020"},
      {"EXTRACT(DAY FROM TS)", "31"},
      {"EXTRACT(HOUR FROM TS)", "13"},
      {"EXTRACT(MINUTE FROM TM)", "45"},
      {"EXTRACT(SECOND FROM TM)", "30"},
      {"EXTRACT(DAY FROM N)", "NULL"},
      // CAST, CASE, COALESCE.
      {"CAST(12.5 AS VARCHAR(3))", "12,"},
      {"CAST('42' AS INTEGER) + 1", "43"},
      {"CAST(NULL AS INTEGER)", "NULL"},
      {"CAST(I AS DOUBLE) / 4", "2.5"},
      {"CAST(I, VARCHAR)", "10"},
      {"CAST('2020-01-31' AS DATE)", "2020-01-31"},
      {"CASE I WHEN 5 THEN 'five' WHEN 10 THEN 'ten' ELSE 'other' END", "ten"},
      {"CASE I WHEN 5 THEN 'five' END", "NULL"},
      {"CASE S WHEN 'abc' THEN 1 ELSE 0 END", "1"},
      {"CASE WHEN I > 5 THEN 'big' ELSE 'small' END", "big"},
      {"CASE WHEN N > 5 THEN 'big' END", "NULL"},
      {"CASE WHEN N IS NULL THEN I * 2 END", "20"},
      {"COALESCE(N, E, 7)", "7"},
      {"COALESCE(N, I)", "10"},
      {"COALESCE(N)", "NULL"},
      // Math functions.
      {"ABS(-5)", "5"},
      {"ABS(-2.5)", "2.5"},
      {"ABS(N)", "NULL"},
      {"SIGN(-3)", "-1"},
      {"SIGN(0)", "0"},
      {"CEIL(2.1)", "3"},
      {"FLOOR(-2.1)", "-3"},
      {"ROUND(2.5)", "2"},
      {"ROUND(3.5)", "4"},
      {"ROUND(2.675, 2)", "2.68"},
      {"ROUND(-2.5, 0, HALFUP)", "-3"},
      {"ROUND(-2.5, 0, HALFDOWN)", "-2"},
      {"ROUND(2.5, 0, HALFPOS)", "3"},
      {"ROUND(-2.5, 0, HALFNEG)", "-3"},
      {"ROUND(1234, -2)", "1200"},
      {"ROUND(2.7, 0, RNDDOWN)", "2"},
      {"ROUND(-2.7, 0, RNDDOWN)", "-2"},
      {"ROUND(-2.3, 0, RNDNEG)", "-3"},
      {"ROUND(2.1, 0, RNDPOS)", "3"},
      {"ROUND(2.1, 0, RNDUP)", "3"},
      {"ROUND(2.5, 0, SELECT)", "2"},
      {"POWER(2, 10)", "1024"},
      {"SQRT(16)", "4"},
      {"SQR(I)", "100"},
      {"EXP(0)", "1"},
      {"LOG(1)", "0"},
      {"COS(0)", "1"},
      {"RAND(1)", "0"},
      // Other values.
      {"MIMETOBIN('aGVsbG8=')", "hello"},
      {"TRUE", "TRUE"},
      {"NULL", "NULL"},
      {"(I)", "10"},
      {"X.I", "10"},
      {"[S]", "Abc"},
      {"M", "memo text"},
  };
  // Value gives <rest:...> when tokens remain after the expression, so a row parsed only in part
  // fails with that marker rather than a value.
  for (const Case& c : cases) EXPECT_EQ(x.Value(c.Text), c.Expected) << c.Text;
}

// Condition keeps NULL, so rows can expect NULL besides TRUE and FALSE.
TEST_F(ExpressionEvalTest, SearchConditionsInBothLogics) {
  // A comparison with a NULL operand is FALSE, so N = 1 and N <> 1 are both FALSE and NOT turns
  // the first to TRUE. IN, BETWEEN and LIKE NULL stay NULL. A plain field against the NULL literal
  // asks whether it is NULL, so N = NULL is TRUE. A pattern with a fixed start such as 'a%'
  // compares with case, so it fails on Abc.
  const Case cases[] = {
      {"I = 10", "TRUE"},
      {"I <> 10", "FALSE"},
      {"5 < I", "TRUE"},
      {"I > 5 AND I < 20", "TRUE"},
      // A comparison is never NULL: with three-valued logic a NULL operand fails it.
      {"N = 1", "FALSE"},
      {"N <> 1", "FALSE"},
      {"NOT (N = 1)", "TRUE"},
      {"S = E", "FALSE"},
      // A field compared with the NULL literal uses two-valued logic.
      {"N = NULL", "TRUE"},
      {"N <> NULL", "FALSE"},
      {"I = NULL", "FALSE"},
      {"I <> NULL", "TRUE"},
      // Not a plain field: three-valued.
      {"N + 0 = NULL", "FALSE"},
      {"I + 0 = NULL", "FALSE"},
      // Two-valued logic with a text constant: NULL is below every value.
      {"E < 'a'", "TRUE"},
      {"E >= 'a'", "FALSE"},
      {"S = 'abc'", "FALSE"},
      {"S = 'Abc'", "TRUE"},
      {"'abc' = 'ABC'", "FALSE"},
      // IN lists ignore case; a NULL value gives NULL.
      {"'abc' IN ('ABC')", "TRUE"},
      {"I IN (1, 10, 20)", "TRUE"},
      {"I NOT IN (1, 2)", "TRUE"},
      {"I IN (1, NULL)", "FALSE"},
      {"N IN (1, 2)", "NULL"},
      {"N NOT IN (1, 2)", "NULL"},
      {"I BETWEEN 5 AND 10", "TRUE"},
      {"I NOT BETWEEN 5 AND 10", "FALSE"},
      {"N BETWEEN 1 AND 2", "NULL"},
      {"I BETWEEN N AND 20", "NULL"},
      {"S BETWEEN 'a' AND 'b'", "TRUE"},
      {"I BETWEEN 1 AND 5 AND I = 10", "FALSE"},
      // LIKE: a prefix pattern is a case-sensitive prefix comparison.
      {"S LIKE 'A%'", "TRUE"},
      {"S LIKE 'a%'", "FALSE"},
      {"S NOT LIKE 'a%'", "TRUE"},
      {"S LIKE '%b%'", "TRUE"},
      {"S LIKE '%B%'", "FALSE"},
      {"S LIKE '_b_'", "TRUE"},
      {"S LIKE 'A_'", "FALSE"},
      {"S LIKE 'Abc'", "TRUE"},
      {"NULL LIKE '%'", "TRUE"},
      {"NULL LIKE '%x%'", "FALSE"},
      {"E LIKE '%'", "TRUE"},
      {"S LIKE NULL", "NULL"},
      {"NOT (S LIKE NULL)", "NULL"},
      {"'a%b' LIKE 'a!%b' ESCAPE '!'", "TRUE"},
      {"'axb' LIKE 'a!%b' ESCAPE '!'", "FALSE"},
      {"'a_b' LIKE '%!_%' ESCAPE '!'", "TRUE"},
      {"S LIKE 'Ab!c' ESCAPE '!'", "TRUE"},
      {"S LIKE 'A!%' ESCAPE '!'", "FALSE"},
      {"S NOT LIKE '%c'", "FALSE"},
      {"E NOT LIKE '%x%'", "TRUE"},
      // A pattern that changes from record to record (here the field itself).
      {"S LIKE S", "TRUE"},
      {"S LIKE M", "FALSE"},
      {"'abc' LIKE 'a%%'", "TRUE"},
      {"'a' LIKE 'a%%'", "TRUE"},
      // An empty text is NULL, so it is no pattern.
      {"'' LIKE ''", "NULL"},
      {"I LIKE '1%'", "TRUE"},
      {"DT LIKE '%2020'", "TRUE"},
      {"M LIKE '%text'", "TRUE"},
      // IS tests.
      {"N IS NULL", "TRUE"},
      {"I IS NOT NULL", "TRUE"},
      {"E IS NULL", "TRUE"},
      {"(I = 10) IS TRUE", "TRUE"},
      {"(I = 10) IS NOT TRUE", "FALSE"},
      {"(I = 10) IS FALSE", "FALSE"},
      {"(I = 10) IS NOT FALSE", "TRUE"},
      {"(N IN (1)) IS UNKNOWN", "TRUE"},
      {"(N IN (1)) IS NOT UNKNOWN", "FALSE"},
      // AND, OR and NOT over NULL.
      {"N IN (1) AND I = 10", "NULL"},
      {"N IN (1) AND I = 11", "FALSE"},
      {"N IN (1) OR I = 10", "TRUE"},
      {"N IN (1) OR I = 11", "NULL"},
      {"NOT N IN (1)", "NULL"},
      {"I = 1 OR I = 2 OR I = 10", "TRUE"},
      {"(I = 1 OR I = 10) AND NOT (S = 'x')", "TRUE"},
      // Values used as conditions.
      {"B", "TRUE"},
      {"B AND I = 10", "TRUE"},
      {"TRUE", "TRUE"},
      {"FALSE OR I = 10", "TRUE"},
      // Dates compared with texts read the text as a date.
      {"DT = '31/01/2020'", "TRUE"},
      {"DT <= '31/01/2020' AND DT >= '01/01/2020'", "TRUE"},
      {"DT = '2020-01-31'", "TRUE"},
      {"DT = DATE '2020-01-31'", "TRUE"},
      {"TS > DT", "TRUE"},
      {"TM < TIME '14:00:00'", "TRUE"},
      {"D > 2 AND C < 4", "TRUE"},
      {"L > I", "TRUE"},
      {"W = 'x'", "FALSE"},
  };
  // In the three-valued rows, a FALSE side decides AND and a TRUE side decides OR, whatever the
  // NULL side gives, as the N IN (1) rows show.
  for (const Case& c : cases) EXPECT_EQ(x.Condition(c.Text), c.Expected) << c.Text;
}

// With the case-insensitive flag, equality and LIKE both drop case, including a fixed-start
// pattern such as 'ab%' that otherwise compares with case. A different letter still fails.
TEST_F(ExpressionEvalTest, CaseInsensitiveFiltersCompareAndMatchWithoutCase) {
  EXPECT_EQ(x.Condition("S = 'ABC'", true), "TRUE");
  EXPECT_EQ(x.Condition("S LIKE '%B%'", true), "TRUE");
  EXPECT_EQ(x.Condition("S LIKE 'ab%'", true), "TRUE");
  EXPECT_EQ(x.Condition("S = 'ABD'", true), "FALSE");
}

// Type only parses and reads the declared type, with no value computed, so TODATE('x', ...) still
// reports one. The literal 2147483646 is aftInteger but 2147483647 is already aftLargeint. SUM
// widens integers to largeint and AVG gives double. ROUND gives an integer without digits and a
// double with them, and TODATE's type follows the format's parts.
TEST_F(ExpressionEvalTest, ResultTypes) {
  struct TypeCase {
    const char* Text;
    TZDBAdvancedFieldType Type;
  };
  const TypeCase cases[] = {
      {"1", aftInteger},
      {"2147483646", aftInteger},
      {"2147483647", aftLargeint},
      {"-2147483646", aftInteger},
      {"1.5", aftDouble},
      {"'x'", aftString},
      {"I + D", aftDouble},
      {"I + L", aftLargeint},
      {"I * 2", aftInteger},
      {"DT + 1", aftDate},
      {"SUM(I)", aftLargeint},
      {"SUM(D)", aftDouble},
      {"SUM(C)", aftCurrency},
      {"AVG(I)", aftDouble},
      {"COUNT(*)", aftLargeint},
      {"COUNT(S)", aftLargeint},
      {"MIN(S)", aftString},
      {"MAX(DT)", aftDate},
      {"UPPER(M)", aftString},
      {"LOWER(W)", aftWideString},
      {"LENGTH(S)", aftInteger},
      {"S || 'x'", aftString},
      {"CAST(I AS VARCHAR(5))", aftString},
      {"CAST(S AS INTEGER)", aftInteger},
      {"TODATE('x', 'DD/MM/YYYY')", aftDate},
      {"TODATE('x', 'HH24:NN')", aftTime},
      {"TODATE('x', 'DD/MM/YYYY HH24:NN')", aftDateTime},
      {"TOSTRING(DT, 'DD.MM.YYYY')", aftString},
      {"EXTRACT(YEAR FROM DT)", aftWord},
      {"CASE WHEN I > 1 THEN 1 ELSE 2.5 END", aftDouble},
      {"CASE WHEN I > 1 THEN NULL ELSE 'x' END", aftString},
      {"COALESCE(N, D)", aftDouble},
      {"SYSDATE", aftDateTime},
      {"CURRENT_DATE", aftDate},
      {"ROUND(D)", aftInteger},
      {"ROUND(D, 1)", aftDouble},
      {"ABS(C)", aftCurrency},
      {"SQRT(I)", aftDouble},
      {"MIMETOBIN('YQ==')", aftBlob},
      {"ROWNUM", aftInteger},
  };
  for (const TypeCase& c : cases) EXPECT_EQ(x.Type(c.Text), c.Type) << c.Text;
  // VARCHAR(5) gives 5, and 'DD.MM.YYYY' gives 10, the length of the formatted date. S || 'xy'
  // adds S's 20 to the literal's 2 for 22. SUBSTRING('abc', 1, 2) keeps the source's 3, not the 2
  // taken.
  int32_t size = 0;
  x.Type("CAST(I AS VARCHAR(5))", &size);
  EXPECT_EQ(size, 5);
  x.Type("TOSTRING(DT, 'DD.MM.YYYY')", &size);
  EXPECT_EQ(size, 10);
  x.Type("S || 'xy'", &size);
  EXPECT_EQ(size, 22);
  x.Type("SUBSTRING('abc', 1, 2)", &size);
  EXPECT_EQ(size, 3);
}

// Each fault has to surface either as a native error code read through CodeOf or as a typed
// exception, and each line pins which. Integer and floating division by zero share 30128.
TEST_F(ExpressionEvalTest, ArithmeticFaultsAreReportedNotUndefined) {
  EXPECT_EQ(CodeOf([&] { x.Value("1 / 0"); }), 30128);
  EXPECT_EQ(CodeOf([&] { x.Value("1.0 / 0"); }), 30128);
  EXPECT_EQ(CodeOf([&] { x.Value("I / (I - 10)"); }), 30128);
  // The smallest 32-bit integer divided by -1, and negated.
  EXPECT_EQ(CodeOf([&] { x.Value("(-2147483646 - 2) / -1"); }), 30128);
  // -2147483646 - 2 builds the smallest 32-bit integer as an aftInteger, since 2147483646 is the
  // largest literal typed so. Negating it has no 32-bit result and throws EIntOverflow, though
  // addition past the range widens to 64 bits.
  EXPECT_THROW(x.Value("-(-2147483646 - 2)"), EIntOverflow);
  EXPECT_THROW(x.Value("1.0e308 * 10"), EOverflow);
  // Literals beyond the double range or the 64-bit range are refused with the same code, 30514,
  // when evaluated.
  EXPECT_EQ(CodeOf([&] { x.Value("2.0e308"); }), 30514);
  EXPECT_EQ(CodeOf([&] { x.Value("99999999999999999999"); }), 30514);
  EXPECT_THROW(x.Value("SQRT(-1)"), EInvalidOp);
  EXPECT_THROW(x.Value("LOG(0)"), EZeroDivide);
  EXPECT_THROW(x.Value("CEIL(1.0e20)"), EIntOverflow);
  EXPECT_EQ(CodeOf([&] { x.Value("CAST('abc' AS INTEGER)"); }), 30051);
  // A blob used as a LIKE pattern and a boolean added to a date are refused with their own codes
  // rather than converted.
  EXPECT_EQ(CodeOf([&] { x.Condition("S LIKE MIMETOBIN('YQ==')"); }), 30120);
  EXPECT_EQ(CodeOf([&] { x.Value("B + DT"); }), 30124);
}

// A memo value longer than the pieces it is read in comes back whole.
TEST_F(ExpressionEvalTest, LongMemoValuesAreReadWhole) {
  // The 40000 letters put the needle far past the first piece, so the suffix match succeeds only
  // if every piece was read. 'aaa%' checks the start, and '%needles' checks that nothing extra
  // follows. LENGTH counts 40000 + 6 = 40006.
  const std::string text = std::string(40000, 'a') + "needle";
  x.Goto(x.Insert({{"I", "11"}, {"M", text}}));
  EXPECT_EQ(x.Value("LENGTH(M)"), "40006");
  EXPECT_EQ(x.Condition("M LIKE '%needle'"), "TRUE");
  EXPECT_EQ(x.Condition("M LIKE 'aaa%'"), "TRUE");
  EXPECT_EQ(x.Condition("M LIKE '%needles'"), "FALSE");
}

// No cursor is bound and none is needed here. Each GetValue call on the same expression moves
// ROWNUM on by one, starting at 1.
TEST_F(ExpressionEvalTest, RowNumCountsEvaluations) {
  TZDBExpression e;
  TZDBLexer lexer("ROWNUM", nullptr, false);
  lexer.GetNextCommand();
  e.ParseForValueExpression(lexer);
  EXPECT_EQ(Show(*e.GetValue(true)), "1");
  EXPECT_EQ(Show(*e.GetValue(true)), "2");
  EXPECT_EQ(Show(*e.GetValue(true)), "3");
}

// A default expression is empty: GetValue(false) gives nullptr, while GetResult and GetFieldInfo
// raise codes. Once X.S is parsed with a cursor it counts as a single field, and GetFieldInfo
// splits it into table X and field S.
TEST_F(ExpressionEvalTest, EmptyAndFieldExpressions) {
  TZDBExpression e;
  EXPECT_TRUE(e.IsEmpty());
  EXPECT_EQ(e.GetValue(false), nullptr);
  EXPECT_EQ(CodeOf([&] { e.GetResult(); }), 30110);
  std::string table, field;
  EXPECT_EQ(CodeOf([&] { e.GetFieldInfo(table, field); }), 30198);
  TZDBLexer lexer("X.S", nullptr, false);
  lexer.GetNextCommand();
  e.LCursor = x.cursor();
  e.ParseForValueExpression(lexer);
  EXPECT_TRUE(e.IsField());
  EXPECT_TRUE(e.IsFieldsExpression());
  e.GetFieldInfo(table, field);
  EXPECT_EQ(table, "X");
  EXPECT_EQ(field, "S");
  // An unbound field cannot be read.
  TZDBExpression unbound;
  TZDBLexer lexer2("S", nullptr, false);
  lexer2.GetNextCommand();
  unbound.ParseForValueExpression(lexer2);
  // The unbound expression parses S without a cursor and fails only when read.
  // AssignCursor(nullptr) raises a code of its own.
  EXPECT_EQ(CodeOf([&] { unbound.GetValue(true); }), 30196);
  EXPECT_EQ(CodeOf([&] { unbound.AssignCursor(nullptr); }), 30202);
}

// The parameters reach the expression only through the lexer, and each :name then stands for its
// value, so I + :a is 10 + 4 = 14. S = :s fails on case, Abc against abc, while UPPER on both
// sides matches. DT = :d + 0 still matches a date, and LIKE :s, with no wildcard in abc, fails on
// case too.
TEST_F(ExpressionEvalTest, ParametersAreConstantsOfTheirValue) {
  TZDBSQLParams params;
  TZDBSQLParam* a = params.AddCreated();
  a->SetName("a");
  a->SetAsInteger(4);
  TZDBSQLParam* s = params.AddCreated();
  s->SetName("s");
  s->SetAsWideString(u"abc");
  TZDBSQLParam* n = params.AddCreated();
  n->SetName("n");
  // Clear with a type leaves n NULL but typed as varchar.
  n->Clear(bftVarchar);
  TZDBSQLParam* b = params.AddCreated();
  b->SetName("b");
  b->SetAsBoolean(true);
  TZDBSQLParam* d = params.AddCreated();
  d->SetName("d");
  d->SetAsZDBDate(EncodeZDBDate(2020, 1, 31));
  auto condition = [&](const std::string& text) {
    TZDBExpression e;
    e.LCursor = x.cursor();
    TZDBLexer lexer(text, &params, false);
    lexer.GetNextCommand();
    e.ParseForBooleanExpression(lexer);
    return Show(*e.GetValue(true));
  };
  EXPECT_EQ(condition("I + :a = 14"), "TRUE");
  EXPECT_EQ(condition("UPPER(S) = UPPER(:s)"), "TRUE");
  EXPECT_EQ(condition("S = :s"), "FALSE");
  // A NULL text parameter compared with a field asks whether the field is NULL.
  EXPECT_EQ(condition("E = :n"), "TRUE");
  EXPECT_EQ(condition("S <> :n"), "TRUE");
  EXPECT_EQ(condition(":b"), "TRUE");
  EXPECT_EQ(condition("DT = :d"), "TRUE");
  EXPECT_EQ(condition("DT = :d + 0"), "TRUE");
  EXPECT_EQ(condition("S LIKE :s ESCAPE '!'"), "FALSE");
}

}  // namespace
}  // namespace veltra::test_support
