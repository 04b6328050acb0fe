/*
 * Implements the per-table data object that every cursor of a table works through. It owns the
 * field, index and constraint managers (and frees the record manager), gives new definitions fresh
 * object identifiers from the database, lists the open cursors, and runs navigation, record counts
 * and record numbers through the record manager, the index manager and, for a restricted view, the
 * cursor's record bitmap. Public operations take TZDBTableLock, which the same thread re-enters
 * through nested calls; GetRecordBufferLocked and MoveToDeleteNeighbour assert it is already held.
 * A session's page changes are applied or cancelled only outside a transaction.
 */
#include "engine/tables/table_data.h"

#include <algorithm>
#include <cstring>

#include "engine/core/zdb_exception.h"
#include "engine/storage/page_manager.h"
#include "engine/tables/base_cursor.h"
#include "engine/tables/base_record_manager.h"
#include "engine/tables/constraint_manager.h"
#include "engine/tables/database_data.h"
#include "engine/tables/field_manager.h"
#include "engine/tables/index_manager.h"
#include "engine/tables/record_bitmap.h"
#include "engine/tables/record_index.h"

namespace veltra {

namespace {

// Restores a cursor's position when a scope ends, also on failure.
class TPositionKeeper {
 public:
  // A null cursor saves and restores nothing, so callers without a cursor can use the keeper too.
  explicit TPositionKeeper(TZDBBaseCursor* Cursor) : LCursor(Cursor) {
    if (LCursor) FSaved = LCursor->SavePosition();
  }
  ~TPositionKeeper() {
    if (LCursor) LCursor->RestorePosition(FSaved);
  }
  TPositionKeeper(const TPositionKeeper&) = delete;
  TPositionKeeper& operator=(const TPositionKeeper&) = delete;

 private:
  TZDBBaseCursor* LCursor;
  TZDBCursorPosition FSaved;
};

}  // namespace

// LLock points at the database's critical section, so aDatabaseData must be non-null here.
TZDBTableData::TZDBTableData(TZDBDatabaseData* aDatabaseData)
    : FDatabaseData(aDatabaseData), LLock(&aDatabaseData->CSect()) {}

TZDBTableData::~TZDBTableData() {
  // The index objects read the field definitions and records while they close: free them
  // before the other managers.
  FIndexManager.reset();
  FConstraintManager.reset();
  FRecordManager.reset();
  FFieldManager.reset();
  // Detaching comes last, once every manager is gone.
  if (FDatabaseData) FDatabaseData->DetachTableData(this);
}

void TZDBTableData::CreateManagers(TZDBPageManager* PageManager,
                                   TZDBPageManager* TemporaryPageManager) {
  FPageManager = PageManager;
  // Without a temporary page manager, temporary pages share the main one; ApplyChanges and
  // CancelChanges compare the two pointers so that a shared manager is handled only once.
  FTemporaryPageManager = TemporaryPageManager ? TemporaryPageManager : PageManager;
  FFieldManager = std::make_unique<TZDBBaseFieldManager>(this);
  FIndexManager = std::make_unique<TZDBBaseIndexManager>(this, FPageManager, FTemporaryPageManager);
  FConstraintManager = std::make_unique<TZDBBaseConstraintManager>(this);
}

int32_t TZDBTableData::SessionOf(const TZDBBaseCursor* Cursor) const {
  return Cursor ? Cursor->SessionID() : kEngineSessionID;
}

// --- Creating a table ------------------------------------------------------------------------

void TZDBTableData::CreateFieldDefs(TZDBFieldDefs& FieldDefs) {
  // An empty field list is refused before any identifier is taken.
  if (FieldDefs.Count() == 0)
    throw EZDBException(10131, "Error creating table - no fields were specified");
  // Identifiers are written into the caller's definitions before they are copied, so FieldDefs is
  // changed too.
  for (int32_t i = 0; i < FieldDefs.Count(); ++i)
    FieldDefs.GetDef(i)->SetObjectID(FDatabaseData->GetNewObjectId());
  FFieldManager->FieldDefs().Assign(FieldDefs);
  // Offsets are recomputed after the copy; the record buffer size, when a record manager already
  // exists, follows the new layout.
  FFieldManager->RecalcFieldOffsets();
  FFieldManager->InitLastAutoIncValues();
  if (FRecordManager)
    FRecordManager->SetRecordBufferSize(FFieldManager->FieldDefs().GetMemoryRecordBufferSize());
}

void TZDBTableData::CreateIndexDefs(TZDBIndexDefs& IndexDefs) {
  for (int32_t i = 0; i < IndexDefs.Count(); ++i)
    IndexDefs.GetDef(i)->SetObjectID(FDatabaseData->GetNewObjectId());
  FIndexManager->CreateIndexDefs(IndexDefs);
}

void TZDBTableData::CreateConstraintDefs(TZDBConstraintDefs& ConstraintDefs) {
  for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
    TZDBConstraintDef* def = ConstraintDefs.GetConstraintDef(i);
    def->SetObjectID(FDatabaseData->GetNewObjectId());
    // The type decides the cast: primary key and unique definitions are unique-constraint ones,
    // not-null and check definitions are column ones, and each learns the table's name. Any other
    // type raises 30058.
    switch (def->ConstraintType()) {
      case ctPK:
      case ctUnique:
        static_cast<TZDBConstraintDefUnique*>(def)->SetTableName(FTableName);
        break;
      case ctNotNull:
      case ctCheck:
        static_cast<TZDBConstraintDefColumn*>(def)->SetTableName(FTableName);
        break;
      default:
        throw EZDBException(30058, "Not implemented yet");
    }
  }
  FConstraintManager->ConstraintDefs().Assign(ConstraintDefs);
  FConstraintManager->LinkObjectIds();
  FConstraintManager->FillConstraintAutoNames();
}

