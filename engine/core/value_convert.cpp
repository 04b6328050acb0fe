// ConvertValueData over every pair of base types, and CompareValueData.
//
// A conversion reads the source into one of a few plain forms (text, a 64-bit integer, a long
// double, a date-time) and writes the target from it. Failures of the platform routines
// (text that does not parse, values out of range) become 30051; pairs without a rule 30052.
#include "engine/core/value_convert.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/core/date_time.h"
#include "engine/core/extended.h"
#include "engine/core/zdb_exception.h"
#include "platform/text/code_page.h"
#include "platform/text/collation.h"
#include "platform/text/date_text.h"
#include "platform/text/number_text.h"

namespace veltra {

// Scalars are read and written by copying record bytes straight into native integers and floats,
// which gives the record's numbers only on a little-endian host.
static_assert(std::endian::native == std::endian::little,
              "values are kept in memory in their little-endian record layout");

namespace {

// Raised when a rule exists but the value does not fit or parse, and also when a buffer of known
// size is shorter than the type it should hold.
[[noreturn]] void CastFailed(TZDBBaseFieldType from, TZDBBaseFieldType to) {
  throw EZDBException(30051, "Cannot cast from '%s' to '%s'",
                      {BaseFieldTypeName(from), BaseFieldTypeName(to)});
}

// Raised for a pair of types with no conversion rule at all, as opposed to a value that failed.
[[noreturn]] void NoRule(TZDBBaseFieldType from, TZDBBaseFieldType to) {
  throw EZDBException(30052, "Cannot cast from '%s' to '%s'",
                      {BaseFieldTypeName(from), BaseFieldTypeName(to)});
}

// Size keeps the requested value (0 for an empty memo), so the spare byte of an empty block is not
// part of the value.
TZDBValueData Allocate(int32_t size) {
  TZDBValueData r;
  // An empty memo has no bytes; the block still has one so that it is a valid engine block.
  r.Data.reset(ZDBMemoryManager().GetMem(size > 0 ? size : 1));
  r.Size = size;
  return r;
}

// The check runs before narrowing to int32, with 64 bytes of headroom; zero_bytes zeros follow the
// data as a terminator. Example: AnsiValue("ab", true) gives 'a', 'b', 0 with Size 3;
// WideValue(u"ab", true) gives six bytes.
TZDBValueData BytesOf(const void* p, size_t n, size_t zero_bytes) {
  if (n + zero_bytes > static_cast<size_t>(INT32_MAX - 64)) throw EOverflow("Value too large");
  TZDBValueData r = Allocate(static_cast<int32_t>(n + zero_bytes));
  if (n) std::memcpy(r.Data.get(), p, n);
  if (zero_bytes) std::memset(Bytes(r.Data) + n, 0, zero_bytes);
  return r;
}

TZDBValueData AnsiValue(std::string_view s, bool terminated) {
  return BytesOf(s.data(), s.size(), terminated ? 1 : 0);
}

TZDBValueData WideValue(std::u16string_view s, bool terminated) {
  return BytesOf(s.data(), s.size() * 2, terminated ? 2 : 0);
}

template <typename T>
TZDBValueData Scalar(T v) {
  TZDBValueData r = Allocate(sizeof(T));
  std::memcpy(r.Data.get(), &v, sizeof(T));
  return r;
}

// A known size shorter than T raises 30051 instead of reading past the buffer; a negative size
// (the -1 of unknown length) skips the check. Example: size 2 read as int32_t fails.
template <typename T>
T Read(const void* p, int32_t size, TZDBBaseFieldType from, TZDBBaseFieldType to) {
  if (size >= 0 && static_cast<size_t>(size) < sizeof(T)) CastFailed(from, to);
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// Text in one of the four string kinds, kept in the form it came in.
struct Text {
  bool wide = false;
  std::string ansi;
  std::u16string w;
  // Converts only when the widths differ, so text asked for in its own width passes through
  // untouched.
  std::string Narrow() const { return wide ? WideToAnsi(w) : ansi; }
  std::u16string Widen() const { return wide ? w : AnsiToWide(ansi); }
};

// Copied once, at first use, from the format settings with the decimal separator forced to a
// point; later changes to the settings are not seen here.
const TFormatSettings& PointSettings() {
  static const TFormatSettings fs = [] {
    TFormatSettings s = FormatSettings();
    s.DecimalSeparator = '.';
    return s;
  }();
  return fs;
}

// Exactly `widths` digits per group, one non-digit between groups, at most one character
// after the last group.
bool ScanDigitGroups(std::string_view s, std::initializer_list<int> widths, int* out) {
  // Each group must have exactly its width: "2024-01-31" with {4, 2, 2} yields 2024, 1, 31, while
  // "20240131" fails at its fifth digit because a group may not run past its width.
  size_t pos = 0;
  int g = 0;
  for (int w : widths) {
    if (g > 0) {
      // A separator is any single non-digit; a digit or the end of text where one is expected
      // fails the scan.
      if (pos >= s.size() || (s[pos] >= '0' && s[pos] <= '9')) return false;
      ++pos;
    }
    int value = 0, n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (n == w) return false;
      value = value * 10 + (s[pos++] - '0');
      ++n;
    }
    if (n != w) return false;
    out[g++] = value;
  }
  // "2024-01-31Z" passes with one trailing character, while "2024-01-31 x" fails with two.
  return s.size() - pos <= 1;
}

// Both encoders serve only to validate; the TDateTime is discarded and Time is rebuilt as
// milliseconds since midnight: 12:30:15 gives (12*60+30)*60+15 = 45015 s, stored as 45015000.
bool DigitDateTime(std::string_view s, TZDBDateTime& out) {
  int v[6];
  TDateTime t;
  if (!ScanDigitGroups(s, {4, 2, 2, 2, 2, 2}, v)) return false;
  if (!TryEncodeZDBDate(v[0], v[1], v[2], out.Date) || !TryEncodeTime(v[3], v[4], v[5], 0, t))
    return false;
  out.Time = ((v[3] * 60 + v[4]) * 60 + v[5]) * 1000;
  return true;
}

bool DigitDate(std::string_view s, int32_t& out) {
  int v[3];
  return ScanDigitGroups(s, {4, 2, 2}, v) && TryEncodeZDBDate(v[0], v[1], v[2], out);
}

bool DigitTime(std::string_view s, int32_t& out) {
  int v[3];
  TDateTime t;
  if (!ScanDigitGroups(s, {2, 2, 2}, v) || !TryEncodeTime(v[0], v[1], v[2], 0, t)) return false;
  out = ((v[0] * 60 + v[1]) * 60 + v[2]) * 1000;
  return true;
}

// Integer targets take the two's complement bits of v cut to their width.
// The integer v in the bytes of integer type `to` (cut to its width, as a cast does); the
// size written.
template <typename T>
int32_t StoreAs(T v, uint8_t* out) {
  std::memcpy(out, &v, sizeof(T));
  return static_cast<int32_t>(sizeof(T));
}

// Examples of the cut: 300 into bftSignedInt8 keeps the low byte, 44; -1 into bftUnsignedInt16
// gives 65535. There is no 64-bit unsigned target.
int32_t StoreInteger(int64_t v, TZDBBaseFieldType to, uint8_t* out) {
  switch (to) {
    case bftSignedInt8:
      return StoreAs(static_cast<int8_t>(static_cast<uint8_t>(v)), out);
    case bftSignedInt16:
      return StoreAs(static_cast<int16_t>(static_cast<uint16_t>(v)), out);
    case bftSignedInt32:
      return StoreAs(static_cast<int32_t>(static_cast<uint32_t>(v)), out);
    case bftSignedInt64:
      return StoreAs(v, out);
    case bftUnsignedInt8:
      return StoreAs(static_cast<uint8_t>(v), out);
    case bftUnsignedInt16:
      return StoreAs(static_cast<uint16_t>(v), out);
    case bftUnsignedInt32:
      return StoreAs(static_cast<uint32_t>(v), out);
    default:
      break;
  }
  NoRule(bftSignedInt64, to);
}

TZDBValueData IntegerValue(int64_t v, TZDBBaseFieldType to) {
  // Eight bytes hold the widest target; only the n bytes written are copied into the result.
  uint8_t bytes[8];
  const int32_t n = StoreInteger(v, to, bytes);
  TZDBValueData r = Allocate(n);
  std::memcpy(r.Data.get(), bytes, static_cast<size_t>(n));
  return r;
}

// Finite values beyond the target's largest magnitude raise 30051; NaN and infinities are stored
// as they are. bftCurrency is held as a double.
TZDBValueData FloatValue(long double v, TZDBBaseFieldType from, TZDBBaseFieldType to) {
  switch (to) {
    case bftSingle:
      if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max())
        CastFailed(from, to);
      return Scalar(static_cast<float>(v));
    case bftDouble:
    case bftCurrency:
      if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<double>::max())
        CastFailed(from, to);
      return Scalar(static_cast<double>(v));
    case bftExtended: {
      TZDBValueData r = Allocate(kExtendedSize);
      ExtendedToBytes(v, Bytes(r.Data));
      return r;
    }
    default:
      break;
  }
  NoRule(from, to);
}

