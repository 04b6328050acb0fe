// The table lock manager: counted and refused locks, locks covered by stronger ones and made
// physical when those go, record locks, the locks around a commit, releases that cannot get
// the locks file's lock, errors that must not leave a lock behind, threads that wait outside
// the critical section, an exclusive database, and locks held by another process.
#include "engine/storage/database_table_lock_manager.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/os/fault_injection_env.h"
#include "platform/os/timing.h"
#include "storage/locks_fixture.h"

namespace veltra {
namespace {

using namespace test_support;

constexpr int32_t kSessions = 4;

// Two "processes" (handles) a and b with their lock managers, and an observer handle that
// reads the lock bytes. Waits of a and b only count their sleeps.
class LockManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pages = CreateLocksDatabase(path, kSessions);
    a = OpenShared(path, true, false, &env_a);
    b = OpenShared(path, true, false, &env_b);
    observer = OpenShared(path);
    ma = std::make_unique<TZDBDatabaseTableLockManager>(kSessions, a.get());
    mb = std::make_unique<TZDBDatabaseTableLockManager>(kSessions, b.get());
    fa = Locks(a.get(), pages.locks_a);
    fb = Locks(a.get(), pages.locks_b);
    ga = Locks(b.get(), pages.locks_a);
    gb = Locks(b.get(), pages.locks_b);
    raw_a = Raw(pages.locks_a);
    raw_b = Raw(pages.locks_b);
  }
  std::unique_ptr<TZDBTableLocksFile> Locks(TZDBDiskPageManager* pm, int32_t page) {
    auto f = std::make_unique<TZDBTableLocksFile>(pm);
    f->OpenFile(page);
    return f;
  }
  std::unique_ptr<TZDBInternalDBDirectAccessFile> Raw(int32_t page) {
    auto f = std::make_unique<TZDBInternalDBDirectAccessFile>(observer.get(), ptTableLocks);
    f->OpenFile(page);
    return f;
  }
  // Whether session `s` holds the byte of `kind` in the table's file (seen by the observer).
  static bool Held(TZDBInternalDBDirectAccessFile& raw, int32_t s, int kind) {
    return raw.IsByteLocked(kind * kSessions + s);
  }
  bool FileLockHeld(int32_t page) { return observer->IsPageByteLocked(page, 0); }
  TZDBPageItemID Slot(TZDBInternalDBDirectAccessFile& raw, int32_t s) {
    uint8_t bytes[6];
    raw.ReadBuffer(bytes, 6, 6 * kSessions + 6 * s);
    return {LoadI32(bytes), LoadU16(bytes + 4)};
  }
  // Shorthands: one attempt, no delay.
  bool Lock(TZDBDatabaseTableLockManager& m, int32_t s, TZDBLockType t, TZDBTableLocksFile& f,
            bool allow = false, int32_t tries = 1, int32_t delay = 0) {
    return m.LockTable(s, t, f, tries, delay, false, allow);
  }
  bool Unlock(TZDBDatabaseTableLockManager& m, int32_t s, TZDBLockType t, TZDBTableLocksFile& f,
              bool ignore_count = false) {
    return m.UnlockTable(s, t, f, false, ignore_count);
  }
  const TZDBTableLockItem* Item(TZDBDatabaseTableLockManager& m, int32_t s, TZDBLockType t,
                                int32_t page) {
    const TZDBTableLockList& list = m.SessionLockList(s);
    const int i = list.FindLock(t, page);
    return i < 0 ? nullptr : &list.Item(static_cast<size_t>(i));
  }

  CountingSleepEnv env_a, env_b;
  TestDir dir;
  std::string path = dir.Path("db.zdb");
  LocksDatabasePages pages;
  std::unique_ptr<TZDBDiskPageManager> a, b, observer;
  std::unique_ptr<TZDBDatabaseTableLockManager> ma, mb;
  std::unique_ptr<TZDBTableLocksFile> fa, fb, ga, gb;
  std::unique_ptr<TZDBInternalDBDirectAccessFile> raw_a, raw_b;
};

