/*
 * Connects a cursor to table objects of its session's database and runs table-level, definition,
 * navigation and search requests against them, each under the database's or table's lock.
 * Table-level operations (create, delete, empty, rename) release idle kept objects, close the
 * cursor's own table, find or make the table object, act on it, and release it again on success
 * and failure alike. OpenTableObject sets the cached table pointers LOpenTable, LOpenDiskTable and
 * LOpenTemporaryTable together, and CloseTable clears them together. Navigation and search calls
 * check for an open table through OpenTableData and then defer to the base cursor. Definition
 * changes on a stored multi-user table hold it exclusively through TExclusiveDefinitionChange,
 * then copy the table's index and constraint definitions back into the cursor.
 */
#include "engine/local/local_cursor.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>

#include "engine/core/first_error.h"
#include "engine/core/scope_guard.h"
#include "engine/core/zdb_exception.h"
#include "engine/disk/disk_database_data.h"
#include "engine/disk/disk_record_manager.h"
#include "engine/disk/disk_table_data.h"
#include "engine/local/local_cursor_parsers.h"
#include "engine/local/local_session.h"
#include "engine/tables/constraint_manager.h"
#include "engine/tables/cursor_locate.h"
#include "engine/tables/database_data.h"
#include "engine/tables/field_manager.h"
#include "engine/tables/index_manager.h"
#include "engine/tables/memory_database.h"
#include "engine/tables/memory_table_data.h"
#include "engine/tables/meta_object_def.h"
#include "engine/tables/record_layout.h"
#include "engine/tables/table_data.h"
#include "engine/tables/temporary_table_data.h"
#include "platform/os/env.h"

