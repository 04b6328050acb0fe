// WorkerClient: a test's handle on one veltra_mp_worker process (see worker.h), started with
// posix_spawn through ChildProcess. Call() sends a command and returns the answer line; a
// failed exchange (the worker died, or took longer than the timeout) becomes the answer
// "dead: <reason>", which no command answers, so a test's comparison fails visibly.
// Requires the macro VELTRA_MP_WORKER (the build passes the worker's path to every suite).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/os/process.h"
#include "tests/support/spawn_worker.h"

namespace veltra::mp {

class WorkerClient {
 public:
  // Starts a worker; Started() says whether it runs.
  WorkerClient() {
#ifdef VELTRA_MP_WORKER
    start_status_ = test_support::SpawnWorker(VELTRA_MP_WORKER, &child_);
#else
    start_status_ = OsStatus::WithText(ENOENT, "VELTRA_MP_WORKER is not defined");
#endif
  }
  bool Started() const { return child_ != nullptr; }
  const OsStatus& StartStatus() const { return start_status_; }

  std::string Call(std::string_view command, int timeout_ms = 10000) {
    if (!child_) return "dead: " + start_status_.ToString();
    std::string reply;
    OsStatus s = child_->Call(command, &reply, timeout_ms);
    if (!s.IsOk()) return "dead: " + s.ToString();
    return reply;
  }

  // Ends the worker as a crash would (SIGKILL) and waits until it is gone, so every lock it
  // held has been dropped by the system when this returns.
  void Crash() { test_support::KillWorker(&child_); }

  ChildProcess* Process() { return child_.get(); }

 private:
  OsStatus start_status_;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace veltra::mp