TEST_F(LockManagerTest, LocksAreCountedAndASecondSIRWIsRefused) {
  ASSERT_TRUE(Lock(*ma, 0, ltIS, *fa));
  ASSERT_TRUE(Lock(*ma, 0, ltIS, *fa));
  EXPECT_EQ(Item(*ma, 0, ltIS, pages.locks_a)->Count, 2);
  EXPECT_TRUE(Item(*ma, 0, ltIS, pages.locks_a)->HasPhysicalLock);
  EXPECT_TRUE(Held(*raw_a, 0, ltIS));
  ASSERT_TRUE(Unlock(*ma, 0, ltIS, *fa));
  EXPECT_TRUE(Held(*raw_a, 0, ltIS));  // one lock left
  ASSERT_TRUE(Unlock(*ma, 0, ltIS, *fa));
  EXPECT_FALSE(Held(*raw_a, 0, ltIS));
  EXPECT_EQ(ErrorCodeOf([&] { Unlock(*ma, 0, ltIS, *fa); }), 20202);
  EXPECT_TRUE(ma->UnlockTable(0, ltIS, *fa, true, false));  // missing lock ignored

  ASSERT_TRUE(Lock(*ma, 0, ltSIRW, *fa));
  EXPECT_FALSE(Lock(*ma, 0, ltSIRW, *fa));
  EXPECT_EQ(Item(*ma, 0, ltSIRW, pages.locks_a)->Count, 1);
  // Another session of the same process is a different owner of the bytes.
  EXPECT_TRUE(Lock(*ma, 1, ltSIRW, *fa));
  EXPECT_FALSE(Lock(*ma, 1, ltXIRW, *fa));
  EXPECT_TRUE(Lock(*ma, 1, ltXIRW, *fa, true));  // XIRW after SIRW allowed
  EXPECT_TRUE(Held(*raw_a, 1, ltXIRW));

  EXPECT_EQ(ErrorCodeOf([&] { ma->CheckNoLocks(); }), 20201);
  EXPECT_EQ(ErrorCodeOf([&] { Lock(*ma, kSessions, ltIS, *fa); }), 20252);
  EXPECT_EQ(ErrorCodeOf([&] { ma->IsRecordLocked(-1, *fa, {1, 1}); }), 20252);
}

TEST_F(LockManagerTest, StrongerLocksCoverWeakerOnesUntilTheyGo) {
  ASSERT_TRUE(Lock(*ma, 0, ltS, *fa));
  ASSERT_TRUE(Lock(*ma, 0, ltIS, *fa));
  EXPECT_FALSE(Item(*ma, 0, ltIS, pages.locks_a)->HasPhysicalLock);
  EXPECT_FALSE(Held(*raw_a, 0, ltIS));
  ASSERT_TRUE(Unlock(*ma, 0, ltS, *fa));
  EXPECT_FALSE(Held(*raw_a, 0, ltS));
  EXPECT_TRUE(Held(*raw_a, 0, ltIS));  // the covered lock got its own byte
  EXPECT_TRUE(Item(*ma, 0, ltIS, pages.locks_a)->HasPhysicalLock);

  // ltX is the locks file's lock; it covers every other kind on its table only.
  ASSERT_TRUE(Lock(*ma, 0, ltX, *fa));
  EXPECT_TRUE(FileLockHeld(pages.locks_a));
  ASSERT_TRUE(Lock(*ma, 0, ltS, *fa));
  EXPECT_FALSE(Held(*raw_a, 0, ltS));
  ASSERT_TRUE(Lock(*ma, 0, ltIS, *fb));
  EXPECT_TRUE(Held(*raw_b, 0, ltIS));                   // table B needs its own lock
  EXPECT_FALSE(Lock(*mb, 1, ltIS, *ga, false, 3, 10));  // another process: refused
  EXPECT_FALSE(Lock(*ma, 2, ltIS, *fa, false, 3, 10));  // another session here too
  EXPECT_TRUE(Lock(*mb, 1, ltRW, *gb));                 // table B is open to it

  ASSERT_TRUE(Unlock(*ma, 0, ltX, *fa));
  EXPECT_FALSE(FileLockHeld(pages.locks_a));
  EXPECT_TRUE(Held(*raw_a, 0, ltS));
  EXPECT_TRUE(Lock(*mb, 1, ltIS, *ga));
  EXPECT_FALSE(Lock(*mb, 1, ltRW, *ga));  // session 0 reads
}

