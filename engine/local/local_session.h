// TZDBLocalSession: a session of this process bound to one shared database object: the
// process's "MEMORY" or "TEMP" database, or the object of a database file shared by every local
// session that names the same file and session name (ignoring case). Connecting registers the
// session with the database (opening the file for the first session); disconnecting the last
// session of a file frees its object. Holds transactions, the file's password and geometry.
// The process list's lock is held while connecting, disconnecting and creating; the database
// object is not owned. Used by one thread at a time; destroying a session disconnects it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/codecs/crypto_algorithm.h"
#include "engine/local/base_session.h"
#include "engine/tables/database_open_settings.h"

namespace veltra {

class TZDBDatabaseData;
class TZDBDiskDatabaseData;
class TZDBLocalCursor;

class TZDBLocalSession : public TZDBBaseSession {
 public:
  TZDBLocalSession() = default;
  // Disconnects (errors are swallowed: a destructor cannot raise).
  ~TZDBLocalSession() override;

  // Connecting: finds or creates the shared database and registers the session with it; then
  // takes the database's read-only mode and, for a file, its password, page size, pages per
  // extent and session count. 20298 when the file is encrypted and already open with another
  // password (the session is left disconnected). Disconnecting frees a file's object with its
  // last session. Nothing happens when the value does not change.
  bool GetConnected() const override { return LDatabaseData != nullptr; }
  void SetConnected(bool Value) override;
  // Passed to a connected database file; false and ignored otherwise.
  bool GetSuppressDBHeaderErrors() override;
  void SetSuppressDBHeaderErrors(bool Value) override;
  // Builds a new database file with the session's settings (20092 while a matching database
  // is open). The session stays disconnected.
  void CreateDatabase() override;
  // Cuts the free pages at the end of a connected database file; nothing otherwise.
  void TruncateDatabase();
  // The database component deletes and renames files itself.
  void DeleteDatabase() override {}
  void RenameDatabase(const std::string&) override {}
  void GetTablesList(std::vector<std::string>& List) override;
  bool TableExists(const std::string& TableName) override;
  void StartTransaction() override;
  // 20229 without a transaction. A failed commit leaves the transaction open; a commit that
  // raises did not happen. Something failing after the commit point (a lock that could not be
  // given back) does not make it fail: its text is kept in CommitWarning.
  void Commit(bool DoFlushBuffers) override;
  // What failed after the commit point of the last Commit, or empty.
  const std::string& CommitWarning() const { return FCommitWarning; }
  // 20229 without a transaction.
  void Rollback() override;
  void FlushBuffers() override;

  // The settings for connecting, set (or read) as one value: password, geometry and session
  // count of a file the session creates, read-only, exclusive and multi-user mode, session name
  // (kept only in multi-user mode).
  void ApplyOpenSettings(const TZDBDatabaseOpenSettings& Settings);
  TZDBDatabaseOpenSettings OpenSettings() const;
  // What connecting found: the effective mode and, for a database file, its own settings and
  // whether it needs repair.
  TZDBDatabaseOpenResult OpenResult() const;

  TZDBDatabaseData* DatabaseData() const { return LDatabaseData; }
  // The database file object, or null (not connected, or "MEMORY" / "TEMP").
  TZDBDiskDatabaseData* DiskDatabaseData() const;
  const TZDBPassword& Password() const { return FPassword; }
  void SetPassword(const TZDBPassword& Value) { FPassword = Value; }
  int32_t PageSize() const { return FPageSize; }
  void SetPageSize(int32_t Value) { FPageSize = Value; }
  int32_t PageCountInExtent() const { return FPageCountInExtent; }
  // The format version in the header of the connected file (0 otherwise); a file below 2.99
  // needs converting.
  double FileVersion() const;
  void SetPageCountInExtent(int32_t Value) { FPageCountInExtent = Value; }
  bool IsMemoryDatabase() const { return FDatabaseName == kMemoryDatabaseName; }
  bool IsTemporaryDatabase() const { return FDatabaseName == kTemporaryDatabaseName; }
  bool IsDatabaseFile() const { return !IsMemoryDatabase() && !IsTemporaryDatabase(); }

  // The cursors made on the session (they register themselves): disconnecting closes their
  // tables first, so that no cursor is left on a database object that is gone; a session that
  // goes before its cursors detaches them.
  void RegisterCursor(TZDBLocalCursor* Cursor);
  void UnregisterCursor(TZDBLocalCursor* Cursor);

 private:
  // The first listed database that matches the session, or null (list lock held).
  TZDBDatabaseData* FindDatabase();
  // FindDatabase, or a new database-file object in the list (Created true).
  TZDBDatabaseData* FindOrCreateDatabase(bool& Created);
  void Connect();
  void Disconnect();
  // For "MEMORY" and "TEMP": their tables' index pages follow the records, which are not
  // transactional.
  void ApplyTableChanges();

  TZDBDatabaseData* LDatabaseData = nullptr;  // not owned
  std::vector<TZDBLocalCursor*> LCursors;     // not owned
  TZDBPassword FPassword;
  std::string FCommitWarning;
  int32_t FPageSize = 4096;
  int32_t FPageCountInExtent = 8;
};

}  // namespace veltra
