// TZDBDataSet's field writes for callers that write many records through one field map.
#include <algorithm>
#include <cstring>

#include "engine/components/data_set.h"
#include "engine/components/row_field_map.h"
#include "engine/core/text_cut_watch.h"
#include "engine/core/variant.h"
#include "engine/local/local_cursor.h"

namespace veltra {

// Resets the map and gives it one entry per visible field, indexed by visible field number,
// holding the table field it refers to plus that field's type, slot offset, slot size and
// null-flag position in the record buffer. The dataset, cursor and layout stamp stored with it let
// SetRowFieldValue tell when the map no longer fits. A closed dataset leaves the map with no
// entries.
void TZDBDataSet::PrepareRowFieldMap(TZDBRowFieldMap& Map) const {
  Map.Entries.clear();
  Map.LDataSet = this;
  Map.LCursor = LHandle;
  Map.Stamp = FieldLayoutStamp();
  if (LHandle == nullptr) return;
  const TZDBFieldDefs& visible = LHandle->VisibleFieldDefs();
  const TZDBFieldDefs& table = LHandle->FieldDefs();
  Map.Entries.resize(static_cast<size_t>(visible.Count()));
  for (int32_t i = 0; i < visible.Count(); ++i) {
    const TZDBFieldDef& def = *visible.GetFieldDef(i);
    TZDBRowFieldMap::TEntry& e = Map.Entries[static_cast<size_t>(i)];
    const int32_t ref = def.FieldNoReference();
    // A reference outside the table's fields leaves the entry as resize made it, with no slot
    // recorded.
    if (ref < 0 || ref >= table.Count()) continue;
    const TZDBFieldDef& stored = *table.GetFieldDef(ref);
    e.TableFieldNo = ref;
    e.Type = stored.BaseFieldType();
    e.Offset = stored.MemoryOffset();
    e.Size = stored.MemoryDataSize();
    // Direct only when neither the visible nor the stored field is a BLOB and both have the same
    // base type, so a value of that type can go straight into the slot.
    e.Direct = !stored.IsBlob() && !def.IsBlob() && def.BaseFieldType() == e.Type;
    e.AnsiText = IsBaseAnsiStringType(e.Type);
    // Null flags are one bit per table field: for example ref 11 gives byte 1 and mask 1 << 3,
    // which is 8.
    e.NullByte = ref >> 3;
    e.NullBit = static_cast<uint8_t>(1u << (ref & 7));
  }
}

void TZDBDataSet::SetRowFieldValue(const TZDBVariant& Value, int32_t FieldNo,
                                   TZDBRowFieldMap& Map) {
  // The map is rebuilt when it was made for another dataset, cursor or field layout, so one map
  // can be passed for every record of a long run.
  if (Map.LDataSet != this || Map.LCursor != LHandle || Map.Stamp != FieldLayoutStamp())
    PrepareRowFieldMap(Map);
  const bool in_map = FieldNo >= 0 && static_cast<size_t>(FieldNo) < Map.Entries.size();
  // Whatever the fast path cannot honour goes through SetFieldValue: a field number outside the
  // map, a closed dataset, a dataset not in edit or insert state, or field changes that someone
  // observes.
  if (!in_map || LHandle == nullptr || (State() != dsInsert && State() != dsEdit) ||
      !FieldChangesUnobserved()) {
    SetFieldValue(Value, FieldNo, false);
    return;
  }
  const TZDBRowFieldMap::TEntry& e = Map.Entries[static_cast<size_t>(FieldNo)];
  TField* field = Fields().FieldByNumber(FieldNo + 1);
  // The same fallback covers a value of another type, a field that is missing or not a data field,
  // a BLOB, or a field with an OnChange handler.
  if (!e.Direct || Value.DataType() != e.Type || field == nullptr || field->FieldKind() != fkData ||
      field->IsBlob() || field->OnChange) {
    SetFieldValue(Value, FieldNo, false);
    return;
  }
  uint8_t* record = ActiveBuffer();
  // Only a non-null 4- or 8-byte value whose size equals the slot is copied raw; clearing the null
  // bit marks the field as holding a value.
  if (!Value.IsNull() && Value.DataSize() == e.Size && (e.Size == 4 || e.Size == 8)) {
    // A number, date or time of the field's own type fills its slot exactly.
    record[e.NullByte] &= static_cast<uint8_t>(~e.NullBit);
    if (e.Size == 4)
      std::memcpy(record + e.Offset, Value.pData(), 4);
    else
      std::memcpy(record + e.Offset, Value.pData(), 8);
  } else if (e.AnsiText && !Value.IsNull()) {
    // A text of the field's own type: as much as fits before the terminator, the rest zeros.
    const int32_t count = std::clamp(Value.DataSize(), 0, std::max(e.Size - 1, 0));
    // A cut is reported only when the text up to its first zero byte is longer than what fits, so
    // zero padding past the fit is not counted.
    if (ZDBWatchingTextCuts()) {
      const size_t length = strnlen(reinterpret_cast<const char*>(Value.pData()),
                                    static_cast<size_t>(std::max(Value.DataSize(), 0)));
      if (length > static_cast<size_t>(count))
        ZDBNoteTextCut(field->FieldName(), static_cast<int64_t>(length), e.Size - 1);
    }
    uint8_t* slot = record + e.Offset;
    record[e.NullByte] &= static_cast<uint8_t>(~e.NullBit);
    if (count > 0) std::memcpy(slot, Value.pData(), static_cast<size_t>(count));
    // For example, a slot of 10 and a 25-byte text give count 9: nine bytes are copied and the one
    // remaining byte becomes the terminator.
    std::memset(slot + count, 0, static_cast<size_t>(e.Size - count));
  } else {
    // Null values and sizes the slot does not match go through the cursor's own setter, writing
    // into the active buffer.
    if (ZDBWatchingTextCuts())
      NoteCutText(Value, *LHandle->FieldDefs().GetFieldDef(e.TableFieldNo));
    LHandle->SetFieldValue(Value, e.TableFieldNo, true, record);
  }
  // What the field change event would have done with nobody observing it.
  MarkModified();
}

}  // namespace veltra
