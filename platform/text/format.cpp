// Locale-independent implementation of Format. Numbers are produced with std::to_chars,
// which never consults the C locale, and then given the separators of TFormatSettings.
#include "platform/text/format.h"

#include <charconv>
#include <cmath>
#include <mutex>

#include "platform/text/exception.h"
#include "platform/text/format_settings.h"

namespace veltra {
namespace {

std::mutex g_settings_mutex;
TFormatSettings g_settings;

[[noreturn]] void InvalidFormat(std::string_view fmt) {
  throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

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
  auto res = std::to_chars(buf, buf + sizeof buf, v, base);
  std::string s(buf, res.ptr);
  if (base == 16) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (precision > static_cast<int>(s.size())) s.insert(0, precision - s.size(), '0');
  return s;
}

std::string InsertThousands(const std::string& digits, char sep) {
  std::string out;
  int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    out += digits[i];
    int left = n - i - 1;
    if (left > 0 && left % 3 == 0 && sep != 0) out += sep;
  }
  return out;
}

std::string FixedText(long double v, int decimals, const TFormatSettings& fs, bool thousands) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v),
                           std::chars_format::fixed, decimals);
  std::string s = res.ec == std::errc() ? std::string(buf, res.ptr) : std::string("0");
  bool neg = !s.empty() && s[0] == '-';
  if (neg) s.erase(0, 1);
  std::string int_part = s, frac_part;
  if (auto dot = s.find('.'); dot != std::string::npos) {
    int_part = s.substr(0, dot);
    frac_part = s.substr(dot + 1);
  }
  // A value that rounds to zero is written without a sign.
  bool all_zero = int_part.find_first_not_of('0') == std::string::npos &&
                  frac_part.find_first_not_of('0') == std::string::npos;
  std::string out = neg && !all_zero ? "-" : "";
  out += thousands ? InsertThousands(int_part, fs.ThousandSeparator) : int_part;
  if (!frac_part.empty()) {
    out += fs.DecimalSeparator;
    out += frac_part;
  }
  return out;
}

// Scientific form "d.dddE+ddd" with `digits` significant digits (1..18), as the platform's %e.
std::string ScientificText(long double v, int digits, const TFormatSettings& fs) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  if (digits < 1) digits = 1;
  if (digits > 17) digits = 17;
  char buf[128];
  auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v),
                           std::chars_format::scientific, digits - 1);
  std::string s(buf, res.ptr);
  auto e = s.find('e');
  std::string mant = s.substr(0, e);
  int exp = std::stoi(s.substr(e + 1));
  if (auto dot = mant.find('.'); dot != std::string::npos) mant[dot] = fs.DecimalSeparator;
  std::string exps = IntDigits(static_cast<uint64_t>(exp < 0 ? -exp : exp), 3, 10);
  return mant + "E" + (exp < 0 ? "-" : "+") + exps;
}

// General form with `digits` significant digits: fixed notation without trailing zeros
// unless the exponent is out of range, then scientific.
std::string GeneralText(long double v, int digits, const TFormatSettings& fs) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  if (digits < 1 || digits > 15) digits = 15;
  if (v == 0) return "0";
  char buf[128];
  auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v),
                           std::chars_format::scientific, digits - 1);
  std::string s(buf, res.ptr);
  auto e = s.find('e');
  int exp = std::stoi(s.substr(e + 1));
  if (exp >= digits || exp < -5) {
    std::string mant = s.substr(0, e);
    if (auto dot = mant.find('.'); dot != std::string::npos) {
      while (mant.back() == '0') mant.pop_back();
      if (mant.back() == '.') mant.pop_back();
      if (auto d2 = mant.find('.'); d2 != std::string::npos) mant[d2] = fs.DecimalSeparator;
    }
    std::string exps = IntDigits(static_cast<uint64_t>(exp < 0 ? -exp : exp), 2, 10);
    return mant + "E" + (exp < 0 ? "-" : "+") + exps;
  }
  int decimals = digits - 1 - exp;
  if (decimals < 0) decimals = 0;
  std::string out = FixedText(v, decimals, fs, false);
  if (out.find(fs.DecimalSeparator) != std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == fs.DecimalSeparator) out.pop_back();
  }
  if (out == "-0") out = "0";
  return out;
}

}  // namespace

const TFormatSettings& FormatSettings() { return g_settings; }

void SetFormatSettings(const TFormatSettings& settings) {
  std::lock_guard<std::mutex> lock(g_settings_mutex);
  g_settings = settings;
}

std::string FormatArgs(std::string_view fmt, const FormatArg* args, size_t count,
                       const TFormatSettings& fs) {
  std::string out;
  size_t next = 0;
  size_t i = 0;
  auto take = [&]() -> const FormatArg& {
    if (next >= count) InvalidFormat(fmt);
    return args[next++];
  };
  auto read_number = [&](int& value) -> bool {
    if (i < fmt.size() && fmt[i] == '*') {
      const FormatArg& a = take();
      if (a.kind() == FormatArg::Kind::kInt) value = static_cast<int>(a.AsInt());
      else if (a.kind() == FormatArg::Kind::kUInt) value = static_cast<int>(a.AsUInt());
      else InvalidFormat(fmt);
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
    if (i < fmt.size() && fmt[i] != '*' && read_number(number) && i < fmt.size() &&
        fmt[i] == ':') {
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
      if (!read_number(precision)) precision = 0;
    }
    if (i >= fmt.size()) InvalidFormat(fmt);
    char type = static_cast<char>(std::tolower(static_cast<unsigned char>(fmt[i])));
    ++i;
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
            mag = static_cast<uint64_t>(0) - static_cast<uint64_t>(v);
          } else if (type == 'u' && v < 0) {
            mag = static_cast<uint32_t>(v);  // the platform shows a negative %u as 32-bit
          } else {
            mag = static_cast<uint64_t>(v);
          }
        } else if (a.kind() == FormatArg::Kind::kUInt) {
          mag = a.AsUInt();
        } else {
          InvalidFormat(fmt);
        }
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
        if (type == 'f') text = FixedText(v, precision < 0 ? 2 : std::min(precision, 18), fs, false);
        if (type == 'n') text = FixedText(v, precision < 0 ? 2 : std::min(precision, 18), fs, true);
        if (type == 'e') text = ScientificText(v, precision < 0 ? 15 : precision, fs);
        if (type == 'g') text = GeneralText(v, precision < 0 ? 15 : precision, fs);
        break;
      }
      case 'p': {
        if (a.kind() != FormatArg::Kind::kPointer) InvalidFormat(fmt);
        text = IntDigits(reinterpret_cast<uintptr_t>(a.AsPointer()), 16, 16);
        break;
      }
      default:
        InvalidFormat(fmt);
    }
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
