// An Env that sums the milliseconds every sleep asks for, then sleeps as the Env it wraps does:
// tests of bounded lock waits check the total a wait asked for, before the timing scale
// shortens the real sleeps.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/os/env.h"

namespace veltra::test_support {

class SleepSumEnv : public EnvWrapper {
 public:
  explicit SleepSumEnv(Env* target = Env::Default()) : EnvWrapper(target) {}
  void SleepMilliseconds(int64_t ms) override {
    slept_ += ms;
    EnvWrapper::SleepMilliseconds(ms);
  }
  // The sum since the last call.
  int64_t Take() { return slept_.exchange(0); }

 private:
  std::atomic<int64_t> slept_{0};
};

}  // namespace veltra::test_support
