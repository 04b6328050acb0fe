// The local engine's process-wide registry of database objects: the process list of
// TZDBDatabaseData (engine/tables) with the in-memory database "MEMORY" and the temporary
// database "TEMP" always in it (added on first use, never freed), and database-file objects
// added by local sessions and removed when their last session disconnects. The list owns every
// object; its lock is held while sessions look up, create, connect to and disconnect from
// databases (taken before any database's lock). Thread-safe.
#pragma once

#include "engine/tables/database_data.h"

namespace veltra {

class TZDBMemoryDatabaseData;
class TZDBTemporaryDatabaseData;

// The process list, with "MEMORY" and "TEMP" in it.
TZDBDatabaseDataList& ZDBLocalDatabaseList();
// The process's in-memory and temporary databases.
TZDBMemoryDatabaseData& ZDBMemoryDatabase();
TZDBTemporaryDatabaseData& ZDBTemporaryDatabase();

}  // namespace veltra
