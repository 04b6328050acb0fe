// TZDBTableData: the one shared object of an open table, whatever its storage kind. It owns
// the table's field, record, index and constraint managers and knows the cursors open on it;
// it runs the table-level operations (create, delete, empty, rename, indexes and temporary
// indexes, constraint checks) and answers cursors' navigation and record numbers, in physical
// order, in index order or through a cursor's record bitmap. Storage kinds (stored, in-memory,
// temporary tables) derive from it and supply records and BLOBs. Owned by its database data.
// Lock() takes the database's critical section: every table-level and record-level operation
// runs under it, so one lock serialises all work on one database within the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/memory_manager.h"
#include "engine/core/recursive_lock.h"
#include "engine/storage/page_header.h"
#include "engine/tables/navigation_info.h"
#include "engine/tables/table_blob_stream.h"

namespace veltra {

class TZDBDatabaseData;
class TZDBBaseCursor;
struct TZDBCursorPosition;
class TZDBBaseFieldManager;
class TZDBBaseRecordManager;
class TZDBBaseIndexManager;
class TZDBBaseConstraintManager;
class TZDBFieldDefs;
class TZDBIndexDefs;
class TZDBIndexDef;
class TZDBConstraintDefs;
class TZDBPageManager;
class TZDBSequenceSession;

// What a cursor reads from its table, for storage kinds that prepare every read.
enum TZDBReadOperation : uint8_t {
  roGetRecordBuffer = 0,
  roLocate = 1,
  roFindKey = 2,
  roSetRecNo = 3,
  roGetRecNo = 4,
  roGetRecordCount = 5,
};

class TZDBTableData {
 public:
  explicit TZDBTableData(TZDBDatabaseData* aDatabaseData);
  TZDBTableData(const TZDBTableData&) = delete;
  TZDBTableData& operator=(const TZDBTableData&) = delete;
  // Frees the managers and leaves the database data's table list.
  virtual ~TZDBTableData();

  void Lock() { LLock->lock(); }
  void Unlock() { LLock->unlock(); }
  // Whether the calling thread holds the table's (its database's) lock: what the functions
  // that expect their caller to hold it check (VELTRA_ASSERT_LOCK_HELD).
  bool LockHeldByThisThread() const { return LLock->HeldByThisThread(); }

