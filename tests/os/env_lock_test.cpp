// Byte-range locks and share modes between handles of one process (which conflict exactly as
// handles of two processes do; multi_process_test.cpp shows the same across processes).
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "os/test_dir.h"
#include "platform/os/env.h"

namespace veltra {
namespace {

using test_support::TestDir;

class EnvLockTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_.WriteFile("db", std::string(1000, 'a')); }

  std::unique_ptr<File> Open(FileAccess access = FileAccess::kReadWrite,
                             FileShare share = FileShare::kDenyNone, OsStatus* status = nullptr) {
    FileOpenOptions o;
    o.access = access;
    o.share = share;
    std::unique_ptr<File> f;
    OsStatus s = Env::Default()->OpenFile(path_, o, &f);
    if (status) *status = s;
    return f;
  }
  static bool Lock(File& f, int64_t off, int64_t len) {
    bool granted = false;
    OsStatus s = f.Lock(off, len, &granted);
    EXPECT_TRUE(s.IsOk()) << s.ToString();
    return granted;
  }
  static bool Unlock(File& f, int64_t off, int64_t len) {
    bool released = false;
    OsStatus s = f.Unlock(off, len, &released);
    EXPECT_TRUE(s.IsOk()) << s.ToString();
    return released;
  }
  static bool Locked(File& f, int64_t off, int64_t len) {
    bool locked = false;
    OsStatus s = f.IsLocked(off, len, &locked);
    EXPECT_TRUE(s.IsOk()) << s.ToString();
    return locked;
  }

  TestDir dir_;
  std::string path_;
};

TEST_F(EnvLockTest, TwoHandlesOfOneProcessConflict) {
  auto a = Open(), b = Open();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(Lock(*a, 360, 1));
  EXPECT_FALSE(Lock(*b, 360, 1));
  EXPECT_FALSE(Lock(*b, 350, 20));  // overlapping
  EXPECT_TRUE(Lock(*b, 361, 1));    // the next byte is free
  EXPECT_TRUE(Locked(*b, 360, 1));
  EXPECT_TRUE(Unlock(*a, 360, 1));
  EXPECT_FALSE(Locked(*b, 360, 1));
  EXPECT_TRUE(Lock(*b, 360, 1));
}

TEST_F(EnvLockTest, SecondLockThroughTheSameHandleIsRefused) {
  auto a = Open();
  ASSERT_TRUE(a);
  EXPECT_TRUE(Lock(*a, 100, 10));
  EXPECT_FALSE(Lock(*a, 100, 10));
  EXPECT_FALSE(Lock(*a, 109, 1));
  EXPECT_FALSE(Lock(*a, 90, 11));
  EXPECT_TRUE(Lock(*a, 110, 1));
  EXPECT_TRUE(Lock(*a, 99, 1));
  EXPECT_EQ(a->HeldLocks(), (std::vector<LockRange>{{99, 1}, {100, 10}, {110, 1}}));
  // A refused second lock did not disturb the first: it is still held.
  auto b = Open();
  EXPECT_FALSE(Lock(*b, 105, 1));
}

TEST_F(EnvLockTest, UnlockReleasesOnlyWhatTheHandleHoldsExactly) {
  auto a = Open(), b = Open();
  EXPECT_TRUE(Lock(*a, 100, 10));
  EXPECT_FALSE(Unlock(*b, 100, 10));  // another handle's lock is never touched
  EXPECT_FALSE(Unlock(*a, 100, 5));   // only the range as it was locked
  EXPECT_FALSE(Unlock(*a, 200, 1));
  EXPECT_TRUE(Locked(*b, 100, 1));
  EXPECT_TRUE(Unlock(*a, 100, 10));
  EXPECT_FALSE(Unlock(*a, 100, 10));
  EXPECT_TRUE(a->HeldLocks().empty());
}

TEST_F(EnvLockTest, LockTestNeverTakesALock) {
  auto a = Open(), b = Open();
  // The test sees this handle's own locks and other handles' locks.
  EXPECT_TRUE(Lock(*a, 5, 1));
  EXPECT_TRUE(Locked(*a, 5, 1));
  EXPECT_TRUE(Locked(*b, 5, 1));
  EXPECT_FALSE(Locked(*b, 6, 1));
  // After testing a free byte from b, a can still take it: the test left nothing behind.
  EXPECT_TRUE(Lock(*a, 6, 1));
  EXPECT_TRUE(b->HeldLocks().empty());
}

