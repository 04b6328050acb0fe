// The stored table's life: its files, definitions and most-updated data, creating, opening,
// closing, deleting, emptying and renaming it, changes of its definition, and its table and
// record locks. Records, BLOB values and reads are in disk_table_records.cpp.
#include "engine/disk/disk_table_data.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "engine/core/memory_stream.h"
#include "engine/core/scope_guard.h"
#include "engine/core/variant.h"
#include "engine/core/zdb_exception.h"
#include "engine/disk/disk_blob_manager.h"
#include "engine/disk/disk_database_data.h"
#include "engine/disk/disk_record_manager.h"
#include "engine/storage/database_table_lock_manager.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/internal_db_transacted_access_file.h"
#include "engine/storage/table_list_file.h"
#include "engine/storage/table_locks_file.h"
#include "engine/tables/base_cursor.h"
#include "engine/tables/constraint_manager.h"
#include "engine/tables/field_manager.h"
#include "engine/tables/index_manager.h"
#include "engine/tables/record_layout.h"
#include "engine/tables/temporary_page_manager.h"
#include "platform/os/endian.h"
#include "platform/os/env.h"

namespace veltra {

// NOTES ON WHAT IS RELOADED FROM OTHER PROCESSES
//
// Several processes share one file; each keeps its own copy of what it read. The rules:
//
// 1. A table's counters (autoincrement values, record count, table state, the record page
//    index's root) live in the table's "most updated" internal file. LoadMostUpdated reads them
//    again whenever this process takes the table's shared or read-write lock (TSharedRead,
//    the edit paths) unless the page cache bookkeeping (TablePagesCacheManager) says this
//    session has already loaded the current table state. Every change of records writes them
//    back (SaveMostUpdated) among the session's changed pages, so they commit with the records.
// 2. The table state is the change counter: a cursor's cached position, record bitmap and
//    index positions are valid only while it is unchanged (TZDBRecordBitmap, the record
//    index's cached navigation), so a change made by any process invalidates them.
// 3. The list of tables is read again (TZDBDiskDatabaseData::ReloadTableList) under the
//    tables byte before a table is created, renamed or dropped, so names given by
//    another process are seen.
// 4. Pages cached by this process are used without asking the file only for a table state this
//    session has loaded under a table lock; anything else is read from the file again.
// 5. After a failed edit outside a transaction the session's changes are cancelled and the
//    counters loaded again (DiscardEdit), so the copy never keeps what the file does not hold.
// 6. A write under ltXIRW (transactions, batches) or ltX starts from the counters as committed:
//    taking either lock withdraws what the bookkeeping vouched for while the session held no
//    shared or read-write lock (LockTable).
// 7. The definition (metadata) is read only under the opening cursor's table lock, and changed
//    only under ltX (the local cursor's definition changes): no process writes with an old
//    definition, and none reads one half written.

// Native errors the stored table raises from its own checks (misuse, bad stored data):
//   20540 20541 20542 20556 20557 20558 20560 20561 20562 20563  a change (create, delete,
//         empty, rename, rename field, add index, delete index, insert, update, delete record)
//         of a database opened read-only
//   20553  most-updated data that does not fit the table's fields
//   20554 20555 20564 20565 20566  table and record locks of a closed table
//   20559 20567 20568 20569  opening, deleting, emptying, renaming without a cursor
//   20570 20571 20572  record numbers and counts of a closed table
//   20573 20574 20575 20576  BLOB values of a closed table
//   20577  CreateTable on a table object that cursors have open
//   20580  the shared table lock for counting a cursor's view cannot be had

namespace {

constexpr const char* kReadOnlyMessage = "Cannot change a database opened read-only";

// Page types of a table's internal files.
constexpr uint16_t kMetadataPageType = 8;
constexpr uint16_t kMostUpdatedPageType = 9;

// Copies of a table's definitions, put back when a change of the definition cannot be stored.
struct TDefinitionsBackup {
  TZDBFieldDefs Fields;
  TZDBIndexDefs Indexes;
  TZDBConstraintDefs Constraints;
};

}  // namespace

TZDBDiskTableData::TZDBDiskTableData(TZDBDiskDatabaseData* aDatabaseData)
    : TZDBTableData(aDatabaseData), LDiskDatabaseData(aDatabaseData) {}

TZDBDiskTableData::~TZDBDiskTableData() { FreeAll(); }

TZDBDiskPageManager* TZDBDiskTableData::DiskPageManager() const {
  return LDiskDatabaseData->DiskPageManager();
}

TZDBDiskRecordManager* TZDBDiskTableData::DiskRecordManager() const {
  return static_cast<TZDBDiskRecordManager*>(FRecordManager.get());
}

bool TZDBDiskTableData::MultiUser() const {
  return LDiskDatabaseData->MultiUser() && LDiskDatabaseData->IsOpened();
}

bool TZDBDiskTableData::InTransaction(const TZDBBaseCursor* Cursor) const {
  return Cursor && Cursor->Session() ? Cursor->Session()->InTransaction() : false;
}

void TZDBDiskTableData::CheckWritable(int32_t Code) const {
  if (LDiskDatabaseData->ReadOnly()) throw EZDBException(Code, kReadOnlyMessage);
}

bool TZDBDiskTableData::HasBlobFields() const {
  return FFieldManager && FFieldManager->BlobFieldsPresent();
}

int32_t TZDBDiskTableData::DiskRecordSize() const {
  if (!FFieldManager || FFieldManager->FieldDefs().Count() == 0)
    throw EZDBException(20142, "Error creating table - no fields were specified");
  return FFieldManager->FieldDefs().GetDiskRecordBufferSize();
}

bool TZDBDiskTableData::FreeIfNoCursorsConnected() const { return FCursorList.empty(); }

void TZDBDiskTableData::FreeAll() noexcept {
  // Counters still waiting (a table freed without CloseTable) are written at best effort.
  if (FCountersPendingSession != -1)
    BestEffort([this] { WritePendingCounters(FCountersPendingSession); });
  FCountersPendingSession = -1;
  // Index objects close over the page managers, the fields and the records: they go first.
  FIndexManager.reset();
  FConstraintManager.reset();
  FBlobManager.reset();
  FRecordManager.reset();
  FFieldManager.reset();
  FTemporaryPageManager = nullptr;
  FTemporaryPages.reset();
  FTableMetadataFile.reset();
  FTableMostUpdatedFile.reset();
  FTableLocksFile.reset();
  FActive = false;
}

// --- Definitions -----------------------------------------------------------------------------

void TZDBDiskTableData::CreateRecordManager() {
  auto records =
      std::make_unique<TZDBDiskRecordManager>(DiskPageManager(), FFieldManager.get(), FTableID);
  records->Init(FFieldManager->FieldDefs().GetMemoryRecordBufferSize(), DiskRecordSize());
  records->SetOwnerLock(LLock);
  FRecordManager = std::move(records);
}

void TZDBDiskTableData::CreateFieldDefs(TZDBFieldDefs& FieldDefs) {
  FFieldManager = std::make_unique<TZDBBaseFieldManager>(this);
  TZDBTableData::CreateFieldDefs(FieldDefs);
}

void TZDBDiskTableData::CreateIndexDefs(TZDBIndexDefs& IndexDefs) {
  Env* env = LDiskDatabaseData->DatabaseEnv();
  FTemporaryPages =
      std::make_unique<TZDBTemporaryPageManager>(FDisableTempFiles, env ? env : Env::Default());
  FTemporaryPageManager = FTemporaryPages.get();
  FIndexManager = std::make_unique<TZDBBaseIndexManager>(this, FPageManager, FTemporaryPageManager);
  TZDBTableData::CreateIndexDefs(IndexDefs);
}

void TZDBDiskTableData::CreateConstraintDefs(TZDBConstraintDefs& ConstraintDefs) {
  for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
    const TZDBConstraintType type = ConstraintDefs.GetConstraintDef(i)->ConstraintType();
    if (type != ctPK && type != ctUnique && type != ctNotNull && type != ctCheck)
      throw EZDBException(30040, "Not implemented yet");
  }
  FConstraintManager = std::make_unique<TZDBBaseConstraintManager>(this);
  TZDBTableData::CreateConstraintDefs(ConstraintDefs);
}

