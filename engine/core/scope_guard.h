// Cleanup that runs when a scope ends, instead of a catch (...) that cleans up and re-throws,
// and the one place where an error is deliberately swallowed. TScopeGuard runs its action on
// every exit unless dismissed; TFailureGuard only when the scope is left by an exception (the
// error in flight goes on unchanged). Actions must not raise: one that does while an exception
// is in flight would end the program, so guard actions that can fail go through BestEffort.
// Plain objects on the stack; no locks.
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

namespace veltra {

template <typename F>
class TScopeGuard {
 public:
  explicit TScopeGuard(F action) : FAction(std::move(action)) {}
  ~TScopeGuard() {
    if (FActive) FAction();
  }
  TScopeGuard(const TScopeGuard&) = delete;
  TScopeGuard& operator=(const TScopeGuard&) = delete;
  // The action will not run.
  void Dismiss() noexcept { FActive = false; }

 private:
  F FAction;
  bool FActive = true;
};

template <typename F>
class TFailureGuard {
 public:
  explicit TFailureGuard(F action)
      : FAction(std::move(action)), FExceptions(std::uncaught_exceptions()) {}
  ~TFailureGuard() {
    if (FActive && std::uncaught_exceptions() > FExceptions) FAction();
  }
  TFailureGuard(const TFailureGuard&) = delete;
  TFailureGuard& operator=(const TFailureGuard&) = delete;
  void Dismiss() noexcept { FActive = false; }

 private:
  F FAction;
  int FExceptions;
  bool FActive = true;
};

// Runs `action` and swallows whatever it raises. For cleanup whose failure must neither mask
// the error already in flight nor fail an operation that has finished; every call site says
// why losing the error is right there.
template <typename F>
void BestEffort(F&& action) noexcept {
  try {
    std::forward<F>(action)();
  } catch (...) {  // the caller has chosen to lose this error (see above)
  }
}

}  // namespace veltra
