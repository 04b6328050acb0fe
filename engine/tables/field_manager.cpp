/*
 * Holds a table's field list together with state built on it: the last value handed out for each
 * autoincrement field and a cached plan for copying records between their memory and stored forms.
 * LoadMetadata reads the list, lays it out and seeds the last values, and SaveMostUpdated and
 * LoadMostUpdated move those values through a little-endian block.
 * ApplyDefaultValuesToRecordBuffer and ApplyAutoincsToRecordBuffer fill a memory record buffer.
 * New sequence values come from NextAutoincValue; when a session is given, it also keeps the last
 * value it got, keyed by the field's object ID, so GetLastAutoinc can answer for that session.
 */
#include "engine/tables/field_manager.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/core/zdb_exception.h"
#include "engine/tables/record_layout.h"
#include "engine/tables/session_named_object.h"

namespace veltra {

namespace {

// The low n bytes of v, little-endian (a table's most-updated data is saved on every insert).
void PutLE64(uint8_t* out, uint64_t v, int n) {
  if constexpr (std::endian::native == std::endian::little) {
    // On a little-endian machine the low n bytes of v already lie first in memory, so they are
    // copied directly; n must be 0 to 8.
    std::memcpy(out, &v, static_cast<size_t>(n));
  } else {
    for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

uint64_t GetLE64(const uint8_t* in, int n) {
  uint64_t v = 0;
  // Byte i is shifted into bits 8i to 8i+7: the bytes 01 02 read with n = 2 give 0x0201.
  for (int i = 0; i < n; ++i) v |= uint64_t{in[i]} << (8 * i);
  return v;
}

// The values a field of an integer type can hold.
void IntegerTypeRange(TZDBBaseFieldType type, int64_t& lo, int64_t& hi) {
  switch (type) {
    case bftSignedInt8:
      lo = INT8_MIN;
      hi = INT8_MAX;
      return;
    case bftSignedInt16:
      lo = INT16_MIN;
      hi = INT16_MAX;
      return;
    case bftSignedInt32:
      lo = INT32_MIN;
      hi = INT32_MAX;
      return;
    case bftUnsignedInt8:
      lo = 0;
      hi = UINT8_MAX;
      return;
    case bftUnsignedInt16:
      lo = 0;
      hi = UINT16_MAX;
      return;
    case bftUnsignedInt32:
      lo = 0;
      hi = UINT32_MAX;
      return;
    default:
      lo = INT64_MIN;
      hi = INT64_MAX;
      return;
  }
}

bool IsSignedIntegerType(TZDBBaseFieldType type) {
  return type == bftSignedInt8 || type == bftSignedInt16 || type == bftSignedInt32 ||
         type == bftSignedInt64;
}

// Bytes of an autoincrement value in the record: the field's size, at most 64 bits.
int AutoincWidth(const TZDBFieldDef& def) {
  // A 4-byte field gives 4; anything wider is capped at 8 so reads and writes stay within one
  // 64-bit value.
  return static_cast<int>(std::clamp(def.MemoryDataSize(), 0, 8));
}

}  // namespace

TZDBBaseFieldManager::TZDBBaseFieldManager(TZDBTableData* table_data)
    : FFieldDefs(std::make_unique<TZDBFieldDefs>()), FTableData(table_data) {}

TZDBBaseFieldManager::~TZDBBaseFieldManager() = default;

void TZDBBaseFieldManager::LoadMetadata(TZDBStream& stream) {
  // Order matters: offsets need the sizes just loaded, and the last values are sized to the loaded
  // field count.
  FFieldDefs->LoadFromStream(stream);
  RecalcFieldOffsets();
  InitLastAutoIncValues();
}

void TZDBBaseFieldManager::SaveMetadata(TZDBStream& stream) const {
  FFieldDefs->SaveToStream(stream);
}

void TZDBBaseFieldManager::RecalcFieldOffsets() {
  FFieldDefs->RecalcFieldOffsets();
  // The cached plan is replaced with an empty one once the layout changes.
  FCopyPlan = TCopyPlan{};
}

void TZDBBaseFieldManager::InitLastAutoIncValues() {
  const int32_t count = FFieldDefs->GetCount();
  // One slot per field, not per autoincrement field, so a field number indexes it directly; other
  // fields keep 0. The first value handed out is the initial value plus the increment.
  FLastAutoIncValues.assign(static_cast<size_t>(count), 0);
  for (int32_t i = 0; i < count; ++i) {
    const TZDBFieldDef& def = *FFieldDefs->GetFieldDef(i);
    if (def.IsAutoinc()) FLastAutoIncValues[i] = def.AutoincInitialValue();
  }
}

void TZDBBaseFieldManager::SaveMostUpdated(uint8_t* buf, int64_t size, int64_t& offset) const {
  const int64_t needed = MostUpdatedSize();
  // Checked before anything is written, so a block that is too small is left untouched.
  if (offset < 0 || offset > size || needed > size - offset) {
    throw EZDBException(30418,
                        "Autoincrement data does not fit. Offset = %d, Needed = %d, Size = %d",
                        {offset, needed, size});
  }
  // Layout: a 4-byte count, then 8 bytes for each field's last value, all little-endian.
  PutLE64(buf + offset, static_cast<uint32_t>(FLastAutoIncValues.size()), 4);
  offset += 4;
  for (int64_t value : FLastAutoIncValues) {
    PutLE64(buf + offset, static_cast<uint64_t>(value), 8);
    offset += 8;
  }
}

void TZDBBaseFieldManager::LoadMostUpdated(const uint8_t* buf, int64_t size, int64_t& offset) {
  int64_t count = -1;
  if (offset >= 0 && offset <= size && size - offset >= 4) {
    // The count is read as a signed 32-bit value, so a stored count with its top bit set is
    // negative and is refused below.
    count = static_cast<int32_t>(GetLE64(buf + offset, 4));
  }
  // The count must be one the rest of the block holds; nothing is changed otherwise.
  if (count < 0 || count > (size - offset - 4) / 8) {
    throw EZDBException(30417, "Invalid autoincrement data. Count = %d, Offset = %d, Size = %d",
                        {count, offset, size});
  }
  offset += 4;
  FLastAutoIncValues.resize(static_cast<size_t>(count));
  for (int64_t& value : FLastAutoIncValues) {
    value = static_cast<int64_t>(GetLE64(buf + offset, 8));
    offset += 8;
  }
}

// The plan is kept while the field list's change stamp stands (laying the fields out again, or
// any change of the list, gives it a new one).
const TZDBBaseFieldManager::TCopyPlan& TZDBBaseFieldManager::MakeCopyPlan() const {
  const TZDBFieldDefs& defs = *FFieldDefs;
  TCopyPlan& plan = FCopyPlan;
  // The stamp is zeroed while the plan is rebuilt and set to the list's stamp only at the end.
  plan.DefsStamp = 0;
  plan.Runs.clear();
  // The first run is the null flags, at offset 0 in both forms.
  plan.Runs.push_back({0, 0, defs.NullFlagsSize()});
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TZDBFieldDef& def = *defs.GetFieldDef(i);
    TCopyRun& last = plan.Runs.back();
    // A field joins the previous run when it starts right where that run ends in both forms.
    // Example: 1 byte of null flags, then a 4-byte field at offset 1 in both forms, gives the
    // single run {0, 0, 5}.
    if (last.MemoryOffset + last.Size == def.MemoryOffset() &&
        last.DiskOffset + last.Size == def.DiskOffset())
      last.Size += def.DiskDataSize();
    else
      plan.Runs.push_back({def.MemoryOffset(), def.DiskOffset(), def.DiskDataSize()});
  }
  plan.MemorySize = defs.GetMemoryRecordBufferSize();
  plan.DiskSize = defs.GetDiskRecordBufferSize();
  // Runs in order that tile a whole record, each beginning where the one before ended.
  int32_t memory_end = 0;
  int32_t disk_end = 0;
  plan.RunsCoverMemory = true;
  plan.RunsCoverDisk = true;
  for (const TCopyRun& run : plan.Runs) {
    if (run.MemoryOffset != memory_end) plan.RunsCoverMemory = false;
    if (run.DiskOffset != disk_end) plan.RunsCoverDisk = false;
    memory_end = run.MemoryOffset + run.Size;
    disk_end = run.DiskOffset + run.Size;
  }
  if (memory_end != plan.MemorySize) plan.RunsCoverMemory = false;
  if (disk_end != plan.DiskSize) plan.RunsCoverDisk = false;
  // True only when one run spans both whole records of equal size, so the two forms hold the same
  // bytes.
  plan.SameForms = plan.Runs.size() == 1 && plan.RunsCoverMemory && plan.RunsCoverDisk &&
                   plan.DiskSize == plan.MemorySize;
  plan.DefsStamp = defs.ChangeStamp();
  return plan;
}

void TZDBBaseFieldManager::DiskToMemByRuns(const TCopyPlan& plan, const uint8_t* disk_record,
                                           uint8_t* mem_record) const {
  // When the runs leave gaps in the memory record, it is zeroed first so the gaps hold no stale
  // bytes.
  if (!plan.RunsCoverMemory) std::memset(mem_record, 0, static_cast<size_t>(plan.MemorySize));
  for (const TCopyRun& run : plan.Runs)
    std::memcpy(mem_record + run.MemoryOffset, disk_record + run.DiskOffset,
                static_cast<size_t>(run.Size));
}

void TZDBBaseFieldManager::MemToDiskByRuns(const TCopyPlan& plan, const uint8_t* mem_record,
                                           uint8_t* disk_record) const {
  // Likewise the stored record is zeroed first when the runs do not tile it.
  if (!plan.RunsCoverDisk) std::memset(disk_record, 0, static_cast<size_t>(plan.DiskSize));
  for (const TCopyRun& run : plan.Runs)
    std::memcpy(disk_record + run.DiskOffset, mem_record + run.MemoryOffset,
                static_cast<size_t>(run.Size));
}

bool TZDBBaseFieldManager::CompareRecordBuffers(const uint8_t* record1,
                                                const uint8_t* record2) const {
  // Null flags are compared first, then each field's bytes at its memory offset over its
  // DiskDataSize.
  if (std::memcmp(record1, record2, static_cast<size_t>(FFieldDefs->NullFlagsSize())) != 0) {
    return false;
  }
  for (int32_t i = 0; i < FFieldDefs->GetCount(); ++i) {
    const TZDBFieldDef& def = *FFieldDefs->GetFieldDef(i);
    if (std::memcmp(record1 + def.MemoryOffset(), record2 + def.MemoryOffset(),
                    static_cast<size_t>(def.DiskDataSize())) != 0) {
      return false;
    }
  }
  return true;
}

bool TZDBBaseFieldManager::BlobFieldsPresent() const {
  bool present = false;
  for (int32_t i = 0; i < FFieldDefs->GetCount(); ++i) {
    const TZDBFieldDef& def = *FFieldDefs->GetFieldDef(i);
    if (!def.IsBlob()) continue;
    // Every BLOB field is checked, not just the first one; a zero block size raises 10421 even
    // when other BLOB fields are valid.
    if (def.BLOBBlockSize() == 0) {
      throw EZDBException(10421, "BLOB block size should be > 0 for field %s", {def.Name()});
    }
    present = true;
  }
  return present;
}

int64_t TZDBBaseFieldManager::NextAutoincValue(int32_t field_no) {
  if (field_no < 0 || field_no >= FFieldDefs->GetCount()) {
    throw EZDBException(30402, "Field #%d not found", {field_no});
  }
  // The last-values list can hold fewer slots than the field list, which is reported under its own
  // code.
  if (static_cast<size_t>(field_no) >= FLastAutoIncValues.size()) {
    throw EZDBException(30403, "Field #%d not found", {field_no});
  }
  const TZDBFieldDef& def = *FFieldDefs->GetFieldDef(field_no);
  // An increment of 0 counts as 1, so the sequence always moves.
  const int64_t increment = def.AutoincIncrement() == 0 ? 1 : def.AutoincIncrement();
  int64_t lo, hi;
  IntegerTypeRange(def.BaseFieldType(), lo, hi);
  // A maximum of 0 means no maximum of its own: the field type's upper bound is used.
  const int64_t max = def.AutoincMaxValue() != 0 ? std::min(hi, def.AutoincMaxValue()) : hi;
  int64_t value;
  // Past the maximum, outside what the field can hold, or past the 64-bit range: all three
  // are the end of the sequence. Handing out a value that wraps in the field would give
  // duplicates.
  const bool overflow = __builtin_add_overflow(FLastAutoIncValues[field_no], increment, &value);
  if (overflow || value > max || value < lo) {
    if (!def.AutoincCycled()) {
      throw EZDBException(20160, "Autoinc max value exceeded for field '%s'", {def.Name()});
    }
    // Example: a cycled signed 16-bit field with last value 32767 and increment 1 gets 32768,
    // which exceeds 32767, so it restarts at its minimum value, clamped to -32768 to 32767.
    value = std::clamp(def.AutoincMinValue(), lo, hi);
  }
  FLastAutoIncValues[field_no] = value;
  return value;
}

void TZDBBaseFieldManager::ApplyDefaultValuesToRecordBuffer(TZDBSequenceSession*, uint8_t* record) {
  const int32_t count = FFieldDefs->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    const TZDBFieldDef& def = *FFieldDefs->GetFieldDef(i);
    // BLOB fields and null defaults are skipped, leaving those fields as they are in the buffer.
    if (def.IsBlob() || def.DefaultValue().IsNull()) continue;
    const TZDBVariant* source = &def.DefaultValue();
    TZDBVariant converted(def.BaseFieldType());
    if (def.DefaultValueExpr() != nullptr) {
      // The expression is evaluated into a variant of the field's storage type and then cast to
      // it, so it is written in the field's layout.
      def.DefaultValueExpr()->Evaluate(converted);
      // An expression that yields nothing leaves the field NULL.
      if (converted.IsNull()) continue;
      converted.Cast(def.BaseFieldType());
      source = &converted;
    } else if (source->DataType() != def.BaseFieldType()) {
      // A default of another type (a number given for a text field, a 64-bit integer for a
      // 16-bit one) is converted, never copied as raw bytes of the wrong layout.
      converted.Assign(*source, true);
      converted.Cast(def.BaseFieldType());
      source = &converted;
    }
    WriteFieldData(record, def, source->pData(), source->DataSize());
    // Writing a default also clears the field's null flag.
    SetNullFlag(record, i, false);
  }
}

void TZDBBaseFieldManager::ApplyAutoincsToRecordBuffer(TZDBSequenceSession* session,
                                                       uint8_t* record) {
  const int32_t count = FFieldDefs->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    const TZDBFieldDef& def = *FFieldDefs->GetFieldDef(i);
    if (!def.IsAutoinc()) continue;
    const int width = AutoincWidth(def);
    uint8_t* slot = record + def.MemoryOffset();
    // A NULL autoincrement field gets the next value; a value the caller supplied is kept, and the
    // sequence is only moved up to it.
    if (IsNullFlagSet(record, i)) {
      const int64_t value = GetNextAutoinc(session, i);
      PutLE64(slot, static_cast<uint64_t>(value), width);
      SetNullFlag(record, i, false);
    } else {
      uint64_t raw = GetLE64(slot, width);
      // A signed field's value is sign-extended: -1 in an Integer field is -1, not 2^32 - 1.
      if (IsSignedIntegerType(def.BaseFieldType()) && width > 0 && width < 8 &&
          (raw >> (8 * width - 1)) & 1) {
        // Example: width 4 and raw 0xFFFFFFFF have bit 31 set, so the top 32 bits are filled with
        // ones and the value read is -1.
        raw |= ~uint64_t{0} << (8 * width);
      }
      UpdateLastAutoinc(session, i, static_cast<int64_t>(raw));
    }
  }
}

