// The stored table's records and BLOB values, and the reads of its cursors: adding, changing
// and deleting records so that a failed edit leaves neither pages nor lost values behind,
// record numbers and counts, and in multi-user mode the shared table lock around every read.
#include <algorithm>
#include <cstring>

#include "engine/core/scope_guard.h"
#include "engine/core/zdb_exception.h"
#include "engine/disk/disk_blob_manager.h"
#include "engine/disk/disk_database_data.h"
#include "engine/disk/disk_record_manager.h"
#include "engine/disk/disk_table_data.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/small_blob_page.h"
#include "engine/storage/table_locks_file.h"
#include "engine/tables/base_cursor.h"
#include "engine/tables/field_manager.h"
#include "engine/tables/index_changes.h"
#include "engine/tables/index_manager.h"
#include "engine/tables/record_layout.h"
#include "engine/tables/temporary_page_manager.h"

namespace veltra {

namespace {

// The BLOB fields of a record buffer as they were before an edit stored it, so that a failed
// edit can give the buffer its values back: every slot's reference, and a copy of each value
// the user gave (a modified cache entry, which storing frees).
struct TBlobBackup {
  struct TField {
    int32_t FieldNo = -1;
    TZDBPageItemID SlotID;
    uint32_t CacheRef = 0;  // the slot's cache reference before the edit
    bool Null = true;
    bool Given = false;  // a modified entry was copied
    TZDBPartialTemporaryBLOBDescriptor Descriptor;
    ZDBMemPtr Data;
    std::shared_ptr<TZDBStream> Stream;  // a given value kept in a stream (shared, not copied)
  };
  std::vector<TField> Fields;
};

}  // namespace

// Takes ltS for one internal read (record numbers and counts) and releases it at the end.
class TZDBDiskTableData::TSharedRead {
 public:
  TSharedRead(TZDBDiskTableData* Table, TZDBBaseCursor* Cursor, int32_t LockedCode, bool WorkTable)
      : LTable(Table), FSession(Cursor->SessionID()), FWorkTable(WorkTable) {
    if (!LTable->MultiUser() || !LTable->IsOpen()) return;
    if (!LTable->LockTable(FSession, ltS, kReadLockTryCount, kReadLockDelayMS, true))
      throw EZDBException(LockedCode, "Table is locked");
    FLocked = true;
    TFailureGuard unlock([this] { Release(); });
    LTable->LoadMostUpdated(FSession);
    if (FWorkTable)
      LTable->DiskPageManager()->TablePagesCacheManager().BeginWorkWithTable(FSession,
                                                                             LTable->FTableID);
  }
  ~TSharedRead() {
    if (FLocked) {
      if (FWorkTable)
        LTable->DiskPageManager()->TablePagesCacheManager().EndWorkWithTable(FSession,
                                                                             LTable->FTableID);
      Release();
    }
  }
  TSharedRead(const TSharedRead&) = delete;
  TSharedRead& operator=(const TSharedRead&) = delete;