void TZDBTableData::InitCursorRecordLayout(TZDBBaseCursor* Cursor) {
  const TZDBFieldDefs& fields = FFieldManager->FieldDefs();
  // Field values start at the first field's memory offset; with no fields the offset is 0.
  Cursor->FFieldValuesOffset = fields.Count() > 0 ? fields.GetFieldDef(0)->MemoryOffset() : 0;
  Cursor->FRecordSize = fields.GetMemoryRecordBufferSize();
}

// --- Changes ---------------------------------------------------------------------------------

void TZDBTableData::ApplyChanges(int32_t SessionID, bool InTransaction) {
  // Inside a transaction nothing is applied here.
  if (InTransaction) return;
  bool applied = false;
  if (FPageManager && FPageManager->HasChanges(SessionID)) {
    FPageManager->ApplyChanges(SessionID);
    applied = true;
  }
  if (FTemporaryPageManager && FTemporaryPageManager != FPageManager &&
      FTemporaryPageManager->HasChanges(SessionID)) {
    FTemporaryPageManager->ApplyChanges(SessionID);
    applied = true;
  }
  // The database is told once, whether one or both managers had changes.
  if (applied) FDatabaseData->NoteChangesApplied();
}

void TZDBTableData::CancelChanges(int32_t SessionID, bool InTransaction) {
  if (InTransaction) return;
  bool cancelled = false;
  if (FPageManager && FPageManager->HasChanges(SessionID)) {
    FPageManager->CancelChanges(SessionID);
    cancelled = true;
  }
  if (FTemporaryPageManager && FTemporaryPageManager != FPageManager &&
      FTemporaryPageManager->HasChanges(SessionID)) {
    FTemporaryPageManager->CancelChanges(SessionID);
    cancelled = true;
  }
  // Cancelling notifies the database the same way applying does.
  if (cancelled) FDatabaseData->NoteChangesApplied();
}

void TZDBTableData::Rollback(int32_t) {}

bool TZDBTableData::BeginRead(TZDBBaseCursor*, TZDBReadOperation) { return true; }

void TZDBTableData::EndRead(TZDBBaseCursor*, TZDBReadOperation) noexcept {}

// --- Table-level operations ------------------------------------------------------------------

void TZDBTableData::DeleteTable(TZDBBaseCursor*, bool DesignMode) {
  // This only checks: outside design mode any open cursor, the caller's own included, blocks the
  // deletion, and nothing is freed here.
  if (!DesignMode && !FCursorList.empty())
    throw EZDBException(20017, "Cannot delete table '%s'. Table is open by another dataset",
                        {FTableName});
}

void TZDBTableData::EmptyTable(TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  // Autoincrement values restart before the session's index contents are emptied.
  FFieldManager->InitLastAutoIncValues();
  EmptyAllIndexes(SessionOf(Cursor));
}

void TZDBTableData::RenameTable(const std::string& NewTableName, TZDBBaseCursor*) {
  // Any open cursor, the caller's included, blocks a rename; only the stored name changes.
  if (!FCursorList.empty())
    throw EZDBException(10150, "Cannot rename table '%s'. Table is open by another dataset",
                        {FTableName});
  FTableName = NewTableName;
}