TEST_F(EnvLockTest, ClosingAnotherHandleOfTheFileDropsNoLock) {
  auto a = Open(), b = Open(), c = Open();
  EXPECT_TRUE(Lock(*a, 7, 1));
  ASSERT_TRUE(b->Close().IsOk());
  b.reset();
  EXPECT_TRUE(Locked(*c, 7, 1));
  EXPECT_FALSE(Lock(*c, 7, 1));
  // Closing the holder releases its locks.
  a.reset();
  EXPECT_TRUE(Lock(*c, 7, 1));
}

TEST_F(EnvLockTest, ReadOnlyHandlesLockExclusivelyToo) {
  auto r1 = Open(FileAccess::kRead), r2 = Open(FileAccess::kRead), w = Open();
  ASSERT_TRUE(r1 && r2 && w);
  EXPECT_TRUE(Lock(*r1, 360, 1));
  EXPECT_FALSE(Lock(*r2, 360, 1));
  EXPECT_FALSE(Lock(*w, 360, 1));
  EXPECT_TRUE(Locked(*w, 360, 1));
  EXPECT_TRUE(Unlock(*r1, 360, 1));
  EXPECT_TRUE(Lock(*w, 360, 1));
  EXPECT_FALSE(Lock(*r1, 360, 1));
  EXPECT_FALSE(Lock(*r2, 360, 1));
}

TEST_F(EnvLockTest, InvalidRangesAreErrors) {
  auto a = Open();
  bool granted = true;
  EXPECT_EQ(a->Lock(0, 0, &granted).ErrorCode(), EINVAL);
  EXPECT_FALSE(granted);
  EXPECT_EQ(a->Lock(-1, 1, &granted).ErrorCode(), EINVAL);
  // The share-mode bytes are out of reach of ordinary locks.
  EXPECT_EQ(a->Lock(kShareLockBase, 1, &granted).ErrorCode(), EINVAL);
  EXPECT_EQ(a->Lock(kShareLockBase - 1, 2, &granted).ErrorCode(), EINVAL);
  // Large 64-bit offsets below the reserved bytes are fine.
  EXPECT_TRUE(Lock(*a, (int64_t{1} << 40) + 3, 1));
}

// Whether a second open with (access, share) succeeds while a first handle is open with
// (access, share): the desktop platform's sharing rules.
struct ShareCase {
  FileAccess first_access;
  FileShare first_share;
  FileAccess second_access;
  FileShare second_share;
  bool allowed;
};

TEST_F(EnvLockTest, ShareModes) {
  using A = FileAccess;
  using S = FileShare;
  const ShareCase cases[] = {
      {A::kRead, S::kExclusive, A::kRead, S::kDenyNone, false},
      {A::kReadWrite, S::kExclusive, A::kRead, S::kDenyNone, false},
      {A::kRead, S::kDenyNone, A::kReadWrite, S::kExclusive, false},
      {A::kRead, S::kDenyNone, A::kRead, S::kExclusive, false},
      {A::kReadWrite, S::kDenyNone, A::kReadWrite, S::kDenyNone, true},
      {A::kRead, S::kDenyNone, A::kReadWrite, S::kDenyNone, true},
      {A::kRead, S::kDenyWrite, A::kRead, S::kDenyNone, true},
      {A::kRead, S::kDenyWrite, A::kRead, S::kDenyWrite, true},
      {A::kRead, S::kDenyWrite, A::kReadWrite, S::kDenyNone, false},
      {A::kReadWrite, S::kDenyWrite, A::kRead, S::kDenyNone, true},
      {A::kReadWrite, S::kDenyWrite, A::kReadWrite, S::kDenyNone, false},
      {A::kReadWrite, S::kDenyNone, A::kRead, S::kDenyWrite, false},
      {A::kReadWrite, S::kDenyNone, A::kReadWrite, S::kDenyWrite, false},
      {A::kRead, S::kDenyNone, A::kRead, S::kDenyWrite, true},
  };
  int i = 0;
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(i++);
    auto first = Open(c.first_access, c.first_share);
    ASSERT_TRUE(first);
    OsStatus s;
    auto second = Open(c.second_access, c.second_share, &s);
    EXPECT_EQ(second != nullptr, c.allowed) << s.ToString();
    if (!c.allowed) {
      EXPECT_EQ(s.ErrorCode(), kErrSharingViolation);
    }
    // Once the first handle is gone, the second open succeeds.
    second.reset();
    first.reset();
    EXPECT_TRUE(Open(c.second_access, c.second_share));
  }
}

