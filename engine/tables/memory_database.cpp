/*
 * Holds the process's in-memory tables, each a TZDBMemoryTableData made on request and freed with
 * the database.
 */
#include "engine/tables/memory_database.h"

#include <memory>

#include "engine/tables/base_cursor.h"
#include "engine/tables/database_session.h"
#include "engine/tables/memory_table_data.h"

namespace veltra {

TZDBMemoryDatabaseData::TZDBMemoryDatabaseData() : TZDBDatabaseData(kMemoryDatabaseName) {}

TZDBMemoryDatabaseData::~TZDBMemoryDatabaseData() {
  // Tables are freed from the back under the lock until none remain.
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  while (!FTableDataList.empty()) FreeTableData(FTableDataList.back().get());
}

void TZDBMemoryDatabaseData::ConnectSession(TZDBDatabaseSession* Session) {
  // Every session of the in-memory database gets identifier 0.
  Session->SetSessionID(0);
  TZDBDatabaseData::ConnectSession(Session);
}

TZDBTableData* TZDBMemoryDatabaseData::CreateTableData(TZDBBaseCursor* Cursor) {
  std::lock_guard<TZDBRecursiveLock> lock(FCSect);
  auto table = std::make_unique<TZDBMemoryTableData>(this, kAllocRecordsBy);
  if (Cursor) table->SetTableName(Cursor->FTableName);
  return AddTableData(std::move(table));
}

}  // namespace veltra
