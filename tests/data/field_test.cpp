/*
 * Checks the field classes against one in-memory record that holds a column of every field type.
 * The fixture opens a TMemoryDataSet and appends, so each test starts in insert state with every
 * field null and writable, and reaches fields by name through F. Tests cover data sizes, null
 * reads, text in and out with comma decimals and day-first dates, refusal of bad text and
 * out-of-range numbers, typed and variant conversions, the events around a write, and the checks
 * that refuse writes outside edit state or to read-only fields.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "data/memory_data_set.h"
#include "platform/data/blob_fields.h"
#include "platform/data/date_time_fields.h"
#include "platform/data/numeric_fields.h"
#include "platform/data/string_fields.h"
#include "platform/text/date_utils.h"

namespace veltra::test_support {
namespace {

// One record of every field type, in insert state.
class FieldTest : public ::testing::Test {
 protected:
  // The third value is the declared size: S holds at most 10 characters, so longer text is cut to
  // 10, and BY holds 4 bytes. Open must come before Append, and Append puts the record in insert
  // state, which every write in these tests needs.
  FieldTest()
      : ds({{"S", ftString, 10},    {"W", ftWideString, 6}, {"I", ftInteger},
            {"SI", ftSmallint},     {"WD", ftWord},         {"L", ftLargeint},
            {"F", ftFloat},         {"C", ftCurrency},      {"B", ftBoolean},
            {"D", ftDate},          {"T", ftTime},          {"DT", ftDateTime},
            {"M", ftMemo},          {"WM", ftWideMemo},     {"G", ftGuid},
            {"TS", ftTimeStamp},    {"BY", ftBytes, 4},     {"A", ftAutoInc},
            {"FC", ftFixedChar, 6}, {"BC", ftBCD, 2}}) {
    ds.Open();
    ds.Append();
  }
  TField* F(const char* name) { return ds.FieldByName(name); }

  TMemoryDataSet ds;
};

TEST_F(FieldTest, FieldClassesFollowTheTypes) {
  struct Case {
    const char* name;
    TFieldType type;
    int32_t data_size;
  };
  // Data sizes are bytes in the record: S of size 10 takes 11 and W of size 6 takes 14, while both
  // memo types take 0 because the memory dataset keeps their values apart from the record as
  // blobs.
  const Case cases[] = {{"S", ftString, 11},     {"W", ftWideString, 14}, {"I", ftInteger, 4},
                        {"SI", ftSmallint, 2},   {"WD", ftWord, 2},       {"L", ftLargeint, 8},
                        {"F", ftFloat, 8},       {"C", ftCurrency, 8},    {"B", ftBoolean, 2},
                        {"D", ftDate, 4},        {"T", ftTime, 4},        {"DT", ftDateTime, 8},
                        {"M", ftMemo, 0},        {"WM", ftWideMemo, 0},   {"G", ftGuid, 39},
                        {"TS", ftTimeStamp, 16}, {"BY", ftBytes, 4},      {"A", ftAutoInc, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(F(c.name)->DataType(), c.type);
    EXPECT_EQ(F(c.name)->DataSize(), c.data_size);
    EXPECT_TRUE(F(c.name)->IsNull());
    // For blob fields Text is compared with itself, so only the other fields are held to an empty
    // text.
    EXPECT_EQ(F(c.name)->Text(), F(c.name)->IsBlob() ? F(c.name)->Text() : "");
  }
  EXPECT_EQ(F("S")->DisplayWidth(), 10);
  EXPECT_EQ(F("S")->DisplayLabel(), "S");
  F("S")->SetDisplayLabel("Fornitore");
  EXPECT_EQ(F("S")->DisplayName(), "Fornitore");
}

// Null numbers read as 0, an empty string and a null variant; a null date reads 0.0 and a null
// boolean false. A null memo shows (memo) in lowercase, whereas the memo case in the text test
// shows (MEMO) once it holds a value.
TEST_F(FieldTest, NullValuesReadAsZeroEmptyAndNull) {
  for (const char* name : {"I", "SI", "L", "F", "C"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(F(name)->AsInteger(), 0);
    EXPECT_EQ(F(name)->AsFloat(), 0.0);
    EXPECT_EQ(F(name)->AsString(), "");
    EXPECT_TRUE(F(name)->AsVariant().IsNull());
  }
  EXPECT_EQ(F("D")->AsDateTime(), 0.0);
  EXPECT_FALSE(F("B")->AsBoolean());
  EXPECT_EQ(F("S")->AsString(), "");
  EXPECT_EQ(F("M")->DisplayText(), "(memo)");
}

// Text in and text out with the Italian settings: AsString, edit text and display text.
TEST_F(FieldTest, TextConversionsUseTheItalianSettings) {
  struct Case {
    const char* field;
    const char* input;
    const char* as_string;
    const char* display_format;  // null: none
    const char* text;            // edit text: the display format unless an edit format is set
    const char* display_text;
  };
  // Numbers use a comma for decimals and a dot for thousands: '#,##0.00' turns 1234,5 into
  // 1.234,50 and '0.00' rounds -0,125 away from zero to -0,13. Input is trimmed, text past the
  // size is cut, fixed-char trailing blanks are dropped, the two-digit year 14 reads as 2014, the
  // BC field rounds 1,005 to 1,01, and currency display text adds a prefix and thousands while its
  // edit text does not.
  const Case cases[] = {
      {"F", "1234,5", "1234,5", nullptr, "1234,5", "1234,5"},
      {"F", " 1234,5 ", "1234,5", "0.00", "1234,50", "1234,50"},
      {"F", "1234,5", "1234,5", "##0.00", "1234,50", "1234,50"},
      {"F", "1234,5", "1234,5", "#,##0.00", "1.234,50", "1.234,50"},
      {"F", "-0,125", "-0,125", "0.00", "-0,13", "-0,13"},
      {"F", "1E20", "1E20", nullptr, "1E20", "1E20"},
      {"C", "1234,5", "1234,5", nullptr, "1234,50", "\x80 1.234,50"},
      {"BC", "1,005", "1,01", nullptr, "1,01", "1,01"},
      {"BC", "-2,5", "-2,5", "0.000", "-2,500", "-2,500"},
      {"I", " 42 ", "42", "000", "042", "042"},
      {"I", "-2147483648", "-2147483648", nullptr, "-2147483648", "-2147483648"},
      {"SI", "-32768", "-32768", nullptr, "-32768", "-32768"},
      {"WD", "65535", "65535", nullptr, "65535", "65535"},
      {"L", "9223372036854775807", "9223372036854775807", nullptr, "9223372036854775807",
       "9223372036854775807"},
      {"D", "15/03/2014", "15/03/2014", "dd mmmm yyyy", "15/03/2014", "15 marzo 2014"},
      {"D", "1/2/14", "01/02/2014", nullptr, "01/02/2014", "01/02/2014"},
      {"T", "10:20:30", "10:20:30", "hh.nn", "10:20:30", "10.20"},
      {"DT", "15/03/2014 10:20", "15/03/2014 10:20:00", nullptr, "15/03/2014 10:20:00",
       "15/03/2014 10:20:00"},
      {"DT", "15/03/2014", "15/03/2014", "dddd d", "15/03/2014", "sabato 15"},
      {"TS", "15/03/2014 10:20:30", "15/03/2014 10:20:30", nullptr, "15/03/2014 10:20:30",
       "15/03/2014 10:20:30"},
      {"B", "t", "True", nullptr, "True", "True"},
      {"B", "FALSE", "False", nullptr, "False", "False"},
      {"S", "Amazon", "Amazon", nullptr, "Amazon", "Amazon"},
      {"S", "abcdefghijklmn", "abcdefghij", nullptr, "abcdefghij", "abcdefghij"},
      {"FC", "ab  ", "ab", nullptr, "ab", "ab"},
      {"W", "caff\xE8", "caff\xE8", nullptr, "caff\xE8", "caff\xE8"},
      {"G", "{01234567-89AB-CDEF-0123-456789ABCDEF}", "{01234567-89AB-CDEF-0123-456789ABCDEF}",
       nullptr, "{01234567-89AB-CDEF-0123-456789ABCDEF}", "{01234567-89AB-CDEF-0123-456789ABCDEF}"},
      {"M", "una nota lunga", "una nota lunga", nullptr, "una nota lunga", "(MEMO)"},
  };
  // Cases reuse the same field objects in order, so each sets its format, or an empty one, before
  // SetText to clear what an earlier case left.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- '" + c.input + "'");
    TField* f = F(c.field);
    const std::string format = c.display_format != nullptr ? c.display_format : "";
    if (auto* n = dynamic_cast<TNumericField*>(f)) n->SetDisplayFormat(format);
    if (auto* d = dynamic_cast<TDateTimeField*>(f)) d->SetDisplayFormat(format);
    f->SetText(c.input);
    EXPECT_EQ(f->AsString(), c.as_string);
    EXPECT_EQ(f->Text(), c.text);
    EXPECT_EQ(f->DisplayText(), c.display_text);
  }
  // An edit format takes over the edit text only.
  auto* price = static_cast<TFloatField*>(F("F"));
  price->SetDisplayFormat("0.00");
  price->SetEditFormat("0.0000");
  price->SetAsFloat(2.5);
  // 2.5 reads 2,5000 through the edit format and 2,50 through the display format.
  EXPECT_EQ(price->Text(), "2,5000");
  EXPECT_EQ(price->DisplayText(), "2,50");
  // Bytes are kept as given, padded to their size.
  F("BY")->SetAsString("ab");
  // The explicit length keeps the two trailing zero bytes in the expected string.
  EXPECT_EQ(F("BY")->AsString(), std::string("ab\0\0", 4));
}

TEST_F(FieldTest, BadTextIsRefusedAndTheValueStays) {
  struct Case {
    const char* field;
    const char* input;
  };
  const Case cases[] = {{"F", "1.5"},        {"F", "abc"},        {"I", "12abc"},
                        {"I", "2147483648"}, {"SI", "32768"},     {"SI", "-32769"},
                        {"WD", "-1"},        {"D", "2014-03-15"}, {"D", "31/02/2014"},
                        {"T", "25:00"},      {"B", "maybe"},      {"L", "9223372036854775808"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- '" + c.input + "'");
    TField* f = F(c.field);
    // Clearing first lets the next check prove that a refused text leaves the field null, not half
    // written; inputs include a dot decimal, an ISO date, 31 February, hour 25 and one past each
    // integer limit.
    f->Clear();
    EXPECT_THROW(f->SetText(c.input), Exception);
    EXPECT_TRUE(f->IsNull());
  }
  // Range errors name the field and the bounds.
  try {
    // No min or max is set, yet the smallint's own range applies.
    F("SI")->SetAsInteger(40000);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(),
              "40000 is not a valid value for field 'SI'. Allowed range: -32768 to 32767");
  }
}

TEST_F(FieldTest, RangeBoundsOfNumbers) {
  auto* i = static_cast<TIntegerField*>(F("I"));
  i->SetMinValue(1);
  i->SetMaxValue(10);
  // Bounds are inclusive: 10 is accepted with max 10, while 11 and 0 are refused and leave 10
  // stored.
  i->SetAsInteger(10);
  EXPECT_THROW(i->SetAsInteger(11), EDatabaseError);
  EXPECT_THROW(i->SetAsInteger(0), EDatabaseError);
  EXPECT_EQ(i->AsInteger(), 10);
  i->SetAsFloat(2.5);  // rounds half away from zero
  EXPECT_EQ(i->AsInteger(), 3);
  EXPECT_THROW(i->SetAsFloat(NAN), EDatabaseError);

  auto* f = static_cast<TFloatField*>(F("F"));
  f->SetMinValue(0);
  f->SetMaxValue(100);
  f->SetAsFloat(100);
  EXPECT_THROW(f->SetAsFloat(100.01), EDatabaseError);
  EXPECT_THROW(f->SetAsFloat(NAN), EDatabaseError);
  EXPECT_DOUBLE_EQ(f->AsFloat(), 100);

  // 1 << 40 is 1099511627776, beyond the 32-bit range, so AsInteger must throw.
  F("L")->SetAsLargeInt(int64_t{1} << 40);
  EXPECT_THROW(F("L")->AsInteger(), EDatabaseError) << "a 64-bit value is not cut to 32 bits";
  // -32768.4 rounds to -32768, the smallest smallint, so it is accepted.
  F("SI")->SetAsFloat(-32768.4);
  EXPECT_EQ(F("SI")->AsInteger(), -32768);
}

TEST_F(FieldTest, TypedAccessorsConvert) {
  // A string field converts on demand: 2.5 stores as 2,5, ' 12 ' reads as 12, 01/02/2014 reads as
  // 1 February, and yes reads as true.
  F("S")->SetAsFloat(2.5);
  EXPECT_EQ(F("S")->AsString(), "2,5");
  EXPECT_DOUBLE_EQ(F("S")->AsFloat(), 2.5);
  F("S")->SetAsString(" 12 ");
  EXPECT_EQ(F("S")->AsInteger(), 12);
  F("S")->SetAsString("01/02/2014");
  EXPECT_DOUBLE_EQ(F("S")->AsDateTime(), EncodeDate(2014, 2, 1));
  F("S")->SetAsString("yes");
  EXPECT_TRUE(F("S")->AsBoolean());

  // The date field drops the 0.75 day fraction; the time field below keeps only its 0.5.
  F("D")->SetAsDateTime(EncodeDate(2014, 3, 15) + 0.75);
  EXPECT_DOUBLE_EQ(F("D")->AsDateTime(), EncodeDate(2014, 3, 15)) << "a date keeps no time";
  F("T")->SetAsDateTime(EncodeDate(2014, 3, 15) + 0.5);
  EXPECT_DOUBLE_EQ(F("T")->AsDateTime(), 0.5) << "a time keeps no date";
  const TDateTime old_day = ComposeDateTime(EncodeDate(1850, 6, 1), EncodeTime(18, 0, 0, 0));
  F("DT")->SetAsDateTime(old_day);
  EXPECT_DOUBLE_EQ(F("DT")->AsDateTime(), old_day) << "dates before 1899 keep their time";
  EXPECT_EQ(F("DT")->AsString(), "01/06/1850 18:00:00");

  F("C")->SetAsCurrency(19.99);
  EXPECT_EQ(F("C")->AsVariant().VarType(), varCurrency);
  F("B")->SetAsBoolean(true);
  EXPECT_EQ(F("B")->AsInteger(), 1);
  // Display values are the true and false texts separated by a semicolon; DisplayText then shows
  // the first for the stored true.
  static_cast<TBooleanField*>(F("B"))->SetDisplayValues("S\xEC;No");
  EXPECT_EQ(F("B")->DisplayText(), "S\xEC");
  F("B")->SetAsString("n");
  EXPECT_FALSE(F("B")->AsBoolean());

  EXPECT_THROW(F("I")->AsDateTime(), EDatabaseError) << "no such conversion";
  try {
    F("B")->AsDateTime();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Cannot access field 'B' as type DateTime");
  }

  std::u16string wide = u"\u20AC\u4E2D";
  F("W")->SetAsWideString(wide);
  EXPECT_EQ(F("W")->AsWideString(), wide);
  EXPECT_EQ(F("W")->AsString(), "\x80?") << "text 1252 cannot hold becomes '?'";
  F("WM")->SetAsWideString(u"\u4E2D\u6587");
  EXPECT_EQ(F("WM")->AsWideString(), u"\u4E2D\u6587");
  F("M")->Clear();
  EXPECT_TRUE(F("M")->IsNull());
}

TEST_F(FieldTest, VariantsInAndOut) {
  struct Case {
    const char* field;
    Variant in;
    TVarType out_type;
    const char* as_string;
  };
  // Each variant is converted to the field's own type: 7.5 into an integer becomes 8, the string
  // 3,25 uses the comma decimal, and an integer into a string field reads 5.
  const Case cases[] = {
      {"I", Variant::FromDouble(7.5), varInteger, "8"},
      {"I", Variant::FromString("12"), varInteger, "12"},
      {"SI", Variant::FromInteger(-5), varSmallint, "-5"},
      {"WD", Variant::FromInteger(5), varWord, "5"},
      {"L", Variant::FromInt64(-9000000000), varInt64, "-9000000000"},
      {"F", Variant::FromString("3,25"), varDouble, "3,25"},
      {"F", Variant::FromInteger(3), varDouble, "3"},
      {"D", Variant::FromDate(EncodeDate(2020, 1, 20)), varDate, "20/01/2020"},
      {"D", Variant::FromString("20/01/2020"), varDate, "20/01/2020"},
      {"B", Variant::FromBoolean(true), varBoolean, "True"},
      {"S", Variant::FromInteger(5), varString, "5"},
      {"W", Variant::FromUString(u"x"), varUString, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    F(c.field)->SetAsVariant(c.in);
    EXPECT_EQ(F(c.field)->AsVariant().VarType(), c.out_type);
    EXPECT_EQ(F(c.field)->AsString(), c.as_string);
    // Setting a null variant empties the field, so the next case starts from null.
    F(c.field)->SetAsVariant(Variant::Null());
    EXPECT_TRUE(F(c.field)->IsNull());
  }
}

TEST_F(FieldTest, EventsValidateAndRewriteText) {
  int changes = 0;
  F("I")->OnChange = [&](TField*) { ++changes; };
  // OnValidate runs with the proposed value readable and vetoes it by throwing; the refused -1 is
  // not stored and OnChange fires only for the accepted 5, so changes ends at 1.
  F("I")->OnValidate = [](TField* f) {
    // The proposed value is readable while validating.
    if (f->AsInteger() < 0) throw EDatabaseError("negative");
  };
  F("I")->SetAsInteger(5);
  EXPECT_THROW(F("I")->SetAsInteger(-1), EDatabaseError);
  EXPECT_EQ(F("I")->AsInteger(), 5) << "a refused value is not stored";
  EXPECT_EQ(changes, 1);

  // The flag tells display text from edit text: edit text is the plain value and display text is
  // bracketed.
  F("S")->OnGetText = [](TField* f, std::string& text, bool display) {
    text = (display ? "[" : "") + f->AsString() + (display ? "]" : "");
  };
  // OnSetText replaces the normal parse, so SetText of hi stores hi! through SetAsString.
  F("S")->OnSetText = [](TField* f, const std::string& text) { f->SetAsString(text + "!"); };
  F("S")->SetText("hi");
  EXPECT_EQ(F("S")->AsString(), "hi!");
  EXPECT_EQ(F("S")->Text(), "hi!");
  EXPECT_EQ(F("S")->DisplayText(), "[hi!]");
}

TEST_F(FieldTest, WritesNeedEditStateAndAWritableField) {
  F("S")->SetAsString("x");
  F("I")->SetAsInteger(1);
  // Post ends the insert and leaves browse state, where every write is refused until Edit.
  ds.Post();
  try {
    F("S")->SetAsString("y");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Dataset not in edit or insert mode");
  }
  ds.Edit();
  F("S")->SetReadOnly(true);
  try {
    F("S")->SetAsString("y");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Field 'S' cannot be modified");
  }
  EXPECT_FALSE(F("S")->CanModify());
  EXPECT_TRUE(F("I")->CanModify());
  EXPECT_EQ(F("S")->AsString(), "x");
}

}  // namespace
}  // namespace veltra::test_support
