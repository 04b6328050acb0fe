/*
 * Tests a recursive lock that records which thread holds it and how many levels deep.
 * TZDBReleasedLock gives up every level for a scope and takes them back at the end of it.
 * ReleaseAll reports how many levels it dropped, and a checked build stops a caller that asserts a
 * lock it does not hold.
 */
#include "engine/core/recursive_lock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace veltra {
namespace {

bool HeldOnAnotherThread(const TZDBRecursiveLock& lock) {
  // Starts as true, so the helper returns false only if the other thread really reports false.
  bool held = true;
  std::thread([&] { held = lock.HeldByThisThread(); }).join();
  return held;
}

TEST(RecursiveLock, KnowsWhichThreadHoldsItAndHowDeep) {
  TZDBRecursiveLock lock;
  EXPECT_FALSE(lock.HeldByThisThread());
  lock.lock();
  lock.lock();
  EXPECT_TRUE(lock.HeldByThisThread());
  EXPECT_FALSE(HeldOnAnotherThread(lock));
  lock.unlock();
  EXPECT_TRUE(lock.HeldByThisThread());  // one level is left
  {
    TZDBReleasedLock released(&lock);  // every level given up for the scope
    EXPECT_FALSE(lock.HeldByThisThread());
    std::thread([&] {
      // Locking from another thread succeeds here only because the released scope dropped every
      // level.
      std::lock_guard<TZDBRecursiveLock> other(lock);  // another thread may take it meanwhile
    }).join();
  }
  EXPECT_TRUE(lock.HeldByThisThread());
  // One level was left after the earlier unlock, so ReleaseAll returns 1. A second call finds
  // nothing to release and returns 0.
  EXPECT_EQ(lock.ReleaseAll(), 1);
  EXPECT_FALSE(lock.HeldByThisThread());
  EXPECT_EQ(lock.ReleaseAll(), 0);
}

#if !defined(NDEBUG) || defined(VELTRA_CHECK_LOCKS)
TEST(RecursiveLockDeathTest, ACheckedContractStopsACallerWithoutTheLock) {
  // The threadsafe style re-runs the test binary for the death check instead of forking this
  // process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TZDBRecursiveLock lock;
  // The parentheses are escaped because the expected message is a regular expression.
  EXPECT_DEATH(VELTRA_ASSERT_LOCK_HELD(lock.HeldByThisThread()),
               "lock not held by the calling thread: lock.HeldByThisThread\\(\\)");
  std::lock_guard<TZDBRecursiveLock> held(lock);
  VELTRA_ASSERT_LOCK_HELD(lock.HeldByThisThread());  // passes while held
}
#endif

}  // namespace
}  // namespace veltra