TEST_F(LockManagerTest, ARecordLockDoesNotStandInForATableLock) {
  ASSERT_TRUE(Lock(*ma, 0, ltSIRW, *fa));
  ASSERT_TRUE(ma->LockRecord(0, *fa, {7, 3}, 1, 0));
  ASSERT_TRUE(Unlock(*ma, 0, ltSIRW, *fa));
  // The session now holds only its record lock; opening the table takes a real ltIS.
  ASSERT_TRUE(Lock(*ma, 0, ltIS, *fa));
  EXPECT_TRUE(Item(*ma, 0, ltIS, pages.locks_a)->HasPhysicalLock);
  ASSERT_TRUE(ma->UnlockRecord(0, *fa, {7, 3}));
  EXPECT_TRUE(Held(*raw_a, 0, ltIS));
  EXPECT_FALSE(Lock(*mb, 1, ltX, *ga));  // the table is still open
}

TEST_F(LockManagerTest, RecordLocks) {
  const TZDBPageItemID record{7, 3};
  ASSERT_TRUE(ma->LockRecord(0, *fa, record, 1, 0));
  EXPECT_TRUE(Held(*raw_a, 0, ltU));
  EXPECT_EQ(Slot(*raw_a, 0), record);
  EXPECT_FALSE(ma->LockRecord(0, *fa, {7, 4}, 1, 0));  // one record per table
  EXPECT_TRUE(ma->LockRecord(0, *fb, {7, 4}, 1, 0));   // another table is another matter

  EXPECT_TRUE(mb->IsRecordLocked(1, *ga, record));
  EXPECT_TRUE(ma->IsRecordLocked(2, *fa, record));
  EXPECT_FALSE(ma->IsRecordLocked(0, *fa, record));  // its own
  EXPECT_FALSE(mb->IsRecordLocked(1, *ga, {7, 5}));
  env_b.Reset();
  EXPECT_FALSE(mb->LockRecord(1, *ga, record, 3, 10));
  EXPECT_EQ(env_b.Sleeps(), 2);  // three attempts, 10 ms apart
  EXPECT_EQ(env_b.SleptMS(), 20);
  EXPECT_TRUE(mb->LockRecord(1, *ga, {7, 5}, 1, 0));

  ASSERT_TRUE(ma->UnlockRecord(0, *fa, record));
  EXPECT_FALSE(Held(*raw_a, 0, ltU));
  EXPECT_FALSE(ma->UnlockRecord(0, *fa, record));  // none left
  EXPECT_FALSE(mb->IsRecordLocked(1, *ga, record));
  ASSERT_TRUE(mb->UnlockRecord(1, *ga, {7, 5}));
  EXPECT_TRUE(mb->LockRecord(1, *ga, record, 1, 0));
}

