// ChildProcess: a helper program started with posix_spawn (never fork: the engine may hold
// open databases whose locks a forked copy would confuse), with its standard input and output
// connected to pipes for a line-based conversation. Used by the multi-process tests to drive
// worker processes and to kill them (SIGKILL) in the middle of their work. The destructor
// kills and reaps a child that is still running. Spawning sets SIGPIPE to be ignored in this
// process (so writing to a dead child reports EPIPE); the child gets the default. Not
// thread-safe; one owner.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/os_status.h"

namespace veltra {

class ChildProcess {
 public:
  // Starts argv[0] (a path) with the arguments argv[1..]; standard error is inherited.
  static OsStatus Spawn(const std::vector<std::string>& argv,
                        std::unique_ptr<ChildProcess>* result);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // Sends `line` and a newline to the child's standard input.
  OsStatus WriteLine(std::string_view line);
  // Reads one line (without its newline) from the child's standard output, waiting at most
  // `timeout_ms` real milliseconds; ETIMEDOUT when none came, EPIPE when the child closed it.
  OsStatus ReadLine(std::string* line, int timeout_ms = 10000);
  // WriteLine then ReadLine.
  OsStatus Call(std::string_view line, std::string* reply, int timeout_ms = 10000);
  // Sends a signal (SIGKILL to simulate a crash).
  OsStatus Kill(int signal);
  // Waits for the child to end; *status is the waitpid status.
  OsStatus Wait(int* status);

 private:
  ChildProcess() = default;
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  bool reaped_ = false;
  std::string pending_;
};

}  // namespace veltra