// True is the 16-bit -1, all bits set; the readers in this file treat any non-zero value as true.
TZDBValueData LogicalValue(bool b) { return Scalar(static_cast<int16_t>(b ? -1 : 0)); }

// Eight bytes: the date's int32 first, then the milliseconds of the day, the layout Convert and
// CompareSameType read back.
TZDBValueData DateTimeValue(int32_t date, int32_t time) {
  TZDBValueData r = Allocate(8);
  std::memcpy(Bytes(r.Data), &date, 4);
  std::memcpy(Bytes(r.Data) + 4, &time, 4);
  return r;
}

TZDBValueData TextValue(const std::string& s, TZDBBaseFieldType to) {
  if (IsBaseWideStringType(to)) return WideValue(AnsiToWide(s), true);
  return AnsiValue(s, true);
}

// Truncates toward zero; NaN, infinities and values outside 64 bits fail.
int64_t TruncChecked(long double v, TZDBBaseFieldType from, TZDBBaseFieldType to) {
  // The bounds are -2^63 and 2^63, both exact in long double, the upper one exclusive; the negated
  // test makes NaN fail too. Example: -2.7 gives -2, while 1e19 raises 30051.
  long double t = std::trunc(v);
  if (!(t >= -9223372036854775808.0L && t < 9223372036854775808.0L)) CastFailed(from, to);
  return static_cast<int64_t>(t);
}

