// Locale-independent implementation of Format. Integers are written with std::to_chars and
// floating values by the number text routines, with the separators of TFormatSettings.
#include "platform/text/format.h"

#include <charconv>
#include <cmath>
#include <mutex>

#include "platform/text/exception.h"
#include "platform/text/format_settings.h"
#include "platform/text/number_text.h"

namespace veltra {
namespace {

std::mutex g_settings_mutex;
TFormatSettings g_settings;

// Every directive error ends here, whether too few arguments, an argument of the wrong kind, a bad
// index, or a missing or unknown type letter; the message quotes the whole format string.
[[noreturn]] void InvalidFormat(std::string_view fmt) {
  throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

// Fills with spaces up to width, on the right when left (the '-' flag) is set; longer text is
// never cut, and width -1 leaves it alone: "42" at width 5 gives "   42".
std::string Pad(std::string s, int width, bool left) {
  if (width > 0 && static_cast<int>(s.size()) < width) {
    std::string fill(width - s.size(), ' ');
    s = left ? s + fill : fill + s;
  }
  return s;
}

// Digits of |v| with at least `precision` digits, zero-padded on the left.
std::string IntDigits(uint64_t v, int precision, int base) {
  char buf[32];
  // Thirty-two bytes hold any uint64_t, 20 decimal or 16 hex digits; IntDigits(255, 4, 16) gives
  // "ff", then "FF", then "00FF".
  auto res = std::to_chars(buf, buf + sizeof buf, v, base);
  std::string s(buf, res.ptr);
  if (base == 16) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (precision > static_cast<int>(s.size())) s.insert(0, precision - s.size(), '0');
  return s;
}

}  // namespace

const TFormatSettings& FormatSettings() { return g_settings; }

void SetFormatSettings(const TFormatSettings& settings) {
  std::lock_guard<std::mutex> lock(g_settings_mutex);
  g_settings = settings;
}

// next is the argument cursor: take advances it, '*' consumes through it, and an index directive
// moves it, so later directives go on from that argument. Arguments left over are not an error.
std::string FormatArgs(std::string_view fmt, const FormatArg* args, size_t count,
                       const TFormatSettings& fs) {
  std::string out;
  size_t next = 0;
  size_t i = 0;
  auto take = [&]() -> const FormatArg& {
    if (next >= count) InvalidFormat(fmt);
    return args[next++];
  };
  // With '*' the value is the next argument, which must be an integer; otherwise it is decimal
  // digits, growing only while below 100000 so a long run cannot overflow: "12345678" stops at
  // 123456. Answers whether anything was read.
  auto read_number = [&](int& value) -> bool {
    if (i < fmt.size() && fmt[i] == '*') {
      const FormatArg& a = take();
      if (a.kind() == FormatArg::Kind::kInt)
        value = static_cast<int>(a.AsInt());
      else if (a.kind() == FormatArg::Kind::kUInt)
        value = static_cast<int>(a.AsUInt());
      else
        InvalidFormat(fmt);
      ++i;
      return true;
    }
    bool any = false;
    value = 0;
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
      if (value < 100000) value = value * 10 + (fmt[i] - '0');
      ++i;
      any = true;
    }
    return any;
  };

