/*
 * Tests calendar arithmetic, date and time encoding, and the text forms of dates and times. Day
 * numbers are checked against std::chrono's calendar, and formatted texts are parsed back to the
 * same values. DateTextTest fixes the clock through SetNowProvider before each test and clears it
 * afterwards, so parses that fill in the current year see 2014. The CalendarTest and DateToStrTest
 * tests do not use the clock. The expected texts use Italian day and month names and
 * day/month/year order, which the default settings give.
 */
#include "platform/text/date_text.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/text/exception.h"

namespace veltra {
namespace {

// Fixed clock of 15 June 2014 at 10:00, so StrToDate("15/3") takes 2014 and two-digit years are
// windowed around 2014.
TDateTime FixedNow() { return EncodeDate(2014, 6, 15) + EncodeTime(10, 0, 0, 0); }

class DateTextTest : public ::testing::Test {
 protected:
  void SetUp() override { SetNowProvider(&FixedNow); }
  // Restoring nullptr stops the fixed clock from reaching tests that run later in the same
  // process.
  void TearDown() override { SetNowProvider(nullptr); }
};

// Day numbers against a calendar built independently from the standard library's.
TEST(CalendarTest, DayNumbersMatchTheStandardCalendar) {
  using namespace std::chrono;
  // Day 1 of the engine's numbering is 1 January of year 1, so day d is epoch plus d - 1 days.
  const sys_days epoch = sys_days(year{1} / January / 1);
  int32_t n;
  ASSERT_TRUE(TryDateToDayNumber(1, 1, 1, n));
  EXPECT_EQ(n, 1);
  ASSERT_TRUE(TryDateToDayNumber(1899, 12, 30, n));
  // 693594 is the day number of 30 December 1899, the date that TDateTime encodes as zero.
  EXPECT_EQ(n, 693594);
  // Every day from year 1 to 9999 in steps that visit every month and leap day pattern.
  for (int32_t d = 1; d <= 3652059; d += 13) {
    // Each step checks both directions: the number decodes to chrono's date, and that date encodes
    // back to the same number.
    year_month_day ymd{epoch + days(d - 1)};
    int y, m, dd;
    ASSERT_TRUE(DayNumberToDate(d, y, m, dd)) << d;
    ASSERT_EQ(y, static_cast<int>(ymd.year()));
    ASSERT_EQ(m, static_cast<int>(static_cast<unsigned>(ymd.month())));
    ASSERT_EQ(dd, static_cast<int>(static_cast<unsigned>(ymd.day())));
    ASSERT_TRUE(TryDateToDayNumber(y, m, dd, n));
    ASSERT_EQ(n, d);
  }
  int y, m, dd;
  // 3652059 is 31 December 9999, the last accepted day; the day after it and day 0 are both
  // rejected.
  EXPECT_TRUE(DayNumberToDate(3652059, y, m, dd));
  EXPECT_EQ(y * 10000 + m * 100 + dd, 99991231);
  EXPECT_FALSE(DayNumberToDate(3652060, y, m, dd));
  EXPECT_FALSE(DayNumberToDate(0, y, m, dd));
  // Leap rule: 2000 is divisible by 400 and is a leap year, while 1900 is divisible by 100 but not
  // 400 and is not.
  EXPECT_FALSE(TryDateToDayNumber(2019, 2, 29, n));
  EXPECT_TRUE(TryDateToDayNumber(2000, 2, 29, n));
  EXPECT_FALSE(TryDateToDayNumber(1900, 2, 29, n));
}

TEST(CalendarTest, DateTimeHelpers) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  // 30 and 31 December 1899 are days 0 and 1, so 1 January 1900 is 2.
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_THROW(EncodeDate(2021, 2, 29), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(2100));
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  TDateTime d = EncodeDate(2014, 2, 1);  // a Saturday
  // DayOfWeek counts Sunday as 1, so Saturday is 7; DayOfTheWeek counts Monday as 1, so Saturday
  // is 6.
  EXPECT_EQ(DayOfWeek(d), 7);
  EXPECT_EQ(DayOfTheWeek(d), 6);
  EXPECT_EQ(DayOfWeek(EncodeDate(2014, 2, 2)), 1);
  EXPECT_EQ(DayOfTheYear(EncodeDate(2016, 12, 31)), 366);
  int h, n, s, z;
  DecodeTime(EncodeTime(23, 59, 59, 999), h, n, s, z);
  // Packing the four parts into one number lets one comparison show that 23:59:59.999 survives
  // encoding and decoding.
  EXPECT_EQ(h * 10000000 + n * 100000 + s * 1000 + z, 235959999);
  // Before 1899 the fraction is the time's magnitude.
  TDateTime before = ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0));
  // 29 December 1899 is day -1 and 6:00 is 0.25 of a day; the sum is -1.25, not -0.75.
  EXPECT_EQ(before, -1.25);
  int y, m, dd;
  DecodeDate(before, y, m, dd);
  DecodeTime(before, h, n, s, z);
  EXPECT_EQ(y * 10000 + m * 100 + dd, 18991229);
  EXPECT_EQ(h, 6);
}