int32_t Int32Checked(long double v, TZDBBaseFieldType from, TZDBBaseFieldType to) {
  // Same truncation against the int32 range, with inclusive bounds since both ends are whole
  // numbers.
  long double t = std::trunc(v);
  if (!(t >= INT32_MIN && t <= INT32_MAX)) CastFailed(from, to);
  return static_cast<int32_t>(t);
}

int32_t PositiveMod(int64_t v, int32_t m) {
  // The remainder takes the dividend's sign, so a negative one is shifted up: -1000 with m =
  // 86400000 gives 86399000.
  int64_t r = v % m;
  return static_cast<int32_t>(r < 0 ? r + m : r);
}

// From text. `digit_patterns` is set for 8-bit strings, the only source that reads the fixed
// digit forms of dates and times.
TZDBValueData FromText(const Text& text, bool memo, TZDBBaseFieldType from, TZDBBaseFieldType to) {
  switch (to) {
    case bftChar:
    case bftVarchar:
      return AnsiValue(text.Narrow(), true);
    case bftWideChar:
    case bftWideVarchar:
      return WideValue(text.Widen(), true);
    case bftSignedInt64:
    case bftUnsignedInt32:
      // UInt32 goes through the 64-bit parser because its range passes int32; StoreInteger then
      // cuts the parsed value to the target's width.
      return IntegerValue(StrToInt64(text.Narrow()), to);
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
      // Narrower targets parse as int and are cut the same way, so "300" into bftSignedInt8 stores
      // 44.
      return IntegerValue(StrToInt(text.Narrow()), to);
    case bftSingle:
    case bftDouble:
    case bftExtended:
      // The point is the decimal separator whatever the locale.
      return FloatValue(StrToFloat(text.Narrow(), PointSettings()), from, to);
    case bftDate:
    case bftTime:
    case bftDateTime: {
      std::string s = text.Narrow();
      // Only 8-bit, non-memo text tries the fixed digit forms; wide text and memos go straight to
      // the locale parsers.
      const bool digit_patterns = !text.wide && !memo;
      TZDBDateTime dt;
      int32_t n;
      if (to == bftTime) {
        if (digit_patterns && DigitTime(s, n)) return Scalar(n);
        return Scalar(DateTimeToZDBTime(StrToTime(s)));
      }
      // The date-time form is tried before the date form, so "2024-01-31 12:30:15" into bftDate
      // keeps only the date, while a bare "2024-01-31" falls to the next line.
      if (digit_patterns && DigitDateTime(s, dt))
        return to == bftDate ? Scalar(dt.Date) : DateTimeValue(dt.Date, dt.Time);
      if (digit_patterns && DigitDate(s, n)) return to == bftDate ? Scalar(n) : DateTimeValue(n, 0);
      // No digit form matched, so the locale-dependent parser decides; its failure becomes 30051
      // in ConvertValueData.
      if (to == bftDate) return Scalar(DateTimeToZDBDate(StrToDate(s)));
      dt = DateTimeToZDBDateTime(StrToDateTime(s));
      return DateTimeValue(dt.Date, dt.Time);
    }
    case bftLogical: {
      // Only "1" and "TRUE", in any case, are true; anything else, "yes" or empty text included,
      // is false.
      std::string u = UpperCase(text.Narrow());
      return LogicalValue(u == "1" || u == "TRUE");
    }
    case bftCurrency:
      return Scalar(StrToCurr(text.Narrow()));
    case bftBlob:
      // A binary copy of the text, terminated as the string was; a wide memo has no rule.
      if (from == bftWideClob) NoRule(from, to);
      // A bftClob source gives its raw bytes with no terminator; string sources keep their width
      // and get a terminator of that width.
      if (memo) return AnsiValue(text.ansi, false);
      return text.wide ? WideValue(text.w, true) : AnsiValue(text.ansi, true);
    case bftClob:
      return AnsiValue(text.Narrow(), false);  // memo bytes carry no terminator
    case bftWideClob:
      return WideValue(text.Widen(), false);
    default:
      NoRule(from, to);
  }
}

