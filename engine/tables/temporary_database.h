// TZDBTemporaryDatabaseData: the process's temporary database "TEMP", which holds result
// tables of statements and tables of temporary datasets. It has no page manager of its own
// (each temporary table keeps its index pages) and owns its tables. Every operation runs
// under its lock.
#pragma once

#include <cstdint>

#include "engine/tables/database_data.h"
#include "engine/tables/database_open_settings.h"
#include "platform/os/env.h"

namespace veltra {

class TZDBTemporaryDatabaseData : public TZDBDatabaseData {
 public:
  static constexpr int32_t kRecordsPerPage = 10;
  static constexpr int32_t kAllocRecordsBy = 1000;

  explicit TZDBTemporaryDatabaseData(Env* env = Env::Default());
  ~TZDBTemporaryDatabaseData() override;

  // A new temporary table named after the cursor's table, in the table list.
  TZDBTableData* CreateTableData(TZDBBaseCursor* Cursor) override;

 private:
  Env* LEnv;
};

}  // namespace veltra
