/*
 * Tests a day count where 1 January of year 1 is day 1, checked against the proleptic Gregorian
 * calendar of std::chrono. It also tests conversions between the platform TDateTime (days from 30
 * December 1899 plus a day fraction) and engine date/time pairs (a day number and milliseconds).
 * Rounding, truncation, overflow and negative values are covered.
 */
#include "engine/core/date_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "platform/text/exception.h"

namespace veltra {
namespace {

// Day numbers against the standard library's calendar, an independent count of days.
TEST(ZDBDateTest, DayNumbersMatchAnIndependentCalendar) {
  using namespace std::chrono;
  const sys_days first = sys_days(year{1} / January / 1);
  // Counts days from 0001-01-01 and adds one, so that the first day is 1 as in EncodeZDBDate.
  auto day_number = [&](int y, unsigned m, unsigned d) {
    return static_cast<int32_t>((sys_days(year{y} / month{m} / day{d}) - first).count() + 1);
  };
  EXPECT_EQ(EncodeZDBDate(1, 1, 1), 1);
  EXPECT_EQ(EncodeZDBDate(1899, 12, 30), 693594);
  EXPECT_EQ(day_number(1899, 12, 30), 693594);
  // The years cross the leap-year rules: 100, 1900 and 2100 are not leap years, while 4, 400 and
  // 2000 are.
  const int years[] = {1, 4, 99, 100, 399, 400, 1582, 1899, 1900, 1999, 2000, 2020, 2100, 9999};
  for (int y : years) {
    for (unsigned m = 1; m <= 12; ++m) {
      unsigned last =
          static_cast<unsigned>((year_month_day_last(year{y}, month_day_last(month{m}))).day());
      for (unsigned d : {1u, 15u, last}) {
        int32_t n = EncodeZDBDate(y, static_cast<int>(m), static_cast<int>(d));
        ASSERT_EQ(n, day_number(y, m, d)) << y << "-" << m << "-" << d;
        int yy, mm, dd;
        ASSERT_TRUE(DecodeZDBDate(n, yy, mm, dd));
        // Packs the date as yyyymmdd so one comparison covers year, month and day.
        ASSERT_EQ(yy * 10000 + mm * 100 + dd, y * 10000 + static_cast<int>(m * 100 + d));
      }
    }
  }
  // 2021 is not a leap year, so 29 February is refused.
  EXPECT_THROW(EncodeZDBDate(2021, 2, 29), EConvertError);
}

TEST(ZDBDateTest, PlatformDateTimes) {
  EXPECT_EQ(DateTimeToZDBDate(0.0), 693594);
  EXPECT_EQ(DateTimeToZDBDate(1.99), 693595);
  // -1.25 truncates to -1, one day before 693594.
  EXPECT_EQ(DateTimeToZDBDate(-1.25), 693593);  // truncated toward zero
  EXPECT_EQ(ZDBDateToDateTime(693595), 1.0);
  // 3e9 lies outside the 32-bit day range, and NaN has no day, so both raise EIntOverflow.
  EXPECT_THROW(DateTimeToZDBDate(3e9), EIntOverflow);
  EXPECT_THROW(DateTimeToZDBDate(std::nan("")), EIntOverflow);
  // 0.75 of 86,400,000 ms is 64,800,000 (18:00).
  EXPECT_EQ(DateTimeToZDBTime(0.75), 64800000);
  // The time is taken from the fraction's magnitude: 0.25 gives 21,600,000 ms (06:00).
  EXPECT_EQ(DateTimeToZDBTime(-1.25), 21600000);  // the time of a date before 1899
  EXPECT_EQ(ZDBTimeToDateTime(64800000), 0.75);
  // A time that rounds to a whole day is the next day's midnight.
  TZDBDateTime dt = DateTimeToZDBDateTime(41.9999999999);
  // The fraction 0.9999999999 times 86,400,000 rounds up to a whole day, so day 41 becomes day 42
  // at time 0.
  EXPECT_EQ(dt, (TZDBDateTime{693594 + 42, 0}));
  TZDBDateTime before{693593, 21600000};
  // Day 693593 is -1; adding a 06:00 time moves the value further below zero, to -1.25.
  EXPECT_EQ(ZDBDateTimeToDateTime(before), -1.25);
  EXPECT_EQ(DateTimeToZDBDateTime(-1.25), before);
  EXPECT_EQ(ZDBDateTimeToDateTime({NullZDBDate, 43200000}), 0.5);
}

}  // namespace
}  // namespace veltra