TEST_F(LockManagerTest, RecordLocksUnderExclusiveLocksGetTheirBytesWhenTheseGo) {
  const TZDBPageItemID record{9, 1};
  // Under ltX no other session can edit: the record lock needs no byte...
  ASSERT_TRUE(Lock(*ma, 0, ltX, *fa));
  ASSERT_TRUE(ma->LockRecord(0, *fa, record, 1, 0));
  EXPECT_FALSE(Item(*ma, 0, ltU, pages.locks_a)->HasPhysicalLock);
  EXPECT_FALSE(Held(*raw_a, 0, ltU));
  // ...until ltX goes: then the byte is taken with the record in the slot, so other
  // sessions see which record is locked.
  ASSERT_TRUE(Unlock(*ma, 0, ltX, *fa));
  EXPECT_TRUE(Held(*raw_a, 0, ltU));
  EXPECT_EQ(Slot(*raw_a, 0), record);
  EXPECT_TRUE(mb->IsRecordLocked(1, *ga, record));
  EXPECT_FALSE(mb->LockRecord(1, *ga, record, 1, 0));
  ASSERT_TRUE(ma->UnlockRecord(0, *fa, record));

  // The same under ltXIRW taken without the XIRW-after-SIRW permission.
  ASSERT_TRUE(Lock(*ma, 0, ltXIRW, *fa));
  ASSERT_TRUE(ma->LockRecord(0, *fa, {9, 2}, 1, 0));
  EXPECT_FALSE(Held(*raw_a, 0, ltU));
  ASSERT_TRUE(Unlock(*ma, 0, ltXIRW, *fa));
  EXPECT_TRUE(mb->IsRecordLocked(1, *ga, {9, 2}));
  ASSERT_TRUE(ma->UnlockRecord(0, *fa, {9, 2}));

  // With the permission other sessions may hold ltSIRW and edit: the byte is taken at once.
  ASSERT_TRUE(Lock(*mb, 1, ltSIRW, *ga));
  EXPECT_FALSE(Lock(*ma, 0, ltXIRW, *fa));
  ASSERT_TRUE(Lock(*ma, 0, ltXIRW, *fa, true));
  ASSERT_TRUE(ma->LockRecord(0, *fa, {9, 3}, 1, 0));
  EXPECT_TRUE(Held(*raw_a, 0, ltU));
  EXPECT_FALSE(mb->LockRecord(1, *ga, {9, 3}, 1, 0));
}

TEST_F(LockManagerTest, ReleasingUnderOwnExclusiveLockDoesNotWaitForItself) {
  ASSERT_TRUE(Lock(*ma, 0, ltSIRW, *fa));
  ASSERT_TRUE(ma->LockRecord(0, *fa, {4, 4}, 1, 0));
  ASSERT_TRUE(Lock(*ma, 0, ltS, *fa));
  ASSERT_TRUE(Lock(*ma, 0, ltX, *fa));  // the session's own locks do not stop it
  env_a.Reset();
  EXPECT_TRUE(Unlock(*ma, 0, ltS, *fa));
  EXPECT_TRUE(ma->UnlockRecord(0, *fa, {4, 4}));
  EXPECT_TRUE(Unlock(*ma, 0, ltSIRW, *fa));
  EXPECT_EQ(env_a.Sleeps(), 0);
  EXPECT_FALSE(Held(*raw_a, 0, ltS));
  EXPECT_FALSE(Held(*raw_a, 0, ltU));
  EXPECT_FALSE(Held(*raw_a, 0, ltSIRW));
  EXPECT_TRUE(FileLockHeld(pages.locks_a));
  ASSERT_TRUE(Unlock(*ma, 0, ltX, *fa));
  EXPECT_FALSE(FileLockHeld(pages.locks_a));
  EXPECT_EQ(ma->SessionLockList(0).Count(), 0u);
}

TEST_F(LockManagerTest, AReleaseThatCannotGetTheFileLockChangesNothing) {
  ASSERT_TRUE(Lock(*ma, 0, ltIS, *fb));
  ASSERT_TRUE(Lock(*ma, 0, ltIS, *fa));
  ASSERT_TRUE(Lock(*ma, 0, ltIS, *fa));
  ASSERT_TRUE(Lock(*ma, 0, ltIS, *fa));
  ASSERT_TRUE(Lock(*ma, 0, ltSIRW, *fa, true));
  ASSERT_TRUE(ma->LockRecord(0, *fa, {3, 3}, 1, 0));
  const std::vector<TZDBTableLockItem> before = ma->SessionLockList(0).Items();

  ASSERT_TRUE(raw_a->LockFile());  // another process holds table A's locks file
  env_a.Reset();
  EXPECT_FALSE(Unlock(*ma, 0, ltSIRW, *fa));
  EXPECT_EQ(env_a.SleptMS(), 4499 * 20);          // 4500 attempts, 20 ms apart
  EXPECT_FALSE(Unlock(*ma, 0, ltIS, *fa, true));  // all three counts at once
  EXPECT_FALSE(ma->UnlockRecord(0, *fa, {3, 3}));
  EXPECT_EQ(ma->SessionLockList(0).Items(), before);  // same items, counts, flags, order
  EXPECT_TRUE(Held(*raw_a, 0, ltSIRW));
  EXPECT_TRUE(Held(*raw_a, 0, ltIS));
  EXPECT_TRUE(Held(*raw_a, 0, ltU));

  ASSERT_TRUE(raw_a->UnlockFile());
  EXPECT_TRUE(Unlock(*ma, 0, ltSIRW, *fa));
  EXPECT_TRUE(Unlock(*ma, 0, ltIS, *fa, true));
  EXPECT_TRUE(ma->UnlockRecord(0, *fa, {3, 3}));
  EXPECT_FALSE(raw_a->IsRegionLocked(0, 12 * kSessions));
  EXPECT_EQ(ma->SessionLockList(0).Count(), 1u);  // table B's
}

