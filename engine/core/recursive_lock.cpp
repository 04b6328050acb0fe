/*
 * Implements the lock's slow paths: the outermost lock and unlock, which take or release the mutex
 * and record the owner, try_lock, and the ReleaseAll/Reacquire pair that drops and restores every
 * nested level around a sleep.
 */
#include "engine/core/recursive_lock.h"

#include <cstdio>
#include <cstdlib>

namespace veltra {

void ZDBLockNotHeld(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: lock not held by the calling thread: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

void TZDBRecursiveLock::LockOutermost() {
  FMutex.lock();
  FOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  FDepth = 1;
}

void TZDBRecursiveLock::UnlockOutermost() {
  // The owner is cleared before the mutex is released, so this store cannot overwrite the id of
  // the next owner.
  FOwner.store(std::thread::id(), std::memory_order_relaxed);
  FMutex.unlock();
}

bool TZDBRecursiveLock::try_lock() {
  const std::thread::id self = std::this_thread::get_id();
  if (FOwner.load(std::memory_order_relaxed) == self) {
    ++FDepth;
    return true;
  }
  if (!FMutex.try_lock()) return false;
  FOwner.store(self, std::memory_order_relaxed);
  FDepth = 1;
  return true;
}

bool TZDBRecursiveLock::HeldByThisThread() const {
  return FOwner.load() == std::this_thread::get_id();
}

int TZDBRecursiveLock::ReleaseAll() {
  if (!HeldByThisThread()) return 0;
  // The depth is copied first because each unlock lowers FDepth.
  const int depth = FDepth;
  for (int i = 0; i < depth; ++i) unlock();
  return depth;
}

void TZDBRecursiveLock::Reacquire(int depth) {
  for (int i = 0; i < depth; ++i) lock();
}

}  // namespace veltra
