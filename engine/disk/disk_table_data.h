// TZDBDiskTableData: the shared object of one table stored in a database file, used by every
// cursor of the process that has the table open. The table owns three internal files: its
// definition (metadata, stored compressed), its most-updated data (last autoincrement values,
// table state, record count) and its locks file. While open it owns the field, index,
// constraint and record managers, the BLOB manager and a temporary page manager for the
// temporary indexes of its cursors; the last cursor to close frees them. In multi-user mode
// every read takes a shared table lock and reloads the most-updated data when the cache
// bookkeeping cannot vouch for it, so that changes of other processes are seen. Owned by its
// TZDBDiskDatabaseData; every operation holds the database's lock (Lock), and the list of
// tables changes only under the tables byte.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/lock_type.h"
#include "engine/tables/table_data.h"

namespace veltra {

class TZDBTableLockWait;

class TZDBDiskBlobManager;
class TZDBDiskDatabaseData;
class TZDBDiskPageManager;
class TZDBRecordChanger;
class TZDBDiskRecordManager;
class TZDBInternalDBTransactedAccessFile;
class TZDBTableLocksFile;
class TZDBTemporaryPageManager;
struct TZDBStoredTableEntry;

class TZDBDiskTableData : public TZDBTableData {
 public:
  // Attempts and delays of the table locks the table takes itself.
  static constexpr int32_t kOpenLockTryCount = 50;
  static constexpr int32_t kOpenLockDelayMS = 100;
  // A read waits for the table's shared lock at most 10 seconds (timing scale; each attempt
  // sleeps under kReadLockDelayMS), no longer than an SQL statement waits for any lock.
  static constexpr int32_t kReadLockTryCount = 250;
  static constexpr int32_t kReadLockDelayMS = 40;

  explicit TZDBDiskTableData(TZDBDiskDatabaseData* aDatabaseData);
  // Frees the managers and file objects (the table is closed by then; nothing is written).
  ~TZDBDiskTableData() override;

  // --- Definitions (used while the table is created) -----------------------------------------
  void CreateRecordManager() override;
  void CreateFieldDefs(TZDBFieldDefs& FieldDefs) override;
  void CreateIndexDefs(TZDBIndexDefs& IndexDefs) override;
  // 30040 for a foreign key or an unknown constraint type.
  void CreateConstraintDefs(TZDBConstraintDefs& ConstraintDefs) override;
  // The generic part, and the temporary page manager's changes of the session always.
  void ApplyChanges(int32_t SessionID, bool InTransaction) override;
  void CancelChanges(int32_t SessionID, bool InTransaction) override;

  // --- Table-level operations --------------------------------------------------------------
  // Builds the table's files and definitions in the engine's session and enters it in the list
  // of tables; a failure leaves the file and the list as they were. The table is left closed.
  // 20128 without fields.
  void CreateTable(TZDBBaseCursor* Cursor, TZDBFieldDefs& FieldDefs, TZDBIndexDefs& IndexDefs,
                   TZDBConstraintDefs& ConstraintDefs) override;
  // Frees every page of the table and removes it from the list of tables (20017 while cursors
  // have it open). The object stays, closed; the database frees it.
  void DeleteTable(TZDBBaseCursor* Cursor, bool DesignMode) override;
  // Removes every record and BLOB and empties the indexes, with the table opened exclusively
  // through the cursor for the duration.
  void EmptyTable(TZDBBaseCursor* Cursor) override;
  // Renames the table in the list of tables; opening it exclusively first proves that no other
  // cursor or process has it open.
  void RenameTable(const std::string& NewTableName, TZDBBaseCursor* Cursor) override;
  // The first cursor loads the table (30396 when it is not in the list); later cursors join.
  // In multi-user mode the cursor's table lock is taken (ltX for an exclusive cursor, ltIS
  // otherwise; 20208 / 20209 when it cannot be had). 20242 for an exclusive cursor while
  // other cursors have the table open.
  void OpenTable(TZDBBaseCursor* Cursor) override;
  // Releases the cursor's table lock; the last cursor frees the managers and files.
  void CloseTable(TZDBBaseCursor* Cursor) override;
  void RenameField(const std::string& FieldName, const std::string& NewFieldName) override;
  void AddIndex(TZDBIndexDef& IndexDef, TZDBBaseCursor* Cursor) override;
  void DeleteIndex(int32_t IndexID, TZDBBaseCursor* Cursor) override;