int64_t TZDBBaseFieldManager::GetNextAutoinc(TZDBSequenceSession* session, int32_t field_no) {
  const int64_t value = NextAutoincValue(field_no);
  if (session != nullptr) {
    const int32_t id = FFieldDefs->GetFieldDef(field_no)->ObjectID();
    // The session keeps its own copy of the value, so GetLastAutoinc in that session returns it
    // even after other sessions take further values.
    session->NamedObjects().SetObject(
        std::make_unique<TZDBSessionNamedObjectSequenceValue>(id, "", value));
  }
  return value;
}

int64_t TZDBBaseFieldManager::GetLastAutoinc(TZDBSequenceSession* session, int32_t field_no) {
  if (field_no < 0 || field_no >= FFieldDefs->GetCount() ||
      static_cast<size_t>(field_no) >= FLastAutoIncValues.size()) {
    throw EZDBException(30421, "Field #%d not found", {field_no});
  }
  const TZDBFieldDef& def = *FFieldDefs->GetFieldDef(field_no);
  if (session != nullptr) {
    const auto* object = dynamic_cast<const TZDBSessionNamedObjectSequenceValue*>(
        session->NamedObjects().GetObjectByID(def.ObjectID()));
    if (object != nullptr) return object->Value();
    // A multi-user session must have taken a value itself; a single-user session, or no session,
    // falls back to the shared last value.
    if (session->IsMultiUser()) {
      throw EZDBException(
          30012, "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first",
          {def.Name()});
    }
  }
  // A field that is not autoincrement always answers 0.
  return def.IsAutoinc() ? FLastAutoIncValues[field_no] : 0;
}

void TZDBBaseFieldManager::UpdateLastAutoinc(TZDBSequenceSession* session, int32_t field_no,
                                             int64_t inserted_value) {
  if (field_no < 0 || field_no >= FFieldDefs->GetCount() ||
      static_cast<size_t>(field_no) >= FLastAutoIncValues.size()) {
    throw EZDBException(30422, "Field #%d not found", {field_no});
  }
  // The last value only grows: inserting a value at or below it changes nothing and does not touch
  // the session.
  if (inserted_value <= FLastAutoIncValues[field_no]) return;
  FLastAutoIncValues[field_no] = inserted_value;
  if (session != nullptr) {
    const int32_t id = FFieldDefs->GetFieldDef(field_no)->ObjectID();
    session->NamedObjects().SetObject(
        std::make_unique<TZDBSessionNamedObjectSequenceValue>(id, "", inserted_value));
  }
}

}  // namespace veltra