  // --- Operations of every storage kind ----------------------------------------------------
  virtual void CreateRecordManager() = 0;
  // Give every definition a new object identifier and take a copy of the list. A table
  // without fields raises 10131; a foreign key or unknown constraint type 30058.
  virtual void CreateFieldDefs(TZDBFieldDefs& FieldDefs);
  virtual void CreateIndexDefs(TZDBIndexDefs& IndexDefs);
  virtual void CreateConstraintDefs(TZDBConstraintDefs& ConstraintDefs);
  // The cursor's field values offset and record size.
  virtual void InitCursorRecordLayout(TZDBBaseCursor* Cursor);
  // Outside a transaction, apply (cancel) the session's page changes of the table's pages.
  virtual void ApplyChanges(int32_t SessionID, bool InTransaction);
  virtual void CancelChanges(int32_t SessionID, bool InTransaction);
  virtual void CreateTable(TZDBBaseCursor* Cursor, TZDBFieldDefs& FieldDefs,
                           TZDBIndexDefs& IndexDefs, TZDBConstraintDefs& ConstraintDefs) = 0;
  // Refused (20017) while cursors are open, unless in design mode.
  virtual void DeleteTable(TZDBBaseCursor* Cursor, bool DesignMode);
  // Resets autoincrement values and empties every index; kinds then empty their records.
  virtual void EmptyTable(TZDBBaseCursor* Cursor);
  // Refused (10150) while cursors are open.
  virtual void RenameTable(const std::string& NewTableName, TZDBBaseCursor* Cursor);
  virtual void OpenTable(TZDBBaseCursor* Cursor);
  virtual void CloseTable(TZDBBaseCursor* Cursor);
  // Renames the field and every index column and constraint column naming it (30343 unknown
  // field, 30344 name already used by another field).
  virtual void RenameField(const std::string& FieldName, const std::string& NewFieldName);
  // Builds the index from every record and adds the constraint a primary or unique index
  // brings (not for temporary indexes or cursors); the cursor's position is kept.
  virtual void AddIndex(TZDBIndexDef& IndexDef, TZDBBaseCursor* Cursor);
  virtual void DeleteIndex(int32_t IndexID, TZDBBaseCursor* Cursor);
  // Record bitmaps numbered by record: bits needed, and record identifier <-> bit number.
  virtual int64_t GetBitmapSize(int32_t SessionID) = 0;
  virtual int64_t RecordIDToBitNo(const TZDBPageItemID& RecordID) = 0;
  virtual TZDBPageItemID BitNoToRecordID(int64_t BitNo) = 0;
  virtual void ClearBlobsCacheInRecordBuffer(uint8_t* Buffer);
  // Reads the current, next or prior record of the cursor's view into its record buffer and
  // moves the cursor there. An empty table answers grrEOF.
  virtual TZDBGetRecordResult GetRecordBuffer(TZDBBaseCursor* Cursor, TZDBGetRecordMode Mode);
  // The same for a caller that holds the table's lock (a cursor's step takes it once for the
  // whole step).
  TZDBGetRecordResult GetRecordBufferLocked(TZDBBaseCursor* Cursor, TZDBGetRecordMode Mode);
  // --- BLOB values, by the storage kind -------------------------------------------------------
  // Stores a modified stream's value in the cursor's current record buffer.
  virtual void WriteBLOBFieldToRecordBuffer(TZDBBaseCursor* Cursor, int32_t FieldNo,
                                            TZDBTableBLOBStream& BLOBStream) = 0;
  // The base clears nothing; kinds that cache BLOB values in record buffers drop them.
  virtual void ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo);
  virtual void ClearBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer);
  // A stream over a BLOB field of the cursor's record (or a new value when writing).
  virtual std::unique_ptr<TZDBTableBLOBStream> InternalCreateBlobStream(
      TZDBBaseCursor* Cursor, bool ToInsert, int32_t FieldNo, TZDBBLOBOpenMode OpenMode) = 0;
  // The field's value as stored (its descriptor and a copy of the compressed bytes, none when
  // NULL), and the reverse: copying BLOBs between tables without recompressing them.
  virtual void GetDirectBlobData(TZDBBaseCursor* Cursor, int32_t FieldNo,
                                 const uint8_t* RecordBuffer,
                                 TZDBPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                 ZDBMemPtr& pBlobData) = 0;
  virtual void SetDirectBlobData(TZDBBaseCursor* Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                                 const TZDBPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                 const uint8_t* pBlobData) = 0;
  void FreeDirectBlobData(ZDBMemPtr& pBlobData) { pBlobData.reset(); }

  virtual bool InsertRecord(TZDBBaseCursor* Cursor) = 0;
  virtual bool DeleteRecord(TZDBBaseCursor* Cursor) = 0;
  virtual bool UpdateRecord(TZDBBaseCursor* Cursor) = 0;
  // Moves the cursor to the RecNo-th record of its view (1-based, clamped to the record
  // count; nothing happens on an empty view) and reads it.
  virtual void SetRecNo(TZDBBaseCursor* Cursor, int64_t RecNo);
  // The 1-based number of the cursor's record in its view; -1 at the first or last position,
  // for an empty view, or when the current record cannot be read.
  virtual int64_t GetRecNo(TZDBBaseCursor* Cursor);
  // Record numbers in physical order, by the storage kind.
  virtual void InternalSetRecNo(TZDBBaseCursor* Cursor, int64_t RecNo) = 0;
  virtual int64_t InternalGetRecNo(TZDBBaseCursor* Cursor) = 0;
  virtual int64_t InternalGetRecordCount(TZDBBaseCursor* Cursor) = 0;
  virtual int64_t LastAutoincValue(int32_t FieldNo, TZDBSequenceSession* Session);
  virtual void Rollback(int32_t SessionID);

  // --- Reads of cursors ----------------------------------------------------------------------
  // Brackets one read of a cursor (a navigation step, a search, a record count or number),
  // under the table's lock. A stored table shared between processes takes a shared table lock
  // and brings its cached state up to date here; when the lock cannot be had it answers false
  // for roGetRecordBuffer and raises for the others. Every true answer is paired with one
  // EndRead. The base has nothing to prepare.
  virtual bool BeginRead(TZDBBaseCursor* Cursor, TZDBReadOperation Operation);
  virtual void EndRead(TZDBBaseCursor* Cursor, TZDBReadOperation Operation) noexcept;

  // --- Shared operations -------------------------------------------------------------------
  void DeleteAllIndexes(TZDBBaseCursor* Cursor);
  void EmptyAllIndexes(int32_t SessionID);
  // The name of an index that serves the columns for the cursor's session, made as a
  // temporary index when there is none (IsCreated). The session's changes are applied;
  // on failure they are cancelled and the error passes on.
  std::string FindOrCreateIndex(TZDBBaseCursor* Cursor,
                                const std::vector<std::string>& FieldNamesList,
                                const std::vector<std::string>& AscDescList,
                                const std::vector<std::string>& CaseSensitivityList,
                                bool& IsCreated);
  bool IndexExists(TZDBBaseCursor* Cursor, const std::vector<std::string>& FieldNamesList,
                   const std::vector<std::string>& AscDescList,
                   const std::vector<std::string>& CaseSensitivityList);
  // True when the new record would duplicate a key of the unique index (never for an empty
  // table).
  bool IsUniqueConstraintFailed(int32_t SessionID, int32_t IndexID, const uint8_t* NewRecordBuffer,
                                const uint8_t* OldRecordBuffer, bool ToInsert,
                                const TZDBPageItemID& CurrentRecordID);
  // Records in the cursor's view: the bitmap's count for a restricted view (rebuilt when
  // outdated), else the kind's count.
  int64_t GetRecordCount(TZDBBaseCursor* Cursor);
  // Rebuilds the stale temporary indexes of every open cursor of the session.
  void RebuildTemporaryIndexes(int32_t SessionID);
  // Makes the cursor's record bitmap valid for the current table state (built again through
  // the cursor when outdated or inactive).
  void RefreshRecordBitmap(TZDBBaseCursor* Cursor);
  // The next (prior) record the cursor's active record bitmap shows after its current record,
  // or the first (last) one when Restart. False when there is none, or when the current record
  // can no longer be placed in the bitmap's index.
  bool FindInRecordBitmap(TZDBBaseCursor* Cursor, bool Restart, bool GoForward,
                          TZDBPageItemID& Found);

  // --- Properties --------------------------------------------------------------------------
  const std::string& TableName() const { return FTableName; }
  void SetTableName(const std::string& Name) { FTableName = Name; }
  TZDBDatabaseData* DatabaseData() const { return FDatabaseData; }
  TZDBBaseFieldManager* FieldManager() const { return FFieldManager.get(); }
  TZDBBaseRecordManager* RecordManager() const { return FRecordManager.get(); }
  TZDBBaseConstraintManager* ConstraintManager() const { return FConstraintManager.get(); }
  TZDBBaseIndexManager* IndexManager() const { return FIndexManager.get(); }
  TZDBPageManager* PageManager() const { return FPageManager; }
  const std::vector<TZDBBaseCursor*>& CursorList() const { return FCursorList; }
  bool IsRepairing() const { return FIsRepairing; }
  void SetIsRepairing(bool Value) { FIsRepairing = Value; }
  bool Active() const { return FActive; }
  void SetActive(bool Value) { FActive = Value; }
  bool DisableTempFiles() const { return FDisableTempFiles; }
  void SetDisableTempFiles(bool Value) { FDisableTempFiles = Value; }
  // Grows with every change of the definitions (an index added or dropped, a field renamed),
  // so that cursors holding copies of them take them again (TZDBCursor::SyncDefinitions).
  uint32_t DefinitionVersion() const { return FDefinitionVersion.load(std::memory_order_acquire); }

 protected:
  // Creates the field, index and constraint managers (kinds call it, then CreateRecordManager)
  // over the table's page manager and the page manager of temporary indexes (the table's when
  // none is given).
  void CreateManagers(TZDBPageManager* PageManager, TZDBPageManager* TemporaryPageManager);
  int32_t SessionOf(const TZDBBaseCursor* Cursor) const;
  // Reads the cursor's current record again (mode current) into Buffer.
  TZDBGetRecordResult ReadCurrent(TZDBBaseCursor* Cursor, uint8_t* Buffer);
  // Where the cursor stands after its current record (Deleted) is deleted: the next record in
  // its order, else the prior one, found without moving the cursor for good. False when the
  // record has no neighbour.
  bool FindDeleteNeighbour(TZDBBaseCursor* Cursor, const TZDBPageItemID& Deleted,
                           TZDBCursorPosition& Neighbour);
  // Moves the cursor to the neighbour FindDeleteNeighbour found and gives it the neighbour's
  // values (those the search read; deleting another record changes none of them), or (none)
  // before the first record. The table's lock is held from the search to the move.
  void MoveToDeleteNeighbour(TZDBBaseCursor* Cursor, bool HaveNeighbour,
                             const TZDBCursorPosition& Neighbour);
  void SynchronizeCursorIndex(TZDBBaseCursor* Cursor);

  std::recursive_mutex FCSect;
  bool FIsRepairing = false;
  TZDBPageManager* FPageManager = nullptr;           // not owned
  TZDBPageManager* FTemporaryPageManager = nullptr;  // not owned
  TZDBDatabaseData* FDatabaseData;                   // the owner
  TZDBRecursiveLock* LLock;                          // the owner's lock
  std::string FTableName;
  bool FActive = false;
  std::unique_ptr<TZDBBaseFieldManager> FFieldManager;
  std::unique_ptr<TZDBBaseConstraintManager> FConstraintManager;
  std::unique_ptr<TZDBBaseIndexManager> FIndexManager;
  std::unique_ptr<TZDBBaseRecordManager> FRecordManager;
  std::vector<TZDBBaseCursor*> FCursorList;
  bool FDisableTempFiles = false;
  std::atomic<uint32_t> FDefinitionVersion{0};

 private:
  // The values of the neighbour the last FindDeleteNeighbour found (FNeighbourKept: of record
  // FNeighbourID), for MoveToDeleteNeighbour.
  ZDBMemPtr FNeighbourValues;
  int32_t FNeighbourValuesSize = 0;
  TZDBPageItemID FNeighbourID;
  bool FNeighbourKept = false;
};

