// TZDBBaseFieldManager: a table's field definitions and what follows from them for records:
// the record layout, conversion between record buffers and stored records, comparison of
// records, default values and autoincrement values. It owns the field definitions and the
// last autoincrement value of every field (saved in the table's most-updated block); each
// session also keeps the last value it obtained (as a session named object). No lock of its
// own: the table data's lock is held by every caller.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/tables/field_def.h"

namespace veltra {

class TZDBStream;
class TZDBTableData;
class TZDBSequenceSession;

class TZDBBaseFieldManager {
 public:
  explicit TZDBBaseFieldManager(TZDBTableData* table_data);
  virtual ~TZDBBaseFieldManager();
  TZDBBaseFieldManager(const TZDBBaseFieldManager&) = delete;
  TZDBBaseFieldManager& operator=(const TZDBBaseFieldManager&) = delete;

  TZDBFieldDefs& FieldDefs() { return *FFieldDefs; }
  const TZDBFieldDefs& FieldDefs() const { return *FFieldDefs; }
  TZDBTableData* TableData() const { return FTableData; }

  // The field list in its stream form; loading also lays the record out and resets the
  // autoincrement values.
  void LoadMetadata(TZDBStream& stream);
  void SaveMetadata(TZDBStream& stream) const;
  void RecalcFieldOffsets();
  // One entry per field: AutoincInitialValue for autoincrement fields, 0 for the others.
  void InitLastAutoIncValues();
  const std::vector<int64_t>& LastAutoIncValues() const { return FLastAutoIncValues; }

  // The autoincrement array in the most-updated block at `offset` (advanced past it): a
  // 32-bit count, then count 64-bit values, little-endian. `size` is the block's size;
  // writing past it raises 30418, a count the block cannot hold raises 30417 on loading.
  int64_t MostUpdatedSize() const { return 4 + 8 * int64_t(FLastAutoIncValues.size()); }
  void SaveMostUpdated(uint8_t* buf, int64_t size, int64_t& offset) const;
  void LoadMostUpdated(const uint8_t* buf, int64_t size, int64_t& offset);

  // Stored record <-> record buffer. The target is zeroed first; the null flags and each
  // field's DiskDataSize bytes are copied between DiskOffset and MemoryOffset. A layout whose
  // stored and memory forms are the same bytes (no BLOB field) is one copy, inline.
  void DiskRecordBufferToMemRecordBuffer(const uint8_t* disk_record, uint8_t* mem_record) const {
    const TCopyPlan& plan = CopyPlan();
    if (plan.SameForms)
      std::memcpy(mem_record, disk_record, static_cast<size_t>(plan.MemorySize));
    else
      DiskToMemByRuns(plan, disk_record, mem_record);
  }
  void MemRecordBufferToDiskRecordBuffer(const uint8_t* mem_record, uint8_t* disk_record) const {
    const TCopyPlan& plan = CopyPlan();
    if (plan.SameForms)
      std::memcpy(disk_record, mem_record, static_cast<size_t>(plan.DiskSize));
    else
      MemToDiskByRuns(plan, mem_record, disk_record);
  }
  // True when the null flags and every field's first DiskDataSize bytes (at MemoryOffset)
  // are equal byte for byte.
  bool CompareRecordBuffers(const uint8_t* record1, const uint8_t* record2) const;
  // True when a field has a BLOB type; such a field with block size 0 raises 10421.
  bool BlobFieldsPresent() const;

  // Next value of an autoincrement field: last + increment (1 when the increment is 0).
  // A value past AutoincMaxValue (when not 0) or outside the field's type, or an addition
  // that overflows, starts again at the minimum when the field cycles and raises 20160
  // otherwise, leaving the last value unchanged. 30402 / 30403 for a bad field number.
  virtual int64_t NextAutoincValue(int32_t field_no);
  // Every non-BLOB field with a non-null default gets it (an expression default is
  // evaluated), converted to the field's type, and its null flag cleared.
  virtual void ApplyDefaultValuesToRecordBuffer(TZDBSequenceSession* session, uint8_t* record);
  // A NULL autoincrement field gets GetNextAutoinc; a given value (sign-extended for signed
  // types) goes to UpdateLastAutoinc.
  virtual void ApplyAutoincsToRecordBuffer(TZDBSequenceSession* session, uint8_t* record);
  // NextAutoincValue, remembered as the session's sequence value of the field.
  virtual int64_t GetNextAutoinc(TZDBSequenceSession* session, int32_t field_no);
  // The session's sequence value of the field; without one: 30012 in a multi-user session,
  // else the field's last value (0 for a field that is not autoincrement).
  virtual int64_t GetLastAutoinc(TZDBSequenceSession* session, int32_t field_no);
  // A value above the last one becomes the last one and the session's sequence value.
  void UpdateLastAutoinc(TZDBSequenceSession* session, int32_t field_no, int64_t inserted_value);

 private:
  // The byte runs that move a record between the disk and the memory layouts (adjacent fields
  // merged), worked out once for the field definitions as their change stamp names them.
  struct TCopyRun {
    int32_t MemoryOffset;
    int32_t DiskOffset;
    int32_t Size;
  };
  struct TCopyPlan {
    uint64_t DefsStamp = 0;  // no list has stamp 0
    int32_t MemorySize = -1;
    int32_t DiskSize = -1;
    // Whether the runs fill every byte of the memory (disk) record, leaving no byte for a
    // zero fill to clear.
    bool RunsCoverMemory = false;
    bool RunsCoverDisk = false;
    // One run covers both whole records: the two forms are the same bytes.
    bool SameForms = false;
    std::vector<TCopyRun> Runs;
  };
  // Every record read and write asks for the plan: the check that it still fits is inline.
  const TCopyPlan& CopyPlan() const {
    if (FCopyPlan.DefsStamp == FFieldDefs->ChangeStamp()) return FCopyPlan;
    return MakeCopyPlan();
  }
  const TCopyPlan& MakeCopyPlan() const;
  void DiskToMemByRuns(const TCopyPlan& plan, const uint8_t* disk_record,
                       uint8_t* mem_record) const;
  void MemToDiskByRuns(const TCopyPlan& plan, const uint8_t* mem_record,
                       uint8_t* disk_record) const;

  std::unique_ptr<TZDBFieldDefs> FFieldDefs;
  TZDBTableData* FTableData;  // the owning table data, not owned
  std::vector<int64_t> FLastAutoIncValues;
  mutable TCopyPlan FCopyPlan;
};

}  // namespace veltra
