/*
 * Steps through a table's records in storage order, either one navigation request per call or a
 * batch read ahead and handed out from the scan's own buffers; both keep one request whose record
 * identifier marks the place reached.
 */
#include "engine/tables/physical_scan.h"

#include <algorithm>
#include <cstring>

#include "engine/tables/base_record_manager.h"

namespace veltra {

TZDBPhysicalScan::TZDBPhysicalScan(TZDBBaseRecordManager* Records, int32_t SessionID,
                                   bool ReadAhead)
    : LRecords(Records), FSessionID(SessionID), FReadAhead(ReadAhead) {
  FNav.IndexID = -1;
  FNav.FirstPosition = true;
  // A missing or empty table ends the scan before the first call.
  FDone = LRecords == nullptr || LRecords->RecordCount() == 0;
  // At least 1 byte, so the scan's own value buffer is never empty and its data pointer never
  // null, which would read as the end.
  if (LRecords != nullptr)
    FRecordSize = static_cast<size_t>(std::max(LRecords->RecordBufferSize(), 1));
}

bool TZDBPhysicalScan::Next(TZDBPageItemID& RecordID, uint8_t* RecordBuffer) {
  if (FReadAhead) {
    const uint8_t* values = Next(RecordID);
    if (values == nullptr) return false;
    if (RecordBuffer != nullptr)
      std::memcpy(RecordBuffer, values, static_cast<size_t>(LRecords->RecordBufferSize()));
    return true;
  }
  if (FDone) return false;
  VELTRA_ASSERT_LOCK_HELD(LRecords->OwnerLockHeld());
  FNav.GetRecordMode = grmNext;
  FNav.RecordBuffer = RecordBuffer;
  // The answerer replaces FNav.RecordID by the record it moved to, so the next grmNext goes on
  // after it.
  LRecords->GetRecordBuffer(FSessionID, FNav);
  if (FNav.GetRecordResult != grrOK) {
    FDone = true;
    return false;
  }
  RecordID = FNav.RecordID;
  return true;
}

const uint8_t* TZDBPhysicalScan::Next(TZDBPageItemID& RecordID) {
  if (!FReadAhead) {
    FValues.resize(FRecordSize);
    return Next(RecordID, FValues.data()) ? FValues.data() : nullptr;
  }
  if (FNext >= FIDs.size()) {
    if (FDone) return nullptr;
    FNext = 0;
    if (LRecords->ReadRecordsAhead(FSessionID, FNav, FIDs, FValues) == 0) {
      FIDs.clear();
      FDone = true;
      return nullptr;
    }
  }
  RecordID = FIDs[FNext];
  // A batch's values lie one after another, FRecordSize bytes each, in the order of FIDs.
  return FValues.data() + FRecordSize * FNext++;
}

}  // namespace veltra
