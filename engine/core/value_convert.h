// Conversion of a value's bytes from one base type to another (ConvertValueData) and the
// comparison of two values' bytes (CompareValueData): the rules behind TZDBVariant's setters,
// getters, Cast and Compare, and behind index keys and constraints. The result of a conversion
// is a new engine block. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/data_types.h"
#include "engine/core/memory_manager.h"

namespace veltra {

// Bytes of a converted value, owned (an engine block), with their size.
struct TZDBValueData {
  ZDBMemPtr Data;
  int32_t Size = 0;
};

// The text of 8-bit bytes: up to the first zero within `size` (-1: up to the first zero).
std::string_view AnsiTextOf(const void* data, int32_t size);
// The text of 16-bit bytes: up to the first zero unit within size / 2 units (-1: up to the
// first zero unit). Reads byte-wise, so the data need not be aligned.
std::u16string WideTextOf(const void* data, int32_t size);

// Converts `size` bytes of from_type into to_type. size -1 means zero-terminated text of
// unknown length (strings only). Text reads stop at the first zero within the size; memo bytes
// (bftClob, bftWideClob) carry no terminator. A failure inside a conversion raises 30051, a
// pair without a rule 30052 (both "Cannot cast from '%s' to '%s'").
TZDBValueData ConvertValueData(const void* data, int32_t size, TZDBBaseFieldType from_type,
                               TZDBBaseFieldType to_type);
// The same conversion between two integer types, written to Out (at least eight bytes)
// without allocating; answers the size written.
int32_t ConvertIntegerData(const void* data, int32_t size, TZDBBaseFieldType from_type,
                           TZDBBaseFieldType to_type, uint8_t* out);

// Compares two values given as bytes with their sizes (-1: zero-terminated text). Null rules,
// type combination and per-type ordering as TZDBVariant::Compare describes; null results are
// returned as they are. `length` -1 compares whole texts; otherwise the first `length`
// characters of each side (each side limited to its own length). Raises 30044, 30045, 30047,
// 30140 and the conversion errors.
TZDBCompareResult CompareValueData(const void* left, int32_t left_size, const void* right,
                                   int32_t right_size, TZDBBaseFieldType left_type,
                                   TZDBBaseFieldType right_type, bool left_null, bool right_null,
                                   int32_t length, bool case_insensitive);
// The same as -1 (lower, left null), 1 (greater, right null) or 0, for index keys.
int CompareValueDataInt(const void* left, int32_t left_size, const void* right, int32_t right_size,
                        TZDBBaseFieldType left_type, TZDBBaseFieldType right_type, bool left_null,
                        bool right_null, int32_t length, bool case_insensitive);

}  // namespace veltra
