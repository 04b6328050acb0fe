/*
 * Converts between the library's values and the engine's: SetParam picks the engine setter for
 * each alternative of a Value, ColumnTypeOf groups engine field types into ColumnType, and the
 * date and time helpers move between TDateTime, which holds the time of day as a fraction of a
 * day, and the std::chrono types. The text helpers format the values that GetText returns.
 */
#include "api/value_conversion.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <type_traits>

#include "platform/data/params.h"
#include "platform/text/code_page.h"

namespace veltra::api {

namespace {

// 24 × 60 × 60 × 1000.
constexpr int64_t kMsPerDay = 86400000;

}  // namespace

void SetParam(TParam& Param, const Value& value) {
  std::visit(
      [&Param](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          Param.Clear();
          // Clear empties the value; Bound is then set so the NULL counts as bound.
          Param.Bound = true;
        } else if constexpr (std::is_same_v<T, bool>) {
          Param.SetAsBoolean(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          // Values in int32 range use the integer setter: 5 goes through SetAsInteger, 3000000000
          // through SetAsLargeInt.
          if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
            Param.SetAsInteger(static_cast<int32_t>(v));
          else
            Param.SetAsLargeInt(v);
        } else if constexpr (std::is_same_v<T, double>) {
          Param.SetAsFloat(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          SetTextParam(Param, v);
        } else if constexpr (std::is_same_v<T, Blob>) {
          // The bytes are copied one for one into a std::string, the form SetAsBlob takes.
          Param.SetAsBlob(std::string(reinterpret_cast<const char*>(v.data()), v.size()));
        } else if constexpr (std::is_same_v<T, LocalDate>) {
          Param.SetAsDate(ToDateTime(v));
        } else if constexpr (std::is_same_v<T, TimeOfDay>) {
          Param.SetAsTime(ToDateTime(v));
        } else {
          // Adding an alternative to Value stops this from compiling until it is handled here.
          static_assert(std::is_same_v<T, DateTime>);
          Param.SetAsDateTime(ToDateTime(v));
        }
      },
      value);
}

void SetTextParam(TParam& Param, std::string_view text) {
  // ASCII text is the same bytes in code page 1252, so it is passed on unconverted.
  if (IsAscii(text)) {
    Param.SetAsString(std::string(text));
    return;
  }
  std::u16string wide = Utf8ToWide(text);
  bool lossless = true;
  std::string ansi = WideToAnsi(wide, &lossless);
  // Text that 1252 holds fully goes as a 1252 string; anything else goes as UTF-16 so that no
  // character is replaced.
  if (lossless)
    Param.SetAsString(ansi);
  else
    Param.SetAsWideString(wide);
}

bool IsAscii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

ColumnType ColumnTypeOf(TFieldType Type) {
  switch (Type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftLongWord:
    case ftShortint:
    case ftByte:
      return ColumnType::kInteger;
    case ftFloat:
    case ftExtended:
    case ftSingle:
      return ColumnType::kFloat;
    // Currency and BCD types count as decimal, which the getters read through AsFloat as double.
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
      return ColumnType::kDecimal;
    case ftBoolean:
      return ColumnType::kBoolean;
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftMemo:
    case ftFmtMemo:
    case ftWideMemo:
    case ftGuid:
      return ColumnType::kText;
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary:
      return ColumnType::kBlob;
    case ftDate:
      return ColumnType::kDate;
    case ftTime:
      return ColumnType::kTime;
    case ftDateTime:
    case ftTimeStamp:
      return ColumnType::kDateTime;
    // Types not listed, ftUnknown among them, map to kOther, which the getters read as text.
    default:
      return ColumnType::kOther;
  }
}

TDateTime ToDateTime(const LocalDate& date) {
  return EncodeDate(static_cast<int>(date.year()), static_cast<int>(unsigned(date.month())),
                    static_cast<int>(unsigned(date.day())));
}

TDateTime ToDateTime(const TimeOfDay& time) {
  int64_t ms = time.count() % kMsPerDay;
  // % keeps the dividend's sign, so a negative count is wrapped into the day: -1000 ms becomes
  // 86399000, just before midnight; noon, 43200000 ms, gives 0.5.
  if (ms < 0) ms += kMsPerDay;
  return static_cast<double>(ms) / static_cast<double>(kMsPerDay);
}

TDateTime ToDateTime(const DateTime& moment) {
  // floor rather than truncation keeps moment - day non-negative and under one day for moments
  // before the epoch.
  const auto day = std::chrono::floor<std::chrono::days>(moment);
  return ComposeDateTime(ToDateTime(LocalDate(day)), ToDateTime(TimeOfDay(moment - day)));
}

LocalDate DateFrom(TDateTime value) {
  int y = 0, m = 0, d = 0;
  DecodeDate(value, y, m, d);
  return LocalDate(std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
              std::chrono::day(static_cast<unsigned>(d)));
}

TimeOfDay TimeFrom(TDateTime value) {
  int h = 0, n = 0, s = 0, ms = 0;
  DecodeTime(value, h, n, s, ms);
  // E.g. 1 h 2 min 3 s 4 ms gives 3723004.
  return TimeOfDay(((static_cast<int64_t>(h) * 60 + n) * 60 + s) * 1000 + ms);
}

DateTime DateTimeFrom(TDateTime value) {
  return DateTime(std::chrono::local_days(DateFrom(value)).time_since_epoch()) + TimeFrom(value);
}

std::string DateText(const LocalDate& date) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                unsigned(date.month()), unsigned(date.day()));
  return text;
}

std::string TimeText(const TimeOfDay& time) {
  const int64_t ms = time.count();
  char text[32];
  // Hours are not wrapped at 24; 3723000 ms prints as "01:02:03".
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(ms / 3600000),
                static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60));
  std::string out = text;
  // Milliseconds are appended only when non-zero: 3723004 gives "01:02:03.004".
  if (ms % 1000 != 0) {
    std::snprintf(text, sizeof text, ".%03d", static_cast<int>(ms % 1000));
    out += text;
  }
  return out;
}

std::string DoubleText(double value) {
  char text[64];
  // The shortest text that reads back as the same double: 0.1 gives "0.1", 1e20 gives "1e+20".
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

}  // namespace veltra::api
