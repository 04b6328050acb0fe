// The worker process of the sessions and table locks tests. This executable starts itself
// again (posix_spawn, never fork) with VELTRA_LOCKS_WORKER set; a static initializer then runs
// the command loop instead of the tests. Commands (one per line, answers one line each):
//   scale X                         timing scale
//   open PATH MULTI                 opens the database shared (MULTI 1 or 0): "ok RO MU"
//   sessions PAGE                   opens the sessions file: "ok N"
//   connect | single | disconnect ID | single-disconnect
//   manager N                       a table lock manager for N sessions
//   lock-table S PAGE KIND TRIES DELAY [ALLOW]      "granted" / "refused"
//   unlock-table S PAGE KIND                         "released" / "kept"
//   lock-record S PAGE RPAGE RITEM TRIES DELAY       "granted" / "refused"
//   is-record-locked S PAGE RPAGE RITEM              "locked" / "free"
//   lock-file PAGE | unlock-file PAGE                the locks file's own lock
// An engine error is answered "err CODE".
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>

#include "engine/storage/database_table_lock_manager.h"
#include "platform/os/timing.h"
#include "storage/locks_fixture.h"

namespace veltra::test_support {
namespace {

constexpr const char* kWorkerVariable = "VELTRA_LOCKS_WORKER";

struct WorkerState {
  std::unique_ptr<TZDBDiskPageManager> pm;
  std::unique_ptr<TZDBActiveSessionsFile> sessions;
  std::unique_ptr<TZDBDatabaseTableLockManager> manager;
  std::map<int32_t, std::unique_ptr<TZDBTableLocksFile>> locks;

  TZDBTableLocksFile& Locks(int32_t page) {
    auto& file = locks[page];
    if (!file) {
      file = std::make_unique<TZDBTableLocksFile>(pm.get());
      file->OpenFile(page);
    }
    return *file;
  }
};

std::string Execute(WorkerState& w, const std::vector<std::string>& a) {
  auto n = [&](size_t i) { return static_cast<int32_t>(std::stol(a.at(i))); };
  auto kind = [&](size_t i) { return static_cast<TZDBLockType>(n(i)); };
  const std::string& c = a.at(0);
  if (c == "scale") {
    double scale = 1;
    ParseTimingScale(a.at(1), &scale);
    SetTimingScale(scale);
    return "ok";
  }
  if (c == "open") {
    OpenResult r;
    r.multi_user = a.at(2) == "1";
    w.pm = OpenDatabase(a.at(1), r);
    return "ok " + std::to_string(r.read_only) + " " + std::to_string(r.multi_user);
  }
  if (c == "sessions") {
    w.sessions = std::make_unique<TZDBActiveSessionsFile>(w.pm.get());
    w.sessions->OpenFile(n(1));
    return "ok " + std::to_string(w.sessions->MaxSessionCount());
  }
  if (c == "connect") return "id " + std::to_string(w.sessions->MultiUserConnect());
  if (c == "single") return w.sessions->SingleUserConnect() ? "true" : "false";
  if (c == "disconnect") {
    w.sessions->MultiUserDisconnect(n(1));
    return "ok";
  }
  if (c == "single-disconnect") {
    w.sessions->SingleUserDisconnect();
    return "ok";
  }
  if (c == "manager") {
    w.manager = std::make_unique<TZDBDatabaseTableLockManager>(n(1), w.pm.get());
    return "ok";
  }
  if (c == "lock-table") {
    const bool allow = a.size() > 6 && a[6] == "1";
    return w.manager->LockTable(n(1), kind(3), w.Locks(n(2)), n(4), n(5), false, allow) ? "granted"
                                                                                        : "refused";
  }
  if (c == "unlock-table") {
    return w.manager->UnlockTable(n(1), kind(3), w.Locks(n(2)), false, false) ? "released" : "kept";
  }
  if (c == "lock-record") {
    const TZDBPageItemID id{n(3), static_cast<uint16_t>(n(4))};
    return w.manager->LockRecord(n(1), w.Locks(n(2)), id, n(5), n(6)) ? "granted" : "refused";
  }
  if (c == "is-record-locked") {
    const TZDBPageItemID id{n(3), static_cast<uint16_t>(n(4))};
    return w.manager->IsRecordLocked(n(1), w.Locks(n(2)), id) ? "locked" : "free";
  }
  if (c == "lock-file") return w.Locks(n(1)).LockFile() ? "granted" : "refused";
  if (c == "unlock-file") return w.Locks(n(1)).UnlockFile() ? "released" : "kept";
  return "bad command " + c;
}

struct WorkerEntry {
  WorkerEntry() { test_support::RunSelfWorkerIfAsked<WorkerState>(kWorkerVariable, Execute); }
} worker_entry;

}  // namespace

std::unique_ptr<LocksWorker> StartLocksWorker(double timing_scale) {
  return test_support::SelfWorker::Start(kWorkerVariable, timing_scale, 20000);
}

}  // namespace veltra::test_support