void TZDBTableData::OpenTable(TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  // A cursor is listed once however often it opens, so CloseTable's single removal unlists it.
  if (std::find(FCursorList.begin(), FCursorList.end(), Cursor) == FCursorList.end())
    FCursorList.push_back(Cursor);
}

void TZDBTableData::CloseTable(TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  FCursorList.erase(std::remove(FCursorList.begin(), FCursorList.end(), Cursor), FCursorList.end());
}

void TZDBTableData::RenameField(const std::string& FieldName, const std::string& NewFieldName) {
  TZDBTableLock lock(this);
  TZDBFieldDefs& fields = FFieldManager->FieldDefs();
  TZDBFieldDef* field = fields.GetFieldDefByName(FieldName);
  if (field == nullptr) throw EZDBException(30343, "Field '%s' not found", {FieldName});
  const TZDBFieldDef* other = fields.GetFieldDefByName(NewFieldName);
  // A field may change the case of its own name.
  if (other != nullptr && other != field)
    throw EZDBException(30344, "Cannot rename field '%s'. Field '%s' already exists",
                        {FieldName, NewFieldName});
  field->SetName(NewFieldName);
  // Indexes and constraints refer to fields by name and are renamed with the field; the release
  // increment publishes the new definitions to readers of the version.
  FIndexManager->RenameField(FieldName, NewFieldName);
  FConstraintManager->RenameField(FieldName, NewFieldName);
  FDefinitionVersion.fetch_add(1, std::memory_order_release);
}

// --- Indexes ---------------------------------------------------------------------------------

void TZDBTableData::AddIndex(TZDBIndexDef& IndexDef, TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  // The cursor's position is restored when AddIndex returns or throws.
  TPositionKeeper keep(Cursor);
  const int32_t id = FIndexManager->CreateIndex(Cursor, IndexDef);
  FDefinitionVersion.fetch_add(1, std::memory_order_release);
  // Only a permanent index added without a cursor, or through a non-temporary cursor, gets a
  // constraint, and that constraint is built from the manager's listed definition, found by the
  // new identifier.
  if (!IndexDef.Temporary() && (Cursor == nullptr || !Cursor->FTemporary)) {
    const TZDBIndexDef* listed = FIndexManager->IndexDefs().GetIndexDef(
        FIndexManager->IndexDefs().GetDefNumberByObjectId(id));
    FConstraintManager->AddConstraintFromIndex(*listed);
  }
}

void TZDBTableData::DeleteIndex(int32_t IndexID, TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  const TZDBIndexDef* def =
      static_cast<const TZDBIndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(IndexID));
  if (def == nullptr) throw EZDBException(20018, "Index not found");
  // The same rule as in AddIndex; the constraint is removed before the index is dropped.
  if (!def->Temporary() && (Cursor == nullptr || !Cursor->FTemporary))
    FConstraintManager->DeleteConstraintForIndexID(IndexID);
  FIndexManager->DropIndex(SessionOf(Cursor), IndexID);
  FDefinitionVersion.fetch_add(1, std::memory_order_release);
}

void TZDBTableData::DeleteAllIndexes(TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  // Each DeleteIndex re-enters the table lock held here and removes definition 0, so the loop ends
  // when the list is empty.
  while (FIndexManager->IndexDefs().Count() > 0)
    DeleteIndex(FIndexManager->IndexDefs().GetDef(0)->ObjectID(), Cursor);
}

void TZDBTableData::EmptyAllIndexes(int32_t SessionID) {
  TZDBTableLock lock(this);
  FIndexManager->EmptyAllIndexes(SessionID);
}

std::string TZDBTableData::FindOrCreateIndex(TZDBBaseCursor* Cursor,
                                             const std::vector<std::string>& FieldNamesList,
                                             const std::vector<std::string>& AscDescList,
                                             const std::vector<std::string>& CaseSensitivityList,
                                             bool& IsCreated) {
  TZDBTableLock lock(this);
  TPositionKeeper keep(Cursor);
  const int32_t session = SessionOf(Cursor);
  // The session's transaction state decides whether ApplyChanges and CancelChanges act.
  const bool in_transaction =
      Cursor && Cursor->Session() ? Cursor->Session()->InTransaction() : false;
  try {
    const int32_t id = FIndexManager->FindOrCreateIndex(Cursor, FieldNamesList, AscDescList,
                                                        CaseSensitivityList, IsCreated);
    const TZDBMetaObjectDef* def = FIndexManager->IndexDefs().GetDefByObjectId(id);
    // Raised inside the try, so this case also cancels the session's changes.
    if (def == nullptr) throw EZDBException(10324, "Cannot find index by ID = %d", {id});
    // The name is copied out before the changes are applied.
    std::string name = def->Name();
    ApplyChanges(session, in_transaction);
    return name;
  } catch (...) {
    // Any failure, 10324 included, cancels the session's page changes before it is rethrown.
    CancelChanges(session, in_transaction);
    throw;
  }
}