TEST_F(LockManagerTest, CommitLocks) {
  ASSERT_TRUE(Lock(*ma, 0, ltXIRW, *fa));
  ASSERT_TRUE(Lock(*ma, 0, ltXIRW, *fb));
  ASSERT_TRUE(ma->LockRecord(0, *fa, {5, 1}, 1, 0));  // covered by ltXIRW
  ASSERT_TRUE(Lock(*mb, 1, ltS, *gb));                // a reader of table B

  env_a.Reset();
  EXPECT_FALSE(ma->AddRWLocksBeforeCommit(0));
  // Every attempt on table B but the first sleeps.
  EXPECT_EQ(env_a.Sleeps(), TZDBDatabaseTableLockManager::kCommitLockTryCount - 1);
  EXPECT_FALSE(Held(*raw_a, 0, ltRW));  // table A's ltRW was given back
  EXPECT_EQ(Item(*ma, 0, ltRW, pages.locks_a), nullptr);

  ASSERT_TRUE(Unlock(*mb, 1, ltS, *gb));
  ASSERT_TRUE(ma->AddRWLocksBeforeCommit(0));
  EXPECT_TRUE(Held(*raw_a, 0, ltRW));
  EXPECT_TRUE(Held(*raw_b, 0, ltRW));
  EXPECT_FALSE(Lock(*mb, 1, ltS, *gb));  // readers wait for the commit

  ASSERT_TRUE(ma->ClearTransactionLocks(0));
  for (int kind : {ltXIRW, ltRW}) {
    EXPECT_FALSE(Held(*raw_a, 0, kind));
    EXPECT_FALSE(Held(*raw_b, 0, kind));
  }
  // The record lock stays, now with its byte and under ltSIRW.
  EXPECT_TRUE(Held(*raw_a, 0, ltSIRW));
  EXPECT_TRUE(Held(*raw_a, 0, ltU));
  EXPECT_EQ(Slot(*raw_a, 0), (TZDBPageItemID{5, 1}));
  ASSERT_NE(Item(*ma, 0, ltSIRW, pages.locks_a), nullptr);
  EXPECT_EQ(ma->SessionLockList(0).Count(), 2u);
  EXPECT_TRUE(Lock(*mb, 1, ltS, *gb));
  ASSERT_TRUE(Unlock(*mb, 1, ltS, *gb));

  // When ltSIRW cannot be had nothing else changes.
  ASSERT_TRUE(ma->UnlockRecord(0, *fa, {5, 1}));
  ASSERT_TRUE(Unlock(*ma, 0, ltSIRW, *fa));
  ASSERT_TRUE(Lock(*ma, 0, ltRW, *fb));
  ASSERT_TRUE(ma->LockRecord(0, *fa, {5, 2}, 1, 0));
  ASSERT_TRUE(Lock(*mb, 2, ltXIRW, *ga));
  EXPECT_FALSE(ma->ClearTransactionLocks(0));
  EXPECT_TRUE(Held(*raw_b, 0, ltRW));
  EXPECT_NE(Item(*ma, 0, ltRW, pages.locks_b), nullptr);
}

