// TZDBDiskRecordManager::ChangeReadRecord: the change of a record read in the same page fetch,
// for a statement that changes the records it found by identifier.
#include "engine/core/zdb_exception.h"
#include "engine/disk/disk_record_manager.h"

namespace veltra {

bool TZDBDiskRecordManager::ChangeReadRecord(int32_t SessionID, const TZDBPageItemID& RecordID,
                                             uint8_t* RecordBuffer, TZDBRecordChanger& Change,
                                             bool& Stored) {
  Stored = false;
  // Found where a read of the current record finds it.
  if (FRecordCount == 0) return false;
  TZDBPageHolder page = TakeNavigationPage(SessionID, RecordID.PageNo);
  if (!page || !IsValidRecordPage(page.get())) return false;
  TZDBSmallRecordPage view = View(page.get());
  if (!view.IsRecordPresent(RecordID)) return false;
  const uint8_t* disk = view.RecordData(RecordID);
  if (disk == nullptr) throw EZDBException(20145, "Record not found");
  LFieldManager->DiskRecordBufferToMemRecordBuffer(disk, RecordBuffer);
  if (!Change.Change(RecordBuffer)) return true;
  uint8_t* encoded = Bytes(FTempDiskRecordBuffer);
  LFieldManager->MemRecordBufferToDiskRecordBuffer(RecordBuffer, encoded);
  if (!view.UpdateRecord(encoded, RecordID)) return true;
  IncTableState();
  Stored = true;
  return true;
}

}  // namespace veltra