bool TZDBTableData::IndexExists(TZDBBaseCursor* Cursor,
                                const std::vector<std::string>& FieldNamesList,
                                const std::vector<std::string>& AscDescList,
                                const std::vector<std::string>& CaseSensitivityList) {
  TZDBTableLock lock(this);
  return FIndexManager->IsIndexExists(FieldNamesList, AscDescList, CaseSensitivityList,
                                      SessionOf(Cursor));
}

bool TZDBTableData::IsUniqueConstraintFailed(int32_t SessionID, int32_t IndexID,
                                             const uint8_t* NewRecordBuffer,
                                             const uint8_t* OldRecordBuffer, bool ToInsert,
                                             const TZDBPageItemID&) {
  TZDBTableLock lock(this);
  // With no records nothing can conflict, so the index is not opened.
  if (FRecordManager->RecordCount() == 0) return false;
  TZDBIndex* index = FIndexManager->OpenIndex(IndexID);
  // An insert tests the new values alone; an update tests the change from the old values to the
  // new ones. True means the index refuses.
  const bool ok = ToInsert ? index->CanInsertRecord(SessionID, NewRecordBuffer)
                           : index->CanUpdateRecord(SessionID, OldRecordBuffer, NewRecordBuffer);
  return !ok;
}

void TZDBTableData::RebuildTemporaryIndexes(int32_t SessionID) {
  TZDBTableLock lock(this);
  // Walks a copy of the cursor list, so a change to FCursorList during synchronisation cannot
  // disturb the loop; only the given session's cursors are synchronised.
  for (TZDBBaseCursor* cursor : std::vector<TZDBBaseCursor*>(FCursorList)) {
    if (cursor->SessionID() != SessionID) continue;
    bool changed = false;
    FIndexManager->SynchronizeTemporaryIndexes(cursor, changed);
  }
}

void TZDBTableData::SynchronizeCursorIndex(TZDBBaseCursor* Cursor) {
  // Natural order (-1) uses no index, so there is nothing to synchronise.
  if (Cursor->FIndexID == -1) return;
  // An open index carries a copy of its definition (whether it is temporary never changes);
  // the open index a step uses is found without a search of the definitions.
  const TZDBIndex* open = FIndexManager->FindOpenIndex(Cursor->FIndexID);
  const TZDBMetaObjectDef* def =
      open != nullptr ? &open->IndexDef()
                      : FIndexManager->IndexDefs().GetDefByObjectId(Cursor->FIndexID);
  // Only a temporary index is brought up to date before it is used.
  if (def != nullptr && static_cast<const TZDBIndexDef*>(def)->Temporary()) {
    bool changed = false;
    FIndexManager->SynchronizeTemporaryIndexes(Cursor, changed);
  }
}

int64_t TZDBTableData::LastAutoincValue(int32_t FieldNo, TZDBSequenceSession* Session) {
  return FFieldManager->GetLastAutoinc(Session, FieldNo);
}

void TZDBTableData::ClearBlobsCacheInRecordBuffer(uint8_t*) {}

void TZDBTableData::ClearBLOBFieldInRecordBuffer(uint8_t*, int32_t) {}

void TZDBTableData::ClearBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer) {
  const TZDBFieldDefs& fields = FFieldManager->FieldDefs();
  // Calls ClearBLOBFieldInRecordBuffer with each BLOB field's number.
  for (int32_t i = 0; i < fields.Count(); ++i)
    if (fields.GetFieldDef(i)->IsBlob()) ClearBLOBFieldInRecordBuffer(RecordBuffer, i);
}

// --- Navigation and record numbers -----------------------------------------------------------