void TZDBDiskTableData::ApplyChanges(int32_t SessionID, bool InTransaction) {
  TZDBTableData::ApplyChanges(SessionID, InTransaction);
  // Temporary indexes belong to no transaction: their pages are the session's at once.
  if (InTransaction && FTemporaryPages && FTemporaryPages->HasChanges(SessionID))
    FTemporaryPages->ApplyChanges(SessionID);
}

void TZDBDiskTableData::CancelChanges(int32_t SessionID, bool InTransaction) {
  TZDBTableData::CancelChanges(SessionID, InTransaction);
  if (InTransaction && FTemporaryPages && FTemporaryPages->HasChanges(SessionID))
    FTemporaryPages->CancelChanges(SessionID);
}

// --- Files, metadata and most-updated data ---------------------------------------------------

void TZDBDiskTableData::RestrictCompressions() {
  // What SaveMetadata and SaveMostUpdated write: anything else in a stored header is damage or
  // forgery (a bzip2 or PPM bomb would decompress to gigabytes on every read).
  using File = TZDBInternalDBTransactedAccessFile;
  if (FTableMetadataFile) {
    FTableMetadataFile->SetAllowedCompressions(File::CompressionBit(acaNone) |
                                               File::CompressionBit(acaZLIB));
  }
  if (FTableMostUpdatedFile) {
    FTableMostUpdatedFile->SetAllowedCompressions(File::CompressionBit(acaNone));
  }
}

void TZDBDiskTableData::CreateFiles() {
  TZDBDiskPageManager* pm = DiskPageManager();
  FTableLocksFile = std::make_unique<TZDBTableLocksFile>(pm);
  FTableLocksFile->CreateFile(LDiskDatabaseData->MaxSessionCount());
  FTableMetadataFile = std::make_unique<TZDBInternalDBTransactedAccessFile>(pm, kMetadataPageType);
  RestrictCompressions();
  FTableMetadataFile->CreateFile(kEngineSessionID);
  FTableMostUpdatedFile =
      std::make_unique<TZDBInternalDBTransactedAccessFile>(pm, kMostUpdatedPageType);
  RestrictCompressions();
  FTableMostUpdatedFile->CreateFile(kEngineSessionID);
}

void TZDBDiskTableData::OpenFiles(const TZDBStoredTableEntry& Entry) {
  TZDBDiskPageManager* pm = DiskPageManager();
  FTableLocksFile = std::make_unique<TZDBTableLocksFile>(pm);
  FTableLocksFile->OpenFile(Entry.LocksFilePageNo);
  FTableMetadataFile = std::make_unique<TZDBInternalDBTransactedAccessFile>(pm, kMetadataPageType);
  RestrictCompressions();
  FTableMetadataFile->OpenFile(Entry.MetadataFilePageNo);
  FTableMostUpdatedFile =
      std::make_unique<TZDBInternalDBTransactedAccessFile>(pm, kMostUpdatedPageType);
  RestrictCompressions();
  FTableMostUpdatedFile->OpenFile(Entry.MostUpdatedFilePageNo);
}

