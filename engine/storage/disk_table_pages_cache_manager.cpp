/*
 * Keeps per-session bookkeeping for the table pages cache: for each table, the count of shared and
 * read-write table locks the session holds, and whether its most updated pages were loaded and at
 * which table state. It also keeps a stack of the tables the session is working with. Sessions are
 * looked up by id in a vector that grows on demand. Tables are found by linear search and created
 * on first mention. When a table's lock counts both reach zero, its info is reset, and
 * GetWorkTableState answers for the innermost table in work.
 */
#include "engine/storage/disk_table_pages_cache_manager.h"

#include <algorithm>

#include "engine/core/zdb_exception.h"

namespace veltra {

TZDBDTPCTableInfo& TZDBDTPCSessionInfo::Table(int32_t table_id) {
  for (auto& t : Tables) {
    if (t.TableID == table_id) return t;
  }
  // A table not yet seen gets a fresh entry with only its TableID set.
  Tables.push_back(TZDBDTPCTableInfo{});
  Tables.back().TableID = table_id;
  return Tables.back();
}

const TZDBDTPCTableInfo* TZDBDTPCSessionInfo::FindTable(int32_t table_id) const {
  for (const auto& t : Tables) {
    if (t.TableID == table_id) return &t;
  }
  return nullptr;
}

TZDBDTPCSessionInfo& TZDBDiskTablePagesCacheManager::Session(int32_t session_id) {
  if (session_id < -2) throw EZDBException(20186, "Invalid Session ID");
  // Ids from -2 up are valid: -2 maps to slot 0 and session 3 to slot 5. Slots are filled lazily.
  const size_t index = static_cast<size_t>(session_id + 2);
  if (FSessions.size() <= index) FSessions.resize(index + 1);
  if (!FSessions[index]) FSessions[index] = std::make_unique<TZDBDTPCSessionInfo>();
  return *FSessions[index];
}

void TZDBDiskTablePagesCacheManager::TableIsSLocked(int32_t session_id, int32_t table_id) {
  TZDBDTPCTableInfo& t = Session(session_id).Table(table_id);
  // The first lock on a table that holds none starts from a reset entry, dropping what was kept
  // before.
  if (t.TableSLockCount == 0 && t.TableRWLockCount == 0) t.Reset();
  ++t.TableSLockCount;
}

void TZDBDiskTablePagesCacheManager::TableIsRWLocked(int32_t session_id, int32_t table_id) {
  TZDBDTPCTableInfo& t = Session(session_id).Table(table_id);
  if (t.TableSLockCount == 0 && t.TableRWLockCount == 0) t.Reset();
  ++t.TableRWLockCount;
}

void TZDBDiskTablePagesCacheManager::TableIsSUnlocked(int32_t session_id, int32_t table_id) {
  TZDBDTPCTableInfo& t = Session(session_id).Table(table_id);
  // An unlock without a matching lock leaves the count at 0 instead of going negative.
  if (t.TableSLockCount > 0) --t.TableSLockCount;
  if (t.TableSLockCount == 0 && t.TableRWLockCount == 0) t.Reset();
}

void TZDBDiskTablePagesCacheManager::TableIsRWUnlocked(int32_t session_id, int32_t table_id) {
  TZDBDTPCTableInfo& t = Session(session_id).Table(table_id);
  if (t.TableRWLockCount > 0) --t.TableRWLockCount;
  if (t.TableSLockCount == 0 && t.TableRWLockCount == 0) t.Reset();
}

bool TZDBDiskTablePagesCacheManager::GetIsMostUpdatedLoaded(int32_t session_id, int32_t table_id) {
  return Session(session_id).Table(table_id).IsMostUpdatedLoaded;
}

void TZDBDiskTablePagesCacheManager::SetIsMostUpdatedLoaded(int32_t session_id, int32_t table_id,
                                                            int32_t table_state) {
  TZDBDTPCTableInfo& t = Session(session_id).Table(table_id);
  // The table state kept is the one given at the first load; later calls change nothing.
  if (t.IsMostUpdatedLoaded) return;
  t.IsMostUpdatedLoaded = true;
  t.TableState = table_state;
}

void TZDBDiskTablePagesCacheManager::BeginWorkWithTable(int32_t session_id, int32_t table_id) {
  Session(session_id).FWorkTableIDs.push_back(table_id);
}

void TZDBDiskTablePagesCacheManager::EndWorkWithTable(int32_t session_id, int32_t table_id) {
  auto& ids = Session(session_id).FWorkTableIDs;
  // The most recent push of this table goes (work on tables nests).
  auto it = std::find(ids.rbegin(), ids.rend(), table_id);
  // std::next(it).base() is the forward iterator to the found element. An id that was never pushed
  // is ignored.
  if (it != ids.rend()) ids.erase(std::next(it).base());
}

bool TZDBDiskTablePagesCacheManager::GetWorkTableState(int32_t session_id,
                                                       int32_t& work_table_id,
                                                       int32_t& work_table_state) {
  TZDBDTPCSessionInfo& s = Session(session_id);
  if (s.FWorkTableIDs.empty()) return false;
  const TZDBDTPCTableInfo* t = s.FindTable(s.FWorkTableIDs.back());
  // False when the innermost work table holds no lock or its newest pages are not marked as
  // loaded.
  if (t == nullptr || t->TableSLockCount + t->TableRWLockCount <= 0 || !t->IsMostUpdatedLoaded) {
    return false;
  }
  work_table_id = t->TableID;
  work_table_state = t->TableState;
  return true;
}

}  // namespace veltra