 private:
  // The read is over (or failed): a lock that cannot be released now is released with the
  // session, and must not fail the read or hide its error.
  void Release() noexcept {
    FLocked = false;
    BestEffort([this] { LTable->UnlockTable(FSession, ltS, true); });
  }
  TZDBDiskTableData* LTable;
  int32_t FSession;
  bool FWorkTable;
  bool FLocked = false;
};

// --- Bitmaps ---------------------------------------------------------------------------------

int64_t TZDBDiskTableData::GetBitmapSize(int32_t SessionID) {
  TZDBTableLock lock(this);
  TZDBDiskRecordManager* records = DiskRecordManager();
  if (records == nullptr) return 1;
  int32_t last = -1;
  if (!records->RecordPageIndex().GetLastRecordPage(SessionID, last) || last < 0) return 1;
  return (int64_t{last} + 1) * records->MaxRecordsOnPage();
}

int64_t TZDBDiskTableData::RecordIDToBitNo(const TZDBPageItemID& RecordID) {
  const int64_t n = DiskRecordManager()->MaxRecordsOnPage();
  return int64_t{RecordID.PageNo} * n + RecordID.PageItemNo;
}

TZDBPageItemID TZDBDiskTableData::BitNoToRecordID(int64_t BitNo) {
  const int64_t n = DiskRecordManager()->MaxRecordsOnPage();
  return TZDBPageItemID{static_cast<int32_t>(BitNo / n), static_cast<uint16_t>(BitNo % n)};
}

// --- BLOB values -----------------------------------------------------------------------------

void TZDBDiskTableData::ClearBlobsCacheInRecordBuffer(uint8_t* Buffer) {
  TZDBTableLock lock(this);
  if (FBlobManager && Buffer != nullptr) FBlobManager->ClearBlobsCacheInRecordBuffer(Buffer);
}

void TZDBDiskTableData::ClearModifiedBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer) {
  TZDBTableLock lock(this);
  if (FBlobManager && RecordBuffer != nullptr)
    FBlobManager->ClearModifiedBLOBFieldsInRecordBuffer(RecordBuffer);
}

void TZDBDiskTableData::ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) {
  TZDBTableLock lock(this);
  if (FBlobManager && RecordBuffer != nullptr)
    FBlobManager->ClearBlobInRecordBuffer(RecordBuffer, FieldNo, false);
}

void TZDBDiskTableData::WriteBLOBFieldToRecordBuffer(TZDBBaseCursor* Cursor, int32_t FieldNo,
                                                     TZDBTableBLOBStream& BLOBStream) {
  TZDBTableLock lock(this);
  if (!FBlobManager) throw EZDBException(20573, "Nil pointer occured");
  if (!BLOBStream.Modified()) return;
  FBlobManager->CopyBlobFromStreamToRecordBuffer(Cursor->CurrentRecordBuffer(), FieldNo,
                                                 BLOBStream);
  BLOBStream.SetModified(false);
}

std::unique_ptr<TZDBTableBLOBStream> TZDBDiskTableData::InternalCreateBlobStream(
    TZDBBaseCursor* Cursor, bool, int32_t FieldNo, TZDBBLOBOpenMode OpenMode) {
  TZDBTableLock lock(this);
  if (!FBlobManager) throw EZDBException(20574, "Nil pointer occured");
  uint8_t* record = Cursor ? Cursor->CurrentRecordBuffer() : nullptr;
  return FBlobManager->CreateBlobStream(SessionOf(Cursor), record, FieldNo, OpenMode,
                                        FDisableTempFiles, Cursor);
}

void TZDBDiskTableData::GetDirectBlobData(TZDBBaseCursor* Cursor, int32_t FieldNo,
                                          const uint8_t* RecordBuffer,
                                          TZDBPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                          ZDBMemPtr& pBlobData) {
  TZDBTableLock lock(this);
  if (!FBlobManager) throw EZDBException(20575, "Nil pointer occured");
  BLOBDescriptor = TZDBPartialTemporaryBLOBDescriptor{};
  pBlobData.reset();
  // The manager reads through a copy of the record, so that the caller's buffer and the entries
  // it refers to stay as they are; an entry read only for this copy is released again.
  const int32_t size = FFieldManager->FieldDefs().GetMemoryRecordBufferSize();
  ZDBMemPtr copy(ZDBMemoryManager().AllocMem(std::max(size, 1)));
  std::memcpy(Bytes(copy), RecordBuffer, static_cast<size_t>(size));
  const bool had_entry = FBlobManager->FindCacheEntry(Bytes(copy), FieldNo) != nullptr;
  const uint8_t* data = nullptr;
  try {
    FBlobManager->GetDirectBlobInfoFromRecordBuffer(SessionOf(Cursor), Bytes(copy), FieldNo,
                                                    BLOBDescriptor, data);
    if (BLOBDescriptor.CompressedSize > 0) {
      pBlobData.reset(ZDBMemoryManager().GetMem(BLOBDescriptor.CompressedSize));
      std::memcpy(pBlobData.get(), data, static_cast<size_t>(BLOBDescriptor.CompressedSize));
    }
  } catch (...) {
    if (!had_entry) FBlobManager->ClearBlobInRecordBuffer(Bytes(copy), FieldNo, false);
    throw;
  }
  if (!had_entry) FBlobManager->ClearBlobInRecordBuffer(Bytes(copy), FieldNo, false);
}