TEST_F(DateTextTest, ItalianShortForms) {
  TDateTime dt = EncodeDate(2014, 2, 1) + EncodeTime(9, 5, 7, 0);
  EXPECT_EQ(DateToStr(dt), "01/02/2014");
  EXPECT_EQ(TimeToStr(dt), "09:05:07");
  EXPECT_EQ(DateTimeToStr(dt), "01/02/2014 09:05:07");
  // A value with no time part prints only the date.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2014, 2, 1)), "01/02/2014");
  EXPECT_EQ(FormatDateTime("dddd d mmmm yyyy", dt), "sabato 1 febbraio 2014");
  EXPECT_EQ(FormatDateTime("ddd dd mmm yy 'ore' h:nn", dt), "sab 01 feb 14 ore 9:05");
  EXPECT_EQ(FormatDateTime("hh:mm", dt), "09:05");
  // The am/pm marker switches to a 12-hour clock, so 15:30 shows as 3:30 followed by pm.
  EXPECT_EQ(FormatDateTime("h:nn am/pm", EncodeTime(15, 30, 0, 0)), "3:30 pm");
  EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", EncodeTime(1, 2, 3, 4)), "01:02:03.004");
}

TEST_F(DateTextTest, ParsesInShortDateOrderWithTheYearWindow) {
  EXPECT_EQ(StrToDate("01/02/2014"), EncodeDate(2014, 2, 1));
  EXPECT_EQ(StrToDate(" 1/2/2014 "), EncodeDate(2014, 2, 1));
  EXPECT_EQ(StrToDate("15/3"), EncodeDate(2014, 3, 15));  // the current year
  // Window of 50 years before 2014: 64..99 are 19xx, 00..63 are 20xx.
  EXPECT_EQ(StrToDate("15/03/95"), EncodeDate(1995, 3, 15));
  EXPECT_EQ(StrToDate("15/03/63"), EncodeDate(2063, 3, 15));
  EXPECT_EQ(StrToDate("15/03/64"), EncodeDate(1964, 3, 15));
  // A four-digit year is taken as written, so 0095 is year 95 and the window does not apply.
  EXPECT_EQ(StrToDate("15/03/0095"), EncodeDate(95, 3, 15));
  // Each of these must raise: empty text, day 32, 29 February in a common year, '-' as separator,
  // trailing text, a missing month and a five-digit year.
  for (const char* bad :
       {"", "32/01/2014", "29/02/2014", "01-02-2014", "01/02/2014x", "1/", "01/02/20145"})
    EXPECT_THROW(StrToDate(bad), EConvertError) << bad;
  EXPECT_DOUBLE_EQ(StrToTime("09:05"), EncodeTime(9, 5, 0, 0));
  EXPECT_DOUBLE_EQ(StrToTime("9:05:07"), EncodeTime(9, 5, 7, 0));
  EXPECT_DOUBLE_EQ(StrToTime("3:30 PM"), EncodeTime(15, 30, 0, 0));
  // 12 AM is midnight, so the value is zero.
  EXPECT_DOUBLE_EQ(StrToTime("12:00 AM"), 0.0);
  EXPECT_THROW(StrToTime("25:00"), EConvertError);
  EXPECT_THROW(StrToTime("9"), EConvertError);
  EXPECT_DOUBLE_EQ(StrToDateTime("01/02/2014 09:05:07"),
                   EncodeDate(2014, 2, 1) + EncodeTime(9, 5, 7, 0));
  EXPECT_DOUBLE_EQ(StrToDateTime("01/02/2014"), EncodeDate(2014, 2, 1));
  // A text holding only a time gives a value with no date part.
  EXPECT_DOUBLE_EQ(StrToDateTime("10:30"), EncodeTime(10, 30, 0, 0));
  EXPECT_THROW(StrToDateTime("01/02/2014 nope"), EConvertError);
  // What the short forms write, the parsers read back.
  TDateTime dt = EncodeDate(1987, 12, 31) + EncodeTime(23, 59, 58, 0);
  EXPECT_DOUBLE_EQ(StrToDateTime(DateTimeToStr(dt)), dt);
}

// A date's short text is the same through the quick way for numeric formats as through the
// general formatting, for every usual order, padding and separator, across the calendar (days
// before year 1000, leap days, a time of day that must not show).
TEST(DateToStrTest, NumericShortFormatsWriteWhatTheGeneralFormattingWrites) {
  // Besides plain numeric orders, the list includes formats with a time, a day name and quoted
  // text; DateToStr must still match the "ddddd" output for these.
  const char* formats[] = {"dd/mm/yyyy",     "d/m/yyyy",  "mm/dd/yy",   "yyyy-mm-dd",
                           "d.m.yy",         "yyyy/m/d",  "dd mm yyyy", "dd/mm/yyyy hh:nn",
                           "ddd dd/mm/yyyy", "'giorno' d"};
  for (const char* format : formats) {
    TFormatSettings fs;
    fs.ShortDateFormat = format;
    for (const char separator : {'/', '-'}) {
      fs.DateSeparator = separator;
      for (int year : {1, 9, 10, 99, 100, 999, 1000, 1899, 1900, 2000, 2024, 2026, 9999}) {
        for (int month = 1; month <= 12; ++month) {
          for (int day : {1, 9, 10, 28, 29}) {
            TDateTime dt = 0;
            // Combinations that are not real dates, such as 29 February in a common year, are
            // skipped.
            if (!TryEncodeDate(year, month, day, dt)) continue;
            // Adding 0.75 (18:00) gives a time of day that the date-only text must not show.
            dt += 0.75;
            ASSERT_EQ(DateToStr(dt, fs), FormatDateTime("ddddd", dt, fs))
                << format << " " << year << "-" << month << "-" << day;
          }
        }
      }
    }
  }
  // Default settings give day/month/year order with zero padding and '/' as separator.
  TFormatSettings it;
  EXPECT_EQ(DateToStr(EncodeDate(2026, 3, 7), it), "07/03/2026");
}

}  // namespace
}  // namespace veltra
