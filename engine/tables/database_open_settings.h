// TZDBDatabaseOpenSettings and TZDBDatabaseOpenResult: what a session asks for when it opens a
// database, and what the open found. Each is one value handed once from the database component
// through the local session to the database-file object (the settings) and back again (the
// result), so that no level keeps its own copy of each field to keep in step. Plain values:
// no lock, no ownership.
#pragma once

#include <cstdint>
#include <string>

#include "engine/codecs/crypto_algorithm.h"

namespace veltra {

// The process's two databases without a file: the in-memory one and the temporary one. Sessions
// and components name them so (compared exactly by the local session, in any case by a dataset).
inline constexpr const char* kMemoryDatabaseName = "MEMORY";
inline constexpr const char* kTemporaryDatabaseName = "TEMP";

struct TZDBDatabaseOpenSettings {
  TZDBPassword Password;          // password and cipher of an encrypted file
  int32_t PageSize = 4096;        // of a file created with these settings
  int32_t PageCountInExtent = 8;  // of a file created with these settings
  int32_t MaxSessionCount = 500;  // sessions the sessions file of a new file holds
  bool ReadOnly = false;
  bool Exclusive = false;
  bool MultiUser = false;
  // Multi-user: sessions with the same file and session name share one database object.
  std::string SessionName;
};

// The effective mode after connecting and, for a database file, the file's own settings
// (which replace what was asked for: an existing file keeps its page size and cipher).
struct TZDBDatabaseOpenResult {
  bool ReadOnly = false;
  bool MultiUser = false;
  bool RepairNeeded = false;  // the file was not closed cleanly, or is of an old format
  double FileVersion = 0;     // 0 for "MEMORY" and "TEMP"
  TZDBPassword Password;
  int32_t PageSize = 4096;
  int32_t PageCountInExtent = 8;
  int32_t MaxSessionCount = 500;
};

}  // namespace veltra
