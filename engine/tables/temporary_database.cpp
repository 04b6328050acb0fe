/*
 * Creates and frees the tables of the temporary database, each a TZDBTemporaryTableData built with
 * this database's page and allocation sizes and its environment, all under the database lock.
 */
#include "engine/tables/temporary_database.h"

#include <memory>

#include "engine/tables/base_cursor.h"
#include "engine/tables/temporary_table_data.h"

namespace veltra {

TZDBTemporaryDatabaseData::TZDBTemporaryDatabaseData(Env* env)
    : TZDBDatabaseData(kTemporaryDatabaseName), LEnv(env) {}

TZDBTemporaryDatabaseData::~TZDBTemporaryDatabaseData() {
  // The loop ends only once FreeTableData has taken each table out of FTableDataList, freeing
  // tables from the last one backwards.
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  while (!FTableDataList.empty()) FreeTableData(FTableDataList.back().get());
}

TZDBTableData* TZDBTemporaryDatabaseData::CreateTableData(TZDBBaseCursor* Cursor) {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  auto table =
      std::make_unique<TZDBTemporaryTableData>(this, kRecordsPerPage, kAllocRecordsBy, LEnv);
  if (Cursor) table->SetTableName(Cursor->FTableName);
  return AddTableData(std::move(table));
}

}  // namespace veltra
