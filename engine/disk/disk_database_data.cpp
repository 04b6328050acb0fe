#include "engine/disk/disk_database_data.h"

#include <algorithm>

#include "engine/core/scope_guard.h"
#include "engine/core/zdb_exception.h"
#include "engine/disk/disk_table_data.h"
#include "engine/storage/active_sessions_file.h"
#include "engine/storage/database_file.h"
#include "engine/storage/database_table_lock_manager.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/free_space_manager.h"
#include "engine/storage/internal_db_transacted_access_file.h"
#include "engine/storage/system_directory.h"
#include "engine/storage/table_list_file.h"
#include "engine/tables/base_cursor.h"
#include "engine/tables/database_session.h"

namespace veltra {

// Native errors this file raises from its own checks (misuse, missing internal files):
//   20543  CreateDatabase while the database is open
//   20544  the system directory names no sessions file
//   20545  the system directory names no list of tables
//   20546 20547 20548 20549 20550  LockTables, UnlockTables, GetNewObjectId, Commit,
//          TruncateDatabase on a closed database
//   20551 20552 20579  AddTableToList, GetTablesList, SaveTableList without a list of tables

TZDBDiskDatabaseData::TZDBDiskDatabaseData(const std::string& DatabaseFileName, Env* env)
    : TZDBDatabaseData(DatabaseFileName), LEnv(env) {}

TZDBDiskDatabaseData::~TZDBDiskDatabaseData() {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  // Sessions still registered may be gone already: they are not touched. Their session bytes
  // are byte-range locks of the file and go with it.
  FSessionList.clear();
  CloseDatabase();
}

bool TZDBDiskDatabaseData::Exclusive() const {
  return LDiskPageManager != nullptr && LDiskPageManager->Exclusive();
}

std::shared_ptr<const TZDBDecodedContent> TZDBDiskDatabaseData::DecodedMetadata(
    int32_t StartPageNo) const {
  const auto it = FDecodedMetadata.find(StartPageNo);
  return it != FDecodedMetadata.end() ? it->second : nullptr;
}

void TZDBDiskDatabaseData::KeepDecodedMetadata(int32_t StartPageNo,
                                               std::shared_ptr<const TZDBDecodedContent> Content) {
  if (FDecodedMetadata.size() >= kDecodedMetadataLimit && !FDecodedMetadata.count(StartPageNo))
    FDecodedMetadata.clear();
  FDecodedMetadata[StartPageNo] = std::move(Content);
}

bool TZDBDiskDatabaseData::Encrypted() const {
  return LDiskPageManager != nullptr ? LDiskPageManager->Encrypted() : !FPassword.Password.Empty();
}

void TZDBDiskDatabaseData::CheckOpened(int32_t Code) const {
  if (!IsOpened()) throw EZDBException(Code, "Error - database file is not opened.");
}

// --- Creating, opening, closing --------------------------------------------------------------

void TZDBDiskDatabaseData::CreateDatabase() {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  if (IsOpened())
    throw EZDBException(20543, "Error - database file %s is in use.", {FDatabaseName});
  auto pm = std::make_unique<TZDBDiskPageManager>(LEnv);
  pm->CreateAndOpenDatabase(FDatabaseName, FPassword, static_cast<uint16_t>(FPageSize),
                            static_cast<uint16_t>(FPageCountInExtent));
  try {
    TZDBSystemDirectory directory(pm.get());
    directory.CreateDirectory();
    TZDBActiveSessionsFile sessions(pm.get());
    const int32_t sessions_page = sessions.CreateFile(FMaxSessionCount);
    TZDBTableListFile tables(pm.get());
    const int32_t tables_page = tables.CreateFile();
    tables.Save();
    directory.CreateFile(dbftActiveSessionsList, sessions_page);
    directory.CreateFile(dbftTablesList, tables_page);
    directory.SaveDirectory();
    pm->ApplyChanges(kEngineSessionID);
    pm->FlushFile();
  } catch (...) {
    // The file is closed next; the creation's error is the one reported.
    BestEffort([&] { pm->CancelChanges(kEngineSessionID); });
    pm->CloseDatabase();
    throw;
  }
  pm->CloseDatabase();
}

void TZDBDiskDatabaseData::ApplyOpenSettings(const TZDBDatabaseOpenSettings& Settings) {
  SetReadOnly(Settings.ReadOnly);
  SetMaxSessionCount(Settings.MaxSessionCount);
  SetPassword(Settings.Password);
  SetPageSize(Settings.PageSize);
  SetPageCountInExtent(Settings.PageCountInExtent);
  SetSessionName(Settings.SessionName);
}

TZDBDatabaseOpenResult TZDBDiskDatabaseData::OpenResult() const {
  TZDBDatabaseOpenResult r;
  r.ReadOnly = FReadOnly;
  r.MultiUser = FMultiUser;
  r.RepairNeeded = FRepairNeeded;
  r.FileVersion = LDiskPageManager != nullptr ? LDiskPageManager->DBHeader().Version : 0;
  r.Password = FPassword;
  r.PageSize = FPageSize;
  r.PageCountInExtent = FPageCountInExtent;
  r.MaxSessionCount = FMaxSessionCount;
  return r;
}

void TZDBDiskDatabaseData::OpenDatabase(TZDBDatabaseSession* Session) {
  auto pm = std::make_unique<TZDBDiskPageManager>(LEnv);
  bool read_only = FReadOnly;
  bool repair_needed = false;
  bool multi_user = Session->MultiUser();
  try {
    pm->OpenDatabase(FDatabaseName, FPassword, read_only, repair_needed, Session->Exclusive(),
                     multi_user);
    auto directory = std::make_unique<TZDBSystemDirectory>(pm.get());
    directory->LoadDirectory();
    const int32_t sessions_page = directory->GetFileFirstPageNo(dbftActiveSessionsList);
    if (sessions_page < 0) throw EZDBException(20544, "Invalid database format");
    const int32_t tables_page = directory->GetFileFirstPageNo(dbftTablesList);
    if (tables_page < 0) throw EZDBException(20545, "Invalid database format");
    auto sessions = std::make_unique<TZDBActiveSessionsFile>(pm.get());
    sessions->OpenFile(sessions_page);
    auto tables = std::make_unique<TZDBTableListFile>(pm.get());
    tables->OpenFile(tables_page);
    tables->Load();
    auto locks =
        std::make_unique<TZDBDatabaseTableLockManager>(sessions->MaxSessionCount(), pm.get());
    // A thread waiting for a table or record lock must not keep the other threads of the
    // process out of the database (one of them may be the holder it waits for).
    locks->SetOuterLock(&FCSect);
    // Everything is in place: take it over.
    FPassword = pm->Password();
    FPageSize = pm->PageSize();
    FPageCountInExtent = pm->DBHeader().PageCountInExtent;
    FMaxSessionCount = sessions->MaxSessionCount();
    FReadOnly = read_only;
    FMultiUser = multi_user;
    FRepairNeeded = repair_needed;
    FRequestedMultiUser = Session->MultiUser();
    FSystemDir = std::move(directory);
    FActiveSessionsFile = std::move(sessions);
    FTableListFile = std::move(tables);
    FTableLockManager = std::move(locks);
    LDiskPageManager = pm.get();
    pm->SetChangesListener(this);
    SetPageManager(std::move(pm));
  } catch (...) {
    pm->CloseDatabase();
    throw;
  }
}

void TZDBDiskDatabaseData::CloseDatabase() noexcept {
  // Tables first: their managers hold pages and index objects of the page manager.
  while (!FTableDataList.empty()) {
    std::unique_ptr<TZDBTableData> table = std::move(FTableDataList.back());
    FTableDataList.pop_back();
    table.reset();
  }
  FDecodedMetadata.clear();
  FTableListFile.reset();
  FActiveSessionsFile.reset();
  FSystemDir.reset();
  FTableLockManager.reset();
  if (LDiskPageManager != nullptr) {
    LDiskPageManager->CloseDatabase();
    LDiskPageManager = nullptr;
  }
  SetPageManager(nullptr);
  FSingleUserConnected = false;
}

void TZDBDiskDatabaseData::ConnectSession(TZDBDatabaseSession* Session) {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  if (std::find(FSessionList.begin(), FSessionList.end(), Session) != FSessionList.end()) return;
  const bool opened_now = !IsOpened();
  if (opened_now) {
    OpenDatabase(Session);
  } else if (Session->MultiUser() != FRequestedMultiUser) {
    throw EZDBException(20235,
                        "Cannot open database in multi-user and signle-user mode at the same time");
  }
  try {
    int32_t session_id = 0;
    if (FMultiUser) {
      session_id = FActiveSessionsFile->MultiUserConnect();
    } else if (!FSingleUserConnected && FSessionList.empty()) {
      // The process takes every session byte; when another process holds one, this process
      // only reads.
      if (FActiveSessionsFile->SingleUserConnect())
        FSingleUserConnected = true;
      else
        FReadOnly = true;
    }
    Session->SetSessionID(session_id);
    Session->SetRepairNeeded(FRepairNeeded);
    Session->SetMultiUser(FMultiUser);
    Session->SetReadOnly(FReadOnly);
    FSessionList.push_back(Session);
  } catch (...) {
    if (opened_now && FSessionList.empty()) CloseDatabase();
    throw;
  }
}

void TZDBDiskDatabaseData::DisconnectSession(TZDBDatabaseSession* Session) {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  auto it = std::find(FSessionList.begin(), FSessionList.end(), Session);
  if (it == FSessionList.end()) return;
  const int32_t session_id = Session->SessionID();
  const bool shares_id = std::any_of(
      FSessionList.begin(), FSessionList.end(),
      [&](TZDBDatabaseSession* s) { return s != Session && s->SessionID() == session_id; });
  std::exception_ptr error;
  // An open transaction of the session goes, unless another session works under the same
  // identifier (single-user sessions all have 0) and may still commit it.
  if (Session->InTransaction() && !shares_id) {
    try {
      Rollback(session_id);
    } catch (...) {
      error = std::current_exception();
    }
    Session->SetInTransaction(false);
  }
  // Every table and record lock the session still holds goes with it. One that cannot be
  // released keeps its byte in the locks file, and the session's item in the lock manager: the
  // session byte is then kept too, so that no later session gets this identifier with locks
  // it never took (the byte goes when the file is closed).
  bool locks_left = false;
  if (FMultiUser && FTableLockManager && session_id >= 0) {
    try {
      locks_left = !FTableLockManager->ReleaseSessionLocks(session_id);
    } catch (...) {
      locks_left = true;
      if (!error) error = std::current_exception();
    }
    if (locks_left && !error)
      error = std::make_exception_ptr(EZDBException(20201, "Some table locks still exist"));
  }
  try {
    if (FMultiUser) {
      if (!locks_left) FActiveSessionsFile->MultiUserDisconnect(session_id);
    } else if (FSessionList.size() == 1 && FSingleUserConnected) {
      FSingleUserConnected = false;
      FActiveSessionsFile->SingleUserDisconnect();
    }
  } catch (...) {
    if (!DesignTimeMode() && !error) error = std::current_exception();
  }
  FSessionList.erase(std::find(FSessionList.begin(), FSessionList.end(), Session));
  Session->SetSessionID(-1);
  // Each leaving session's locks were checked above; locks kept then go with the file.
  if (FSessionList.empty()) CloseDatabase();
  if (error) std::rethrow_exception(error);
}

bool TZDBDiskDatabaseData::FreeIfNoSessionsConnected() {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  return FSessionList.empty();
}

// --- Tables ----------------------------------------------------------------------------------

TZDBTableListFile& TZDBDiskDatabaseData::TableList(int32_t Code) {
  if (!FTableListFile || !FTableListFile->IsOpened()) throw EZDBException(Code, "Pointer is nil");
  return *FTableListFile;
}

void TZDBDiskDatabaseData::GetTablesList(std::vector<std::string>& List) {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  TableList(20552).GetTablesList(List);
}

TZDBTableData* TZDBDiskDatabaseData::CreateTableData(TZDBBaseCursor* Cursor) {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  auto table = std::make_unique<TZDBDiskTableData>(this);
  if (Cursor) table->SetTableName(Cursor->FTableName);
  return AddTableData(std::move(table));
}

void TZDBDiskDatabaseData::AddTableToList(const std::string& TableName,
                                          const TZDBStoredTableEntry& Entry) {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  TZDBTableListFile& list = TableList(20551);
  list.Load();
  list.AddTable(Entry.TableID, TableName, Entry.MetadataFilePageNo, Entry.MostUpdatedFilePageNo,
                Entry.LocksFilePageNo);
}

void TZDBDiskDatabaseData::SaveTableList() {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  TableList(20579).Save();
}

TZDBStoredTableEntry TZDBDiskDatabaseData::LookUpTable(const std::string& TableName) {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  TZDBStoredTableEntry entry;
  TZDBTableListFile& list = TableList(20129);
  list.Load();
  list.OpenTable(TableName, entry.TableID, entry.MetadataFilePageNo, entry.MostUpdatedFilePageNo,
                 entry.LocksFilePageNo);
  return entry;
}

void TZDBDiskDatabaseData::RemoveTableFromList(const std::string& TableName) {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  TZDBTableListFile& list = TableList(20130);
  list.Load();
  list.RemoveTable(TableName);
  list.Save();
}

void TZDBDiskDatabaseData::RenameTableInList(const std::string& TableName,
                                             const std::string& NewTableName) {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  TZDBTableListFile& list = TableList(20131);
  list.Load();
  list.RenameTable(TableName, NewTableName);
  list.Save();
}

void TZDBDiskDatabaseData::ReloadTableList() {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  if (FTableListFile && FTableListFile->IsOpened()) FTableListFile->Load();
}

// --- Locks, identifiers, transactions --------------------------------------------------------

void TZDBDiskDatabaseData::LockTables(bool ReleaseWhileWaiting) {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  CheckOpened(20546);
  TZDBDiskPageManager* pm = LDiskPageManager;
  TZDBReleaseWhileWaiting wait(ReleaseWhileWaiting ? &FCSect : nullptr);
  if (!ZDBRetryLoop(
          kTablesLockTryCount, kTablesLockDelayMS, [pm] { return pm->LockTables(); }, LEnv))
    throw EZDBException(20210, "Database tables are locked");
}

void TZDBDiskDatabaseData::UnlockTables() {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  CheckOpened(20547);
  if (!LDiskPageManager->UnlockTables())
    throw EZDBException(20211, "Cannot unlock database tables");
}

int32_t TZDBDiskDatabaseData::GetNewObjectId() {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  CheckOpened(20548);
  return LDiskPageManager->GetNextObjectID(5, 100);
}

void TZDBDiskDatabaseData::Commit(int32_t SessionID, bool DoFlushBuffers) {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  CheckOpened(20549);
  FLateCommitError.clear();
  LDiskPageManager->TakeLateCommitError();  // an earlier change's, not this commit's
  if (FMultiUser) {
    if (!FTableLockManager->AddRWLocksBeforeCommit(SessionID))
      throw EZDBException(20233, "Cannot commit changes. Locks of modified tables failed");
    try {
      CommitPages(SessionID, DoFlushBuffers);
    } catch (...) {
      // A failed commit gives the session its changes back, still pending: the transaction
      // keeps its exclusive-intent and record locks, so that nobody else writes the tables
      // before it is committed again or rolled back. Only the commit's read-write locks go
      // (readers may go on; the next commit takes them again).
      BestEffort([&] { FTableLockManager->ReleaseLocksOfKind(SessionID, ltRW); });
      throw;
    }
    // The commit has happened: a lock that cannot be given back now is reported as a late
    // error, never as a failed commit (the caller would apply the transaction twice).
    std::string late = LDiskPageManager->TakeLateCommitError();
    try {
      if (!FTableLockManager->ClearTransactionLocks(SessionID) && late.empty())
        late = "The transaction's table locks could not all be released";
    } catch (const std::exception& e) {
      if (late.empty()) late = e.what();
    }
    FLateCommitError = std::move(late);
    return;
  }
  CommitPages(SessionID, DoFlushBuffers);
  FLateCommitError = LDiskPageManager->TakeLateCommitError();
}

void TZDBDiskDatabaseData::CommitPages(int32_t SessionID, bool DoFlushBuffers) {
  // The transaction's changes are complete and nothing shared is half changed: the wait for
  // the header byte (another process commits) leaves the database to the other threads of the
  // process, as the waits for the commit's table locks do.
  TZDBReleaseWhileWaiting wait(&FCSect);
  // Every commit of a database file is durable when it returns (the page manager syncs the
  // file before its commit point and the journal at it), so flushing is never needed after
  // it: a sync there would cost a fourth fdatasync and, failing, would report a commit that
  // has happened as failed.
  TZDBDatabaseData::Commit(SessionID, DoFlushBuffers);
}

void TZDBDiskDatabaseData::BeforeApplyChanges(int32_t session_id) {
  for (const auto& table : FTableDataList)
    if (auto* disk = dynamic_cast<TZDBDiskTableData*>(table.get()))
      disk->WritePendingCounters(session_id);
}

void TZDBDiskDatabaseData::ChangesCancelled(int32_t session_id) noexcept {
  for (const auto& table : FTableDataList)
    if (auto* disk = dynamic_cast<TZDBDiskTableData*>(table.get()))
      disk->ForgetPendingCounters(session_id);
}

void TZDBDiskDatabaseData::Rollback(int32_t SessionID) {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  if (FMultiUser && FTableLockManager) FTableLockManager->ClearTransactionLocks(SessionID);
  TZDBDatabaseData::Rollback(SessionID);
}

void TZDBDiskDatabaseData::FlushBuffers() {
  TZDBDiskPageManager* pm = LDiskPageManager;
  if (pm != nullptr) pm->FlushFile();
}

void TZDBDiskDatabaseData::TruncateDatabase() {
  TZDBDiskPageManager* pm = LDiskPageManager;
  if (pm == nullptr) throw EZDBException(20550, "Error - database file is not opened.");
  pm->TruncateDatabase();
}

bool TZDBDiskDatabaseData::GetSuppressDBHeaderErrors() const {
  return LDiskPageManager != nullptr && LDiskPageManager->FreeSpaceManager() != nullptr &&
         LDiskPageManager->FreeSpaceManager()->SuppressDBHeaderErrors();
}

void TZDBDiskDatabaseData::SetSuppressDBHeaderErrors(bool Value) {
  if (LDiskPageManager != nullptr && LDiskPageManager->FreeSpaceManager() != nullptr)
    LDiskPageManager->FreeSpaceManager()->SetSuppressDBHeaderErrors(Value);
}

}  // namespace veltra
