/*
 * Keeps the state that sessions of one database share: connected sessions (not owned), the owned
 * table data objects, an optional page manager and an object identifier counter, all guarded by
 * FCSect. FCSect is recursive, so methods such as FindOrCreateTableData can call FindTableData
 * while already holding it. Commit and Rollback forward to the page manager and raise the change
 * generation only when the session had changes. A process-wide list owns each database object, and
 * each remover unlists an object before destroying it, so the destructor's own Detach call finds
 * nothing and returns.
 */
#include "engine/tables/database_data.h"

#include <algorithm>

#include "engine/storage/page_manager.h"
#include "engine/tables/base_cursor.h"
#include "engine/tables/database_session.h"
#include "engine/tables/meta_object_def.h"
#include "engine/tables/table_data.h"

namespace veltra {

TZDBDatabaseData::TZDBDatabaseData(const std::string& DatabaseName) : FDatabaseName(DatabaseName) {}

TZDBDatabaseData::~TZDBDatabaseData() {
  // Tables first (they detach themselves from the list while it is being emptied).
  while (!FTableDataList.empty()) {
    // Each table is popped off before it is reset, so when its destructor calls DetachTableData
    // the search no longer finds it and the vector is not changed under this loop.
    std::unique_ptr<TZDBTableData> table = std::move(FTableDataList.back());
    FTableDataList.pop_back();
    table.reset();
  }
  // Runs after the tables are gone; when the list itself is destroying this object it has already
  // unlisted it, so this call returns without finding it.
  ZDBDatabaseDataList().Detach(this);
}

void TZDBDatabaseData::SetPageManager(std::unique_ptr<TZDBPageManager> PageManager) {
  FPageManager = std::move(PageManager);
}

void TZDBDatabaseData::ConnectSession(TZDBDatabaseSession* Session) {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  // A repeated connect still leaves one entry, and the identifier below is reset to 0 either way.
  if (std::find(FSessionList.begin(), FSessionList.end(), Session) == FSessionList.end())
    FSessionList.push_back(Session);
  Session->SetSessionID(0);
}

void TZDBDatabaseData::DisconnectSession(TZDBDatabaseSession* Session) {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  // Erase-remove drops every entry for the session; an unknown session leaves the list unchanged.
  FSessionList.erase(std::remove(FSessionList.begin(), FSessionList.end(), Session),
                     FSessionList.end());
}

bool TZDBDatabaseData::FreeIfNoSessionsConnected() {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  // Only reports emptiness; the object is freed by
  // TZDBDatabaseDataList::FreeIfNoSessionsConnected.
  return FSessionList.empty();
}

void TZDBDatabaseData::GetTablesList(std::vector<std::string>& List) {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  // Appends to List without clearing it, so entries the caller put there stay.
  for (const auto& table : FTableDataList) List.push_back(table->TableName());
}

bool TZDBDatabaseData::TableExists(const std::string& TableName) {
  // Names are copied under the lock, then compared with SameDefName after it is released.
  std::vector<std::string> names;
  GetTablesList(names);
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return SameDefName(n, TableName); });
}

void TZDBDatabaseData::CreateDatabase() {}

void TZDBDatabaseData::FlushBuffers() {}

TZDBTableData* TZDBDatabaseData::FindTableData(TZDBBaseCursor* Cursor) {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  for (const auto& table : FTableDataList)
    if (SameDefName(table->TableName(), Cursor->FTableName)) return table.get();
  return nullptr;
}

TZDBTableData* TZDBDatabaseData::FindOrCreateTableData(TZDBBaseCursor* Cursor) {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  // Holding FCSect across the lookup and CreateTableData keeps AddTableData on other threads from
  // running between the two steps; FindTableData takes the same recursive lock again.
  TZDBTableData* table = FindTableData(Cursor);
  return table != nullptr ? table : CreateTableData(Cursor);
}

int32_t TZDBDatabaseData::GetNewObjectId() {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  // Pre-increment from 0 makes the first identifier 1, then 2, 3 and so on, counted per database
  // object.
  return ++FLastObjectID;
}

void TZDBDatabaseData::Commit(int32_t SessionID, bool) {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  // The unnamed flush flag is not read here. The generation rises only when there were changes to
  // apply, so a commit with no changes, or with no page manager, leaves positions kept for other
  // sessions valid.
  if (FPageManager && FPageManager->HasChanges(SessionID)) {
    FPageManager->ApplyChanges(SessionID);
    NoteChangesApplied();
  }
}

void TZDBDatabaseData::Rollback(int32_t SessionID) {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  if (FPageManager && FPageManager->HasChanges(SessionID)) {
    FPageManager->CancelChanges(SessionID);
    NoteChangesApplied();
  }
  // Tables are rolled back even when the page manager had nothing to cancel, or there is none.
  for (const auto& table : FTableDataList) table->Rollback(SessionID);
}

TZDBTableData* TZDBDatabaseData::AddTableData(std::unique_ptr<TZDBTableData> TableData) {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  FTableDataList.push_back(std::move(TableData));
  // The returned pointer stays valid until FreeTableData, DropTable or the destructor removes it.
  return FTableDataList.back().get();
}

