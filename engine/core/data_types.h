// The engine's data types: the storage type of a value (`TZDBBaseFieldType`, how its bytes are
// laid out in memory and in records) and the declared type (`TZDBAdvancedFieldType`, what a
// table definition or SQL statement names), the table `SQLFieldTypes` that ties both to SQL
// type names and dataset field types, byte sizes, type classes and the rules that pick the
// type in which two values are combined. Everything here is immutable and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/field_type.h"

namespace veltra {

// Storage type of a value; the ordinal is stored in files.
enum TZDBBaseFieldType : uint8_t {
  bftUnknown = 0,
  bftChar = 1,         // 8-bit text, zero-terminated, fixed length: n + 1 bytes
  bftWideChar = 2,     // 16-bit text, zero-terminated, fixed length: (n + 1) * 2 bytes
  bftVarchar = 3,      // 8-bit text, zero-terminated: n + 1 bytes
  bftWideVarchar = 4,  // 16-bit text, zero-terminated: (n + 1) * 2 bytes
  bftSignedInt8 = 5,
  bftSignedInt16 = 6,
  bftSignedInt32 = 7,
  bftSignedInt64 = 8,
  bftUnsignedInt8 = 9,
  bftUnsignedInt16 = 10,
  bftUnsignedInt32 = 11,
  bftSingle = 12,    // IEEE single
  bftDouble = 13,    // IEEE double
  bftExtended = 14,  // x87 80-bit extended, 10 bytes (see extended.h)
  bftDate = 15,      // signed 32-bit day number, 1 January 0001 = 1
  bftTime = 16,      // signed 32-bit milliseconds since midnight
  bftDateTime = 17,  // TZDBDateTime: Date then Time, 8 bytes
  bftBlob = 18,      // BLOB contents (binary)
  bftClob = 19,      // BLOB contents (8-bit text, no terminator)
  bftWideClob = 20,  // BLOB contents (16-bit text, no terminator)
  bftLogical = 21,   // 16-bit boolean: 0 false, other true; true written as -1
  bftCurrency = 22,  // IEEE double
  bftBytes = 23,
  bftVarBytes = 24,
  bftBFile = 25,
};
constexpr int kBaseFieldTypeCount = 26;

// Declared type of a field or expression; the ordinal is stored in files.
enum TZDBAdvancedFieldType : uint8_t {
  aftUnknown = 0,
  aftChar,
  aftString,
  aftWideChar,
  aftWideString,
  aftShortint,
  aftSmallint,
  aftInteger,
  aftLargeint,
  aftByte,
  aftWord,
  aftCardinal,
  aftAutoInc,
  aftAutoIncShortint,
  aftAutoIncSmallint,
  aftAutoIncInteger,
  aftAutoIncLargeint,
  aftAutoIncByte,
  aftAutoIncWord,
  aftAutoIncCardinal,
  aftSingle,
  aftDouble,
  aftExtended,
  aftBoolean,
  aftCurrency,
  aftDate,
  aftTime,
  aftDateTime,
  aftTimeStamp,
  aftBytes,
  aftVarBytes,
  aftBlob,
  aftGraphic,
  aftMemo,
  aftFormattedMemo,
  aftWideMemo,
  aftGuid,  // = 36
};
constexpr int kAdvancedFieldTypeCount = 37;

// Result of comparing two values; nulls are told apart for three-valued logic.
enum TZDBCompareResult : uint8_t {
  cmprEqual = 0,
  cmprLower = 1,
  cmprGreater = 2,
  cmprLeftNull = 3,
  cmprRightNull = 4,
  cmprBothNull = 5,
};

// One row of SQLFieldTypes.
struct TSQLFieldType {
  std::string_view SqlName;
  TZDBAdvancedFieldType AdvancedFieldType;
  TZDBBaseFieldType BaseFieldType;
  TFieldType FieldType;
};

// The 62 rows; every lookup scans them in order and takes the first match.
extern const std::array<TSQLFieldType, 62> SQLFieldTypes;

TZDBBaseFieldType AdvancedToBaseFieldType(TZDBAdvancedFieldType type);
TZDBAdvancedFieldType BaseToAdvancedFieldType(TZDBBaseFieldType type);
// Raises 30289 when no row has the field type.
TZDBAdvancedFieldType FieldTypeToAdvancedFieldType(TFieldType type);
TFieldType AdvancedFieldTypeToFieldType(TZDBAdvancedFieldType type);
std::string AdvancedFieldTypeName(TZDBAdvancedFieldType type);  // "Unknown" when none
std::string BaseFieldTypeName(TZDBBaseFieldType type);          // "Unknown" when none
// The name is compared after upper-casing; aftUnknown when none.
TZDBAdvancedFieldType SqlNameToAdvancedFieldType(std::string_view name);

// Bytes of one value of the type; `length` is the declared length in characters or bytes of
// the string and byte types. Raises 30050 for bftUnknown, bftBFile and unknown ordinals.
int32_t BaseFieldTypeDataSize(TZDBBaseFieldType type, int32_t length = 0);

// Type classes.
// Inline: record and key code asks these for every field of every record.
inline bool IsBaseStringType(TZDBBaseFieldType t) {  // bftChar..bftWideVarchar
  return t >= bftChar && t <= bftWideVarchar;
}
inline bool IsBaseWideStringType(TZDBBaseFieldType t) {  // bftWideChar, bftWideVarchar
  return t == bftWideChar || t == bftWideVarchar;
}
inline bool IsBaseAnsiStringType(TZDBBaseFieldType t) {  // bftChar, bftVarchar
  return t == bftChar || t == bftVarchar;
}
bool IsBaseIntegerType(TZDBBaseFieldType t);       // bftSignedInt8..bftUnsignedInt32
bool IsBaseFloatType(TZDBBaseFieldType t);         // bftSingle..bftExtended
bool IsBaseNumericType(TZDBBaseFieldType t);       // integers, floats, bftCurrency
bool IsBaseDateTimeType(TZDBBaseFieldType t);      // bftDate, bftTime, bftDateTime
inline bool IsBaseBlobType(TZDBBaseFieldType t) {  // bftBlob, bftClob, bftWideClob
  return t >= bftBlob && t <= bftWideClob;
}
bool IsAdvancedStringType(TZDBAdvancedFieldType t);
bool IsAdvancedWideStringType(TZDBAdvancedFieldType t);
bool IsAdvancedAutoIncType(TZDBAdvancedFieldType t);
bool IsAdvancedBytesType(TZDBAdvancedFieldType t);
bool IsAdvancedBlobType(TZDBAdvancedFieldType t);
bool IsAdvancedTextLikeType(TZDBAdvancedFieldType t);  // strings and bytes, not GUID
bool IsAdvancedCastableType(TZDBAdvancedFieldType t);  // the types a CAST may name

// The base type in which two values are added, multiplied, divided or compared; bftUnknown
// when they cannot be combined. Comparison passes date_wins true (text meets a date as a
// date), arithmetic false (text plus a date is text).
TZDBBaseFieldType CommonBaseFieldType(TZDBBaseFieldType left, TZDBBaseFieldType right,
                                      bool date_wins);
// Combines the base types of a and b; answers a or b when its base type is the result,
// else BaseToAdvancedFieldType of the result.
TZDBAdvancedFieldType CommonAdvancedFieldType(TZDBAdvancedFieldType a, TZDBAdvancedFieldType b,
                                              bool date_wins);

}  // namespace veltra
