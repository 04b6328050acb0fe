// TZDBDiskDatabaseData: the shared object of one database file in this process. It builds the
// file structure of a new database, opens the file on the first session and closes it with the
// last, gives sessions their identifiers (a sessions-file byte each in multi-user mode, 0 in
// single-user mode), keeps the list of tables, commits with the table locks a commit needs and
// issues object identifiers. Owns the page manager (through the base), the system directory,
// the sessions file, the list of tables, the table lock manager and its table objects
// (TZDBDiskTableData). Every operation holds the database's lock; changes of the list of
// tables also hold the tables byte of the file (LockTables), which serialises them across
// processes. It listens to the page manager's commits and cancels so that the tables write the
// counters they keep in memory during a transaction or batch before the session's changes are
// applied.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/codecs/crypto_algorithm.h"
#include "engine/storage/page_manager.h"
#include "engine/tables/database_data.h"
#include "engine/tables/database_open_settings.h"

namespace veltra {

class Env;
class TZDBActiveSessionsFile;
class TZDBDatabaseTableLockManager;
class TZDBDiskPageManager;
struct TZDBDecodedContent;
class TZDBSystemDirectory;
class TZDBTableListFile;

// Where a stored table's files start and what identifies it, as the list of tables keeps it.
struct TZDBStoredTableEntry {
  int32_t TableID = -1;
  int32_t MetadataFilePageNo = -1;
  int32_t MostUpdatedFilePageNo = -1;
  int32_t LocksFilePageNo = -1;
};

class TZDBDiskDatabaseData : public TZDBDatabaseData, private TZDBSessionChangesListener {
 public:
  // Attempts and delay of the wait for the tables byte.
  static constexpr int32_t kTablesLockTryCount = 200;
  static constexpr int32_t kTablesLockDelayMS = 20;
  static constexpr int32_t kDefaultMaxSessionCount = 500;

  // `DatabaseFileName` names the file; `env` is the OS layer for it (nullptr: the default).
  explicit TZDBDiskDatabaseData(const std::string& DatabaseFileName, Env* env = nullptr);
  // Frees the tables and closes the file, also when sessions are still registered (their
  // session bytes go with the file).
  ~TZDBDiskDatabaseData() override;

  // Opens the file on the first session (read-only, exclusive and multi-user as the session
  // asks; the open may change all three), then gives the session its identifier and tells it
  // the effective mode and whether the file needs repair. 20235 for a session whose mode
  // differs from the mode the database was opened in.
  void ConnectSession(TZDBDatabaseSession* Session) override;
  // Gives back the session's byte(s), rolls back its open transaction when no other session
  // shares its identifier, releases every table and record lock it still holds, and closes the
  // file after the last session. The session leaves the list also when giving back its byte
  // fails; the error then passes on (not in design-time mode). 20201 when a lock of the session
  // cannot be released: its session byte is then kept until the file closes, so that the
  // identifier and the lock are never handed to another session.
  void DisconnectSession(TZDBDatabaseSession* Session) override;
  bool FreeIfNoSessionsConnected() override;
  // The stored tables, in the order of the list of tables (read from the file first).
  void GetTablesList(std::vector<std::string>& List) override;
  // Creates the file with its system directory, sessions file and empty list of tables, and
  // closes it again. 20543 while the database is open.
  void CreateDatabase() override;
  // A new, closed table object named after the cursor's table, in the table list.
  TZDBTableData* CreateTableData(TZDBBaseCursor* Cursor) override;
  int32_t GetNewObjectId() override;
  // Multi-user: read-write locks on the tables the session changed before the commit (20233
  // when they cannot be had), transaction locks cleared after it.
  void Commit(int32_t SessionID, bool DoFlushBuffers) override;
  void Rollback(int32_t SessionID) override;
  void FlushBuffers() override;
  // Cuts the free pages at the end of the file.
  void TruncateDatabase();

  // The tables byte, through the retry loop (20210 when it stays locked); 20211 when it cannot
  // be released. `ReleaseWhileWaiting`: the caller has changed nothing yet and looks at the
  // table again afterwards, so the database's lock is given up while the wait sleeps.
  void LockTables(bool ReleaseWhileWaiting = false);
  void UnlockTables();