  // --- Bitmaps: bit = page x records per page + slot ------------------------------------------
  int64_t GetBitmapSize(int32_t SessionID) override;
  int64_t RecordIDToBitNo(const TZDBPageItemID& RecordID) override;
  TZDBPageItemID BitNoToRecordID(int64_t BitNo) override;

  // --- BLOB values, through the BLOB manager ----------------------------------------------------
  void ClearBlobsCacheInRecordBuffer(uint8_t* Buffer) override;
  void WriteBLOBFieldToRecordBuffer(TZDBBaseCursor* Cursor, int32_t FieldNo,
                                    TZDBTableBLOBStream& BLOBStream) override;
  void ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) override;
  // Drops the values given to a record buffer that are not to be stored (a cancelled edit).
  void ClearModifiedBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer);
  std::unique_ptr<TZDBTableBLOBStream> InternalCreateBlobStream(TZDBBaseCursor* Cursor,
                                                                bool ToInsert, int32_t FieldNo,
                                                                TZDBBLOBOpenMode OpenMode) override;
  // A copy of the field's stored (compressed) bytes and its descriptor; none for NULL.
  void GetDirectBlobData(TZDBBaseCursor* Cursor, int32_t FieldNo, const uint8_t* RecordBuffer,
                         TZDBPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                         ZDBMemPtr& pBlobData) override;
  void SetDirectBlobData(TZDBBaseCursor* Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                         const TZDBPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                         const uint8_t* pBlobData) override;

  // --- Records ------------------------------------------------------------------------------
  // Stores the cursor's current record buffer (with its BLOB values); the record's identifier
  // goes to the cursor. A failure changes nothing: the record buffer keeps its values and no
  // page change of the attempt stays behind. 20135 / 20136 without record manager / buffer.
  bool InsertRecord(TZDBBaseCursor* Cursor) override;
  // Deletes the cursor's current record (its BLOBs after it) and moves the cursor to the next
  // record, else the prior one, else the first position. 20137 without record manager.
  bool DeleteRecord(TZDBBaseCursor* Cursor) override;
  // DeleteRecord of the record ID of a table without BLOB fields (their values are not given
  // back here), which reads the record in the page fetch of its delete (into the cursor's
  // current record buffer, for the index keys) instead of before it, and moves the cursor to
  // no neighbour. False when the record is not there or cannot be read (Found false: a read
  // would not give it; nothing changed).
  bool DeleteRecordByID(TZDBBaseCursor* Cursor, const TZDBPageItemID& ID, bool& Found);
  // UpdateRecord of the record ID of a table without BLOB fields, read in the page fetch of
  // its change: the record as stored goes to the cursor's current and edit record buffers,
  // Changer gives the current one its new values (the checks of a post are its own), and the
  // record is stored with its index keys. Found false when the record is not there or cannot
  // be read (nothing run or changed); otherwise false when Changer declined or the record
  // could not be stored, with everything as it was. A failure raised on the way leaves the
  // record and its index entries as they were.
  bool ChangeRecordByID(TZDBBaseCursor* Cursor, const TZDBPageItemID& ID,
                        TZDBRecordChanger& Changer, bool& Found);
  // Stores the cursor's current record buffer over its current record; the values it replaces
  // are given back once the record is stored. 20138 / 20139.
  bool UpdateRecord(TZDBBaseCursor* Cursor) override;
  void InternalSetRecNo(TZDBBaseCursor* Cursor, int64_t RecNo) override;
  int64_t InternalGetRecNo(TZDBBaseCursor* Cursor) override;
  int64_t InternalGetRecordCount(TZDBBaseCursor* Cursor) override;
  // Reloads the most-updated data (the transaction's changes are gone) and the temporary
  // indexes' pages follow.
  void Rollback(int32_t SessionID) override;

  // --- Reads in multi-user mode -------------------------------------------------------------
  // ltS (2250 x 40 ms), the most-updated data, the work table, the temporary indexes. "Table is
  // locked" when the lock cannot be had: 20214 Locate, 20215 FindKey, 20216 SetRecNo, 20217
  // GetRecNo, 20580 the count of a view (roGetRecordBuffer answers false instead). The record
  // numbers and count of the whole table take their own ltS: 20219, 20220, 20218.
  bool BeginRead(TZDBBaseCursor* Cursor, TZDBReadOperation Operation) override;
  void EndRead(TZDBBaseCursor* Cursor, TZDBReadOperation Operation) noexcept override;

  // Reads the most-updated data in the session, synchronised with the file unless the cache
  // bookkeeping says it was loaded under the session's current table lock. 20176 when the
  // table has no most-updated file.
  void LoadMostUpdated(int32_t SessionID);
  // A change of records leaves the counters (record count, table state, autoincrement
  // values) in memory only, for the session that made it. They go among that session's pages
  // before its changes are applied, before anyone loads the counters again, before another
  // session changes the table and before the table closes, so that the file, every other
  // session and every other process see what writing them after each change would have
  // shown. Writes them when the session left some (nothing otherwise).
  void WritePendingCounters(int32_t SessionID);
  // The session's changes were dropped: its counters in memory are not written (the caller
  // loads them again).
  void ForgetPendingCounters(int32_t SessionID) noexcept;
  // True when no cursor has the table open, so that its database may free it.
  bool FreeIfNoCursorsConnected() const;

  // --- Table and record locks (true at once in single-user mode) ----------------------------
  // `Wait`: the waiting-in-line state of a caller that retries single attempts itself
  // (TZDBDatabaseTableLockManager::LockTable).
  bool LockTable(int32_t SessionID, TZDBLockType LockType, int32_t TryCount, int32_t Delay,
                 bool AllowXIRWAfterSIRW, TZDBTableLockWait* Wait = nullptr);
  bool UnlockTable(int32_t SessionID, TZDBLockType LockType, bool IgnoreIfNoLock);
  bool LockRecord(int32_t SessionID, const TZDBPageItemID& RecordID, int32_t TryCount,
                  int32_t Delay);
  bool UnlockRecord(int32_t SessionID, const TZDBPageItemID& RecordID);
  // Whether another session locks the record (true in single-user mode).
  bool IsRecordLocked(int32_t SessionID, const TZDBPageItemID& RecordID);

  // --- Properties.
  int32_t TableID() const { return FTableID; }
  bool IsOpen() const { return FTableMetadataFile != nullptr; }
  bool Exclusive() const { return FExclusive; }
  int32_t LastUsedTableState() const { return FLastUsedTableState; }
  TZDBDiskRecordManager* DiskRecordManager() const;
  TZDBDiskBlobManager* BlobManager() const { return FBlobManager.get(); }
  TZDBTableLocksFile* TableLocksFile() const { return FTableLocksFile.get(); }
  TZDBInternalDBTransactedAccessFile* MetadataFile() const { return FTableMetadataFile.get(); }
  TZDBInternalDBTransactedAccessFile* MostUpdatedFile() const {
    return FTableMostUpdatedFile.get();
  }
  TZDBDiskDatabaseData* DiskDatabaseData() const { return LDiskDatabaseData; }

 private:
  // 20626 while another cursor holds the table exclusively (table-level changes need it alone).
  void RefuseIfExclusiveElsewhere(TZDBBaseCursor* Cursor) const;
  TZDBDiskPageManager* DiskPageManager() const;
  bool MultiUser() const;
  bool InTransaction(const TZDBBaseCursor* Cursor) const;
  // The cursor's record as stored: the cursor's own read of it under the table lock, or read
  // here into `ReadHere`; null when it cannot be read.
  uint8_t* StoredRecord(TZDBBaseCursor* Cursor, ZDBMemPtr& ReadHere);
  // Raises `Code` when the database only reads.
  void CheckWritable(int32_t Code) const;
  // The three files: new ones in the engine's session, or the ones the list names.
  void CreateFiles();
  // Limits the metadata and counters files to the compressions the engine writes into them.
  void RestrictCompressions();
  void OpenFiles(const TZDBStoredTableEntry& Entry);
  // Frees every page of the table in the engine's session: indexes, BLOBs, records, files.
  void DropStorage();
  // Every manager, file and the temporary page manager go; never raises.
  void FreeAll() noexcept;
  // The managers of an existing table over its open files.
  void CreateManagers();
  void SaveMetadata(int32_t SessionID);
  void LoadMetadata(int32_t SessionID);
  void SaveMostUpdated(int32_t SessionID);
  // The session changed records: its counters wait in memory (see WritePendingCounters).
  void NoteCountersChanged(int32_t SessionID);
  // Writes the counters another session left in memory before `SessionID` touches them.
  // The session and mode of a record edit.
  struct TRecordEdit {
    int32_t Session;
    bool InTransaction;
    bool Batch;  // a batch update: the changes wait to be applied with the batch
  };
  // The start every record edit shares (under the table lock): the table must be writable
  // (WritableCode otherwise), and the counters another session left in memory are written.
  TRecordEdit BeginRecordEdit(TZDBBaseCursor* Cursor, int32_t WritableCode);
  void WriteOtherSessionsCounters(int32_t SessionID) {
    if (FCountersPendingSession != -1 && FCountersPendingSession != SessionID)
      WritePendingCounters(FCountersPendingSession);
  }
  // The first cursor: the table looked up in the list of tables and its files opened; then,
  // under the cursor's table lock, its managers, definition and most-updated data loaded.
  // OpenTableFiles frees everything again on failure; after a failed LoadTable the caller
  // releases the cursor's table lock (its locks file is still open) and then frees everything.
  void OpenTableFiles(TZDBBaseCursor* Cursor);
  void LoadTable(TZDBBaseCursor* Cursor);
  // One attempt of OpenTable (the tables byte held unless the list is being changed): the
  // table loaded if needed, the cursor added and, in multi-user mode, its table lock tried
  // `LockTries` times. False when the lock was refused and another attempt may follow (the
  // cursor is then not added); 20208 / 20209 on the last attempt.
  bool TryOpenTable(TZDBBaseCursor* Cursor, int32_t LockTries, bool LastAttempt);
  // Sleeps a random DelayMS/2 .. DelayMS - 1 ms (timing scale) with every level of the
  // database's lock given up.
  void SleepOutsideDatabase(int32_t DelayMS);
  // LoadMostUpdated and the page index check; when either fails, the record page index is
  // built again and the most-updated file rewritten.
  void LoadWithRepair(int32_t SessionID);
  int32_t DiskRecordSize() const;
  bool HasBlobFields() const;
  // HasBlobFields, found once per definition of the table (asked on every update).
  bool BlobFieldsOfDefinition();
  bool FBlobFieldsKnown = false;
  bool FBlobFields = false;
  uint32_t FBlobFieldsVersion = 0;
  // After a failed edit outside a transaction: the session's page changes go and the cached
  // counters follow the file again. Never raises.
  void DiscardEdit(int32_t SessionID, bool InTransaction, bool BatchUpdate) noexcept;
  // An update of the cursor's current record that failed after it began, inside a transaction
  // or a batch (where cancelling would drop the session's other changes too), taken back by
  // hand: the new keys out of the indexes when they went in, the record as stored before
  // (Stored) written back when the new one was, the old keys in again when they went out.
  // Best effort: the error being raised is the one the caller reports.
  void TakeBackUpdate(TZDBBaseCursor* Cursor, int32_t SessionID, const uint8_t* Stored,
                      bool NewKeysIn, bool Written, bool OldKeysOut) noexcept;
  // The start of a change of the record ID read in the page fetch of its change (under the
  // table lock and a TZDBTableRead): a multi-user file's fresh state, the cursor on the record.
  void StandOnRecordByID(TZDBBaseCursor* Cursor, const TZDBPageItemID& ID);
  // Brings the session's temporary indexes up to date; their pages are applied when they
  // changed.
  void SynchronizeTemporaryIndexes(int32_t SessionID);
  // ltS around one internal read (InternalSetRecNo, InternalGetRecNo, record count).
  class TSharedRead;

  int32_t FTableID = -1;
  std::unique_ptr<TZDBTableLocksFile> FTableLocksFile;
  std::unique_ptr<TZDBInternalDBTransactedAccessFile> FTableMetadataFile;
  std::unique_ptr<TZDBInternalDBTransactedAccessFile> FTableMostUpdatedFile;
  std::unique_ptr<TZDBDiskBlobManager> FBlobManager;
  std::unique_ptr<TZDBTemporaryPageManager> FTemporaryPages;
  bool FExclusive = false;
  bool FIsChangingTableList = false;
  int32_t FLastUsedTableState = -1;
  // The session whose counters are newer in memory than among its pages (-1: none).
  int32_t FCountersPendingSession = -1;
  TZDBDiskDatabaseData* LDiskDatabaseData;
};

}  // namespace veltra
