// The header lock is polled: a process that takes it again the moment it gives it up (a
// writer committing in a loop) must not keep a waiter (a process opening the database) out
// for as long as it goes on. The holder's holds are counted, not timed, so that a slow
// machine changes nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/os/fault_injection_env.h"
#include "storage/disk_fixture.h"

namespace veltra::test_support {
namespace {

TEST(HeaderLockWait, AWaiterGetsTheLockBetweenTheHoldsOfABusyHolder) {
  TestDir dir;
  const std::string path = dir.Path("wait.zdb");
  CreateDatabase(path)->CloseDatabase();
  // Two handles of the file: their byte-range locks meet as those of two processes do.
  OpenResult busy_open;
  busy_open.multi_user = true;
  auto busy = OpenDatabase(path, busy_open);
  FaultInjectionEnv env;
  OpenResult waiter_open;
  waiter_open.multi_user = true;
  auto waiter = OpenDatabase(path, waiter_open, {}, false, &env);

  ASSERT_TRUE(busy->LockDBHeaderWaiting());
  std::atomic<bool> stop{false};
  int holds = 0;
  std::thread holder([&] {
    // Holds the lock 5 ms at a time and asks for it again at once, 600 times at most.
    for (; holds < 600 && !stop; ++holds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      busy->UnlockDBHeader();
      if (!busy->LockDBHeaderWaiting()) return;
    }
    busy->UnlockDBHeader();
  });
  const size_t before = env.Sleeps().size();
  const bool locked = waiter->LockDBHeaderWaiting();
  const size_t tries = env.Sleeps().size() - before;
  stop = true;
  if (locked) waiter->UnlockDBHeader();
  holder.join();
  ASSERT_TRUE(locked);
  // The waiter gets the lock the first time the holder gives it up after the waiter asked,
  // however long the holder would have gone on: the holder takes it back at most once more.
  // (How many tries that costs the waiter depends on the speed of the two threads.)
  EXPECT_LE(holds, 2) << "the waiter tried " << tries << " times";
}

}  // namespace
}  // namespace veltra::test_support
