// TZDBMemoryDatabaseData: the process's in-memory database "MEMORY". It has no page manager
// of its own (each in-memory table keeps its index pages) and owns its tables, which live
// from CreateTable until DropTable or the end of the database. Every operation runs under
// its lock.
#pragma once

#include <cstdint>
#include <string>

#include "engine/tables/database_data.h"
#include "engine/tables/database_open_settings.h"

namespace veltra {

class TZDBMemoryTableData;

class TZDBMemoryDatabaseData : public TZDBDatabaseData {
 public:
  static constexpr int32_t kAllocRecordsBy = 1000;

  TZDBMemoryDatabaseData();
  ~TZDBMemoryDatabaseData() override;

  // Sets the session's identifier to 0 and registers it.
  void ConnectSession(TZDBDatabaseSession* Session) override;
  // A new in-memory table named after the cursor's table, in the table list.
  TZDBTableData* CreateTableData(TZDBBaseCursor* Cursor) override;
};

}  // namespace veltra
