#include "platform/os/env.h"

#include <atomic>

namespace veltra {
namespace {

std::atomic<Env*>& DefaultCell() {
  static std::atomic<Env*> cell{nullptr};
  return cell;
}

}  // namespace

Env* Env::Default() {
  Env* env = DefaultCell().load(std::memory_order_acquire);
  return env != nullptr ? env : Posix();
}

Env* Env::SetDefault(Env* env) {
  Env* previous = DefaultCell().exchange(env, std::memory_order_acq_rel);
  return previous != nullptr ? previous : Posix();
}

}  // namespace veltra