void TZDBTableData::RefreshRecordBitmap(TZDBBaseCursor* Cursor) {
  // The bitmap is made on first use and kept on the cursor.
  if (!Cursor->FRecordBitmap) Cursor->FRecordBitmap = std::make_unique<TZDBRecordBitmap>(this);
  TZDBRecordBitmap& bitmap = *Cursor->FRecordBitmap;
  // It is reused while it is active, not outdated and built for the cursor's current index; a
  // change of index or an outdated bitmap forces a reset and a rebuild by the cursor.
  if (bitmap.Active() && !bitmap.Outdated() && bitmap.IndexID() == Cursor->FIndexID) return;
  bitmap.Reset(Cursor->FIndexID);
  Cursor->BuildRecordBitmap(this);
  // Marked active only after the build returns.
  bitmap.SetActive(true);
}

TZDBGetRecordResult TZDBTableData::ReadCurrent(TZDBBaseCursor* Cursor, uint8_t* Buffer) {
  TZDBNavigationInfo nav;
  // Reads by record identifier with no index; the cursor's place is not changed.
  nav.GetRecordMode = grmCurrent;
  nav.IndexID = -1;
  nav.RecordID = Cursor->CurrentRecordID;
  nav.RecordBuffer = Buffer;
  FRecordManager->GetRecordBuffer(Cursor->SessionID(), nav);
  // The cursor now holds what its slot holds: it stands on that record.
  if (Buffer == Cursor->CurrentRecordBuffer()) Cursor->ForgetDeletedCurrentRecord();
  return nav.GetRecordResult;
}

bool TZDBTableData::FindDeleteNeighbour(TZDBBaseCursor* Cursor, const TZDBPageItemID& Deleted,
                                        TZDBCursorPosition& Neighbour) {
  // Tries the next record, then the prior one, each from the saved place; a step that lands on the
  // deleted record itself does not count. The place is restored at the end.
  const TZDBCursorPosition here = Cursor->SavePosition();
  bool found = false;
  // Cleared first, so a failed search leaves no stale values for MoveToDeleteNeighbour.
  FNeighbourKept = false;
  for (TZDBGetRecordMode mode : {grmNext, grmPrior}) {
    Cursor->RestorePosition(here);
    if (GetRecordBuffer(Cursor, mode) == grrOK && !(Cursor->CurrentRecordID == Deleted)) {
      Neighbour = Cursor->SavePosition();
      found = true;
      const int32_t size = FRecordManager->RecordBufferSize();
      // The copy buffer is reallocated only when the record size changed, and has at least one
      // byte so that an empty layout still allocates.
      if (FNeighbourValues == nullptr || FNeighbourValuesSize != size) {
        FNeighbourValues.reset(ZDBMemoryManager().AllocMem(std::max(size, 1)));
        FNeighbourValuesSize = size;
      }
      // The neighbour's values are kept so that MoveToDeleteNeighbour can put them back without a
      // second read.
      std::memcpy(Bytes(FNeighbourValues), Cursor->CurrentRecordBuffer(),
                  static_cast<size_t>(size));
      FNeighbourID = Cursor->CurrentRecordID;
      FNeighbourKept = true;
      break;
    }
  }
  Cursor->RestorePosition(here);
  return found;
}

void TZDBTableData::MoveToDeleteNeighbour(TZDBBaseCursor* Cursor, bool HaveNeighbour,
                                          const TZDBCursorPosition& Neighbour) {
  VELTRA_ASSERT_LOCK_HELD(LockHeldByThisThread());
  // Other cursors standing on the deleted record (its values are in the deleting cursor's
  // buffer) keep its place for their next step. A cursor that already stands on a deleted
  // record whose slot a new record took keeps the place of the record it stood on.
  if (!Cursor->FirstPosition && !Cursor->LastPosition) {
    for (TZDBBaseCursor* other : FCursorList) {
      // Skipped: the deleting cursor, cursors at an end, cursors on another record, and cursors
      // already holding a deleted record's values.
      if (other == Cursor || other->FirstPosition || other->LastPosition ||
          !(other->CurrentRecordID == Cursor->CurrentRecordID) ||
          other->DeletedCurrentRecordValues() != nullptr)
        continue;
      other->NoteCurrentRecordDeleted(Cursor->CurrentRecordBuffer(),
                                      FRecordManager->RecordBufferSize());
    }
  }
  if (HaveNeighbour) {
    Cursor->RestorePosition(Neighbour);
    // Kept values are used only when they belong to the restored neighbour; otherwise the record
    // is read afresh.
    if (FNeighbourKept && FNeighbourID == Neighbour.CurrentRecordID) {
      std::memcpy(Cursor->CurrentRecordBuffer(), Bytes(FNeighbourValues),
                  static_cast<size_t>(FNeighbourValuesSize));
      Cursor->ForgetDeletedCurrentRecord();
    } else {
      ReadCurrent(Cursor, Cursor->CurrentRecordBuffer());
    }
    // Cleared so that kept values serve one move only.
    FNeighbourKept = false;
  } else {
    // With no neighbour, the cursor goes before the first record and has no current record.
    Cursor->FirstPosition = true;
    Cursor->LastPosition = false;
    Cursor->CurrentRecordID = kNoPageItem;
  }
}