void TZDBDiskTableData::SetDirectBlobData(TZDBBaseCursor* Cursor, int32_t FieldNo,
                                          uint8_t* RecordBuffer,
                                          const TZDBPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                          const uint8_t* pBlobData) {
  TZDBTableLock lock(this);
  if (!FBlobManager) throw EZDBException(20576, "Nil pointer occured");
  FBlobManager->SetDirectBlobInfoFromRecordBuffer(SessionOf(Cursor), RecordBuffer, FieldNo,
                                                  BLOBDescriptor, pBlobData);
}

// --- Editing ---------------------------------------------------------------------------------

namespace {

// Whether any field of the table is a BLOB: a table without one skips every BLOB step of an
// edit (each would walk the fields to find none).
bool AnyBlobField(const TZDBFieldDefs& Defs) {
  const int32_t count = Defs.Count();
  for (int32_t i = 0; i < count; ++i)
    if (Defs.GetFieldDef(i)->IsBlob()) return true;
  return false;
}

// A record about to be stored owns its BLOB values: a value it names but did not get in this
// edit (another record's, or the stored record's own for an insert) becomes a new value, and a
// slot whose value the record replaces names none, so that storing never deletes a value that
// another record, or the record as stored until the edit succeeds, still refers to. Answers
// the stored values the record no longer refers to (to be given back once it is stored).
std::vector<TZDBPageItemID> OwnBlobs(TZDBDiskBlobManager& Blobs, const TZDBFieldDefs& Defs,
                                     int32_t SessionID, uint8_t* Record, const uint8_t* Stored) {
  std::vector<TZDBPageItemID> replaced;
  for (int32_t i = 0; i < Defs.Count(); ++i) {
    const TZDBFieldDef* f = Defs.GetFieldDef(i);
    if (!f->IsBlob()) continue;
    uint8_t* slot = Record + f->MemoryOffset();
    const TZDBPageItemID id = TZDBDiskBlobManager::ReadSlotID(slot);
    TZDBPageItemID kept = kNoPageItem;
    if (Stored != nullptr && !IsNullFlagSet(Stored, i)) {
      const TZDBPageItemID old = TZDBDiskBlobManager::ReadSlotID(Stored + f->MemoryOffset());
      if (TZDBDiskBlobManager::HasStoredValue(old)) kept = old;
    }
    const bool null = IsNullFlagSet(Record, i);
    TZDBDiskBLOBCache* entry = Blobs.FindCacheEntry(Record, i);
    const bool given = entry != nullptr && entry->Modified;
    const bool same = !null && !given && TZDBDiskBlobManager::HasStoredValue(id) &&
                      TZDBDiskBlobManager::HasStoredValue(kept) && id == kept;
    if (!same && TZDBDiskBlobManager::HasStoredValue(kept)) replaced.push_back(kept);
    if (same || !TZDBDiskBlobManager::HasStoredValue(id)) continue;
    if (!null && !given) {
      // Someone else's value: this record gets its own copy.
      Blobs.ReadBlob(SessionID, Record, i);
      entry = Blobs.FindCacheEntry(Record, i);
      if (entry == nullptr) throw EZDBException(20291, "Cannot read BLOB field value");
      entry->Modified = true;
    }
    TZDBDiskBlobManager::WriteSlotID(slot, kNoPageItem);
  }
  return replaced;
}

TBlobBackup BackUpBlobs(TZDBDiskBlobManager& Blobs, const TZDBFieldDefs& Defs,
                        const uint8_t* Record) {
  TBlobBackup backup;
  for (int32_t i = 0; i < Defs.Count(); ++i) {
    const TZDBFieldDef* f = Defs.GetFieldDef(i);
    if (!f->IsBlob()) continue;
    TBlobBackup::TField field;
    field.FieldNo = i;
    field.SlotID = TZDBDiskBlobManager::ReadSlotID(Record + f->MemoryOffset());
    field.CacheRef = Blobs.CacheRefOf(Record, i);
    field.Null = IsNullFlagSet(Record, i);
    const TZDBDiskBLOBCache* entry = Blobs.FindCacheEntry(Record, i);
    if (entry != nullptr && entry->Modified) {
      field.Given = true;
      field.Descriptor.NumBlocks = entry->NumBlocks;
      field.Descriptor.UncompressedSize = entry->UncompressedSize;
      field.Descriptor.CompressedSize = entry->DataSize();
      if (entry->BlobStream) {
        field.Stream = entry->BlobStream;
      } else if (field.Descriptor.CompressedSize > 0) {
        field.Data.reset(ZDBMemoryManager().GetMem(field.Descriptor.CompressedSize));
        std::memcpy(field.Data.get(), entry->Data(),
                    static_cast<size_t>(field.Descriptor.CompressedSize));
      }
    }
    backup.Fields.push_back(std::move(field));
  }
  return backup;
}

// Gives the record buffer its BLOB fields back. Values the failed edit stored are deleted
// unless the session's changes were cancelled (then they never existed). Never raises.
void RestoreBlobs(TZDBDiskBlobManager& Blobs, const TZDBFieldDefs& Defs, int32_t SessionID,
                  uint8_t* Record, const TBlobBackup& Backup, bool DeleteStored) noexcept {
  for (const TBlobBackup::TField& field : Backup.Fields) {
    try {
      uint8_t* slot = Record + Defs.GetFieldDef(field.FieldNo)->MemoryOffset();
      const TZDBPageItemID now = TZDBDiskBlobManager::ReadSlotID(slot);
      // A reference the slot did not hold before the edit is a value the edit stored.
      // A value that cannot be deleted stays allocated: a leak, not a fault of the record.
      if (DeleteStored && TZDBDiskBlobManager::HasStoredValue(now) && !(now == field.SlotID))
        BestEffort([&] { Blobs.DeleteStoredValue(SessionID, now); });
      TZDBDiskBlobManager::WriteSlotID(slot, field.SlotID);
      if (field.Given && field.Stream)
        Blobs.SetStreamBlobInRecordBuffer(Record, field.FieldNo, field.Descriptor.NumBlocks,
                                          field.Descriptor.UncompressedSize, field.Stream);
      else if (field.Given)
        Blobs.SetDirectBlobInfoFromRecordBuffer(SessionID, Record, field.FieldNo, field.Descriptor,
                                                Bytes(field.Data));
      // The given value is back under the reference it had: a copy of the buffer taken before
      // the edit (the dataset's own) names it, so that cancelling frees it.
      if (field.Given) Blobs.RenumberEntry(Record, field.FieldNo, field.CacheRef);
      SetNullFlag(Record, field.FieldNo, field.Null);
    } catch (...) {  // restoring is best effort: the edit's own error is the one reported
    }
  }
}

// Values no record refers to any more go back at best effort: a failure leaves them allocated
// and never fails the edit that no longer needs them.
void GiveBack(TZDBDiskBlobManager& Blobs, int32_t SessionID,
              const std::vector<TZDBPageItemID>& Values) noexcept {
  for (const TZDBPageItemID& id : Values)
    BestEffort([&] { Blobs.DeleteStoredValue(SessionID, id); });
}

}  // namespace

