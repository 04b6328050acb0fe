#include "platform/text/collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <thread>
#include <vector>

#include "platform/text/code_page.h"

namespace veltra {
namespace {

TEST(CollationTest, LowerCaseBeforeUpperCaseOfTheSameLetter) {
  EXPECT_LT(CollateCompare("a", "A", false), 0);
  EXPECT_LT(CollateCompare("abc", "Abc", false), 0);
  EXPECT_LT(CollateCompare("A", "b", false), 0);  // the letter counts before the case
  EXPECT_LT(CollateCompare(u"\u00E8", u"\u00C8", false), 0);
  EXPECT_EQ(CollateCompare("abc", "ABC", true), 0);
  EXPECT_NE(CollateCompare("abc", "ABC", false), 0);
  // Case-insensitive comparison still tells accents apart.
  EXPECT_NE(CollateCompare("perch\xE8", "PERCHE", true), 0);
  EXPECT_EQ(CollateCompare("perch\xE8", "PERCH\xC8", true), 0);
}

TEST(CollationTest, AccentedLettersInDictionaryOrder) {
  EXPECT_LT(CollateCompare("e", "\xE8", false), 0);
  EXPECT_LT(CollateCompare("\xE8", "f", false), 0);
  EXPECT_LT(CollateCompare("citt\xE0", "cittadino", false), 0);
  EXPECT_LT(CollateCompare("perch\xE9", "perci\xF2", false), 0);
  // Composed and decomposed forms are the same text.
  EXPECT_EQ(CollateCompare(u"\u00E8", u"e\u0300", false), 0);
}

// Symbols and digits (as text) before letters, space before hyphen, then letters with
// accents and case as tie-breakers.
TEST(CollationTest, GoldenOrder) {
  std::vector<std::string> words = {"Zara",     "zara",  "\xE0ncora", "ancora", "Ancora", "b",
                                    "caff\xE8", "caffe", "caff\xC8",  "a-b",    "a b",    "ab",
                                    "10",       "9",     "\xE9lite",  "elite",  "\x80uro"};
  std::sort(words.begin(), words.end(), [](const std::string& a, const std::string& b) {
    return CollateCompare(a, b, false) < 0;
  });
  const std::vector<std::string> expected = {
      "\x80uro",  "10",     "9",         "a b",  "a-b",   "ab",
      "ancora",   "Ancora", "\xE0ncora", "b",    "caffe", "caff\xE8",
      "caff\xC8", "elite",  "\xE9lite",  "zara", "Zara"};
  EXPECT_EQ(words, expected);
}

TEST(CollationTest, PrefixComparisonLimitsEachSide) {
  EXPECT_EQ(CollateCompare("abcdef", "abc", false, 3), 0);
  EXPECT_GT(CollateCompare("abcdef", "abc", false, -1), 0);
  EXPECT_LT(CollateCompare("ab", "abc", false, 3), 0);  // shorter than the key
  EXPECT_EQ(CollateCompare(u"ABCdef", u"abc", true, 3), 0);
}

// Texts of ASCII letters of either case, digits and spaces are compared without the
// collator; the answer must be the collator's. A leading hyphen sends the same pair through
// the collator.
TEST(CollationTest, PlainTextsCompareAsTheCollatorDoes) {
  std::mt19937 rng(3);
  const std::string alphabet = " 09afmzAFMZ";
  auto text = [&] {
    std::string t(rng() % 6, ' ');
    for (char& c : t) c = alphabet[rng() % alphabet.size()];
    return t;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::string a = text();
    std::string b = text();
    if (i % 2 == 0) {  // the same letters, some in the other case
      b = a;
      for (char& c : b)
        if (std::isalpha(static_cast<unsigned char>(c)) && rng() % 2) c ^= 0x20;
    }
    for (bool ci : {false, true}) {
      const int collator = CollateCompare("-" + a, "-" + b, ci);
      ASSERT_EQ(CollateCompare(a, b, ci), collator) << "'" << a << "' '" << b << "' ci=" << ci;
      ASSERT_EQ(CollateCompare(AnsiToWide(a), AnsiToWide(b), ci), collator);
      ASSERT_EQ(CollateCompare(a, b, ci, 2), CollateCompare("-" + a, "-" + b, ci, 3));
    }
  }
}

// Texts stored in fixed-size key fields (ended by a zero byte when shorter, or filling the
// field) compare as CollateCompare compares the texts themselves.
// The byte test for equality agrees with the collator on every pair of printable ASCII
// characters, on texts that differ only in case or in one character, and on other texts.
TEST(CollationTest, EqualityOfAsciiTextsAgreesWithTheCollator) {
  std::vector<std::string> texts;
  for (int c = 0x20; c <= 0x7E; ++c) texts.emplace_back(1, static_cast<char>(c));
  for (bool ci : {false, true})
    for (const std::string& a : texts)
      for (const std::string& b : texts)
        ASSERT_EQ(CollateEqual(a, b, ci), CollateCompare(a, b, ci) == 0)
            << "'" << a << "' '" << b << "' ci=" << ci;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> len(0, 6), ch(0x20, 0x7E), pos(0, 5);
  for (int i = 0; i < 20000; ++i) {
    std::string a;
    for (int n = len(rng); n > 0; --n) a.push_back(static_cast<char>(ch(rng)));
    std::string b = a;
    switch (i % 4) {
      case 0:  // case flipped
        for (char& c : b)
          if (std::isalpha(static_cast<unsigned char>(c)) && rng() % 2) c ^= 0x20;
        break;
      case 1:  // one character changed
        if (!b.empty()) b[static_cast<size_t>(pos(rng)) % b.size()] = static_cast<char>(ch(rng));
        break;
      case 2:  // a space or a hyphen added
        b.push_back(rng() % 2 ? ' ' : '-');
        break;
      default:  // another text
        b.clear();
        for (int n = len(rng); n > 0; --n) b.push_back(static_cast<char>(ch(rng)));
        break;
    }
    for (bool ci : {false, true}) {
      ASSERT_EQ(CollateEqual(a, b, ci), CollateCompare(a, b, ci) == 0)
          << "'" << a << "' '" << b << "' ci=" << ci;
      const std::u16string wa(a.begin(), a.end()), wb(b.begin(), b.end());
      ASSERT_EQ(CollateEqual(wa, wb, ci), CollateCompare(wa, wb, ci) == 0);
    }
  }
  // Outside ASCII the collator decides: composed and decomposed forms are equal.
  EXPECT_TRUE(CollateEqual(u"\u00E8", u"e\u0300", false));
  EXPECT_TRUE(CollateEqual("perch\xE8", "PERCH\xC8", true));
  EXPECT_FALSE(CollateEqual("perch\xE8", "PERCHE", true));
}

TEST(CollationTest, StoredTextsCompareAsTheirTexts) {
  const std::vector<std::string> texts = {"",
                                          " ",
                                          "a",
                                          "ab",
                                          "abc",
                                          "abcd",
                                          "abd",
                                          "b",
                                          "a b",
                                          "ab ",
                                          "0",
                                          "09",
                                          "z9",
                                          "A",
                                          "Ab",
                                          "ab-",
                                          "aB",
                                          "\xe0",
                                          "a\xe0",
                                          "\xe0"
                                          "b",
                                          "forn001",
                                          "forn01",
                                          "Forn001",
                                          "forn-1",
                                          "zzzz"};
  constexpr size_t kSize = 4;  // shorter than some texts: those fill the field, cut
  for (const std::string& x : texts) {
    for (const std::string& y : texts) {
      std::string a(kSize, '\0'), b(kSize, '\0');
      a.replace(0, std::min(x.size(), kSize), x.substr(0, kSize));
      b.replace(0, std::min(y.size(), kSize), y.substr(0, kSize));
      for (bool ci : {false, true}) {
        const int expected = CollateCompare(x.substr(0, kSize), y.substr(0, kSize), ci);
        EXPECT_EQ(CollateCompareStored(a.data(), b.data(), kSize, ci), expected)
            << "'" << x << "' '" << y << "' ci " << ci;
      }
    }
  }
}

TEST(CollationTest, WideAndAnsiAgree) {
  const char* pairs[][2] = {{"a", "B"}, {"\xE0", "a"}, {"x", "X"}, {"\x80", "e"}, {"", "a"}};
  for (auto& p : pairs) {
    for (bool ci : {false, true}) {
      EXPECT_EQ(CollateCompare(p[0], p[1], ci),
                CollateCompare(AnsiToWide(p[0]), AnsiToWide(p[1]), ci))
          << p[0] << " " << p[1];
    }
  }
}

TEST(CollationTest, ConcurrentUseGivesTheSameAnswers) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 2000; ++i) {
        if (CollateCompare("citt\xE0", "cittadino", (i & 1) != 0) >= 0) ++failures[t];
        if (CollateCompare(u"abc", u"ABC", true) != 0) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(CollationTest, CaseMapping) {
  EXPECT_EQ(AnsiUpperCase("perch\xE8 \xFF\xB5\xDF"), "PERCH\xC8 \x9F\xB5\xDF");
  EXPECT_EQ(AnsiLowerCase("\xC0\x8A\x9F"), "\xE0\x9A\xFF");
  EXPECT_EQ(WideUpperCase(u"citt\u00E0"), u"CITT\u00C0");
  EXPECT_EQ(WideLowerCase(u"\u0130X"), u"ix");
  EXPECT_EQ(UpperCase("ab\xE8"), "AB\xE8");
  EXPECT_EQ(CompareText("ordaTB", "ORDATB"), 0);
  EXPECT_LT(CompareText("a", "B"), 0);
}

}  // namespace
}  // namespace veltra
