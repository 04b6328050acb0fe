#include "platform/text/number_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/exception.h"

namespace veltra {
namespace {

TEST(NumberTextTest, FloatToStrIsGeneralWith15Digits) {
  struct Case {
    long double v;
    const char* text;
  } cases[] = {
      {1234.5L, "1234,5"},
      {0, "0"},
      {-0.0L, "0"},
      {0.1 + 0.2, "0,3"},
      {1e15L, "1E15"},
      {999999999999999.0L, "999999999999999"},
      {1.5e-7L, "1,5E-7"},
      {0.0001L, "0,0001"},
      {0.00001L, "1E-5"},
      {-2.5L, "-2,5"},
      {1.0L / 3, "0,333333333333333"},
      {2.0L / 3, "0,666666666666667"},
      {123456789012345678.0L, "1,23456789012346E17"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.v), c.text) << static_cast<double>(c.v);
  EXPECT_EQ(FloatToStr(std::numeric_limits<double>::infinity()), "INF");
  EXPECT_EQ(FloatToStr(std::nan("")), "NAN");
}

TEST(NumberTextTest, FloatToStrFRoundsHalfAwayFromZero) {
  EXPECT_EQ(FloatToStrF(123.5, ffFixed, 15, 2), "123,50");
  EXPECT_EQ(FloatToStrF(0.125, ffFixed, 15, 2), "0,13");
  EXPECT_EQ(FloatToStrF(-0.125, ffFixed, 15, 2), "-0,13");
  EXPECT_EQ(FloatToStrF(2.5, ffFixed, 15, 0), "3");
  EXPECT_EQ(FloatToStrF(0.996, ffFixed, 15, 2), "1,00");
  EXPECT_EQ(FloatToStrF(-0.001, ffFixed, 15, 2), "0,00");
  EXPECT_EQ(FloatToStrF(1234567.891, ffNumber, 15, 2), "1.234.567,89");
  EXPECT_EQ(FloatToStrF(1234.5, ffGeneral, 3, 0), "1,23E3");
  EXPECT_EQ(FloatToStrF(1234.5, ffExponent, 4, 2), "1,235E+03");
  EXPECT_EQ(FloatToStrF(0, ffExponent, 3, 3), "0,00E+000");
  EXPECT_EQ(FloatToStrF(-1234.5, ffCurrency, 15, 2), "-\x80 1.234,50");
}

TEST(NumberTextTest, FormatFloatPatterns) {
  struct Case {
    const char* pattern;
    long double v;
    const char* text;
  } cases[] = {
      {"0.00", 123.5L, "123,50"},
      {"0.00", 0.005L, "0,01"},
      {"##0.00", 5.0L, "5,00"},
      {"##0.00", 12345.678L, "12345,68"},
      {"#,##0.00", 1234567.5L, "1.234.567,50"},
      {"#,##0.00", -1234.5L, "-1.234,50"},
      {"#,##0.00", 12.0L, "12,00"},
      {"#.##", 0.5L, ",5"},
      {"0.##", 1.0L, "1"},
      {"000", 7.0L, "007"},
      {"#", 0.0L, ""},
      {"0.00;(0.00);'zero'", -2.5L, "(2,50)"},
      {"0.00;(0.00);'zero'", 0.0L, "zero"},
      {"\x80 #,##0.00", 1500.0L, "\x80 1.500,00"},
      {"0.00E+00", 12345.0L, "1,23E+04"},
      {"0.0E-0", 0.00012L, "1,2E-4"},
      {"", 1234.5L, "1234,5"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.pattern, c.v), c.text) << c.pattern;
}

TEST(NumberTextTest, StrToFloatUsesTheDecimalSeparatorOnly) {
  EXPECT_EQ(StrToFloat("1,5"), 1.5L);
  EXPECT_EQ(StrToFloat("  -12,25e2 "), -1225.0L);
  EXPECT_EQ(StrToFloat("3"), 3.0L);
  EXPECT_EQ(StrToFloat(",5"), 0.5L);
  EXPECT_EQ(StrToFloat("1e-99999"), 0.0L);
  for (const char* bad : {"1.5", "", "-", "1,5x", "e5", "1e", "1.000,5", "1e99999", "NAN"})
    EXPECT_THROW(StrToFloat(bad), EConvertError) << bad;
  TFormatSettings point;
  point.DecimalSeparator = '.';
  EXPECT_EQ(StrToFloat("1.5", point), 1.5L);
  EXPECT_THROW(StrToFloat("1,5", point), EConvertError);
  // Parsing the text that FloatToStr writes gives the value back.
  for (double v : {0.1, 1.0 / 3, 123456.789, -9.87654321e-12}) {
    long double back = StrToFloat(FloatToStr(v));
    EXPECT_NEAR(static_cast<double>(back), v, std::fabs(v) * 1e-14);
  }
}

TEST(NumberTextTest, StrToIntDecimalAndHex) {
  struct Case {
    const char* text;
    int32_t value;
  } good[] = {{"0", 0},
              {"  42", 42},
              {"-2147483648", INT32_MIN},
              {"2147483647", INT32_MAX},
              {"$FF", 255},
              {"$FFFFFFFF", -1},
              {"0x10", 16},
              {"-$10", -16},
              {"+7", 7}};
  for (const auto& c : good) EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
  for (const char* bad :
       {"", " ", "2147483648", "-2147483649", "12 ", "1a", "$", "$100000000", "--1", "1.0"})
    EXPECT_THROW(StrToInt(bad), EConvertError) << bad;
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
  try {
    StrToInt("x1z");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'x1z' is not a valid integer value");
  }
}

TEST(NumberTextTest, CurrencyText) {
  EXPECT_EQ(CurrToStr(12.5), "12,5");
  EXPECT_EQ(CurrToStr(1.23456), "1,2346");
  EXPECT_EQ(CurrToStr(-0.00004), "0");
  EXPECT_DOUBLE_EQ(StrToCurr("1234,56789"), 1234.5679);
  EXPECT_THROW(StrToCurr("1e16"), EConvertError);
}

// Every double gets the digits of its exact value, the same as the long double it widens to:
// 18 significant digits (the most a decimal record holds) compared with the long double's own
// correctly rounded text, over random bit patterns, tiny and huge magnitudes and prices.
TEST(NumberTextTest, DoublesGetTheDigitsOfTheirExactValue) {
  std::vector<double> values = {
      0.1, 0.2 + 0.1, 12.34, 199.99, 1e-310, 5e-324, 1.7976931348623157e308, 123456789012345678.0,
      2.5, 0.125};
  uint64_t bits = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 2000; ++i) {
    bits ^= bits << 13;
    bits ^= bits >> 7;
    bits ^= bits << 17;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d) && d != 0) values.push_back(d);
  }
  for (double d : values) {
    const long double wide = d;
    char buf[64];
    const auto end =
        std::to_chars(buf, buf + sizeof buf, std::fabs(wide), std::chars_format::scientific, 17)
            .ptr;
    std::string digits(1, buf[0]);
    const std::string_view text(buf, static_cast<size_t>(end - buf));
    digits += text.substr(2, text.find('e') - 2);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    EXPECT_EQ(FloatToDecimal(d, 18).Digits, digits) << text;
  }
}


