// Day numbers and milliseconds against the platform's TDateTime.
#include "engine/core/date_time.h"

#include <cmath>

#include "platform/text/exception.h"

namespace veltra {

int32_t DateTimeToZDBDate(TDateTime x) {
  double days = std::trunc(x) + kZDBDateDelta;
  if (!(days >= INT32_MIN && days <= INT32_MAX)) throw EIntOverflow("Integer overflow");
  return static_cast<int32_t>(days);
}

TDateTime ZDBDateToDateTime(int32_t d) { return static_cast<TDateTime>(d) - kZDBDateDelta; }

int32_t DateTimeToZDBTime(TDateTime x) {
  if (!std::isfinite(x)) return 0;
  double ms = std::round(std::fabs(x - std::trunc(x)) * kMSecsPerDay);
  return ms >= kMSecsPerDay ? 0 : static_cast<int32_t>(ms);
}

TDateTime ZDBTimeToDateTime(int32_t t) {
  double days = static_cast<double>(t) / kMSecsPerDay;
  return days - std::trunc(days);
}

TZDBDateTime DateTimeToZDBDateTime(TDateTime x) {
  TZDBDateTime r;
  r.Date = DateTimeToZDBDate(x);
  double ms = std::round(std::fabs(x - std::trunc(x)) * kMSecsPerDay);
  if (ms >= kMSecsPerDay) {
    // 23:59:59.9999 is the next day's midnight.
    r.Time = 0;
    double next = static_cast<double>(r.Date) + (x < 0 ? -1 : 1);
    if (next < INT32_MIN || next > INT32_MAX) throw EIntOverflow("Integer overflow");
    r.Date = static_cast<int32_t>(next);
  } else {
    r.Time = static_cast<int32_t>(ms);
  }
  return r;
}

TDateTime ZDBDateTimeToDateTime(const TZDBDateTime& dt) {
  TDateTime date = dt.Date == NullZDBDate ? 0.0 : ZDBDateToDateTime(dt.Date);
  return ComposeDateTime(date, ZDBTimeToDateTime(dt.Time));
}

bool TryEncodeZDBDate(int year, int month, int day, int32_t& result) {
  return TryDateToDayNumber(year, month, day, result);
}

int32_t EncodeZDBDate(int year, int month, int day) {
  int32_t r;
  if (!TryDateToDayNumber(year, month, day, r))
    throw EConvertError("Invalid argument to date encode");
  return r;
}

bool DecodeZDBDate(int32_t d, int& year, int& month, int& day) {
  return DayNumberToDate(d, year, month, day);
}

}  // namespace veltra
