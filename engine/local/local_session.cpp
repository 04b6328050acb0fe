/*
 * Connects a local session to a database object shared through the process list: the in-memory or
 * temporary database, or a database-file object found by file and session name, or created when
 * none exists. Lookups, connecting and disconnecting run under the list's recursive lock. The
 * session keeps a list of its cursors so that disconnecting closes their tables before the
 * database drops the session. A new file object gets the session's open settings, and after
 * connecting the session takes back the values the file object reports. A transaction is a flag on
 * the session; commit and rollback go to the database, and a database that is not a file then has
 * each table apply the session's changes.
 */
#include "engine/local/local_session.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

#include "engine/core/zdb_exception.h"
#include "engine/disk/disk_database_data.h"
#include "engine/local/local_cursor.h"
#include "engine/local/local_database_list.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/tables/meta_object_def.h"
#include "engine/tables/table_data.h"

namespace veltra {

// Errors of disconnecting are swallowed; each cursor still registered is then told to detach from
// the session.
TZDBLocalSession::~TZDBLocalSession() {
  try {
    SetConnected(false);
  } catch (...) {  // a destructor cannot raise; the database closes with its last session
  }
  for (TZDBLocalCursor* cursor : LCursors) cursor->DetachSession();
}

// A cursor is listed once, however often it registers.
void TZDBLocalSession::RegisterCursor(TZDBLocalCursor* Cursor) {
  if (std::find(LCursors.begin(), LCursors.end(), Cursor) == LCursors.end())
    LCursors.push_back(Cursor);
}

void TZDBLocalSession::UnregisterCursor(TZDBLocalCursor* Cursor) {
  LCursors.erase(std::remove(LCursors.begin(), LCursors.end(), Cursor), LCursors.end());
}

// Null when not connected, or when the connected database is not a database-file object.
TZDBDiskDatabaseData* TZDBLocalSession::DiskDatabaseData() const {
  return dynamic_cast<TZDBDiskDatabaseData*>(LDatabaseData);
}

// 0 when there is no file object or it has no page manager.
double TZDBLocalSession::FileVersion() const {
  TZDBDiskDatabaseData* disk = DiskDatabaseData();
  if (disk == nullptr || disk->DiskPageManager() == nullptr) return 0;
  return disk->DiskPageManager()->DBHeader().Version;
}

void TZDBLocalSession::ApplyOpenSettings(const TZDBDatabaseOpenSettings& Settings) {
  FPassword = Settings.Password;
  FPageSize = Settings.PageSize;
  FPageCountInExtent = Settings.PageCountInExtent;
  SetMaxSessionCount(Settings.MaxSessionCount);
  SetReadOnly(Settings.ReadOnly);
  SetExclusive(Settings.Exclusive);
  SetMultiUser(Settings.MultiUser);
  // The session name is taken only in multi-user mode; otherwise the session keeps its current
  // name.
  if (Settings.MultiUser) SetSessionName(Settings.SessionName);
}

TZDBDatabaseOpenSettings TZDBLocalSession::OpenSettings() const {
  TZDBDatabaseOpenSettings s;
  s.Password = FPassword;
  s.PageSize = FPageSize;
  s.PageCountInExtent = FPageCountInExtent;
  s.MaxSessionCount = FMaxSessionCount;
  s.ReadOnly = FReadOnly;
  s.Exclusive = Exclusive();
  s.MultiUser = MultiUser();
  s.SessionName = SessionName();
  return s;
}

TZDBDatabaseOpenResult TZDBLocalSession::OpenResult() const {
  TZDBDatabaseOpenResult r;
  if (TZDBDiskDatabaseData* disk = DiskDatabaseData()) r = disk->OpenResult();
  // The session's own mode: a file opened by another process's single user only reads here.
  r.ReadOnly = ReadOnly();
  r.MultiUser = MultiUser();
  r.RepairNeeded = RepairNeeded();
  return r;
}

// --- Finding the shared database -------------------------------------------------------------

TZDBDatabaseData* TZDBLocalSession::FindDatabase() {
  TZDBDatabaseDataList& list = ZDBLocalDatabaseList();
  // The caller holds the list's lock, so no other thread adds or frees a database between this
  // lookup and its use.
  VELTRA_ASSERT_LOCK_HELD(list.CSect().HeldByThisThread());
  // The in-memory and temporary databases are matched by their fixed names alone, whatever file or
  // session name this session has.
  if (IsTemporaryDatabase())
    return list.FindFirst([](TZDBDatabaseData* db) {
      return SameDefName(db->DatabaseName(), kTemporaryDatabaseName);
    });
  if (IsMemoryDatabase())
    return list.FindFirst([](TZDBDatabaseData* db) {
      return SameDefName(db->DatabaseName(), kMemoryDatabaseName);
    });
  return list.FindFirst([this](TZDBDatabaseData* db) {
    // Only database-file objects: a file named like "TEMP" is not the temporary database.
    return dynamic_cast<TZDBDiskDatabaseData*>(db) != nullptr &&
           SameDefName(db->DatabaseName(), FDatabaseFileName) &&
           SameDefName(db->SessionName(), FSessionName);
  });
}

// Created tells the caller whether the object is new, so a caller that needed it only briefly can
// free it again.
TZDBDatabaseData* TZDBLocalSession::FindOrCreateDatabase(bool& Created) {
  TZDBDatabaseDataList& list = ZDBLocalDatabaseList();
  // The lock is recursive: Connect, CreateDatabase and GetTablesList already hold it when they
  // call here.
  std::lock_guard<TZDBRecursiveLock> lock(list.CSect());
  Created = false;
  if (TZDBDatabaseData* db = FindDatabase()) return db;
  auto db = std::make_unique<TZDBDiskDatabaseData>(FDatabaseFileName);
  // A new file object is given this session's open settings before it joins the list.
  db->ApplyOpenSettings(OpenSettings());
  Created = true;
  return list.Add(std::move(db));
}

// --- Connecting ------------------------------------------------------------------------------

void TZDBLocalSession::SetConnected(bool Value) {
  // Setting the current state again does nothing.
  if (Value == GetConnected()) return;
  if (Value)
    Connect();
  else
    Disconnect();
}

void TZDBLocalSession::Connect() {
  TZDBDatabaseDataList& list = ZDBLocalDatabaseList();
  // Held across find, create and connect, so two sessions of the same file cannot each create an
  // object for it.
  std::lock_guard<TZDBRecursiveLock> lock(list.CSect());
  bool created = false;
  TZDBDatabaseData* db = FindOrCreateDatabase(created);
  try {
    db->ConnectSession(this);
  } catch (...) {
    // A file object nobody else uses goes again.
    if (dynamic_cast<TZDBDiskDatabaseData*>(db) != nullptr) list.FreeIfNoSessionsConnected(db);
    throw;
  }
  LDatabaseData = db;
  FReadOnly = db->ReadOnly();
  if (TZDBDiskDatabaseData* disk = DiskDatabaseData()) {
    // Other threads of the process work on the same file object meanwhile (its header is read
    // again by their commits).
    std::unique_lock<TZDBRecursiveLock> db_lock(disk->CSect());
    // An encrypted file whose object already holds a non-empty password rejects a session with any
    // other password; Disconnect then runs without the database's lock held here.
    if (disk->Encrypted() && !disk->Password().Password.Empty() &&
        disk->Password().Password != FPassword.Password) {
      db_lock.unlock();
      try {
        Disconnect();
      } catch (...) {  // the wrong password is the error to report
      }
      throw EZDBException(20298, "Database password is invalid.");
    }
    // The session's settings are replaced by the values the file object reports for the open file.
    const TZDBDatabaseOpenResult result = disk->OpenResult();
    FPassword = result.Password;
    FPageSize = result.PageSize;
    FPageCountInExtent = result.PageCountInExtent;
    FMaxSessionCount = result.MaxSessionCount;
  }
}

void TZDBLocalSession::Disconnect() {
  TZDBDatabaseDataList& list = ZDBLocalDatabaseList();
  std::lock_guard<TZDBRecursiveLock> lock(list.CSect());
  // Used without a null check: Disconnect needs a connected session, which SetConnected and
  // Connect make sure of.
  TZDBDatabaseData* db = LDatabaseData;
  const bool file = DiskDatabaseData() != nullptr;
  std::exception_ptr error;
  // The session's cursors close their tables while the database is still there.
  for (TZDBLocalCursor* cursor : std::vector<TZDBLocalCursor*>(LCursors)) {
    try {
      cursor->CloseTable();
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  }
  // Cleared before DisconnectSession, so it is null whether or not that call raises.
  LDatabaseData = nullptr;
  try {
    db->DisconnectSession(this);
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  // The database rolled back the open transaction of the session (a file), or there is no
  // transaction left to end ("MEMORY", "TEMP").
  FInTransaction = false;
  // Only file objects go; the in-memory and temporary databases stay in the list.
  if (file) list.FreeIfNoSessionsConnected(db);
  if (error) std::rethrow_exception(error);
}

// --- Database operations ---------------------------------------------------------------------

void TZDBLocalSession::CreateDatabase() {
  TZDBDatabaseDataList& list = ZDBLocalDatabaseList();
  std::lock_guard<TZDBRecursiveLock> lock(list.CSect());
  // Refuses a database already in the list under this session's names, for example a file another
  // session has open.
  if (FindDatabase() != nullptr)
    throw EZDBException(20092, "Cannot create database. Database is already open");
  bool created = false;
  TZDBDatabaseData* db = FindOrCreateDatabase(created);
  std::exception_ptr error;
  try {
    db->CreateDatabase();
  } catch (...) {
    error = std::current_exception();
  }
  // The object made only to create the file is freed whether or not creation succeeded; any error
  // is raised afterwards.
  list.Free(db);
  if (error) std::rethrow_exception(error);
}

void TZDBLocalSession::TruncateDatabase() {
  if (TZDBDiskDatabaseData* disk = DiskDatabaseData()) disk->TruncateDatabase();
}

bool TZDBLocalSession::GetSuppressDBHeaderErrors() {
  TZDBDiskDatabaseData* disk = DiskDatabaseData();
  return disk != nullptr && disk->GetSuppressDBHeaderErrors();
}

void TZDBLocalSession::SetSuppressDBHeaderErrors(bool Value) {
  if (TZDBDiskDatabaseData* disk = DiskDatabaseData()) disk->SetSuppressDBHeaderErrors(Value);
}

void TZDBLocalSession::GetTablesList(std::vector<std::string>& List) {
  if (LDatabaseData != nullptr) {
    LDatabaseData->GetTablesList(List);
    return;
  }
  // Not connected: ask a database that is open in the process; a file object made only for
  // the question goes again.
  TZDBDatabaseDataList& list = ZDBLocalDatabaseList();
  std::lock_guard<TZDBRecursiveLock> lock(list.CSect());
  bool created = false;
  TZDBDatabaseData* db = FindOrCreateDatabase(created);
  std::exception_ptr error;
  try {
    db->GetTablesList(List);
  } catch (...) {
    error = std::current_exception();
  }
  // Only an object created for this question is handed back; one found open for other sessions
  // stays.
  if (created) list.FreeIfNoSessionsConnected(db);
  if (error) std::rethrow_exception(error);
}

// Names compare with SameDefName, as the list lookups do.
bool TZDBLocalSession::TableExists(const std::string& TableName) {
  std::vector<std::string> names;
  GetTablesList(names);
  for (const std::string& name : names)
    if (SameDefName(name, TableName)) return true;
  return false;
}

// --- Transactions ----------------------------------------------------------------------------

void TZDBLocalSession::StartTransaction() { FInTransaction = true; }

void TZDBLocalSession::ApplyTableChanges() {
  // Does nothing when not connected or connected to a file; otherwise each table of the database
  // applies this session's changes under the database's lock.
  if (LDatabaseData == nullptr || DiskDatabaseData() != nullptr) return;
  std::lock_guard<TZDBRecursiveLock> lock(LDatabaseData->CSect());
  for (const auto& table : LDatabaseData->TableDataList()) table->ApplyChanges(FSessionID, false);
}

void TZDBLocalSession::Commit(bool DoFlushBuffers) {
  if (!FInTransaction)
    throw EZDBException(20229, "Database is not within a transaction. Cannot perform operation");
  // Cleared first, so a warning from an earlier commit is not reported again.
  FCommitWarning.clear();
  if (LDatabaseData != nullptr) {
    std::lock_guard<TZDBRecursiveLock> lock(LDatabaseData->CSect());
    // Raises only when the commit did not happen (the transaction stays open, its changes
    // pending, for a retry or a rollback).
    LDatabaseData->Commit(FSessionID, DoFlushBuffers);
    ApplyTableChanges();
    // The error the database kept from late in the commit becomes the warning; the commit itself
    // stands.
    FCommitWarning = LDatabaseData->TakeLateCommitError();
  }
  // Reached only when Commit did not raise, so a failed commit leaves the transaction open.
  FInTransaction = false;
}

void TZDBLocalSession::Rollback() {
  if (!FInTransaction)
    throw EZDBException(20229, "Database is not within a transaction. Cannot perform operation");
  // When not connected, only the transaction flag is cleared.
  if (LDatabaseData != nullptr) {
    LDatabaseData->Rollback(FSessionID);
    ApplyTableChanges();
  }
  FInTransaction = false;
}

void TZDBLocalSession::FlushBuffers() {
  if (LDatabaseData != nullptr) LDatabaseData->FlushBuffers();
}

}  // namespace veltra
