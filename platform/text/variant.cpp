// The platform variant's constructors and conversions.
#include "platform/text/variant.h"

#include <cmath>

#include "platform/text/code_page.h"
#include "platform/text/date_text.h"
#include "platform/text/exception.h"
#include "platform/text/format.h"
#include "platform/text/number_text.h"

namespace veltra {
namespace {

// Marked noreturn so the conversion methods below can end with this call and need no return after
// it; the message carries the source type as its number, and the target as a name.
[[noreturn]] void CannotConvert(TVarType from, const char* to) {
  throw EVariantError(Format("Could not convert variant of type (%d) into type (%s)",
                             {static_cast<int>(from), to}));
}

// The signed kinds, including the 64-bit one, all store their value in i_; the unsigned kinds
// below store theirs in u_.
bool IsSignedInt(TVarType t) {
  return t == varSmallint || t == varInteger || t == varShortInt || t == varInt64;
}
bool IsUnsignedInt(TVarType t) {
  return t == varByte || t == varWord || t == varLongWord || t == varUInt64;
}
// Case-insensitive match that uppercases only ASCII letters of `a`, so `b` must already be
// uppercase; lengths must match exactly, e.g. "True" matches "TRUE" but "TRUEx" and "TRU" do not.
bool AsciiSame(const std::string& a, const char* b) {
  size_t n = 0;
  for (; b[n]; ++n) {
    if (n >= a.size()) return false;
    char x = a[n];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (x != b[n]) return false;
  }
  return n == a.size();
}
// Currency and date count as floating here because both keep their value in d_.
bool IsFloat(TVarType t) {
  return t == varSingle || t == varDouble || t == varCurrency || t == varDate;
}

}  // namespace

Variant Variant::Null() { return OfType(varNull); }
// The other fields stay at their defaults (0 and empty), which operator== relies on when it
// compares every field.
Variant Variant::OfType(TVarType type) {
  Variant v;
  v.type_ = type;
  return v;
}

// Each generated constructor tags the value and widens the argument into the int64_t field i_.
#define VELTRA_SIGNED(Name, Type, Tag) \
  Variant Variant::Name(Type x) {      \
    Variant v = OfType(Tag);           \
    v.i_ = x;                          \
    return v;                          \
  }
VELTRA_SIGNED(FromSmallint, int16_t, varSmallint)
VELTRA_SIGNED(FromInteger, int32_t, varInteger)
VELTRA_SIGNED(FromShortInt, int8_t, varShortInt)
VELTRA_SIGNED(FromInt64, int64_t, varInt64)
#undef VELTRA_SIGNED

#define VELTRA_UNSIGNED(Name, Type, Tag) \
  Variant Variant::Name(Type x) {        \
    Variant v = OfType(Tag);             \
    v.u_ = x;                            \
    return v;                            \
  }
VELTRA_UNSIGNED(FromByte, uint8_t, varByte)
VELTRA_UNSIGNED(FromWord, uint16_t, varWord)
VELTRA_UNSIGNED(FromLongWord, uint32_t, varLongWord)
VELTRA_UNSIGNED(FromUInt64, uint64_t, varUInt64)
#undef VELTRA_UNSIGNED

Variant Variant::FromSingle(float x) {
  Variant v = OfType(varSingle);
  v.d_ = x;
  return v;
}
Variant Variant::FromDouble(double x) {
  Variant v = OfType(varDouble);
  v.d_ = x;
  return v;
}
// Rounds to 4 decimals half away from zero, e.g. 1.23456 becomes 12345.6, then 12346, then 1.2346.
Variant Variant::FromCurrency(double x) {
  Variant v = OfType(varCurrency);
  v.d_ = std::round(x * 10000.0) / 10000.0;
  return v;
}
Variant Variant::FromDate(double x) {
  Variant v = OfType(varDate);
  v.d_ = x;
  return v;
}
Variant Variant::FromBoolean(bool x) {
  Variant v = OfType(varBoolean);
  // Stored as 1 or 0; AsInt64 and AsDouble turn the 1 into -1, the platform's value of True.
  v.i_ = x ? 1 : 0;
  return v;
}
Variant Variant::FromOleStr(std::u16string_view x) {
  Variant v = OfType(varOleStr);
  v.w_ = x;
  return v;
}
Variant Variant::FromUString(std::u16string_view x) {
  Variant v = OfType(varUString);
  v.w_ = x;
  return v;
}
Variant Variant::FromString(std::string_view x) {
  Variant v = OfType(varString);
  v.s_ = x;
  return v;
}

int64_t Variant::AsInt64() const {
  if (type_ == varEmpty) return 0;
  // A true boolean yields -1, not 1.
  if (IsSignedInt(type_) || type_ == varBoolean) return type_ == varBoolean ? -i_ : i_;
  if (IsUnsignedInt(type_)) return static_cast<int64_t>(u_);
  if (IsFloat(type_)) {
    // The bound is 2^63; values at or past it, and NaN or infinities, cannot be rounded into an
    // int64_t, so they raise instead.
    if (!std::isfinite(d_) || std::fabs(d_) >= 9.2233720368547758e18) CannotConvert(type_, "Int64");
    return static_cast<int64_t>(std::llround(d_));
  }
  if (type_ == varString || type_ == varOleStr || type_ == varUString) {
    int64_t v;
    // Integer text is tried first so values beyond a double's 53-bit precision stay exact; only
    // then is "2.5" parsed as a float and rounded to 3.
    if (TryStrToInt64(AsString(), v)) return v;
    long double f;
    if (TryStrToFloat(AsString(), f) && std::fabs(f) < 9.2233720368547758e18L)
      return static_cast<int64_t>(std::llround(static_cast<double>(f)));
  }
  CannotConvert(type_, "Int64");
}

double Variant::AsDouble() const {
  if (type_ == varEmpty) return 0;
  if (IsSignedInt(type_)) return static_cast<double>(i_);
  if (type_ == varBoolean) return i_ ? -1.0 : 0.0;
  if (IsUnsignedInt(type_)) return static_cast<double>(u_);
  if (IsFloat(type_)) return d_;
  if (type_ == varString || type_ == varOleStr || type_ == varUString) {
    long double f;
    if (TryStrToFloat(AsString(), f)) return static_cast<double>(f);
  }
  CannotConvert(type_, "Double");
}

bool Variant::AsBoolean() const {
  if (type_ == varEmpty) return false;
  // Any non-zero number is true, including the -1 and 1 forms of a boolean.
  if (type_ == varBoolean || IsSignedInt(type_)) return i_ != 0;
  if (IsUnsignedInt(type_)) return u_ != 0;
  if (IsFloat(type_)) return d_ != 0;
  if (type_ == varString || type_ == varOleStr || type_ == varUString) {
    // Wide text is converted to 8-bit first, so one path serves all three text kinds; numeric text
    // such as "0" or "2.5" falls through to a float test.
    std::string s = AsString();
    if (AsciiSame(s, "TRUE")) return true;
    if (AsciiSame(s, "FALSE")) return false;
    long double f;
    if (TryStrToFloat(s, f)) return f != 0;
  }
  CannotConvert(type_, "Boolean");
}

std::string Variant::AsString() const {
  switch (type_) {
    case varEmpty:
      return "";
    case varString:
      return s_;
    case varOleStr:
    case varUString:
      return WideToAnsi(w_);
    case varBoolean:
      // Null and the kinds without a case here, such as varError or OfType values, reach the
      // default and then raise.
      return i_ ? "True" : "False";
    case varDate:
      return DateTimeToStr(d_);
    case varCurrency:
      return CurrToStr(d_);
    case varSingle:
    case varDouble:
      return FloatToStr(d_);
    default:
      if (IsSignedInt(type_)) return IntToStr(i_);
      if (IsUnsignedInt(type_)) return UIntToStr(u_);
  }
  CannotConvert(type_, "String");
}

std::u16string Variant::AsUString() const {
  if (type_ == varOleStr || type_ == varUString) return w_;
  return AnsiToWide(AsString());
}

bool Variant::operator==(const Variant& o) const {
  // Equality needs the same type tag and all stored fields equal; NaN is treated as equal to NaN
  // so a variant compares equal to its copy.
  return type_ == o.type_ && i_ == o.i_ && u_ == o.u_ &&
         (d_ == o.d_ || (std::isnan(d_) && std::isnan(o.d_))) && s_ == o.s_ && w_ == o.w_;
}

}  // namespace veltra
