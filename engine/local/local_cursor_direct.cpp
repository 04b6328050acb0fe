// The local cursor's reads of records named by identifier, for a statement that changes the
// records it found, with the change stamp that spares the post of their edits the check that
// nobody changed the record. (The delete by identifier is with the other deletes.)
#include <cstring>

#include "engine/disk/disk_table_data.h"
#include "engine/local/local_cursor.h"
#include "engine/tables/base_record_manager.h"
#include "engine/tables/database_data.h"
#include "engine/tables/table_data.h"

namespace veltra {

TZDBLocalCursor::TChangeStamp TZDBLocalCursor::CurrentStamp() const {
  TChangeStamp stamp;
  stamp.Valid = true;
  stamp.RecordID = CurrentRecordID;
  stamp.TableState = LOpenTable->RecordManager()->TableState();
  stamp.Generation = LOpenTable->DatabaseData()->ChangeGeneration();
  return stamp;
}

bool TZDBLocalCursor::StampHolds(const TChangeStamp& Stamp) const {
  return Stamp.Valid && Stamp.RecordID == CurrentRecordID &&
         Stamp.TableState == LOpenTable->RecordManager()->TableState() &&
         Stamp.Generation == LOpenTable->DatabaseData()->ChangeGeneration();
}

bool TZDBLocalCursor::TableHasBlobFields() {
  OpenTableData(20624);
  // Whether the fields include a BLOB is found once per definition of the table.
  const uint32_t version = LOpenTable->DefinitionVersion();
  if (!FBlobFieldsKnown || FBlobFieldsVersion != version) {
    FHasBlobFields = false;
    for (int32_t i = 0; i < FFieldDefs.Count(); ++i)
      if (FFieldDefs.GetFieldDef(i)->IsBlob()) FHasBlobFields = true;
    FBlobFieldsVersion = version;
    FBlobFieldsKnown = true;
  }
  return FHasBlobFields;
}

bool TZDBLocalCursor::SingleUserPlainTable() {
  // Another process may write a multi-user file between two reads without this process's
  // counters moving; a BLOB slot of a record buffer holds cache references a read does not.
  if (DiskTable() == nullptr || MultiUserFile() || IsTemporaryTable()) return false;
  if (FBlobFieldsKnown && FBlobFieldsVersion == LOpenTable->DefinitionVersion())
    return !FHasBlobFields;
  return !TableHasBlobFields();
}

bool TZDBLocalCursor::ReadRecordAt(const TZDBPageItemID& ID) {
  FReadStamp.Valid = false;
  FCurrentRecordFresh = false;
  TZDBTableData* table = OpenTableData(20624);
  SyncDefinitions();
  TZDBTableLock lock(table);
  CurrentRecordID = ID;
  FirstPosition = LastPosition = false;
  ForgetDeletedCurrentRecord();
  if (!ReadStoredRecord(CurrentRecordBuffer())) return false;
  // Taken under the lock of the read: the stamp the values just read belong to.
  if (SingleUserPlainTable()) FReadStamp = CurrentStamp();
  return true;
}

bool TZDBLocalCursor::ReadRecordForEdit(const TZDBPageItemID& ID) {
  TZDBTableData* table = OpenTableData(20624);
  // The fields as the table has them now, before asking whether it has BLOB fields.
  SyncDefinitions();
  if (!SingleUserPlainTable()) {
    if (!ReadRecordAt(ID)) return false;
    SetBookmark(CurrentRecordBuffer(), CurrentRecordID);
    InternalEdit();
    return true;
  }
  FErrorCode = 0;
  FErrorMessage.clear();
  FReadStamp.Valid = false;
  FCurrentRecordFresh = false;
  CheckWritable();
  TZDBTableLock lock(table);
  CurrentRecordID = ID;
  FirstPosition = LastPosition = false;
  ForgetDeletedCurrentRecord();
  uint8_t* record = CurrentRecordBuffer();
  if (!ReadStoredRecord(record)) return false;
  SetBookmark(record, ID);
  // Taken under the lock of the read: the post skips its check while nothing changed since.
  FEditStamp = CurrentStamp();
  std::memcpy(EditRecordBuffer(), record, static_cast<size_t>(FRecordBufferSize));
  return true;
}

}  // namespace veltra