  while (i < fmt.size()) {
    char c = fmt[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= fmt.size()) InvalidFormat(fmt);
    if (fmt[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // [index:]
    int number = 0;
    size_t save = i;
    // Digits count as an index only when ':' follows; otherwise i goes back to save so the same
    // digits are read again as the width. "%1:d" makes argument 1 next, and '*' never starts an
    // index.
    if (i < fmt.size() && fmt[i] != '*' && read_number(number) && i < fmt.size() && fmt[i] == ':') {
      if (number < 0 || static_cast<size_t>(number) >= count) InvalidFormat(fmt);
      next = static_cast<size_t>(number);
      ++i;
    } else {
      i = save;
    }
    bool left = false;
    if (i < fmt.size() && fmt[i] == '-') {
      left = true;
      ++i;
    }
    int width = -1, precision = -1;
    if (!read_number(width)) width = -1;
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      // A '.' with no digits means precision 0, which empties a %s and leaves integers without
      // zero padding.
      if (!read_number(precision)) precision = 0;
    }
    if (i >= fmt.size()) InvalidFormat(fmt);
    char type = static_cast<char>(std::tolower(static_cast<unsigned char>(fmt[i])));
    ++i;
    // Taken after any '*' arguments, so "%*d" with {5, 42} writes 42 in a field of 5.
    const FormatArg& a = take();
    std::string text;
    switch (type) {
      case 'd':
      case 'u':
      case 'x': {
        bool neg = false;
        uint64_t mag = 0;
        if (a.kind() == FormatArg::Kind::kInt) {
          int64_t v = a.AsInt();
          if (type == 'd' && v < 0) {
            neg = true;
            // Negating in unsigned arithmetic also gives the magnitude of INT64_MIN, which has no
            // positive int64_t.
            mag = static_cast<uint64_t>(0) - static_cast<uint64_t>(v);
          } else if (type == 'u' && v < 0) {
            mag = static_cast<uint32_t>(v);  // the platform shows a negative %u as 32-bit
          } else {
            // A negative value under %x shows all 64 bits: -1 gives FFFFFFFFFFFFFFFF.
            mag = static_cast<uint64_t>(v);
          }
        } else if (a.kind() == FormatArg::Kind::kUInt) {
          mag = a.AsUInt();
        } else {
          InvalidFormat(fmt);
        }
        // Precision is the least count of digits, the sign not counted: "%.4d" of -7 gives
        // "-0007".
        text = (neg ? "-" : "") + IntDigits(mag, precision, type == 'x' ? 16 : 10);
        break;
      }
      case 's':
        if (a.kind() != FormatArg::Kind::kString && a.kind() != FormatArg::Kind::kChar)
          InvalidFormat(fmt);
        text = a.AsString();
        if (precision >= 0 && static_cast<size_t>(precision) < text.size()) text.resize(precision);
        break;
      case 'f':
      case 'n':
      case 'e':
      case 'g': {
        if (a.kind() != FormatArg::Kind::kFloat) InvalidFormat(fmt);
        long double v = a.AsFloat();
        // As the platform: %f and %n with 18 significant digits and `precision` decimals
        // (2 by default), %e and %g with `precision` digits (15) and 3-digit exponents.
        int decimals = precision < 0 ? 2 : std::min(precision, 18);
        if (type == 'f') text = FloatToStrF(v, ffFixed, 18, decimals, fs);
        if (type == 'n') text = FloatToStrF(v, ffNumber, 18, decimals, fs);
        // For %e and %g precision is the count of significant digits, and 3 is the least count of
        // exponent digits.
        if (type == 'e') text = FloatToStrF(v, ffExponent, precision < 0 ? 15 : precision, 3, fs);
        if (type == 'g') text = FloatToStrF(v, ffGeneral, precision < 0 ? 15 : precision, 3, fs);
        break;
      }
      case 'p': {
        if (a.kind() != FormatArg::Kind::kPointer) InvalidFormat(fmt);
        // Always 16 zero-padded hex digits; of the directive's numbers only the width applies.
        text = IntDigits(reinterpret_cast<uintptr_t>(a.AsPointer()), 16, 16);
        break;
      }
      default:
        InvalidFormat(fmt);
    }
    // Width pads the whole text, sign included.
    out += Pad(std::move(text), width, left);
  }
  return out;
}

std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args,
                   const TFormatSettings& settings) {
  return FormatArgs(fmt, args.begin(), args.size(), settings);
}

std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args) {
  return FormatArgs(fmt, args.begin(), args.size(), FormatSettings());
}

}  // namespace veltra