void TZDBDiskTableData::DiscardEdit(int32_t SessionID, bool InTransaction,
                                    bool BatchUpdate) noexcept {
  if (InTransaction || BatchUpdate) return;
  // Called while a failed edit's error is being reported: the cancel and the reload are
  // attempted, and a failure of either must not replace that error.
  BestEffort([&] { CancelChanges(SessionID, false); });
  BestEffort([&] { LoadMostUpdated(SessionID); });
}

TZDBDiskTableData::TRecordEdit TZDBDiskTableData::BeginRecordEdit(TZDBBaseCursor* Cursor,
                                                                  int32_t WritableCode) {
  VELTRA_ASSERT_LOCK_HELD(LockHeldByThisThread());
  CheckWritable(WritableCode);
  const int32_t session = Cursor->SessionID();
  WriteOtherSessionsCounters(session);
  return {session, InTransaction(Cursor), Cursor->FBatchUpdate};
}

void TZDBDiskTableData::TakeBackUpdate(TZDBBaseCursor* Cursor, int32_t SessionID,
                                       const uint8_t* Stored, bool NewKeysIn, bool Written,
                                       bool OldKeysOut) noexcept {
  try {
    if (NewKeysIn) {
      // The new keys out (the buffers exchanged, removing "old" keys removes them).
      std::swap(Cursor->FCurrentRecordBuffer, Cursor->FEditRecordBuffer);
      try {
        UpdateIndexesBefore(*FIndexManager, Cursor);
      } catch (...) {  // a failure here must not replace the error being raised
      }
      std::swap(Cursor->FCurrentRecordBuffer, Cursor->FEditRecordBuffer);
    }
    if (Written) FRecordManager->UpdateRecord(SessionID, Stored, Cursor->CurrentRecordID);
    if (OldKeysOut) UndoUpdateIndexesBefore(*FIndexManager, Cursor);
  } catch (...) {  // a failure here must not replace the error being raised
  }
}

