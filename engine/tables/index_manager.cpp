/*
 * Keeps one table's list of index definitions and its open B-tree index objects in step with each
 * other and with the table's records. Definitions live in FIndexDefs. Open objects in
 * FOpenIndexList carry their own copies, so root pages and table states are copied back after
 * changes, and closing an object makes the next OpenIndex read its definition again. OpenIndex
 * opens objects on demand, and FLastOpened spares the list search on repeated requests. Record
 * changes walk every listed definition, while temporary indexes are rebuilt only when their
 * recorded table state differs from the record manager's.
 */
#include "engine/tables/index_manager.h"

#include <algorithm>

#include "engine/core/zdb_exception.h"
#include "engine/tables/base_cursor.h"
#include "engine/tables/base_record_manager.h"
#include "engine/tables/database_data.h"
#include "engine/tables/field_manager.h"
#include "engine/tables/record_index.h"
#include "engine/tables/table_data.h"
#include "platform/os/env.h"
#include "platform/os/guid.h"

namespace veltra {

TZDBBaseIndexManager::TZDBBaseIndexManager(TZDBTableData* aTableData, TZDBPageManager* PageManager,
                                           TZDBPageManager* TempPageManager)
    : FTableData(aTableData),
      FIndexDefs(std::make_unique<TZDBIndexDefs>()),
      FPageManager(PageManager),
      FTemporaryPageManager(TempPageManager) {}

// The cached pointer is dropped before the objects it may point to are destroyed.
TZDBBaseIndexManager::~TZDBBaseIndexManager() {
  FLastOpened = nullptr;
  FOpenIndexList.clear();
}

TZDBPageManager* TZDBBaseIndexManager::GetPageManager(const TZDBIndexDef& IndexDef) const {
  // Without a temporary page manager, temporary indexes fall back to the table's own pages.
  return IndexDef.Temporary() && FTemporaryPageManager ? FTemporaryPageManager : FPageManager;
}

int32_t TZDBBaseIndexManager::CurrentTableState() const {
  TZDBBaseRecordManager* rm = FTableData->RecordManager();
  // A table without a record manager reports state 0.
  return rm ? rm->TableState() : 0;
}

void TZDBBaseIndexManager::LoadMetadata(TZDBStream& Stream) {
  // The open objects belong to the old definitions, so they are closed before the list is replaced
  // from the stream.
  FOpenIndexList.clear();
  FLastOpened = nullptr;
  FIndexDefs->LoadFromStream(Stream);
}

void TZDBBaseIndexManager::SaveMetadata(TZDBStream& Stream) const {
  FIndexDefs->SaveToStream(Stream);
}

int32_t TZDBBaseIndexManager::FindIndex(const std::vector<std::string>& FieldNamesList,
                                        const std::vector<std::string>& AscDescList,
                                        const std::vector<std::string>& CaseSensitivityList,
                                        int32_t SessionID) const {
  // The table's field definitions let field names be matched; -1 means no index serves the
  // columns, which FindOrCreateIndex relies on.
  return FIndexDefs->FindIndex(&FieldNamesList, &AscDescList, &CaseSensitivityList, SessionID,
                               FTableData->FieldManager()->FieldDefs());
}

std::string TZDBBaseIndexManager::NewTemporaryIndexName() const {
  // A fresh GUID is drawn until the name is unused in the list; a clash only costs another round.
  for (;;) {
    std::string name = std::string(kTemporaryIndexPrefix) + GUIDToString(Env::Default()->NewGuid());
    if (FIndexDefs->GetDefByName(name) == nullptr) return name;
  }
}

int32_t TZDBBaseIndexManager::CreateTemporaryIndex(
    TZDBBaseCursor* Cursor, const std::vector<std::string>& FieldNamesList,
    const std::vector<std::string>& AscDescList,
    const std::vector<std::string>& CaseSensitivityList) {
  TZDBIndexDef def;
  def.SetName(NewTemporaryIndexName());
  def.SetTemporary(true);
  def.SetIndexType(itBTree);
  def.SetUnique(false);
  def.SetPrimary(false);
  def.AssignByNames(FieldNamesList, AscDescList, CaseSensitivityList);
  def.SetSessionID(Cursor ? Cursor->SessionID() : kEngineSessionID);
  // The recorded state is what SynchronizeTemporaryIndexes compares against the record manager's
  // state to decide on a rebuild.
  def.SetTableState(CurrentTableState());
  return CreateIndex(Cursor, def);
}

int32_t TZDBBaseIndexManager::FindOrCreateIndex(TZDBBaseCursor* Cursor,
                                                const std::vector<std::string>& FieldNamesList,
                                                const std::vector<std::string>& AscDescList,
                                                const std::vector<std::string>& CaseSensitivityList,
                                                bool& IsCreated) {
  IsCreated = false;
  // Without a cursor, both the search and any new index use the engine session.
  const int32_t session = Cursor ? Cursor->SessionID() : kEngineSessionID;
  const int32_t id = FindIndex(FieldNamesList, AscDescList, CaseSensitivityList, session);
  if (id != -1) return id;
  IsCreated = true;
  return CreateTemporaryIndex(Cursor, FieldNamesList, AscDescList, CaseSensitivityList);
}

int32_t TZDBBaseIndexManager::CreateIndex(TZDBBaseCursor* Cursor, TZDBIndexDef& IndexDef) {
  // The new identifier is set on the caller's definition too, so the caller's copy carries it.
  IndexDef.SetObjectID(FTableData->DatabaseData()->GetNewObjectId());
  const int32_t id = IndexDef.ObjectID();
  TZDBIndexDef* listed = FIndexDefs->AddCreated();
  // The listed copy exists before the build; it is assigned again afterwards to take what the
  // build set on the definition, such as the root page.
  listed->Assign(IndexDef);
  try {
    auto index = std::make_unique<TZDBBTreeRecordIndex>(this);
    index->CreateIndex(Cursor, IndexDef);
    listed->Assign(IndexDef);
    // Any object already open under this identifier is dropped, so the list holds one object per
    // index.
    CloseIndex(id);
    FOpenIndexList.push_back(std::move(index));
  } catch (...) {
    // On any failure the listed copy is removed by identifier and the error passes on; the
    // unique_ptr frees the half-built object.
    const int32_t no = FIndexDefs->GetDefNumberByObjectId(id);
    if (no >= 0) FIndexDefs->Delete(no);
    throw;
  }
  return id;
}

void TZDBBaseIndexManager::CreateIndexDefs(const TZDBIndexDefs& aIndexDefs) {
  // Open objects refer to the replaced definitions, so all are closed; no trees exist for the new
  // list until CreateIndexesByIndexDefs.
  FOpenIndexList.clear();
  FLastOpened = nullptr;
  FIndexDefs->Assign(aIndexDefs);
}

void TZDBBaseIndexManager::CreateIndexesByIndexDefs(TZDBBaseCursor* Cursor) {
  for (int32_t i = 0; i < FIndexDefs->Count(); ++i) {
    TZDBIndexDef* def = FIndexDefs->GetIndexDef(i);
    // Closing first keeps one object per identifier when a tree is built again.
    CloseIndex(def->ObjectID());
    auto index = std::make_unique<TZDBBTreeRecordIndex>(this);
    index->CreateIndex(Cursor, *def);
    FOpenIndexList.push_back(std::move(index));
  }
}

TZDBIndex* TZDBBaseIndexManager::FindOpenIndex(int32_t IndexID) const {
  // A walk asks for the same index at every step.
  if (FLastOpened != nullptr && FLastOpened->IndexDef().ObjectID() == IndexID) return FLastOpened;
  for (const auto& index : FOpenIndexList)
    if (index->IndexDef().ObjectID() == IndexID) {
      // Remembered so the next request is answered without the loop; later push_back calls keep it
      // valid because the vector holds owning pointers, not the objects.
      FLastOpened = index.get();
      return FLastOpened;
    }
  return nullptr;
}

TZDBIndex* TZDBBaseIndexManager::OpenIndexBySearch(int32_t IndexID) {
  // The new object is not made FLastOpened here; the next FindOpenIndex call does that.
  if (TZDBIndex* open = FindOpenIndex(IndexID)) return open;
  const TZDBIndexDef* def = static_cast<const TZDBIndexDef*>(FIndexDefs->GetDefByObjectId(IndexID));
  if (def == nullptr) throw EZDBException(20018, "Index not found");
  auto index = std::make_unique<TZDBBTreeRecordIndex>(this);
  index->OpenIndex(*def);
  FOpenIndexList.push_back(std::move(index));
  return FOpenIndexList.back().get();
}

void TZDBBaseIndexManager::CloseIndex(int32_t IndexID) {
  // Erasing may destroy the object FLastOpened points to, so the cache is cleared whichever index
  // is closed.
  FLastOpened = nullptr;
  FOpenIndexList.erase(
      std::remove_if(FOpenIndexList.begin(), FOpenIndexList.end(),
                     [&](const auto& index) { return index->IndexDef().ObjectID() == IndexID; }),
      FOpenIndexList.end());
}

void TZDBBaseIndexManager::DropIndex(int32_t SessionID, int32_t IndexID) {
  // OpenIndex raises 20018 for an unknown identifier, so nothing changes then; otherwise pages go
  // first, then the object, then the definition.
  OpenIndex(IndexID)->DropIndex(SessionID);
  CloseIndex(IndexID);
  const int32_t no = FIndexDefs->GetDefNumberByObjectId(IndexID);
  if (no >= 0) FIndexDefs->Delete(no);
}

void TZDBBaseIndexManager::EmptyIndex(int32_t SessionID, int32_t IndexID) {
  // Closed after emptying so the next OpenIndex opens a fresh object from the definition.
  OpenIndex(IndexID)->EmptyIndex(SessionID);
  CloseIndex(IndexID);
}

void TZDBBaseIndexManager::EmptyAllIndexes(int32_t SessionID) {
  for (int32_t i = 0; i < FIndexDefs->Count(); ++i)
    EmptyIndex(SessionID, FIndexDefs->GetDef(i)->ObjectID());
}

void TZDBBaseIndexManager::GetRecordBuffer(int32_t SessionID, TZDBNavigationInfo& NavigationInfo,
                                           TZDBIndexPositionCache* IndexPositionCache,
                                           int32_t TableState) {
  TZDBIndex* index = OpenIndex(NavigationInfo.IndexID);
  // A deleted start record, when not at either end, is not read again; the walk starts from the
  // closest key.
  if (NavigationInfo.StartRecordDeleted && !NavigationInfo.FirstPosition &&
      !NavigationInfo.LastPosition) {
    index->GetClosestRecordBuffer(SessionID, NavigationInfo, IndexPositionCache, TableState);
    return;
  }
  // A position kept for this record while nothing changed says where the record stands: it
  // need not be read again.
  const TZDBDatabaseData* db = FTableData->DatabaseData();
  // Without database data the generation is 0, which the cache must still match.
  const uint64_t generation = db ? db->ChangeGeneration() : 0;
  // A kept position counts only for this index and record, at this table state and change
  // generation, and only when it holds at least one entry.
  const bool cached =
      IndexPositionCache != nullptr && IndexPositionCache->IndexID == NavigationInfo.IndexID &&
      IndexPositionCache->RecordID == NavigationInfo.RecordID &&
      IndexPositionCache->TableState == TableState &&
      IndexPositionCache->ChangeGeneration == generation && IndexPositionCache->Position.Count > 0;
  // Stepping from the kept position needs a B-tree; for other index kinds a cache hit goes to the
  // plain read below.
  if (cached && !NavigationInfo.FirstPosition && !NavigationInfo.LastPosition) {
    if (TZDBBTreeRecordIndex* btree = index->AsBTree()) {
      btree->StepKeptPosition(SessionID, NavigationInfo, *IndexPositionCache, TableState,
                              generation);
      return;
    }
  }
  // Not cached: the record is read again by identifier, and an error there sends the walk to the
  // closest key, as for a deleted start record.
  if (!cached && !NavigationInfo.FirstPosition && !NavigationInfo.LastPosition) {
    // The current record again, with its values as they are now.
    TZDBNavigationInfo current = NavigationInfo;
    current.GetRecordMode = grmCurrent;
    FTableData->RecordManager()->GetRecordBuffer(SessionID, current);
    if (current.GetRecordResult == grrError) {
      index->GetClosestRecordBuffer(SessionID, NavigationInfo, IndexPositionCache, TableState);
      return;
    }
  }
  // Reached for either end, for a record that read back, or for a cache hit on an index that is
  // not a B-tree.
  index->GetRecordBuffer(SessionID, NavigationInfo, IndexPositionCache, TableState);
}

void TZDBBaseIndexManager::InsertRecord(TZDBBaseCursor* Cursor) {
  for (int32_t i = 0; i < FIndexDefs->Count(); ++i) {
    TZDBIndexDef* def = FIndexDefs->GetIndexDef(i);
    TZDBIndex* index = OpenIndex(def->ObjectID());
    index->InsertRecord(Cursor);
    // One insert counts as one change of the definition's state; the root page is copied back
    // because the open object's tree may have a new root.
    def->SetTableState(def->TableState() + 1);
    def->SetRootPageNo(index->IndexDef().RootPageNo());
  }
}

void TZDBBaseIndexManager::DeleteRecord(TZDBBaseCursor* Cursor) {
  TZDBNavigationInfo current;
  current.GetRecordMode = grmCurrent;
  current.RecordID = Cursor->CurrentRecordID;
  current.RecordBuffer = Cursor->CurrentRecordBuffer();
  // The stored record is read into the cursor's buffer first so each index deletes the key it
  // holds; if it cannot be read, no index is touched.
  FTableData->RecordManager()->GetRecordBuffer(Cursor->SessionID(), current);
  if (current.GetRecordResult == grrError) return;
  for (int32_t i = 0; i < FIndexDefs->Count(); ++i) {
    TZDBIndexDef* def = FIndexDefs->GetIndexDef(i);
    OpenIndex(def->ObjectID())->DeleteRecord(Cursor);
    def->SetTableState(def->TableState() + 1);
  }
}

void TZDBBaseIndexManager::UpdateRecord(TZDBBaseCursor* Cursor, bool BeforeNewRecordIsStored) {
  for (int32_t i = 0; i < FIndexDefs->Count(); ++i) {
    TZDBIndexDef* def = FIndexDefs->GetIndexDef(i);
    OpenIndex(def->ObjectID())->UpdateRecord(Cursor, BeforeNewRecordIsStored);
    // Only the call after the new record is stored raises the state, so one update counts once.
    if (!BeforeNewRecordIsStored) def->SetTableState(def->TableState() + 1);
  }
}

void TZDBBaseIndexManager::SynchronizeTemporaryIndexes(TZDBBaseCursor* Cursor, bool& IsChanged) {
  IsChanged = false;
  // A nested call during a rebuild returns at once with IsChanged false.
  if (FSynchronizingTemporaryIndexes) return;
  FSynchronizingTemporaryIndexes = true;
  try {
    const int32_t state = CurrentTableState();
    const int32_t session = Cursor ? Cursor->SessionID() : kEngineSessionID;
    for (int32_t i = 0; i < FIndexDefs->Count(); ++i) {
      TZDBIndexDef* def = FIndexDefs->GetIndexDef(i);
      // Each session rebuilds its own temporary indexes.
      if (!def->Temporary() || def->SessionID() != session || def->TableState() == state) continue;
      TZDBIndex* index = OpenIndex(def->ObjectID());
      index->RebuildTemporaryIndex(Cursor);
      // State and root page go into both the listed definition and the open object's copy.
      def->SetTableState(state);
      def->SetRootPageNo(index->IndexDef().RootPageNo());
      index->IndexDef().SetTableState(state);
      IsChanged = true;
    }
  } catch (...) {
    // The guard is cleared on the failing path as on the normal one, so a failed rebuild does not
    // block later calls.
    FSynchronizingTemporaryIndexes = false;
    throw;
  }
  FSynchronizingTemporaryIndexes = false;
}

void TZDBBaseIndexManager::RenameField(const std::string& FieldName,
                                       const std::string& NewFieldName) {
  // Both the listed definitions and the open objects' own copies are renamed, so an open index
  // does not keep the old field name until it is reopened.
  auto rename = [&](TZDBIndexDef& def) {
    for (int32_t c = 0; c < def.ColumnCount(); ++c) {
      TZDBIndexColumn& column = def.GetIndexColumn(c);
      if (SameDefName(column.FieldName, FieldName)) column.FieldName = NewFieldName;
    }
  };
  for (int32_t i = 0; i < FIndexDefs->Count(); ++i) rename(*FIndexDefs->GetIndexDef(i));
  for (const auto& index : FOpenIndexList) rename(index->IndexDef());
}

}  // namespace veltra
