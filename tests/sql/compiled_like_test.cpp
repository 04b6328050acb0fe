// LIKE of an 8-bit text field with a constant pattern, compiled to work on the record's bytes,
// against the expression's own evaluation: every pattern of a table (wildcards, escapes, case,
// code-page 1252 letters, texts that fill the whole field), both LIKE and NOT LIKE, on
// records with NULL, empty and full-length texts. LIKEs the compiled form cannot answer leave
// the expression to itself.
#include <gtest/gtest.h>

#include "tests/sql/expr_test_util.h"

namespace veltra::test_support {
namespace {

class CompiledLike : public ::testing::Test {
 protected:
  void SetUp() override {
    t.Create();
    // "\xE0" a grave, "\xC0" A grave, "\xDF" sharp s, "\x8C" / "\x9C" OE / oe ligatures.
    for (const char* s : {"NULL", "", "abc", "ABC", "a_c", "a%c", "xabcx",
                          "\xE0"
                          "bc",
                          "\xC0"
                          "BC",
                          "ab!c",
                          "stra\xDF"
                          "e",
                          "\x8C"
                          "uvre",
                          "\x9C"
                          "UVRE",
                          "abcdefghijklmnopqrst", "a", "%"})
      ids.push_back(t.Insert({{"S", s}, {"I", std::to_string(ids.size())}}));
  }
  std::unique_ptr<TZDBExpression> Parse(const std::string& text, bool case_insensitive) {
    auto e = std::make_unique<TZDBExpression>();
    e->LCursor = t.cursor();
    e->FCaseInsensitive = case_insensitive;
    TZDBLexer lexer(text, nullptr, false);
    if (!lexer.GetNextCommand()) return nullptr;
    e->ParseForBooleanExpression(lexer);
    return e;
  }

  ExprTable t;
  std::vector<TZDBPageItemID> ids;
};

TEST_F(CompiledLike, AgreesWithTheEvaluatorOnEveryRecord) {
  const std::vector<std::string> patterns = {"'%'",
                                             "''",
                                             "'abc'",
                                             "'a_c'",
                                             "'%b%'",
                                             "'_'",
                                             "'a%'",
                                             "'%c'",
                                             "'A%'",
                                             "'%\xE0%'",
                                             "'\xC0%'",
                                             "'%%b%%'",
                                             "'__'",
                                             "'a!%c' ESCAPE '!'",
                                             "'a!_c' ESCAPE '!'",
                                             "'ab!!c' ESCAPE '!'",
                                             "'%!%' ESCAPE '!'",
                                             "'%\xDF%'",
                                             "'\x9C%'",
                                             "'abcdefghijklmnopqrst'",
                                             "'%t'",
                                             "'abcdefghijklmnopqrstu'",
                                             "'_%_'",
                                             "'x%x'"};
  int compared = 0, passed = 0;
  for (const std::string& p : patterns)
    for (const char* op : {" LIKE ", " NOT LIKE "})
      for (const bool ci : {false, true}) {
        const std::string text = std::string("S") + op + p;
        SCOPED_TRACE(text + (ci ? " (case-insensitive)" : ""));
        auto e = Parse(text, ci);
        ASSERT_NE(e, nullptr);
        auto compiled = e->CompilePredicate(t.cursor());
        // A pattern with a fixed start may become a prefix comparison, which is not a LIKE
        // any more; one that starts with a wildcard stays a LIKE and compiles.
        if (p[1] == '%' || p[1] == '_') {
          ASSERT_NE(compiled, nullptr);
        } else if (compiled == nullptr) {
          continue;
        }
        EXPECT_TRUE(compiled->ReadsRecord());
        for (size_t k = 0; k < ids.size(); ++k) {
          t.Goto(ids[k]);
          const uint8_t* record = t.cursor()->CurrentRecordBuffer();
          const bool expected = e->Evaluate(t.cursor(), record);
          EXPECT_EQ(compiled->Passes(record), expected) << "record " << k;
          ++compared;
          passed += expected ? 1 : 0;
        }
      }
  // The table is not lopsided: both answers occur often.
  EXPECT_GT(passed, compared / 5);
  EXPECT_LT(passed, compared * 4 / 5);
}

TEST_F(CompiledLike, JoinsIntegerComparisonsInOneConjunction) {
  auto e = Parse("S LIKE '%b%' AND I >= 3 AND S NOT LIKE '%x'", false);
  auto compiled = e->CompilePredicate(t.cursor());
  ASSERT_NE(compiled, nullptr);
  std::vector<size_t> passing;
  for (size_t k = 0; k < ids.size(); ++k) {
    t.Goto(ids[k]);
    const uint8_t* record = t.cursor()->CurrentRecordBuffer();
    EXPECT_EQ(compiled->Passes(record), e->Evaluate(t.cursor(), record)) << k;
    if (compiled->Passes(record)) passing.push_back(k);
  }
  // "\xE0bc", "ab!c", "abcdefghijklmnopqrst" ("abc" fails I >= 3, "xabcx" NOT LIKE '%x').
  EXPECT_EQ(passing, (std::vector<size_t>{7, 9, 13}));
}

TEST_F(CompiledLike, LeavesWhatItCannotAnswerToTheExpression) {
  // '' is NULL, as the parser reads it.
  for (const char* text : {"W LIKE '%a%'", "S LIKE E", "S LIKE NULL", "S LIKE ''",
                           "UPPER(S) LIKE '%A%'", "S LIKE '%a%' OR I = 1", "M LIKE '%a%'"}) {
    SCOPED_TRACE(text);
    auto e = Parse(text, false);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->CompilePredicate(t.cursor()), nullptr);
  }
}

}  // namespace
}  // namespace veltra::test_support
