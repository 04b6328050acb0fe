// Number text without the C library's locale: digits come from std::to_chars / from_chars,
// which never consult the global locale, and separators from TFormatSettings.
#include "platform/text/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/text/exception.h"
#include "platform/text/format.h"

namespace veltra {
namespace {

// The most significant digits any record holds; every precision and digit count is clamped up to
// this.
constexpr int kMaxDigits = 18;
constexpr long double kMaxCurrency = 922337203685477.5807L;

// A zero or negative count gives no zeros, so callers may pass a shortfall as it is.
std::string Zeros(int n) { return n > 0 ? std::string(static_cast<size_t>(n), '0') : ""; }

// Sign, then the magnitude padded to min_digits: (-5, 3, true) gives "-005" and (20, 0, false)
// gives "20". The magnitude is taken in 64 bits so the most negative int also converts.
std::string ExponentText(int exp, int min_digits, bool always_sign) {
  std::string s = exp < 0 ? "-" : (always_sign ? "+" : "");
  std::string d = UIntToStr(static_cast<uint64_t>(exp < 0 ? -static_cast<int64_t>(exp) : exp));
  return s + Zeros(min_digits - static_cast<int>(d.size())) + d;
}

std::string SpecialText(const TFloatRec& r) {
  if (r.Digits == "NAN") return "NAN";
  return r.Negative ? "-INF" : "INF";
}

// A separator goes before each group of three counted from the right: "1234567" gives "1.234.567"
// with '.', and sep 0 adds none.
std::string Group(const std::string& digits, char sep) {
  std::string out;
  int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    out += digits[i];
    int left = n - i - 1;
    if (left > 0 && left % 3 == 0 && sep != 0) out += sep;
  }
  return out;
}

// Integer and fraction digits of a decimal record in plain notation.
void SplitFixed(const TFloatRec& r, std::string& int_part, std::string& frac_part) {
  // A record means 0.Digits times 10^Exponent; "125" splits into 1 and 25 at exponent 1, nothing
  // and 00125 at -2, and 12500 and nothing at 5.
  const std::string& d = r.Digits;
  int e = r.Exponent;
  if (d.empty()) {
    int_part.clear();
    frac_part.clear();
  } else if (e <= 0) {
    int_part.clear();
    frac_part = Zeros(-e) + d;
  } else if (static_cast<size_t>(e) >= d.size()) {
    int_part = d + Zeros(e - static_cast<int>(d.size()));
    frac_part.clear();
  } else {
    int_part = d.substr(0, e);
    frac_part = d.substr(e);
  }
}

// The exponent form is for values of 10^precision or more and below 0.0001 (exponent under -3):
// digits "12" at exponent -4 with digits 0 give "1,2E-5". Zero, negative zero too, gives "0"; the
// record has no trailing zeros, so neither has the text.
std::string GeneralText(const TFloatRec& r, int precision, int digits, const TFormatSettings& fs) {
  if (r.Special) return SpecialText(r);
  if (r.Digits.empty()) return "0";
  std::string out = r.Negative ? "-" : "";
  if (r.Exponent > precision || r.Exponent < -3) {
    out += r.Digits[0];
    if (r.Digits.size() > 1) {
      out += fs.DecimalSeparator;
      out += r.Digits.substr(1);
    }
    return out + "E" + ExponentText(r.Exponent - 1, digits, false);
  }
  // Fixed form, written in place: the digits before the point (zeros past the last digit when
  // the exponent asks for them), then the rest after the separator.
  const std::string& d = r.Digits;
  const int count = static_cast<int>(d.size());
  // Below 1 the text is "0," then -Exponent zeros: digits "5" at exponent -1 give "0,05".
  if (r.Exponent <= 0) {
    out += '0';
    out += fs.DecimalSeparator;
    out.append(static_cast<size_t>(-r.Exponent), '0');
    out += d;
  } else if (r.Exponent >= count) {
    out += d;
    out.append(static_cast<size_t>(r.Exponent - count), '0');
  } else {
    out.append(d, 0, static_cast<size_t>(r.Exponent));
    out += fs.DecimalSeparator;
    out.append(d, static_cast<size_t>(r.Exponent), std::string::npos);
  }
  return out;
}

// Always precision mantissa digits, zero-padded, and a signed exponent of at least digits digits:
// "15" at exponent 3 with precision 4 and digits 3 gives "1,500E+002"; a zero record gives
// exponent 0 and no minus.
std::string ExponentFormText(const TFloatRec& r, int precision, int digits,
                             const TFormatSettings& fs) {
  if (r.Special) return SpecialText(r);
  std::string d = r.Digits + Zeros(precision - static_cast<int>(r.Digits.size()));
  std::string out = r.Negative && !r.Digits.empty() ? "-" : "";
  out += d[0];
  if (precision > 1) out += fs.DecimalSeparator + d.substr(1, precision - 1);
  return out + "E" + ExponentText(r.Digits.empty() ? 0 : r.Exponent - 1, digits, true);
}

// The record comes already rounded to decimals, so this only pads the fraction; decimals 0 drops
// the separator and fraction. "1234" at exponent 4, 2 decimals, grouped, gives "1.234,00"; a value
// rounded to zero shows no minus.
std::string FixedFormText(const TFloatRec& r, int decimals, bool thousands,
                          const TFormatSettings& fs) {
  if (r.Special) return SpecialText(r);
  std::string ip, fp;
  SplitFixed(r, ip, fp);
  if (ip.empty()) ip = "0";
  std::string out = r.Negative && !r.Digits.empty() ? "-" : "";
  out += thousands ? Group(ip, fs.ThousandSeparator) : ip;
  if (decimals > 0) out += fs.DecimalSeparator + fp + Zeros(decimals - static_cast<int>(fp.size()));
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Integer text: blanks, sign, decimal or "$"/"0x"/"x" hex digits, nothing after. The hex
// range is the unsigned range of the width (the bits are taken as they are).
bool ParseInteger(std::string_view s, int bits, int64_t& value) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16, ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16, i += 2;
  } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
    base = 16, ++i;
  }
  // Decimal allows 2^(bits-1)-1, or one more when negative so "-2147483648" fits in 32 bits; hex
  // allows the full unsigned range, and "$FFFFFFFF" at 32 bits reads as -1.
  uint64_t limit = base == 16 ? (bits == 64 ? UINT64_MAX : 0xFFFFFFFFull)
                              : (uint64_t{1} << (bits - 1)) - (neg ? 0 : 1);
  uint64_t acc = 0;
  size_t start = i;
  for (; i < s.size(); ++i) {
    char c = s[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    // Checked before multiplying, so acc * base + d never passes the limit or wraps.
    if (acc > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    acc = acc * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  // A sign or prefix with no digits after it, such as "-" or "$", fails.
  if (i == start) return false;
  uint64_t bitsv = neg ? uint64_t{0} - acc : acc;
  value = static_cast<int64_t>(bitsv);
  // For 32 bits the low 32 bits are read as signed, which turns hex above 7FFFFFFF negative.
  if (bits == 32) value = static_cast<int32_t>(static_cast<uint32_t>(bitsv));
  return true;
}

}  // namespace

namespace {

// The digits of a normal double through the shortest conversion that gives it back, when they
// are also what rounding its 18 digits to the kept ones gives: a double lies within 1.2 units of
// the 16th digit of its shortest digits, so when those are no more than the digits kept (and
// those at most 15), rounding the 18 digits gives them back exactly. Several times cheaper than
// a conversion to a fixed number of digits; false when it does not apply.
bool ShortestDigits(double value, int precision, int decimals, TFloatRec& r) {
  if (precision > 15) return false;
  char buf[40];
  // Most stored values are a whole number of hundredths or so (prices, quantities): M / 10^k
  // that gives the value back is a decimal within half a unit of its last place of it, which
  // is all the reasoning below needs; its digits come from the integer at once.
  static constexpr double kPowers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
  // Tries k = 0 to 6 for the first scale that makes a whole number below 1e15 and divides back
  // exactly: 12.5 fails at k = 0 and at k = 1 gives 125, three digits, exponent 3 - 1 = 2.
  if (value < 1e15) {
    for (int k = 0; k < 7; ++k) {
      const double scaled = value * kPowers[k];
      if (scaled >= 1e15) break;
      if (scaled != std::floor(scaled) || scaled / kPowers[k] != value) continue;
      const auto end = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(scaled)).ptr;
      int count = static_cast<int>(end - buf);
      const int exponent = count - k;
      while (count > 0 && buf[count - 1] == '0') --count;
      // A decimals of 9999 or more sets no limit after the point. With more digits than kept,
      // rounding is needed, and the caller's general path does it.
      const int keep = std::min(precision, decimals >= 9999 ? kMaxDigits : exponent + decimals);
      if (count > keep) return false;
      r.Exponent = exponent;
      r.Digits.assign(buf, static_cast<size_t>(count));
      return true;
    }
  }
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  const size_t epos = text.find('e');
  if (epos == std::string_view::npos) return false;
  int exp10 = 0;
  // "1.25e+02" gives the first digit plus those between '.' and 'e', "125", and exponent 2;
  // "5e-07" has no point, so only "5".
  std::from_chars(text.data() + epos + (text[epos + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exp10);
  std::string digits;
  digits += text[0];
  if (epos > 2) digits += text.substr(2, epos - 2);
  const int keep = std::min(precision, decimals >= 9999 ? kMaxDigits : exp10 + 1 + decimals);
  if (static_cast<int>(digits.size()) > keep) return false;
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  r.Exponent = exp10 + 1;
  r.Digits = std::move(digits);
  return true;
}

}  // namespace

// Fills a record meaning 0.Digits times 10^Exponent, with no trailing zeros and the sign apart;
// NaN and infinity set Special, and zero leaves Digits empty and Exponent 0 with Negative from the
// sign bit, so -0 stays negative.
TFloatRec FloatToDecimal(long double value, int precision, int decimals) {
  TFloatRec r;
  precision = std::clamp(precision, 1, kMaxDigits);
  if (std::isnan(value)) {
    r.Special = true;
    r.Digits = "NAN";
    return r;
  }
  r.Negative = std::signbit(value);
  if (std::isinf(value)) {
    r.Special = true;
    r.Digits = "INF";
    return r;
  }
  value = std::fabs(value);
  if (value == 0) return r;
  // The value's 18 significant digits, then decimal rounding, half away from zero.
  char buf[64];
  // A value a double holds exactly (every value read from a FLOAT field) has the same digits
  // through the double conversion, which is many times faster than the long double one.
  const double narrow = static_cast<double>(value);
  // Only values a double holds exactly and that are normal take this path; subnormals go to the
  // conversion below.
  if (static_cast<long double>(narrow) == value &&
      narrow >= std::numeric_limits<double>::min() && ShortestDigits(narrow, precision, decimals, r))
    return r;
  // Seventeen digits after the point give 18 significant digits, as "d.ddd...e" and the exponent.
  auto res = static_cast<long double>(narrow) == value
                 ? std::to_chars(buf, buf + sizeof buf, narrow, std::chars_format::scientific,
                                 kMaxDigits - 1)
                 : std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific,
                                 kMaxDigits - 1);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  size_t epos = text.find('e');
  std::string digits;
  digits += text[0];
  digits += text.substr(2, epos - 2);
  int exp10 = 0;
  std::from_chars(text.data() + epos + (text[epos + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exp10);
  r.Exponent = exp10 + 1;
  // Keeps the fewer of precision and the digits reaching decimals places after the point. 0.009 at
  // 18 digits with 2 decimals: exponent -2, keep 0, the dropped '9' rounds up, the carry runs off
  // the front, and the result is "1" at exponent -1, that is 0.01.
  int keep = std::min(precision, decimals >= 9999 ? kMaxDigits : r.Exponent + decimals);
  if (keep < static_cast<int>(digits.size())) {
    // A keep below 0 means the value is under a tenth of the last decimal kept, so it becomes
    // zero: 0.0009 with 2 decimals.
    if (keep < 0) {
      digits.clear();
    } else {
      bool up = digits[static_cast<size_t>(keep)] >= '5';
      digits.resize(static_cast<size_t>(keep));
      if (up) {
        int k = keep - 1;
        while (k >= 0 && digits[static_cast<size_t>(k)] == '9')
          digits[static_cast<size_t>(k--)] = '0';
        if (k >= 0) {
          ++digits[static_cast<size_t>(k)];
        } else {
          // All nines carry into a new leading 1: keeping 3 digits, 9.996 turns "999" into "000",
          // then "1000" with the exponent one higher, trimmed back to 3 digits and finally to "1",
          // that is 10.
          digits.insert(digits.begin(), '1');
          ++r.Exponent;
          if (static_cast<int>(digits.size()) > std::max(keep, 1)) digits.pop_back();
        }
      }
    }
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  // A result rounded to nothing looks like a true zero, with Exponent 0; Negative is kept.
  if (digits.empty()) r.Exponent = 0;
  r.Digits = std::move(digits);
  return r;
}

std::string IntToStr(int64_t value) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

std::string UIntToStr(uint64_t value) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

// Uppercase and padded with zeros to digits, never cut: IntToHex(255, 4) gives "00FF".
std::string IntToHex(uint64_t value, int digits) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, value, 16);
  std::string s(buf, res.ptr);
  for (char& c : s)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return Zeros(digits - static_cast<int>(s.size())) + s;
}

bool TryStrToInt(std::string_view s, int32_t& value) {
  int64_t v;
  if (!ParseInteger(s, 32, v)) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool TryStrToInt64(std::string_view s, int64_t& value) { return ParseInteger(s, 64, value); }

int32_t StrToInt(std::string_view s) {
  int32_t v;
  if (!TryStrToInt(s, v)) throw EConvertError(Format("'%s' is not a valid integer value", {s}));
  return v;
}

int64_t StrToInt64(std::string_view s) {
  int64_t v;
  if (!TryStrToInt64(s, v)) throw EConvertError(Format("'%s' is not a valid integer value", {s}));
  return v;
}

int32_t StrToIntDef(std::string_view s, int32_t def) {
  int32_t v;
  return TryStrToInt(s, v) ? v : def;
}

// Fifteen significant digits in the general form with no least exponent digits: 0.5 gives "0,5"
// and 1e20 gives "1E20".
std::string FloatToStr(long double value, const TFormatSettings& fs) {
  return GeneralText(FloatToDecimal(value, 15), 15, 0, fs);
}

std::string FloatToStrF(long double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& fs) {
  precision = std::clamp(precision, 1, kMaxDigits);
  digits = std::clamp(digits, 0, kMaxDigits);
  switch (format) {
    case ffGeneral:
      return GeneralText(FloatToDecimal(value, precision), precision, digits, fs);
    case ffExponent:
      return ExponentFormText(FloatToDecimal(value, precision), precision, digits, fs);
    case ffFixed:
    case ffNumber:
    case ffCurrency: {
      TFloatRec r = FloatToDecimal(value, precision, digits);
      // More integer digits than the precision holds: the general form shows the value.
      if (!r.Special && r.Exponent > precision)
        return GeneralText(FloatToDecimal(value, precision), precision, 0, fs);
      if (format != ffCurrency) return FixedFormText(r, digits, format == ffNumber, fs);
      // Currency formats the magnitude and puts the minus before the whole text: with
      // CurrencyFormat 2, -5 gives "-", the currency string, a space and "5,00"; a CurrencyFormat
      // outside 0 to 2 acts as 3.
      TFloatRec mag = r;
      mag.Negative = false;
      std::string num = FixedFormText(mag, digits, true, fs);
      std::string cur = fs.CurrencyString;
      std::string pos;
      switch (fs.CurrencyFormat) {
        case 0:
          pos = cur + num;
          break;
        case 1:
          pos = num + cur;
          break;
        case 2:
          pos = cur + " " + num;
          break;
        default:
          pos = num + " " + cur;
          break;
      }
      return r.Negative && !r.Digits.empty() ? "-" + pos : pos;
    }
  }
  return FloatToStr(value, fs);
}

// Up to three sections, for positive, negative and zero; a first pass counts placeholders in the
// chosen section, the value becomes integer, fraction and exponent digits, and a second pass
// writes them in place of the placeholders with literals and quoted text between. An empty pattern
// or a value that is not finite gives FloatToStr.
std::string FormatFloat(std::string_view pattern, long double value, const TFormatSettings& fs) {
  if (pattern.empty() || !std::isfinite(value)) return FloatToStr(value, fs);
  // Sections: positive;negative;zero (quotes protect ';').
  std::vector<std::string_view> sections;
  {
    size_t start = 0;
    char quote = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
      char c = pattern[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == ';') {
        sections.push_back(pattern.substr(start, i - start));
        start = i + 1;
      }
    }
    sections.push_back(pattern.substr(start));
  }
  std::string_view sec = sections[0];
  bool show_sign = value < 0;
  // The zero section is chosen only for an exact 0, and an empty section falls back to the first;
  // a negative section writes no minus of its own.
  if (value == 0 && sections.size() >= 3 && !sections[2].empty()) {
    sec = sections[2];
  } else if (value < 0 && sections.size() >= 2 && !sections[1].empty()) {
    sec = sections[1];
    show_sign = false;
  }

  // First pass: placeholders, decimal point, thousands, exponent.
  int int_ph = 0, min_int = 0, frac_ph = 0, min_frac = 0, exp_digits = 0;
  bool seen_point = false, thousands = false, scientific = false;
  {
    char quote = 0;
    for (size_t i = 0; i < sec.size(); ++i) {
      char c = sec[i];
      if (quote) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '\'' || c == '"') {
        quote = c;
      } else if ((c == 'E' || c == 'e') && !scientific && i + 1 < sec.size() &&
                 (sec[i + 1] == '+' || sec[i + 1] == '-')) {
        scientific = true;
        // Only the first E+ or E- counts; the zeros after it set the least exponent digits, and
        // placeholders after it are not counted.
        i += 2;
        while (i < sec.size() && sec[i] == '0') ++exp_digits, ++i;
        --i;
      } else if (scientific) {
        continue;
      } else if (c == '0' || c == '#') {
        if (seen_point) {
          ++frac_ph;
          if (c == '0') min_frac = frac_ph;
        } else {
          ++int_ph;
          // min_int counts integer placeholders from the first '0' on, so "#0#" gives 2; min_frac
          // is the place of the last '0' after the point, so "0.0#0#" gives 3.
          if (c == '0' && min_int == 0)
            min_int = 1;
          else if (min_int > 0)
            ++min_int;
        }
      } else if (c == '.') {
        seen_point = true;
      } else if (c == ',' && !seen_point) {
        // A ',' anywhere before the point groups the whole integer part.
        thousands = true;
      }
    }
  }

  long double mag = std::fabs(value);
  std::string int_digits, frac_digits;
  int exponent = 0;
  if (scientific) {
    int total = std::clamp(int_ph + frac_ph, 1, kMaxDigits);
    TFloatRec r = FloatToDecimal(mag, total);
    int lead = std::max(int_ph, 1);
    std::string d = r.Digits + Zeros(total - static_cast<int>(r.Digits.size()));
    int_digits = d.substr(0, static_cast<size_t>(std::min(lead, total)));
    frac_digits = d.substr(int_digits.size());
    // Scientific uses all placeholders as significant digits, int_ph of them before the point:
    // 1234.5 under "0.00E+00" gives "123" and exponent 4 - 1 = 3, written "1,23E+03".
    exponent = r.Digits.empty() ? 0 : r.Exponent - lead;
    if (int_ph == 0) int_digits.clear();
  } else {
    // Otherwise the value is rounded to as many decimals as there are fraction placeholders.
    TFloatRec r = FloatToDecimal(mag, kMaxDigits, frac_ph);
    SplitFixed(r, int_digits, frac_digits);
  }
  // Fraction zeros past min_frac go, then zeros refill up to it: 2 under "0.0#" gives "2,0".
  while (static_cast<int>(frac_digits.size()) > min_frac && frac_digits.back() == '0')
    frac_digits.pop_back();
  frac_digits += Zeros(min_frac - static_cast<int>(frac_digits.size()));
  if (!scientific) {
    // Leading zeros of the integer part come only from '0' placeholders.
    size_t nz = int_digits.find_first_not_of('0');
    int_digits = nz == std::string::npos ? "" : int_digits.substr(nz);
    // 7 under "000" gives "007".
    int_digits = Zeros(min_int - static_cast<int>(int_digits.size())) + int_digits;
  }
  // A value that rounds to all zeros shows no minus: -0.001 under "0.00" gives "0,00".
  bool nonzero = int_digits.find_first_not_of('0') != std::string::npos ||
                 frac_digits.find_first_not_of('0') != std::string::npos;

  std::string out = show_sign && nonzero ? "-" : "";
  const int len = static_cast<int>(int_digits.size());
  // 12345 under "#0" has offset 3, so the first placeholder writes "1234" and the second "5"; with
  // fewer digits the offset is negative and leading placeholders whose idx is below 0 write
  // nothing.
  const int offset = len - int_ph;  // digits beyond the placeholders go before the first one
  auto emit_int_digit = [&](int idx) {
    out += int_digits[static_cast<size_t>(idx)];
    int left = len - idx - 1;
    // The separator depends on the digit's place in the whole integer text, not on where ','
    // stands: 1234 under "#,##0" gives "1.234".
    if (thousands && left > 0 && left % 3 == 0) out += fs.ThousandSeparator;
  };
  int ip = 0, fpos = 0;
  bool point_done = false, exp_done = false;
  char quote = 0;
  for (size_t i = 0; i < sec.size(); ++i) {
    char c = sec[i];
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        out += c;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if ((c == 'E' || c == 'e') && !exp_done && i + 1 < sec.size() &&
               (sec[i + 1] == '+' || sec[i + 1] == '-')) {
      exp_done = true;
      bool plus = sec[i + 1] == '+';
      i += 2;
      while (i < sec.size() && sec[i] == '0') ++i;
      --i;
      out += c;
      out += ExponentText(exponent, exp_digits, plus);
    } else if ((c == '0' || c == '#') && !exp_done) {
      if (!point_done) {
        if (ip == 0)
          for (int k = 0; k < offset; ++k) emit_int_digit(k);
        int idx = ip + offset;
        if (idx >= 0) emit_int_digit(idx);
        ++ip;
      } else {
        if (fpos < static_cast<int>(frac_digits.size()))
          out += frac_digits[static_cast<size_t>(fpos)];
        ++fpos;
      }
    } else if (c == '.' && !point_done) {
      // With no integer placeholders the whole integer part goes at the point; the separator
      // appears only when fraction digits follow, so 3 under "0.##" gives "3".
      if (int_ph == 0)
        for (int k = 0; k < len; ++k) emit_int_digit(k);
      point_done = true;
      if (!frac_digits.empty()) out += fs.DecimalSeparator;
    } else if (c == '.' || c == ',') {
      // a second point or a thousands marker is not printed
    } else {
      out += c;
    }
  }
  // With neither integer placeholders nor a point, the integer digits go at the end.
  if (int_ph == 0 && !point_done)
    for (int k = 0; k < len; ++k) emit_int_digit(k);
  return out;
}

// Takes blanks at both ends, a sign, digits, an optional DecimalSeparator with digits and an
// optional exponent, with no thousands separators; at least one mantissa digit must appear, so
// "-1,5e3" reads as -1500 and "e3" fails.
bool TryStrToFloat(std::string_view s, long double& value, const TFormatSettings& fs) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  s = s.substr(b, e - b);
  // Rewrite into the plain ASCII form from_chars reads.
  std::string t;
  t.reserve(s.size());
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  int mant_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') t += s[i++], ++mant_digits;
  if (i < s.size() && s[i] == fs.DecimalSeparator) {
    t += '.';
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') t += s[i++], ++mant_digits;
  }
  if (mant_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    t += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) t += s[i++];
    int exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') t += s[i++], ++exp_digits;
    if (exp_digits == 0) return false;
  }
  if (i != s.size()) return false;
  long double v = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // from_chars leaves v alone: tell overflow (an error) from underflow (zero) by magnitude.
    size_t epos = t.find('e');
    long double m = 0;
    std::from_chars(t.data(), t.data() + (epos == std::string::npos ? t.size() : epos), m);
    long long x = 0;
    if (epos != std::string::npos) {
      const char* p = t.data() + epos + 1;
      if (*p == '+') ++p;
      if (std::from_chars(p, t.data() + t.size(), x).ec != std::errc())
        x = t[epos + 1] == '-' ? -100000 : 100000;
    }
    // m is the mantissa and x the exponent, an unreadable exponent being taken as -100000 or
    // 100000; log10(m) + x above 0 means a magnitude above 1, an overflow, answered false, and
    // otherwise the value underflowed to 0.
    if (m == 0 || std::log10(m) + static_cast<long double>(x) > 0) return false;
    v = 0;
  } else if (res.ec != std::errc() || res.ptr != t.data() + t.size()) {
    return false;
  }
  value = neg ? -v : v;
  return true;
}

long double StrToFloat(std::string_view s, const TFormatSettings& fs) {
  long double v;
  if (!TryStrToFloat(s, v, fs))
    throw EConvertError(Format("'%s' is not a valid floating point value", {s}));
  return v;
}

// Rounded to 4 decimals within 18 digits, in the general form with precision 19: 1.23456 gives
// "1,2346".
std::string CurrToStr(double value, const TFormatSettings& fs) {
  return GeneralText(FloatToDecimal(value, kMaxDigits, 4), kMaxDigits + 1, 0, fs);
}

bool TryStrToCurr(std::string_view s, double& value, const TFormatSettings& fs) {
  long double v;
  if (!TryStrToFloat(s, v, fs)) return false;
  // The range is checked before rounding; the value is then rounded to a multiple of 0.0001,
  // halves away from zero.
  if (std::fabs(v) > kMaxCurrency) return false;
  value = static_cast<double>(std::round(v * 10000.0L) / 10000.0L);
  return true;
}

double StrToCurr(std::string_view s, const TFormatSettings& fs) {
  double v;
  if (!TryStrToCurr(s, v, fs))
    throw EConvertError(Format("'%s' is not a valid floating point value", {s}));
  return v;
}

}  // namespace veltra
