/*
 * Encodes and decodes the values of a form resource. Each value is a kind byte followed by a
 * little-endian payload, and a property list is a run of name/value pairs closed by a zero-length
 * name. TPropertyValue holds one tagged value, and its As accessors raise EReadError when asked
 * for the wrong kind, so a mismatch fails the same way as a damaged resource. TPropertyDecoder
 * walks the bytes with a position, checks every read and every count against the bytes left, and
 * raises EReadError when the resource is truncated. Collections nest property lists up to
 * kMaxPropertyDepth, and variants carry a 16-bit type and then a payload laid out by PayloadOf.
 */
#include "platform/data/property_value.h"

#include <cmath>
#include <cstring>

#include "platform/text/collation.h"

namespace veltra {

namespace {

[[noreturn]] void Invalid() { throw EReadError("Invalid property value"); }

[[noreturn]] void Truncated() { throw EReadError("Form resource is truncated"); }

// How a variant type keeps its payload.
enum class TVariantPayload : uint8_t { None, Signed, Unsigned, Float, Text, Wide };

// Groups variant types by how their payload is stored. EncodeValue and DecodeVariant both switch
// on this, so moving a type to another group changes the format for both writing and reading.
// Types not listed, including unknown type numbers, carry no payload.
TVariantPayload PayloadOf(TVarType t) {
  switch (t) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varInt64:
    case varBoolean:
      return TVariantPayload::Signed;
    case varByte:
    case varWord:
    case varLongWord:
    case varUInt64:
      return TVariantPayload::Unsigned;
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate:
      return TVariantPayload::Float;
    case varString:
      return TVariantPayload::Text;
    case varOleStr:
    case varUString:
      return TVariantPayload::Wide;
    default:
      return TVariantPayload::None;
  }
}

// Writes the low byte first; U64 reads the bytes back in the same order.
void EncodeU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Writes a u32 count of code units, then each unit as two bytes, low byte first. Wide() reads it
// back, after checking that count * 2 bytes remain.
void EncodeWide(std::string& out, const std::u16string& w) {
  EncodeU32(out, static_cast<uint32_t>(w.size()));
  for (char16_t c : w) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
}

// memcpy copies the raw bits without breaking aliasing rules; BitsDouble is the exact inverse.
uint64_t DoubleBits(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

double BitsDouble(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Reads the 16-bit type, then the payload for its group. Narrow types are range-checked, so a
// stored value that does not fit raises Invalid instead of wrapping: a varSmallint stored as 40000
// exceeds INT16_MAX and is refused.
Variant DecodeVariant(TPropertyDecoder& in) {
  const TVarType type = in.U16();
  switch (PayloadOf(type)) {
    case TVariantPayload::Signed: {
      // The cast restores negative values: -1 is written as all ones and comes back as -1.
      const auto v = static_cast<int64_t>(in.U64());
      switch (type) {
        case varSmallint:
          if (v < INT16_MIN || v > INT16_MAX) Invalid();
          return Variant::FromSmallint(static_cast<int16_t>(v));
        case varInteger:
          if (v < INT32_MIN || v > INT32_MAX) Invalid();
          return Variant::FromInteger(static_cast<int32_t>(v));
        case varShortInt:
          if (v < INT8_MIN || v > INT8_MAX) Invalid();
          return Variant::FromShortInt(static_cast<int8_t>(v));
        case varBoolean:
          // Any nonzero payload reads as true; the encoder only writes 0 or 1.
          return Variant::FromBoolean(v != 0);
        default:
          return Variant::FromInt64(v);
      }
    }
    case TVariantPayload::Unsigned: {
      const uint64_t v = in.U64();
      switch (type) {
        case varByte:
          if (v > UINT8_MAX) Invalid();
          return Variant::FromByte(static_cast<uint8_t>(v));
        case varWord:
          if (v > UINT16_MAX) Invalid();
          return Variant::FromWord(static_cast<uint16_t>(v));
        case varLongWord:
          if (v > UINT32_MAX) Invalid();
          return Variant::FromLongWord(static_cast<uint32_t>(v));
        default:
          return Variant::FromUInt64(v);
      }
    }
    case TVariantPayload::Float: {
      // Every float type is stored as a double, so varSingle is narrowed to float here.
      const double d = BitsDouble(in.U64());
      switch (type) {
        case varSingle:
          return Variant::FromSingle(static_cast<float>(d));
        case varCurrency:
          return Variant::FromCurrency(d);
        case varDate:
          return Variant::FromDate(d);
        default:
          return Variant::FromDouble(d);
      }
    }
    case TVariantPayload::Text:
      return Variant::FromString(in.Str());
    case TVariantPayload::Wide: {
      // The kind byte of wide text, then the text; no other value may nest here.
      if (in.U8() != vkWideString) Invalid();
      const std::u16string w = in.Wide();
      return type == varOleStr ? Variant::FromOleStr(w) : Variant::FromUString(w);
    }
    case TVariantPayload::None:
      break;
  }
  // Only the type number is kept, because nothing follows it in the resource.
  return Variant::OfType(type);
}

}  // namespace

// --- Values
// ----------------------------------------------------------------------------------------

TPropertyValue TPropertyValue::Boolean(bool v) {
  // A boolean lives in the kind alone (vkTrue or vkFalse) and has no payload, so operator==
  // compares booleans by kind only.
  TPropertyValue r;
  r.FKind = v ? vkTrue : vkFalse;
  return r;
}
TPropertyValue TPropertyValue::Integer(int64_t v) {
  TPropertyValue r;
  r.FKind = vkInt;
  r.FInt = v;
  return r;
}
TPropertyValue TPropertyValue::Float(double v) {
  TPropertyValue r;
  r.FKind = vkDouble;
  r.FFloat = v;
  return r;
}
TPropertyValue TPropertyValue::String(std::string v) {
  TPropertyValue r;
  r.FKind = vkString;
  r.FString = std::move(v);
  return r;
}
TPropertyValue TPropertyValue::Wide(std::u16string v) {
  TPropertyValue r;
  r.FKind = vkWideString;
  r.FWide = std::move(v);
  return r;
}
TPropertyValue TPropertyValue::Strings(std::vector<std::string> v) {
  TPropertyValue r;
  r.FKind = vkStrings;
  r.FStrings = std::move(v);
  return r;
}
TPropertyValue TPropertyValue::Binary(std::string bytes) {
  TPropertyValue r;
  r.FKind = vkBinary;
  r.FString = std::move(bytes);
  return r;
}
TPropertyValue TPropertyValue::Ident(std::string name) {
  TPropertyValue r;
  r.FKind = vkIdent;
  r.FString = std::move(name);
  return r;
}
TPropertyValue TPropertyValue::Collection(std::vector<TPropertyRecord> items) {
  TPropertyValue r;
  r.FKind = vkCollection;
  r.FItems = std::move(items);
  return r;
}
TPropertyValue TPropertyValue::OfVariant(const Variant& v) {
  TPropertyValue r;
  r.FKind = vkVariant;
  r.FVariant = v;
  return r;
}

bool TPropertyValue::AsBoolean() const {
  if (!IsBoolean()) Invalid();
  return FKind == vkTrue;
}
int64_t TPropertyValue::AsInteger() const {
  if (FKind != vkInt) Invalid();
  return FInt;
}
// Accepts an integer as well and converts it, so a float property can read back Integer(3) as 3.0.
// AsInteger does not accept a double in return.
double TPropertyValue::AsFloat() const {
  if (FKind == vkInt) return static_cast<double>(FInt);
  if (FKind != vkDouble) Invalid();
  return FFloat;
}
// String, binary and identifier values share FString, so any of the three kinds can be read as
// text.
const std::string& TPropertyValue::AsString() const {
  if (FKind != vkString && FKind != vkIdent && FKind != vkBinary) Invalid();
  return FString;
}
const std::u16string& TPropertyValue::AsWide() const {
  if (FKind != vkWideString) Invalid();
  return FWide;
}
const std::vector<std::string>& TPropertyValue::AsStrings() const {
  if (FKind != vkStrings) Invalid();
  return FStrings;
}
const std::vector<TPropertyRecord>& TPropertyValue::AsCollection() const {
  if (FKind != vkCollection) Invalid();
  return FItems;
}
const Variant& TPropertyValue::AsVariant() const {
  if (FKind != vkVariant) Invalid();
  return FVariant;
}

// Two values must have the same kind to be equal. Integer(1) differs from Float(1.0), and
// String("a") differs from Ident("a"). Null, false and true have no payload and compare by kind
// alone.
bool TPropertyValue::operator==(const TPropertyValue& o) const {
  if (FKind != o.FKind) return false;
  switch (FKind) {
    case vkInt:
      return FInt == o.FInt;
    case vkDouble:
      // Compares bits rather than values. A NaN equals an identical NaN, while 0.0 and -0.0
      // differ, so a -0.0 counts as different from a 0.0 default.
      return DoubleBits(FFloat) == DoubleBits(o.FFloat);
    case vkString:
    case vkBinary:
    case vkIdent:
      return FString == o.FString;
    case vkWideString:
      return FWide == o.FWide;
    case vkStrings:
      return FStrings == o.FStrings;
    case vkCollection:
      return FItems == o.FItems;
    case vkVariant:
      return FVariant == o.FVariant;
    default:
      return true;
  }
}

// Returns the first value whose name matches under SameText, or null when no name matches. When a
// list holds the same name twice, only the first is found.
const TPropertyValue* FindValue(const TPropertyRecord& record, std::string_view name) {
  for (const TNamedValue& v : record)
    if (SameText(v.Name, name)) return &v.Value;
  return nullptr;
}

// --- Encoding
// --------------------------------------------------------------------------------------

void EncodeU32(std::string& out, uint32_t v) {
  // Little-endian, matching TPropertyDecoder::U32: 0x04030201 is written as 01 02 03 04.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void EncodeStr(std::string& out, std::string_view s) {
  EncodeU32(out, static_cast<uint32_t>(s.size()));
  out.append(s);
}

// Writes the kind byte before the payload so that Value() can choose how to decode what follows.
// Each case calls only the accessor that matches the kind, so none of these calls raises.
void EncodeValue(std::string& out, const TPropertyValue& value) {
  out.push_back(static_cast<char>(value.Kind()));
  switch (value.Kind()) {
    case vkNull:
    case vkFalse:
    case vkTrue:
      break;
    case vkInt:
      EncodeU64(out, static_cast<uint64_t>(value.AsInteger()));
      break;
    case vkDouble:
      EncodeU64(out, DoubleBits(value.AsFloat()));
      break;
    case vkString:
    case vkBinary:
    case vkIdent:
      EncodeStr(out, value.AsString());
      break;
    case vkWideString:
      EncodeWide(out, value.AsWide());
      break;
    case vkStrings:
      EncodeU32(out, static_cast<uint32_t>(value.AsStrings().size()));
      for (const std::string& s : value.AsStrings()) EncodeStr(out, s);
      break;
    case vkCollection:
      EncodeU32(out, static_cast<uint32_t>(value.AsCollection().size()));
      for (const TPropertyRecord& item : value.AsCollection()) EncodePropList(out, item);
      break;
    case vkVariant: {
      const Variant& v = value.AsVariant();
      const TVarType type = v.VarType();
      // Writes the variant type as two bytes, low byte first, which is the order U16 reads.
      out.push_back(static_cast<char>(type & 0xFF));
      out.push_back(static_cast<char>(type >> 8));
      switch (PayloadOf(type)) {
        case TVariantPayload::Signed:
          // A boolean is written as 0 or 1 across the full eight bytes, like the other signed
          // types.
          EncodeU64(out, static_cast<uint64_t>(type == varBoolean ? (v.AsBoolean() ? 1 : 0)
                                                                  : v.AsInt64()));
          break;
        case TVariantPayload::Unsigned:
          // AsInt64 keeps the bits of an unsigned value.
          EncodeU64(out, static_cast<uint64_t>(v.AsInt64()));
          break;
        case TVariantPayload::Float:
          EncodeU64(out, DoubleBits(v.AsDouble()));
          break;
        case TVariantPayload::Text:
          EncodeStr(out, v.AsString());
          break;
        case TVariantPayload::Wide:
          out.push_back(static_cast<char>(vkWideString));
          EncodeWide(out, v.AsUString());
          break;
        case TVariantPayload::None:
          break;
      }
      break;
    }
  }
}

// Each pair is a length-prefixed name followed by the value. The closing u32 0 reads back as an
// empty name, which is where PropList stops.
void EncodePropList(std::string& out, const TPropertyRecord& record) {
  for (const TNamedValue& v : record) {
    EncodeStr(out, v.Name);
    EncodeValue(out, v.Value);
  }
  EncodeU32(out, 0);
}

// --- Decoding
// --------------------------------------------------------------------------------------

void TPropertyDecoder::Need(size_t count) const {
  // Every read goes through this check, so no read ever runs past the end of FData.
  if (count > Left()) Truncated();
}

std::string_view TPropertyDecoder::Bytes(size_t count) {
  Need(count);
  std::string_view r = FData.substr(FPos, count);
  FPos += count;
  return r;
}

uint8_t TPropertyDecoder::U8() { return static_cast<uint8_t>(Bytes(1)[0]); }

uint16_t TPropertyDecoder::U16() {
  std::string_view b = Bytes(2);
  return static_cast<uint16_t>(static_cast<uint8_t>(b[0]) | (static_cast<uint8_t>(b[1]) << 8));
}

uint32_t TPropertyDecoder::U32() {
  std::string_view b = Bytes(4);
  uint32_t v = 0;
  // Builds the value from the last byte down, so the first byte ends up lowest: 01 02 03 04 gives
  // 0x04030201.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[static_cast<size_t>(i)]);
  return v;
}

uint64_t TPropertyDecoder::U64() {
  std::string_view b = Bytes(8);
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[static_cast<size_t>(i)]);
  return v;
}

// Each element needs at least min_size bytes, so a count above Left() / min_size cannot fit and is
// refused before any vector is reserved. For example, with 10 bytes left and min_size 4, at most 2
// items pass. Dividing instead of multiplying avoids overflow. A min_size of 0 skips the check.
uint32_t TPropertyDecoder::Count(size_t min_size) {
  const uint32_t n = U32();
  if (min_size > 0 && n > Left() / min_size) Truncated();
  return n;
}

std::string TPropertyDecoder::Str() {
  // Each character takes one byte, so the count cannot exceed the bytes left.
  const uint32_t n = Count(1);
  return std::string(Bytes(n));
}

std::u16string TPropertyDecoder::Wide() {
  const uint32_t n = Count(2);
  std::u16string w(n, u'\0');
  for (uint32_t i = 0; i < n; ++i) w[i] = static_cast<char16_t>(U16());
  return w;
}

// depth grows by one for each nested collection. A resource that nests past kMaxPropertyDepth is
// refused instead of recursing without bound.
TPropertyValue TPropertyDecoder::Value(int depth) {
  if (depth > kMaxPropertyDepth) throw EReadError("Form resource is damaged: values nest too deep");
  const uint8_t kind = U8();
  switch (kind) {
    case vkNull:
      return TPropertyValue();
    case vkFalse:
    case vkTrue:
      return TPropertyValue::Boolean(kind == vkTrue);
    case vkInt:
      return TPropertyValue::Integer(static_cast<int64_t>(U64()));
    case vkDouble:
      return TPropertyValue::Float(BitsDouble(U64()));
    case vkString:
      return TPropertyValue::String(Str());
    case vkBinary:
      return TPropertyValue::Binary(Str());
    case vkIdent:
      return TPropertyValue::Ident(Str());
    case vkWideString:
      return TPropertyValue::Wide(Wide());
    case vkStrings: {
      // Each string needs at least its 4-byte length prefix, which gives the minimum size for the
      // count check.
      const uint32_t n = Count(4);
      std::vector<std::string> list;
      list.reserve(n);
      for (uint32_t i = 0; i < n; ++i) list.push_back(Str());
      return TPropertyValue::Strings(std::move(list));
    }
    case vkCollection: {
      // Each item needs at least its 4-byte terminating empty name, which gives the minimum size
      // for the count check.
      const uint32_t n = Count(4);
      std::vector<TPropertyRecord> items;
      items.reserve(n);
      for (uint32_t i = 0; i < n; ++i) items.push_back(PropList(depth + 1));
      return TPropertyValue::Collection(std::move(items));
    }
    case vkVariant:
      return TPropertyValue::OfVariant(DecodeVariant(*this));
    default:
      // The kind byte is reported as a number, so the message shows which byte was not recognised.
      throw EReadError("Form resource is damaged: unknown value kind " + std::to_string(kind));
  }
}

// Collects pairs in resource order until a zero-length name, keeping duplicate names as they come.
// A list with no closing empty name runs into Truncated.
TPropertyRecord TPropertyDecoder::PropList(int depth) {
  TPropertyRecord record;
  for (;;) {
    std::string name = Str();
    if (name.empty()) return record;
    TPropertyValue value = Value(depth);
    record.push_back({std::move(name), std::move(value)});
  }
}

}  // namespace veltra