TZDBGetRecordResult TZDBTableData::GetRecordBuffer(TZDBBaseCursor* Cursor, TZDBGetRecordMode Mode) {
  TZDBTableLock lock(this);
  // Callers already holding the lock use GetRecordBufferLocked directly.
  return GetRecordBufferLocked(Cursor, Mode);
}

TZDBGetRecordResult TZDBTableData::GetRecordBufferLocked(TZDBBaseCursor* Cursor,
                                                         TZDBGetRecordMode Mode) {
  VELTRA_ASSERT_LOCK_HELD(LockHeldByThisThread());
  TZDBTableRead read(this, Cursor, roGetRecordBuffer);
  // A refused read gives grrError and leaves the cursor unchanged.
  if (!read.Ok()) return grrError;
  // An empty table answers grrEOF in every mode, even grmCurrent.
  if (FRecordManager->RecordCount() == 0) return grrEOF;
  const int32_t session = Cursor->SessionID();
  // A temporary index must be brought up to date before the step uses it.
  SynchronizeCursorIndex(Cursor);
  if (!Cursor->IsViewRestricted()) {
    TZDBNavigationInfo nav;
    nav.GetRecordMode = Mode;
    nav.IndexID = Cursor->FIndexID;
    nav.RecordID = Cursor->CurrentRecordID;
    nav.RecordBuffer = Cursor->CurrentRecordBuffer();
    nav.FirstPosition = Cursor->FirstPosition;
    nav.LastPosition = Cursor->LastPosition;
    // Values that a deleted current record left behind become the start of the step, copied up to
    // the smaller of the table's and the cursor's record size; StartRecordDeleted tells the step
    // that its start is gone.
    if (const uint8_t* gone = Cursor->DeletedCurrentRecordValues(); gone != nullptr) {
      std::memcpy(
          nav.RecordBuffer, gone,
          static_cast<size_t>(std::min(FRecordManager->RecordBufferSize(), Cursor->FRecordSize)));
      nav.StartRecordDeleted = true;
    }
    // Forgotten before the step, so only this step starts from them.
    Cursor->ForgetDeletedCurrentRecord();
    // A step along an index goes through the index manager and the cursor's position cache;
    // grmCurrent and natural order read through the record manager.
    if (nav.IndexID != -1 && Mode != grmCurrent)
      FIndexManager->GetRecordBuffer(session, nav, &Cursor->FIndexPositionCache,
                                     FRecordManager->TableState());
    else
      FRecordManager->GetRecordBuffer(session, nav);
    // The cursor takes whatever place the step reports, end flags included.
    Cursor->CurrentRecordID = nav.RecordID;
    Cursor->FirstPosition = nav.FirstPosition;
    Cursor->LastPosition = nav.LastPosition;
    return nav.GetRecordResult;
  }

  // A restricted view: the current record must pass the view test; a step asks the cursor
  // for the next visible record (from its bitmap or by a search).
  if (Mode == grmCurrent) {
    const TZDBGetRecordResult r = ReadCurrent(Cursor, Cursor->CurrentRecordBuffer());
    if (r != grrOK) return r;
    return Cursor->IsRecordInView(this, Cursor->CurrentRecordBuffer(), Cursor->CurrentRecordID)
               ? grrOK
               : grrError;
  }
  const bool forward = Mode == grmNext;
  // Stepping on past the end where the cursor already stands finds nothing; from the other
  // end the search starts over.
  const bool restart = forward ? Cursor->FirstPosition : Cursor->LastPosition;
  // Example: a forward step with LastPosition set fails without a search and stays at the end; a
  // forward step with FirstPosition set restarts the search from the beginning.
  TZDBPageItemID found;
  const bool ok = !(forward ? Cursor->LastPosition : Cursor->FirstPosition) &&
                  Cursor->FindVisibleRecord(this, restart, forward, found);
  if (!ok) {
    // A failure leaves the cursor at the end it moved toward: a forward step gives LastPosition
    // and grrEOF, a backward one gives FirstPosition and grrBOF.
    Cursor->FirstPosition = !forward;
    Cursor->LastPosition = forward;
    return forward ? grrEOF : grrBOF;
  }
  Cursor->CurrentRecordID = found;
  Cursor->FirstPosition = false;
  Cursor->LastPosition = false;
  if (const uint8_t* values = Cursor->FoundRecordValues(found); values != nullptr) {
    // The step read the record on its way: no second read.
    std::memcpy(Cursor->CurrentRecordBuffer(), values,
                static_cast<size_t>(FRecordManager->RecordBufferSize()));
    Cursor->ForgetDeletedCurrentRecord();
    return grrOK;
  }
  return ReadCurrent(Cursor, Cursor->CurrentRecordBuffer());
}

