// Helpers for tests of sessions and table locks: a database with a system directory, a
// sessions file, a list of tables and the locks files of two tables, opened shared (as a
// multi-user process opens it), and a worker process that drives the same objects from its
// own process (locks_worker.cpp).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/active_sessions_file.h"
#include "engine/storage/system_directory.h"
#include "engine/storage/table_list_file.h"
#include "engine/storage/table_locks_file.h"
#include "platform/os/process.h"
#include "storage/disk_fixture.h"
#include "tests/support/self_worker.h"

namespace veltra::test_support {

// First pages of the files of a database made by CreateLocksDatabase.
struct LocksDatabasePages {
  int32_t sessions = -1;
  int32_t table_list = -1;
  int32_t locks_a = -1;  // locks file of table "A"
  int32_t locks_b = -1;  // locks file of table "B"
};

inline LocksDatabasePages CreateLocksDatabase(const std::string& path, int32_t max_sessions) {
  auto pm = CreateDatabase(path);
  TZDBSystemDirectory directory(pm.get());
  directory.CreateDirectory();
  LocksDatabasePages pages;
  TZDBActiveSessionsFile sessions(pm.get());
  pages.sessions = sessions.CreateFile(max_sessions);
  TZDBTableListFile list(pm.get());
  pages.table_list = list.CreateFile();
  TZDBTableLocksFile a(pm.get()), b(pm.get());
  pages.locks_a = a.CreateFile(max_sessions);
  pages.locks_b = b.CreateFile(max_sessions);
  list.AddTable(100, "A", -1, -1, pages.locks_a);
  list.AddTable(101, "B", -1, -1, pages.locks_b);
  list.Save();
  directory.CreateFile(dbftActiveSessionsList, pages.sessions);
  directory.CreateFile(dbftTablesList, pages.table_list);
  directory.SaveDirectory();
  pm->ApplyChanges(kEngineSessionID);
  return pages;
}

// Opens the database shared for reading and writing, multi-user or not.
inline std::unique_ptr<TZDBDiskPageManager> OpenShared(const std::string& path,
                                                       bool multi_user = true,
                                                       bool exclusive = false, Env* env = nullptr) {
  OpenResult r;
  r.multi_user = multi_user;
  return OpenDatabase(path, r, {}, exclusive, env);
}

// An Env whose sleeps only count (and yield): a retry loop that waits in vain runs through
// all its attempts at once, and the test sees how long it would have slept. With
// `real_sleeps` it also sleeps (under the timing scale).
class CountingSleepEnv : public EnvWrapper {
 public:
  explicit CountingSleepEnv(bool real_sleeps = false)
      : EnvWrapper(Env::Posix()), FRealSleeps(real_sleeps) {}
  void SleepMilliseconds(int64_t ms) override {
    ++FSleeps;
    FSleptMS += ms;
    Target()->SleepMilliseconds(FRealSleeps ? ms : 0);
  }
  // Without real sleeps the clock is the test's own: it moves only by the sleeps counted
  // here, so a retry loop bounded by elapsed time takes the same turns on a loaded machine.
  int64_t TickCount() override { return FRealSleeps ? Target()->TickCount() : FSleptMS.load(); }
  int64_t Sleeps() const { return FSleeps; }
  int64_t SleptMS() const { return FSleptMS; }
  void Reset() { FSleeps = FSleptMS = 0; }

 private:
  bool FRealSleeps;
  std::atomic<int64_t> FSleeps{0};
  std::atomic<int64_t> FSleptMS{0};
};

// A worker process of this test executable that executes one command per line (see
// locks_worker.cpp for the commands) and answers one line.
using LocksWorker = test_support::SelfWorker;
std::unique_ptr<LocksWorker> StartLocksWorker(double timing_scale = 0.01);

}  // namespace veltra::test_support
