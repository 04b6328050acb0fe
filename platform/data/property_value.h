// `TPropertyValue`: one value of a component's stored settings (a boolean, an integer, a float,
// 8-bit or wide text, a list of strings, a block of bytes, the name of another component, a
// Variant, or a collection of items that each hold named values), and the binary form in which
// a form resource keeps them. A value owns what it holds; plain data, single-threaded.
//
// The binary form (all integers little-endian):
//   Value      := u8 kind, then by kind:
//                   vkNull, vkFalse, vkTrue   nothing
//                   vkInt                     i64
//                   vkDouble                  8 bytes IEEE 754
//                   vkString, vkBinary, vkIdent  Str
//                   vkWideString              u32 count, count UTF-16 code units
//                   vkStrings                 u32 count, count Str
//                   vkCollection              u32 count, count PropList
//                   vkVariant                 u16 variant type, then i64 (signed integers and
//                                             booleans), u64 (unsigned), 8-byte double (floats,
//                                             currency, dates), Str (8-bit text), u32 count +
//                                             UTF-16 units (wide text), nothing (others)
//   PropList   := { Str name (not empty), Value }*, then u32 0 (an empty name ends the list)
//   Str        := u32 length, length bytes
// Decoding never trusts a length or count: each is checked against the bytes left, and
// collections nest at most kMaxPropertyDepth deep; a violation raises EReadError.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/exception.h"
#include "platform/text/variant.h"

namespace veltra {

// A form resource (or a value in it) that cannot be read: truncated, damaged, of an unknown
// version, or naming a property, class or component that does not exist.
class EReadError : public Exception {
 public:
  using Exception::Exception;
};

enum TValueKind : uint8_t {
  vkNull = 0,
  vkFalse = 1,
  vkTrue = 2,
  vkInt = 3,
  vkDouble = 4,
  vkString = 5,
  vkWideString = 6,
  vkStrings = 7,
  vkBinary = 8,
  vkIdent = 9,
  vkCollection = 10,
  vkVariant = 11,
};

inline constexpr int kMaxPropertyDepth = 16;

struct TNamedValue;
// The named values of one collection item (or of one component), in stored order.
using TPropertyRecord = std::vector<TNamedValue>;

class TPropertyValue {
 public:
  TPropertyValue() = default;
  static TPropertyValue Boolean(bool v);
  static TPropertyValue Integer(int64_t v);
  static TPropertyValue Float(double v);
  static TPropertyValue String(std::string v);
  static TPropertyValue Wide(std::u16string v);
  static TPropertyValue Strings(std::vector<std::string> v);
  static TPropertyValue Binary(std::string bytes);
  // The name of a component, resolved when loading ends.
  static TPropertyValue Ident(std::string name);
  static TPropertyValue Collection(std::vector<TPropertyRecord> items);
  static TPropertyValue OfVariant(const Variant& v);

  TValueKind Kind() const { return FKind; }
  bool IsBoolean() const { return FKind == vkFalse || FKind == vkTrue; }
  // The accessors answer what the value holds; a value of another kind raises EReadError
  // ("Invalid property value"), so a setter never gets a value it did not expect.
  bool AsBoolean() const;
  int64_t AsInteger() const;
  double AsFloat() const;
  const std::string& AsString() const;  // vkString, vkIdent and vkBinary
  const std::u16string& AsWide() const;
  const std::vector<std::string>& AsStrings() const;
  const std::vector<TPropertyRecord>& AsCollection() const;
  const Variant& AsVariant() const;

  bool operator==(const TPropertyValue& other) const;
  bool operator!=(const TPropertyValue& other) const { return !(*this == other); }

 private:
  TValueKind FKind = vkNull;
  int64_t FInt = 0;
  double FFloat = 0;
  std::string FString;
  std::u16string FWide;
  std::vector<std::string> FStrings;
  std::vector<TPropertyRecord> FItems;
  Variant FVariant;
};

struct TNamedValue {
  std::string Name;
  TPropertyValue Value;
  bool operator==(const TNamedValue& other) const {
    return Name == other.Name && Value == other.Value;
  }
};

// The first value named `name` (case-insensitive) in `record`, or null.
const TPropertyValue* FindValue(const TPropertyRecord& record, std::string_view name);

// Appends the binary form of a value / of a property list.
void EncodeValue(std::string& out, const TPropertyValue& value);
void EncodePropList(std::string& out, const TPropertyRecord& record);
void EncodeStr(std::string& out, std::string_view s);
void EncodeU32(std::string& out, uint32_t v);

// Reads the binary form from a byte range; every read checks the bytes left.
class TPropertyDecoder {
 public:
  explicit TPropertyDecoder(std::string_view data) : FData(data) {}
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  uint64_t U64();
  std::string Str();
  // u32 count, count UTF-16 code units.
  std::u16string Wide();
  TPropertyValue Value(int depth = 0);
  TPropertyRecord PropList(int depth = 0);
  // Raw bytes (a signature).
  std::string_view Bytes(size_t count);
  size_t Left() const { return FData.size() - FPos; }
  size_t Position() const { return FPos; }

 private:
  // Raises EReadError unless `count` more bytes are there.
  void Need(size_t count) const;
  // A count of items of at least `min_size` bytes each, checked against the bytes left.
  uint32_t Count(size_t min_size);

  std::string_view FData;
  size_t FPos = 0;
};

}  // namespace veltra