// One read of a cursor (BeginRead / EndRead) for a scope; the table's lock must be held.
class TZDBTableRead {
 public:
  TZDBTableRead(TZDBTableData* TableData, TZDBBaseCursor* Cursor, TZDBReadOperation Operation)
      : LTableData(TableData), LCursor(Cursor), FOperation(Operation) {
    VELTRA_ASSERT_LOCK_HELD(LTableData->LockHeldByThisThread());
    FOk = LTableData->BeginRead(LCursor, FOperation);
  }
  ~TZDBTableRead() {
    if (FOk) LTableData->EndRead(LCursor, FOperation);
  }
  TZDBTableRead(const TZDBTableRead&) = delete;
  TZDBTableRead& operator=(const TZDBTableRead&) = delete;
  // False when the read may not go on (roGetRecordBuffer only).
  bool Ok() const { return FOk; }

 private:
  TZDBTableData* LTableData;
  TZDBBaseCursor* LCursor;
  TZDBReadOperation FOperation;
  bool FOk = false;
};

// Holds the table's (its database's) lock for a scope.
class TZDBTableLock {
 public:
  explicit TZDBTableLock(TZDBTableData* TableData) : LTableData(TableData) { LTableData->Lock(); }
  ~TZDBTableLock() { LTableData->Unlock(); }
  TZDBTableLock(const TZDBTableLock&) = delete;
  TZDBTableLock& operator=(const TZDBTableLock&) = delete;

 private:
  TZDBTableData* LTableData;
};

}  // namespace veltra
