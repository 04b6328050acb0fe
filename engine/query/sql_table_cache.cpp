#include "engine/query/sql_table_cache.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "engine/components/kept_tables.h"
#include "engine/components/table.h"
#include "platform/text/collation.h"
#include "platform/text/exception.h"

namespace veltra {

namespace {

// At most this many tables stay open per processor.
constexpr size_t kMaxTables = 8;

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

std::map<const TZDBSQLQueryContext*, TZDBSQLTableCache*>& Registry() {
  static auto* registry = new std::map<const TZDBSQLQueryContext*, TZDBSQLTableCache*>();
  return *registry;
}

// Moves (under the registry's lock) whenever a cache comes or goes.
std::atomic<uint64_t> gRegistryGeneration{1};

// The last answer of For on this thread, good while the registry's generation stands (a
// statement run once per row asks for the same context again and again).
struct TLastFound {
  const TZDBSQLQueryContext* Query = nullptr;
  TZDBSQLTableCache* Cache = nullptr;
  uint64_t Generation = 0;
};
thread_local TLastFound tLastFound;

void CloseQuietly(TZDBTable& Table) {
  try {
    Table.Close();
  } catch (const Exception&) {
    // A table that cannot close cleanly is freed all the same.
  }
}

}  // namespace

TZDBSQLTableCache::TZDBSQLTableCache(const TZDBSQLQueryContext* Query) : LQuery(Query) {
  std::lock_guard<std::mutex> lock(RegistryLock());
  Registry()[Query] = this;
  gRegistryGeneration.fetch_add(1, std::memory_order_release);
}

TZDBSQLTableCache::~TZDBSQLTableCache() {
  {
    std::lock_guard<std::mutex> lock(RegistryLock());
    Registry().erase(LQuery);
    gRegistryGeneration.fetch_add(1, std::memory_order_release);
  }
  Clear();
}

TZDBSQLTableCache* TZDBSQLTableCache::For(const TZDBSQLQueryContext* Query) {
  const uint64_t generation = gRegistryGeneration.load(std::memory_order_acquire);
  if (tLastFound.Query == Query && tLastFound.Generation == generation) return tLastFound.Cache;
  std::lock_guard<std::mutex> lock(RegistryLock());
  auto it = Registry().find(Query);
  TZDBSQLTableCache* found = it == Registry().end() ? nullptr : it->second;
  // Kept under the generation read before the lock: a change in between only makes the next
  // call look again.
  tLastFound = {Query, found, generation};
  return found;
}

std::unique_ptr<TZDBTable> TZDBSQLTableCache::Take(const std::string& Database,
                                                   const std::string& Table, bool ReadOnly) {
  for (auto it = FTables.begin(); it != FTables.end(); ++it) {
    TZDBTable& t = **it;
    if (t.ReadOnly() != ReadOnly) continue;
    // The same spelling (the usual case of a statement run again) needs no collation.
    if (!(t.DatabaseName() == Database || SameText(t.DatabaseName(), Database)) ||
        !(t.TableName() == Table || SameText(t.TableName(), Table)))
      continue;
    std::unique_ptr<TZDBTable> found = std::move(*it);
    FTables.erase(it);
    if (found->Active() && found->State() == dsBrowse) return found;
    CloseQuietly(*found);
    return nullptr;
  }
  return nullptr;
}

void TZDBSQLTableCache::Keep(std::unique_ptr<TZDBTable> Table) {
  if (!Table) return;
  if (!Table->Active() || Table->State() != dsBrowse) {
    CloseQuietly(*Table);
    return;
  }
  if (FTables.size() >= kMaxTables) {
    std::unique_ptr<TZDBTable> oldest = std::move(FTables.front());
    FTables.erase(FTables.begin());
    TZDBKeptTables::Keep(std::move(oldest));
  }
  FTables.push_back(std::move(Table));
}

void TZDBSQLTableCache::Release() {
  std::vector<std::unique_ptr<TZDBTable>> tables = std::move(FTables);
  FTables.clear();
  for (auto& t : tables) TZDBKeptTables::Keep(std::move(t));
}

void TZDBSQLTableCache::Clear() {
  for (auto& t : FTables) CloseQuietly(*t);
  FTables.clear();
}

}  // namespace veltra
