// TZDBDiskRecordManager::ChangeReadRecord: the change of a record read in the same page fetch,
// for a statement that changes the records it found by identifier.
#include "engine/disk/disk_record_manager.h"

namespace veltra {

bool TZDBDiskRecordManager::ChangeReadRecord(int32_t SessionID, const TZDBPageItemID& RecordID,
                                             uint8_t* RecordBuffer, TZDBRecordChanger& Change,
                                             bool& Stored) {
  Stored = false;
  TZDBPageHolder page;
  std::optional<TZDBSmallRecordPage> view;
  if (!ReadHeldRecord(SessionID, RecordID, RecordBuffer, page, view)) return false;
  if (!Change.Change(RecordBuffer)) return true;
  uint8_t* encoded = Bytes(FTempDiskRecordBuffer);
  LFieldManager->MemRecordBufferToDiskRecordBuffer(RecordBuffer, encoded);
  if (!view->UpdateRecord(encoded, RecordID)) return true;
  IncTableState();
  Stored = true;
  return true;
}

}  // namespace veltra
