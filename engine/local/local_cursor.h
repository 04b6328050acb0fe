// TZDBLocalCursor: a cursor of a local session on one table of the session's database (a
// stored table, an in-memory or a temporary table). It creates, deletes, empties and renames
// tables, opens and closes them (exclusive, read-only), manages indexes, edits records with
// the table and record locks of multi-user sessions (reporting edit results in FErrorCode and
// FErrorMessage instead of raising), hands out BLOB streams and runs filters and searches.
// The table object and the session are not owned; the cursor owns its BLOB streams, buffers
// and definitions. Table-level and record-level operations hold the database lock (the table
// lock) for their duration, except while waiting between lock attempts. One thread at a time.
//
// Native errors of this file besides those of the engine's other parts: 20620 no session or
// the session is not connected; 20621 a stream without value; 20622 ActivateFilters and
// 20623 IsAnyRecordMatchCondition without a registered expression parser; 20624 an operation
// that needs an open table on a closed cursor; 20625 a change of a table opened read-only;
// 20626 opening a stored table another cursor of the process has open exclusively.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/variant.h"
#include "engine/local/local_blob_stream.h"
#include "engine/storage/lock_type.h"
#include "engine/tables/constraint_def.h"
#include "engine/tables/cursor.h"

namespace veltra {

class TZDBLocalSession;
class TZDBDatabaseData;
class TZDBDiskTableData;
class TZDBTableLockWait;
class Env;
class TZDBRecordChanger;

// FErrorCode values of the editing operations.
enum : int32_t {
  kLocalInsertFailed = -1,
  kLocalUpdateFailed = -2,
  kLocalDeleteFailed = -3,
  kLocalRecordChanged = -4,
  kLocalRecordChangedBeforeDelete = -5,
  kLocalRecordNotReread = -6,
  kLocalRecordNotRereadBeforeDelete = -7,
  kLocalCheckFailed = -8,
  kLocalTemporaryEdit = -9,
  kLocalTemporaryDelete = -10,
  kLocalRecordLocked = -12,
  kLocalTableLocked = -13,
};

class TZDBLocalCursor : public TZDBCursor {
 public:
  // A read of the cursor beside the table's own reads (the record behind a BLOB stream opened
  // for reading, a range's first record) waits for the table's shared lock as long as those
  // do: kReadLockTries attempts kReadLockDelayMS apart, at most 10 seconds (timing scale), no
  // longer than an SQL statement waits for any lock. Then the read fails (no stream).
  static constexpr int32_t kReadLockTries = 250;
  static constexpr int32_t kReadLockDelayMS = 40;

  // Registers with the session (which closes the cursor when it disconnects).
  explicit TZDBLocalCursor(TZDBLocalSession* Session);
  // Closes the table (errors are swallowed).
  ~TZDBLocalCursor() override;

  // Closes the idle table objects kept open for reuse on the table named TableName: those of
  // this thread, and those of other threads in Session (which this thread is using then); the
  // layer that keeps them installs it. Every operation that needs a table to itself (an
  // exclusive open, creating, deleting, emptying, renaming) calls it first, so that such
  // objects never count as another cursor holding the table.
  using TZDBIdleTableRelease = void (*)(const std::string& TableName,
                                        const TZDBLocalSession* Session);
  static void SetIdleTableRelease(TZDBIdleTableRelease Release);

  using TZDBCursor::ActivateFilters;
  using TZDBCursor::ApplyDistinct;
  using TZDBCursor::Locate;