// Strings, integers and floats or currency are chosen by category; the remaining targets take the
// value's low 32 bits.
TZDBValueData FromInteger(int64_t v, TZDBBaseFieldType from, TZDBBaseFieldType to) {
  if (IsBaseStringType(to)) return TextValue(IntToStr(v), to);
  if (IsBaseIntegerType(to)) return IntegerValue(v, to);
  if (IsBaseFloatType(to) || to == bftCurrency)
    return FloatValue(static_cast<long double>(v), from, to);
  // Example: 2^32 + 5 into a date or time becomes 5.
  const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(v));
  switch (to) {
    case bftDate:
    case bftTime:
      return Scalar(low);
    case bftDateTime:
      return DateTimeValue(low, 0);
    case bftLogical:
      return LogicalValue(v != 0);
    default:
      NoRule(from, to);
  }
}

TZDBValueData FromFloat(long double v, TZDBBaseFieldType from, TZDBBaseFieldType to) {
  if (IsBaseStringType(to)) return TextValue(FloatToStr(v), to);
  // Integer targets truncate toward zero and fail outside 64 bits before the width cut.
  if (IsBaseIntegerType(to)) return IntegerValue(TruncChecked(v, from, to), to);
  if (IsBaseFloatType(to) || to == bftCurrency) return FloatValue(v, from, to);
  switch (to) {
    case bftDate:
      return Scalar(Int32Checked(v, from, to));
    case bftTime:
      // A time takes the truncated number modulo milliseconds per day: -1.5 truncates to -1 and
      // becomes 86399999.
      return Scalar(PositiveMod(TruncChecked(v, from, to), kMSecsPerDay));
    case bftDateTime: {
      // The whole part is the date and the fraction, made positive, gives the milliseconds: 2.25
      // gives date 2 with time 21600000; -2.25 gives date -2 with the same time.
      int32_t date = Int32Checked(v, from, to);
      long double frac = std::fabs(v - std::trunc(v));
      return DateTimeValue(date, static_cast<int32_t>(std::trunc(frac * kMSecsPerDay)));
    }
    case bftLogical:
      return LogicalValue(v != 0);
    default:
      NoRule(from, to);
  }
}

