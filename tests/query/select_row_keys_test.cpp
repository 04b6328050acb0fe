// Byte keys of rows: for every pair of rows the keys must compare exactly as CompareValues
// compares their values (NULL first, collation order for texts, numeric order for numbers,
// descending columns reversed), and columns without a byte form must refuse keys.
#include "engine/query/select_row_keys.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/query/ao_rows.h"

namespace veltra {
namespace {

using Setter = std::function<void(TZDBVariant&)>;

// One column of values; a null setter leaves the value NULL.
std::vector<std::unique_ptr<TZDBVariant[]>> Column(const std::vector<Setter>& Values) {
  // Each row is its own heap array of one variant, so the raw pointers taken from the rows stay
  // valid as long as the returned vector lives.
  std::vector<std::unique_ptr<TZDBVariant[]>> rows;
  for (const Setter& s : Values) {
    rows.emplace_back(new TZDBVariant[1]);
    if (s) s(rows.back()[0]);
  }
  return rows;
}

// Reduces any comparison result to -1, 0 or 1, so the keys' compare, whose magnitude is not fixed,
// can be matched against CompareValues.
int Sign(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

void ExpectKeysFollowValues(const std::vector<Setter>& Values) {
  const auto rows = Column(Values);
  std::vector<const TZDBVariant*> p;
  for (const auto& r : rows) p.push_back(r.get());
  // Both directions run on the same rows, each with a fresh key set; Learn gets the rows and
  // column that Encode then uses, and Usable must hold in between.
  for (bool desc : {false, true}) {
    TZDBSelectRowKeys keys;
    keys.Learn(p, {0});
    ASSERT_TRUE(keys.Usable());
    keys.Encode(p, {0}, {desc});
    // Every ordered pair is compared, a row with itself included, so equal values, such as the two
    // "amazon" texts, must get equal keys.
    for (size_t a = 0; a < p.size(); ++a)
      for (size_t b = 0; b < p.size(); ++b) {
        // Descending reverses the expected sign: Int(-1) against Int(1) expects -1 ascending and 1
        // descending.
        const int values = Sign(CompareValues(p[a][0], p[b][0])) * (desc ? -1 : 1);
        EXPECT_EQ(Sign(keys.Key(a).compare(keys.Key(b))), values)
            << "rows " << a << " and " << b << (desc ? " descending" : "");
      }
  }
}

Setter Ansi(const std::string& s) {
  return [s](TZDBVariant& v) { v.SetAsAnsiString(s); };
}
Setter Int(int64_t i) {
  return [i](TZDBVariant& v) { v.SetAsInt64(i); };
}
Setter Dbl(double d) {
  return [d](TZDBVariant& v) { v.SetAsDouble(d); };
}

// "10" and "9" are texts here, so their keys must follow the text collation, not numeric order.
TEST(SelectRowKeys, TextsFollowTheCollation) {
  // Case (lower first), accents, prefixes, punctuation and spaces, 1252 letters, empty text.
  ExpectKeysFollowValues({Ansi("amazon"), Ansi("Amazon"), Ansi("AMAZON"), Ansi("ama"),
                          Ansi("amazon "), Ansi("am-azon"), Ansi("\xe0mazon"), Ansi("zalando"),
                          Ansi("\xc8 bello"), Ansi("e bello"), Ansi(""), Ansi("10"), Ansi("9"),
                          nullptr, Ansi("amazon")});
  // Wide texts get a column of their own, since a column mixing ANSI and wide texts refuses keys.
  ExpectKeysFollowValues({[](TZDBVariant& v) { v.SetAsWideString(u"caff\u00e8"); },
                          [](TZDBVariant& v) { v.SetAsWideString(u"caffe"); },
                          [](TZDBVariant& v) { v.SetAsWideString(u"Caffe"); }, nullptr,
                          [](TZDBVariant& v) { v.SetAsWideString(u"\u4e2d"); }});
}

TEST(SelectRowKeys, NumbersAndDatesFollowTheirValues) {
  // Integers of several widths in one column compare by value.
  ExpectKeysFollowValues({Int(0), Int(-1), Int(1), Int(INT64_MIN), Int(INT64_MAX), nullptr,
                          [](TZDBVariant& v) { v.SetAsInteger(-7); },
                          [](TZDBVariant& v) { v.SetAsShortint(-128); }});
  // 4000000000 lies past the signed 32-bit range, so unsigned order is exercised; unsigned values
  // stay apart from signed ones, which cannot share their column.
  ExpectKeysFollowValues({[](TZDBVariant& v) { v.SetAsCardinal(4000000000u); },
                          [](TZDBVariant& v) { v.SetAsCardinal(7); }, nullptr});
  // The keys of 0.0 and -0.0 must agree with whatever CompareValues says of them; a
  // single-precision value shares the column with doubles.
  ExpectKeysFollowValues({Dbl(0.0), Dbl(-0.0), Dbl(-1.5), Dbl(1e300), Dbl(-1e-300), Dbl(2.5),
                          nullptr, [](TZDBVariant& v) { v.SetAsSingle(2.25f); }});
  // A negative day number is included, so keys must order across the sign.
  ExpectKeysFollowValues({[](TZDBVariant& v) { v.SetAsZDBDate(737000); },
                          [](TZDBVariant& v) { v.SetAsZDBDate(1); }, nullptr,
                          [](TZDBVariant& v) { v.SetAsZDBDate(-5); }});
  ExpectKeysFollowValues({[](TZDBVariant& v) {
                            v.SetAsZDBDateTime({737000, 5});
                          },
                          [](TZDBVariant& v) {
                            v.SetAsZDBDateTime({737000, 0});
                          },
                          [](TZDBVariant& v) {
                            v.SetAsZDBDateTime({736999, 86399999});
                          }});
}

// Column 0 ascends and column 1 descends, so equal texts fall back to the reversed integer: among
// the three "a" rows, 10 comes before 2, then 1.
TEST(SelectRowKeys, SeveralColumnsCompareInOrder) {
  std::vector<std::unique_ptr<TZDBVariant[]>> rows;
  const std::vector<std::pair<std::string, int>> data = {
      {"b", 1}, {"a", 2}, {"a", 1}, {"ab", 0}, {"a", 10}};
  for (const auto& [s, i] : data) {
    rows.emplace_back(new TZDBVariant[2]);
    rows.back()[0].SetAsAnsiString(s);
    rows.back()[1].SetAsInteger(i);
  }
  std::vector<const TZDBVariant*> p;
  for (const auto& r : rows) p.push_back(r.get());
  TZDBSelectRowKeys keys;
  keys.Learn(p, {0, 1});
  ASSERT_TRUE(keys.Usable());
  keys.Encode(p, {0, 1}, {false, true});
  for (size_t a = 0; a < p.size(); ++a)
    for (size_t b = 0; b < p.size(); ++b) {
      int c = Sign(CompareValues(p[a][0], p[b][0]));
      if (c == 0) c = -Sign(CompareValues(p[a][1], p[b][1]));
      EXPECT_EQ(Sign(keys.Key(a).compare(keys.Key(b))), c) << a << " " << b;
    }
}

// Learn must refuse keys for each column: an integer with a double, a boolean, ANSI with wide
// text, and a signed with an unsigned integer; Encode is never reached.
TEST(SelectRowKeys, MixedOrUnsupportedKindsRefuseKeys) {
  const auto mixed = Column({Int(1), Dbl(1.5)});
  const auto logical = Column({[](TZDBVariant& v) { v.SetAsBoolean(true); }});
  const auto texts = Column({Ansi("a"), [](TZDBVariant& v) { v.SetAsWideString(u"b"); }});
  const auto widths = Column({Int(-1), [](TZDBVariant& v) { v.SetAsCardinal(7); }});
  for (const auto* rows : {&mixed, &logical, &texts, &widths}) {
    std::vector<const TZDBVariant*> p;
    for (const auto& r : *rows) p.push_back(r.get());
    TZDBSelectRowKeys keys;
    keys.Learn(p, {0});
    EXPECT_FALSE(keys.Usable());
  }
}

}  // namespace
}  // namespace veltra