void TZDBDiskTableData::StandOnRecordByID(TZDBBaseCursor* Cursor, const TZDBPageItemID& ID) {
  if (MultiUser()) {
    const int32_t session = Cursor->SessionID();
    LoadMostUpdated(session);
    SynchronizeTemporaryIndexes(session);
  }
  Cursor->CurrentRecordID = ID;
  Cursor->FirstPosition = false;
  Cursor->LastPosition = false;
  Cursor->FIndexPositionCache.Invalidate();
}

void TZDBDiskTableData::SynchronizeTemporaryIndexes(int32_t SessionID) {
  bool changed = false;
  for (TZDBBaseCursor* cursor : std::vector<TZDBBaseCursor*>(FCursorList)) {
    if (cursor->SessionID() != SessionID) continue;
    bool one = false;
    FIndexManager->SynchronizeTemporaryIndexes(cursor, one);
    changed = changed || one;
  }
  if (changed && FTemporaryPages && FTemporaryPages->HasChanges(SessionID))
    FTemporaryPages->ApplyChanges(SessionID);
}

bool TZDBDiskTableData::InsertRecord(TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  if (!FRecordManager) throw EZDBException(20135, "Nil pointer occured");
  if (Cursor->CurrentRecordBuffer() == nullptr) throw EZDBException(20136, "Nil pointer occured");
  const auto [session, in_transaction, batch] = BeginRecordEdit(Cursor, 20561);
  if (MultiUser()) SynchronizeTemporaryIndexes(session);
  uint8_t* record = Cursor->CurrentRecordBuffer();
  const TZDBFieldDefs& defs = FFieldManager->FieldDefs();
  const bool blobs = AnyBlobField(FFieldManager->FieldDefs());
  const TBlobBackup original = blobs ? BackUpBlobs(*FBlobManager, defs, record) : TBlobBackup{};
  const TZDBCursorPosition position = Cursor->SavePosition();
  bool stored = false;   // the record is in the record pages
  bool indexed = false;  // and in the indexes
  try {
    if (blobs) {
      OwnBlobs(*FBlobManager, defs, session, record, nullptr);
      FBlobManager->WriteBlobs(session, record);
    }
    TZDBPageItemID id;
    if (!FRecordManager->AddRecord(session, record, id)) {
      if (blobs) RestoreBlobs(*FBlobManager, defs, session, record, original, true);
      return false;
    }
    stored = true;
    Cursor->CurrentRecordID = id;
    Cursor->ForgetDeletedCurrentRecord();
    InsertIntoIndexes(*FIndexManager, Cursor);
    indexed = true;
    Cursor->FirstPosition = false;
    Cursor->LastPosition = false;
    Cursor->FIndexPositionCache.Invalidate();
    NoteCountersChanged(session);
    if (!batch) ApplyChanges(session, in_transaction);
  } catch (...) {
    const bool cancel = !in_transaction && !batch;
    if (!cancel && stored) {
      // Inside a transaction the attempt is taken back step by step.
      try {
        if (indexed) DeleteFromIndexes(*FIndexManager, Cursor);
        TZDBPageItemID id = Cursor->CurrentRecordID;
        FRecordManager->DeleteRecord(session, id);
      } catch (...) {  // a failure here must not replace the error being raised
      }
    }
    DiscardEdit(session, in_transaction, batch);
    if (blobs) RestoreBlobs(*FBlobManager, defs, session, record, original, !cancel);
    Cursor->RestorePosition(position);
    throw;
  }
  return true;
}

