#include "engine/query/sql_table_cache.h"

#include <algorithm>
#include <map>
#include <mutex>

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
}

TZDBSQLTableCache::~TZDBSQLTableCache() {
  {
    std::lock_guard<std::mutex> lock(RegistryLock());
    Registry().erase(LQuery);
  }
  Clear();
}

TZDBSQLTableCache* TZDBSQLTableCache::For(const TZDBSQLQueryContext* Query) {
  std::lock_guard<std::mutex> lock(RegistryLock());
  auto it = Registry().find(Query);
  return it == Registry().end() ? nullptr : it->second;
}

std::unique_ptr<TZDBTable> TZDBSQLTableCache::Take(const std::string& Database,
                                                   const std::string& Table) {
  for (auto it = FTables.begin(); it != FTables.end(); ++it) {
    TZDBTable& t = **it;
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
    CloseQuietly(*FTables.front());
    FTables.erase(FTables.begin());
  }
  FTables.push_back(std::move(Table));
}

void TZDBSQLTableCache::Clear() {
  for (auto& t : FTables) CloseQuietly(*t);
  FTables.clear();
}

}  // namespace veltra
