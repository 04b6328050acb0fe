/*
 * Stores fixed-size records in slots of one growable memory block, with a bit array where a set
 * bit marks a slot deleted or not yet used. A record's identifier is its slot number in PageNo;
 * FFirstRecordID and FLastRecordID bound the live range, and new records go after the last, so
 * deleted slots inside it stay empty. Record numbers come from counting clear bits a byte at a
 * time through FBitsTable, unless nothing was deleted since the last Empty. Every change raises
 * the table state.
 */
#include "engine/tables/memory_record_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/zdb_exception.h"

namespace veltra {

TZDBMemoryRecordManager::TZDBMemoryRecordManager(int32_t RecordBufferSize, int32_t AllocRecordsBy)
    : FAllocRecordsBy(AllocRecordsBy > 0 ? AllocRecordsBy : 1) {
  if (RecordBufferSize <= 0) throw EZDBException(10011, "Invalid record size = 0");
  FRecordBufferSize = RecordBufferSize;
  // FBitsTable[b] counts the clear bits of b, the live slots of one flag byte; 0x05 has two set
  // bits, so six.
  for (int b = 0; b < 256; ++b) {
    int zeros = 0;
    for (int i = 0; i < 8; ++i) zeros += ((b >> i) & 1) == 0 ? 1 : 0;
    FBitsTable[b] = static_cast<uint8_t>(zeros);
  }
}

bool TZDBMemoryRecordManager::IsDeleted(int64_t Slot) const {
  // Slot s is bit s & 7 of byte s >> 3, and 1 means deleted.
  return (Bytes(FDeleteFlagBuffer)[Slot >> 3] >> (Slot & 7)) & 1;
}

void TZDBMemoryRecordManager::SetDeleted(int64_t Slot, bool Value) {
  uint8_t& b = Bytes(FDeleteFlagBuffer)[Slot >> 3];
  const uint8_t bit = static_cast<uint8_t>(1u << (Slot & 7));
  b = Value ? static_cast<uint8_t>(b | bit) : static_cast<uint8_t>(b & ~bit);
}

bool TZDBMemoryRecordManager::IsLive(int64_t Slot) const {
  return FRecordCount > 0 && Slot >= FFirstRecordID && Slot <= FLastRecordID && !IsDeleted(Slot);
}

const uint8_t* TZDBMemoryRecordManager::RecordAt(int64_t Slot) const {
  if (!IsLive(Slot)) return nullptr;
  return Bytes(FRecordBuffer) + Slot * FRecordBufferSize;
}

void TZDBMemoryRecordManager::Grow() {
  const int64_t slots = int64_t{FAllocatedRecordCount} + FAllocRecordsBy;
  // The slot count must fit int32 and the records must fit one memory block.
  if (slots > INT32_MAX || slots * FRecordBufferSize > TZDBMemoryManager::kMaxBlockSize) {
    throw EZDBException(20710,
                        "Cannot add record. The in-memory table holds %d records of %d bytes, "
                        "the most one memory block takes",
                        {FAllocatedRecordCount, FRecordBufferSize});
  }
  const int64_t old_flag_bytes = (int64_t{FAllocatedRecordCount} + 7) / 8;
  const int64_t flag_bytes = (slots + 7) / 8;
  // Ownership is taken out for the realloc and handed back on both paths, so the block keeps its
  // owner whether or not it moved.
  void* records = FRecordBuffer.release();
  try {
    ZDBMemoryManager().ReallocMem(records, slots * FRecordBufferSize);
  } catch (...) {
    // The buffer is as it was; the memory manager's error says why it could not grow.
    FRecordBuffer.reset(records);
    throw;
  }
  FRecordBuffer.reset(records);
  void* flags = FDeleteFlagBuffer.release();
  try {
    ZDBMemoryManager().ReallocMem(flags, flag_bytes);
  } catch (...) {
    // The record buffer may have grown already; the count of slots stays the old one.
    FDeleteFlagBuffer.reset(flags);
    throw;
  }
  FDeleteFlagBuffer.reset(flags);
  // Slots not yet used count as deleted, so that counting live slots never sees them.
  std::memset(Bytes(FDeleteFlagBuffer) + old_flag_bytes, 0xFF,
              static_cast<size_t>(flag_bytes - old_flag_bytes));
  // The memset covered only new bytes; this marks the unused tail bits of the old last byte. With
  // 5 slots before, that byte is shared, so slots 5 to 7 are marked.
  for (int64_t s = FAllocatedRecordCount; s < old_flag_bytes * 8; ++s) SetDeleted(s, true);
  FAllocatedRecordCount = static_cast<int32_t>(slots);
}

bool TZDBMemoryRecordManager::Empty(int32_t) {
  FRecordBuffer.reset();
  FDeleteFlagBuffer.reset();
  FAllocatedRecordCount = 0;
  FRecordCount = 0;
  FFirstRecordID = 0;
  FLastRecordID = 0;
  FNoRecordsDeleted = true;
  NoteEmptied();
  IncTableState();
  return true;
}

bool TZDBMemoryRecordManager::AddRecord(int32_t, const uint8_t* RecordBuffer,
                                        TZDBPageItemID& RecordID) {
  // An empty table starts again at slot 0; otherwise the record goes after the last, even with
  // deleted slots before it.
  const int64_t slot = FRecordCount == 0 ? 0 : int64_t{FLastRecordID} + 1;
  while (slot >= FAllocatedRecordCount) Grow();
  std::memcpy(Bytes(FRecordBuffer) + slot * FRecordBufferSize, RecordBuffer,
              static_cast<size_t>(FRecordBufferSize));
  SetDeleted(slot, false);
  if (FRecordCount == 0) FFirstRecordID = static_cast<int32_t>(slot);
  FLastRecordID = static_cast<int32_t>(slot);
  ++FRecordCount;
  IncTableState();
  RecordID = TZDBPageItemID{static_cast<int32_t>(slot), 0};
  return true;
}

bool TZDBMemoryRecordManager::UpdateRecord(int32_t, const uint8_t* RecordBuffer,
                                           TZDBPageItemID RecordID) {
  // A deleted slot inside the live range is not a record: overwriting it would bring back
  // bytes no index knows of.
  if (!IsLive(RecordID.PageNo)) return false;
  std::memcpy(Bytes(FRecordBuffer) + int64_t{RecordID.PageNo} * FRecordBufferSize, RecordBuffer,
              static_cast<size_t>(FRecordBufferSize));
  IncTableState();
  return true;
}

bool TZDBMemoryRecordManager::DeleteRecord(int32_t, TZDBPageItemID& RecordID) {
  const int64_t slot = RecordID.PageNo;
  if (!IsLive(slot)) return false;
  SetDeleted(slot, true);
  --FRecordCount;
  if (FRecordCount > 0) {
    // The bounds move to the nearest live slot; the scans stop because a count above 0 leaves a
    // live slot in range.
    if (slot == FFirstRecordID) {
      int64_t s = slot + 1;
      while (IsDeleted(s)) ++s;
      FFirstRecordID = static_cast<int32_t>(s);
    }
    if (slot == FLastRecordID) {
      int64_t s = slot - 1;
      while (IsDeleted(s)) --s;
      FLastRecordID = static_cast<int32_t>(s);
      // When the last record goes, the caller's identifier moves to the new last record.
      RecordID = TZDBPageItemID{FLastRecordID, 0};
    }
  } else {
    FFirstRecordID = 0;
    FLastRecordID = 0;
  }
  FNoRecordsDeleted = false;
  NoteRecordDeleted();
  IncTableState();
  return true;
}

void TZDBMemoryRecordManager::GetRecordBuffer(int32_t, TZDBNavigationInfo& Nav) {
  if (FRecordCount == 0) {
    Nav.GetRecordResult = grrEOF;
    return;
  }
  int64_t slot = -1;
  const TZDBGetRecordMode mode = Nav.GetRecordMode;
  if (Nav.FirstPosition) {
    if (mode == grmNext) slot = FFirstRecordID;
    // From the first position only Next finds a record and Prior answers BOF; a found slot later
    // overwrites the result with OK.
    Nav.GetRecordResult = mode == grmPrior ? grrBOF : grrError;
  } else if (Nav.LastPosition) {
    if (mode == grmPrior) slot = FLastRecordID;
    Nav.GetRecordResult = mode == grmNext ? grrEOF : grrError;
  } else {
    const int64_t from = Nav.RecordID.PageNo;
    if (mode == grmCurrent) {
      if (IsLive(from))
        slot = from;
      else
        Nav.GetRecordResult = grrError;
    } else if (mode == grmNext) {
      // Starts just after the given slot but not before the first live one, so a deleted start
      // slot still works.
      int64_t s = std::max<int64_t>(from + 1, FFirstRecordID);
      while (s <= FLastRecordID && IsDeleted(s)) ++s;
      if (s <= FLastRecordID)
        slot = s;
      else
        Nav.GetRecordResult = grrEOF;
    } else {
      int64_t s = std::min<int64_t>(from - 1, FLastRecordID);
      while (s >= FFirstRecordID && IsDeleted(s)) --s;
      if (s >= FFirstRecordID)
        slot = s;
      else
        Nav.GetRecordResult = grrBOF;
    }
  }
  // No slot: the result set above stands and the request moves to an end position.
  if (slot < 0) {
    Nav.SetEndPosition();
    return;
  }
  if (Nav.RecordBuffer == nullptr) throw EZDBException(10019, "Error retrieving record");
  std::memcpy(Nav.RecordBuffer, Bytes(FRecordBuffer) + slot * FRecordBufferSize,
              static_cast<size_t>(FRecordBufferSize));
  Nav.RecordID = TZDBPageItemID{static_cast<int32_t>(slot), 0};
  Nav.FirstPosition = false;
  Nav.LastPosition = false;
  Nav.GetRecordResult = grrOK;
}

int32_t TZDBMemoryRecordManager::CompareRecordID(const TZDBPageItemID& RecordID1,
                                                 const TZDBPageItemID& RecordID2) {
  if (RecordID1.PageNo == RecordID2.PageNo) return 0;
  return RecordID1.PageNo < RecordID2.PageNo ? -1 : 1;
}

int64_t TZDBMemoryRecordManager::GetApproximateRecNo(int32_t, const TZDBPageItemID& RecordID) {
  const int64_t slot = RecordID.PageNo;
  if (FRecordCount == 0 || slot < FFirstRecordID || slot > FLastRecordID) return -1;
  if (FRecordCount == 1 || FLastRecordID == FFirstRecordID) return 1;
  // The slot's share of the live range, spread over the record numbers 1 .. count.
  const double share = static_cast<double>(slot - FFirstRecordID) /
                       static_cast<double>(FLastRecordID - FFirstRecordID);
  // Range 0 to 100 with 51 records, slot 50: share 0.5, times 50 is 25, so record number 26.
  const int64_t recno =
      static_cast<int64_t>(std::llround(share * static_cast<double>(FRecordCount - 1))) + 1;
  return std::clamp<int64_t>(recno, 1, FRecordCount);
}

int64_t TZDBMemoryRecordManager::RecNoOfSlot(int64_t Slot) const {
  if (Slot < 0 || Slot >= FAllocatedRecordCount) return -1;
  // Slots are dense from 0 while nothing was deleted, so the number is the slot plus one.
  if (FNoRecordsDeleted) return Slot + 1;
  const uint8_t* flags = Bytes(FDeleteFlagBuffer);
  int64_t live = 0;
  const int64_t whole = Slot >> 3;
  // Counts live slots through Slot, whole bytes by table and the rest bit by bit; a deleted Slot
  // gets the number of the live record before it.
  for (int64_t b = 0; b < whole; ++b) live += FBitsTable[flags[b]];
  for (int64_t s = whole << 3; s <= Slot; ++s) live += IsDeleted(s) ? 0 : 1;
  return live;
}

int64_t TZDBMemoryRecordManager::SlotOfRecNo(int64_t RecNo) const {
  if (RecNo < 1 || RecNo > FRecordCount) return -1;
  if (FNoRecordsDeleted) return RecNo - 1;
  const uint8_t* flags = Bytes(FDeleteFlagBuffer);
  const int64_t bytes = (int64_t{FAllocatedRecordCount} + 7) / 8;
  int64_t live = 0;
  for (int64_t b = 0; b < bytes; ++b) {
    const int64_t in_byte = FBitsTable[flags[b]];
    // Whole bytes are skipped while they cannot reach RecNo. RecNo 10: a full first byte gives 8,
    // then the second byte's scan returns slot 9 if slots 8 and 9 are live.
    if (live + in_byte < RecNo) {
      live += in_byte;
      continue;
    }
    for (int64_t s = b << 3;; ++s) {
      // The scan ends because this byte was shown to hold enough live slots.
      if (!IsDeleted(s) && ++live == RecNo) return s;
    }
  }
  return -1;
}

}  // namespace veltra
