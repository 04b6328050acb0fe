// TZDBDatabaseData: the one shared object of an open database (a file, the in-memory database,
// the temporary database): its sessions, its open tables (owned), its page manager (owned;
// none for some kinds) and new object identifiers. Its critical section is the lock of every
// table of the database. TZDBDatabaseDataList is the process-wide, thread-safe list of these
// objects; it owns them, and a database object leaves it when destroyed. Lock order: the
// list's lock, then a database's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/recursive_lock.h"

namespace veltra {

class TZDBTableData;
class TZDBBaseCursor;
class TZDBDatabaseSession;
class TZDBPageManager;

class TZDBDatabaseData {
 public:
  explicit TZDBDatabaseData(const std::string& DatabaseName);
  TZDBDatabaseData(const TZDBDatabaseData&) = delete;
  TZDBDatabaseData& operator=(const TZDBDatabaseData&) = delete;
  // Frees the tables and leaves the process list.
  virtual ~TZDBDatabaseData();

  void Lock() { FCSect.lock(); }
  void Unlock() { FCSect.unlock(); }
  TZDBRecursiveLock& CSect() { return FCSect; }

  // Registers the session and sets its identifier to 0 (kinds with several sessions assign
  // their own).
  virtual void ConnectSession(TZDBDatabaseSession* Session);
  virtual void DisconnectSession(TZDBDatabaseSession* Session);
  // True when no session is connected any more, so the owner may free the object.
  virtual bool FreeIfNoSessionsConnected();
  // Names of the open tables (kinds with stored tables list theirs).
  virtual void GetTablesList(std::vector<std::string>& List);
  virtual void CreateDatabase();
  virtual TZDBTableData* CreateTableData(TZDBBaseCursor* Cursor) = 0;
  // The open table named like the cursor's table (ignoring case), or null.
  virtual TZDBTableData* FindTableData(TZDBBaseCursor* Cursor);
  virtual TZDBTableData* FindOrCreateTableData(TZDBBaseCursor* Cursor);
  // A new object identifier: the base counts from 1 under the lock.
  virtual int32_t GetNewObjectId();
  // Applies (cancels) the session's page changes. A commit raises only when it did not
  // happen; what fails after its commit point is kept for TakeLateCommitError instead.
  virtual void Commit(int32_t SessionID, bool DoFlushBuffers);
  // The text of what failed after the commit point of the last Commit (the commit happened),
  // or empty; cleared by taking it. Read under the lock, right after Commit.
  std::string TakeLateCommitError() { return std::exchange(FLateCommitError, std::string()); }
  virtual void Rollback(int32_t SessionID);
  virtual void FlushBuffers();
  bool TableExists(const std::string& TableName);

  // Takes over a table data object and lists it.
  TZDBTableData* AddTableData(std::unique_ptr<TZDBTableData> TableData);
  // Unlists and frees a table data object.
  void FreeTableData(TZDBTableData* TableData);
  // Deletes the table (the check of DeleteTable) and frees it, unless in design mode while
  // cursors remain open on it. The object must not be used afterwards when freed; answers
  // whether it was.
  bool DropTable(TZDBTableData* TableData, TZDBBaseCursor* Cursor, bool DesignMode);
  // Unlists a table data object without freeing it (its destructor calls this).
  void DetachTableData(TZDBTableData* TableData);
  const std::vector<std::unique_ptr<TZDBTableData>>& TableDataList() const {
    return FTableDataList;
  }

  // Applies or cancels of page changes so far: a position or count kept for one session goes
  // stale when another session's changes become visible, which the table state alone does not
  // show.
  uint64_t ChangeGeneration() const { return FChangeGeneration; }
  void NoteChangesApplied() { ++FChangeGeneration; }

  const std::string& DatabaseName() const { return FDatabaseName; }
  TZDBPageManager* PageManager() const { return FPageManager.get(); }
  void SetPageManager(std::unique_ptr<TZDBPageManager> PageManager);
  const std::vector<TZDBDatabaseSession*>& SessionList() const { return FSessionList; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  int32_t TryCount() const { return FTryCount; }
  void SetTryCount(int32_t Value) { FTryCount = Value; }
  int32_t DelayMS() const { return FDelayMS; }
  void SetDelayMS(int32_t Value) { FDelayMS = Value; }
  bool MultiUser() const { return FMultiUser; }
  void SetMultiUser(bool Value) { FMultiUser = Value; }
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Name) { FSessionName = Name; }

 protected:
  TZDBRecursiveLock FCSect;
  std::vector<TZDBDatabaseSession*> FSessionList;  // not owned
  std::vector<std::unique_ptr<TZDBTableData>> FTableDataList;
  std::string FDatabaseName;
  std::unique_ptr<TZDBPageManager> FPageManager;
  bool FReadOnly = false;
  int32_t FTryCount = 20;
  int32_t FDelayMS = 50;
  bool FMultiUser = false;
  std::string FSessionName;
  std::string FLateCommitError;
  int32_t FLastObjectID = 0;
  uint64_t FChangeGeneration = 0;
};

class TZDBDatabaseDataList {
 public:
  TZDBDatabaseDataList() = default;
  TZDBDatabaseDataList(const TZDBDatabaseDataList&) = delete;
  TZDBDatabaseDataList& operator=(const TZDBDatabaseDataList&) = delete;
  ~TZDBDatabaseDataList();

  // Held while sessions look up, create, connect to and disconnect from databases.
  TZDBRecursiveLock& CSect() { return FLock; }
  TZDBDatabaseData* Add(std::unique_ptr<TZDBDatabaseData> DatabaseData);
  // Unlists and frees the object.
  void Free(TZDBDatabaseData* DatabaseData);
  // Frees the object when no session is connected to it; true when it was freed.
  bool FreeIfNoSessionsConnected(TZDBDatabaseData* DatabaseData);
  // Unlists without freeing (a database object's destructor calls this).
  void Detach(TZDBDatabaseData* DatabaseData);
  bool Contains(const TZDBDatabaseData* DatabaseData);
  // The first listed object whose name equals `Name` ignoring case, or null.
  TZDBDatabaseData* FindByName(const std::string& Name);
  // The first listed object, in list order, for which Match answers true, or null.
  TZDBDatabaseData* FindFirst(const std::function<bool(TZDBDatabaseData*)>& Match);
  size_t Count();

 private:
  TZDBRecursiveLock FLock;
  std::vector<std::unique_ptr<TZDBDatabaseData>> FItems;
};

// The process's list of database objects.
TZDBDatabaseDataList& ZDBDatabaseDataList();

}  // namespace veltra
