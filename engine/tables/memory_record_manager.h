// TZDBMemoryRecordManager: the records of an in-memory table. Records sit in one growing array
// of memory records (slot i at i x record size) with one delete bit per slot; deleted slots
// are skipped, never compacted, and slot numbers start again at 0 once the table is empty. A
// record identifier is (slot, 0). Record numbers are counted over the delete bits, a byte at a
// time. Owned by its table data; every call is made under the database lock.
#pragma once

#include <array>
#include <cstdint>

#include "engine/core/memory_manager.h"
#include "engine/tables/base_record_manager.h"

namespace veltra {

class TZDBMemoryRecordManager : public TZDBBaseRecordManager {
 public:
  // A record size of 0 raises 10011 "Invalid record size = 0".
  TZDBMemoryRecordManager(int32_t RecordBufferSize, int32_t AllocRecordsBy);

  bool Empty(int32_t SessionID) override;
  // Raises (Grow) when the record cannot be added; the table is then as it was.
  bool AddRecord(int32_t SessionID, const uint8_t* RecordBuffer, TZDBPageItemID& RecordID) override;
  // False (and nothing changed) for a slot that is not a live record.
  bool UpdateRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                    TZDBPageItemID RecordID) override;
  bool DeleteRecord(int32_t SessionID, TZDBPageItemID& RecordID) override;
  void GetRecordBuffer(int32_t SessionID, TZDBNavigationInfo& NavigationInfo) override;
  int32_t CompareRecordID(const TZDBPageItemID& RecordID1,
                          const TZDBPageItemID& RecordID2) override;
  // Estimated from the slot's place between the first and last live slot, always within
  // 1 .. record count; -1 for an empty table or a slot outside the live range.
  int64_t GetApproximateRecNo(int32_t SessionID, const TZDBPageItemID& RecordID) override;

  // True when the slot holds a live record.
  bool IsLive(int64_t Slot) const;
  // The stored bytes of a live slot (nil otherwise); valid until the next add.
  const uint8_t* RecordAt(int64_t Slot) const;
  // 1-based rank of a live slot among the live slots; -1 beyond the allocated slots.
  int64_t RecNoOfSlot(int64_t Slot) const;
  // The slot of the RecNo-th live record, or -1 when there is none.
  int64_t SlotOfRecNo(int64_t RecNo) const;

  int32_t AllocatedRecordCount() const { return FAllocatedRecordCount; }
  int32_t FirstRecordID() const { return FFirstRecordID; }
  int32_t LastRecordID() const { return FLastRecordID; }
  bool NoRecordsDeleted() const { return FNoRecordsDeleted; }

 private:
  bool IsDeleted(int64_t Slot) const;
  void SetDeleted(int64_t Slot, bool Value);
  // Grows both arrays by FAllocRecordsBy slots. Raises 20710 when the table would outgrow a
  // memory block (or 2^31 slots), and the memory manager's error when memory runs out; the
  // records stay as they were.
  void Grow();

  ZDBMemPtr FRecordBuffer;
  ZDBMemPtr FDeleteFlagBuffer;
  int32_t FAllocatedRecordCount = 0;
  int32_t FAllocRecordsBy;
  int32_t FFirstRecordID = 0;
  int32_t FLastRecordID = 0;
  // Zero bits of each byte value: live slots in a byte of delete flags.
  std::array<uint8_t, 256> FBitsTable{};
  bool FNoRecordsDeleted = true;
};

}  // namespace veltra