namespace veltra {

namespace {

// Process-wide hook set by SetIdleTableRelease; null means no idle objects are released. It is
// atomic so one thread may set it while cursors on other threads read it.
std::atomic<TZDBLocalCursor::TZDBIdleTableRelease> gIdleTableRelease{nullptr};

// Closes the idle kept objects of the table before an operation that needs it alone. Runs
// before the table's object is looked up: closing the last of them frees that object.
void ReleaseIdleTables(const std::string& TableName, const TZDBLocalSession* Session) {
  // The hook is loaded once, so a store between the test and the call cannot leave a null to be
  // called.
  if (TZDBLocalCursor::TZDBIdleTableRelease release = gIdleTableRelease.load())
    release(TableName, Session);
}

}  // namespace

void TZDBLocalCursor::SetIdleTableRelease(TZDBIdleTableRelease Release) {
  gIdleTableRelease.store(Release);
}

// A null session is allowed: the cursor then registers nowhere, and any table-level operation
// raises 20620 from TakeDatabase.
TZDBLocalCursor::TZDBLocalCursor(TZDBLocalSession* Session) : LSession(Session) {
  FSession = Session;
  if (LSession != nullptr) LSession->RegisterCursor(this);
}

// CloseTable may raise the first error of its steps. It is swallowed here so that unregistering
// still runs and the session keeps no pointer to a destroyed cursor.
TZDBLocalCursor::~TZDBLocalCursor() {
  try {
    CloseTable();
  } catch (...) {  // a destructor cannot raise; the table closes with its database
  }
  if (LSession != nullptr) LSession->UnregisterCursor(this);
}

// Closes the table first, while the database pointers still hold, then clears them. Any later
// table-level operation raises 20620 in TakeDatabase instead of using a departed session.
void TZDBLocalCursor::DetachSession() {
  try {
    CloseTable();
  } catch (...) {  // the session is going: the cursor is closed as far as it can be
  }
  LSession = nullptr;
  FSession = nullptr;
  LDatabaseData = nullptr;
}

// --- Helpers ---------------------------------------------------------------------------------

TZDBDatabaseData* TZDBLocalCursor::TakeDatabase() {
  // Each table-level operation calls this first, so LDatabaseData, through which ReleaseTable
  // frees objects, matches the session's current database.
  if (LSession == nullptr || LSession->DatabaseData() == nullptr)
    throw EZDBException(20620, "Database is not connected");
  LDatabaseData = LSession->DatabaseData();
  return LDatabaseData;
}

TZDBTableData* TZDBLocalCursor::OpenTableData(int32_t Code) const {
  // Guard used by nearly every call below; the code passed in is the one raised when no table is
  // open.
  if (!FIsOpen || LOpenTable == nullptr) throw EZDBException(Code, "Nil pointer occured");
  return LOpenTable;
}

TZDBDiskTableData* TZDBLocalCursor::DiskTable() const { return LOpenDiskTable; }

// Only a stored table of a multi-user session needs cross-session locking; in-memory and temporary
// tables have no DiskTable.
bool TZDBLocalCursor::MultiUserFile() const {
  return DiskTable() != nullptr && LSession != nullptr && LSession->MultiUser();
}

bool TZDBLocalCursor::InTransaction() const {
  return LSession != nullptr && LSession->InTransaction();
}

// True if the cursor itself is marked temporary or if the object it opened is a temporary table.
bool TZDBLocalCursor::IsTemporaryTable() const { return FTemporary || LOpenTemporaryTable; }

Env* TZDBLocalCursor::WaitEnv() const {
  // A stored table's database environment is used when it has one; every other case falls back to
  // Env::Default.
  if (TZDBDiskTableData* disk = DiskTable())
    if (Env* env = disk->DiskDatabaseData()->DatabaseEnv()) return env;
  return Env::Default();
}

void TZDBLocalCursor::CheckWritable() const {
  if (FReadOnly)
    throw EZDBException(20625, "Cannot modify table '%s'. Table is open in read only mode",
                        {FTableName});
}

void TZDBLocalCursor::ReleaseTable(TZDBTableData* TableData) {
  // A stored table's object lives while cursors use it; the others live until deleted.
  auto* disk = dynamic_cast<TZDBDiskTableData*>(TableData);
  // Called after FindOrCreateTableData, so a stored table object loaded only for one operation is
  // freed again once no cursor uses it.
  if (disk != nullptr && disk->FreeIfNoCursorsConnected()) LDatabaseData->FreeTableData(disk);
}

int32_t TZDBLocalCursor::VisibleToTableField(int32_t FieldNo, int32_t RangeCode,
                                             int32_t ListCode) const {
  (void)ListCode;  // the stream list is a member: it always exists
  // Maps a visible (projected) field number to a table field number. For example, visible fields
  // [C, A] over table fields [A, B, C] map visible 0 to table field 2. A number outside the
  // visible list raises RangeCode.
  if (FieldNo < 0 || FieldNo >= FVisibleFieldDefs.Count())
    throw EZDBException(RangeCode, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {FieldNo, FVisibleFieldDefs.Count()});
  return FVisibleFieldDefs.GetFieldDef(FieldNo)->FieldNoReference();
}

std::vector<std::string> TZDBLocalCursor::TableFieldNames(
    const std::vector<std::string>& Names) const {
  std::vector<std::string> result = Names;
  // A name the table already has stays as it is. A name known only among the visible fields
  // becomes the name of the table field its reference points to. A name found in neither list
  // passes through unchanged.
  for (std::string& name : result) {
    if (FFieldDefs.GetFieldDefByName(name) != nullptr) continue;
    const TZDBFieldDef* visible = FVisibleFieldDefs.GetFieldDefByName(name);
    if (visible == nullptr) continue;
    const int32_t ref = visible->FieldNoReference();
    if (ref >= 0 && ref < FFieldDefs.Count()) name = FFieldDefs.GetFieldDef(ref)->Name();
  }
  return result;
}

void TZDBLocalCursor::RefreshDefinitions() {
  // No-op with no table open; otherwise the cursor's index and constraint lists are overwritten
  // with the table's current ones.
  if (LOpenTable == nullptr) return;
  FIndexDefs.Assign(LOpenTable->IndexManager()->IndexDefs());
  FConstraintDefs.Assign(LOpenTable->ConstraintManager()->ConstraintDefs());
  // The cursor's index keeps its identifier only while it exists.
  if (FIndexID != -1 && FIndexDefs.GetDefNumberByObjectId(FIndexID) < 0) {
    FIndexID = -1;
    FIndexName.clear();
    DisableRecordBitmap();
  }
}

void TZDBLocalCursor::TakeChangedDefinitions() {
  TZDBCursor::TakeChangedDefinitions();
  // After the base class's step, constraints are copied again from the table, as
  // RefreshDefinitions does.
  FConstraintDefs.Assign(TableData()->ConstraintManager()->ConstraintDefs());
}

// --- Table-level operations ------------------------------------------------------------------

namespace {

// Builds copies of the definitions into a scratch in-memory table, so that definitions that
// cannot make a table raise before an existing table of the name is deleted for them.
void CheckDefinitions(const std::string& TableName, const TZDBFieldDefs& FieldDefs,
                      const TZDBIndexDefs& IndexDefs, const TZDBConstraintDefs& ConstraintDefs) {
  TZDBMemoryDatabaseData scratch;
  TZDBFieldDefs fields;
  TZDBIndexDefs indexes;
  TZDBConstraintDefs constraints;
  fields.Assign(FieldDefs);
  indexes.Assign(IndexDefs);
  constraints.Assign(ConstraintDefs);
  // The scratch database and table exist only in this call; the probe cursor carries just the
  // table name.
  TZDBMemoryTableData table(&scratch, 1);
  TZDBCursor probe;
  probe.FTableName = TableName;
  table.CreateTable(&probe, fields, indexes, constraints);
}

}  // namespace

void TZDBLocalCursor::CreateTable(TZDBFieldDefs& FieldDefs, TZDBIndexDefs& IndexDefs,
                                  TZDBConstraintDefs& ConstraintDefs) {
  // Order matters: idle objects are released before the lock and lookup, and the cursor closes its
  // own table. An existing table is deleted only after CheckDefinitions has shown the new
  // definitions can build a table, so bad definitions leave the old table intact.
  ReleaseIdleTables(FTableName, LSession);
  TZDBDatabaseData* db = TakeDatabase();
  std::lock_guard<TZDBRecursiveLock> lock(db->CSect());
  CloseTable();
  if (db->TableExists(FTableName)) {
    CheckDefinitions(FTableName, FieldDefs, IndexDefs, ConstraintDefs);
    DeleteTable();
  }
  // Records whether an object was already listed, so the failure path frees only an in-memory or
  // temporary object that this call made.
  const bool existed = db->FindTableData(this) != nullptr;
  TZDBTableData* table = db->FindOrCreateTableData(this);
  if (table == nullptr) throw EZDBException(20151, "Pointer is nil");
  try {
    table->CreateTable(this, FieldDefs, IndexDefs, ConstraintDefs);
  } catch (...) {
    // A half-built in-memory or temporary table must not stay listed as a table.
    if (dynamic_cast<TZDBDiskTableData*>(table) == nullptr) {
      if (!existed && table->CursorList().empty()) db->FreeTableData(table);
    } else {
      ReleaseTable(table);
    }
    throw;
  }
  // On success the new table stays listed; ReleaseTable drops only a stored table's object, and
  // only when no cursor holds it.
  ReleaseTable(table);
}

void TZDBLocalCursor::DeleteTable() {
  ReleaseIdleTables(FTableName, LSession);
  TZDBDatabaseData* db = TakeDatabase();
  std::lock_guard<TZDBRecursiveLock> lock(db->CSect());
  CloseTable();
  if (!db->TableExists(FTableName))
    throw EZDBException(20132, "Table '%s' not found", {FTableName});
  // The object found or made here must go through ReleaseTable on each error exit below.
  TZDBTableData* table = db->FindOrCreateTableData(this);
  if (table == nullptr)
    throw EZDBException(10027, "Table not found, table name = %s", {FTableName});
  // The object identifiers of the fields (a stored table is loaded for them).
  std::vector<int32_t> field_ids;
  try {
    // A table object without a field manager is not loaded. It is opened just long enough to read
    // the field identifiers, then closed again before the drop.
    const bool load = table->FieldManager() == nullptr;
    if (load) table->OpenTable(this);
    const TZDBFieldDefs& fields = table->FieldManager()->FieldDefs();
    for (int32_t i = 0; i < fields.Count(); ++i)
      field_ids.push_back(fields.GetFieldDef(i)->ObjectID());
    if (load) table->CloseTable(this);
  } catch (...) {
    ReleaseTable(table);
    throw;
  }
  try {
    db->DropTable(table, this, false);
  } catch (...) {
    ReleaseTable(table);
    throw;
  }
  // Field objects are deleted through the session only after the drop succeeded, using identifiers
  // read before it; a failed drop raises before any is deleted.
  for (int32_t id : field_ids) LSession->DeleteObject(id);
}

void TZDBLocalCursor::EmptyTable() {
  ReleaseIdleTables(FTableName, LSession);
  TZDBDatabaseData* db = TakeDatabase();
  std::lock_guard<TZDBRecursiveLock> lock(db->CSect());
  CloseTable();
  // Same shape as DeleteTable: the cursor closes itself first, and the object is released on both
  // the error and the success path.
  if (!db->TableExists(FTableName))
    throw EZDBException(20133, "Table '%s' not found", {FTableName});
  TZDBTableData* table = db->FindOrCreateTableData(this);
  if (table == nullptr)
    throw EZDBException(10073, "Table not found, table name = %s", {FTableName});
  try {
    table->EmptyTable(this);
  } catch (...) {
    ReleaseTable(table);
    throw;
  }
  ReleaseTable(table);
}

void TZDBLocalCursor::RenameTable(const std::string& NewTableName) {
  ReleaseIdleTables(FTableName, LSession);
  TZDBDatabaseData* db = TakeDatabase();
  std::lock_guard<TZDBRecursiveLock> lock(db->CSect());
  CloseTable();
  if (!db->TableExists(FTableName))
    throw EZDBException(20134, "Table '%s' not found", {FTableName});
  if (NewTableName == FTableName)
    throw EZDBException(30452, "Cannot rename table '%s' into itself", {FTableName});
  // When SameDefName counts the new name as the current one, the existence check is skipped, since
  // it would report the table being renamed.
  if (!SameDefName(NewTableName, FTableName) && db->TableExists(NewTableName))
    throw EZDBException(30451, "Table %s already exists", {NewTableName});
  TZDBTableData* table = db->FindOrCreateTableData(this);
  if (table == nullptr)
    throw EZDBException(10151, "Table not found, table name = %s", {FTableName});
  try {
    table->RenameTable(NewTableName, this);
  } catch (...) {
    ReleaseTable(table);
    throw;
  }
  ReleaseTable(table);
  // The cursor's table name changes only after the rename succeeded, so a failure leaves it naming
  // the old table.
  FTableName = NewTableName;
}

// --- Opening and closing ---------------------------------------------------------------------

void TZDBLocalCursor::InternalInitFieldDefs() {
  TZDBTableData* table = OpenTableData(20624);
  FFieldDefsFresh = false;
  // Takes fresh copies of the table's fields and recomputes their offsets. The cleared flags make
  // the default-value scan in NewRecordTakesDefaults run again on next use.
  FFieldDefs.Assign(table->FieldManager()->FieldDefs());
  FFieldDefs.RecalcFieldOffsets();
  FBlobFieldsKnown = false;
  FDefaultValuesKnown = false;
  // While a projection is being set, the visible list is left alone. Otherwise every table field
  // is visible and refers to its own number, e.g. visible 3 refers to table field 3.
  if (!FSettingProjection) {
    FVisibleFieldDefs.Assign(FFieldDefs);
    for (int32_t i = 0; i < FVisibleFieldDefs.Count(); ++i)
      FVisibleFieldDefs.GetFieldDef(i)->SetFieldNoReference(i);
  }
  FConstraintDefs.Assign(table->ConstraintManager()->ConstraintDefs());
}

void TZDBLocalCursor::OpenTableObject(TZDBTableData* TableData) {
  // A table another cursor of the process opened exclusively is that cursor's alone (other
  // processes and sessions are kept out by its table lock).
  if (auto* disk = dynamic_cast<TZDBDiskTableData*>(TableData);
      disk != nullptr && disk->Exclusive() && !disk->CursorList().empty())
    throw EZDBException(20626,
                        "Cannot open table '%s'. Table is open exclusively by another cursor",
                        {TableData->TableName()});
  TableData->SetIsRepairing(FIsRepairing);
  // Registers with the table (a stored table loads itself for its first cursor) and takes the
  // fields, indexes, record layout and buffers.
  Open(TableData);
  // These three cached views of the table are set together here and cleared together in
  // CloseTable; DiskTable and IsTemporaryTable read them.
  LOpenTable = TableData;
  LOpenDiskTable = dynamic_cast<TZDBDiskTableData*>(TableData);
  LOpenTemporaryTable = dynamic_cast<TZDBTemporaryTableData*>(TableData) != nullptr;
  FBlobFieldsKnown = false;
  FDefaultValuesKnown = false;
  // Open has already registered the cursor with the table, so a failure while taking definitions
  // is unwound by CloseTable before the error is rethrown.
  try {
    InternalInitFieldDefs();
    FIndexDefs.Assign(TableData->IndexManager()->IndexDefs());
  } catch (...) {
    CloseTable();
    throw;
  }
  FFieldDefsFresh = true;
  FirstPosition = true;
  LastPosition = false;
  // A newly opened table starts with no BLOB streams and a record bitmap of its own.
  FBLOBStreams.clear();
  FRecordBitmap = std::make_unique<TZDBRecordBitmap>(TableData);
  // The index the cursor was ordered by, as the table has it now (a temporary index may have
  // gone with the table's last cursor).
  SetIndexName(FIndexName);
  FErrorCode = 0;
  FErrorMessage.clear();
}

void TZDBLocalCursor::OpenTableByFieldDefs(TZDBFieldDefs* FieldDefs, TZDBIndexDefs* IndexDefs,
                                           TZDBConstraintDefs* ConstraintDefs) {
  // Opening a cursor that is already open does nothing, and the definitions passed are ignored.
  if (FIsOpen) return;
  if (FExclusive) ReleaseIdleTables(FTableName, LSession);
  TZDBDatabaseData* db = TakeDatabase();
  std::lock_guard<TZDBRecursiveLock> lock(db->CSect());
  TZDBTableData* table = db->FindTableData(this);
  const bool file = dynamic_cast<TZDBDiskDatabaseData*>(db) != nullptr;
  bool made = false;
  if (table == nullptr) {
    // For a stored database, a missing object is simply made and loads itself on open. For an
    // in-memory database, a missing table is an error unless in design mode. There it is created
    // from the given definitions, with null pointers meaning empty definitions.
    if (!file && !FIsDesignMode)
      throw EZDBException(10028, "Table not found, table name = %s", {FTableName});
    table = db->CreateTableData(this);
    made = true;
    if (!file) {
      try {
        TZDBFieldDefs no_fields;
        TZDBIndexDefs no_indexes;
        TZDBConstraintDefs no_constraints;
        table->CreateTable(this, FieldDefs ? *FieldDefs : no_fields,
                           IndexDefs ? *IndexDefs : no_indexes,
                           ConstraintDefs ? *ConstraintDefs : no_constraints);
      } catch (...) {
        db->FreeTableData(table);
        throw;
      }
    }
  }
  try {
    OpenTableObject(table);
  } catch (...) {
    // On failure, a stored table's object is released as usual. An in-memory object made by this
    // call is freed only if no cursor joined it meanwhile.
    if (file)
      ReleaseTable(table);
    else if (made && table->CursorList().empty())
      db->FreeTableData(table);
    throw;
  }
}

void TZDBLocalCursor::OpenTable(TZDBTableData* aTableData) {
  // Opens a given table object directly, taking the database and table name from it; any table
  // already open is closed first.
  if (aTableData == nullptr) throw EZDBException(20624, "Nil pointer occured");
  if (FIsOpen) CloseTable();
  LDatabaseData = aTableData->DatabaseData();
  std::lock_guard<TZDBRecursiveLock> lock(LDatabaseData->CSect());
  FTableName = aTableData->TableName();
  OpenTableObject(aTableData);
  InternalInitFieldDefs();
}

void TZDBLocalCursor::CloseTable() {
  // Definitions are marked stale at once, even if a later step of closing fails.
  FFieldDefsFresh = false;
  // Closing a cursor that is not open only resets the cached table pointers.
  if (!FIsOpen || LOpenTable == nullptr) {
    FIsOpen = false;
    LOpenTable = nullptr;
    LOpenDiskTable = nullptr;
    LOpenTemporaryTable = false;
    return;
  }
  TZDBTableData* table = LOpenTable;
  TZDBDatabaseData* db = table->DatabaseData();
  std::lock_guard<TZDBRecursiveLock> lock(db->CSect());
  // Each step below runs through TFirstError even when an earlier one raised, and Rethrow at the
  // end raises the first error. One failure thus cannot leave streams, locks or the table object
  // behind.
  TFirstError first;
  // Streams and values of an unfinished edit go with the cursor: nothing of them is stored.
  for (size_t i = FBLOBStreams.size(); i-- > 0;) first.Run([&] { CloseBLOBStream(i, false); });
  first.Run([&] {
    if (TZDBDiskTableData* disk = DiskTable()) {
      disk->ClearModifiedBLOBFieldsInRecordBuffer(CurrentRecordBuffer());
      disk->ClearBlobsCacheInRecordBuffer(CurrentRecordBuffer());
    } else if (auto* memory = dynamic_cast<TZDBMemoryTableData*>(table)) {
      memory->CancelRecordBLOBs(CurrentRecordBuffer());
    }
    ReleaseEditLocks(true, true);
  });
  first.Run([&] { Close(); });
  // The cached pointers are cleared before the object may be dropped or freed below, so nothing
  // reads a freed object through them.
  LOpenTable = nullptr;
  LOpenDiskTable = nullptr;
  LOpenTemporaryTable = false;
  first.Run([&] {
    // In design mode an in-memory or temporary table lives only while its cursor has it open.
    if (FIsDesignMode && dynamic_cast<TZDBDiskTableData*>(table) == nullptr)
      db->DropTable(table, this, true);
    else if (auto* disk = dynamic_cast<TZDBDiskTableData*>(table);
             disk != nullptr && disk->FreeIfNoCursorsConnected())
      db->FreeTableData(disk);
  });
  // State tied to the table is cleared even when a step failed, before the first error is raised.
  FRecordBitmap.reset();
  FFilterExpression.reset();
  FConstraintDefs.Clear();
  FIndexDefs.Clear();
  first.Rethrow();
}

void TZDBLocalCursor::EmptyOpenTemporaryTable() {
  // Valid only for an open temporary table. Its rows are deleted in place, pending streams are
  // dropped without storing, and the cursor returns to before the first record.
  if (!FIsOpen || LOpenTable == nullptr || !LOpenTemporaryTable)
    throw EZDBException(20624, "Nil pointer occured");
  TZDBTableData* table = LOpenTable;
  std::lock_guard<TZDBRecursiveLock> lock(table->DatabaseData()->CSect());
  ClearBLOBStreams(false);
  table->EmptyTable(this);
  // A result shown read-only by a query is written again by its statement.
  FReadOnly = false;
  FirstPosition = true;
  LastPosition = false;
  FCurrentRecordFresh = false;
  // The stamp of the last read no longer describes any row.
  FReadStamp.Valid = false;
  FRecordBitmap = std::make_unique<TZDBRecordBitmap>(table);
  // A temporary table's definition does not change while it is open: the copies the cursor
  // holds stand for the dataset that shows the refilled result.
  FFieldDefsFresh = true;
}

bool TZDBLocalCursor::LockTable(TZDBLockType LockType, int32_t TryCount, int32_t Delay,
                                bool AllowXIRWAfterSIRW, TZDBTableLockWait* Wait) {
  if (LOpenTable == nullptr) throw EZDBException(20221, "Pointer is nil");
  TZDBDiskTableData* disk = DiskTable();
  // In-memory and temporary tables have no table lock, so locking and unlocking always succeed for
  // them; stored tables lock per session ID.
  if (disk == nullptr) return true;
  return disk->LockTable(SessionID(), LockType, TryCount, Delay, AllowXIRWAfterSIRW, Wait);
}

int64_t TZDBLocalCursor::TakeSkippedRecords() {
  TZDBDiskTableData* disk = DiskTable();
  // Zero when the table is not stored or has no disk record manager.
  if (disk == nullptr || disk->DiskRecordManager() == nullptr) return 0;
  return disk->DiskRecordManager()->TakeSkippedRecords();
}

bool TZDBLocalCursor::UnlockTable(TZDBLockType LockType, bool IgnoreIfNoLock) {
  if (LOpenTable == nullptr) throw EZDBException(20222, "Pointer is nil");
  TZDBDiskTableData* disk = DiskTable();
  if (disk == nullptr) return true;
  return disk->UnlockTable(SessionID(), LockType, IgnoreIfNoLock);
}

// --- Fields and indexes ----------------------------------------------------------------------

namespace {

// Attempts and delay of the exclusive lock a change of the definition takes (as an exclusive
// opening does).
constexpr int32_t kDefinitionLockTries = 50;
constexpr int32_t kDefinitionLockDelayMS = 100;

// A change of a stored table's definition (indexes, field names) in multi-user mode holds the
// table exclusively: no other session, of this process or another, has it open meanwhile, so
// nobody goes on writing with the old definitions; each loads the new ones when it opens the
// table again. 20671 while another session has the table open.
class TExclusiveDefinitionChange {
 public:
  TExclusiveDefinitionChange(TZDBDiskTableData* Disk, bool MultiUser, int32_t Session,
                             const std::string& TableName)
      : LDisk(MultiUser ? Disk : nullptr), FSession(Session) {
    // The lock is taken only in multi-user mode; otherwise LDisk is null, and both constructor and
    // destructor do nothing.
    if (LDisk == nullptr) return;
    if (!LDisk->LockTable(FSession, ltX, kDefinitionLockTries, kDefinitionLockDelayMS, true))
      throw EZDBException(
          20671, "Cannot access table '%s' in exclusive mode. Table is open by another user",
          {TableName});
    // Other sessions may have written the table since this one last looked: the change (a new
    // index is filled from every record) starts from the table as it is now.
    try {
      TZDBTableLock lock(LDisk);
      LDisk->LoadMostUpdated(FSession);
    } catch (...) {
      // The lock just taken is released here because a destructor does not run for a constructor
      // that raised.
      BestEffort([this] { LDisk->UnlockTable(FSession, ltX, true); });
      throw;
    }
  }
  ~TExclusiveDefinitionChange() {
    // A lock that cannot be released now goes with the session.
    if (LDisk != nullptr) BestEffort([this] { LDisk->UnlockTable(FSession, ltX, true); });
  }
  TExclusiveDefinitionChange(const TExclusiveDefinitionChange&) = delete;
  TExclusiveDefinitionChange& operator=(const TExclusiveDefinitionChange&) = delete;

