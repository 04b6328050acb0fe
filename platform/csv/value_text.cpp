/*
 * Converts field values to and from one text form shared by the shell and CSV files. FieldText
 * picks a writer by the field's type group, checking wide text, 8-bit text, integer, float and
 * binary in that order, and then the single types. SetFieldFromText follows the same order in
 * reverse, using the Parse functions, which accept both the written form and the Italian one. A
 * value that does not fit raises ValueTextError with a short reason. Helpers read dates and times
 * part by part, moving a shared position, so the callers can require that the whole trimmed text
 * was used.
 */
#include "platform/csv/value_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/data/field.h"
#include "platform/text/code_page.h"
#include "platform/text/date_utils.h"
#include "platform/text/number_text.h"

namespace veltra {

// Built once, on first use, and shared after that. A NUL thousands separator means numbers are
// written without grouping.
const TFormatSettings& PointSettings() {
  static const TFormatSettings settings = [] {
    TFormatSettings s;
    s.DecimalSeparator = '.';
    s.ThousandSeparator = '\0';
    return s;
  }();
  return settings;
}

namespace {

// Only spaces and tabs are trimmed. Other whitespace stays and later makes a parse fail.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Writes `Value` (0 <= Value < 10^Digits, or wider) with at least `Digits` digits at `Out`;
// the end.
char* PutPadded(char* Out, int Value, int Digits) {
  // Pads but never cuts: (7, 2) writes "07", and (12345, 4) writes "12345".
  char digits[16];
  char* end = std::to_chars(digits, digits + sizeof digits, Value).ptr;
  for (int n = static_cast<int>(end - digits); n < Digits; ++n) *Out++ = '0';
  for (char* p = digits; p < end; ++p) *Out++ = *p;
  return Out;
}

// DecodeDate splits the day number, which is written as yyyy-mm-dd, for example 2024-03-31.
std::string DateText(double Value) {
  int y = 0, m = 0, d = 0;
  DecodeDate(Value, y, m, d);
  char buf[32];
  char* p = PutPadded(buf, y, 4);
  *p++ = '-';
  p = PutPadded(p, m, 2);
  *p++ = '-';
  p = PutPadded(p, d, 2);
  return std::string(buf, p);
}

// Milliseconds are added only when they are nonzero: "18:05:00", or "18:05:00.250".
std::string TimeText(double Value) {
  int h = 0, n = 0, s = 0, ms = 0;
  DecodeTime(Value, h, n, s, ms);
  char buf[32];
  char* p = PutPadded(buf, h, 2);
  *p++ = ':';
  p = PutPadded(p, n, 2);
  *p++ = ':';
  p = PutPadded(p, s, 2);
  if (ms != 0) {
    *p++ = '.';
    p = PutPadded(p, ms, 3);
  }
  return std::string(buf, p);
}

// Reads up to `MaxDigits` digits (at least one) at `Pos`.
bool ReadNumber(std::string_view s, size_t& Pos, int MaxDigits, int& Value) {
  // Reading stops after MaxDigits, so "20240" read with 4 gives 2024 and leaves Pos on the final
  // 0.
  const size_t start = Pos;
  Value = 0;
  while (Pos < s.size() && s[Pos] >= '0' && s[Pos] <= '9' &&
         static_cast<int>(Pos - start) < MaxDigits)
    Value = Value * 10 + (s[Pos++] - '0');
  return Pos > start;
}

// Four leading digits choose the ISO order (month and day may have one or two digits). One or two
// digits choose day first, with the same separator twice and a four-digit year. For example,
// "31.03.2024" gives a=31, b=3, c=2024, and that is encoded as 2024-3-31. Three digits fail.
bool ReadDatePart(std::string_view s, size_t& Pos, double& Value) {
  int a = 0, b = 0, c = 0;
  const size_t start = Pos;
  if (!ReadNumber(s, Pos, 4, a)) return false;
  if (Pos - start == 4) {  // ISO: yyyy-mm-dd
    if (Pos >= s.size() || s[Pos] != '-') return false;
    ++Pos;
    if (!ReadNumber(s, Pos, 2, b) || Pos >= s.size() || s[Pos] != '-') return false;
    ++Pos;
    if (!ReadNumber(s, Pos, 2, c)) return false;
    return TryEncodeDate(a, b, c, Value);
  }
  // Italian: dd/mm/yyyy (also with "-" or "." between the parts).
  if (Pos - start > 2 || Pos >= s.size()) return false;
  const char sep = s[Pos];
  if (sep != '/' && sep != '.' && sep != '-') return false;
  ++Pos;
  if (!ReadNumber(s, Pos, 2, b) || Pos >= s.size() || s[Pos] != sep) return false;
  ++Pos;
  const size_t year_start = Pos;
  if (!ReadNumber(s, Pos, 4, c) || Pos - year_start != 4) return false;
  return TryEncodeDate(c, b, a, Value);
}

// Hours and minutes are separated by ':' or '.', and seconds are optional but use the same
// separator. The fraction scales to milliseconds: ".5" gives 500 and ".25" gives 250.
bool ReadTimePart(std::string_view s, size_t& Pos, double& Value) {
  int h = 0, n = 0, sec = 0, ms = 0;
  if (!ReadNumber(s, Pos, 2, h) || Pos >= s.size() || (s[Pos] != ':' && s[Pos] != '.'))
    return false;
  const char sep = s[Pos++];
  if (!ReadNumber(s, Pos, 2, n)) return false;
  if (Pos < s.size() && s[Pos] == sep) {
    ++Pos;
    if (!ReadNumber(s, Pos, 2, sec)) return false;
    if (Pos < s.size() && (s[Pos] == '.' || s[Pos] == ',')) {
      ++Pos;
      const size_t start = Pos;
      if (!ReadNumber(s, Pos, 3, ms)) return false;
      for (size_t k = Pos - start; k < 3; ++k) ms *= 10;
    }
  }
  return TryEncodeTime(h, n, sec, ms, Value);
}

// Two lowercase digits per byte: byte 10 becomes "0a".
std::string HexText(std::string_view Bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(Bytes.size() * 2);
  for (unsigned char c : Bytes) {
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

// Either case is accepted. -1 marks a byte that is not a hexadecimal digit.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// These groups pick the conversion in both FieldText and SetFieldFromText.
bool IsWideType(TFieldType t) {
  return t == ftWideString || t == ftFixedWideChar || t == ftWideMemo;
}
bool IsAnsiTextType(TFieldType t) {
  return t == ftString || t == ftFixedChar || t == ftMemo || t == ftFmtMemo || t == ftGuid;
}
bool IsBinaryType(TFieldType t) {
  return t == ftBytes || t == ftVarBytes || t == ftBlob || t == ftGraphic || t == ftParadoxOle ||
         t == ftDBaseOle || t == ftTypedBinary || t == ftOraBlob || t == ftOraClob;
}
bool IsIntegerType(TFieldType t) {
  return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint ||
         t == ftShortint || t == ftByte || t == ftLongWord;
}
bool IsFloatType(TFieldType t) {
  return t == ftFloat || t == ftCurrency || t == ftBCD || t == ftExtended || t == ftFMTBcd;
}

}  // namespace

bool IsNumericFieldType(TFieldType Type) { return IsIntegerType(Type) || IsFloatType(Type); }

std::string IntegerText(int64_t Value) {
  // 24 bytes hold the longest int64 text, the 20 characters of its minimum.
  char buf[24];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, Value).ptr);
}

std::string FloatText(double Value) {
  // This catches -0 too, which otherwise would be written with its sign.
  if (Value == 0) return "0";  // also -0
  return FloatToStr(Value, PointSettings());
}

// Binary types go through AsString and are written as hex. Date-times join the two parts with a
// space, as in "2024-03-31 18:05:00". Any other type falls back to its string converted to UTF-8.
std::optional<std::string> FieldText(const TField& Field) {
  if (Field.IsNull()) return std::nullopt;
  const TFieldType t = Field.DataType();
  if (IsWideType(t)) return WideToUtf8(Field.AsWideString());
  if (IsAnsiTextType(t)) return AnsiToUtf8(Field.AsString());
  if (IsIntegerType(t)) return IntegerText(Field.AsLargeInt());
  if (IsFloatType(t)) return FloatText(Field.AsFloat());
  if (IsBinaryType(t)) return HexText(Field.AsString());
  switch (t) {
    case ftBoolean:
      return std::string(Field.AsBoolean() ? "true" : "false");
    case ftDate:
      return DateText(Field.AsDateTime());
    case ftTime:
      return TimeText(Field.AsDateTime());
    case ftDateTime:
    case ftTimeStamp:
      return DateText(Field.AsDateTime()) + " " + TimeText(Field.AsDateTime());
    default:
      return AnsiToUtf8(Field.AsString());
  }
}

bool ParseInteger(std::string_view Text, int64_t& Value) {
  std::string_view s = Trim(Text);
  // At most one sign. A sign alone, a space or a point inside, such as "1 000" or "1.0", is
  // refused. The range is left to TryStrToInt64.
  size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  if (i >= s.size()) return false;
  for (size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return false;
  return TryStrToInt64(s, Value);
}

bool ParseNumber(std::string_view Text, double& Value) {
  std::string_view s = Trim(Text);
  if (s.empty()) return false;
  std::string plain;
  // A comma switches to the Italian form. For example, "-1.234,56" has a first group "1" after the
  // sign and then "234" (three digits), so the plain text becomes "-1234.56". "12.34,5" fails on
  // the two-digit group, and two commas fail. Without a comma, "1.234" is read as one point two
  // three four.
  if (s.find(',') != std::string_view::npos) {
    // Italian: "." groups the integer part by thousands, "," is the decimal separator.
    const size_t comma = s.find(',');
    if (s.find(',', comma + 1) != std::string_view::npos) return false;
    std::string_view whole = s.substr(0, comma);
    if (whole.find('.') != std::string_view::npos) {
      size_t group_start = (!whole.empty() && (whole[0] == '-' || whole[0] == '+')) ? 1 : 0;
      size_t dot = whole.find('.', group_start);
      if (dot - group_start < 1 || dot - group_start > 3) return false;
      while (dot != std::string_view::npos) {
        const size_t next = whole.find('.', dot + 1);
        const size_t end = next == std::string_view::npos ? whole.size() : next;
        if (end - dot - 1 != 3) return false;
        dot = next;
      }
    }
    for (char c : s)
      if (c != '.') plain += c == ',' ? '.' : c;
  } else {
    plain = std::string(s);
  }
  // Only digits, point, signs and e/E pass, which shuts out spaces, "inf", "nan" and hex forms.
  for (char c : plain)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return false;
  // The nearest double, read in one step.
  const char* first = plain.data();
  const char* last = first + plain.size();
  // from_chars takes no leading '+', so one is skipped here. "+-5" and "++5" are refused.
  if (first != last && *first == '+') {
    ++first;
    if (first != last && (*first == '+' || *first == '-')) return false;
  }
  double v = 0;
  const auto [end, error] = std::from_chars(first, last, v);
  // The whole text must be used and the result finite, so "1e400" fails as out of range.
  if (error != std::errc() || end != last || !std::isfinite(v)) return false;
  Value = v;
  return true;
}

bool ParseBoolean(std::string_view Text, bool& Value) {
  // Only ASCII letters are folded before the text is compared with the accepted spellings, "1" and
  // "0" among them.
  std::string s(Trim(Text));
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const char* t : {"true", "vero", "s\xC3\xAC", "si", "yes", "1"})
    if (s == t) return Value = true, true;
  for (const char* f : {"false", "falso", "no", "0"})
    if (s == f) return Value = false, true;
  return false;
}

bool ParseDate(std::string_view Text, double& Value) {
  std::string_view s = Trim(Text);
  size_t pos = 0;
  // The whole trimmed text must be the date. Anything after it fails.
  return ReadDatePart(s, pos, Value) && pos == s.size();
}

bool ParseDateTime(std::string_view Text, double& Value) {
  std::string_view s = Trim(Text);
  size_t pos = 0;
  double date = 0;
  if (!ReadDatePart(s, pos, date)) return false;
  double time = 0;
  if (pos < s.size()) {
    // The date and time are separated by spaces or 'T', in any run: "2024-03-31T18:05" is
    // accepted, and a date alone gives time 0.
    if (s[pos] != ' ' && s[pos] != 'T') return false;
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == 'T')) ++pos;
    if (!ReadTimePart(s, pos, time) || pos != s.size()) return false;
  }
  Value = ComposeDateTime(date, time);
  return true;
}

