// Calendar arithmetic of the proleptic Gregorian calendar on day numbers (1 January 0001 is
// day 1), and the TDateTime helpers built on it.
#include "platform/text/date_utils.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>

#include "platform/text/exception.h"

namespace veltra {
namespace {

// The day number of the last day DayNumberToDate accepts.
constexpr int32_t kMaxDayNumber = 3652059;  // 31 December 9999
// Days before each month, with a second row for leap years; entry 12 is the length of the year,
// and DaysInMonth is the difference of neighbouring entries.
constexpr int kCumDays[2][13] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
                                 {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

// When null, Now reads the system clock. It is atomic so that SetNowProvider may run while other
// threads call Now.
std::atomic<NowProvider> g_now_provider{nullptr};

TDateTime SystemNow() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  // The clock is read in the local time zone.
  localtime_r(&t, &tm);
  int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  // A leap second (tm_sec 60) is clamped to 59, since EncodeTime rejects 60.
  return ComposeDateTime(EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                         EncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec < 60 ? tm.tm_sec : 59, ms));
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  // A month outside 1 to 12 gives 0.
  if (month < 1 || month > 12) return 0;
  int leap = IsLeapYear(year) ? 1 : 0;
  return kCumDays[leap][month] - kCumDays[leap][month - 1];
}

bool TryDateToDayNumber(int year, int month, int day, int32_t& result) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return false;
  int y = year - 1;
  // Days in earlier years, plus leap days in earlier years, plus days before the month, plus the
  // day: 1 January 0001 gives 0 + 0 + 1 = 1.
  result =
      y * 365 + y / 4 - y / 100 + y / 400 + kCumDays[IsLeapYear(year) ? 1 : 0][month - 1] + day;
  return true;
}

bool DayNumberToDate(int32_t day_number, int& year, int& month, int& day) {
  if (day_number < 1 || day_number > kMaxDayNumber) {
    year = month = day = 0;
    return false;
  }
  // Whole cycles of 400, 100, 4 and 1 years before the day.
  int32_t t = day_number - 1;
  int y = 1;
  y += (t / 146097) * 400;
  t %= 146097;
  int c = t / 36524;
  if (c == 4) c = 3;  // the last day of a 400-year cycle
  y += c * 100;
  t -= c * 36524;
  y += (t / 1461) * 4;
  t %= 1461;
  int q = t / 365;
  if (q == 4) q = 3;  // the last day of a 4-year cycle
  y += q;
  t -= q * 365;
  const int* cum = kCumDays[IsLeapYear(y) ? 1 : 0];
  int m = 1;
  while (t >= cum[m]) ++m;
  year = y;
  month = m;
  day = t - cum[m - 1] + 1;
  return true;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  int32_t n;
  if (!TryDateToDayNumber(year, month, day, n)) return false;
  // kDateDelta shifts the day number to the TDateTime day count.
  result = static_cast<TDateTime>(n - kDateDelta);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime r;
  if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result) {
  if (hour < 0 || hour >= 24 || min < 0 || min >= 60 || sec < 0 || sec >= 60 || msec < 0 ||
      msec >= 1000)
    return false;
  // The time is a fraction of a day: the total milliseconds divided by the milliseconds per day.
  result = (((hour * 60 + min) * 60 + sec) * 1000 + msec) / static_cast<double>(kMSecsPerDayInt);
  return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime r;
  if (!TryEncodeTime(hour, min, sec, msec, r))
    throw EConvertError("Invalid argument to time encode");
  return r;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
  date = std::trunc(date);
  // Only the magnitude of time's fraction is kept. For a negative date it is subtracted, so date
  // -1 with time 0.25 gives -1.25.
  time = std::fabs(time - std::trunc(time));
  return date < 0 ? date - time : date + time;
}

bool DecodeDate(TDateTime dt, int& year, int& month, int& day) {
  if (!std::isfinite(dt) || std::fabs(dt) > 4.0e6) {
    year = month = day = 0;
    return false;
  }
  // A time that rounds up to a whole day belongs to the next day, as DecodeTime rounds it.
  double whole = std::trunc(dt);
  double ms = std::round(std::fabs(dt - whole) * kMSecsPerDayInt);
  // For example, a fraction that rounds to a full day of milliseconds moves to the next day, while
  // DecodeTime wraps the same value to 00:00:00.000.
  if (ms >= kMSecsPerDayInt) whole += dt < 0 ? -1 : 1;
  return DayNumberToDate(static_cast<int32_t>(whole) + kDateDelta, year, month, day);
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) {
  if (!std::isfinite(dt)) {
    hour = min = sec = msec = 0;
    return;
  }
  double frac = std::fabs(dt - std::trunc(dt));
  int64_t ms = static_cast<int64_t>(std::round(frac * kMSecsPerDayInt)) % kMSecsPerDayInt;
  hour = static_cast<int>(ms / 3600000);
  min = static_cast<int>(ms / 60000 % 60);
  sec = static_cast<int>(ms / 1000 % 60);
  msec = static_cast<int>(ms % 1000);
}

int DayOfWeek(TDateTime dt) {
  int y, m, d;
  if (!DecodeDate(dt, y, m, d)) return 0;
  int32_t n;
  // Its result is not checked, since a successful DecodeDate leaves a valid date.
  TryDateToDayNumber(y, m, d, n);
  return static_cast<int>(n % 7) + 1;  // day 1 (1 January 0001) was a Monday: n % 7 == 1
}

int DayOfTheWeek(TDateTime dt) {
  int w = DayOfWeek(dt);
  // Maps DayOfWeek, where Sunday is 1, to Monday as 1 and Sunday as 7; 0 still means an invalid
  // date.
  return w == 0 ? 0 : (w == 1 ? 7 : w - 1);
}

int DayOfTheYear(TDateTime dt) {
  int y, m, d;
  if (!DecodeDate(dt, y, m, d)) return 0;
  return kCumDays[IsLeapYear(y) ? 1 : 0][m - 1] + d;
}

TDateTime DateOf(TDateTime dt) {
  int y, m, d;
  // A date that cannot be decoded keeps only its whole days.
  if (!DecodeDate(dt, y, m, d)) return std::trunc(dt);
  return EncodeDate(y, m, d);
}

TDateTime TimeOf(TDateTime dt) {
  int h, n, s, z;
  DecodeTime(dt, h, n, s, z);
  return EncodeTime(h, n, s, z);
}

TDateTime Now() {
  NowProvider p = g_now_provider.load();
  // The provider is loaded once, so a concurrent change cannot leave p null between the test and
  // the call.
  return p ? p() : SystemNow();
}

TDateTime Date() { return DateOf(Now()); }

void SetNowProvider(NowProvider provider) { g_now_provider.store(provider); }

}  // namespace veltra