// Currency arrives as the double of its record bytes and has no date or time targets.
TZDBValueData FromCurrency(double v, TZDBBaseFieldType to) {
  if (IsBaseStringType(to)) return TextValue(CurrToStr(v), to);
  if (IsBaseIntegerType(to)) return IntegerValue(TruncChecked(v, bftCurrency, to), to);
  if (IsBaseFloatType(to)) return FloatValue(v, bftCurrency, to);
  if (to == bftLogical) return LogicalValue(v != 0);
  NoRule(bftCurrency, to);
}

TZDBValueData FromDate(int32_t d, TZDBBaseFieldType to) {
  // The null date gives empty text rather than a formatted date.
  if (IsBaseStringType(to))
    return TextValue(d == NullZDBDate ? std::string() : DateToStr(ZDBDateToDateTime(d)), to);
  if (IsBaseIntegerType(to)) return IntegerValue(d, to);
  if (IsBaseFloatType(to) || to == bftCurrency) return FloatValue(d, bftDate, to);
  switch (to) {
    case bftTime:
      // A date into a time is taken modulo milliseconds per day, as a plain number.
      return Scalar(PositiveMod(d, kMSecsPerDay));
    case bftDateTime:
      return DateTimeValue(d, 0);
    case bftLogical:
      return LogicalValue(d != NullZDBDate);
    default:
      NoRule(bftDate, to);
  }
}

TZDBValueData FromTime(int32_t t, TZDBBaseFieldType to) {
  // Time 0, midnight, gives empty text, like the null date.
  if (IsBaseStringType(to))
    return TextValue(t == 0 ? std::string() : TimeToStr(ZDBTimeToDateTime(t)), to);
  if (IsBaseIntegerType(to)) return IntegerValue(t, to);
  if (IsBaseFloatType(to) || to == bftCurrency) return FloatValue(t, bftTime, to);
  switch (to) {
    case bftDate:
      return Scalar(t);
    case bftDateTime:
      // A time alone becomes a date-time with the null date.
      return DateTimeValue(NullZDBDate, t);
    case bftLogical:
      return LogicalValue(t != 0);
    default:
      NoRule(bftTime, to);
  }
}

TZDBValueData FromDateTime(const TZDBDateTime& dt, TZDBBaseFieldType to) {
  // The null date with a non-zero time prints as a time; a null date with time 0 gives empty text.
  if (IsBaseStringType(to)) {
    std::string s;
    if (dt.Date != NullZDBDate)
      s = DateTimeToStr(ZDBDateTimeToDateTime(dt));
    else if (dt.Time != 0)
      s = TimeToStr(ZDBTimeToDateTime(dt.Time));  // a time without a date
    return TextValue(s, to);
  }
  // Integer targets keep only the date; the time is dropped.
  if (IsBaseIntegerType(to)) return IntegerValue(dt.Date, to);
  if (IsBaseFloatType(to) || to == bftCurrency) {
    // The null date counts as day 0 and the time adds a day fraction: date 3 with time 43200000
    // gives 3.5.
    long double days = dt.Date == NullZDBDate ? 0 : dt.Date;
    return FloatValue(days + static_cast<long double>(dt.Time) / kMSecsPerDay, bftDateTime, to);
  }
  switch (to) {
    case bftDate:
      return Scalar(dt.Date);
    case bftTime:
      return Scalar(dt.Time);
    case bftLogical:
      // False only when the date is null and the time is 0.
      return LogicalValue(dt.Date != NullZDBDate || dt.Time != 0);
    default:
      NoRule(bftDateTime, to);
  }
}

// Logical values convert to text, to integers as 1 or 0, and to floats; other targets have no
// rule.
TZDBValueData FromLogical(bool b, TZDBBaseFieldType to) {
  if (IsBaseStringType(to)) return TextValue(b ? "True" : "False", to);
  if (IsBaseIntegerType(to)) return IntegerValue(b ? 1 : 0, to);
  if (IsBaseFloatType(to)) return FloatValue(b ? 1 : 0, bftLogical, to);
  NoRule(bftLogical, to);
}

