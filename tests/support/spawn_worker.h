// Starting and ending the worker processes of the multi-process tests, in one place. Every
// worker is started with posix_spawn (never fork: the test process has threads) through
// ChildProcess, talks over its standard input and output pipes, and is ended either by a
// command of its own protocol or as a crash would end it: SIGKILL, then a wait until the
// system has dropped every lock and mapping it held.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/os/process.h"

namespace veltra::test_support {

// Starts the program at `path` with no arguments.
inline OsStatus SpawnWorker(const std::string& path, std::unique_ptr<ChildProcess>* child) {
  return ChildProcess::Spawn({path}, child);
}

// Starts this test executable again with `variable` set to `value` in its environment (the
// worker's file sees the variable in a static initializer and runs the worker instead of the
// tests). The variable is removed from this process's environment afterwards.
inline OsStatus SpawnSelfWorker(const char* variable, const std::string& value,
                                std::unique_ptr<ChildProcess>* child) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  ::setenv(variable, value.c_str(), 1);
  const OsStatus status = SpawnWorker(self, child);
  ::unsetenv(variable);
  return status;
}

// Ends the worker at once (SIGKILL), as a crash would, and waits until it is gone; returns its
// wait status. Does nothing to a worker that is already gone.
inline int KillWorker(ChildProcess& child) {
  child.Kill(SIGKILL);
  int status = 0;
  child.Wait(&status);
  return status;
}

// Kills the worker held by `child` (if any) and lets go of it.
inline void KillWorker(std::unique_ptr<ChildProcess>* child) {
  if (!*child) return;
  KillWorker(**child);
  child->reset();
}

}  // namespace veltra::test_support