void TZDBDiskTableData::CreateManagers() {
  FFieldManager = std::make_unique<TZDBBaseFieldManager>(this);
  Env* env = LDiskDatabaseData->DatabaseEnv();
  FTemporaryPages =
      std::make_unique<TZDBTemporaryPageManager>(FDisableTempFiles, env ? env : Env::Default());
  FTemporaryPageManager = FTemporaryPages.get();
  FIndexManager = std::make_unique<TZDBBaseIndexManager>(this, FPageManager, FTemporaryPageManager);
  FConstraintManager = std::make_unique<TZDBBaseConstraintManager>(this);
  FRecordManager =
      std::make_unique<TZDBDiskRecordManager>(DiskPageManager(), FFieldManager.get(), FTableID);
  FRecordManager->SetOwnerLock(LLock);
  FBlobManager = std::make_unique<TZDBDiskBlobManager>(FPageManager, FFieldManager.get(),
                                                       FRecordManager.get());
}

void TZDBDiskTableData::SaveMetadata(int32_t SessionID) {
  TZDBMemoryStream stream;
  FFieldManager->SaveMetadata(stream);
  FIndexManager->SaveMetadata(stream);
  FConstraintManager->SaveMetadata(stream);
  DiskRecordManager()->SaveMetadata(stream);
  FBlobManager->SaveMetadata(stream);
  FTableMetadataFile->WriteFile(SessionID, stream.Memory(), static_cast<int32_t>(stream.Size()),
                                acaZLIB, 1);
}

void TZDBDiskTableData::LoadMetadata(int32_t SessionID) {
  // Sized by what the stored bytes yield, not by the size the header claims. The decoded
  // bytes are shared with the earlier opening of the table when the stored ones are the same.
  const int32_t start = FTableMetadataFile->StartPageNo();
  std::shared_ptr<const TZDBDecodedContent> content = FTableMetadataFile->ReadContentCached(
      SessionID, true, LDiskDatabaseData->DecodedMetadata(start));
  LDiskDatabaseData->KeepDecodedMetadata(start, content);
  TZDBMemoryStream stream;
  if (!content->Plain.empty())
    stream.Write(content->Plain.data(), static_cast<int64_t>(content->Plain.size()));
  stream.SetPosition(0);
  FFieldManager->LoadMetadata(stream);
  FBlobFieldsKnown = false;
  FIndexManager->LoadMetadata(stream);
  FConstraintManager->LoadMetadata(stream);
  DiskRecordManager()->LoadMetadata(stream);
  FBlobManager->LoadMetadata(stream);
}

void TZDBDiskTableData::SaveMostUpdated(int32_t SessionID) {
  WriteOtherSessionsCounters(SessionID);
  const int64_t capacity = (int64_t{FFieldManager->FieldDefs().Count()} * 8 + 8) * 4;
  const int64_t needed = FFieldManager->MostUpdatedSize() + TZDBDiskRecordManager::kMostUpdatedSize;
  if (needed > capacity) throw EZDBException(20164, "Invalid table header data");
  std::vector<uint8_t> buffer(static_cast<size_t>(needed), 0);
  int64_t offset = 0;
  FFieldManager->SaveMostUpdated(buffer.data(), needed, offset);
  DiskRecordManager()->SaveMostUpdated(buffer.data(), needed, offset);
  FTableMostUpdatedFile->WriteFile(SessionID, buffer.data(), static_cast<int32_t>(offset), acaNone,
                                   0);
  FLastUsedTableState = FRecordManager->TableState();
  if (FCountersPendingSession == SessionID) FCountersPendingSession = -1;
}

void TZDBDiskTableData::NoteCountersChanged(int32_t SessionID) {
  WriteOtherSessionsCounters(SessionID);
  FCountersPendingSession = SessionID;
  FLastUsedTableState = FRecordManager->TableState();
}

void TZDBDiskTableData::WritePendingCounters(int32_t SessionID) {
  if (FCountersPendingSession != SessionID || SessionID == -1) return;
  if (!FTableMostUpdatedFile || !FRecordManager) {
    FCountersPendingSession = -1;
    return;
  }
  SaveMostUpdated(SessionID);
}

void TZDBDiskTableData::ForgetPendingCounters(int32_t SessionID) noexcept {
  if (FCountersPendingSession == SessionID) FCountersPendingSession = -1;
}

