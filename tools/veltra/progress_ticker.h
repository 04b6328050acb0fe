// ProgressTicker: while a long statement runs, a line on a terminal's standard error that says
// how long it has been running ("running: 3 s"), refreshed every second after the first, and
// wiped when the statement ends. A thread of its own writes the line; the statement's thread
// writes nothing to the stream until Stop. Does nothing when Enabled is false.
#pragma once

#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>

namespace veltra::shell {

class ProgressTicker {
 public:
  ProgressTicker(std::ostream& Err, bool Enabled);
  // Stops the thread and wipes the line.
  ~ProgressTicker();
  ProgressTicker(const ProgressTicker&) = delete;
  ProgressTicker& operator=(const ProgressTicker&) = delete;

 private:
  std::ostream& FErr;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FDone = false;
  bool FShown = false;
  std::thread FThread;
};

}  // namespace veltra::shell
