// The parts of the function library that work over many values or long texts: aggregates
// accumulated over a table's records, LIKE matching against a reference matcher (and in
// bounded time on patterns that make naive backtracking explode), and decimal rounding.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/decimal_round.h"
#include "engine/sql/expression.h"
#include "engine/sql/like_match.h"
#include "tests/sql/expr_test_util.h"

namespace veltra::test_support {
namespace {

// SetUp runs before each test body, so Create has been called before any Insert or Aggregate
// below.
class AggregateTest : public ::testing::Test {
 protected:
  void SetUp() override { x.Create(); }

  // The aggregate expression accumulated over every record of the table.
  std::string Aggregate(const std::string& text) {
    TZDBExpression e;
    // The expression is tied to the same cursor the loop below moves. Each Accumulate call
    // therefore sees whichever record the loop has just reached.
    e.LCursor = x.cursor();
    TZDBLexer lexer(text, nullptr, false);
    // A new lexer has no command selected (its current command number is -1). The first command
    // must be picked before the parser can read tokens.
    lexer.GetNextCommand();
    e.ParseForValueExpression(lexer);
    EXPECT_TRUE(e.IsAggregated()) << text;
    // Init comes after the parse and before the walk, and brings the accumulated result back to
    // its start. The COUNT(*) test below shows this by reading 0 after Init.
    e.Init();
    // First returns false on a table with no records. Accumulate is then never called, and the
    // value read next is the aggregate of nothing.
    for (bool ok = x.cursor()->First(); ok; ok = x.cursor()->Next()) e.Accumulate();
    // GetValue(true) reads the finished aggregate, and Show turns it into the text compared below,
    // with a null result written as NULL.
    return Show(*e.GetValue(true));
  }

