// TZDBDiskTablePagesCacheManager: in multi-user mode, which table state each session has
// loaded for each table it holds a shared or read-write lock on, so that cached pages
// validated under that state are used without asking the file. Per session (slot SessionID + 2,
// so the engine's sessions -2 and -1 have one) a list of tables and a stack of the tables the
// session is working on. Owned by the disk page manager; used under the database's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace veltra {

struct TZDBDTPCTableInfo {
  int32_t TableID = 0;
  int32_t TableSLockCount = 0;
  int32_t TableRWLockCount = 0;
  bool IsMostUpdatedLoaded = false;
  int32_t TableState = -1;  // -1: unknown

  void Reset() {
    IsMostUpdatedLoaded = false;
    TableState = -1;
  }
};

struct TZDBDTPCSessionInfo {
  std::vector<TZDBDTPCTableInfo> Tables;
  std::vector<int32_t> FWorkTableIDs;

  TZDBDTPCTableInfo& Table(int32_t table_id);
  const TZDBDTPCTableInfo* FindTable(int32_t table_id) const;
};

class TZDBDiskTablePagesCacheManager {
 public:
  void TableIsSLocked(int32_t session_id, int32_t table_id);
  void TableIsSUnlocked(int32_t session_id, int32_t table_id);
  void TableIsRWLocked(int32_t session_id, int32_t table_id);
  void TableIsRWUnlocked(int32_t session_id, int32_t table_id);
  bool GetIsMostUpdatedLoaded(int32_t session_id, int32_t table_id);
  // The first call after a reset records the state; later calls change nothing.
  void SetIsMostUpdatedLoaded(int32_t session_id, int32_t table_id, int32_t table_state);
  void BeginWorkWithTable(int32_t session_id, int32_t table_id);
  void EndWorkWithTable(int32_t session_id, int32_t table_id);
  // The table last pushed by BeginWorkWithTable and its state, when the session holds a lock
  // on it and has loaded its current state.
  bool GetWorkTableState(int32_t session_id, int32_t& work_table_id, int32_t& work_table_state);

 private:
  // Session identifiers below -2 raise 20186.
  TZDBDTPCSessionInfo& Session(int32_t session_id);

  std::vector<std::unique_ptr<TZDBDTPCSessionInfo>> FSessions;
};

}  // namespace veltra