bool TZDBTableData::FindInRecordBitmap(TZDBBaseCursor* Cursor, bool Restart, bool GoForward,
                                       TZDBPageItemID& Found) {
  TZDBTableLock lock(this);
  TZDBRecordBitmap& bitmap = *Cursor->FRecordBitmap;
  // A bitmap not based on an index is stepped by record identifier directly.
  if (!bitmap.IndexBased())
    return bitmap.FindRecord(Restart, GoForward, Cursor->CurrentRecordID, Found);
  // A bitmap filled as a list of matches steps along the list; the current record, unless a
  // step of the list answered it, is placed among the matches by its values.
  if (bitmap.HasMatches()) {
    if (Restart || bitmap.StandsOnMatch(Cursor->CurrentRecordID))
      return bitmap.FindMatch(Restart, GoForward, Cursor->CurrentRecordID, nullptr, Found);
    // The current record's values are read into a scratch buffer of at least one byte.
    ZDBMemPtr buffer(ZDBMemoryManager().AllocMem(std::max(FRecordManager->RecordBufferSize(), 1)));
    return ReadCurrent(Cursor, Bytes(buffer)) == grrOK &&
           bitmap.FindMatch(false, GoForward, Cursor->CurrentRecordID, Bytes(buffer), Found);
  }
  // A bitmap that knows the records its bits stand for answers a step from the current
  // record's bit without a descent of the index.
  int64_t from_bit = -1;
  // On a restart, or when the bitmap knows the current record's bit, the next set bit is found. No
  // set bit means no record; a bit the bitmap cannot map falls back to the index.
  if (Restart || bitmap.BitOfLastRecord(Cursor->CurrentRecordID, from_bit)) {
    int64_t bit = -1;
    if (!bitmap.Bits().Find(Restart, GoForward, from_bit, bit)) return false;
    if (bitmap.RecordOfBit(bit, Found)) return true;
  }
  // On the index path, the table state and the database's change generation stamp the cached
  // place, so that a later step can tell whether it is still valid.
  const int32_t session = Cursor->SessionID();
  TZDBIndex* index = FIndexManager->OpenIndex(bitmap.IndexID());
  const int32_t state = FRecordManager->TableState();
  const uint64_t generation = FDatabaseData->ChangeGeneration();
  TZDBIndexPositionCache& cache = Cursor->FIndexPositionCache;
  // The last step left the current record's place in the cache: the next place is found from
  // it and written over it (a key path is a few hundred bytes to set up and copy).
  const bool kept = !Restart && cache.IndexID == bitmap.IndexID() &&
                    cache.RecordID == Cursor->CurrentRecordID && cache.TableState == state &&
                    cache.ChangeGeneration == generation && cache.Position.Count > 0;
  // Not trusted while it changes.
  cache.IndexID = -1;
  // A restart needs no start place; a cache that was not kept is rebuilt from the current record's
  // values.
  if (!Restart && !kept) {
    ZDBMemPtr buffer(ZDBMemoryManager().AllocMem(std::max(FRecordManager->RecordBufferSize(), 1)));
    // A current record that has left the index cannot say where the next one is.
    if (ReadCurrent(Cursor, Bytes(buffer)) != grrOK ||
        !index->GetIndexPosition(session, Cursor->CurrentRecordID, Bytes(buffer), cache.Position))
      return false;
  }
  if (!bitmap.FindRecord(Restart, GoForward, Restart ? nullptr : &cache.Position, cache.Position,
                         bitmap.IndexID())) {
    // Nothing was written: a kept place is still the current record's.
    if (kept) cache.IndexID = bitmap.IndexID();
    return false;
  }
  // Keep the answer's place (its pages filled in) for the step after it.
  auto* btree = index->AsBTree();
  // A B-tree index reads the answer's identifier at the found place and stamps the cache for that
  // record; any other index reads the identifier by position, and the cache is invalidated.
  if (btree != nullptr && btree->Tree() != nullptr &&
      btree->RecordIDAtEntryNumbers(session, cache.Position, Found)) {
    cache.IndexID = bitmap.IndexID();
    cache.RecordID = Found;
    cache.TableState = state;
    cache.ChangeGeneration = generation;
  } else {
    index->GetRecordIDByIndexPosition(session, cache.Position, Found);
    cache.Invalidate();
  }
  return true;
}

