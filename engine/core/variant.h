// TZDBVariant: the engine's typed scalar value (expressions, parameters, defaults, constraints,
// keys). It holds a base type, a size and the value's bytes in the layout of that type, and a
// null flag. The bytes are owned (up to 8 in the value itself, more in a ZDBMemoryManager block)
// or linked: a view of memory the value does not own (a record buffer), never freed or resized
// by it and valid only while its owner keeps it. Not thread-safe: one value, one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/data_types.h"
#include "engine/core/date_time.h"
#include "platform/text/date_utils.h"

namespace veltra {

class TZDBStream;
class Variant;

class TZDBVariant {
 public:
  explicit TZDBVariant(TZDBBaseFieldType data_type = bftUnknown);
  ~TZDBVariant();
  TZDBVariant(const TZDBVariant&) = delete;
  TZDBVariant& operator=(const TZDBVariant&) = delete;

  // Frees owned data; the value becomes an empty, null, unlinked value of data_type.
  void Clear(TZDBBaseFieldType data_type);
  void Clear() { Clear(FDataType); }
  // Sets the null flag only; data, size and type stay.
  void SetNull(TZDBBaseFieldType data_type);
  void SetNull() { SetNull(FDataType); }

  TZDBBaseFieldType DataType() const { return FDataType; }
  // A null value takes the type (freeing its data); otherwise Cast, and when the cast fails
  // the value is cleared to the new type instead (no error reaches the caller).
  void SetDataType(TZDBBaseFieldType new_type);
  int32_t DataSize() const { return FDataSize; }
  bool IsNull() const { return FIsNull || FPData == nullptr; }
  const uint8_t* pData() const { return FPData; }
  uint8_t* pData() { return FPData; }
  bool IsDataLinked() const { return FIsDataLinked; }

  // Takes type, size and null flag of source; copies its bytes, or links to them.
  void Assign(const TZDBVariant& source, bool copy_data = true);
  // Takes `size` bytes of `data_type` from buffer: copied (reusing an owned buffer of the same
  // size) or linked. Clears the null flag.
  void SetData(const void* buffer, int32_t size, TZDBBaseFieldType data_type,
               bool copy_data = true);
  // Copies the bytes out; false (nothing copied) when null or an empty string (size <= 1).
  // max_size -1 is unlimited; a smaller max_size than the size raises 20056.
  bool CopyDataToAddress(void* buffer, int32_t max_size = -1) const;
  // Converts in place; on failure raises and leaves the value unchanged.
  void Cast(TZDBBaseFieldType new_type);

  bool IsNumericDataType() const { return IsBaseNumericType(FDataType); }
  bool IsStringDataType() const { return IsBaseStringType(FDataType); }
  bool IsWideStringDataType() const { return IsBaseWideStringType(FDataType); }
  bool IsBlobDataType() const { return IsBaseBlobType(FDataType); }
  bool IsDateTimeDataType() const { return IsBaseDateTimeType(FDataType); }

  // Characters of a string value, counted up to its terminator; -1 when null or not a string.
  int32_t StrLen() const;
  // Arithmetic negation or logical NOT in place.
  void InvertValue();
  // Combine in place with another value (the result replaces this value).
  void Add(const TZDBVariant& value);
  void Mul(const TZDBVariant& value);
  void Division(const TZDBVariant& value);
  TZDBCompareResult Compare(const TZDBVariant& value, bool true_false_null_logic = false,
                            bool case_insensitive = false, bool partial_key = false) const;
  // A wide string whose text survives a round trip through code page 1252 becomes a
  // bftVarchar value with that text; any other value is left alone.
  void TryToReduceWideStringToAnsiString();

  // Stream form: type (1 byte), null flag (1 byte), and when not null the size (4 bytes,
  // little-endian) and the bytes. LoadFromStream clears first and checks what it reads.
  void SaveToStream(TZDBStream& stream) const;
  void LoadFromStream(TZDBStream& stream);

  // Typed accessors. A getter of a non-string type raises 30016 on a null value; a string
  // getter answers "". A setter converts to the value's own type (it never changes the type,
  // except that a bftUnknown value takes the setter's type); an empty string leaves it null.
  int8_t AsShortint() const;
  void SetAsShortint(int8_t v);
  int16_t AsSmallint() const;
  void SetAsSmallint(int16_t v);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t v);
  int64_t AsInt64() const;
  void SetAsInt64(int64_t v);
  uint8_t AsByte() const;
  void SetAsByte(uint8_t v);
  uint16_t AsWord() const;
  void SetAsWord(uint16_t v);
  uint32_t AsCardinal() const;
  void SetAsCardinal(uint32_t v);
  uint32_t AsLongWord() const { return AsCardinal(); }
  void SetAsLongWord(uint32_t v) { SetAsCardinal(v); }
  float AsSingle() const;
  void SetAsSingle(float v);
  double AsDouble() const;
  void SetAsDouble(double v);
  long double AsExtended() const;
  void SetAsExtended(long double v);
  // 8-bit text in code page 1252.
  std::string AsAnsiString() const;
  // The text of a non-null 8-bit string value where it is stored (valid until the value
  // changes); false for any other value, which AsAnsiString converts.
  bool AnsiTextView(std::string_view& Text) const;
  void SetAsAnsiString(std::string_view v);
  // A BLOB value holding exactly these bytes (zero bytes included).
  void SetAsBlob(std::string_view bytes);
  std::u16string AsWideString() const;
  void SetAsWideString(std::u16string_view v);
  int32_t AsZDBDate() const;
  void SetAsZDBDate(int32_t v);
  int32_t AsZDBTime() const;
  void SetAsZDBTime(int32_t v);
  TZDBDateTime AsZDBDateTime() const;
  void SetAsZDBDateTime(const TZDBDateTime& v);
  TDateTime AsTDate() const;
  void SetAsTDate(TDateTime v);
  TDateTime AsTTime() const;
  void SetAsTTime(TDateTime v);
  TDateTime AsTDateTime() const;
  void SetAsTDateTime(TDateTime v);
  bool AsBoolean() const;
  void SetAsBoolean(bool v);
  bool AsLogical() const { return AsBoolean(); }
  void SetAsLogical(bool v) { SetAsBoolean(v); }
  double AsCurrency() const;
  void SetAsCurrency(double v);
  Variant AsVariant() const;
  void SetAsVariant(const Variant& v);

 private:
  void FreeData();
  // The setter algorithm: store `size` bytes of type t (for strings: the text with its
  // terminator; an empty text when size <= the terminator's size).
  void SetValue(TZDBBaseFieldType t, const void* data, int32_t size);
  // The getter algorithm for a fixed-size type t: fills `out` (BaseFieldTypeDataSize(t)).
  void GetValue(TZDBBaseFieldType t, void* out) const;
  void ReplaceOwned(void* data, int32_t size, TZDBBaseFieldType type);
  void ArithmeticOp(const TZDBVariant& value, char op);
  // A block of Size bytes for the value to own: the value's own small buffer for values of up
  // to eight bytes (numbers, dates, short texts), so that setting them again and again (a
  // parameter per row) costs no allocation; a memory manager block otherwise.
  uint8_t* OwnBlock(int32_t Size);

  TZDBBaseFieldType FDataType = bftUnknown;
  int32_t FDataSize = 0;
  uint8_t* FPData = nullptr;
  bool FIsDataLinked = false;
  bool FIsNull = true;
  alignas(8) uint8_t FSmall[8] = {};
};

}  // namespace veltra
