// The platform's date-time: a double of days since 30 December 1899, the fraction being the
// time of day (for dates before 1899 the fraction is the magnitude of the time: -1.25 is
// 29 December 1899, 06:00), and its calendar helpers (proleptic Gregorian, years 1 to 9999).
// Pure functions, thread-safe.
#pragma once

#include <cstdint>

namespace veltra {

using TDateTime = double;

constexpr int kHoursPerDay = 24;
constexpr int kMinsPerDay = 24 * 60;
constexpr int kSecsPerDay = kMinsPerDay * 60;
constexpr int kMSecsPerDayInt = kSecsPerDay * 1000;
// Days from 1 January 0001 (day 1) to 30 December 1899.
constexpr int32_t kDateDelta = 693594;

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);  // 0 for an invalid month

// EncodeDate / EncodeTime raise EConvertError "Invalid argument to date encode" /
// "Invalid argument to time encode"; the Try forms answer false instead.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
TDateTime EncodeDate(int year, int month, int day);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
// Joins a date and a time of day as the platform does (the time is subtracted for dates
// before 1899).
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// Zeros (and false) when the date is outside years 1 to 9999 or not finite.
bool DecodeDate(TDateTime dt, int& year, int& month, int& day);
// The time of day; the time part rounds to the nearest millisecond.
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);

// Day of the week, 1 = Sunday to 7 = Saturday (the platform's numbering).
int DayOfWeek(TDateTime dt);
// Day of the week, 1 = Monday to 7 = Sunday.
int DayOfTheWeek(TDateTime dt);
// 1 on 1 January.
int DayOfTheYear(TDateTime dt);

TDateTime DateOf(TDateTime dt);  // the date part, time of day 0
TDateTime TimeOf(TDateTime dt);  // the time of day as a fraction, 0 <= t < 1

// Day numbers of the calendar: 1 January 0001 is day 1.
bool TryDateToDayNumber(int year, int month, int day, int32_t& result);
// False for day numbers outside 1 .. 3652059 (31 December 9999).
bool DayNumberToDate(int32_t day_number, int& year, int& month, int& day);

// Today's date and the time now, local time; a host or a test may replace the source.
using NowProvider = TDateTime (*)();
TDateTime Now();
TDateTime Date();
void SetNowProvider(NowProvider provider);  // nullptr restores the system clock

}  // namespace veltra
