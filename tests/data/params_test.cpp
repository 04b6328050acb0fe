/*
 * Checks TParams: ParseSQL turns each colon marker outside quoted text into a question mark and,
 * when asked, creates one null input parameter per name, merging names that differ only in case.
 * Typed setters also fix a parameter's data type, lookups by name ignore case, AssignValues
 * carries values across lists by name, and AssignField copies a field's name, type and value.
 */
#include "platform/data/params.h"

#include <gtest/gtest.h>

#include "data/data_set_test_util.h"
#include "platform/data/db_error.h"
#include "platform/text/collation.h"

namespace veltra::test_support {
namespace {

TEST(ParamsTest, ParseFindsMarkersOutsideQuotedText) {
  struct Case {
    const char* sql;
    const char* parsed;
    std::vector<std::string> names;
  };
  // A doubled colon becomes one literal colon, a colon followed by a space is left alone, names
  // may be quoted with double quotes, single quotes or brackets or begin with a digit, a doubled
  // quote does not end a string, and an unterminated quote leaves the rest of the text unchanged.
  const Case cases[] = {
      {"select * from t where a = :a and b = :B",
       "select * from t where a = ? and b = ?",
       {"a", "B"}},
      {"where a = :x or b = :X", "where a = ? or b = ?", {"x"}},
      {"where s = ':not' and d = \"a:b\" and e = `c:d`",
       "where s = ':not' and d = \"a:b\" and e = `c:d`",
       {}},
      {"where s = 'it''s :x' and t = :y", "where s = 'it''s :x' and t = ?", {"y"}},
      {"where a = :\"two words\" and b = :'q' and c = :[br]",
       "where a = ? and b = ? and c = ?",
       {"two words", "q", "br"}},
      {"select a::b, 10 : 2 from t", "select a:b, 10 : 2 from t", {}},
      {"where DataOrd = :d1;", "where DataOrd = ?;", {"d1"}},
      {"where x = \":\"", "where x = \":\"", {}},
      {"where a = :1 and b = :p_2", "where a = ? and b = ?", {"1", "p_2"}},
      {"where a = 'unterminated :x", "where a = 'unterminated :x", {}},
      {"where a = :'unterminated", "where a = :'unterminated", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    TParams params;
    EXPECT_EQ(params.ParseSQL(c.sql, true), c.parsed);
    ASSERT_EQ(params.Count(), static_cast<int>(c.names.size()));
    for (size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(params[static_cast<int>(i)]->Name, c.names[i]);
      EXPECT_EQ(params[static_cast<int>(i)]->ParamType, ptInput);
      EXPECT_TRUE(params[static_cast<int>(i)]->IsNull());
    }
  }
  // Without creating, the list stays as it was.
  TParams kept;
  kept.CreateParam(ftInteger, "z", ptInput);
  // With creating off the text is still rewritten, but z stays the only parameter.
  EXPECT_EQ(kept.ParseSQL("a = :b", false), "a = ?");
  EXPECT_EQ(kept.Count(), 1);
}

TEST(ParamsTest, ValuesTypesAndLookups) {
  TParams params;
  params.ParseSQL("select * from t where a = :Fornitore and b = :Prezzo and c = :Day", true);
  params.ParamByName("fornitore")->SetAsString("amazon");
  params.ParamByName("PREZZO")->SetAsFloat(9.5);
  // SetAsDate drops the time: the added 0.5 is gone on reading, and the type becomes ftDate.
  params.ParamByName("Day")->SetAsDate(EncodeDate(2014, 2, 1) + 0.5);
  EXPECT_EQ(params[0]->DataType, ftString);
  EXPECT_TRUE(params[0]->Bound);
  EXPECT_EQ(params[1]->DataType, ftFloat);
  EXPECT_EQ(params[1]->AsString(), "9,5");
  EXPECT_DOUBLE_EQ(params[2]->AsDateTime(), EncodeDate(2014, 2, 1));
  EXPECT_EQ(params[2]->DataType, ftDate);
  try {
    params.ParamByName("nope");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Parameter 'nope' not found");
  }

  TParam untyped;
  untyped.SetValue(Variant::FromInt64(1));
  EXPECT_EQ(untyped.DataType, ftLargeint);
  untyped.Clear();
  EXPECT_TRUE(untyped.IsNull());
  EXPECT_EQ(untyped.AsInteger(), 0);
  EXPECT_EQ(untyped.AsString(), "");
  untyped.SetAsLargeInt(int64_t{1} << 40);
  // 1 << 40 does not fit 32 bits, so AsInteger refuses it.
  EXPECT_THROW(untyped.AsInteger(), EConvertError);

  // Values carry over to a list parsed again from a changed text.
  TParams reparsed;
  reparsed.ParseSQL("select * from t where b = :prezzo and n = :new", true);
  // Matching is by name and ignores case, so the 9.5 of Prezzo reaches prezzo, while new, absent
  // from the source, stays null and unbound.
  reparsed.AssignValues(params);
  EXPECT_DOUBLE_EQ(reparsed[0]->AsFloat(), 9.5);
  EXPECT_TRUE(reparsed[1]->IsNull());
  EXPECT_FALSE(reparsed[1]->Bound);
  TParams copy = params;
  EXPECT_TRUE(copy.IsEqual(params));
  // The copy holds its own parameters: changing it leaves the original unchanged, so the lists
  // differ.
  copy[0]->SetAsString("other");
  EXPECT_FALSE(copy.IsEqual(params));

  // A field's name, type and value.
  auto ds = MakeGoods(1);
  TParam from_field;
  from_field.AssignField(ds->FieldByName("Price"));
  EXPECT_EQ(from_field.Name, "Price");
  EXPECT_EQ(from_field.DataType, ftFloat);
  EXPECT_DOUBLE_EQ(from_field.AsFloat(), 1.5);
}

}  // namespace
}  // namespace veltra::test_support