bool TZDBDatabaseData::DropTable(TZDBTableData* TableData, TZDBBaseCursor* Cursor,
                                 bool DesignMode) {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  // DeleteTable runs in every case; in design mode with cursors still open the table then stays
  // listed and the pointer remains usable.
  TableData->DeleteTable(Cursor, DesignMode);
  if (DesignMode && !TableData->CursorList().empty()) return false;
  FreeTableData(TableData);
  return true;
}

void TZDBDatabaseData::FreeTableData(TZDBTableData* TableData) {
  std::unique_ptr<TZDBTableData> owned;
  {
    std::lock_guard<TZDBRecursiveLock> lock(FCSect);
    auto it = std::find_if(FTableDataList.begin(), FTableDataList.end(),
                           [&](const auto& p) { return p.get() == TableData; });
    // A pointer that is not listed is ignored, so freeing twice does nothing the second time.
    if (it == FTableDataList.end()) return;
    // Moved out and erased before reset, so the table's destructor, calling DetachTableData, finds
    // nothing to remove.
    owned = std::move(*it);
    FTableDataList.erase(it);
    owned.reset();
  }
}

void TZDBDatabaseData::DetachTableData(TZDBTableData* TableData) {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  auto it = std::find_if(FTableDataList.begin(), FTableDataList.end(),
                         [&](const auto& p) { return p.get() == TableData; });
  if (it == FTableDataList.end()) return;
  (void)it->release();
  FTableDataList.erase(it);
}

// --- Process list ----------------------------------------------------------------------------

TZDBDatabaseDataList::~TZDBDatabaseDataList() {
  std::lock_guard<TZDBRecursiveLock> lock(FLock);
  while (!FItems.empty()) {
    // Each item is popped before reset; its destructor's Detach takes FLock again on this thread,
    // which the recursive lock allows, and finds nothing.
    std::unique_ptr<TZDBDatabaseData> item = std::move(FItems.back());
    FItems.pop_back();
    item.reset();
  }
}

TZDBDatabaseData* TZDBDatabaseDataList::Add(std::unique_ptr<TZDBDatabaseData> DatabaseData) {
  std::lock_guard<TZDBRecursiveLock> lock(FLock);
  FItems.push_back(std::move(DatabaseData));
  return FItems.back().get();
}

void TZDBDatabaseDataList::Free(TZDBDatabaseData* DatabaseData) {
  std::lock_guard<TZDBRecursiveLock> lock(FLock);
  auto it = std::find_if(FItems.begin(), FItems.end(),
                         [&](const auto& p) { return p.get() == DatabaseData; });
  if (it == FItems.end()) return;
  // Unlisted before destruction so the object's destructor, calling Detach, finds nothing.
  std::unique_ptr<TZDBDatabaseData> owned = std::move(*it);
  FItems.erase(it);
  owned.reset();
}

bool TZDBDatabaseDataList::FreeIfNoSessionsConnected(TZDBDatabaseData* DatabaseData) {
  std::lock_guard<TZDBRecursiveLock> lock(FLock);
  // Takes the list lock and then, inside the database call, the database's lock, matching the
  // stated order; Contains and Free take FLock again recursively. Checking Contains first keeps a
  // pointer that already left the list from being used.
  if (!Contains(DatabaseData) || !DatabaseData->FreeIfNoSessionsConnected()) return false;
  Free(DatabaseData);
  return true;
}

void TZDBDatabaseDataList::Detach(TZDBDatabaseData* DatabaseData) {
  std::lock_guard<TZDBRecursiveLock> lock(FLock);
  auto it = std::find_if(FItems.begin(), FItems.end(),
                         [&](const auto& p) { return p.get() == DatabaseData; });
  if (it == FItems.end()) return;
  (void)it->release();
  FItems.erase(it);
}

bool TZDBDatabaseDataList::Contains(const TZDBDatabaseData* DatabaseData) {
  std::lock_guard<TZDBRecursiveLock> lock(FLock);
  return std::any_of(FItems.begin(), FItems.end(),
                     [&](const auto& p) { return p.get() == DatabaseData; });
}

TZDBDatabaseData* TZDBDatabaseDataList::FindByName(const std::string& Name) {
  std::lock_guard<TZDBRecursiveLock> lock(FLock);
  for (const auto& item : FItems)
    if (SameDefName(item->DatabaseName(), Name)) return item.get();
  return nullptr;
}

TZDBDatabaseData* TZDBDatabaseDataList::FindFirst(
    const std::function<bool(TZDBDatabaseData*)>& Match) {
  std::lock_guard<TZDBRecursiveLock> lock(FLock);
  for (const auto& item : FItems)
    if (Match(item.get())) return item.get();
  return nullptr;
}

size_t TZDBDatabaseDataList::Count() {
  std::lock_guard<TZDBRecursiveLock> lock(FLock);
  // The count can change as soon as the lock is released.
  return FItems.size();
}

TZDBDatabaseDataList& ZDBDatabaseDataList() {
  // Never destroyed: database objects may outlive static destruction order.
  static TZDBDatabaseDataList* list = new TZDBDatabaseDataList();
  return *list;
}

}  // namespace veltra