uint8_t* TZDBDiskTableData::StoredRecord(TZDBBaseCursor* Cursor, ZDBMemPtr& ReadHere) {
  VELTRA_ASSERT_LOCK_HELD(LockHeldByThisThread());
  if (Cursor->FStoredRecordValues != nullptr) return Cursor->FStoredRecordValues;
  ReadHere.reset(ZDBMemoryManager().AllocMem(std::max(FRecordManager->RecordBufferSize(), 1)));
  uint8_t* stored = Bytes(ReadHere);
  return ReadCurrent(Cursor, stored) == grrOK ? stored : nullptr;
}

bool TZDBDiskTableData::BlobFieldsOfDefinition() {
  const uint32_t version = DefinitionVersion();
  if (!FBlobFieldsKnown || FBlobFieldsVersion != version) {
    FBlobFields = AnyBlobField(FFieldManager->FieldDefs());
    FBlobFieldsVersion = version;
    FBlobFieldsKnown = true;
  }
  return FBlobFields;
}

bool TZDBDiskTableData::UpdateRecord(TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  if (!FRecordManager) throw EZDBException(20138, "Nil pointer occured");
  if (Cursor->CurrentRecordBuffer() == nullptr) throw EZDBException(20139, "Nil pointer occured");
  const auto [session, in_transaction, batch] = BeginRecordEdit(Cursor, 20562);
  if (MultiUser()) {
    LoadMostUpdated(session);
    SynchronizeTemporaryIndexes(session);
  }
  const int32_t size = FRecordManager->RecordBufferSize();
  if (Cursor->FirstPosition || Cursor->LastPosition) return false;
  ZDBMemPtr read_here;
  uint8_t* stored = StoredRecord(Cursor, read_here);
  if (stored == nullptr) return false;
  uint8_t* record = Cursor->CurrentRecordBuffer();
  const TZDBFieldDefs& defs = FFieldManager->FieldDefs();
  // The indexes drop the keys that are stored, whatever the edit buffer held.
  if (stored != Cursor->EditRecordBuffer())
    std::memcpy(Cursor->EditRecordBuffer(), stored, static_cast<size_t>(size));
  Cursor->FIndexPositionCache.Invalidate();
  // An update that changes no index key leaves every entry where it is.
  const bool keys = UpdateChangesIndexKeys(*FIndexManager, Cursor);
  const bool blobs = BlobFieldsOfDefinition();
  const TBlobBackup original = blobs ? BackUpBlobs(*FBlobManager, defs, record) : TBlobBackup{};
  bool before = false;   // old keys out of the indexes
  bool written = false;  // the record pages hold the new record
  bool after = false;    // new keys in the indexes
  try {
    const std::vector<TZDBPageItemID> replaced =
        blobs ? OwnBlobs(*FBlobManager, defs, session, record, stored)
              : std::vector<TZDBPageItemID>{};
    if (keys) UpdateIndexesBefore(*FIndexManager, Cursor);
    before = keys;
    if (blobs) FBlobManager->WriteBlobs(session, record);
    if (!FRecordManager->UpdateRecord(session, record, Cursor->CurrentRecordID)) {
      if (keys) UndoUpdateIndexesBefore(*FIndexManager, Cursor);
      if (blobs) RestoreBlobs(*FBlobManager, defs, session, record, original, true);
      return false;
    }
    written = true;
    if (keys)
      UpdateIndexesAfter(*FIndexManager, Cursor);
    else
      NoteIndexesUpdated(*FIndexManager);
    after = keys;
    // Only now does nothing refer to the values the record replaced.
    if (blobs) GiveBack(*FBlobManager, session, replaced);
    NoteCountersChanged(session);
    if (!batch) ApplyChanges(session, in_transaction);
  } catch (...) {
    const bool cancel = !in_transaction && !batch;
    if (!cancel) TakeBackUpdate(Cursor, session, stored, after, written, before);
    DiscardEdit(session, in_transaction, batch);
    if (blobs) RestoreBlobs(*FBlobManager, defs, session, record, original, !cancel);
    throw;
  }
  return true;
}

