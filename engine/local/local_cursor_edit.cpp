// The local cursor's record editing (with the table and record locks of multi-user stored
// tables) and its BLOB streams.
#include <cstring>
#include <exception>

#include "engine/core/first_error.h"
#include "engine/core/zdb_exception.h"
#include "engine/disk/disk_table_data.h"
#include "engine/local/local_cursor.h"
#include "engine/local/local_session.h"
#include "engine/storage/table_lock_wait.h"
#include "engine/tables/constraint_manager.h"
#include "engine/tables/field_manager.h"
#include "engine/tables/memory_table_data.h"
#include "engine/tables/record_layout.h"
#include "engine/tables/table_data.h"
#include "platform/os/env.h"
#include "platform/text/exception.h"

namespace veltra {

namespace {

// Attempts and delays (milliseconds) of the locks editing takes.
constexpr int32_t kEditTableLockTries = 900;
constexpr int32_t kEditTableLockDelayMS = 100;
constexpr int32_t kRecordLockTries = 15;
constexpr int32_t kRecordLockDelayMS = 100;
constexpr int32_t kPostTableLockTries = 2250;
constexpr int32_t kPostTableLockDelayMS = 40;
constexpr int32_t kDeleteTableLockTries = 900;
constexpr int32_t kDeleteTableLockDelayMS = 100;
static_assert(TZDBLocalCursor::kReadLockTries == TZDBDiskTableData::kReadLockTryCount &&
                  TZDBLocalCursor::kReadLockDelayMS == TZDBDiskTableData::kReadLockDelayMS,
              "a BLOB read waits as long as the table's own reads");
// The read-write lock under which a batch's pages are written (as a commit's).
constexpr int32_t kBatchApplyLockTries = 900;
constexpr int32_t kBatchApplyLockDelayMS = 100;

}  // namespace

// Hands the record the cursor just read to the table for one update or delete.
class TZDBLocalCursor::THandStoredRecord {
 public:
  THandStoredRecord(TZDBLocalCursor* Cursor, uint8_t* Stored) : LCursor(Cursor) {
    LCursor->FStoredRecordValues = Stored;
  }
  ~THandStoredRecord() { LCursor->FStoredRecordValues = nullptr; }
  THandStoredRecord(const THandStoredRecord&) = delete;
  THandStoredRecord& operator=(const THandStoredRecord&) = delete;

