#include "engine/tables/physical_scan.h"

#include "engine/tables/base_record_manager.h"

namespace veltra {

TZDBPhysicalScan::TZDBPhysicalScan(TZDBBaseRecordManager* Records, int32_t SessionID)
    : LRecords(Records), FSessionID(SessionID) {
  FNav.IndexID = -1;
  FNav.FirstPosition = true;
  FDone = LRecords == nullptr || LRecords->RecordCount() == 0;
}

bool TZDBPhysicalScan::Next(TZDBPageItemID& RecordID, uint8_t* RecordBuffer) {
  if (FDone) return false;
  FNav.GetRecordMode = grmNext;
  FNav.RecordBuffer = RecordBuffer;
  LRecords->GetRecordBuffer(FSessionID, FNav);
  if (FNav.GetRecordResult != grrOK) {
    FDone = true;
    return false;
  }
  RecordID = FNav.RecordID;
  return true;
}

}  // namespace veltra