int64_t TZDBTableData::GetRecordCount(TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  TZDBTableRead read(this, Cursor, roGetRecordCount);
  // A restricted view takes its count from the refreshed bitmap; otherwise the table's own count
  // is used.
  if (Cursor->IsViewRestricted()) {
    RefreshRecordBitmap(Cursor);
    return Cursor->FRecordBitmap->GetRecordCount();
  }
  return InternalGetRecordCount(Cursor);
}

void TZDBTableData::SetRecNo(TZDBBaseCursor* Cursor, int64_t RecNo) {
  TZDBTableLock lock(this);
  TZDBTableRead read(this, Cursor, roSetRecNo);
  const int64_t count = GetRecordCount(Cursor);
  // An empty view leaves the cursor where it is.
  if (count <= 0) return;
  // RecNo is clamped into range: with 10 records, 0 becomes 1 and 15 becomes 10.
  RecNo = std::clamp<int64_t>(RecNo, 1, count);
  const int32_t session = Cursor->SessionID();
  SynchronizeCursorIndex(Cursor);
  const bool restricted = Cursor->IsViewRestricted();
  if (Cursor->FIndexID == -1 && !restricted) {
    InternalSetRecNo(Cursor, RecNo);
    return;
  }
  TZDBPageItemID id;
  if (Cursor->FIndexID != -1) {
    TZDBIndex* index = FIndexManager->OpenIndex(Cursor->FIndexID);
    // In a restricted indexed view, the bitmap gives the index path of the RecNo-th visible
    // record, and the index turns that path into an identifier.
    if (restricted) {
      TZDBKeyPath pos;
      Cursor->FRecordBitmap->GetIndexPosByRecNo(Cursor->FIndexID, RecNo, pos);
      index->GetRecordIDByIndexPosition(session, pos, id);
    } else {
      id = index->GetRecordIDByRecNo(session, RecNo);
    }
  } else {
    // A restricted view in natural order maps RecNo through the bitmap.
    id = Cursor->FRecordBitmap->GetRecordIDByRecNo(RecNo);
  }
  Cursor->CurrentRecordID = id;
  // The cursor leaves both ends before its buffer is read.
  Cursor->FirstPosition = false;
  Cursor->LastPosition = false;
  ReadCurrent(Cursor, Cursor->CurrentRecordBuffer());
}

int64_t TZDBTableData::GetRecNo(TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  TZDBTableRead read(this, Cursor, roGetRecNo);
  // At either end, or in an empty view, there is no record number, so -1 is returned.
  if (Cursor->FirstPosition || Cursor->LastPosition) return -1;
  if (GetRecordCount(Cursor) <= 0) return -1;
  SynchronizeCursorIndex(Cursor);
  const bool restricted = Cursor->IsViewRestricted();
  if (Cursor->FIndexID == -1 && !restricted) return InternalGetRecNo(Cursor);
  // The index locates the record by its values, so they are read first; a record that cannot be
  // read gives -1.
  ZDBMemPtr buffer(ZDBMemoryManager().AllocMem(std::max(FRecordManager->RecordBufferSize(), 1)));
  if (ReadCurrent(Cursor, Bytes(buffer)) != grrOK) return -1;
  const int32_t session = Cursor->SessionID();
  if (Cursor->FIndexID != -1) {
    TZDBIndex* index = FIndexManager->OpenIndex(Cursor->FIndexID);
    if (restricted) {
      TZDBKeyPath pos;
      // A record the index cannot place gives -1; otherwise the bitmap numbers the path among the
      // visible records.
      if (!index->GetIndexPosition(session, Cursor->CurrentRecordID, Bytes(buffer), pos)) return -1;
      return Cursor->FRecordBitmap->GetRecNoByIndexPos(Cursor->FIndexID, pos);
    }
    return index->GetRecNoByRecordID(session, Cursor->CurrentRecordID, Bytes(buffer));
  }
  // A restricted view in natural order numbers the record through the bitmap.
  return Cursor->FRecordBitmap->GetRecNoByRecordID(Cursor->CurrentRecordID);
}

}  // namespace veltra