void TZDBDiskTableData::LoadMostUpdated(int32_t SessionID) {
  if (!FTableMostUpdatedFile) throw EZDBException(20176, "Pointer is nil");
  TZDBDiskTablePagesCacheManager& bookkeeping = DiskPageManager()->TablePagesCacheManager();
  if (FCountersPendingSession == SessionID) {
    // The session's own counters wait in memory: its pages would give back exactly these once
    // written (while they wait, no other session has changed or loaded them, and in
    // multi-user mode the session holds the table's write lock, so no other process has
    // committed a change of the table).
    FLastUsedTableState = FRecordManager->TableState();
    bookkeeping.SetIsMostUpdatedLoaded(SessionID, FTableID, FLastUsedTableState);
    return;
  }
  WriteOtherSessionsCounters(SessionID);
  const bool synchronize = !bookkeeping.GetIsMostUpdatedLoaded(SessionID, FTableID);
  int32_t size = 0;
  int32_t decompressed = 0;
  TZDBCompressionAlgorithm algorithm = acaNone;
  bool just_read = false;
  FTableMostUpdatedFile->GetFileSize(SessionID, size, decompressed, algorithm, just_read,
                                     synchronize);
  std::vector<uint8_t> buffer(static_cast<size_t>(std::max(decompressed, 0)), 0);
  if (decompressed > 0)
    FTableMostUpdatedFile->ReadFile(SessionID, buffer.data(), decompressed, just_read);
  // Checked whole before either manager takes its part, so a damaged block changes nothing:
  // one autoincrement value per field, then the record manager's bytes.
  const int64_t fields = FFieldManager->FieldDefs().Count();
  const int64_t expected = 4 + 8 * fields + TZDBDiskRecordManager::kMostUpdatedSize;
  if (static_cast<int64_t>(buffer.size()) < expected || LoadI32(buffer.data()) != fields)
    throw EZDBException(20553, "Invalid table header data");
  int64_t offset = 0;
  FFieldManager->LoadMostUpdated(buffer.data(), expected, offset);
  DiskRecordManager()->LoadMostUpdated(buffer.data(), expected, offset);
  FLastUsedTableState = FRecordManager->TableState();
  bookkeeping.SetIsMostUpdatedLoaded(SessionID, FTableID, FLastUsedTableState);
}

void TZDBDiskTableData::LoadWithRepair(int32_t SessionID) {
  TZDBDiskRecordManager* records = DiskRecordManager();
  try {
    LoadMostUpdated(SessionID);
    records->ValidateRecordPageIndex(SessionID);
    return;
  } catch (const Exception&) {
    // Rebuilt below.
  }
  if (records->DiskRecordBufferSize() >= DiskPageManager()->PageDataSize())
    throw EZDBException(10512, "Cannot repair page index for large table. Table name: %s",
                        {"\"" + FTableName + "\""});
  try {
    records->RebuildRecordPageIndex(SessionID);
    // The last autoincrement values may be lost with the most-updated data: no value a record
    // holds may be handed out again.
    const TZDBFieldDefs& defs = FFieldManager->FieldDefs();
    std::vector<int32_t> autoincs;
    for (int32_t i = 0; i < defs.Count(); ++i)
      if (defs.GetFieldDef(i)->IsAutoinc()) autoincs.push_back(i);
    if (!autoincs.empty()) {
      ZDBMemPtr record(ZDBMemoryManager().AllocMem(std::max(records->RecordBufferSize(), 1)));
      TZDBNavigationInfo nav;
      nav.GetRecordMode = grmNext;
      nav.FirstPosition = true;
      nav.RecordBuffer = Bytes(record);
      for (;;) {
        records->GetRecordBuffer(SessionID, nav);
        if (nav.GetRecordResult != grrOK) break;
        for (int32_t field : autoincs) {
          if (IsNullFlagSet(Bytes(record), field)) continue;
          const TZDBFieldDef* def = defs.GetFieldDef(field);
          TZDBVariant value;
          value.SetData(Bytes(record) + def->MemoryOffset(), def->MemoryDataSize(),
                        def->BaseFieldType());
          FFieldManager->UpdateLastAutoinc(nullptr, field, value.AsInt64());
        }
        nav.FirstPosition = false;
        nav.LastPosition = false;
      }
    }
    SaveMetadata(SessionID);
    FTableMostUpdatedFile->InitFileHeader(SessionID);
    SaveMostUpdated(SessionID);
    ApplyChanges(SessionID, false);
  } catch (...) {
    try {
      CancelChanges(SessionID, false);
    } catch (...) {  // a failure here must not replace the error being raised
    }
    throw;
  }
}

// --- Creating, opening and closing -----------------------------------------------------------