 private:
  TZDBDiskTableData* LDisk;
  int32_t FSession;
};

}  // namespace

void TZDBLocalCursor::RenameField(const std::string& FieldName, const std::string& NewFieldName) {
  // The cursor's own definitions first (30345 / 30346), then the table's, stored.
  TZDBCursor::RenameField(FieldName, NewFieldName);
  if (!FIsOpen || LOpenTable == nullptr) return;
  try {
    // The exclusive lock and the table lock both end with the try block; the definitions are then
    // refreshed under a new table lock.
    TExclusiveDefinitionChange exclusive(DiskTable(), MultiUserFile(), SessionID(), FTableName);
    TZDBTableLock lock(LOpenTable);
    LOpenTable->RenameField(FieldName, NewFieldName);
  } catch (...) {
    // Undoes the rename in the cursor's own definitions so they match the table again; an error
    // from the undo is dropped, so the original error is raised.
    BestEffort([&] { TZDBCursor::RenameField(NewFieldName, FieldName); });
    throw;
  }
  TZDBTableLock lock(LOpenTable);
  RefreshDefinitions();
}

const TZDBIndexDefs& TZDBLocalCursor::GetIndexDefs() {
  if (LOpenTable != nullptr) {
    TZDBTableLock lock(LOpenTable);
    // Refreshed on every call, so the list shows indexes that other cursors of the table have
    // added or dropped.
    RefreshDefinitions();
  }
  return FIndexDefs;
}

void TZDBLocalCursor::AddIndex(TZDBIndexDef& IndexDef) {
  TZDBTableData* table = OpenTableData(20624);
  TZDBTableLock lock(table);
  // Refreshed first so that the duplicate-name check sees the table's current indexes.
  RefreshDefinitions();
  if (FIndexDefs.GetIndexDefByName(IndexDef.Name()) != nullptr)
    throw EZDBException(20022, "Cannot create index '%s'. Index already exists", {IndexDef.Name()});
  try {
    // A temporary index is added without the exclusive lock, even on a multi-user stored table.
    TExclusiveDefinitionChange exclusive(DiskTable(), MultiUserFile() && !IndexDef.Temporary(),
                                         SessionID(), FTableName);
    table->AddIndex(IndexDef, this);
  } catch (...) {
    // Refreshed on failure too, so the cursor's lists match whatever state the table ended up in.
    RefreshDefinitions();
    throw;
  }
  RefreshDefinitions();
}

void TZDBLocalCursor::DeleteIndex(const std::string& Name) {
  TZDBTableData* table = OpenTableData(20624);
  TZDBTableLock lock(table);
  RefreshDefinitions();
  const TZDBIndexDef* def = FIndexDefs.GetIndexDefByName(Name);
  if (def == nullptr)
    throw EZDBException(20021, "Cannot delete index '%s'. Index not found", {Name});
  // The identifier is copied out because def points into FIndexDefs, which RefreshDefinitions
  // rewrites.
  const int32_t id = def->ObjectID();
  try {
    TExclusiveDefinitionChange exclusive(DiskTable(), MultiUserFile() && !def->Temporary(),
                                         SessionID(), FTableName);
    table->DeleteIndex(id, this);
  } catch (...) {
    RefreshDefinitions();
    throw;
  }
  RefreshDefinitions();
}

void TZDBLocalCursor::DeleteAllIndexes() {
  TZDBTableData* table = OpenTableData(20624);
  TZDBTableLock lock(table);
  try {
    table->DeleteAllIndexes(this);
  } catch (...) {
    RefreshDefinitions();
    throw;
  }
  // Refreshing afterwards also drops the cursor's own index order if that index was among those
  // deleted.
  RefreshDefinitions();
}

std::string TZDBLocalCursor::FindOrCreateIndex(const std::vector<std::string>& FieldNamesList,
                                               const std::vector<std::string>& AscDescList,
                                               const std::vector<std::string>& CaseSensitivityList,
                                               bool& IsCreated) {
  TZDBTableData* table = OpenTableData(20624);
  TZDBTableLock lock(table);
  // Field names are mapped to table names first, so projected names may be given; IsCreated
  // reports whether a new index was made.
  const std::string name = table->FindOrCreateIndex(this, TableFieldNames(FieldNamesList),
                                                    AscDescList, CaseSensitivityList, IsCreated);
  RefreshDefinitions();
  return name;
}

bool TZDBLocalCursor::IndexExists(const std::vector<std::string>& FieldNamesList,
                                  const std::vector<std::string>& AscDescList,
                                  const std::vector<std::string>& CaseSensitivityList) {
  TZDBTableData* table = OpenTableData(20624);
  TZDBTableLock lock(table);
  const bool exists =
      table->IndexExists(this, TableFieldNames(FieldNamesList), AscDescList, CaseSensitivityList);
  RefreshDefinitions();
  return exists;
}

void TZDBLocalCursor::CopyFieldValue(int32_t SrcFieldNo, bool DirectAccess, int32_t DestFieldNo,
                                     TZDBCursor* DestCursor) {
  TZDBTableData* table = OpenTableData(20624);
  if (DestCursor == nullptr || DestCursor->TableData() == nullptr || !DestCursor->IsOpen())
    throw EZDBException(20624, "Nil pointer occured");
  // With DirectAccess, SrcFieldNo is already a table field number; otherwise it is a visible
  // number mapped through its reference. The destination number is always a visible one.
  const int32_t src_count = DirectAccess ? FFieldDefs.Count() : FVisibleFieldDefs.Count();
  if (SrcFieldNo < 0 || SrcFieldNo >= src_count)
    throw EZDBException(10501, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {SrcFieldNo, src_count});
  const int32_t dest_count = DestCursor->VisibleFieldDefs().Count();
  if (DestFieldNo < 0 || DestFieldNo >= dest_count)
    throw EZDBException(10502, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {DestFieldNo, dest_count});
  const int32_t src =
      DirectAccess ? SrcFieldNo : FVisibleFieldDefs.GetFieldDef(SrcFieldNo)->FieldNoReference();
  const int32_t dest = DestCursor->VisibleFieldDefs().GetFieldDef(DestFieldNo)->FieldNoReference();
  const TZDBFieldDef& sf = *FFieldDefs.GetFieldDef(src);
  const TZDBFieldDef& df = *DestCursor->FieldDefs().GetFieldDef(dest);
  TZDBTableData* dest_table = DestCursor->TableData();
  uint8_t* sbuf = CurrentRecordBuffer();
  uint8_t* dbuf = DestCursor->CurrentRecordBuffer();
  TZDBTableLock lock(table);
  // A null source makes the destination null; no value bytes are copied.
  if (IsNullFlagSet(sbuf, src)) {
    // A BLOB value given to the destination in this edit is released first.
    if (df.IsBlob()) dest_table->ClearBLOBFieldInRecordBuffer(dbuf, dest);
    SetNullFlag(dbuf, dest, true);
    return;
  }
  // Between two BLOB fields the value goes through the source's direct BLOB data; that buffer is
  // freed only after the destination has taken it.
  if (sf.IsBlob() && df.IsBlob()) {
    TZDBPartialTemporaryBLOBDescriptor descriptor;
    ZDBMemPtr data;
    table->GetDirectBlobData(this, src, sbuf, descriptor, data);
    dest_table->SetDirectBlobData(DestCursor, dest, dbuf, descriptor, Bytes(data));
    table->FreeDirectBlobData(data);
    return;
  }
  // The same base type and the same in-memory size allow a raw byte copy. For example, two 4-byte
  // fields of one base type copy 4 bytes from the source offset to the destination offset.
  if (sf.BaseFieldType() == df.BaseFieldType() && !sf.IsBlob() &&
      sf.MemoryDataSize() == df.MemoryDataSize()) {
    SetNullFlag(dbuf, dest, false);
    std::memcpy(dbuf + df.MemoryOffset(), sbuf + sf.MemoryOffset(),
                static_cast<size_t>(sf.MemoryDataSize()));
    return;
  }
  // Every other pair, such as a BLOB with a non-BLOB or fields of different sizes, converts
  // through a variant.
  TZDBVariant value;
  GetFieldValue(value, src, true);
  DestCursor->SetFieldValue(value, dest, true);
}

bool TZDBLocalCursor::NewRecordTakesDefaults() {
  // The cursor's field definitions are the table's as it took them, defaults included, and a
  // table's defaults change only when it is created or restructured.
  const uint32_t version = LOpenTable->DefinitionVersion();
  // The result is cached per definition version, so after a restructure raises the version, the
  // scan runs again on the next insert. BLOB fields do not count even when they have a default.
  if (!FDefaultValuesKnown || FDefaultValuesVersion != version) {
    FHasDefaultValues = false;
    const int32_t count = FFieldDefs.Count();
    for (int32_t i = 0; i < count; ++i) {
      const TZDBFieldDef& def = *FFieldDefs.GetFieldDef(i);
      if (!def.IsBlob() && !def.DefaultValue().IsNull()) FHasDefaultValues = true;
    }
    FDefaultValuesVersion = version;
    FDefaultValuesKnown = true;
  }
  return FHasDefaultValues;
}

void TZDBLocalCursor::InternalInitRecord(uint8_t* RecordBuffer, bool InsertMode) {
  TZDBTableData* table = OpenTableData(20624);
  const int32_t flags = NullFlagsByteCount(FFieldDefs.Count());
  // The null-flag bytes come first and are all set, so every field starts null; the bytes after
  // them are zeroed. std::max keeps the length from going negative.
  std::memset(RecordBuffer, 0xFF, static_cast<size_t>(flags));
  std::memset(RecordBuffer + flags, 0, static_cast<size_t>(std::max(FRecordSize - flags, 0)));
  // Defaults are applied only for inserts into non-temporary tables that have any default, and
  // they are applied under the table lock.
  if (InsertMode && !IsTemporaryTable() && NewRecordTakesDefaults()) {
    TZDBTableLock lock(table);
    table->FieldManager()->ApplyDefaultValuesToRecordBuffer(LSession, RecordBuffer);
  }
}

void TZDBLocalCursor::FreeRecordBuffer(ZDBMemPtr& Buffer) {
  // BLOB data cached against the buffer is cleared while the table is still known; with no table
  // open, the buffer is simply freed.
  if (Buffer && LOpenTable != nullptr) LOpenTable->ClearBlobsCacheInRecordBuffer(Bytes(Buffer));
  Buffer.reset();
}

// --- Navigation ------------------------------------------------------------------------------

int64_t TZDBLocalCursor::GetRecordCount() {
  // Each of these wrappers raises 20624 when no table is open and otherwise defers to the base
  // cursor.
  OpenTableData(20624);
  return TZDBCursor::GetRecordCount();
}

TZDBGetRecordResult TZDBLocalCursor::GetRecordBuffer(TZDBGetRecordMode Mode) {
  OpenTableData(20624);
  // The cursor's step holds the table lock throughout.
  return TZDBCursor::GetRecordBuffer(Mode);
}

void TZDBLocalCursor::SetRecNo(int64_t Value) {
  OpenTableData(20624);
  TZDBCursor::SetRecNo(Value);
}

int64_t TZDBLocalCursor::GetRecNo() {
  OpenTableData(20624);
  return TZDBCursor::GetRecNo();
}

int32_t TZDBLocalCursor::CompareRecordsOrder(const TZDBPageItemID& RecordID1,
                                             const TZDBPageItemID& RecordID2) {
  TZDBTableData* table = OpenTableData(20624);
  // With an index order set, both records are read into scratch buffers and compared on every
  // index column. The position and current buffer are saved and put back, since the reads move
  // them.
  if (FIndexID != -1) {
    TZDBTableLock lock(table);
    const TZDBCursorPosition saved = SavePosition();
    ZDBMemPtr current = AllocateRecordBuffer();
    std::memcpy(Bytes(current), CurrentRecordBuffer(), static_cast<size_t>(FRecordBufferSize));
    ZDBMemPtr first = AllocateRecordBuffer();
    ZDBMemPtr second = AllocateRecordBuffer();
    auto read = [&](const TZDBPageItemID& id, uint8_t* into) {
      CurrentRecordID = id;
      FirstPosition = LastPosition = false;
      return ReadStoredRecord(into);
    };
    int32_t result = 0;
    // A record that cannot be read sorts first: a failure on the first gives -1, a failure on the
    // second gives 1.
    if (!read(RecordID1, Bytes(first))) {
      result = -1;
    } else if (!read(RecordID2, Bytes(second))) {
      result = 1;
    } else {
      TZDBIndex* index = table->IndexManager()->OpenIndex(FIndexID);
      result = index->CompareRecordBuffersByIndex(Bytes(first), Bytes(second),
                                                  index->IndexDef().ColumnCount());
    }
    RestorePosition(saved);
    std::memcpy(CurrentRecordBuffer(), Bytes(current), static_cast<size_t>(FRecordBufferSize));
    if (result != 0) return result < 0 ? -1 : 1;
  }
  // Equal index keys, or no index order, fall back to physical order; e.g. (page 3, item 5)
  // against (page 3, item 7) gives -1.
  if (RecordID1.PageNo != RecordID2.PageNo) return RecordID1.PageNo < RecordID2.PageNo ? -1 : 1;
  if (RecordID1.PageItemNo != RecordID2.PageItemNo)
    return RecordID1.PageItemNo < RecordID2.PageItemNo ? -1 : 1;
  return 0;
}

void TZDBLocalCursor::InternalFirst() {
  // Only the position flags change; no record is read here.
  FirstPosition = true;
  LastPosition = false;
}

void TZDBLocalCursor::InternalLast() {
  FirstPosition = false;
  LastPosition = true;
}

void TZDBLocalCursor::InternalInsert() {}

// --- Restricted views and searches -----------------------------------------------------------

void TZDBLocalCursor::ApplyDistinct(const std::vector<std::string>& FieldNamesList,
                                    const std::vector<std::string>& AscDescList,
                                    const std::vector<std::string>& CaseSensitivityList) {
  TZDBTableData* table = OpenTableData(20624);
  TZDBTableLock lock(table);
  // Orders the cursor by an index on the given fields, found or made, and records how many fields
  // count for distinctness; the record bitmap is turned off for this order.
  bool created = false;
  const std::string name =
      FindOrCreateIndex(FieldNamesList, AscDescList, CaseSensitivityList, created);
  SetIndexName(name);
  FDistinctFieldCount = static_cast<int32_t>(FieldNamesList.size());
  DisableRecordBitmap();
}

void TZDBLocalCursor::ActivateFilters(const std::string& FilterText, bool CaseInsensitive,
                                      bool PartialKey) {
  const TZDBLocalCursorParsers parsers = GetLocalCursorParsers();
  // Without a registered filter parser no filter can be built, so this raises before the current
  // filter is touched.
  if (parsers.ParseFilter == nullptr)
    throw EZDBException(20622, "Filter expressions are not available");
  // The old filter stays when the text does not parse.
  std::unique_ptr<TZDBCursorExpression> filter =
      parsers.ParseFilter(this, FilterText, CaseInsensitive, PartialKey);
  TZDBCursor::ActivateFilters(std::move(filter));
}

void TZDBLocalCursor::DeactivateFilters() { TZDBCursor::DeactivateFilters(); }

bool TZDBLocalCursor::Locate(const std::string& KeyFields,
                             const std::vector<const TZDBVariant*>& KeyValues, bool CaseInsensitive,
                             bool PartialKey) {
  OpenTableData(20624);
  const TZDBLocalCursorParsers parsers = GetLocalCursorParsers();
  std::unique_ptr<TZDBCursorExpression> search;
  // A registered locate parser is preferred. Otherwise KeyFields is split at ';' with spaces
  // trimmed, e.g. "Name; City" gives Name and City, and a plain locate expression is built from
  // them.
  if (parsers.ParseLocate != nullptr) {
    search = parsers.ParseLocate(this, KeyFields, KeyValues, CaseInsensitive, PartialKey);
  } else {
    std::vector<std::string> names;
    size_t start = 0;
    for (;;) {
      const size_t end = KeyFields.find(';', start);
      // For the last part, end is npos, and substr with npos takes the rest of the string.
      std::string name = KeyFields.substr(start, end == std::string::npos ? end : end - start);
      // A part made only of spaces trims to an empty name: both finds return npos and the two
      // erases clear the string.
      name.erase(0, name.find_first_not_of(' '));
      name.erase(name.find_last_not_of(' ') + 1);
      names.push_back(name);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    search =
        std::make_unique<TZDBLocateExpression>(this, names, KeyValues, CaseInsensitive, PartialKey);
  }
  return TZDBCursor::Locate(search.get());
}

bool TZDBLocalCursor::FindKey(TZDBSearchCondition SearchCondition) {
  OpenTableData(20624);
  return TZDBCursor::FindKey(SearchCondition);
}

bool TZDBLocalCursor::IsAnyRecordMatchCondition(const std::string& FieldName, int32_t Operator,
                                                const TZDBVariant& Value) {
  OpenTableData(20624);
  const TZDBLocalCursorParsers parsers = GetLocalCursorParsers();
  // The single condition is built by the registered condition parser and answered by a locate over
  // the table.
  if (parsers.ParseCondition == nullptr)
    throw EZDBException(20623, "Filter expressions are not available");
  std::unique_ptr<TZDBCursorExpression> search =
      parsers.ParseCondition(this, FieldName, Operator, Value);
  return TZDBCursor::Locate(search.get());
}

// --- Autoincrement values, batches, constraints ----------------------------------------------

int64_t TZDBLocalCursor::LastAutoincValue(int32_t FieldNo) {
  TZDBTableData* table = OpenTableData(20624);
  TZDBTableLock lock(table);
  // The table answers for the session, under the table lock.
  return table->LastAutoincValue(FieldNo, LSession);
}

void TZDBLocalCursor::BeginBatchUpdate() {
  // Batch mode is switched on only outside a transaction; a call inside one leaves the flag as it
  // was.
  if (!InTransaction()) FBatchUpdate = true;
}

bool TZDBLocalCursor::CheckConstraints(bool ToInsert) {
  TZDBTableData* table = OpenTableData(20624);
  TZDBTableLock lock(table);
  // Checks the edit buffer against the table's constraints, with the current buffer and record ID
  // passed along, under the table lock.
  return table->ConstraintManager()->CheckConstraints(SessionID(), CurrentRecordBuffer(),
                                                      EditRecordBuffer(), ToInsert, CurrentRecordID,
                                                      false, true);
}

}  // namespace veltra
