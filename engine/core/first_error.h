// TFirstError: runs a sequence of steps that must all be tried (closing every stream,
// releasing every lock) and keeps the first error any of them raised, to raise it after the
// last step. Later errors are dropped: the first one is the cause, the rest are usually its
// consequences. A plain object on the stack; no locks.
#pragma once

#include <exception>
#include <utility>

namespace veltra {

class TFirstError {
 public:
  // Runs `step`; an error it raises is kept when it is the first one.
  template <typename F>
  void Run(F&& step) noexcept {
    try {
      std::forward<F>(step)();
    } catch (...) {
      Keep(std::current_exception());
    }
  }
  // Keeps `error` when no error is kept yet (a null one is ignored).
  void Keep(std::exception_ptr error) noexcept {
    if (!FError) FError = std::move(error);
  }
  bool Failed() const noexcept { return static_cast<bool>(FError); }
  std::exception_ptr Error() const noexcept { return FError; }
  // Raises the kept error, if any.
  void Rethrow() const {
    if (FError) std::rethrow_exception(FError);
  }

 private:
  std::exception_ptr FError;
};

}  // namespace veltra