bool TZDBDiskTableData::DeleteRecord(TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  if (!FRecordManager) throw EZDBException(20137, "Nil pointer occured");
  const auto [session, in_transaction, batch] = BeginRecordEdit(Cursor, 20563);
  const bool multi = MultiUser();
  if (multi) {
    LoadMostUpdated(session);
    SynchronizeTemporaryIndexes(session);
  }
  DiskRecordManager()->SetFileExclusive(!multi);
  const int32_t size = FRecordManager->RecordBufferSize();
  if (Cursor->FirstPosition || Cursor->LastPosition) return false;
  ZDBMemPtr read_here;
  uint8_t* stored = StoredRecord(Cursor, read_here);
  if (stored == nullptr) return false;
  const TZDBPageItemID id = Cursor->CurrentRecordID;
  const bool blobs = AnyBlobField(FFieldManager->FieldDefs());
  // Every value the cursor's buffer holds goes, given or cached (the record is about to),
  // before the buffer is read over.
  if (blobs) FBlobManager->ClearModifiedBLOBFieldsInRecordBuffer(Cursor->CurrentRecordBuffer());

  // Where the cursor stands afterwards: the next record in its order, else the prior one.
  TZDBCursorPosition neighbour;
  const bool have_neighbour =
      !Cursor->FSkipDeleteNeighbour && FindDeleteNeighbour(Cursor, id, neighbour);
  std::memcpy(Cursor->CurrentRecordBuffer(), stored, static_cast<size_t>(size));
  Cursor->FIndexPositionCache.Invalidate();

  try {
    DeleteFromIndexes(*FIndexManager, Cursor);
    TZDBPageItemID victim = id;
    bool deleted = false;
    try {
      deleted = FRecordManager->DeleteRecord(session, victim);
    } catch (...) {
      InsertIntoIndexes(*FIndexManager, Cursor);
      throw;
    }
    if (!deleted) {
      InsertIntoIndexes(*FIndexManager, Cursor);
      return false;
    }
    // The BLOBs after the record: a value that cannot be given back (damaged) must not keep
    // the record alive.
    if (blobs) {
      try {
        FBlobManager->DeleteBlobs(session, stored);
      } catch (...) {  // left allocated: a damaged value must not keep the record
      }
    }
    NoteCountersChanged(session);
    if (!batch) ApplyChanges(session, in_transaction);
  } catch (...) {
    DiscardEdit(session, in_transaction, batch);
    throw;
  }
  MoveToDeleteNeighbour(Cursor, have_neighbour, neighbour);
  return true;
}

// --- Record numbers and counts ---------------------------------------------------------------