  // --- The list of tables, for the table objects (under the database's lock and the tables
  // byte). Each operation reads the list from the file first, so that tables other processes
  // made or removed are seen and never overwritten. Changes are saved in the engine's session;
  // the caller applies that session.
  // Adds the table in memory only (30395 for a name in use); SaveTableList stores it.
  void AddTableToList(const std::string& TableName, const TZDBStoredTableEntry& Entry);
  void SaveTableList();
  // 30396 when the table is not in the list.
  TZDBStoredTableEntry LookUpTable(const std::string& TableName);
  void RemoveTableFromList(const std::string& TableName);
  void RenameTableInList(const std::string& TableName, const std::string& NewTableName);
  // Reads the list again from the file, so that it matches the file after the engine's
  // session was cancelled.
  void ReloadTableList();

  // Takes a new object's settings before its first session connects: read-only mode,
  // password, geometry and session count of a file it creates, session name.
  void ApplyOpenSettings(const TZDBDatabaseOpenSettings& Settings);
  // The open file's settings and mode (after the first session connected).
  TZDBDatabaseOpenResult OpenResult() const;

  bool GetSuppressDBHeaderErrors() const;
  void SetSuppressDBHeaderErrors(bool Value);

  // --- Properties.
  bool IsOpened() const { return LDiskPageManager != nullptr; }
  TZDBDiskPageManager* DiskPageManager() const { return LDiskPageManager; }
  TZDBDatabaseTableLockManager* TableLockManager() const { return FTableLockManager.get(); }
  TZDBTableListFile* TableListFile() const { return FTableListFile.get(); }
  TZDBActiveSessionsFile* ActiveSessionsFile() const { return FActiveSessionsFile.get(); }
  const TZDBPassword& Password() const { return FPassword; }
  void SetPassword(const TZDBPassword& Value) { FPassword = Value; }
  bool Encrypted() const;
  int32_t MaxSessionCount() const { return FMaxSessionCount; }
  void SetMaxSessionCount(int32_t Value) { FMaxSessionCount = Value; }
  int32_t PageSize() const { return FPageSize; }
  void SetPageSize(int32_t Value) { FPageSize = Value; }
  int32_t PageCountInExtent() const { return FPageCountInExtent; }
  void SetPageCountInExtent(int32_t Value) { FPageCountInExtent = Value; }
  bool RepairNeeded() const { return FRepairNeeded; }
  bool SingleUserConnected() const { return FSingleUserConnected; }
  bool Exclusive() const;
  Env* DatabaseEnv() const { return LEnv; }

  // The decoded metadata last read for the table whose metadata file starts at StartPageNo
  // (null when none), and keeping one. The copy is shared read-only by the tables that open
  // it and carries its stamp, so a table opened again decompresses its definition only when
  // it was rewritten (by any session or process). Under the database's lock.
  std::shared_ptr<const TZDBDecodedContent> DecodedMetadata(int32_t StartPageNo) const;
  void KeepDecodedMetadata(int32_t StartPageNo, std::shared_ptr<const TZDBDecodedContent> Content);

 private:
  // The tables' counters kept in memory for the session go among its pages first / are
  // forgotten with its changes.
  void BeforeApplyChanges(int32_t session_id) override;
  void ChangesCancelled(int32_t session_id) noexcept override;
  void OpenDatabase(TZDBDatabaseSession* Session);
  // The generic commit and the optional flush; the wait for the header byte sleeps without
  // the database's lock.
  void CommitPages(int32_t SessionID, bool DoFlushBuffers);
  // Frees the tables, the files, the lock manager and the page manager. Never raises.
  void CloseDatabase() noexcept;
  void CheckOpened(int32_t Code) const;
  TZDBTableListFile& TableList(int32_t Code);

  std::unique_ptr<TZDBSystemDirectory> FSystemDir;
  std::unique_ptr<TZDBActiveSessionsFile> FActiveSessionsFile;
  std::unique_ptr<TZDBTableListFile> FTableListFile;
  TZDBPassword FPassword;
  int32_t FMaxSessionCount = kDefaultMaxSessionCount;
  int32_t FPageSize = 4096;
  int32_t FPageCountInExtent = 8;
  std::unique_ptr<TZDBDatabaseTableLockManager> FTableLockManager;
  bool FSingleUserConnected = false;
  bool FRepairNeeded = false;
  // The multi-user mode the first session asked for: later sessions must ask for the same.
  bool FRequestedMultiUser = false;
  TZDBDiskPageManager* LDiskPageManager = nullptr;  // FPageManager, typed
  // Decoded metadata by the start page of each table's metadata file; at most
  // kDecodedMetadataLimit tables (then it starts afresh).
  static constexpr size_t kDecodedMetadataLimit = 1024;
  std::unordered_map<int32_t, std::shared_ptr<const TZDBDecodedContent>> FDecodedMetadata;
  Env* LEnv;
};

}  // namespace veltra
