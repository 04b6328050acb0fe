// The record layout shared by every table kind. A record buffer (memory form) starts with the
// null flags, one bit per field (bit i of the record is bit i mod 8 of byte i div 8, least
// significant bit first; set means NULL), followed by the field values at their
// MemoryOffset, packed without padding. A stored record (disk form) has the same flags and
// each field's first DiskDataSize bytes at its DiskOffset. Buffers come from the engine
// memory manager. Pure functions on caller-owned bytes; no state, no lock.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/core/memory_manager.h"

namespace veltra {

class TZDBFieldDef;

// Bytes of the null flags of a record of `field_count` fields: ceil(n / 8).
inline int32_t NullFlagsByteCount(int32_t field_count) { return (field_count + 7) / 8; }

inline bool IsNullFlagSet(const uint8_t* record, int32_t field_no) {
  return (record[field_no >> 3] >> (field_no & 7)) & 1;
}

inline void SetNullFlag(uint8_t* record, int32_t field_no, bool is_null) {
  const uint8_t bit = static_cast<uint8_t>(1u << (field_no & 7));
  if (is_null) {
    record[field_no >> 3] |= bit;
  } else {
    record[field_no >> 3] &= static_cast<uint8_t>(~bit);
  }
}

// Whether two value slots of `size` bytes hold the same bytes (slots of four and eight bytes,
// the numbers, compared inline).
inline bool SameValueBytes(const uint8_t* a, const uint8_t* b, int32_t size) {
  if (size == 4) {
    uint32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return x == y;
  }
  if (size == 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    return x == y;
  }
  return std::memcmp(a, b, static_cast<size_t>(size)) == 0;
}

// A zero-filled record buffer of `size` bytes from the engine memory manager.
ZDBMemPtr NewRecordBuffer(int32_t size);

// Writes a value's bytes into the field's slot of a record buffer: at most the slot's size is
// copied and the rest of the slot is zeroed; text is cut to the field's declared size and
// always keeps its terminator (one zero byte, two for wide text, whose cut stays on a whole
// character). A short value is never read past its end. The null flag is left alone.
void WriteFieldData(uint8_t* record, const TZDBFieldDef& field, const void* data, int64_t size);

}  // namespace veltra