  // --- Table-level operations (each leaves the cursor closed) ------------------------------
  // Replaces a table of the cursor's name (definitions that cannot make a table raise before
  // the old table is deleted). 20151 without a table object.
  virtual void CreateTable(TZDBFieldDefs& FieldDefs, TZDBIndexDefs& IndexDefs,
                           TZDBConstraintDefs& ConstraintDefs);
  // 20132 / 10027 for a missing table. The session's sequence values of its fields go.
  virtual void DeleteTable();
  // 20133 / 10073 for a missing table.
  virtual void EmptyTable();
  // 20134 missing, 30451 new name taken, 30452 the same name, 10151 no table object.
  virtual void RenameTable(const std::string& NewTableName);
  // The cursor's copies of the table's fields, visible fields and constraints, and its layout.
  virtual void InternalInitFieldDefs();
  // Opens the table (nothing when open). "MEMORY" and "TEMP" tables must exist (10028) unless
  // the cursor is in design mode, when the table is made from the definitions given.
  virtual void OpenTableByFieldDefs(TZDBFieldDefs* FieldDefs = nullptr,
                                    TZDBIndexDefs* IndexDefs = nullptr,
                                    TZDBConstraintDefs* ConstraintDefs = nullptr);
  virtual void CloseTable();
  // Removes every record of the open temporary table (a statement's result, to be filled
  // again by its next run), keeping the cursor open and writable, positioned at the start.
  // 20624 when no temporary table is open.
  void EmptyOpenTemporaryTable();
  // Table locks of a stored table for the session; true at once for other tables.
  // 20221 / 20222 without a table. A caller that retries single attempts itself passes one
  // `Wait` for its whole loop, so that it waits in line with the other sessions (a call of
  // several attempts waits in line on its own).
  virtual bool LockTable(TZDBLockType LockType, int32_t TryCount, int32_t Delay,
                         bool AllowXIRWAfterSIRW, TZDBTableLockWait* Wait = nullptr);
  virtual bool UnlockTable(TZDBLockType LockType, bool IgnoreIfNoLock);
  // A table opened for repair (FIsRepairing) of a database file is walked past the records
  // that cannot be read: how many the walk skipped since the last call (0 for other tables).
  int64_t TakeSkippedRecords();
  virtual void RenameField(const std::string& FieldName, const std::string& NewFieldName);
  // The table's index definitions (refreshed).
  virtual const TZDBIndexDefs& GetIndexDefs();
  // 20022 for a name in use.
  virtual void AddIndex(TZDBIndexDef& IndexDef);
  // 20021 for an unknown name.
  virtual void DeleteIndex(const std::string& Name);
  virtual void DeleteAllIndexes();
  // Projected field names stand for the table fields behind them.
  virtual std::string FindOrCreateIndex(const std::vector<std::string>& FieldNamesList,
                                        const std::vector<std::string>& AscDescList,
                                        const std::vector<std::string>& CaseSensitivityList,
                                        bool& IsCreated);
  virtual bool IndexExists(const std::vector<std::string>& FieldNamesList,
                           const std::vector<std::string>& AscDescList,
                           const std::vector<std::string>& CaseSensitivityList);
  // Copies a field of this cursor's current record into a visible field of DestCursor's
  // (10501 / 10502 for field numbers out of range); BLOBs are copied as stored.
  virtual void CopyFieldValue(int32_t SrcFieldNo, bool DirectAccess, int32_t DestFieldNo,
                              TZDBCursor* DestCursor);
  // Every field NULL; defaults for an insert into a table that is not temporary.
  virtual void InternalInitRecord(uint8_t* RecordBuffer, bool InsertMode);
  virtual void FreeRecordBuffer(ZDBMemPtr& Buffer);

  // --- Navigation ----------------------------------------------------------------------------
  virtual int64_t GetRecordCount();
  virtual TZDBGetRecordResult GetRecordBuffer(TZDBGetRecordMode Mode);
  virtual void SetRecNo(int64_t Value);
  virtual int64_t GetRecNo();
  // -1, 0 or 1: by the cursor's index, then by record identifier.
  virtual int32_t CompareRecordsOrder(const TZDBPageItemID& RecordID1,
                                      const TZDBPageItemID& RecordID2);
  virtual void InternalFirst();
  virtual void InternalLast();
  virtual void InternalInsert();

