// The values the shell reads from CSV files: ISO and Italian numbers, dates and times, and the
// texts that are none of them.
#include "tools/veltra/value_text.h"

#include <gtest/gtest.h>

#include "platform/text/date_utils.h"

namespace veltra::shell {
namespace {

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
  };
  for (const Case& c : cases) {
    double v = 0;
    EXPECT_EQ(ParseNumber(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
  int64_t i = 0;
  EXPECT_TRUE(ParseInteger("-9223372036854775808", i));
  EXPECT_EQ(i, INT64_MIN);
  EXPECT_FALSE(ParseInteger("9223372036854775808", i));
  EXPECT_FALSE(ParseInteger("0x10", i));
  EXPECT_FALSE(ParseInteger("1.0", i));
}

TEST(ValueTextTest, DatesAndTimesInBothForms) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  const double d = EncodeDate(2024, 2, 29);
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
      EXPECT_NEAR(v, c.value, 1e-9) << c.text;
    }
  }
  double v = 0;
  EXPECT_FALSE(ParseDate("2024-02-29 10:00", v));
  EXPECT_TRUE(ParseTime("07:05:03", v));
  EXPECT_NEAR(v, EncodeTime(7, 5, 3, 0), 1e-9);
  bool b = false;
  EXPECT_TRUE(ParseBoolean("S\xC3\xAC", b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(ParseBoolean("falso", b));
  EXPECT_FALSE(b);
  EXPECT_FALSE(ParseBoolean("forse", b));
}

}  // namespace
}  // namespace veltra::shell
