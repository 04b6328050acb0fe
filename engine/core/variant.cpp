// TZDBVariant: setters, getters, casts, comparison and arithmetic.
#include "engine/core/variant.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/core/extended.h"
#include "engine/core/memory_manager.h"
#include "engine/core/stream_helpers.h"
#include "engine/core/value_convert.h"
#include "engine/core/zdb_exception.h"
#include "platform/text/code_page.h"
#include "platform/text/number_text.h"
#include "platform/text/variant.h"

namespace veltra {
namespace {

// A request for zero or fewer bytes still gets a one-byte block, so an empty value has a non-null
// FPData and IsNull, which tests that pointer, does not report it as null.
uint8_t* NewBlock(int32_t size) {
  return static_cast<uint8_t*>(ZDBMemoryManager().GetMem(size > 0 ? size : 1));
}

// Raised both for a null value and for stored bytes fewer than the requested type needs, as
// GetValue, InvertValue and ArithmeticOp check.
[[noreturn]] void ValueIsNull() { throw EZDBException(30016, "Value is Null"); }

// Reads through memcpy because the bytes may be unaligned. Signed types are sign-extended to 64
// bits and unsigned ones zero-extended: bytes FF FF give -1 as bftSignedInt16 and 65535 as
// bftUnsignedInt16. Every other type, bftUnsignedInt32 included, falls to the default and is read
// as an unsigned 32-bit value.
int64_t ReadIntegerOf(TZDBBaseFieldType t, const uint8_t* p) {
  switch (t) {
    case bftSignedInt8: {
      int8_t v;
      std::memcpy(&v, p, 1);
      return v;
    }
    case bftSignedInt16: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case bftSignedInt32: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case bftSignedInt64: {
      int64_t v;
      std::memcpy(&v, p, 8);
      return v;
    }
    case bftUnsignedInt8:
      return p[0];
    case bftUnsignedInt16: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    default: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

// Stores only the low bytes of bits for the width of t. Signed and unsigned types of one width
// share each store, so the 64-bit two's-complement form of a negative result keeps its meaning at
// every width. Unlisted types take the 4-byte default.
void WriteIntegerOf(TZDBBaseFieldType t, uint8_t* p, uint64_t bits) {
  switch (t) {
    case bftSignedInt8:
    case bftUnsignedInt8:
      p[0] = static_cast<uint8_t>(bits);
      break;
    case bftSignedInt16:
    case bftUnsignedInt16: {
      uint16_t v = static_cast<uint16_t>(bits);
      std::memcpy(p, &v, 2);
      break;
    }
    case bftSignedInt64:
      std::memcpy(p, &bits, 8);
      break;
    default: {
      uint32_t v = static_cast<uint32_t>(bits);
      std::memcpy(p, &v, 4);
      break;
    }
  }
}

// Widens the stored float to long double. bftExtended goes through BytesToExtended, and every
// other type, bftDouble and bftCurrency included, is read as an 8-byte double.
long double ReadFloatOf(TZDBBaseFieldType t, const uint8_t* p) {
  if (t == bftSingle) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
  }
  if (t == bftExtended) return BytesToExtended(p);
  double v;
  std::memcpy(&v, p, 8);
  return v;
}

// The reverse of ReadFloatOf. The static_cast to float or double rounds to the nearest value of
// the storage type.
void WriteFloatOf(TZDBBaseFieldType t, uint8_t* p, long double v) {
  if (t == bftSingle) {
    float f = static_cast<float>(v);
    std::memcpy(p, &f, 4);
  } else if (t == bftExtended)
    ExtendedToBytes(v, p);
  else {
    double d = static_cast<double>(v);
    std::memcpy(p, &d, 8);
  }
}

// The floating faults the platform traps and C++ does not.
long double CheckedFloatOp(long double a, long double b, char op, TZDBBaseFieldType t) {
  long double r;
  // Division by zero is split in two: 0/0 or NaN/0 is an invalid operation, and any other dividend
  // over zero (1/0, -5/0) is a zero divide.
  if (op == '/') {
    if (b == 0) {
      if (a == 0 || std::isnan(a)) throw EInvalidOp("Invalid floating point operation");
      throw EZeroDivide("Floating point division by zero");
    }
    r = a / b;
  } else {
    r = op == '+' ? a + b : a * b;
  }
  // The largest finite value of the result's storage type. For bftSingle, 2e38 + 2e38 is finite in
  // long double but above about 3.4e38, so it counts as an overflow.
  long double max = t == bftSingle     ? std::numeric_limits<float>::max()
                    : t == bftExtended ? std::numeric_limits<long double>::max()
                                       : std::numeric_limits<double>::max();
  // Overflow is raised only when both operands were finite, so an infinite operand passes through
  // as infinity. A NaN made from non-NaN operands (inf + -inf, 0 * inf) is an invalid operation,
  // while a NaN operand simply propagates.
  if (std::isfinite(a) && std::isfinite(b) && (std::isinf(r) || std::fabs(r) > max))
    throw EOverflow("Floating point overflow");
  if (std::isnan(r) && !std::isnan(a) && !std::isnan(b))
    throw EInvalidOp("Invalid floating point operation");
  return r;
}

// 32-bit day and millisecond arithmetic, checked.
int32_t CheckedInt32Op(int32_t a, int32_t b, char op) {
  // Computed in 64 bits so that no sum or product of two int32 values overflows before the range
  // check. For example, 2000000000 + 2000000000 = 4000000000 is above INT32_MAX and raises, and
  // INT32_MIN / -1 = 2147483648 is caught the same way.
  int64_t r;
  if (op == '/') {
    if (b == 0) throw EDivByZero("Division by zero");
    r = static_cast<int64_t>(a) / b;
  } else {
    r = op == '+' ? static_cast<int64_t>(a) + b : static_cast<int64_t>(a) * b;
  }
  if (r < INT32_MIN || r > INT32_MAX) throw EIntOverflow("Integer overflow");
  return static_cast<int32_t>(r);
}

// The common type accepts an operation when it is numeric, a date/time or logical; string types
// accept only '+', which concatenates.
bool ArithmeticType(TZDBBaseFieldType t, char op) {
  return (op == '+' && IsBaseStringType(t)) || IsBaseNumericType(t) || IsBaseDateTimeType(t) ||
         t == bftLogical;
}

}  // namespace

// Starts null, with no data and the given type.
TZDBVariant::TZDBVariant(TZDBBaseFieldType data_type) : FDataType(data_type) {}

// Only an owned heap block is released: linked memory belongs to another owner, and FSmall is part
// of the object itself.
TZDBVariant::~TZDBVariant() {
  if (FPData && !FIsDataLinked && FPData != FSmall) ZDBMemDeleter{}(FPData);
}

// Sizes up to 8 return FSmall. FreeData and the destructor tell that apart from a heap block by
// comparing pointers, so FSmall is never handed to the memory manager.
uint8_t* TZDBVariant::OwnBlock(int32_t Size) {
  return Size <= static_cast<int32_t>(sizeof(FSmall)) ? FSmall : NewBlock(Size);
}

// Ownership is decided from the old pointer and the fields are reset before the free. The value
// ends null, empty and unlinked but keeps FDataType.
void TZDBVariant::FreeData() {
  uint8_t* p = FPData;
  bool owned = !FIsDataLinked && p != FSmall;
  FPData = nullptr;
  FDataSize = 0;
  FIsDataLinked = false;
  FIsNull = true;
  if (p && owned) {
    void* v = p;
    ZDBMemoryManager().FreeAndNillMem(v);
  }
}

// Takes ownership of a block the caller allocated, after freeing the old data. The block must be
// one the memory manager can free, because FreeData later treats it as owned.
void TZDBVariant::ReplaceOwned(void* data, int32_t size, TZDBBaseFieldType type) {
  FreeData();
  FPData = static_cast<uint8_t*>(data);
  FDataSize = size;
  FDataType = type;
  FIsNull = false;
}

void TZDBVariant::Clear(TZDBBaseFieldType data_type) {
  FreeData();
  FDataType = data_type;
}

// The type argument is ignored and the bytes stay allocated. IsNull reads the flag, and the next
// setter reuses or frees the bytes.
void TZDBVariant::SetNull(TZDBBaseFieldType) { FIsNull = true; }

void TZDBVariant::SetDataType(TZDBBaseFieldType new_type) {
  if (IsNull()) {
    Clear(new_type);
    return;
  }
  // Any Exception from the conversion is swallowed and the value ends null in the new type.
  try {
    Cast(new_type);
  } catch (const Exception&) {
    Clear(new_type);
  }
}

void TZDBVariant::Assign(const TZDBVariant& source, bool copy_data) {
  // Without this return, FreeData below would free the very bytes that are about to be copied.
  if (&source == this) return;
  // The fast path needs an owned block of exactly the source's size, and FSmall qualifies. The
  // type is simply taken over, since only the byte count must match.
  if (copy_data && !source.IsNull() && FPData != nullptr && !FIsDataLinked &&
      FDataSize == source.FDataSize) {
    // Same size: the value's own block takes the new bytes (a statement run once per row
    // assigns values of one type again and again).
    std::memmove(FPData, source.FPData, static_cast<size_t>(FDataSize));
    FDataType = source.FDataType;
    FIsNull = false;
    return;
  }
  FreeData();
  FDataType = source.FDataType;
  // A null source leaves this value null, with the source's type and no data.
  if (source.IsNull()) return;
  if (copy_data) {
    FPData = OwnBlock(source.FDataSize);
    std::memmove(FPData, source.FPData, static_cast<size_t>(source.FDataSize));
  } else {
    // Linked bytes are shared, not copied: this value never frees them, and they must outlive
    // every read through it.
    FPData = source.FPData;
    FIsDataLinked = true;
  }
  FDataSize = source.FDataSize;
  FIsNull = false;
}

void TZDBVariant::SetData(const void* buffer, int32_t size, TZDBBaseFieldType data_type,
                          bool copy_data) {
  // A null buffer or a negative size gives a null value of data_type instead of an error.
  if (buffer == nullptr || size < 0) {
    Clear(data_type);
    return;
  }
  if (!copy_data) {
    FreeData();
    // The caller's buffer is linked, not copied. Writing through the non-const pData() changes the
    // caller's memory.
    FPData = static_cast<uint8_t*>(const_cast<void*>(buffer));
    FIsDataLinked = true;
  } else if (FPData && !FIsDataLinked && FDataSize == size) {
    std::memmove(FPData, buffer, static_cast<size_t>(size));
  } else {
    uint8_t* block = NewBlock(size);
    std::memcpy(block, buffer, static_cast<size_t>(size));  // before freeing: buffer may be ours
    FreeData();
    FPData = block;
  }
  FDataType = data_type;
  FDataSize = size;
  FIsNull = false;
}

bool TZDBVariant::CopyDataToAddress(void* buffer, int32_t max_size) const {
  // A string of size 0 or 1 holds at most a terminator byte, so nothing is copied and false is
  // returned.
  if (IsNull() || (IsStringDataType() && FDataSize <= 1)) return false;
  // For example, FDataSize 8 with max_size 4 raises. With -1 there is no check, and the caller
  // must provide DataSize() bytes.
  if (max_size != -1 && max_size < FDataSize) throw EZDBException(20056, "Buffer size exceeded");
  std::memcpy(buffer, FPData, static_cast<size_t>(FDataSize));
  return true;
}

// The same type returns at once, so a linked value stays linked; every real conversion ends with
// an owned heap block.
void TZDBVariant::Cast(TZDBBaseFieldType new_type) {
  if (FDataType == new_type) return;
  if (IsNull()) {
    Clear(new_type);
    return;
  }
  if (FDataType == bftClob && new_type == bftVarchar) {
    // The memo's bytes with one terminating zero.
    uint8_t* block = NewBlock(FDataSize + 1);
    std::memcpy(block, FPData, static_cast<size_t>(FDataSize));
    block[FDataSize] = 0;
    ReplaceOwned(block, FDataSize + 1, new_type);
    return;
  }
  // ConvertValueData raises before ReplaceOwned runs, which is why a failed Cast leaves the value
  // as it was.
  TZDBValueData d = ConvertValueData(FPData, FDataSize, FDataType, new_type);
  int32_t size = d.Size;
  ReplaceOwned(d.Data.release(), size, new_type);
}

int32_t TZDBVariant::StrLen() const {
  if (IsNull() || !IsStringDataType()) return -1;
  // Returns the size of the decoded text, in UTF-16 code units for wide strings and bytes for
  // 8-bit ones.
  if (IsWideStringDataType()) return static_cast<int32_t>(WideTextOf(FPData, FDataSize).size());
  return static_cast<int32_t>(AnsiTextOf(FPData, FDataSize).size());
}

void TZDBVariant::SetValue(TZDBBaseFieldType t, const void* data, int32_t size) {
  if (t == bftSignedInt64 && FDataType == bftSignedInt32 && size == 8 && data != nullptr &&
      !FIsDataLinked && (FPData == nullptr || FPData == FSmall)) {
    // A 64-bit integer set into a 32-bit value (a parameter set once per row) that fits: into
    // the value's own bytes. One that does not fit takes the general conversion below.
    int64_t wide;
    std::memcpy(&wide, data, sizeof wide);
    if (wide >= INT32_MIN && wide <= INT32_MAX) {
      const int32_t narrow = static_cast<int32_t>(wide);
      std::memcpy(FSmall, &narrow, sizeof narrow);
      FPData = FSmall;
      FDataSize = sizeof narrow;
      FIsNull = false;
      return;
    }
  }
  // Empty text is no data, or only the terminator (1 byte for 8-bit, 2 for wide). After FreeData
  // below, such a set leaves the value null in its own type.
  const bool empty_text =
      IsBaseStringType(t) && (data == nullptr || size <= (IsBaseWideStringType(t) ? 2 : 1));
  // The in-place branch at the end runs only when the type is the same fixed-size type with an
  // owned block of exactly size bytes. Strings always take this branch, since their size varies.
  if (FDataType != t || FPData == nullptr || IsBaseStringType(FDataType) || FIsDataLinked ||
      FDataSize != size) {
    if (FDataType != t && IsBaseIntegerType(t) && IsBaseIntegerType(FDataType)) {
      // One integer type into another: converted into the value's own block, kept when it
      // has the size already.
      uint8_t converted[8];
      // converted has room for 8 bytes, the widest integer; n is the byte count of FDataType
      // written there.
      const int32_t n = ConvertIntegerData(data, size, t, FDataType, converted);
      if (FPData == nullptr || FIsDataLinked || FDataSize != n) {
        FreeData();
        FPData = OwnBlock(n);
        FDataSize = n;
      }
      std::memcpy(FPData, converted, static_cast<size_t>(n));
      FIsNull = false;
      return;
    }
    FreeData();
    // A bftUnknown value adopts the setter's type. Any other type is kept and the data is
    // converted into it, so SetAsInteger on a text value stores the converted form.
    if (FDataType == bftUnknown) FDataType = t;
    if (empty_text) return;
    if (FDataType == t) {
      FPData = OwnBlock(size);
      std::memcpy(FPData, data, static_cast<size_t>(size));
      FDataSize = size;
    } else {
      TZDBValueData d = ConvertValueData(data, size, t, FDataType);
      FDataSize = d.Size;
      FPData = static_cast<uint8_t*>(d.Data.release());
    }
    FIsNull = false;
  } else {
    // Same type and size, owned, not a string: the bytes are overwritten in place, in FSmall or in
    // the heap block.
    std::memcpy(FPData, data, static_cast<size_t>(size));
    FIsNull = false;
  }
}

void TZDBVariant::GetValue(TZDBBaseFieldType t, void* out) const {
  if (IsNull()) ValueIsNull();
  // need is the fixed size of t, and every caller's out buffer has that size.
  const int32_t need = BaseFieldTypeDataSize(t);
  if (FDataType == t) {
    // Bytes shorter than their type (say 2 bytes flagged bftSignedInt32) read as null rather than
    // past the end.
    if (FDataSize < need) ValueIsNull();
    std::memcpy(out, FPData, static_cast<size_t>(need));
    return;
  }
  if (t == bftSignedInt64 && IsBaseIntegerType(FDataType)) {
    // Widening any stored integer to 64 bits cannot fail: no converted copy is needed.
    const int64_t v = ReadIntegerOf(FDataType, FPData);
    std::memcpy(out, &v, sizeof v);
    return;
  }
  // Any other pairing converts into a temporary block, which is freed when d leaves scope after
  // need bytes are copied out.
  TZDBValueData d = ConvertValueData(FPData, FDataSize, FDataType, t);
  std::memcpy(out, d.Data.get(), static_cast<size_t>(need));
}

// Each expansion reads through GetValue into a local of Type and writes through SetValue with
// sizeof(Type). The C++ type's size must therefore equal the base type's storage size, e.g. an
// 8-byte double for bftCurrency.
#define VELTRA_SCALAR_ACCESSORS(Name, Type, Base) \
  Type TZDBVariant::As##Name() const {            \
    Type v;                                       \
    GetValue(Base, &v);                           \
    return v;                                     \
  }                                               \
  void TZDBVariant::SetAs##Name(Type v) { SetValue(Base, &v, sizeof(Type)); }

VELTRA_SCALAR_ACCESSORS(Shortint, int8_t, bftSignedInt8)
VELTRA_SCALAR_ACCESSORS(Smallint, int16_t, bftSignedInt16)
VELTRA_SCALAR_ACCESSORS(Integer, int32_t, bftSignedInt32)
VELTRA_SCALAR_ACCESSORS(Int64, int64_t, bftSignedInt64)
VELTRA_SCALAR_ACCESSORS(Byte, uint8_t, bftUnsignedInt8)
VELTRA_SCALAR_ACCESSORS(Word, uint16_t, bftUnsignedInt16)
VELTRA_SCALAR_ACCESSORS(Cardinal, uint32_t, bftUnsignedInt32)
VELTRA_SCALAR_ACCESSORS(Single, float, bftSingle)
VELTRA_SCALAR_ACCESSORS(Double, double, bftDouble)
VELTRA_SCALAR_ACCESSORS(ZDBDate, int32_t, bftDate)
VELTRA_SCALAR_ACCESSORS(ZDBTime, int32_t, bftTime)
VELTRA_SCALAR_ACCESSORS(Currency, double, bftCurrency)
#undef VELTRA_SCALAR_ACCESSORS

long double TZDBVariant::AsExtended() const {
  // Extended values travel as kExtendedSize bytes and are turned into long double only by
  // BytesToExtended.
  uint8_t b[kExtendedSize];
  GetValue(bftExtended, b);
  return BytesToExtended(b);
}

void TZDBVariant::SetAsExtended(long double v) {
  uint8_t b[kExtendedSize];
  ExtendedToBytes(v, b);
  SetValue(bftExtended, b, kExtendedSize);
}

TZDBDateTime TZDBVariant::AsZDBDateTime() const {
  // bftDateTime holds 8 bytes: Date in the first four and Time in the last four.
  uint8_t b[8];
  GetValue(bftDateTime, b);
  TZDBDateTime dt;
  std::memcpy(&dt.Date, b, 4);
  std::memcpy(&dt.Time, b + 4, 4);
  return dt;
}

void TZDBVariant::SetAsZDBDateTime(const TZDBDateTime& v) {
  uint8_t b[8];
  std::memcpy(b, &v.Date, 4);
  std::memcpy(b + 4, &v.Time, 4);
  SetValue(bftDateTime, b, 8);
}

// These helpers map between the engine's day and time numbers and TDateTime, through the ZDB
// accessors above.
TDateTime TZDBVariant::AsTDate() const { return ZDBDateToDateTime(AsZDBDate()); }
void TZDBVariant::SetAsTDate(TDateTime v) { SetAsZDBDate(DateTimeToZDBDate(v)); }
TDateTime TZDBVariant::AsTTime() const { return ZDBTimeToDateTime(AsZDBTime()); }
void TZDBVariant::SetAsTTime(TDateTime v) { SetAsZDBTime(DateTimeToZDBTime(v)); }
TDateTime TZDBVariant::AsTDateTime() const { return ZDBDateTimeToDateTime(AsZDBDateTime()); }
void TZDBVariant::SetAsTDateTime(TDateTime v) { SetAsZDBDateTime(DateTimeToZDBDateTime(v)); }

// Any nonzero 16-bit value reads as true.
bool TZDBVariant::AsBoolean() const {
  int16_t v;
  GetValue(bftLogical, &v);
  return v != 0;
}

void TZDBVariant::SetAsBoolean(bool v) {
  // True is stored as -1 (all bits set), matching what InvertValue and logical arithmetic produce.
  int16_t b = v ? -1 : 0;
  SetValue(bftLogical, &b, 2);
}

std::string TZDBVariant::AsAnsiString() const {
  if (IsNull()) return std::string();
  if (IsBaseAnsiStringType(FDataType)) return std::string(AnsiTextOf(FPData, FDataSize));
  if (FDataType == bftBlob) {
    // The bytes, less the terminator that text stored into a BLOB value carries.
    int32_t n = FDataSize;
    if (n > 0 && FPData[n - 1] == 0) --n;
    return std::string(reinterpret_cast<const char*>(FPData), static_cast<size_t>(n));
  }
  // Every other type is converted to bftVarchar and raises as ConvertValueData does.
  TZDBValueData d = ConvertValueData(FPData, FDataSize, FDataType, bftVarchar);
  return std::string(AnsiTextOf(d.Data.get(), d.Size));
}

// No copy is made: the view points into FPData and becomes invalid once the value is set, cast,
// cleared or destroyed.
bool TZDBVariant::AnsiTextView(std::string_view& Text) const {
  if (IsNull() || !IsBaseAnsiStringType(FDataType)) return false;
  Text = AnsiTextOf(FPData, FDataSize);
  return true;
}

void TZDBVariant::SetAsAnsiString(std::string_view v) {
  // The std::string supplies the terminator, so the size is the text plus one zero byte. "" gives
  // size 1, which SetValue treats as empty, leaving the value null.
  std::string s(v);
  SetValue(bftVarchar, s.c_str(), static_cast<int32_t>(s.size() + 1));
}

void TZDBVariant::SetAsBlob(std::string_view bytes) {
  // With the terminator that BLOB values made from text carry, which AsAnsiString takes off:
  // a last byte of zero is then content, not a terminator.
  std::string b(bytes);
  // For example, bytes "ab\0" are stored as 4 bytes, and AsAnsiString strips only the added final
  // zero, returning 3.
  SetValue(bftBlob, b.c_str(), static_cast<int32_t>(b.size() + 1));
}

std::u16string TZDBVariant::AsWideString() const {
  if (IsNull()) return std::u16string();
  if (IsBaseWideStringType(FDataType)) return WideTextOf(FPData, FDataSize);
  TZDBValueData d = ConvertValueData(FPData, FDataSize, FDataType, bftWideVarchar);
  return WideTextOf(d.Data.get(), d.Size);
}

void TZDBVariant::SetAsWideString(std::u16string_view v) {
  // The size is in bytes and includes the two-byte terminator, so "ab" gives 6.
  std::u16string s(v);
  SetValue(bftWideVarchar, s.c_str(), static_cast<int32_t>((s.size() + 1) * 2));
}

Variant TZDBVariant::AsVariant() const {
  if (IsNull()) return Variant::Null();
  switch (FDataType) {
    case bftChar:
    case bftVarchar:
    case bftBlob:
      return Variant::FromString(AsAnsiString());
    case bftWideChar:
    case bftWideVarchar:
      return Variant::FromOleStr(AsWideString());
    case bftSignedInt8:
      return Variant::FromShortInt(AsShortint());
    case bftSignedInt16:
      return Variant::FromSmallint(AsSmallint());
    case bftSignedInt32:
      return Variant::FromInteger(AsInteger());
    case bftSignedInt64:
      return Variant::FromInt64(AsInt64());
    case bftUnsignedInt8:
      return Variant::FromByte(AsByte());
    case bftUnsignedInt16:
      return Variant::FromWord(AsWord());
    case bftUnsignedInt32:
      return Variant::FromLongWord(AsCardinal());
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency:
      // Every float type and currency leaves as a double, so an extended value is rounded to
      // double precision.
      return Variant::FromDouble(AsDouble());
    case bftDate:
    case bftTime:
    case bftDateTime:
      // All three date kinds go through AsTDateTime, which reads the value as a bftDateTime first.
      return Variant::FromDate(AsTDateTime());
    case bftLogical:
      return Variant::FromBoolean(AsBoolean());
    default:
      throw EZDBException(30114, "Unsupported Variant Type %s", {BaseFieldTypeName(FDataType)});
  }
}

void TZDBVariant::SetAsVariant(const Variant& v) {
  TVarType t = v.VarType();
  switch (t) {
    // Empty and null only set the null flag; the type and old bytes stay.
    case varEmpty:
    case varNull:
      SetNull();
      return;
    case varSmallint:
      // AsInt64 is narrowed to the type the Variant declares.
      SetAsSmallint(static_cast<int16_t>(v.AsInt64()));
      return;
    case varInteger:
      SetAsInteger(static_cast<int32_t>(v.AsInt64()));
      return;
    case varSingle:
      SetAsSingle(static_cast<float>(v.AsDouble()));
      return;
    case varDouble:
      SetAsDouble(v.AsDouble());
      return;
    case varCurrency:
      SetAsCurrency(v.AsDouble());
      return;
    case varDate:
      // The varDate double is taken as a TDateTime.
      SetAsTDateTime(v.AsDouble());
      return;
    case varOleStr:
      SetAsWideString(v.AsUString());
      return;
    case varBoolean:
      SetAsBoolean(v.AsBoolean());
      return;
    case varShortInt:
      SetAsShortint(static_cast<int8_t>(v.AsInt64()));
      return;
    case varByte:
      SetAsByte(static_cast<uint8_t>(v.AsInt64()));
      return;
    case varWord:
      SetAsWord(static_cast<uint16_t>(v.AsInt64()));
      return;
    case varLongWord:
      SetAsCardinal(static_cast<uint32_t>(v.AsInt64()));
      return;
    case varInt64:
      SetAsInt64(v.AsInt64());
      return;
    default:
      // Types 256 through 287 are taken as text: varUString as a wide string, and any other in
      // that range through AsString.
      if (t >= 256 && t <= 287) {
        if (t == varUString)
          SetAsWideString(v.AsUString());
        else
          SetAsAnsiString(v.AsString());
        return;
      }
      throw EZDBException(30113, "Unsupported Variant Type %s", {IntToStr(t)});
  }
}

void TZDBVariant::TryToReduceWideStringToAnsiString() {
  if (!IsWideStringDataType() || IsNull()) return;
  bool lossless = false;
  // lossless reports whether every character has an 8-bit form. On any loss the value keeps its
  // wide text.
  std::string text = WideToAnsi(WideTextOf(FPData, FDataSize), &lossless);
  if (!lossless) return;
  // Clear sets the type to bftVarchar first, so the setter stores text directly instead of
  // converting back to the wide type.
  Clear(bftVarchar);
  SetAsAnsiString(text);
}

void TZDBVariant::InvertValue() {
  if (IsNull()) return;
  const TZDBBaseFieldType t = FDataType;
  // Dates negate as day numbers. Times, date-times and strings raise 30123.
  if (!(IsBaseIntegerType(t) || IsBaseFloatType(t) || t == bftCurrency || t == bftDate ||
        t == bftLogical))
    throw EZDBException(30123, "Cannot invert value with not numeric type '%s'",
                        {BaseFieldTypeName(t)});
  if (FDataSize < BaseFieldTypeDataSize(t)) ValueIsNull();
  // Work on a copy so that linked memory is never written and a failure changes nothing.
  uint8_t b[16];
  std::memcpy(b, FPData, static_cast<size_t>(BaseFieldTypeDataSize(t)));
  if (IsBaseIntegerType(t) || t == bftDate) {
    TZDBBaseFieldType it = t == bftDate ? bftSignedInt32 : t;
    int64_t v = ReadIntegerOf(it, b);
    // Only the most negative 32- and 64-bit values lack a positive counterpart. Narrower types are
    // read into 64 bits and wrap on store: Shortint -128 negates to 128, stored as byte 0x80, i.e.
    // -128 again.
    if ((it == bftSignedInt32 && v == INT32_MIN) || (it == bftSignedInt64 && v == INT64_MIN))
      throw EIntOverflow("Integer overflow");
    // Narrow signed and unsigned types keep the negation modulo 2 to their width.
    WriteIntegerOf(it, b, uint64_t{0} - static_cast<uint64_t>(v));
  } else if (t == bftLogical) {
    int16_t v;
    std::memcpy(&v, b, 2);
    // NOT: any nonzero becomes 0, and 0 becomes -1 (true).
    v = v != 0 ? 0 : -1;
    std::memcpy(b, &v, 2);
  } else {
    WriteFloatOf(t, b, -ReadFloatOf(t, b));
  }
  // The result is copied into an owned block, so a linked value becomes owned after inversion.
  SetData(b, BaseFieldTypeDataSize(t), t, true);
}

void TZDBVariant::ArithmeticOp(const TZDBVariant& value, char op) {
  // A null right operand makes the result null. The exception is string '+', where null acts as
  // empty text and this value is kept.
  if (value.IsNull()) {
    if (!(op == '+' && IsStringDataType())) FreeData();
    return;
  }
  // A null left string with '+' takes a copy of the right operand; any other null left stays null.
  if (IsNull()) {
    if (op == '+' && IsStringDataType()) Assign(value, true);
    return;
  }
  const TZDBBaseFieldType common = CommonBaseFieldType(FDataType, value.FDataType, false);
  if (!ArithmeticType(common, op)) {
    // The error code names the operator: 30124 for '+', 30126 for '*' and 30127 for '/'.
    int code = op == '+' ? 30124 : op == '*' ? 30126 : 30127;
    throw EZDBException(code, "Not numeric argument in numeric operator '%s'",
                        {std::string(1, op)});
  }
  // The right operand in the common type, and this value cast to it (on a copy, so that a
  // failure leaves this value as it was).
  TZDBValueData right_conv;
  const uint8_t* r = value.FPData;
  int32_t rsize = value.FDataSize;
  if (value.FDataType != common) {
    right_conv = ConvertValueData(value.FPData, value.FDataSize, value.FDataType, common);
    r = Bytes(right_conv.Data);
    rsize = right_conv.Size;
  }
  // This value as the left operand, cast to the common type on a copy only when its type
  // differs (a running sum adds values of its own type: no copy per row).
  TZDBVariant left;
  const uint8_t* l = FPData;
  int32_t lsize = FDataSize;
  if (FDataType != common) {
    // left is a local copy, so Cast converts the copy and a failure leaves this value's bytes
    // untouched.
    left.Assign(*this, true);
    left.Cast(common);
    l = left.FPData;
    lsize = left.FDataSize;
  }

  if (IsBaseStringType(common)) {
    if (IsBaseWideStringType(common)) {
      std::u16string s = WideTextOf(l, lsize) + WideTextOf(r, rsize);
      // The wide size counts two bytes per code unit plus the terminator.
      SetData(s.c_str(), static_cast<int32_t>((s.size() + 1) * 2), common, true);
    } else {
      std::string s(AnsiTextOf(l, lsize));
      s += AnsiTextOf(r, rsize);
      SetData(s.c_str(), static_cast<int32_t>(s.size() + 1), common, true);
    }
    return;
  }
  const int32_t size = BaseFieldTypeDataSize(common);
  if (lsize < size || rsize < size) ValueIsNull();
  uint8_t out[16];
  if (IsBaseIntegerType(common)) {
    // Both operands are read into 64 bits with the common type's sign. The result is computed in
    // uint64 so overflow wraps instead of being undefined, and WriteIntegerOf truncates it:
    // bftSignedInt8 100 + 100 = 200 is stored as 0xC8 and reads back as -56.
    int64_t a = ReadIntegerOf(common, l), b = ReadIntegerOf(common, r);
    uint64_t res;
    if (op == '/') {
      if (b == 0) throw EDivByZero("Division by zero");
      if ((common == bftSignedInt32 && a == INT32_MIN && b == -1) ||
          (common == bftSignedInt64 && a == INT64_MIN && b == -1))
        throw EIntOverflow("Integer overflow");
      res = static_cast<uint64_t>(a == INT64_MIN && b == -1 ? a : a / b);
    } else if (op == '+') {
      res = static_cast<uint64_t>(a) + static_cast<uint64_t>(b);  // wraps to the width
    } else {
      res = static_cast<uint64_t>(a) * static_cast<uint64_t>(b);
    }
    WriteIntegerOf(common, out, res);
  } else if (IsBaseFloatType(common) || common == bftCurrency) {
    WriteFloatOf(common, out,
                 CheckedFloatOp(ReadFloatOf(common, l), ReadFloatOf(common, r), op, common));
  } else if (common == bftDate || common == bftTime) {
    int32_t a, b;
    std::memcpy(&a, l, 4);
    std::memcpy(&b, r, 4);
    int32_t res = CheckedInt32Op(a, b, op);
    std::memcpy(out, &res, 4);
  } else if (common == bftDateTime) {
    TZDBDateTime a, b, res;
    std::memcpy(&a.Date, l, 4);
    std::memcpy(&a.Time, l + 4, 4);
    std::memcpy(&b.Date, r, 4);
    std::memcpy(&b.Time, r + 4, 4);
    // A date-time without a date (a time alone) adds no days.
    if (a.Date == NullZDBDate || b.Date == NullZDBDate) {
      if (op == '+')
        res.Date = a.Date == NullZDBDate ? b.Date : a.Date;
      else
        res.Date = NullZDBDate;
    } else {
      res.Date = CheckedInt32Op(a.Date, b.Date, op);
    }
    res.Time = CheckedInt32Op(a.Time, b.Time, op);
    // Only a time past the day's last millisecond is carried. With a day of 86,400,000 ms,
    // 72,000,000 + 36,000,000 = 108,000,000 gives 1 day and a time of 21,600,000. A null date
    // counts as day 0 here, and a negative time is stored as is.
    if (res.Time > kMSecsPerDay - 1) {
      int32_t days = res.Time / kMSecsPerDay;
      res.Time %= kMSecsPerDay;
      res.Date = CheckedInt32Op(res.Date == NullZDBDate ? 0 : res.Date, days, '+');
    }
    std::memcpy(out, &res.Date, 4);
    std::memcpy(out + 4, &res.Time, 4);
  } else {  // bftLogical: OR for every operation
    int16_t a, b;
    std::memcpy(&a, l, 2);
    std::memcpy(&b, r, 2);
    // Any nonzero operand makes the result true (-1).
    int16_t res = (a != 0 || b != 0) ? -1 : 0;
    std::memcpy(out, &res, 2);
  }
  // The result replaces this value, which takes the common type and becomes owned.
  SetData(out, size, common, true);
}

void TZDBVariant::Add(const TZDBVariant& value) { ArithmeticOp(value, '+'); }
void TZDBVariant::Mul(const TZDBVariant& value) { ArithmeticOp(value, '*'); }

// An EZDBException passes through unchanged; any other Exception is wrapped as 30128 with its
// message.
void TZDBVariant::Division(const TZDBVariant& value) {
  try {
    ArithmeticOp(value, '/');
  } catch (const EZDBException&) {
    throw;
  } catch (const Exception& e) {
    throw EZDBException(30128, "Division error: %s", {e.Message()});
  }
}

TZDBCompareResult TZDBVariant::Compare(const TZDBVariant& value, bool true_false_null_logic,
                                       bool case_insensitive, bool partial_key) const {
  // partial_key passes the right value's StrLen, which is -1 when it is null or not a string;
  // otherwise -1 is passed.
  TZDBCompareResult r = CompareValueData(FPData, FDataSize, value.FPData, value.FDataSize,
                                         FDataType, value.FDataType, IsNull(), value.IsNull(),
                                         partial_key ? value.StrLen() : -1, case_insensitive);
  // Without three-valued logic, null sorts lowest: a null left is lower, a null right is greater,
  // and two nulls are equal.
  if (!true_false_null_logic) {
    if (r == cmprLeftNull) return cmprLower;
    if (r == cmprRightNull) return cmprGreater;
    if (r == cmprBothNull) return cmprEqual;
  }
  return r;
}

// Stream form. Codes of the short reads and writes: 10179..10182 writing and 10183..10186
// reading the type, the null flag, the size and the bytes. A stream is not trusted: a type
// ordinal the engine does not know raises 30483, a size that is negative or runs past the end
// of the stream raises 30484, before anything is allocated.
void TZDBVariant::SaveToStream(TZDBStream& stream) const {
  // The type is written as one byte, and LoadFromStream rejects any ordinal at or above
  // kBaseFieldTypeCount.
  uint8_t type = FDataType;
  WriteToStream(&type, 1, stream, 10179);
  uint8_t is_null = IsNull() ? 1 : 0;
  WriteToStream(&is_null, 1, stream, 10180);
  // A null value writes only these two bytes.
  if (is_null) return;
  uint8_t size[4];
  // The size is little-endian whatever the host's byte order, so 300 becomes 2C 01 00 00.
  for (int i = 0; i < 4; ++i)
    size[i] = static_cast<uint8_t>(static_cast<uint32_t>(FDataSize) >> (8 * i));
  WriteToStream(size, 4, stream, 10181);
  WriteToStream(FPData, FDataSize, stream, 10182);
}

void TZDBVariant::LoadFromStream(TZDBStream& stream) {
  // Clearing first means a read that fails leaves a null value, not a mix of old and new fields.
  Clear(bftUnknown);
  uint8_t type = 0, is_null = 0;
  ReadFromStream(&type, 1, stream, 10183);
  if (type >= kBaseFieldTypeCount)
    throw EZDBException(30483, "Invalid data type in stream: %d", {static_cast<int>(type)});
  FDataType = static_cast<TZDBBaseFieldType>(type);
  ReadFromStream(&is_null, 1, stream, 10184);
  if (is_null) return;
  uint8_t raw[4];
  ReadFromStream(raw, 4, stream, 10185);
  // Bytes 2C 01 00 00 give 300, and a top byte of 0x80 or more gives a negative size, which is
  // rejected below.
  int32_t size = static_cast<int32_t>(
      static_cast<uint32_t>(raw[0]) | (static_cast<uint32_t>(raw[1]) << 8) |
      (static_cast<uint32_t>(raw[2]) << 16) | (static_cast<uint32_t>(raw[3]) << 24));
  // Checking against the bytes left in the stream before NewBlock stops a damaged length from
  // requesting a huge allocation.
  if (size < 0 || size > stream.Size() - stream.Position())
    throw EZDBException(30484, "Invalid value size in stream: %d", {size});
  // The smart pointer frees the block if ReadFromStream raises; ownership passes to the value only
  // after a full read.
  ZDBMemPtr block(NewBlock(size));
  ReadFromStream(block.get(), size, stream, 10186);
  // A heap block is used even for small sizes; FreeData later frees it as owned.
  FPData = static_cast<uint8_t*>(block.release());
  FDataSize = size;
  FIsNull = false;
}

}  // namespace veltra