// Convert and ConvertIntegerData reach this only with integer sources, so the default branch reads
// bftUnsignedInt32; unsigned sources widen to int64 without a sign.
int64_t ReadInteger(const void* p, int32_t size, TZDBBaseFieldType from, TZDBBaseFieldType to) {
  switch (from) {
    case bftSignedInt8:
      return Read<int8_t>(p, size, from, to);
    case bftSignedInt16:
      return Read<int16_t>(p, size, from, to);
    case bftSignedInt32:
      return Read<int32_t>(p, size, from, to);
    case bftSignedInt64:
      return Read<int64_t>(p, size, from, to);
    case bftUnsignedInt8:
      return Read<uint8_t>(p, size, from, to);
    case bftUnsignedInt16:
      return Read<uint16_t>(p, size, from, to);
    default:
      return Read<uint32_t>(p, size, from, to);
  }
}

// The default branch reads bftExtended from its kExtendedSize bytes, with the same short-buffer
// check as Read.
long double ReadFloat(const void* p, int32_t size, TZDBBaseFieldType from, TZDBBaseFieldType to) {
  switch (from) {
    case bftSingle:
      return Read<float>(p, size, from, to);
    case bftDouble:
    case bftCurrency:
      return Read<double>(p, size, from, to);
    default:
      if (size >= 0 && size < kExtendedSize) CastFailed(from, to);
      return BytesToExtended(static_cast<const uint8_t*>(p));
  }
}

TZDBValueData Convert(const void* data, int32_t size, TZDBBaseFieldType from,
                      TZDBBaseFieldType to) {
  if (from == to) {
    // Not a conversion: a copy of the bytes (types without a size have no rule).
    if (from == bftUnknown || from >= bftBFile) NoRule(from, to);
    // Size -1 can be measured only for text, by its terminator; the copy gets a terminator of its
    // width.
    if (size < 0) {
      if (IsBaseWideStringType(from)) return WideValue(WideTextOf(data, -1), true);
      if (IsBaseAnsiStringType(from)) return AnsiValue(AnsiTextOf(data, -1), true);
      NoRule(from, to);
    }
    // A known size is copied as it is, with no terminator added.
    return BytesOf(data, static_cast<size_t>(size), 0);
  }
  switch (from) {
    case bftChar:
    case bftVarchar:
    case bftClob: {
      Text t;
      t.ansi = std::string(AnsiTextOf(data, size));
      return FromText(t, from == bftClob, from, to);
    }
    case bftWideChar:
    case bftWideVarchar:
    case bftWideClob: {
      Text t;
      t.wide = true;
      t.w = WideTextOf(data, size);
      return FromText(t, from == bftWideClob, from, to);
    }
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32:
      return FromInteger(ReadInteger(data, size, from, to), from, to);
    case bftSingle:
    case bftDouble:
    case bftExtended:
      return FromFloat(ReadFloat(data, size, from, to), from, to);
    case bftCurrency:
      return FromCurrency(Read<double>(data, size, from, to), to);
    case bftDate:
      return FromDate(Read<int32_t>(data, size, from, to), to);
    case bftTime:
      return FromTime(Read<int32_t>(data, size, from, to), to);
    case bftDateTime: {
      TZDBDateTime dt;
      // A date-time needs its full eight bytes, the date first and the time after it.
      if (size >= 0 && size < 8) CastFailed(from, to);
      std::memcpy(&dt.Date, data, 4);
      std::memcpy(&dt.Time, static_cast<const uint8_t*>(data) + 4, 4);
      return FromDateTime(dt, to);
    }
    case bftLogical:
      return FromLogical(Read<int16_t>(data, size, from, to) != 0, to);
    default:
      NoRule(from, to);
  }
}

// Units of 16-bit text up to its terminator (within size / 2 units; -1: unbounded).
size_t WideUnits(const void* data, int32_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Both bytes of a unit are tested, so the data need not be aligned; with size -1 only the
  // terminator stops the scan.
  size_t limit = size < 0 ? SIZE_MAX : static_cast<size_t>(size) / 2, n = 0;
  while (n < limit && (p[2 * n] | p[2 * n + 1]) != 0) ++n;
  return n;
}