TEST_F(EnvLockTest, RefusedOpenLeavesNoShareLocksBehind) {
  auto holder = Open(FileAccess::kRead, FileShare::kDenyWrite);
  OsStatus s;
  EXPECT_FALSE(Open(FileAccess::kReadWrite, FileShare::kDenyNone, &s));
  holder.reset();
  // The refused writer's bytes were released with its handle: an exclusive open works.
  EXPECT_TRUE(Open(FileAccess::kReadWrite, FileShare::kExclusive));
}

}  // namespace
}  // namespace veltra

namespace veltra {
namespace {

// Racing handles never both get what excludes the other: exclusive opens, and locks through
// read-only handles (a shared lock plus a look at the others).
TEST(EnvLockRaceTest, ConflictingGrantsNeverOverlap) {
  test_support::TestDir dir;
  std::string path = dir.WriteFile("race", "r");
  std::atomic<int> open_holders{0}, lock_holders{0}, overlaps{0}, grants{0};
  auto worker = [&](int id) {
    for (int i = 0; i < 200; ++i) {
      FileOpenOptions o;
      o.access = id % 2 ? FileAccess::kRead : FileAccess::kReadWrite;
      o.share = FileShare::kExclusive;
      std::unique_ptr<File> f;
      if (Env::Default()->OpenFile(path, o, &f).IsOk()) {
        if (open_holders.fetch_add(1) != 0) ++overlaps;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        open_holders.fetch_sub(1);
        f.reset();
      }
      o.share = FileShare::kDenyNone;
      o.access = FileAccess::kRead;
      if (!Env::Default()->OpenFile(path, o, &f).IsOk()) continue;
      bool granted = false;
      if (f->Lock(360, 1, &granted).IsOk() && granted) {
        ++grants;
        if (lock_holders.fetch_add(1) != 0) ++overlaps;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        lock_holders.fetch_sub(1);
        bool released = false;
        f->Unlock(360, 1, &released);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(worker, t);
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_GT(grants.load(), 0);
}

}  // namespace
}  // namespace veltra

namespace veltra {
namespace {

// The holder of a lock is named by its process, also for the open-file-description locks the
// system itself reports without one; a free range names nobody.
TEST(EnvLockHolderTest, NamesTheProcessHoldingALock) {
  test_support::TestDir dir;
  const std::string path = dir.WriteFile("db", std::string(1000, 'a'));
  FileOpenOptions o;
  o.access = FileAccess::kReadWrite;
  std::unique_ptr<File> holder;
  std::unique_ptr<File> asker;
  ASSERT_TRUE(Env::Default()->OpenFile(path, o, &holder).IsOk());
  ASSERT_TRUE(Env::Default()->OpenFile(path, o, &asker).IsOk());
  int64_t pid = -1;
  ASSERT_TRUE(asker->LockHolder(360, 1, &pid).IsOk());
  EXPECT_EQ(pid, 0);
  bool granted = false;
  ASSERT_TRUE(holder->Lock(360, 1, &granted).IsOk());
  ASSERT_TRUE(granted);
  ASSERT_TRUE(asker->LockHolder(360, 1, &pid).IsOk());
  EXPECT_EQ(pid, ::getpid());
  // Only an overlapping range names it.
  ASSERT_TRUE(asker->LockHolder(361, 10, &pid).IsOk());
  EXPECT_EQ(pid, 0);
}

}  // namespace
}  // namespace veltra
