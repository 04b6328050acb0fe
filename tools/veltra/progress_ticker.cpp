/*
 * A worker thread writes the elapsed seconds once a second under FLock; the destructor sets FDone,
 * joins the thread and erases any line it wrote.
 */
#include "tools/veltra/progress_ticker.h"

#include <chrono>

namespace veltra::shell {

ProgressTicker::ProgressTicker(std::ostream& Err, bool Enabled) : FErr(Err) {
  if (!Enabled) return;
  FThread = std::thread([this] {
    std::unique_lock<std::mutex> lock(FLock);
    for (int seconds = 1;; ++seconds) {
      // Returns at once when FDone is set, so a statement that ends within a second prints
      // nothing.
      if (FWake.wait_for(lock, std::chrono::seconds(1), [this] { return FDone; })) return;
      FErr << "\rrunning: " << seconds << " s" << std::flush;
      FShown = true;
    }
  });
}

ProgressTicker::~ProgressTicker() {
  if (!FThread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(FLock);
    FDone = true;
  }
  FWake.notify_all();
  FThread.join();
  if (FShown) FErr << "\r\033[K" << std::flush;
}

}  // namespace veltra::shell
