// `Variant`: the platform's variant, a small tagged value with the platform's variant type
// numbers (varEmpty 0, varNull 1, varSmallint 2 ... varString 0x100, varUString 0x102). It
// carries parameter and field values between the dataset framework and the engine. 8-bit text
// is code page 1252; wide text is UTF-16. A value type, not shared between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veltra {

using TVarType = uint16_t;
constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;
constexpr TVarType varInteger = 0x0003;
constexpr TVarType varSingle = 0x0004;
constexpr TVarType varDouble = 0x0005;
constexpr TVarType varCurrency = 0x0006;
constexpr TVarType varDate = 0x0007;
constexpr TVarType varOleStr = 0x0008;
constexpr TVarType varDispatch = 0x0009;
constexpr TVarType varError = 0x000A;
constexpr TVarType varBoolean = 0x000B;
constexpr TVarType varVariant = 0x000C;
constexpr TVarType varUnknown = 0x000D;
constexpr TVarType varShortInt = 0x0010;
constexpr TVarType varByte = 0x0011;
constexpr TVarType varWord = 0x0012;
constexpr TVarType varLongWord = 0x0013;
constexpr TVarType varInt64 = 0x0014;
constexpr TVarType varUInt64 = 0x0015;
constexpr TVarType varString = 0x0100;
constexpr TVarType varAny = 0x0101;
constexpr TVarType varUString = 0x0102;

class Variant {
 public:
  Variant() = default;  // varEmpty
  static Variant Null();
  static Variant FromSmallint(int16_t v);
  static Variant FromInteger(int32_t v);
  static Variant FromSingle(float v);
  static Variant FromDouble(double v);
  static Variant FromCurrency(double v);  // kept as a double with 4 decimals
  static Variant FromDate(double v);      // a TDateTime
  static Variant FromOleStr(std::u16string_view v);
  static Variant FromBoolean(bool v);
  static Variant FromShortInt(int8_t v);
  static Variant FromByte(uint8_t v);
  static Variant FromWord(uint16_t v);
  static Variant FromLongWord(uint32_t v);
  static Variant FromInt64(int64_t v);
  static Variant FromUInt64(uint64_t v);
  static Variant FromString(std::string_view v);      // 8-bit text, varString
  static Variant FromUString(std::u16string_view v);  // varUString
  // A value of any other type number, holding nothing (for types this layer does not model).
  static Variant OfType(TVarType type);

  TVarType VarType() const { return type_; }
  bool IsEmpty() const { return type_ == varEmpty; }
  bool IsNull() const { return type_ == varNull; }
  bool IsEmptyOrNull() const { return type_ == varEmpty || type_ == varNull; }

  // Conversions as the platform makes them: numbers and dates between each other, text
  // parsed or written with the process-wide format settings. Empty converts to 0 / "";
  // null or an impossible conversion raises EVariantError.
  int64_t AsInt64() const;
  double AsDouble() const;
  bool AsBoolean() const;
  std::string AsString() const;      // 8-bit text
  std::u16string AsUString() const;  // wide text

  bool operator==(const Variant& other) const;

 private:
  TVarType type_ = varEmpty;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double d_ = 0;
  std::string s_;
  std::u16string w_;
};

}  // namespace veltra
