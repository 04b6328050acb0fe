#include "engine/core/recursive_lock.h"

namespace veltra {

void TZDBRecursiveLock::lock() {
  FMutex.lock();
  if (FDepth++ == 0) FOwner.store(std::this_thread::get_id());
}

void TZDBRecursiveLock::unlock() {
  if (--FDepth == 0) FOwner.store(std::thread::id());
  FMutex.unlock();
}

bool TZDBRecursiveLock::try_lock() {
  if (!FMutex.try_lock()) return false;
  if (FDepth++ == 0) FOwner.store(std::this_thread::get_id());
  return true;
}

bool TZDBRecursiveLock::HeldByThisThread() const {
  return FOwner.load() == std::this_thread::get_id();
}

int TZDBRecursiveLock::ReleaseAll() {
  if (!HeldByThisThread()) return 0;
  const int depth = FDepth;
  for (int i = 0; i < depth; ++i) unlock();
  return depth;
}

void TZDBRecursiveLock::Reacquire(int depth) {
  for (int i = 0; i < depth; ++i) lock();
}

}  // namespace veltra
