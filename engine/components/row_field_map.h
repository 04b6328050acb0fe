// TZDBRowFieldMap: where each visible field of an open data set lies in its record buffer,
// worked out once for a caller that writes many records field by field (an INSERT run once per
// row). TZDBDataSet fills it on first use and again whenever the data set, its cursor or its
// field binding is another than the map was made for (every close and open rebinds the fields,
// and the data set's layout stamp is unique in the process). The caller owns the map; it holds
// no pointer it would read through while stale. Not thread-safe: one statement.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/data_types.h"

namespace veltra {

class TZDBDataSet;
class TZDBLocalCursor;

struct TZDBRowFieldMap {
  struct TEntry {
    int32_t TableFieldNo = 0;  // the cursor's table field the visible field stands for
    TZDBBaseFieldType Type = bftUnknown;
    int32_t Offset = 0;  // of the field's slot in the record buffer
    int32_t Size = 0;    // of the slot
    // A value of Type is written into the slot directly (no BLOB field, types agreeing).
    bool Direct = false;
    bool AnsiText = false;  // an 8-bit text, kept with its terminator in the slot
    // The field's null flag: bit NullBit of byte NullByte of the record (set: null).
    int32_t NullByte = 0;
    uint8_t NullBit = 0;
  };
  // By 0-based visible field number.
  std::vector<TEntry> Entries;
  const TZDBDataSet* LDataSet = nullptr;
  const TZDBLocalCursor* LCursor = nullptr;
  uint32_t Stamp = 0;
};

}  // namespace veltra