TEST_F(LockManagerTest, ErrorsInsideAnAttemptLeaveNoLockBehind) {
  FaultInjectionEnv env;
  auto c = OpenShared(path, true, false, &env);
  TZDBDatabaseTableLockManager mc(kSessions, c.get());
  auto ha = Locks(c.get(), pages.locks_a);
  ASSERT_TRUE(mb->LockRecord(1, *ga, {1, 1}, 1, 0));

  // Reading the other session's record slot fails while the locks file's lock is held.
  env.AddRule(FaultRule::Fail(FaultOp::kRead, EIO, 0, -1));
  EXPECT_NE(ErrorCodeOf([&] { mc.LockRecord(0, *ha, {2, 2}, 1, 0); }), 0);
  env.ClearRules();
  EXPECT_FALSE(FileLockHeld(pages.locks_a));
  EXPECT_EQ(mc.SessionLockList(0).Count(), 0u);
  EXPECT_TRUE(mc.LockRecord(0, *ha, {2, 2}, 1, 0));
  ASSERT_TRUE(mc.UnlockRecord(0, *ha, {2, 2}));
  ASSERT_TRUE(mb->UnlockRecord(1, *ga, {1, 1}));

  // Releasing ltX must write the slot of a covered record lock; when that fails the session
  // still holds ltX, and the lists say so.
  ASSERT_TRUE(mc.LockTable(0, ltX, *ha, 1, 0, false, false));
  ASSERT_TRUE(mc.LockRecord(0, *ha, {2, 3}, 1, 0));
  const std::vector<TZDBTableLockItem> before = mc.SessionLockList(0).Items();
  env.AddRule(FaultRule::Fail(FaultOp::kWrite, EIO, 0, -1));
  EXPECT_NE(ErrorCodeOf([&] { mc.UnlockTable(0, ltX, *ha, false, false); }), 0);
  env.ClearRules();
  EXPECT_EQ(mc.SessionLockList(0).Items(), before);
  EXPECT_TRUE(FileLockHeld(pages.locks_a));
  EXPECT_FALSE(Held(*raw_a, 0, ltU));
  ASSERT_TRUE(mc.UnlockTable(0, ltX, *ha, false, false));
  EXPECT_FALSE(FileLockHeld(pages.locks_a));
  EXPECT_TRUE(mb->IsRecordLocked(1, *ga, {2, 3}));
}

TEST_F(LockManagerTest, ThreadsWaitOutsideTheCriticalSection) {
  ScopedTimingScale fast(0.01);
  CountingSleepEnv env(true);
  auto c = OpenShared(path, true, false, &env);
  TZDBDatabaseTableLockManager mc(kSessions, c.get());
  auto ha = Locks(c.get(), pages.locks_a);
  auto hb = Locks(c.get(), pages.locks_b);

  // Session 1 waits for session 0's ltX; session 0 can still release it meanwhile.
  ASSERT_TRUE(mc.LockTable(0, ltX, *ha, 1, 0, false, false));
  bool granted = false;
  std::thread waiter([&] { granted = mc.LockTable(1, ltIS, *ha, 5000, 20, false, false); });
  while (env.Sleeps() < 3) std::this_thread::yield();
  ASSERT_TRUE(mc.UnlockTable(0, ltX, *ha, false, false));
  waiter.join();
  EXPECT_TRUE(granted);

  // A commit waiting for a reader (its retries run inside the commit's own hold of the
  // section) lets that reader finish.
  ASSERT_TRUE(mc.LockTable(0, ltXIRW, *hb, 1, 0, false, false));
  ASSERT_TRUE(mc.LockTable(2, ltS, *hb, 1, 0, false, false));
  env.Reset();
  bool committed = false;
  std::thread committer([&] { committed = mc.AddRWLocksBeforeCommit(0); });
  while (env.Sleeps() < 3) std::this_thread::yield();
  ASSERT_TRUE(mc.UnlockTable(2, ltS, *hb, false, false));
  committer.join();
  EXPECT_TRUE(committed);
  EXPECT_TRUE(Held(*raw_b, 0, ltRW));
}

