// A worker process for the multi-process tests of stored tables: this test executable started
// again (posix_spawn, never fork) with VELTRA_DISK_WORKER set, which runs a command loop over
// one multi-user connection instead of the tests (see disk_table_worker.cpp for the commands).
#pragma once

#include <memory>
#include <string>

#include "platform/os/process.h"

namespace veltra::disk_table_test {

class DiskWorker {
 public:
  // Starts the worker with the timing scale given; null when it cannot be started.
  static std::unique_ptr<DiskWorker> Start(double timing_scale = 0.01);
  ~DiskWorker();
  // Sends one command and returns the answer ("" when the worker is gone).
  std::string Call(const std::string& command);
  // Ends the worker at once (SIGKILL), as a crash would.
  void Kill();

 private:
  std::unique_ptr<ChildProcess> FChild;
};

}  // namespace veltra::disk_table_test