  // --- Editing (results in FErrorCode / FErrorMessage) --------------------------------------
  // Multi-user stored tables: table lock and record lock, then the record is read again. On
  // success the current buffer is also copied into the edit buffer (the record as editing
  // began).
  virtual void InternalEdit();
  // Writing streams close without storing; the values given to the record in the edit go.
  virtual void InternalCancel(bool ToInsert);
  virtual void InternalPost(bool ToInsert);
  virtual void InternalDelete();
  // Whether another session locks the current record (stored tables in multi-user sessions).
  virtual bool IsRecordLocked();
  // For a statement that changes records it found by identifier. ReadRecordAt stands on the
  // record ID and reads it into the current record buffer (whatever the view); false when
  // there is no such record. In a single-user session, on a stored table without BLOB fields,
  // the read notes the table's change stamp; an edit of that record begun next (without
  // another read of this kind) keeps it, and its post does not read the record again to check
  // that nobody changed it while the stamp shows that nothing in the table changed since.
  bool ReadRecordAt(const TZDBPageItemID& ID);
  // ReadRecordAt, then the edit of the record begun as InternalEdit begins it (results in
  // FErrorCode), with the bookmark of the current record buffer set; false (no edit) when
  // there is no such record. In a single-user session, on a stored table without BLOB fields,
  // the edit needs no lock and no second read: both steps are one.
  bool ReadRecordForEdit(const TZDBPageItemID& ID);
  // A change of the record ID in the page fetch that reads it, for a statement that changes
  // records it found by identifier: only where CanChangeRecordInPlace answers true (a
  // single-user session, a stored table without BLOB fields; the definitions synchronised).
  // The record as stored goes to the current and edit record buffers, Changer gives the
  // current one its new values, the table's constraints are checked as a post checks them,
  // and the record is stored. False when there is no such record (nothing changed); otherwise
  // the result is in FErrorCode as InternalPost gives it, and the record is as it was unless
  // it is 0. Afterwards the cursor stands on the record, its bookmark set.
  bool CanChangeRecordInPlace();
  bool ChangeRecordAt(const TZDBPageItemID& ID, TZDBRecordChanger& Changer);
  // Whether the open table has a BLOB field (visible or not); known once per definition.
  bool TableHasBlobFields();
  // Deletes the record ID as it is stored now (results in FErrorCode as InternalDelete). No
  // neighbour is looked for: the cursor stands before the first record afterwards.
  void DeleteRecordAt(const TZDBPageItemID& ID);
  // Right after a successful post or delete: whether the current record buffer holds the
  // record the cursor stands on exactly as reading it would give it (stored tables of a
  // single-user session without BLOB fields, the view not restricted), so that the dataset
  // need not read it again. Any other operation of the cursor may make it stale.
  bool CurrentRecordFresh() const { return FCurrentRecordFresh; }

  // --- Restricted views and searches ---------------------------------------------------------
  virtual void ApplyDistinct(const std::vector<std::string>& FieldNamesList,
                             const std::vector<std::string>& AscDescList,
                             const std::vector<std::string>& CaseSensitivityList);
  virtual void ActivateFilters(const std::string& FilterText, bool CaseInsensitive,
                               bool PartialKey);
  virtual void DeactivateFilters();
  // KeyFields: names separated by ";".
  virtual bool Locate(const std::string& KeyFields,
                      const std::vector<const TZDBVariant*>& KeyValues, bool CaseInsensitive,
                      bool PartialKey);
  virtual bool FindKey(TZDBSearchCondition SearchCondition);
  // Operator: the SQL layer's operator enumeration value.
  virtual bool IsAnyRecordMatchCondition(const std::string& FieldName, int32_t Operator,
                                         const TZDBVariant& Value);