TEST(LockManagerExclusive, EveryTableLockIsGrantedWithoutTouchingFiles) {
  TestDir dir;
  const std::string path = dir.Path("db.zdb");
  CreateLocksDatabase(path, kSessions);
  auto pm = OpenShared(path, false, true);
  ASSERT_TRUE(pm->Exclusive());
  TZDBDatabaseTableLockManager m(kSessions, pm.get());
  TZDBTableLocksFile never_opened(pm.get());  // any use of it would raise
  for (int kind = ltIS; kind <= ltX; ++kind) {
    EXPECT_TRUE(m.LockTable(0, static_cast<TZDBLockType>(kind), never_opened, 1, 0, false, false));
    EXPECT_TRUE(m.LockTable(0, static_cast<TZDBLockType>(kind), never_opened, 1, 0, false, false));
    EXPECT_TRUE(m.UnlockTable(0, static_cast<TZDBLockType>(kind), never_opened, false, false));
  }
  EXPECT_EQ(m.SessionLockList(0).Count(), 0u);
  EXPECT_TRUE(m.AddRWLocksBeforeCommit(0));
  EXPECT_TRUE(m.ClearTransactionLocks(0));
}

TEST(LockManagerProcesses, LocksHeldByAnotherProcess) {
  TestDir dir;
  const std::string path = dir.Path("db.zdb");
  const LocksDatabasePages pages = CreateLocksDatabase(path, kSessions);
  auto worker = StartLocksWorker();
  ASSERT_TRUE(worker);
  ASSERT_EQ(worker->Call("open " + path + " 1"), "ok 0 1");
  ASSERT_EQ(worker->Call("manager 4"), "ok");
  const std::string a = std::to_string(pages.locks_a), b = std::to_string(pages.locks_b);
  ASSERT_EQ(worker->Call("lock-table 1 " + a + " 1 1 0"), "granted");  // ltS on A
  ASSERT_EQ(worker->Call("lock-record 1 " + a + " 7 3 1 0"), "granted");
  ASSERT_EQ(worker->Call("lock-table 1 " + b + " 6 1 0"), "granted");  // ltX on B

  CountingSleepEnv env;
  auto pm = OpenShared(path, true, false, &env);
  TZDBDatabaseTableLockManager m(kSessions, pm.get());
  TZDBTableLocksFile fa(pm.get()), fb(pm.get());
  fa.OpenFile(pages.locks_a);
  fb.OpenFile(pages.locks_b);
  EXPECT_FALSE(m.LockTable(0, ltRW, fa, 3, 10, false, false));  // incompatible with ltS
  EXPECT_TRUE(m.LockTable(0, ltIS, fa, 1, 0, false, false));    // compatible
  EXPECT_TRUE(m.IsRecordLocked(0, fa, {7, 3}));
  EXPECT_FALSE(m.IsRecordLocked(0, fa, {7, 4}));
  EXPECT_FALSE(m.LockRecord(0, fa, {7, 3}, 2, 10));
  EXPECT_FALSE(m.LockTable(0, ltIS, fb, 2, 10, false, false));          // table B is exclusive
  EXPECT_EQ(worker->Call("is-record-locked 1 " + a + " 7 3"), "free");  // its own

  ASSERT_EQ(worker->Call("unlock-table 1 " + a + " 1"), "released");
  EXPECT_TRUE(m.LockTable(0, ltSIRW, fa, 1, 0, false, false));
  ASSERT_TRUE(m.LockRecord(0, fa, {7, 4}, 1, 0));
  EXPECT_EQ(worker->Call("is-record-locked 1 " + a + " 7 4"), "locked");

  worker->Kill();  // every byte the worker held goes with it
  EXPECT_FALSE(m.IsRecordLocked(0, fa, {7, 3}));
  EXPECT_TRUE(m.LockTable(0, ltIS, fb, 1, 0, false, false));
  EXPECT_TRUE(m.LockTable(0, ltRW, fa, 1, 0, false, false));
}

}  // namespace
}  // namespace veltra