  ExprTable x;
};

TEST_F(AggregateTest, GroupOfValuesAndNulls) {
  x.Insert({{"I", "1"}, {"S", "b"}, {"D", "1.5"}});
  x.Insert({{"I", "2"}, {"S", "A"}, {"D", "NULL"}});
  x.Insert({{"S", "a"}});
  x.Insert({{"I", "2"}, {"S", "c"}, {"D", "2.5"}});
  EXPECT_EQ(Aggregate("COUNT(*)"), "4");
  EXPECT_EQ(Aggregate("COUNT(I)"), "3");
  EXPECT_EQ(Aggregate("COUNT(DISTINCT I)"), "2");
  EXPECT_EQ(Aggregate("SUM(I)"), "5");
  EXPECT_EQ(Aggregate("SUM(DISTINCT I)"), "3");
  // Nulls are left out of both the sum and the divisor: SUM(D) is 1.5 + 2.5 = 4, and AVG(D) is 4 /
  // 2 = 2, not 4 / 4.
  EXPECT_EQ(Aggregate("SUM(D)"), "4");
  EXPECT_EQ(Aggregate("AVG(I)"), "1.66666666666667");
  EXPECT_EQ(Aggregate("AVG(D)"), "2");
  EXPECT_EQ(Aggregate("MIN(I)"), "1");
  EXPECT_EQ(Aggregate("MAX(I)"), "2");
  // MIN and MAX of texts ignore case.
  EXPECT_EQ(Aggregate("MIN(S)"), "A");
  EXPECT_EQ(Aggregate("MAX(S)"), "c");
  // Aggregates combine with arithmetic: 5 * 10 + 4 = 54.
  EXPECT_EQ(Aggregate("SUM(I) * 10 + COUNT(*)"), "54");
  // Only NULL values: SUM is NULL, COUNT 0.
  EXPECT_EQ(Aggregate("SUM(N)"), "NULL");
  // No Insert sets N, so every record holds NULL there. AVG and MAX give NULL just as SUM does.
  EXPECT_EQ(Aggregate("AVG(N)"), "NULL");
  EXPECT_EQ(Aggregate("MAX(N)"), "NULL");
  EXPECT_EQ(Aggregate("COUNT(N)"), "0");
  // SUM of 32-bit integers adds in 64 bits.
  x.Insert({{"I", "2147483647"}});
  x.Insert({{"I", "2147483647"}});
  // The earlier 5 plus 2 × 2147483647 = 4294967294 gives 4294967299, past the 32-bit maximum.
  EXPECT_EQ(Aggregate("SUM(I)"), "4294967299");
  // SUM and AVG over the text column S raise an error instead of giving a value, each with its own
  // code.
  EXPECT_EQ(CodeOf([&] { Aggregate("SUM(S)"); }), 30132);
  EXPECT_EQ(CodeOf([&] { Aggregate("AVG(S)"); }), 30133);
}

TEST_F(AggregateTest, AverageOfOneAndTwoAndCountAll) {
  x.Insert({{"I", "1"}});
  x.Insert({{"I", "2"}});
  EXPECT_EQ(Aggregate("AVG(I)"), "1.5");
  TZDBExpression e;
  TZDBLexer lexer("COUNT(*)", nullptr, false);
  lexer.GetNextCommand();
  e.ParseForValueExpression(lexer);
  EXPECT_TRUE(e.IsAggregatedCountAll());
  e.Init();
  // SetCountAll writes the total straight into the expression, and GetValue returns it without any
  // Accumulate call or cursor.
  e.SetCountAll(1234);
  EXPECT_EQ(e.GetValue(true)->AsInteger(), 1234);
  // A count past the 32-bit range goes on counting.
  e.SetCountAll(3000000000LL);
  // 3000000000 exceeds 2147483647, so it is read back with AsInt64.
  EXPECT_EQ(e.GetValue(true)->AsInt64(), 3000000000LL);
  e.Init();
  EXPECT_EQ(e.GetValue(true)->AsInteger(), 0);
  TZDBExpression plain;
  TZDBLexer lexer2("1 + 2", nullptr, false);
  lexer2.GetNextCommand();
  plain.ParseForValueExpression(lexer2);
  EXPECT_FALSE(plain.IsAggregated());
}

// A reference LIKE matcher by dynamic programming over (text, pattern) positions.
bool ReferenceLike(const std::string& t, const std::string& p, char escape) {
  // Each pattern character becomes one item, and an escaped character becomes a plain literal, so
  // the matching below never sees the escape.
  struct Item {
    int Kind;  // 0 literal, 1 "_", 2 "%"
    char Ch;
  };
  std::vector<Item> items;
  for (size_t i = 0; i < p.size(); ++i) {
    // The escape turns the next character, whatever it is, into a literal. An escape as the last
    // character has nothing to escape and falls through to the checks below, so it becomes a
    // literal itself.
    if (escape != 0 && p[i] == escape && i + 1 < p.size())
      items.push_back({0, p[++i]});
    else if (p[i] == '%')
      items.push_back({2, '%'});
    else if (p[i] == '_')
      items.push_back({1, '_'});
    else
      items.push_back({0, p[i]});
  }
  // m[i][j] is true when the text from position i matches the items from j. The table has a row
  // for each text position plus the end, and a column for each item plus the end.
  std::vector<std::vector<bool>> m(t.size() + 1, std::vector<bool>(items.size() + 1, false));
  m[t.size()][items.size()] = true;
  // At the end of the text only a run of % items can still match, so a cell is true when its item
  // is % and the next cell is true.
  for (size_t j = items.size(); j-- > 0;) m[t.size()][j] = items[j].Kind == 2 && m[t.size()][j + 1];
  // Cells are filled backward so each cell's right and lower neighbours are ready. A % either
  // matches nothing (j + 1) or takes one character and stays (i + 1). Example: with text ab and
  // pattern %b, m[1][1] holds because b matches b, then m[1][0] and m[0][0] follow through the %.
  for (size_t i = t.size(); i-- > 0;)
    for (size_t j = items.size(); j-- > 0;) {
      const Item& it = items[j];
      if (it.Kind == 2)
        m[i][j] = m[i][j + 1] || m[i + 1][j];
      else
        m[i][j] = (it.Kind == 1 || it.Ch == t[i]) && m[i + 1][j + 1];
    }
  return m[0][0];
}

TEST(LikeMatch, AgreesWithAReferenceMatcher) {
  // A fixed seed makes every run draw the same 20000 cases, so a failing case can be repeated.
  std::mt19937 rng(777);
  const std::string pattern_chars = "ab%_!";
  for (int round = 0; round < 20000; ++round) {
    std::string t, p;
    const int tn = static_cast<int>(rng() % 8), pn = static_cast<int>(rng() % 7);
    for (int i = 0; i < tn; ++i) t += static_cast<char>('a' + rng() % 2);
    // One text in five gets a % in it, which must be matched only as an ordinary character.
    if (rng() % 5 == 0 && tn > 0) t[rng() % tn] = '%';
    for (int i = 0; i < pn; ++i) p += pattern_chars[rng() % pattern_chars.size()];
    // In half the rounds ! is the escape; in the rest it is a plain literal, and the reference
    // gets 0 where LikeMatch gets kNoLikeEscape.
    const bool with_escape = rng() % 2 == 0;
    ASSERT_EQ(LikeMatch(t, p, with_escape ? '!' : kNoLikeEscape, false),
              ReferenceLike(t, p, with_escape ? '!' : 0))
        << "'" << t << "' LIKE '" << p << "'";
    // Every character drawn is ASCII, so widening each byte to a 16-bit unit gives the same text.
    // The 16-bit overload must then agree with the 8-bit one.
    std::u16string wt(t.begin(), t.end()), wp(p.begin(), p.end());
    ASSERT_EQ(LikeMatch(wt, wp, with_escape ? u'!' : kNoLikeEscape, false),
              LikeMatch(t, p, with_escape ? '!' : kNoLikeEscape, false));
  }
}

TEST(LikeMatch, ContainsPatternsFindTheLiteralsAnywhere) {
  struct Case {
    const char* Text;
    const char* Pattern;
    bool CaseInsensitive;
    bool Expected;
  };
  const Case cases[] = {
      {"aaab", "%aab%", false, true},  // a first try fails one byte short of the answer
      {"cavo rosso 3", "%rosso%", false, true},
      {"cavo rosso 3", "%cavo%", false, true},
      {"cavo rosso 3", "%3%", false, true},
      {"cavo rosso 3", "%rossa%", false, false},
      {"ab", "%abc%", false, false},  // literals longer than the text
      {"", "%a%", false, false},
      {"xPERCH\xC9y", "%perch\xE9%", true, true},
      {"xPERCH\xC9y", "%perch\xE9%", false, false},
      {"50% off", "%0!%%", false, true},  // an escaped "%" is a literal
  };
  for (const Case& c : cases) {
    // Only the last case contains !, so only it is matched with ! as the escape.
    const int32_t escape = std::string_view(c.Pattern).find('!') != std::string_view::npos
                               ? int32_t{'!'}
                               : kNoLikeEscape;
    EXPECT_EQ(LikeMatch(c.Text, c.Pattern, escape, c.CaseInsensitive), c.Expected)
        << "'" << c.Text << "' LIKE '" << c.Pattern << "'";
  }
}

TEST(LikeMatch, CaseAndAccentsFollowTheCollation) {
  EXPECT_TRUE(LikeMatch("Perch\xE9", "perch\xC9", kNoLikeEscape, true));
  EXPECT_FALSE(LikeMatch("Perch\xE9", "perch\xC9", kNoLikeEscape, false));
  EXPECT_FALSE(LikeMatch("perche", "perch\xE9", kNoLikeEscape, true));
  EXPECT_TRUE(LikeMatch(u"\u03A9mega", u"\u03C9%", kNoLikeEscape, true));
  // The escape may be any byte value: here 0xE9 escapes the %, which then matches the literal % in
  // the text.
  EXPECT_TRUE(LikeMatch("a%b", "a\xE9%b", 0xE9, false));
}

TEST(LikeMatch, PathologicalPatternsStayPolynomial) {
  // Naive backtracking takes exponential time here; the matcher finishes at once.
  const std::string text(20000, 'a');
  std::string pattern;
  for (int i = 0; i < 30; ++i) pattern += "%a";
  // The text holds no b, so this pattern must fail after every way of placing 30 a's. The same
  // pattern ending in % matches instead.
  EXPECT_FALSE(LikeMatch(text, pattern + "%b", kNoLikeEscape, false));
  EXPECT_TRUE(LikeMatch(text, pattern + "%", kNoLikeEscape, false));
  // 500 _ items take the first 500 characters, and the 501st is a, not b.
  EXPECT_FALSE(LikeMatch(text, std::string(500, '_') + "b%", kNoLikeEscape, true));
}

TEST(DecimalRound, ModesAndEdges) {
  struct Case {
    double X;
    int32_t Digits;
    TZDBRoundMode Mode;
    double Expected;
  };
  // 2.675 and 1.005 are stored slightly below their written values in binary, yet the expected
  // results treat them as exact decimal ties. 0.125 is exact, and it rounds to the even 0.12.
  const Case cases[] = {
      {2.5, 0, rmHalfEven, 2},         {3.5, 0, rmHalfEven, 4},      {-2.5, 0, rmHalfEven, -2},
      {2.675, 2, rmHalfEven, 2.68},    {1.005, 2, rmHalfUp, 1.01},   {-2.5, 0, rmHalfUp, -3},
      {-2.5, 0, rmHalfDown, -2},       {2.5, 0, rmHalfPos, 3},       {-2.5, 0, rmHalfPos, -2},
      {2.5, 0, rmHalfNeg, 2},          {-2.5, 0, rmHalfNeg, -3},     {2.7, 0, rmRndNeg, 2},
      {-2.3, 0, rmRndNeg, -3},         {2.1, 0, rmRndPos, 3},        {-2.7, 0, rmRndPos, -2},
      {2.7, 0, rmRndDown, 2},          {-2.7, 0, rmRndDown, -2},     {2.1, 0, rmRndUp, 3},
      {-2.1, 0, rmRndUp, -3},          {1234, -2, rmHalfEven, 1200}, {1250, -2, rmHalfEven, 1200},
      {1350, -2, rmHalfEven, 1400},    {2.0, 0, rmRndUp, 2},         {0.125, 2, rmHalfEven, 0.12},
      {1e300, 400, rmHalfEven, 1e300}, {123.0, -400, rmHalfEven, 0},
  };
  // A negative Digits rounds left of the point: 1234 to hundreds gives 1200. The ties 1250 and
  // 1350 go to the even hundred, 1200 and 1400. Digits of 400 leave 1e300 as it is, and -400 takes
  // 123 to 0.
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(DecimalRound(c.X, c.Digits, c.Mode), c.Expected)
        << c.X << " " << c.Digits << " " << int{c.Mode};
  // Infinity and NaN come back as infinity and NaN.
  EXPECT_TRUE(std::isinf(DecimalRound(INFINITY, 2, rmHalfEven)));
  EXPECT_TRUE(std::isnan(DecimalRound(NAN, 2, rmHalfEven)));
}

}  // namespace
}  // namespace veltra::test_support
