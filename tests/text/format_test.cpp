/*
 * Checks each Format directive against an expected text under the default settings, where the
 * decimal separator is a comma and the thousands separator a dot. It also checks that too few
 * arguments, wrong argument types and unknown or unfinished directives raise EConvertError, and
 * that passed settings replace the separators.
 */
#include "platform/text/format.h"

#include <gtest/gtest.h>

#include "platform/text/exception.h"
#include "platform/text/format_settings.h"

namespace veltra {
namespace {

struct FormatCase {
  const char* fmt;
  std::initializer_list<FormatArg> args;
  const char* expected;
};

TEST(FormatTest, Directives) {
  const FormatCase cases[] = {
      {"%d", {7}, "7"},
      {"%5d", {42}, "   42"},
      {"%.5d", {42}, "00042"},
      {"%.5d", {-42}, "-00042"},
      {"%-5d|", {42}, "42   |"},
      {"%s and %s", {"a", std::string("b")}, "a and b"},
      {"%.2s", {"abcdef"}, "ab"},
      {"%x", {255}, "FF"},
      {"%u", {-1}, "4294967295"},
      {"%d", {-9223372036854775807LL - 1}, "-9223372036854775808"},
      {"%2.2f", {3.14159}, "3,14"},
      {"%f", {1234.5}, "1234,50"},
      {"%n", {1234567.891}, "1.234.567,89"},
      {"%.0f", {-0.4}, "0"},
      {"%g", {1234.5}, "1234,5"},
      {"%e", {1234.5}, "1,23450000000000E+003"},
      {"%1:s %0:s", {"a", "b"}, "b a"},
      {"%*d", {4, 1}, "   1"},
      {"100%%", {}, "100%"},
      {"%s", {'c'}, "c"},
  };
  // Worked cases: %u with -1 prints the 32-bit unsigned value 4294967295, %1:s picks its argument
  // by index, and %*d takes the width 4 from the list before the value 1.
  for (const auto& c : cases) {
    EXPECT_EQ(Format(c.fmt, c.args), c.expected) << c.fmt;
  }
}

TEST(FormatTest, MismatchedArgumentsRaise) {
  EXPECT_THROW(Format("%d %d", {1}), EConvertError);
  EXPECT_THROW(Format("%d", {"text"}), EConvertError);
  EXPECT_THROW(Format("%s", {1}), EConvertError);
  EXPECT_THROW(Format("%f", {1}), EConvertError);
  EXPECT_THROW(Format("%", {}), EConvertError);
  EXPECT_THROW(Format("%q", {1}), EConvertError);
}

TEST(FormatTest, UsesGivenSeparators) {
  TFormatSettings fs;
  fs.DecimalSeparator = '.';
  fs.ThousandSeparator = ',';
  EXPECT_EQ(Format("%n", {1234.5}, fs), "1,234.50");
  EXPECT_EQ(Format("%.3f", {0.5}, fs), "0.500");
}

}  // namespace
}  // namespace veltra