 private:
  TZDBLocalCursor* LCursor;
};

template <class F>
bool TZDBLocalCursor::Retry(int32_t Count, int32_t DelayMS, F Attempt) {
  // One try at a time under the table lock; the waits between them hold no lock, so that other
  // threads of the process can work on the database meanwhile.
  for (int32_t i = 0; i < Count; ++i) {
    if (i > 0) WaitEnv()->SleepMilliseconds(DelayMS);
    TZDBTableLock lock(LOpenTable);
    if (Attempt()) return true;
  }
  return false;
}

uint8_t* TZDBLocalCursor::StoredRecordScratch() {
  if (FStoredScratch == nullptr || FStoredScratchSize != FRecordBufferSize) {
    FStoredScratch = AllocateRecordBuffer();
    FStoredScratchSize = FRecordBufferSize;
  }
  return Bytes(FStoredScratch);
}

bool TZDBLocalCursor::ReadStoredRecord(uint8_t* Buffer) {
  TZDBTableLock lock(LOpenTable);
  TZDBTableRead read(LOpenTable, this, roGetRecordBuffer);
  if (!read.Ok()) return false;
  TZDBNavigationInfo nav;
  nav.GetRecordMode = grmCurrent;
  nav.RecordID = CurrentRecordID;
  nav.RecordBuffer = Buffer;
  LOpenTable->RecordManager()->GetRecordBuffer(SessionID(), nav);
  return nav.GetRecordResult == grrOK;
}

void TZDBLocalCursor::ReleaseEditLocks(bool Record, bool Table) {
  TZDBDiskTableData* disk = DiskTable();
  if (disk == nullptr) {
    FEditRecordLocked = FEditTableLocked = false;
    return;
  }
  TFirstError first;
  if (Record && FEditRecordLocked) {
    FEditRecordLocked = false;
    first.Run([&] { disk->UnlockRecord(SessionID(), FEditLockedRecordID); });
  }
  // Inside a transaction the edit's exclusive-intent lock stays until commit or rollback.
  if (Table && FEditTableLocked) {
    FEditTableLocked = false;
    if (FEditTableLockType == ltSIRW)
      first.Run([&] { disk->UnlockTable(SessionID(), ltSIRW, true); });
  }
  first.Rethrow();
}

// --- Editing ---------------------------------------------------------------------------------

void TZDBLocalCursor::InternalEdit() {
  FErrorCode = 0;
  FErrorMessage.clear();
  TZDBTableData* table = OpenTableData(20624);
  CheckWritable();
  SyncDefinitions();
  if (IsTemporaryTable()) {
    FErrorCode = kLocalTemporaryEdit;
    return;
  }
  CurrentRecordID = GetBookmark(CurrentRecordBuffer());
  FirstPosition = LastPosition = false;
  // An edit of the record ReadRecordAt just read keeps the stamp of that read.
  FEditStamp =
      FReadStamp.Valid && FReadStamp.RecordID == CurrentRecordID ? FReadStamp : TChangeStamp{};
  FReadStamp.Valid = false;
  if (MultiUserFile()) {
    // A second edit of this cursor first gives back what the first one holds.
    ReleaseEditLocks(true, true);
    TZDBDiskTableData* disk = DiskTable();
    const int32_t session = SessionID();
    const TZDBLockType kind = InTransaction() ? ltXIRW : ltSIRW;
    TZDBTableLockWait wait;
    if (!Retry(kEditTableLockTries, kEditTableLockDelayMS,
               [&] { return disk->LockTable(session, kind, 1, 0, true, &wait); })) {
      FErrorCode = kLocalTableLocked;
      return;
    }
    FEditTableLocked = true;
    FEditTableLockType = kind;
    const TZDBPageItemID record = CurrentRecordID;
    bool record_locked = false;
    try {
      record_locked = Retry(kRecordLockTries, kRecordLockDelayMS,
                            [&] { return disk->LockRecord(session, record, 1, 0); });
    } catch (...) {
      ReleaseEditLocks(false, true);
      throw;
    }
    if (!record_locked) {
      FEditTableLocked = false;
      disk->UnlockTable(session, kind, true);
      FErrorCode = kLocalRecordLocked;
      return;
    }
    FEditRecordLocked = true;
    FEditLockedRecordID = record;
    int32_t code = 0;
    try {
      // The record as stored now must be the one the user sees.
      TZDBTableLock lock(table);
      ZDBMemPtr stored = AllocateRecordBuffer();
      if (!ReadStoredRecord(Bytes(stored)))
        code = kLocalRecordNotReread;
      else if (!table->FieldManager()->CompareRecordBuffers(Bytes(stored), CurrentRecordBuffer()))
        code = kLocalRecordChanged;
    } catch (...) {
      ReleaseEditLocks(true, true);
      throw;
    }
    if (code != 0) {
      // Both locks go (also the exclusive-intent one): the edit did not begin.
      FEditRecordLocked = FEditTableLocked = false;
      disk->UnlockRecord(session, record);
      disk->UnlockTable(session, kind, true);
      FErrorCode = code;
      return;
    }
  }
  // The record as editing began, against which posting checks for changes by others.
  std::memcpy(EditRecordBuffer(), CurrentRecordBuffer(), static_cast<size_t>(FRecordBufferSize));
}

void TZDBLocalCursor::InternalCancel(bool ToInsert) {
  FErrorCode = 0;
  FErrorMessage.clear();
  if (!ToInsert) FEditStamp.Valid = false;
  if (!FIsOpen || LOpenTable == nullptr) return;
  TZDBTableData* table = LOpenTable;
  std::exception_ptr error;
  {
    TZDBTableLock lock(table);
    // The writing streams close without giving their values to the record: nothing of the
    // edit is kept (the record buffer's values of the edit go below).
    for (size_t i = FBLOBStreams.size(); i-- > 0;) {
      if (!FBLOBStreams[i]->OpenedForWriting()) continue;
      try {
        CloseBLOBStream(i, false);
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    }
    // The values given to the record in this edit are not stored: they go.
    if (TZDBDiskTableData* disk = DiskTable())
      disk->ClearModifiedBLOBFieldsInRecordBuffer(CurrentRecordBuffer());
    else if (auto* memory = dynamic_cast<TZDBMemoryTableData*>(table))
      memory->CancelRecordBLOBs(CurrentRecordBuffer());
    if (ToInsert) table->ClearBLOBFieldsInRecordBuffer(CurrentRecordBuffer());
  }
  if (!ToInsert) {
    try {
      ReleaseEditLocks(true, true);
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  }
  if (error) std::rethrow_exception(error);
}

int32_t TZDBLocalCursor::PostStep(bool ToInsert) {
  TZDBTableData* table = LOpenTable;
  TZDBTableLock lock(table);
  uint8_t* record = CurrentRecordBuffer();
  if (!ToInsert) {
    CurrentRecordID = GetBookmark(record);
    FirstPosition = LastPosition = false;
  }
  // The values of streams still open for writing belong to the record before it is checked.
  ClearBLOBStreams(true);
  try {
    if (ToInsert) {
      // The most recent autoincrement values of other sessions count.
      if (MultiUserFile()) DiskTable()->LoadMostUpdated(SessionID());
      table->FieldManager()->ApplyAutoincsToRecordBuffer(LSession, record);
    }
    if (!IsTemporaryTable())
      table->ConstraintManager()->CheckConstraints(SessionID(), record, EditRecordBuffer(),
                                                   ToInsert, CurrentRecordID, true, true);
  } catch (const Exception& e) {
    FErrorMessage = e.Message();
    return kLocalCheckFailed;
  }
  if (ToInsert) {
    if (!table->InsertRecord(this)) return kLocalInsertFailed;
    SetBookmark(record, CurrentRecordID, kBookmarkFlagInserted);
    return 0;
  }
  uint8_t* stored = EditRecordBuffer();
  if (StampHolds(FEditStamp)) {
    // Nothing in the table has changed since the record was read for this edit: it is stored
    // as the edit began, and the table takes the old values (its index keys) from there.
    FEditStamp.Valid = false;
  } else {
    FEditStamp.Valid = false;
    stored = StoredRecordScratch();
    if (!ReadStoredRecord(stored)) return kLocalRecordNotReread;
    if (!table->FieldManager()->CompareRecordBuffers(stored, EditRecordBuffer()))
      return kLocalRecordChanged;
  }
  // The table takes the old values (its index keys) from this read, done under the same lock.
  THandStoredRecord hand(this, stored);
  if (!table->UpdateRecord(this)) return kLocalUpdateFailed;
  return 0;
}

void TZDBLocalCursor::KeepBatchLock(TZDBDiskTableData* Disk, int32_t Session,
                                    std::exception_ptr& Error) {
  if (InTransaction() || !FBatchUpdate) return;
  if (!FBatchTableLocked) {
    FBatchTableLocked = true;
    return;
  }
  // The batch holds the lock already: this change's count of it goes again.
  try {
    Disk->UnlockTable(Session, ltXIRW, true);
  } catch (...) {
    if (!Error) Error = std::current_exception();
  }
}

void TZDBLocalCursor::ReleaseBatchLock() {
  if (!FBatchTableLocked) return;
  FBatchTableLocked = false;
  if (TZDBDiskTableData* disk = DiskTable()) disk->UnlockTable(SessionID(), ltXIRW, true);
}

bool TZDBLocalCursor::BeginChange(int32_t LockTries, int32_t LockDelayMS, TZDBLockType& Kind) {
  FErrorCode = 0;
  FErrorMessage.clear();
  OpenTableData(20624);
  CheckWritable();
  SyncDefinitions();
  // A batch outside a transaction keeps its changes pending like a transaction does: it
  // takes the exclusive-intent lock too, and keeps it until the batch ends.
  Kind = InTransaction() || FBatchUpdate ? ltXIRW : ltRW;
  if (!MultiUserFile()) return true;
  TZDBDiskTableData* disk = DiskTable();
  const int32_t session = SessionID();
  const TZDBLockType kind = Kind;
  TZDBTableLockWait wait;
  if (Retry(LockTries, LockDelayMS,
            [&] { return disk->LockTable(session, kind, 1, 0, true, &wait); }))
    return true;
  FErrorCode = kLocalTableLocked;
  return false;
}

bool TZDBLocalCursor::LeftCurrentRecordFresh() {
  // A restricted view decides by its own test which record is current; for the rest, what
  // lets a post skip its read lets the buffer stand for one.
  return !IsViewRestricted() && !FirstPosition && !LastPosition && SingleUserPlainTable();
}

void TZDBLocalCursor::InternalPost(bool ToInsert) {
  FCurrentRecordFresh = false;
  TZDBLockType kind = ltRW;
  if (!BeginChange(kPostTableLockTries, kPostTableLockDelayMS, kind)) return;
  const bool multi = MultiUserFile();
  TZDBDiskTableData* disk = DiskTable();
  const int32_t session = SessionID();
  int32_t code = 0;
  std::exception_ptr error;
  try {
    code = PostStep(ToInsert);
  } catch (...) {
    error = std::current_exception();
  }
  if (multi) {
    try {
      // A record that failed its checks stays locked: the user corrects it and posts again, or
      // cancels.
      if (!ToInsert && code != kLocalCheckFailed && !error) ReleaseEditLocks(true, true);
    } catch (...) {
      if (!error) error = std::current_exception();
    }
    if (kind == ltRW) {
      try {
        disk->UnlockTable(session, ltRW, true);
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    } else {
      KeepBatchLock(disk, session, error);
    }
  }
  if (error) std::rethrow_exception(error);
  FErrorCode = code;
  FCurrentRecordFresh = code == 0 && LeftCurrentRecordFresh();
}

int32_t TZDBLocalCursor::DeleteStep() {
  TZDBTableData* table = LOpenTable;
  TZDBTableLock lock(table);
  if (IsTemporaryTable()) return kLocalTemporaryDelete;
  CurrentRecordID = GetBookmark(CurrentRecordBuffer());
  FirstPosition = LastPosition = false;
  uint8_t* stored = StoredRecordScratch();
  if (!ReadStoredRecord(stored)) return kLocalRecordNotRereadBeforeDelete;
  // Field by field: bytes a record buffer holds only in memory (BLOB cache references, text
  // after its end) are no change of the record.
  if (!table->FieldManager()->CompareRecordBuffers(stored, CurrentRecordBuffer()))
    return kLocalRecordChangedBeforeDelete;
  THandStoredRecord hand(this, stored);
  if (!table->DeleteRecord(this)) return kLocalDeleteFailed;
  if (!FirstPosition && !LastPosition) SetBookmark(CurrentRecordBuffer(), CurrentRecordID);
  return 0;
}

int32_t TZDBLocalCursor::DeleteStepAt(const TZDBPageItemID& ID) {
  TZDBTableData* table = LOpenTable;
  TZDBTableLock lock(table);
  if (IsTemporaryTable()) return kLocalTemporaryDelete;
  CurrentRecordID = ID;
  FirstPosition = LastPosition = false;
  ForgetDeletedCurrentRecord();
  // A single-user stored table without BLOB fields reads the record in the page fetch of its
  // delete (nothing else can change it in between: the table lock is held throughout).
  if (SingleUserPlainTable()) {
    bool found = false;
    if (DiskTable()->DeleteRecordByID(this, ID, found)) return 0;
    return found ? kLocalDeleteFailed : kLocalRecordNotRereadBeforeDelete;
  }
  // The record as stored now is the one deleted: the table takes its index keys (and its BLOB
  // values) from this read, made under the lock the delete holds.
  uint8_t* stored = StoredRecordScratch();
  if (!ReadStoredRecord(stored)) return kLocalRecordNotRereadBeforeDelete;
  std::memcpy(CurrentRecordBuffer(), stored, static_cast<size_t>(FRecordBufferSize));
  THandStoredRecord hand(this, stored);
  FSkipDeleteNeighbour = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{FSkipDeleteNeighbour};
  if (!table->DeleteRecord(this)) return kLocalDeleteFailed;
  return 0;
}

void TZDBLocalCursor::InternalDelete() { DeleteLocked(nullptr); }

void TZDBLocalCursor::DeleteRecordAt(const TZDBPageItemID& ID) { DeleteLocked(&ID); }

void TZDBLocalCursor::DeleteLocked(const TZDBPageItemID* At) {
  FCurrentRecordFresh = false;
  FReadStamp.Valid = false;
  TZDBLockType kind = ltRW;
  if (!BeginChange(kDeleteTableLockTries, kDeleteTableLockDelayMS, kind)) return;
  const bool multi = MultiUserFile();
  TZDBDiskTableData* disk = DiskTable();
  const int32_t session = SessionID();
  const TZDBPageItemID record = At != nullptr ? *At : GetBookmark(CurrentRecordBuffer());
  if (multi) {
    bool record_locked = false;
    try {
      record_locked = Retry(kRecordLockTries, kRecordLockDelayMS,
                            [&] { return disk->LockRecord(session, record, 1, 0); });
    } catch (...) {
      disk->UnlockTable(session, kind, true);
      throw;
    }
    if (!record_locked) {
      disk->UnlockTable(session, kind, true);
      FErrorCode = kLocalRecordLocked;
      return;
    }
  }
  int32_t code = 0;
  std::exception_ptr error;
  try {
    code = At != nullptr ? DeleteStepAt(*At) : DeleteStep();
  } catch (...) {
    error = std::current_exception();
  }
  if (multi) {
    try {
      disk->UnlockRecord(session, record);
    } catch (...) {
      if (!error) error = std::current_exception();
    }
    if (kind == ltRW) {
      try {
        disk->UnlockTable(session, ltRW, true);
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    } else {
      KeepBatchLock(disk, session, error);
    }
  }
  if (error) std::rethrow_exception(error);
  FErrorCode = code;
  // A delete by identifier leaves the cursor before the first record: nothing to take.
  FCurrentRecordFresh = code == 0 && At == nullptr && LeftCurrentRecordFresh();
}

// --- Batches ---------------------------------------------------------------------------------

void TZDBLocalCursor::EndBatchUpdate() {
  if (InTransaction() || !FBatchUpdate) return;
  if (TZDBDiskTableData* disk = DiskTable()) {
    const int32_t session = SessionID();
    // The batch's pages are written under the read-write lock, as a commit's are. When it
    // cannot be had, or applying fails (the pages stay pending), the batch goes on with its
    // lock: it may be ended again or cancelled.
    const bool locked = FBatchTableLocked && MultiUserFile();
    TZDBTableLockWait wait;
    if (locked && !Retry(kBatchApplyLockTries, kBatchApplyLockDelayMS,
                         [&] { return disk->LockTable(session, ltRW, 1, 0, true, &wait); }))
      throw EZDBException(20670, "Cannot apply the changes of the batch. Table '%s' is locked",
                          {FTableName});
    TFirstError first;
    first.Run([&] {
      TZDBTableLock lock(disk);
      disk->ApplyChanges(session, false);
    });
    if (locked) first.Run([&] { disk->UnlockTable(session, ltRW, true); });
    first.Rethrow();
    ReleaseBatchLock();
  }
  FBatchUpdate = false;
}

void TZDBLocalCursor::CancelBatchUpdate() {
  if (InTransaction() || !FBatchUpdate) return;
  if (TZDBDiskTableData* disk = DiskTable()) {
    {
      TZDBTableLock lock(disk);
      disk->CancelChanges(SessionID(), false);
      // The table's cached counters follow the file again.
      disk->LoadMostUpdated(SessionID());
    }
    ReleaseBatchLock();
  }
  FBatchUpdate = false;
}

bool TZDBLocalCursor::IsRecordLocked() {
  OpenTableData(20624);
  CurrentRecordID = GetBookmark(CurrentRecordBuffer());
  // Only sessions of a multi-user file can lock records; a single-user session has no one to
  // share the file with.
  if (!MultiUserFile()) return false;
  return DiskTable()->IsRecordLocked(SessionID(), CurrentRecordID);
}

// --- BLOB streams ----------------------------------------------------------------------------

TZDBLocalBLOBStream* TZDBLocalCursor::InternalCreateBlobStream(bool ToInsert, bool ToEdit,
                                                               int32_t FieldNo,
                                                               TZDBBLOBOpenMode OpenMode,
                                                               bool CanDoGetRecordBuffer) {
  TZDBTableData* table = OpenTableData(20624);
  TZDBDiskTableData* disk = DiskTable();
  const bool multi = MultiUserFile();
  const int32_t session = SessionID();
  TZDBTableLockWait wait;
  if (multi && !Retry(kReadLockTries, kReadLockDelayMS,
                      [&] { return disk->LockTable(session, ltS, 1, 0, true, &wait); }))
    return nullptr;
  TZDBTableLock lock(table);
  struct TUnlockShared {
    TZDBDiskTableData* Disk;
    int32_t Session;
    ~TUnlockShared() {
      if (Disk == nullptr) return;
      try {
        Disk->UnlockTable(Session, ltS, true);
      } catch (...) {  // a destructor cannot raise; the lock goes with the session
      }
    }
  } unlock{multi ? disk : nullptr, session};
  if (multi && !ToInsert && !ToEdit && CanDoGetRecordBuffer && FBLOBStreams.empty()) {
    // The record as stored now (its BLOB references may have changed in another session).
    const TZDBCursorPosition saved = SavePosition();
    CurrentRecordID = GetBookmark(CurrentRecordBuffer());
    const bool read = ReadStoredRecord(CurrentRecordBuffer());
    RestorePosition(saved);
    if (!read) return nullptr;
  }
  const int32_t field = VisibleToTableField(FieldNo, 10110, 10113);
  if (OpenMode != bomRead) {
    for (const auto& s : FBLOBStreams) {
      if (s == nullptr) throw EZDBException(10114, "Nil pointer occured");
      if (s->FieldNo() == field && s->OpenedForWriting())
        throw EZDBException(10115, "BLOB field already opened. FieldNo = %d, FieldName = %s",
                            {field, FFieldDefs.GetFieldDef(field)->Name()});
    }
  }
  auto inner = table->InternalCreateBlobStream(this, ToInsert, field, OpenMode);
  FBLOBStreams.push_back(
      std::make_unique<TZDBLocalBLOBStream>(std::move(inner), this, OpenMode, field));
  return FBLOBStreams.back().get();
}

void TZDBLocalCursor::CloseBLOBStream(size_t Index, bool Store) {
  std::unique_ptr<TZDBLocalBLOBStream> stream = std::move(FBLOBStreams[Index]);
  FBLOBStreams.erase(FBLOBStreams.begin() + static_cast<std::ptrdiff_t>(Index));
  // The user stream is told in every case: the stream leaves the list even when storing its
  // value fails.
  struct TNotify {
    TZDBLocalBLOBStream* Stream;
    ~TNotify() {
      if (Stream->UserBLOBStream() != nullptr) Stream->UserBLOBStream()->BLOBStreamClosed();
    }
  } notify{stream.get()};
  TZDBTableData* table = LOpenTable;
  if (table == nullptr) return;
  const bool modified = stream->ValueModified();
  if (Store && stream->OpenedForWriting())
    table->WriteBLOBFieldToRecordBuffer(this, stream->FieldNo(), stream->TemporaryStream());
  // A value read from the file is released from the record buffer's cache.
  if (!modified && DiskTable() != nullptr)
    table->ClearBLOBFieldInRecordBuffer(CurrentRecordBuffer(), stream->FieldNo());
}

void TZDBLocalCursor::InternalCloseBLOB(int32_t FieldNo) {
  TZDBTableData* table = OpenTableData(20624);
  TZDBTableLock lock(table);
  const int32_t field = VisibleToTableField(FieldNo, 10118, 10119);
  TFirstError first;
  for (size_t i = FBLOBStreams.size(); i-- > 0;) {
    if (FBLOBStreams[i] == nullptr) throw EZDBException(10120, "Nil pointer occured");
    if (FBLOBStreams[i]->FieldNo() != field) continue;
    first.Run([&] { CloseBLOBStream(i, true); });
  }
  first.Rethrow();
}

void TZDBLocalCursor::ClearBLOBStreams(bool WriteOnly) {
  if (FBLOBStreams.empty()) return;
  TZDBTableData* table = OpenTableData(20624);
  TZDBTableLock lock(table);
  TFirstError first;
  for (size_t i = FBLOBStreams.size(); i-- > 0;) {
    if (WriteOnly && !FBLOBStreams[i]->OpenedForWriting()) continue;
    first.Run([&] { CloseBLOBStream(i, true); });
  }
  first.Rethrow();
}

void TZDBLocalCursor::ReleaseBLOBCache(int32_t FieldNo) {
  TZDBDiskTableData* disk = DiskTable();
  if (disk == nullptr) return;
  TZDBTableLock lock(disk);
  disk->ClearBLOBFieldInRecordBuffer(CurrentRecordBuffer(),
                                     VisibleToTableField(FieldNo, 10118, 10119));
}

}  // namespace veltra