// Only < is used, so NaN against anything compares equal.
int CompareScalar(auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); }

// Both sides are of `type`.
int CompareSameType(TZDBBaseFieldType type, const void* a, int32_t asz, const void* b, int32_t bsz,
                    int32_t length, bool ci) {
  // A known size shorter than the type raises 30140, the same error as a null value; a negative
  // size is not checked.
  auto need = [&](size_t n) {
    if ((asz >= 0 && static_cast<size_t>(asz) < n) || (bsz >= 0 && static_cast<size_t>(bsz) < n))
      throw EZDBException(30140, "Value is Null");
  };
  // Reads through memcpy, so the record bytes need no alignment.
  auto rd = [&](auto tag, const void* p) {
    decltype(tag) v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  switch (type) {
    case bftChar:
    case bftVarchar:
    case bftBytes:
      // bftBytes is compared as 8-bit text, so the comparison stops at its first zero byte.
      return CollateCompare(AnsiTextOf(a, asz), AnsiTextOf(b, bsz), ci, length);
    case bftWideChar:
    case bftWideVarchar: {
      // Keys are compared per record: short texts are read into the stack, not the heap.
      char16_t wa[128], wb[128];
      size_t na = WideUnits(a, asz), nb = WideUnits(b, bsz);
      // Texts longer than 128 units on either side fall back to WideTextOf, which builds heap
      // strings.
      if (na <= 128 && nb <= 128) {
        std::memcpy(wa, a, na * 2);
        std::memcpy(wb, b, nb * 2);
        return CollateCompare(std::u16string_view(wa, na), std::u16string_view(wb, nb), ci, length);
      }
      return CollateCompare(WideTextOf(a, asz), WideTextOf(b, bsz), ci, length);
    }
    case bftSignedInt8:
      need(1);
      return CompareScalar(rd(int8_t{}, a), rd(int8_t{}, b));
    case bftSignedInt16:
      need(2);
      return CompareScalar(rd(int16_t{}, a), rd(int16_t{}, b));
    case bftSignedInt32:
    case bftDate:
    case bftTime:
      need(4);
      return CompareScalar(rd(int32_t{}, a), rd(int32_t{}, b));
    case bftSignedInt64:
      need(8);
      return CompareScalar(rd(int64_t{}, a), rd(int64_t{}, b));
    case bftUnsignedInt8:
      need(1);
      return CompareScalar(rd(uint8_t{}, a), rd(uint8_t{}, b));
    case bftUnsignedInt16:
      need(2);
      return CompareScalar(rd(uint16_t{}, a), rd(uint16_t{}, b));
    case bftUnsignedInt32:
      need(4);
      return CompareScalar(rd(uint32_t{}, a), rd(uint32_t{}, b));
    case bftSingle:
      need(4);
      return CompareScalar(rd(float{}, a), rd(float{}, b));
    case bftDouble:
    case bftCurrency:
      need(8);
      return CompareScalar(rd(double{}, a), rd(double{}, b));
    case bftExtended:
      need(kExtendedSize);
      return CompareScalar(BytesToExtended(static_cast<const uint8_t*>(a)),
                           BytesToExtended(static_cast<const uint8_t*>(b)));
    case bftDateTime: {
      need(8);
      // The date orders first; the time only breaks ties.
      int c = CompareScalar(rd(int32_t{}, a), rd(int32_t{}, b));
      if (c != 0) return c;
      return CompareScalar(rd(int32_t{}, static_cast<const uint8_t*>(a) + 4),
                           rd(int32_t{}, static_cast<const uint8_t*>(b) + 4));
    }
    case bftLogical:
      need(2);
      // Truth values are compared, so -1 and 1 are equal and false sorts before true.
      return CompareScalar(rd(int16_t{}, a) != 0, rd(int16_t{}, b) != 0);
    default:
      throw EZDBException(30047, "Unknown DataType: '%s'", {BaseFieldTypeName(type)});
  }
}

}  // namespace