  // --- BLOB streams ---------------------------------------------------------------------------
  // A stream over a visible BLOB field (owned by the cursor's list), or null when a multi-user
  // stored table cannot be read now. 10110 field out of range; 10115 a second writing stream.
  virtual TZDBLocalBLOBStream* InternalCreateBlobStream(bool ToInsert, bool ToEdit, int32_t FieldNo,
                                                        TZDBBLOBOpenMode OpenMode,
                                                        bool CanDoGetRecordBuffer);
  // Closes every stream of the visible field: a writing stream's value goes to the current
  // record buffer. 10118 field out of range.
  virtual void InternalCloseBLOB(int32_t FieldNo);
  // Closes every stream (with WriteOnly, those opened for writing) as InternalCloseBLOB does.
  virtual void ClearBLOBStreams(bool WriteOnly);
  // Releases the stored value of the visible field that a stream just read into the current
  // record buffer's cache (stored tables; the stream keeps its own copy). A value given in an
  // edit stays.
  void ReleaseBLOBCache(int32_t FieldNo);
  virtual int64_t LastAutoincValue(int32_t FieldNo);
  // A batch (outside a transaction) keeps the changes of a stored table pending until it ends;
  // in multi-user mode it holds ltXIRW on the table from its first change. Ending applies them
  // under ltRW (20670 when that cannot be had; the batch then goes on); cancelling drops them.
  virtual void BeginBatchUpdate();
  virtual void EndBatchUpdate();
  virtual void CancelBatchUpdate();
  // The current record against the constraints (unique indexes included), without raising.
  virtual bool CheckConstraints(bool ToInsert);

  // Opens a given table object (result and work tables).
  void OpenTable(TZDBTableData* aTableData);
  // The session went: the cursor (closed by then) keeps no reference to it.
  void DetachSession();

  // --- State ---------------------------------------------------------------------------------
  TZDBLocalSession* LocalSession() const { return LSession; }
  TZDBDatabaseData* DatabaseData() const { return LDatabaseData; }
  int32_t ErrorCode() const { return FErrorCode; }
  const std::string& ErrorMessage() const { return FErrorMessage; }
  size_t BLOBStreamCount() const { return FBLOBStreams.size(); }
  bool FInMemory = false;
  // Set while a projection is applied: InternalInitFieldDefs keeps the visible fields.
  bool FSettingProjection = false;
  // Whether the definitions were copied from the table by the opening just done and nothing has
  // asked for them since: the dataset opening the cursor takes them as they are instead of
  // copying them again (TakeFreshFieldDefs).
  bool TakeFreshFieldDefs() { return std::exchange(FFieldDefsFresh, false); }
  TZDBConstraintDefs FConstraintDefs;
  int32_t FErrorCode = 0;
  std::string FErrorMessage;