void TZDBDiskTableData::InternalSetRecNo(TZDBBaseCursor* Cursor, int64_t RecNo) {
  TZDBTableLock lock(this);
  if (!FRecordManager) throw EZDBException(20570, "Nil pointer occured");
  TSharedRead read(this, Cursor, 20219, true);
  const int64_t count = FRecordManager->RecordCount();
  if (count <= 0) return;
  TZDBPageItemID id;
  DiskRecordManager()->SetRecNo(Cursor->SessionID(), std::clamp<int64_t>(RecNo, 1, count), id);
  Cursor->CurrentRecordID = id;
  Cursor->FirstPosition = false;
  Cursor->LastPosition = false;
  ReadCurrent(Cursor, Cursor->CurrentRecordBuffer());
}

int64_t TZDBDiskTableData::InternalGetRecNo(TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  if (!FRecordManager) throw EZDBException(20571, "Nil pointer occured");
  TSharedRead read(this, Cursor, 20220, true);
  if (Cursor->FirstPosition || Cursor->LastPosition) return -1;
  // A record another cursor deleted has no number.
  ZDBMemPtr buffer(ZDBMemoryManager().AllocMem(std::max(FRecordManager->RecordBufferSize(), 1)));
  if (ReadCurrent(Cursor, Bytes(buffer)) != grrOK) return -1;
  int64_t recno = -1;
  DiskRecordManager()->GetRecNo(Cursor->SessionID(), Cursor->CurrentRecordID, recno);
  return recno;
}

int64_t TZDBDiskTableData::InternalGetRecordCount(TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  if (!FRecordManager) throw EZDBException(20572, "Nil pointer occured");
  TSharedRead read(this, Cursor, 20218, false);
  return FRecordManager->RecordCount();
}

void TZDBDiskTableData::Rollback(int32_t SessionID) {
  TZDBTableLock lock(this);
  if (!IsOpen()) return;
  LoadMostUpdated(SessionID);
  if (FTemporaryPages && FTemporaryPages->HasChanges(SessionID))
    FTemporaryPages->CancelChanges(SessionID);
  TZDBTableData::Rollback(SessionID);
}

// --- Reads in multi-user mode ----------------------------------------------------------------

bool TZDBDiskTableData::BeginRead(TZDBBaseCursor* Cursor, TZDBReadOperation Operation) {
  if (!MultiUser() || !IsOpen() || Cursor == nullptr) return true;
  const int32_t session = Cursor->SessionID();
  if (!LockTable(session, ltS, kReadLockTryCount, kReadLockDelayMS, true)) {
    switch (Operation) {
      case roGetRecordBuffer:
        return false;
      case roLocate:
        throw EZDBException(20214, "Table is locked");
      case roFindKey:
        throw EZDBException(20215, "Table is locked");
      case roSetRecNo:
        throw EZDBException(20216, "Table is locked");
      case roGetRecNo:
        throw EZDBException(20217, "Table is locked");
      default:
        throw EZDBException(20580, "Table is locked");
    }
  }
  TZDBDiskTablePagesCacheManager& bookkeeping = DiskPageManager()->TablePagesCacheManager();
  bool working = false;
  try {
    LoadMostUpdated(session);
    if (Operation != roGetRecordCount) {
      bookkeeping.BeginWorkWithTable(session, FTableID);
      working = true;
      SynchronizeTemporaryIndexes(session);
    }
  } catch (...) {
    if (working) bookkeeping.EndWorkWithTable(session, FTableID);
    try {
      UnlockTable(session, ltS, true);
    } catch (...) {  // a failure here must not replace the error being raised
    }
    throw;
  }
  return true;
}

void TZDBDiskTableData::EndRead(TZDBBaseCursor* Cursor, TZDBReadOperation Operation) noexcept {
  if (!MultiUser() || !IsOpen() || Cursor == nullptr) return;
  const int32_t session = Cursor->SessionID();
  try {
    if (Operation != roGetRecordCount)
      DiskPageManager()->TablePagesCacheManager().EndWorkWithTable(session, FTableID);
    UnlockTable(session, ltS, true);
  } catch (...) {  // the read is over: a lock not released now goes with the session
  }
}

}  // namespace veltra