// Null data is empty text; size -1 reads to the terminator, else up to the first zero within size:
// "ab\0cd" with size 5 gives "ab".
std::string_view AnsiTextOf(const void* data, int32_t size) {
  const char* p = static_cast<const char*>(data);
  if (p == nullptr) return {};
  if (size < 0) return std::string_view(p);
  const void* z = std::memchr(p, 0, static_cast<size_t>(size));
  return std::string_view(
      p, z ? static_cast<size_t>(static_cast<const char*>(z) - p) : static_cast<size_t>(size));
}

// Units are assembled from low and high bytes, so little-endian text reads right at any alignment.
std::u16string WideTextOf(const void* data, int32_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  std::u16string out;
  if (p == nullptr) return out;
  size_t units = size < 0 ? SIZE_MAX : static_cast<size_t>(size) / 2;
  for (size_t i = 0; i < units; ++i) {
    char16_t c = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    if (c == 0) break;
    out += c;
  }
  return out;
}

TZDBValueData ConvertValueData(const void* data, int32_t size, TZDBBaseFieldType from_type,
                               TZDBBaseFieldType to_type) {
  // Errors that already carry an engine code pass through; any other Exception, such as a parse
  // failure in a platform routine, becomes 30051.
  try {
    return Convert(data, size, from_type, to_type);
  } catch (const EZDBException&) {
    throw;
  } catch (const Exception&) {
    CastFailed(from_type, to_type);
  }
}

int32_t ConvertIntegerData(const void* data, int32_t size, TZDBBaseFieldType from_type,
                           TZDBBaseFieldType to_type, uint8_t* out) {
  // A non-integer type on either side raises 30052 before anything is read.
  if (!IsBaseIntegerType(from_type) || !IsBaseIntegerType(to_type)) NoRule(from_type, to_type);
  return StoreInteger(ReadInteger(data, size, from_type, to_type), to_type, out);
}

TZDBCompareResult CompareValueData(const void* left, int32_t left_size, const void* right,
                                   int32_t right_size, TZDBBaseFieldType left_type,
                                   TZDBBaseFieldType right_type, bool left_null, bool right_null,
                                   int32_t length, bool case_insensitive) {
  // A null flag and a null pointer both count as null; null results are decided before any type
  // check.
  if (left_null || left == nullptr) {
    return right_null || right == nullptr ? cmprBothNull : cmprLeftNull;
  }
  if (right_null || right == nullptr) return cmprRightNull;
  TZDBBaseFieldType type = left_type;
  TZDBValueData lc, rc;
  // Memo types also go through CommonBaseFieldType even when both sides match; a side is converted
  // only when its type differs from the common one.
  if (left_type != right_type || left_type == bftClob || left_type == bftWideClob) {
    type = CommonBaseFieldType(left_type, right_type, true);
    if (type == bftUnknown)
      throw EZDBException(30044, "Cannot compare Incompatible DataTypes: '%s' and '%s'",
                          {BaseFieldTypeName(left_type), BaseFieldTypeName(right_type)});
    if (left_type != type) {
      lc = ConvertValueData(left, left_size, left_type, type);
      left = lc.Data.get();
      left_size = lc.Size;
    }
    if (right_type != type) {
      rc = ConvertValueData(right, right_size, right_type, type);
      right = rc.Data.get();
      right_size = rc.Size;
    }
    if (left == nullptr || right == nullptr) throw EZDBException(30140, "Value is Null");
  }
  int c = CompareSameType(type, left, left_size, right, right_size, length, case_insensitive);
  return c < 0 ? cmprLower : c > 0 ? cmprGreater : cmprEqual;
}

// Nulls sort first: a left null gives -1, a right null 1, both null 0.
int CompareValueDataInt(const void* left, int32_t left_size, const void* right, int32_t right_size,
                        TZDBBaseFieldType left_type, TZDBBaseFieldType right_type, bool left_null,
                        bool right_null, int32_t length, bool case_insensitive) {
  switch (CompareValueData(left, left_size, right, right_size, left_type, right_type, left_null,
                           right_null, length, case_insensitive)) {
    case cmprLower:
    case cmprLeftNull:
      return -1;
    case cmprGreater:
    case cmprRightNull:
      return 1;
    default:
      return 0;
  }
}

}  // namespace veltra