// The digits of a double kept to `keep` significant digits the long way: its 18 digits, rounded
// half away from zero (what FloatToDecimal promises), then trailing zeros dropped.
std::string RoundedDigits(double d, int keep, int& exponent) {
  char buf[64];
  const long double wide = std::fabs(static_cast<long double>(d));
  const auto end = std::to_chars(buf, buf + sizeof buf, wide, std::chars_format::scientific, 17).ptr;
  const std::string_view text(buf, static_cast<size_t>(end - buf));
  std::string digits(1, buf[0]);
  digits += text.substr(2, text.find('e') - 2);
  std::from_chars(text.data() + text.find('e') + 1 + (text[text.find('e') + 1] == '+'),
                  text.data() + text.size(), exponent);
  ++exponent;
  const bool up = digits[static_cast<size_t>(keep)] >= '5';
  digits.resize(static_cast<size_t>(keep));
  if (up) {
    int k = keep - 1;
    while (k >= 0 && digits[static_cast<size_t>(k)] == '9') digits[static_cast<size_t>(k--)] = '0';
    if (k >= 0) {
      ++digits[static_cast<size_t>(k)];
    } else {
      digits.insert(digits.begin(), '1');
      digits.pop_back();
      ++exponent;
    }
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits;
}

// Values of few digits (prices and quantities at every magnitude, and values that are ties at
// the kept digit only in their shortest form, like 0.145) take a shorter route to their digits;
// they must be the digits of the long way for every precision and number of decimals.
TEST(NumberTextTest, FewDigitValuesRoundAsTheirEighteenDigits) {
  std::vector<double> values = {0.145, 2.675, 1.005, 0.5, 9.995, 99.995, 1e15, 123456789012345.0,
                                0.30000000000000004, 1e-300, 4.35, 1234.5};
  uint64_t bits = 0x2545F4914F6CDD1Dull;
  for (int i = 0; i < 3000; ++i) {
    bits ^= bits << 13;
    bits ^= bits >> 7;
    bits ^= bits << 17;
    const double cents = static_cast<double>(static_cast<int64_t>(bits % 2000001) - 1000000);
    values.push_back(cents / 100);
    // Its neighbours: times a power of ten they may round to a whole number they are not.
    values.push_back(std::nextafter(cents / 100, 1e300));
    values.push_back(std::nextafter(cents / 1000, -1e300));
    values.push_back(cents * std::pow(10.0, static_cast<int>((bits >> 24) % 40) - 20));
    values.push_back(std::ldexp(cents, static_cast<int>((bits >> 32) % 60) - 30));
  }
  for (double d : values) {
    if (d == 0) continue;
    for (int precision : {1, 2, 4, 7, 15}) {
      for (int decimals : {0, 2, 9999}) {
        const TFloatRec r = FloatToDecimal(d, precision, decimals);
        int exponent = 0;
        RoundedDigits(d, 17, exponent);  // the exponent before rounding
        const int keep = std::min(precision, decimals == 9999 ? 18 : exponent + decimals);
        if (keep <= 0) continue;  // rounds to zero or to one unit: the long way alone
        int rounded_exponent = 0;
        const std::string digits = RoundedDigits(d, keep, rounded_exponent);
        ASSERT_EQ(r.Digits, digits) << d << " precision " << precision << " decimals " << decimals;
        ASSERT_EQ(r.Exponent, rounded_exponent) << d;
        ASSERT_EQ(r.Negative, d < 0) << d;
      }
    }
  }
}

}  // namespace
}  // namespace veltra
