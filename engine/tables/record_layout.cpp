/*
 * Allocates record buffers from the engine memory manager and writes field values into a record's
 * slots, leaving room for text terminators and zeroing whatever part of the slot the value does
 * not fill.
 */
#include "engine/tables/record_layout.h"

#include <algorithm>
#include <cstring>

#include "engine/tables/field_def.h"

namespace veltra {

ZDBMemPtr NewRecordBuffer(int32_t size) { return ZDBMemPtr(ZDBMemoryManager().AllocMem(size)); }

void WriteFieldData(uint8_t* record, const TZDBFieldDef& field, const void* data, int64_t size) {
  uint8_t* slot = record + field.MemoryOffset();
  const int64_t capacity = field.MemoryDataSize();
  int64_t room = capacity;
  if (IsBaseWideStringType(field.BaseFieldType())) {
    room = capacity - 2;
  } else if (IsBaseAnsiStringType(field.BaseFieldType())) {
    room = capacity - 1;
  }
  // Null data writes nothing and just zeroes the slot; text room excludes its terminator. For
  // example, a 10-byte ANSI slot given 15 bytes copies 9 and zeroes byte 9. A 10-byte wide slot
  // given 7 bytes copies 6 (whole characters) and zeroes bytes 6 to 9.
  int64_t count = data == nullptr ? 0 : std::clamp<int64_t>(size, 0, std::max<int64_t>(room, 0));
  if (IsBaseWideStringType(field.BaseFieldType())) count &= ~int64_t{1};
  // Numbers, dates and times fill their slot exactly: a copy of a known size, nothing to clear.
  if (count == capacity && count == 4) {
    std::memcpy(slot, data, 4);
    return;
  }
  if (count == capacity && count == 8) {
    std::memcpy(slot, data, 8);
    return;
  }
  if (count > 0) std::memcpy(slot, data, static_cast<size_t>(count));
  std::memset(slot + count, 0, static_cast<size_t>(capacity - count));
}

}  // namespace veltra