void TZDBDiskTableData::CreateTable(TZDBBaseCursor* Cursor, TZDBFieldDefs& FieldDefs,
                                    TZDBIndexDefs& IndexDefs, TZDBConstraintDefs& ConstraintDefs) {
  TZDBTableLock lock(this);
  if (FieldDefs.Count() == 0)
    throw EZDBException(20128, "Error creating table - no fields were specified");
  CheckWritable(20540);
  // Creating replaces the definitions: cursors on the object would lose theirs.
  if (!FCursorList.empty())
    throw EZDBException(20577, "Cannot create table '%s'. Table is open by another dataset",
                        {FTableName});
  if (Cursor) {
    FTableName = Cursor->FTableName;
    FDisableTempFiles = Cursor->FDisableTempFiles;
  }
  FreeAll();
  FPageManager = DiskPageManager();
  FTableID = LDiskDatabaseData->GetNewObjectId();
  LDiskDatabaseData->LockTables();
  TZDBDiskPageManager* pm = DiskPageManager();
  std::exception_ptr error;
  // Two commits: first the table's own pages, named by no list yet, then the list naming them.
  // A commit that fails part way therefore never leaves the list naming pages that were not
  // written (at worst pages that nothing names, until a repair).
  bool pages_committed = false;
  try {
    CreateFiles();
    TZDBStoredTableEntry entry;
    entry.TableID = FTableID;
    entry.MetadataFilePageNo = FTableMetadataFile->StartPageNo();
    entry.MostUpdatedFilePageNo = FTableMostUpdatedFile->StartPageNo();
    entry.LocksFilePageNo = FTableLocksFile->StartPageNo();
    // In memory only for now; a name in use is refused before anything is built.
    LDiskDatabaseData->AddTableToList(FTableName, entry);
    CreateFieldDefs(FieldDefs);
    CreateIndexDefs(IndexDefs);
    CreateConstraintDefs(ConstraintDefs);
    CreateRecordManager();
    FBlobManager = std::make_unique<TZDBDiskBlobManager>(FPageManager, FFieldManager.get(),
                                                         FRecordManager.get());
    SaveMostUpdated(kEngineSessionID);
    DiskRecordManager()->CreateRecordPageIndex(kEngineSessionID);
    if (HasBlobFields()) FBlobManager->CreateBlobPageIndex(kEngineSessionID);
    FIndexManager->CreateIndexesByIndexDefs(nullptr);
    SaveMetadata(kEngineSessionID);
    pm->ApplyChanges(kEngineSessionID);
    pages_committed = true;
    LDiskDatabaseData->SaveTableList();
    pm->ApplyChanges(kEngineSessionID);
  } catch (...) {
    error = std::current_exception();
    // Nothing of the table stays: its pages go back and the list is read again.
    try {
      pm->CancelChanges(kEngineSessionID);
    } catch (...) {  // a failure here must not replace the error being raised
    }
    if (pages_committed) {
      try {
        // The list's page may have reached the file before the commit failed: the list must
        // not name the pages given back now.
        LDiskDatabaseData->ReloadTableList();
        std::string listed_name;
        for (const TZDBTableListItem& item : LDiskDatabaseData->TableListFile()->Items())
          if (item.TableID == FTableID) listed_name = item.TableName;
        if (!listed_name.empty()) LDiskDatabaseData->RemoveTableFromList(listed_name);
        DropStorage();
        pm->ApplyChanges(kEngineSessionID);
      } catch (...) {
        try {
          pm->CancelChanges(kEngineSessionID);
        } catch (...) {  // a failure here must not replace the error being raised
        }
      }
    }
    try {
      LDiskDatabaseData->ReloadTableList();
    } catch (...) {  // a failure here must not replace the error being raised
    }
  }
  // The table is not left open: the first cursor loads it.
  FreeAll();
  try {
    LDiskDatabaseData->UnlockTables();
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  if (error) std::rethrow_exception(error);
}

void TZDBDiskTableData::DropStorage() {
  DeleteAllIndexes(nullptr);
  FBlobManager->Delete(kEngineSessionID);
  DiskRecordManager()->Delete(kEngineSessionID);
  FTableMetadataFile->DeleteFile(kEngineSessionID);
  FTableMostUpdatedFile->DeleteFile(kEngineSessionID);
  FTableLocksFile->DeleteFile();
}

void TZDBDiskTableData::OpenTableFiles(TZDBBaseCursor* Cursor) {
  FDisableTempFiles = Cursor->FDisableTempFiles;
  FPageManager = DiskPageManager();
  const TZDBStoredTableEntry entry = LDiskDatabaseData->LookUpTable(FTableName);
  FTableID = entry.TableID;
  try {
    OpenFiles(entry);
  } catch (...) {
    FreeAll();
    throw;
  }
}

void TZDBDiskTableData::LoadTable(TZDBBaseCursor* Cursor) {
  const int32_t session = Cursor->SessionID();
  CreateManagers();
  LoadMetadata(session);
  DiskRecordManager()->Init(FFieldManager->FieldDefs().GetMemoryRecordBufferSize(),
                            DiskRecordSize());
  if (FIsRepairing)
    LoadWithRepair(session);
  else
    LoadMostUpdated(session);
  // A table opened for repair is read past its damaged records (which are counted).
  DiskRecordManager()->SetSkipDamaged(FIsRepairing);
  FExclusive = Cursor->FExclusive;
  FActive = true;
}

void TZDBDiskTableData::OpenTable(TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  if (Cursor == nullptr) throw EZDBException(20559, "Nil pointer occured");
  // The cursor's table lock is tried with the tables byte held, so that the table cannot be
  // dropped or renamed between looking it up and locking it. Between attempts the tables byte
  // and the database's lock are both given up: other processes change their lists of tables
  // and other threads work meanwhile, and the next attempt looks the table up again. Deleting
  // and renaming hold the tables byte for their whole change of the list; their opening waits
  // for the lock with it held (the lock manager's own retries).
  const bool take_tables = !FIsChangingTableList;
  for (int32_t attempt = 0;; ++attempt) {
    if (attempt > 0) SleepOutsideDatabase(kOpenLockDelayMS);
    if (take_tables) LDiskDatabaseData->LockTables(true);
    std::exception_ptr error;
    bool opened = false;
    try {
      opened = TryOpenTable(Cursor, take_tables ? 1 : kOpenLockTryCount,
                            !take_tables || attempt + 1 >= kOpenLockTryCount);
    } catch (...) {
      error = std::current_exception();
    }
    if (take_tables) {
      try {
        LDiskDatabaseData->UnlockTables();
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    }
    if (error) std::rethrow_exception(error);
    if (opened) return;
  }
}

void TZDBDiskTableData::SleepOutsideDatabase(int32_t DelayMS) {
  // A random delay from DelayMS/2 to DelayMS - 1, so that waiters do not retry in step.
  thread_local std::minstd_rand rng(std::random_device{}());
  const int32_t d = std::max(DelayMS / 2, 1);
  const int64_t ms = std::uniform_int_distribution<int32_t>(d, std::max(2 * d - 1, d))(rng);
  Env* env = DiskPageManager()->DatabaseFile()->GetEnv();
  TZDBReleasedLock released(&LDiskDatabaseData->CSect());
  env->SleepMilliseconds(ms);
}

bool TZDBDiskTableData::TryOpenTable(TZDBBaseCursor* Cursor, int32_t LockTries, bool LastAttempt) {
  if (!FCursorList.empty() && Cursor->FExclusive && !FExclusive)
    throw EZDBException(
        20242, "Cannot access table '%s' in exclusive mode. Table is open by another cursors",
        {FTableName});
  if (std::find(FCursorList.begin(), FCursorList.end(), Cursor) != FCursorList.end()) return true;
  FIsRepairing = Cursor->FIsRepairing;
  // The definition is read only under the cursor's table lock: a session changing it holds
  // the table exclusively, so it is never read half written or as it was before the change.
  const bool first = FCursorList.empty();
  if (first) OpenTableFiles(Cursor);
  FCursorList.push_back(Cursor);
  const TZDBLockType kind = Cursor->FExclusive ? ltX : ltIS;
  bool locked = !MultiUser();
  std::exception_ptr lock_error;
  if (!locked) {
    try {
      locked = LockTable(Cursor->SessionID(), kind, LockTries, kOpenLockDelayMS, true);
    } catch (...) {
      lock_error = std::current_exception();
    }
  }
  if (locked) {
    Cursor->FTableLockedByCursor = MultiUser();
    if (!first) return true;
    try {
      LoadTable(Cursor);
    } catch (...) {
      if (Cursor->FTableLockedByCursor) {
        Cursor->FTableLockedByCursor = false;
        BestEffort([&] { UnlockTable(Cursor->SessionID(), kind, true); });
      }
      FCursorList.erase(std::remove(FCursorList.begin(), FCursorList.end(), Cursor),
                        FCursorList.end());
      if (FCursorList.empty()) FreeAll();
      throw;
    }
    return true;
  }
  // Not open for this cursor: the table is loaded again (from the list of tables as it is
  // then) by the next attempt.
  FCursorList.erase(std::remove(FCursorList.begin(), FCursorList.end(), Cursor), FCursorList.end());
  if (FCursorList.empty()) FreeAll();
  if (lock_error) std::rethrow_exception(lock_error);
  if (!LastAttempt) return false;
  if (kind == ltX)
    throw EZDBException(20208,
                        "Cannot access table '%s' in exclusive mode. Table is open by another user",
                        {FTableName});
  throw EZDBException(20209, "Cannot open table '%s'. Table is locked", {FTableName});
}

void TZDBDiskTableData::CloseTable(TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  std::exception_ptr error;
  if (Cursor != nullptr && Cursor->FTableLockedByCursor) {
    Cursor->FTableLockedByCursor = false;
    if (MultiUser() && FTableLocksFile) {
      try {
        UnlockTable(Cursor->SessionID(), Cursor->FExclusive ? ltX : ltIS, true);
      } catch (...) {
        error = std::current_exception();
      }
    }
  }
  FCursorList.erase(std::remove(FCursorList.begin(), FCursorList.end(), Cursor), FCursorList.end());
  if (FCursorList.empty()) {
    // Counters still waiting in memory go among their session's pages before the managers go.
    if (FCountersPendingSession != -1) {
      try {
        WritePendingCounters(FCountersPendingSession);
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    }
    // A BLOB value still cached when the last cursor goes was never released by its user.
    if (FBlobManager) {
      try {
        FBlobManager->CheckBlobCacheReleased();
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    }
    FreeAll();
  }
  if (error) std::rethrow_exception(error);
}

// --- Deleting, emptying, renaming ------------------------------------------------------------

void TZDBDiskTableData::DeleteTable(TZDBBaseCursor* Cursor, bool DesignMode) {
  TZDBTableLock lock(this);
  TZDBTableData::DeleteTable(Cursor, DesignMode);
  if (Cursor == nullptr) throw EZDBException(20567, "Nil pointer occured");
  CheckWritable(20541);
  LDiskDatabaseData->LockTables();
  FIsChangingTableList = true;
  const bool exclusive = Cursor->FExclusive;
  Cursor->FExclusive = true;
  TZDBDiskPageManager* pm = DiskPageManager();
  std::exception_ptr error;
  bool listed = true;
  try {
    // Nobody else may have the table open; then it leaves the list first, in a commit of its
    // own, so that the list never names a table that is half gone.
    OpenTable(Cursor);
    LDiskDatabaseData->RemoveTableFromList(FTableName);
    pm->ApplyChanges(kEngineSessionID);
    listed = false;
  } catch (...) {
    error = std::current_exception();
    try {
      pm->CancelChanges(kEngineSessionID);
      LDiskDatabaseData->ReloadTableList();
    } catch (...) {  // a failure here must not replace the error being raised
    }
  }
  if (!listed) {
    // Its pages go back. A table that cannot be emptied completely (damaged pages) is gone all
    // the same: what was freed so far is freed, pages not reached stay allocated.
    try {
      DeleteAllIndexes(nullptr);
      FBlobManager->Delete(kEngineSessionID);
      DiskRecordManager()->Delete(kEngineSessionID);
      // The exclusive lock is a lock on a byte of the locks file: it goes before the file
      // does, or it would stay on a page that is no longer the table's.
      if (Cursor->FTableLockedByCursor) {
        Cursor->FTableLockedByCursor = false;
        UnlockTable(Cursor->SessionID(), ltX, true);
      }
      FTableMetadataFile->DeleteFile(kEngineSessionID);
      FTableMostUpdatedFile->DeleteFile(kEngineSessionID);
      FTableLocksFile->DeleteFile();
    } catch (...) {
      error = std::current_exception();
    }
  }
  try {
    CloseTable(Cursor);
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  if (!listed) {
    try {
      pm->ApplyChanges(kEngineSessionID);
    } catch (...) {
      if (!error) error = std::current_exception();
      try {
        pm->CancelChanges(kEngineSessionID);
      } catch (...) {  // a failure here must not replace the error being raised
      }
    }
  }
  FIsChangingTableList = false;
  Cursor->FExclusive = exclusive;
  try {
    LDiskDatabaseData->UnlockTables();
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  if (error) std::rethrow_exception(error);
}

void TZDBDiskTableData::RefuseIfExclusiveElsewhere(TZDBBaseCursor* Cursor) const {
  // The cursor's table lock does not keep out another cursor of the same session (a lock the
  // session holds is only counted again), nor anyone in single-user mode.
  const bool other = std::any_of(FCursorList.begin(), FCursorList.end(),
                                 [Cursor](const TZDBBaseCursor* c) { return c != Cursor; });
  if (FExclusive && other)
    throw EZDBException(
        20626, "Cannot open table '%s'. Table is open exclusively by another cursor", {FTableName});
}

void TZDBDiskTableData::EmptyTable(TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  if (Cursor == nullptr) throw EZDBException(20568, "Nil pointer occured");
  RefuseIfExclusiveElsewhere(Cursor);
  CheckWritable(20542);
  const bool exclusive = Cursor->FExclusive;
  Cursor->FExclusive = true;
  try {
    OpenTable(Cursor);
  } catch (...) {
    Cursor->FExclusive = exclusive;
    throw;
  }
  const int32_t session = Cursor->SessionID();
  const bool in_transaction = InTransaction(Cursor);
  std::exception_ptr error;
  try {
    TZDBTableData::EmptyTable(Cursor);
    FBlobManager->Empty(session);
    FRecordManager->Empty(session);
    SaveMostUpdated(session);
    ApplyChanges(session, in_transaction);
  } catch (...) {
    error = std::current_exception();
    // Half an emptying must not be applied later with the session's next change.
    if (!in_transaction) {
      try {
        CancelChanges(session, false);
      } catch (...) {  // a failure here must not replace the error being raised
      }
    }
  }
  try {
    CloseTable(Cursor);
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  Cursor->FExclusive = exclusive;
  if (error) std::rethrow_exception(error);
}

void TZDBDiskTableData::RenameTable(const std::string& NewTableName, TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  if (Cursor == nullptr) throw EZDBException(20569, "Nil pointer occured");
  RefuseIfExclusiveElsewhere(Cursor);
  CheckWritable(20556);
  LDiskDatabaseData->LockTables();
  FIsChangingTableList = true;
  const bool exclusive = Cursor->FExclusive;
  Cursor->FExclusive = true;
  TZDBDiskPageManager* pm = DiskPageManager();
  std::exception_ptr error;
  try {
    // Nobody else may have the table open, in this process or another.
    OpenTable(Cursor);
    CloseTable(Cursor);
    LDiskDatabaseData->RenameTableInList(FTableName, NewTableName);
    pm->ApplyChanges(kEngineSessionID);
    FTableName = NewTableName;
  } catch (...) {
    error = std::current_exception();
    try {
      pm->CancelChanges(kEngineSessionID);
      LDiskDatabaseData->ReloadTableList();
    } catch (...) {  // a failure here must not replace the error being raised
    }
  }
  FIsChangingTableList = false;
  Cursor->FExclusive = exclusive;
  try {
    LDiskDatabaseData->UnlockTables();
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  if (error) std::rethrow_exception(error);
}

// --- Changes of the definition ---------------------------------------------------------------

namespace {

std::unique_ptr<TDefinitionsBackup> BackUp(const TZDBBaseFieldManager& Fields,
                                           const TZDBBaseIndexManager& Indexes,
                                           const TZDBBaseConstraintManager& Constraints) {
  auto backup = std::make_unique<TDefinitionsBackup>();
  backup->Fields.Assign(Fields.FieldDefs());
  backup->Indexes.Assign(Indexes.IndexDefs());
  backup->Constraints.Assign(Constraints.ConstraintDefs());
  return backup;
}

}  // namespace

void TZDBDiskTableData::RenameField(const std::string& FieldName, const std::string& NewFieldName) {
  TZDBTableLock lock(this);
  CheckWritable(20557);
  const auto backup = BackUp(*FFieldManager, *FIndexManager, *FConstraintManager);
  TZDBTableData::RenameField(FieldName, NewFieldName);
  try {
    SaveMetadata(kEngineSessionID);
    DiskPageManager()->ApplyChanges(kEngineSessionID);
  } catch (...) {
    try {
      DiskPageManager()->CancelChanges(kEngineSessionID);
      FFieldManager->FieldDefs().Assign(backup->Fields);
      FFieldManager->RecalcFieldOffsets();
      FIndexManager->IndexDefs().Assign(backup->Indexes);
      FConstraintManager->ConstraintDefs().Assign(backup->Constraints);
    } catch (...) {  // a failure here must not replace the error being raised
    }
    throw;
  }
}

void TZDBDiskTableData::AddIndex(TZDBIndexDef& IndexDef, TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  if (!IndexDef.Temporary()) CheckWritable(20558);
  const int32_t session = SessionOf(Cursor);
  const bool in_transaction = InTransaction(Cursor);
  const auto backup = BackUp(*FFieldManager, *FIndexManager, *FConstraintManager);
  TZDBTableData::AddIndex(IndexDef, Cursor);
  try {
    if (!IndexDef.Temporary()) SaveMetadata(session);
    ApplyChanges(session, in_transaction);
  } catch (...) {
    // The definitions go back to what the file holds; the new index's pages go with the
    // session's changes (outside a transaction) or are given back (inside one).
    try {
      const int32_t id = IndexDef.ObjectID();
      if (in_transaction)
        FIndexManager->DropIndex(session, id);
      else
        CancelChanges(session, false);
      FIndexManager->CloseIndex(id);
      FIndexManager->IndexDefs().Assign(backup->Indexes);
      FConstraintManager->ConstraintDefs().Assign(backup->Constraints);
    } catch (...) {  // a failure here must not replace the error being raised
    }
    throw;
  }
}

void TZDBDiskTableData::DeleteIndex(int32_t IndexID, TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  const TZDBIndexDef* def =
      static_cast<const TZDBIndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(IndexID));
  const bool temporary = def != nullptr && def->Temporary();
  if (Cursor != nullptr && !temporary) CheckWritable(20560);
  const int32_t session = SessionOf(Cursor);
  const bool in_transaction = InTransaction(Cursor);
  const auto backup = BackUp(*FFieldManager, *FIndexManager, *FConstraintManager);
  TZDBTableData::DeleteIndex(IndexID, Cursor);
  if (Cursor == nullptr) return;
  try {
    if (!temporary) SaveMetadata(session);
    ApplyChanges(session, in_transaction);
  } catch (...) {
    // Outside a transaction the index's pages are still there once the session is cancelled:
    // its definition comes back with them.
    if (!in_transaction) {
      try {
        CancelChanges(session, false);
        FIndexManager->IndexDefs().Assign(backup->Indexes);
        FConstraintManager->ConstraintDefs().Assign(backup->Constraints);
      } catch (...) {  // a failure here must not replace the error being raised
      }
    }
    throw;
  }
}

// --- Table and record locks ------------------------------------------------------------------

bool TZDBDiskTableData::LockTable(int32_t SessionID, TZDBLockType LockType, int32_t TryCount,
                                  int32_t Delay, bool AllowXIRWAfterSIRW, TZDBTableLockWait* Wait) {
  if (!MultiUser()) return true;
  TZDBTableLock lock(this);
  if (!FTableLocksFile) throw EZDBException(20554, "Pointer is nil");
  const bool granted = LDiskDatabaseData->TableLockManager()->LockTable(
      SessionID, LockType, *FTableLocksFile, TryCount, Delay, false, AllowXIRWAfterSIRW, Wait);
  if (granted) {
    // The writer whose table locks just vanished may have died inside a commit: put it back
    // before any page of the table is trusted.
    if (LockType == ltS || LockType == ltRW) DiskPageManager()->CheckForInterruptedCommit();
    TZDBDiskTablePagesCacheManager& bookkeeping = DiskPageManager()->TablePagesCacheManager();
    if (LockType == ltS) bookkeeping.TableIsSLocked(SessionID, FTableID);
    // ltX keeps every other session out as ltRW does: what is loaded under it stays current.
    if (LockType == ltRW || LockType == ltX) bookkeeping.TableIsRWLocked(SessionID, FTableID);
    // A write under ltXIRW (a transaction, a batch) starts from the table as committed: what
    // was loaded while the session held no shared or read-write lock may be older than another
    // session's commit since, so it is not vouched for any more. (Transactions give their
    // ltXIRW back all at once, at commit or rollback, so it is not counted here.)
    if (LockType == ltXIRW) {
      bookkeeping.TableIsRWLocked(SessionID, FTableID);
      bookkeeping.TableIsRWUnlocked(SessionID, FTableID);
    }
  }
  return granted;
}

bool TZDBDiskTableData::UnlockTable(int32_t SessionID, TZDBLockType LockType, bool IgnoreIfNoLock) {
  if (!MultiUser()) return true;
  TZDBTableLock lock(this);
  if (!FTableLocksFile) throw EZDBException(20555, "Pointer is nil");
  const bool released = LDiskDatabaseData->TableLockManager()->UnlockTable(
      SessionID, LockType, *FTableLocksFile, IgnoreIfNoLock, false);
  if (released) {
    TZDBDiskTablePagesCacheManager& bookkeeping = DiskPageManager()->TablePagesCacheManager();
    if (LockType == ltS) bookkeeping.TableIsSUnlocked(SessionID, FTableID);
    if (LockType == ltRW || LockType == ltX) bookkeeping.TableIsRWUnlocked(SessionID, FTableID);
  }
  return released;
}

bool TZDBDiskTableData::LockRecord(int32_t SessionID, const TZDBPageItemID& RecordID,
                                   int32_t TryCount, int32_t Delay) {
  if (!MultiUser()) return true;
  TZDBTableLock lock(this);
  if (!FTableLocksFile) throw EZDBException(20564, "Pointer is nil");
  return LDiskDatabaseData->TableLockManager()->LockRecord(SessionID, *FTableLocksFile, RecordID,
                                                           TryCount, Delay);
}

bool TZDBDiskTableData::UnlockRecord(int32_t SessionID, const TZDBPageItemID& RecordID) {
  if (!MultiUser()) return true;
  TZDBTableLock lock(this);
  if (!FTableLocksFile) throw EZDBException(20565, "Pointer is nil");
  return LDiskDatabaseData->TableLockManager()->UnlockRecord(SessionID, *FTableLocksFile, RecordID);
}

bool TZDBDiskTableData::IsRecordLocked(int32_t SessionID, const TZDBPageItemID& RecordID) {
  if (!MultiUser()) return true;
  TZDBTableLock lock(this);
  if (!FTableLocksFile) throw EZDBException(20566, "Pointer is nil");
  return LDiskDatabaseData->TableLockManager()->IsRecordLocked(SessionID, *FTableLocksFile,
                                                               RecordID);
}

}  // namespace veltra
