// `Format`: the platform's printf-like formatting, independent of the C locale.
// Directives: %[index:][-][width][.precision]type with types d u x s f e g n p and %%;
// `*` takes width or precision from the arguments. Floats use the decimal (and, for %n,
// thousand) separator of the given format settings. Arguments that do not match the
// directives in number or type raise EConvertError.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace veltra {

struct TFormatSettings;

// One argument of Format: an integer, a floating value, text or a pointer.
class FormatArg {
 public:
  enum class Kind { kInt, kUInt, kFloat, kString, kChar, kPointer };

  FormatArg(int v) : kind_(Kind::kInt), i_(v) {}
  FormatArg(long v) : kind_(Kind::kInt), i_(v) {}
  FormatArg(long long v) : kind_(Kind::kInt), i_(v) {}
  FormatArg(unsigned v) : kind_(Kind::kUInt), u_(v) {}
  FormatArg(unsigned long v) : kind_(Kind::kUInt), u_(v) {}
  FormatArg(unsigned long long v) : kind_(Kind::kUInt), u_(v) {}
  FormatArg(short v) : kind_(Kind::kInt), i_(v) {}
  FormatArg(unsigned short v) : kind_(Kind::kUInt), u_(v) {}
  FormatArg(signed char v) : kind_(Kind::kInt), i_(v) {}
  FormatArg(unsigned char v) : kind_(Kind::kUInt), u_(v) {}
  FormatArg(double v) : kind_(Kind::kFloat), f_(v) {}
  FormatArg(long double v) : kind_(Kind::kFloat), f_(v) {}
  FormatArg(float v) : kind_(Kind::kFloat), f_(v) {}
  FormatArg(char v) : kind_(Kind::kChar), s_(1, v) {}
  FormatArg(const char* v) : kind_(Kind::kString), s_(v ? v : "") {}
  FormatArg(std::string_view v) : kind_(Kind::kString), s_(v) {}
  FormatArg(const std::string& v) : kind_(Kind::kString), s_(v) {}
  FormatArg(const void* v) : kind_(Kind::kPointer), p_(v) {}
  FormatArg(bool) = delete;

  Kind kind() const { return kind_; }
  int64_t AsInt() const { return i_; }
  uint64_t AsUInt() const { return u_; }
  long double AsFloat() const { return f_; }
  const std::string& AsString() const { return s_; }
  const void* AsPointer() const { return p_; }

 private:
  Kind kind_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  long double f_ = 0;
  std::string s_;
  const void* p_ = nullptr;
};

std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args);
std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args,
                   const TFormatSettings& settings);
// Same, over an array of arguments (for callers that build the list at run time).
std::string FormatArgs(std::string_view fmt, const FormatArg* args, size_t count,
                       const TFormatSettings& settings);

}  // namespace veltra