bool ParseTime(std::string_view Text, double& Value) {
  std::string_view s = Trim(Text);
  size_t pos = 0;
  return ReadTimePart(s, pos, Value) && pos == s.size();
}

// The caller handles NULL. Every other text either sets the field or raises ValueTextError, so the
// field keeps its old value on failure.
void SetFieldFromText(TField& Field, std::string_view Utf8) {
  const TFieldType t = Field.DataType();
  if (IsWideType(t)) {
    Field.SetAsWideString(Utf8ToWide(Utf8));
    return;
  }
  if (IsAnsiTextType(t)) {
    // Stays true when the input is ASCII. WideToAnsi clears it when some character has no 1252
    // byte.
    bool lossless = true;
    // Plain ASCII is already its 1252 bytes.
    const std::string ansi =
        IsAscii(Utf8) ? std::string(Utf8) : WideToAnsi(Utf8ToWide(Utf8), &lossless);
    if (!lossless) throw ValueTextError("the text has characters that code page 1252 lacks");
    // The limit counts 1252 bytes, one per character. It applies only when Size is positive, and
    // never to memo types.
    if (Field.Size() > 0 && t != ftMemo && t != ftFmtMemo &&
        static_cast<int64_t>(ansi.size()) > Field.Size())
      throw ValueTextError("the text is longer than " + IntToStr(Field.Size()) + " characters");
    Field.SetAsString(ansi);
    return;
  }
  if (IsIntegerType(t)) {
    int64_t v = 0;
    if (!ParseInteger(Utf8, v))
      throw ValueTextError("'" + std::string(Utf8) + "' is not an integer");
    Field.SetAsLargeInt(v);
    return;
  }
  if (IsFloatType(t)) {
    double v = 0;
    if (!ParseNumber(Utf8, v)) throw ValueTextError("'" + std::string(Utf8) + "' is not a number");
    Field.SetAsFloat(v);
    return;
  }
  if (IsBinaryType(t)) {
    // After trimming, the digits must come in pairs with no spaces: "0aFF" gives bytes 10 and 255,
    // and "0a ff" fails.
    std::string_view s = Trim(Utf8);
    if (s.size() % 2 != 0) throw ValueTextError("hexadecimal bytes need an even number of digits");
    std::string bytes;
    for (size_t k = 0; k < s.size(); k += 2) {
      const int hi = HexDigit(s[k]), lo = HexDigit(s[k + 1]);
      if (hi < 0 || lo < 0) throw ValueTextError("'" + std::string(s) + "' is not hexadecimal");
      bytes += static_cast<char>(hi * 16 + lo);
    }
    // Only fixed and varying byte fields are checked against Size. BLOB types take any length.
    if (t == ftBytes || t == ftVarBytes) {
      if (Field.Size() > 0 && static_cast<int64_t>(bytes.size()) > Field.Size())
        throw ValueTextError("more than " + IntToStr(Field.Size()) + " bytes");
    }
    Field.SetAsString(bytes);
    return;
  }
  // This is shared by the three date and time cases below.
  double v = 0;
  switch (t) {
    case ftBoolean: {
      bool b = false;
      if (!ParseBoolean(Utf8, b))
        throw ValueTextError("'" + std::string(Utf8) + "' is not true or false");
      Field.SetAsBoolean(b);
      return;
    }
    case ftDate:
      if (!ParseDate(Utf8, v)) throw ValueTextError("'" + std::string(Utf8) + "' is not a date");
      Field.SetAsDateTime(v);
      return;
    case ftTime:
      if (!ParseTime(Utf8, v)) throw ValueTextError("'" + std::string(Utf8) + "' is not a time");
      Field.SetAsDateTime(v);
      return;
    case ftDateTime:
    case ftTimeStamp:
      if (!ParseDateTime(Utf8, v))
        throw ValueTextError("'" + std::string(Utf8) + "' is not a date and time");
      Field.SetAsDateTime(v);
      return;
    default:
      // Types outside every group take the text converted to 1252, without the lossless check.
      Field.SetAsString(Utf8ToAnsi(Utf8));
  }
}

}  // namespace veltra
