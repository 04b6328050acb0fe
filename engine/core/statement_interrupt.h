// TZDBInterruptFlag: a request, made from any thread, that the statement running under the
// flag stop. A statement runs under a flag through TZDBInterruptScope on its own thread; the
// loops that visit rows (table scans, joins, sorts, grouping) call ZDBCheckInterrupt, which
// raises 30570 "Interrupted" once the flag is set. The raise goes the way of every other
// statement error, so the statement's changes are undone as a whole.
#pragma once

#include <atomic>

namespace veltra {

inline constexpr int kErrInterrupted = 30570;

class TZDBInterruptFlag {
 public:
  // Safe from any thread (a signal handler included: a lock-free store).
  void Request() noexcept { FRequested.store(true, std::memory_order_relaxed); }
  void Clear() noexcept { FRequested.store(false, std::memory_order_relaxed); }
  bool Requested() const noexcept { return FRequested.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> FRequested{false};
};

// Runs the statements of this thread under Flag while it lives, and clears the flag first so
// that a request made before the statement began does not stop it. Scopes nest; the inner
// one's flag is checked, and the outer one's comes back when it ends.
class TZDBInterruptScope {
 public:
  explicit TZDBInterruptScope(TZDBInterruptFlag* Flag) noexcept;
  ~TZDBInterruptScope();
  TZDBInterruptScope(const TZDBInterruptScope&) = delete;
  TZDBInterruptScope& operator=(const TZDBInterruptScope&) = delete;

 private:
  TZDBInterruptFlag* LPrevious;
};

// The flag of the statement running on this thread; null when none.
TZDBInterruptFlag* CurrentInterruptFlag() noexcept;

// Raises 30570 when the running statement was asked to stop.
void ZDBCheckInterruptSlow();
inline void ZDBCheckInterrupt() {
  TZDBInterruptFlag* flag = CurrentInterruptFlag();
  if (flag != nullptr && flag->Requested()) ZDBCheckInterruptSlow();
}

}  // namespace veltra
