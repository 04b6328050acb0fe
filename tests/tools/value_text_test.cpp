// The values the shell reads from CSV files: ISO and Italian numbers, dates and times, and the
// texts that are none of them.
#include "platform/csv/value_text.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/text/date_utils.h"
#include "platform/text/number_text.h"

namespace veltra::shell {
namespace {

// Both the point-decimal and the comma-decimal forms are taken. Thousands groups must have three
// digits, so "1.23,4" fails. Mixed or repeated separators, inner spaces, "inf" and the overflowing
// "1e400" are refused. Outer spaces and a single "+" are accepted.
TEST(ValueTextTest, NumbersInBothForms) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {"12.5", true, 12.5},
      {"-0.25", true, -0.25},
      {"1e3", true, 1000},
      {"12,5", true, 12.5},
      {"1.234,56", true, 1234.56},
      {"-1.234.567,5", true, -1234567.5},
      {"1.23,4", false, 0},
      {"1,2,3", false, 0},
      {"12.5.1", false, 0},
      {"dieci", false, 0},
      {"", false, 0},
      {"1 234", false, 0},
      {" 7 ", true, 7},
      {"inf", false, 0},
      {"+3.5", true, 3.5},
      {"+-3", false, 0},
      {"1e", false, 0},
      {".5", true, 0.5},
      {"1e400", false, 0},
      {"0.1", true, 0.1},
  };
  for (const Case& c : cases) {
    double v = 0;
    EXPECT_EQ(ParseNumber(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
  // ParseInteger takes INT64_MIN exactly but refuses one more than INT64_MAX. It refuses hex and
  // decimal points too.
  int64_t i = 0;
  EXPECT_TRUE(ParseInteger("-9223372036854775808", i));
  EXPECT_EQ(i, INT64_MIN);
  EXPECT_FALSE(ParseInteger("9223372036854775808", i));
  EXPECT_FALSE(ParseInteger("0x10", i));
  EXPECT_FALSE(ParseInteger("1.0", i));
}

// The fast number texts write what the general float format writes, across magnitudes,
// roundings at the fifteenth digit, signs and the exponent limits.
TEST(ValueTextTest, NumberTextsMatchTheGeneralFloatFormat) {
  // These values cover the cases the title names. 0.1 + 0.2 rounds at the fifteenth digit. 1e14 to
  // 1e16 and 1e20 straddle magnitudes. 5e-324 is the smallest denormal, and 4503599627370497 is
  // 2^52 + 1.
  const double values[] = {0.0,
                           -0.0,
                           1.0,
                           -1.5,
                           0.1 + 0.2,
                           2.5,
                           1234.75,
                           1e14,
                           1e15,
                           1e16,
                           1e20,
                           123456789012345678.0,
                           1e-4,
                           1.5e-5,
                           -2.5e-7,
                           1e-300,
                           1.7e308,
                           0.000123456789,
                           1.0 / 3,
                           2.0 / 3,
                           99999.99,
                           5e-324,
                           4503599627370497.0};
  for (double v : values) EXPECT_EQ(FloatText(v), FloatToStr(v, PointSettings())) << v;
  // Multiplying by 7.3 from 1e-9 up to 1e21 checks about 35 magnitudes. The -v / 3 values add
  // negatives with long fractions.
  for (double v = 1e-9; v < 1e21; v *= 7.3) {
    EXPECT_EQ(FloatText(v), FloatToStr(v, PointSettings())) << v;
    EXPECT_EQ(FloatText(-v / 3), FloatToStr(-v / 3, PointSettings())) << v;
  }
  // INT64_MIN cannot be negated in int64_t, so it needs its own text path.
  EXPECT_EQ(IntegerText(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(IntegerText(0), "0");
  EXPECT_EQ(IntegerText(4000000000), "4000000000");
}

TEST(ValueTextTest, DatesAndTimesInBothForms) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // 2024 is a leap year, so February 29 is valid there and refused in 2023.
  const double d = EncodeDate(2024, 2, 29);
  // ISO, slash and dot day-first dates are taken. An optional time may follow after a space or
  // "T", with milliseconds. Two-digit years, mixed separators and hour 25 are refused.
  const Case cases[] = {
      {"2024-02-29", true, d},
      {"29/02/2024", true, d},
      {"29.02.2024", true, d},
      {"2024-02-29 13:45", true, d + EncodeTime(13, 45, 0, 0)},
      {"29/02/2024 13:45:07", true, d + EncodeTime(13, 45, 7, 0)},
      {"2024-02-29T13:45:07.5", true, d + EncodeTime(13, 45, 7, 500)},
      {"2023-02-29", false, 0},
      {"29/02/24", false, 0},
      {"29/02-2024", false, 0},
      {"2024-02-29 25:00", false, 0},
      {"oggi", false, 0},
  };
  for (const Case& c : cases) {
    double v = 0;
    EXPECT_EQ(ParseDateTime(c.text, v), c.ok) << c.text;
    if (c.ok) {
      // Times are fractions of a day, so values are compared within 1e-9 rather than exactly.
      EXPECT_NEAR(v, c.value, 1e-9) << c.text;
    }
  }
  double v = 0;
  // ParseDate alone refuses a trailing time, while ParseTime reads one alone.
  EXPECT_FALSE(ParseDate("2024-02-29 10:00", v));
  EXPECT_TRUE(ParseTime("07:05:03", v));
  EXPECT_NEAR(v, EncodeTime(7, 5, 3, 0), 1e-9);
  bool b = false;
  // ParseBoolean takes words, including one written in UTF-8 bytes, and refuses a word it does not
  // know.
  EXPECT_TRUE(ParseBoolean("S\xC3\xAC", b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(ParseBoolean("falso", b));
  EXPECT_FALSE(b);
  EXPECT_FALSE(ParseBoolean("forse", b));
}

}  // namespace
}  // namespace veltra::shell
