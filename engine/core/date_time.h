// Engine dates and times: a date is the day number of the proleptic Gregorian calendar in
// which 1 January 0001 is day 1; a time is milliseconds since midnight; `TZDBDateTime` holds
// both (8 bytes, Date then Time, little-endian in records). Conversions to and from the
// platform's TDateTime (a double of days since 30 December 1899). Pure functions.
#pragma once

#include <cstdint>

#include "platform/text/date_utils.h"

namespace veltra {

struct TZDBDateTime {
  int32_t Date = 0;
  int32_t Time = 0;
  bool operator==(const TZDBDateTime&) const = default;
};

// Stands for "no date" inside a date-time.
constexpr int32_t NullZDBDate = INT32_MIN;
// Day number of 30 December 1899, TDateTime 0.
constexpr int32_t kZDBDateDelta = 693594;
constexpr int32_t kMSecsPerDay = 86400000;

// Truncates toward zero and adds 693594; raises EIntOverflow when the result (or x) does not
// fit a day number.
int32_t DateTimeToZDBDate(TDateTime x);
// d - 693594.
TDateTime ZDBDateToDateTime(int32_t d);
// The time of day of x in milliseconds, 0 to 86399999. The platform keeps the time of a date
// before 1899 as the magnitude of the fraction (-1.25 is 29 December 1899, 06:00), so the
// fraction's magnitude is used; a fraction that rounds to a whole day gives 0.
int32_t DateTimeToZDBTime(TDateTime x);
// The fraction of a day of t milliseconds.
TDateTime ZDBTimeToDateTime(int32_t t);
// Both parts of x; a time that rounds up to a whole day carries into the date.
TZDBDateTime DateTimeToZDBDateTime(TDateTime x);
// Date and time joined as the platform does (the time is subtracted for dates before 1899);
// a NullZDBDate date counts as 30 December 1899.
TDateTime ZDBDateTimeToDateTime(const TZDBDateTime& dt);

// Calendar of day numbers. EncodeZDBDate raises EConvertError for an invalid date.
bool TryEncodeZDBDate(int year, int month, int day, int32_t& result);
int32_t EncodeZDBDate(int year, int month, int day);
// False (and zeros) for day numbers outside 1 January 0001 .. 31 December 9999.
bool DecodeZDBDate(int32_t d, int& year, int& month, int& day);

}  // namespace veltra