 private:
  // The session's database (20620 when there is none); kept in LDatabaseData.
  TZDBDatabaseData* TakeDatabase();
  TZDBTableData* OpenTableData(int32_t Code) const;
  TZDBDiskTableData* DiskTable() const;
  bool MultiUserFile() const;
  bool InTransaction() const;
  Env* WaitEnv() const;
  // Attempts up to Count times, sleeping DelayMS between attempts without the database lock.
  template <class F>
  bool Retry(int32_t Count, int32_t DelayMS, F Attempt);
  // Reads the stored record of CurrentRecordID into Buffer; false when it cannot be read.
  bool ReadStoredRecord(uint8_t* Buffer);
  // A record buffer of the cursor's layout for the stored record that a post or delete reads
  // (kept between changes).
  uint8_t* StoredRecordScratch();
  class THandStoredRecord;
  void OpenTableObject(TZDBTableData* TableData);
  void CloseBLOBStream(size_t Index, bool Store);
  void ReleaseEditLocks(bool Record, bool Table);
  void ReleaseTable(TZDBTableData* TableData);
  // Edits of a read-only cursor are refused (20625).
  void CheckWritable() const;
  bool IsTemporaryTable() const;
  int32_t VisibleToTableField(int32_t FieldNo, int32_t RangeCode, int32_t ListCode) const;
  std::vector<std::string> TableFieldNames(const std::vector<std::string>& Names) const;
  void RefreshDefinitions();
  // Constraints too, beside the fields and indexes the base takes again.
  void TakeChangedDefinitions() override;
  // The opening steps of posting and deleting: the error state cleared, the table open and
  // writable and, in a multi-user file, the table locked for writing (Kind: exclusive-intent
  // inside a transaction, where it stays until commit or rollback). False, with FErrorCode
  // set, when the table lock could not be had.
  bool BeginChange(int32_t LockTries, int32_t LockDelayMS, TZDBLockType& Kind);
  int32_t PostStep(bool ToInsert);
  int32_t DeleteStep();
  // The delete of the current record (At null) or of record *At, with the locks a
  // multi-user file needs.
  void DeleteLocked(const TZDBPageItemID* At);
  int32_t DeleteStepAt(const TZDBPageItemID& ID);
  // The table's change stamp: the record manager's table state and the database's count of
  // applied and cancelled changes, which together move with every change this session can
  // see (in a single-user session: no other process writes the file).
  struct TChangeStamp {
    bool Valid = false;
    TZDBPageItemID RecordID;
    int32_t TableState = 0;
    uint64_t Generation = 0;
  };
  TChangeStamp CurrentStamp() const;
  bool StampHolds(const TChangeStamp& Stamp) const;
  // Whether the open table is stored, in a single-user session, without BLOB fields.
  bool SingleUserPlainTable();
  TChangeStamp FReadStamp;  // of the last ReadRecordAt
  TChangeStamp FEditStamp;  // of the edit that began on that read

  TZDBLocalSession* LSession;                 // not owned
  TZDBDatabaseData* LDatabaseData = nullptr;  // not owned
  TZDBTableData* LOpenTable = nullptr;        // not owned; set while open
  // LOpenTable when it is a stored table (found once: asked for on every post).
  TZDBDiskTableData* LOpenDiskTable = nullptr;
  // Whether LOpenTable is a temporary table (found once: asked for on every insert and post).
  bool LOpenTemporaryTable = false;
  ZDBMemPtr FStoredScratch;
  int32_t FStoredScratchSize = 0;
  bool FCurrentRecordFresh = false;
  // Whether a post or delete just done left the current record buffer as a read would fill it.
  bool LeftCurrentRecordFresh();
  // Whether FFieldDefs (all of the table's fields, visible or not) holds a BLOB field, known
  // (FBlobFieldsKnown) for the open table's definition version FBlobFieldsVersion; forgotten
  // when the fields are taken again.
  bool FHasBlobFields = false;
  bool FBlobFieldsKnown = false;
  bool FFieldDefsFresh = false;
  uint32_t FBlobFieldsVersion = 0;
  // Whether FFieldDefs gives any field a default value, known (FDefaultValuesKnown) for the
  // open table's definition version FDefaultValuesVersion; forgotten when the fields are taken
  // again. A new record of a table without defaults needs neither its lock nor its fields.
  bool FHasDefaultValues = false;
  bool FDefaultValuesKnown = false;
  uint32_t FDefaultValuesVersion = 0;
  bool NewRecordTakesDefaults();
  std::vector<std::unique_ptr<TZDBLocalBLOBStream>> FBLOBStreams;
  // Locks an edit of a multi-user stored table holds until post or cancel.
  bool FEditRecordLocked = false;
  TZDBPageItemID FEditLockedRecordID;
  bool FEditTableLocked = false;
  TZDBLockType FEditTableLockType = ltSIRW;
  // A batch of a multi-user stored table holds ltXIRW from its first change until it ends, so
  // that no other session writes the table under the batch's pending pages.
  bool FBatchTableLocked = false;
  // Releases the batch's ltXIRW (after its pages were applied or cancelled).
  void ReleaseBatchLock();
  // After a change in a batch: the batch keeps one count of its ltXIRW.
  void KeepBatchLock(TZDBDiskTableData* Disk, int32_t Session, std::exception_ptr& Error);
};

}  // namespace veltra
