/*
 * Adds the in-memory and temporary database objects to the process database list once, on first
 * use, and hands out that list and those two objects.
 */
#include "engine/local/local_database_list.h"

#include <memory>
#include <mutex>

#include "engine/tables/memory_database.h"
#include "engine/tables/temporary_database.h"

namespace veltra {

namespace {

struct TGlobalDatabases {
  TZDBMemoryDatabaseData* Memory = nullptr;
  TZDBTemporaryDatabaseData* Temporary = nullptr;
};

TGlobalDatabases& Globals() {
  static TGlobalDatabases globals;
  static std::once_flag once;
  // call_once makes concurrent first callers wait until both objects are in the list; the list
  // takes ownership through Add, and only plain pointers are kept here.
  std::call_once(once, [] {
    TZDBDatabaseDataList& list = ZDBDatabaseDataList();
    std::lock_guard<TZDBRecursiveLock> lock(list.CSect());
    globals.Memory =
        static_cast<TZDBMemoryDatabaseData*>(list.Add(std::make_unique<TZDBMemoryDatabaseData>()));
    globals.Temporary = static_cast<TZDBTemporaryDatabaseData*>(
        list.Add(std::make_unique<TZDBTemporaryDatabaseData>()));
  });
  return globals;
}

}  // namespace

TZDBDatabaseDataList& ZDBLocalDatabaseList() {
  // Runs first so that the two built-in databases are in the list before anyone searches it.
  Globals();
  return ZDBDatabaseDataList();
}

TZDBMemoryDatabaseData& ZDBMemoryDatabase() { return *Globals().Memory; }

TZDBTemporaryDatabaseData& ZDBTemporaryDatabase() { return *Globals().Temporary; }

}  // namespace veltra
