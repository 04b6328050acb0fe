// Two sessions of a multi-user database file: record and table locks around editing, the
// checks for records changed by the other session, and transactions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "engine/disk/disk_database_data.h"
#include "engine/storage/database_table_lock_manager.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/table_lock_wait.h"
#include "engine/storage/table_locks_file.h"
#include "engine/tables/database_data.h"
#include "local_fixture.h"
#include "platform/os/env.h"
#include "tests/support/sleep_sum_env.h"

namespace veltra::local_test {
namespace {

using test_support::TestDir;

// The two sessions share the database object (same session name) or each has its own (as two
// processes would).
// One session's table locks on a table, taken straight through the lock manager: a lock
// waits at most one attempt, so a test decides the order of events itself.
class SessionTableLocks {
 public:
  SessionTableLocks(TZDBLocalSession* session, const std::string& table)
      : data_(session->DiskDatabaseData()),
        file_(data_->DiskPageManager()),
        session_id_(session->SessionID()) {
    file_.OpenFile(data_->LookUpTable(table).LocksFilePageNo);
  }
  bool Lock(TZDBLockType kind, TZDBTableLockWait* wait) {
    return data_->TableLockManager()->LockTable(session_id_, kind, file_, 1, 0, false, true, wait);
  }
  bool Unlock(TZDBLockType kind) {
    return data_->TableLockManager()->UnlockTable(session_id_, kind, file_, false, false);
  }

 private:
  TZDBDiskDatabaseData* data_;
  TZDBTableLocksFile file_;
  int32_t session_id_;
};

class LocalLocksTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    path_ = dir_.Path("shared.zdb");
    CreateFile(path_);
    a_ = NewSession(Storage::File, path_, true, "A");
    b_ = NewSession(Storage::File, path_, true, GetParam() ? "A" : "B");
    a_->SetConnected(true);
    b_->SetConnected(true);
    CreateOrders(a_.get(), "ORDERS");
    ca_ = NewCursor(a_.get(), "ORDERS");
    cb_ = NewCursor(b_.get(), "ORDERS");
    ca_->OpenTableByFieldDefs();
    cb_->OpenTableByFieldDefs();
  }

  ScopedTimingScale fast_{0.01};
  TestDir dir_;
  std::string path_;
  std::unique_ptr<TZDBLocalSession> a_, b_;
  std::unique_ptr<TZDBLocalCursor> ca_, cb_;
};

TEST_P(LocalLocksTest, AnEditLocksItsRecordUntilPostOrCancel) {
  ASSERT_EQ(Insert(ca_.get(), {"Uno", 1, "primo"}), 0);
  ASSERT_EQ(Insert(ca_.get(), {"Due", 2, ""}), 0);
  ASSERT_TRUE(Find(ca_.get(), "Uno"));
  ASSERT_TRUE(Find(cb_.get(), "Uno"));

  ca_->InternalEdit();
  ASSERT_EQ(ca_->ErrorCode(), 0);
  EXPECT_TRUE(cb_->IsRecordLocked());
  EXPECT_FALSE(ca_->IsRecordLocked());
  EXPECT_EQ(Edit(cb_.get(), {"Uno B", 1, ""}), -12);
  cb_->InternalDelete();
  EXPECT_EQ(cb_->ErrorCode(), -12);

  SetValues(ca_.get(), "Uno A", 10);
  ca_->InternalPost(false);
  ASSERT_EQ(ca_->ErrorCode(), 0);
  EXPECT_FALSE(cb_->IsRecordLocked());
  // B still shows the record as it was: it has changed since.
  EXPECT_EQ(Edit(cb_.get(), {"Uno B", 1, ""}), -4);
  cb_->InternalDelete();
  EXPECT_EQ(cb_->ErrorCode(), -5);
  ASSERT_TRUE(Find(cb_.get(), "Uno A"));
  EXPECT_EQ(ReadRow(cb_.get()), (Row{"Uno A", 10, "primo"}));
  EXPECT_EQ(Edit(cb_.get(), {"Uno B", 11, "secondo"}), 0);
  ASSERT_TRUE(Find(ca_.get(), "Uno B"));
  EXPECT_EQ(ReadRow(ca_.get()), (Row{"Uno B", 11, "secondo"}));

  // A post that fails its checks keeps the record locked until the edit is cancelled.
  ASSERT_TRUE(Find(ca_.get(), "Due"));
  ASSERT_TRUE(Find(cb_.get(), "Due"));
  EXPECT_EQ(Edit(ca_.get(), {"Due", -1, ""}, /*cancel_on_error=*/false), -8);
  EXPECT_EQ(Edit(cb_.get(), {"Due B", 3, ""}), -12);
  ca_->InternalCancel(false);
  EXPECT_EQ(Edit(cb_.get(), {"Due B", 3, ""}), 0);

  // A record deleted by the other session cannot be edited.
  ASSERT_TRUE(Find(ca_.get(), "Due B"));
  ASSERT_TRUE(Find(cb_.get(), "Due B"));
  cb_->InternalDelete();
  ASSERT_EQ(cb_->ErrorCode(), 0);
  EXPECT_EQ(Edit(ca_.get(), {"Due A", 3, ""}), -6);
  EXPECT_EQ(ca_->GetRecordCount(), 1);
}

TEST_P(LocalLocksTest, TransactionsKeepChangesAndTableLocksUntilTheyEnd) {
  ASSERT_EQ(Insert(ca_.get(), {"Uno", 1, ""}), 0);
  a_->StartTransaction();
  ASSERT_EQ(Insert(ca_.get(), {"Due", 2, "nella transazione"}), 0);
  EXPECT_EQ(ca_->GetRecordCount(), 2);
  EXPECT_EQ(cb_->GetRecordCount(), 1);
  a_->Rollback();
  EXPECT_EQ(ca_->GetRecordCount(), 1);

  a_->StartTransaction();
  ASSERT_TRUE(Find(ca_.get(), "Uno"));
  ASSERT_EQ(Edit(ca_.get(), {"Uno T", 5, "blob"}), 0);
  ASSERT_EQ(Insert(ca_.get(), {"Tre", 3, ""}), 0);
  // The table stays locked for writers until the commit.
  ASSERT_TRUE(Find(cb_.get(), "Uno"));
  EXPECT_EQ(Edit(cb_.get(), {"Uno B", 1, ""}), -13);
  a_->Commit(true);
  EXPECT_FALSE(a_->InTransaction());
  EXPECT_EQ(cb_->GetRecordCount(), 2);

  // A session that goes with a transaction open loses its changes.
  a_->StartTransaction();
  ASSERT_EQ(Insert(ca_.get(), {"Perso", 9, ""}), 0);
  ca_.reset();
  a_->SetConnected(false);
  cb_->CloseTable();
  cb_->OpenTableByFieldDefs();
  std::vector<std::string> names;
  for (const Row& r : ReadAll(cb_.get())) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Uno T", "Tre"}));
  ASSERT_TRUE(Find(cb_.get(), "Uno T"));
  EXPECT_EQ(ReadBlob(cb_.get()), "blob");
}

// Waiters for a table lock are served in the order they came: a session that gives the lock
// back and asks again at once comes after the one that has been waiting, whatever process or
// thread each is in. Only kinds that would keep the waiter out wait behind it, and a session
// that holds locks of the table (a transaction about to commit) never waits in line.
TEST_P(LocalLocksTest, TableLockWaitersAreServedInTheOrderTheyCame) {
  ScopedTimingScale real_time(1.0);  // waits measured in real milliseconds
  SessionTableLocks la(a_.get(), "ORDERS");
  SessionTableLocks lb(b_.get(), "ORDERS");

  ASSERT_TRUE(la.Lock(ltXIRW, nullptr));
  TZDBTableLockWait b_wait;
  EXPECT_FALSE(lb.Lock(ltXIRW, &b_wait));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(lb.Lock(ltXIRW, &b_wait));  // B has waited long and says so

  // A's commit lock does not wait behind B, although it would keep B out: B waits for A.
  TZDBTableLockWait a_commit;
  ASSERT_TRUE(la.Lock(ltRW, &a_commit));
  ASSERT_TRUE(la.Unlock(ltRW));
  ASSERT_TRUE(la.Unlock(ltXIRW));

  // A asks again at once: B came first. A shared lock would not keep B out and is granted.
  TZDBTableLockWait a_wait;
  EXPECT_FALSE(la.Lock(ltXIRW, &a_wait));
  TZDBTableLockWait a_read;
  ASSERT_TRUE(la.Lock(ltS, &a_read));
  ASSERT_TRUE(la.Unlock(ltS));
  ASSERT_TRUE(lb.Lock(ltXIRW, &b_wait));
  EXPECT_FALSE(la.Lock(ltXIRW, &a_wait));
  ASSERT_TRUE(lb.Unlock(ltXIRW));
  EXPECT_TRUE(la.Lock(ltXIRW, &a_wait));
  ASSERT_TRUE(la.Unlock(ltXIRW));

  // A wait that ends (given up) no longer holds anyone back.
  ASSERT_TRUE(la.Lock(ltXIRW, nullptr));
  TZDBTableLockWait b_gives_up;
  EXPECT_FALSE(lb.Lock(ltXIRW, &b_gives_up));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(lb.Lock(ltXIRW, &b_gives_up));
  ASSERT_TRUE(la.Unlock(ltXIRW));
  b_gives_up.End();
  TZDBTableLockWait a_again;
  EXPECT_TRUE(la.Lock(ltXIRW, &a_again));
  ASSERT_TRUE(la.Unlock(ltXIRW));
}

// A commit waiting for the readers of its table goes before the reads that come after it,
// however short its wait: it only waits for the reads in progress. A wait of the same length
// that is not a commit's holds nobody back.
TEST_P(LocalLocksTest, ACommitGoesBeforeTheReadsThatComeAfterIt) {
  SessionTableLocks la(a_.get(), "ORDERS");
  SessionTableLocks lb(b_.get(), "ORDERS");

  for (const bool for_commit : {true, false}) {
    SCOPED_TRACE(for_commit ? "commit" : "plain wait");
    ASSERT_TRUE(la.Lock(ltXIRW, nullptr));  // the transaction wrote the table
    ASSERT_TRUE(lb.Lock(ltS, nullptr));     // a read in progress
    TZDBTableLockWait commit(for_commit);
    EXPECT_FALSE(la.Lock(ltRW, &commit));
    ASSERT_TRUE(lb.Unlock(ltS));
    TZDBTableLockWait next_read;
    EXPECT_EQ(lb.Lock(ltS, &next_read), !for_commit);
    if (!for_commit) {
      ASSERT_TRUE(lb.Unlock(ltS));
    }
    ASSERT_TRUE(la.Lock(ltRW, &commit));
    ASSERT_TRUE(la.Unlock(ltRW));
    ASSERT_TRUE(la.Unlock(ltXIRW));
    // Once the commit is through the read goes on.
    EXPECT_TRUE(lb.Lock(ltS, &next_read));
    ASSERT_TRUE(lb.Unlock(ltS));
  }
}

INSTANTIATE_TEST_SUITE_P(Objects, LocalLocksTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Shared" : "Separate"; });

}  // namespace
}  // namespace veltra::local_test

namespace veltra::local_test {
namespace {

// Threads of one process, each with its own multi-user session on the file (sharing the
// database object or not), insert at the same time; every record arrives with its own key.
TEST(LocalThreads, SessionsOfSeveralThreadsInsertSideBySide) {
  ScopedTimingScale fast(0.01);
  TestDir dir;
  const std::string path = dir.Path("threads.zdb");
  CreateFile(path);
  {
    auto s = NewSession(Storage::File, path, true, "T");
    s->SetConnected(true);
    CreateOrders(s.get(), "ORDERS");
  }
  constexpr int kThreads = 3;
  constexpr int kRecords = 15;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        auto s = NewSession(Storage::File, path, true, t == 2 ? "Altro" : "T");
        s->SetConnected(true);
        auto c = NewCursor(s.get(), "ORDERS");
        c->OpenTableByFieldDefs();
        for (int i = 0; i < kRecords; ++i)
          if (Insert(c.get(), {"T" + std::to_string(t) + "_" + std::to_string(i), 1.0 * i,
                               i % 5 == 0 ? Text(3000, i) : ""}) != 0)
            ++failures;
      } catch (...) {
        ++failures;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto s = NewSession(Storage::File, path, true, "T");
  s->SetConnected(true);
  auto c = NewCursor(s.get(), "ORDERS");
  c->OpenTableByFieldDefs();
  std::set<int64_t> ids;
  for (bool ok = c->First(); ok; ok = c->Next()) {
    TZDBVariant v;
    c->GetFieldValue(v, kId, true);
    ids.insert(v.AsInt64());
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kRecords));
}

// An Env whose sleeps in one chosen thread block until the test opens the gate, so the test
// can act while that thread is known to be in the middle of a wait.
class GatedSleepEnv : public EnvWrapper {
 public:
  GatedSleepEnv() : EnvWrapper(Env::Posix()) {}
  void GateThread(std::thread::id id) {
    std::lock_guard<std::mutex> l(FMutex);
    FGated = id;
  }
  void SleepMilliseconds(int64_t ms) override {
    std::unique_lock<std::mutex> l(FMutex);
    if (std::this_thread::get_id() != FGated || FOpen) {
      l.unlock();
      Target()->SleepMilliseconds(ms);
      return;
    }
    FSleeping = true;
    FChanged.notify_all();
    FChanged.wait(l, [&] { return FOpen; });
  }
  // Waits until the gated thread sleeps or `done` says it finished; true when it sleeps.
  bool WaitForSleep(const std::atomic<bool>& done) {
    std::unique_lock<std::mutex> l(FMutex);
    FChanged.wait(l, [&] { return FSleeping || done.load(); });
    return FSleeping;
  }
  void Notify() { FChanged.notify_all(); }
  void Open() {
    std::lock_guard<std::mutex> l(FMutex);
    FOpen = true;
    FChanged.notify_all();
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::thread::id FGated;
  bool FSleeping = false;
  bool FOpen = false;
};

// Two sessions sharing one database object: while one thread waits for a table lock the other
// holds (a read waiting for ltS, a commit waiting for ltRW), the holder's thread must be able
// to take the database's lock, release its table lock and let the waiter through.
TEST(LocalThreads, AWaitForATableLockLeavesTheDatabaseToOtherThreads) {
  struct Case {
    const char* name;
    TZDBLockType held;
    std::function<bool(TZDBLocalSession*, TZDBLocalCursor*)> wait;  // true when it succeeded
  };
  const std::vector<Case> cases = {
      {"read waits for ltS", ltRW,
       [](TZDBLocalSession*, TZDBLocalCursor* c) { return c->First(); }},
      {"commit waits for ltRW", ltS,
       [](TZDBLocalSession* s, TZDBLocalCursor* c) {
         s->StartTransaction();
         if (Insert(c, {"waiter", 2.0, ""}) != 0) return false;
         s->Commit(true);
         return c->GetRecordCount() == 2;
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ScopedTimingScale fast(0.01);
    GatedSleepEnv env;
    ScopedDefaultEnv use_env(&env);
    TestDir dir;
    const std::string path = dir.Path("wait.zdb");
    CreateFile(path);
    auto a = NewSession(Storage::File, path, true, "A");
    auto b = NewSession(Storage::File, path, true, "A");
    a->SetConnected(true);
    b->SetConnected(true);
    ASSERT_EQ(a->DatabaseData(), b->DatabaseData());
    CreateOrders(a.get(), "ORDERS");
    auto ca = NewCursor(a.get(), "ORDERS");
    auto cb = NewCursor(b.get(), "ORDERS");
    ca->OpenTableByFieldDefs();
    cb->OpenTableByFieldDefs();
    ASSERT_EQ(Insert(ca.get(), {"first", 1.0, ""}), 0);
    ASSERT_TRUE(cb->LockTable(k.held, 1, 0, false));

    std::atomic<bool> done{false};
    bool succeeded = false;
    std::thread waiter([&] {
      env.GateThread(std::this_thread::get_id());
      try {
        succeeded = k.wait(a.get(), ca.get());
      } catch (...) {
        succeeded = false;
      }
      done = true;
      env.Notify();
    });
    ASSERT_TRUE(env.WaitForSleep(done)) << "the waiter did not wait";
    // The waiter sleeps in its wait: the database's lock must be free now.
    TZDBRecursiveLock& db_lock = a->DatabaseData()->CSect();
    const bool free = db_lock.try_lock();
    if (free) {
      EXPECT_TRUE(cb->UnlockTable(k.held, false));
      db_lock.unlock();
    }
    env.Open();
    waiter.join();
    EXPECT_TRUE(free) << "the waiter sleeps holding the database's lock";
    if (!free) {
      EXPECT_TRUE(cb->UnlockTable(k.held, false));
    }
    EXPECT_TRUE(succeeded);
  }
}

// Waits for bytes of the file that another process holds: the header byte a commit needs, and
// a table lock an opening needs. Meanwhile the database's lock is free for the other threads
// of the process, and an opening holds no tables byte (others may open, create or drop tables).
TEST(LocalThreads, WaitsForTheFileLeaveTheDatabaseAndTheTablesByteToOthers) {
  struct Case {
    const char* name;
    // Makes the other process ("X") hold what the waiter will need; answers how to let go.
    std::function<std::function<void()>(TZDBLocalSession* x, TZDBLocalCursor* cx,
                                        TZDBLocalCursor* waiter)>
        hold;
    std::function<bool(TZDBLocalSession*, TZDBLocalCursor*)> wait;  // true when it succeeded
  };
  const std::vector<Case> cases = {
      {"commit waits for the header byte",
       [](TZDBLocalSession* x, TZDBLocalCursor*, TZDBLocalCursor*) -> std::function<void()> {
         TZDBDiskPageManager* pm = x->DiskDatabaseData()->DiskPageManager();
         EXPECT_TRUE(pm->LockDBHeader());
         return [pm] { EXPECT_TRUE(pm->UnlockDBHeader()); };
       },
       [](TZDBLocalSession* s, TZDBLocalCursor* c) {
         s->StartTransaction();
         if (Insert(c, {"waiter", 2.0, ""}) != 0) return false;
         s->Commit(true);
         return c->GetRecordCount() == 2;
       }},
      {"opening waits for its table lock",
       [](TZDBLocalSession*, TZDBLocalCursor* cx,
          TZDBLocalCursor* waiter) -> std::function<void()> {
         waiter->CloseTable();
         cx->CloseTable();
         cx->FExclusive = true;
         cx->OpenTableByFieldDefs();
         return [cx] { cx->CloseTable(); };
       },
       [](TZDBLocalSession*, TZDBLocalCursor* c) {
         c->OpenTableByFieldDefs();
         return c->GetRecordCount() == 1;
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ScopedTimingScale fast(0.01);
    GatedSleepEnv env;
    ScopedDefaultEnv use_env(&env);
    TestDir dir;
    const std::string path = dir.Path("wait.zdb");
    CreateFile(path);
    auto a = NewSession(Storage::File, path, true, "A");
    auto x = NewSession(Storage::File, path, true, "X");
    auto y = NewSession(Storage::File, path, true, "Y");
    a->SetConnected(true);
    x->SetConnected(true);
    y->SetConnected(true);
    CreateOrders(a.get(), "ORDERS");
    auto ca = NewCursor(a.get(), "ORDERS");
    auto cx = NewCursor(x.get(), "ORDERS");
    ca->OpenTableByFieldDefs();
    cx->OpenTableByFieldDefs();
    ASSERT_EQ(Insert(ca.get(), {"first", 1.0, ""}), 0);
    const std::function<void()> let_go = k.hold(x.get(), cx.get(), ca.get());

    std::atomic<bool> done{false};
    bool succeeded = false;
    std::thread waiter([&] {
      env.GateThread(std::this_thread::get_id());
      try {
        succeeded = k.wait(a.get(), ca.get());
      } catch (...) {
        succeeded = false;
      }
      done = true;
      env.Notify();
    });
    ASSERT_TRUE(env.WaitForSleep(done)) << "the waiter did not wait";
    TZDBRecursiveLock& db_lock = a->DatabaseData()->CSect();
    const bool free = db_lock.try_lock();
    if (free) db_lock.unlock();
    // A third process changes the list of tables meanwhile.
    TZDBDiskPageManager* other = y->DiskDatabaseData()->DiskPageManager();
    const bool tables_free = other->LockTables();
    if (tables_free) {
      EXPECT_TRUE(other->UnlockTables());
    }
    let_go();
    env.Open();
    waiter.join();
    EXPECT_TRUE(free) << "the waiter sleeps holding the database's lock";
    EXPECT_TRUE(tables_free) << "the waiter sleeps holding the tables byte";
    EXPECT_TRUE(succeeded);
  }
}

using test_support::SleepSumEnv;

// While another session writes the table, the cursor's reads give up within the read limit
// (the sleeps summed as asked for, before the timing scale shortens them): a BLOB stream for
// reading is not created, a record is not read. Once the writer is done both work.
TEST(LocalReadWaits, ReadsGiveUpWithinTheReadLimit) {
  ScopedTimingScale fast(0.002);
  SleepSumEnv env;
  ScopedDefaultEnv use_env(&env);
  TestDir dir;
  const std::string path = dir.Path("reads.zdb");
  CreateFile(path);
  auto a = NewSession(Storage::File, path, true, "A");
  auto b = NewSession(Storage::File, path, true, "B");
  a->SetConnected(true);
  b->SetConnected(true);
  CreateOrders(a.get(), "ORDERS");
  auto ca = NewCursor(a.get(), "ORDERS");
  auto cb = NewCursor(b.get(), "ORDERS");
  ca->OpenTableByFieldDefs();
  cb->OpenTableByFieldDefs();
  ASSERT_EQ(Insert(ca.get(), {"Uno", 1, Text(5000, 1)}), 0);
  ASSERT_TRUE(ca->First());

  ASSERT_TRUE(cb->LockTable(ltRW, 1, 0, false));
  constexpr int64_t kLimit =
      int64_t{TZDBLocalCursor::kReadLockTries} * TZDBLocalCursor::kReadLockDelayMS;
  env.Take();
  EXPECT_EQ(ca->InternalCreateBlobStream(false, false, kDoc, bomRead, true), nullptr);
  int64_t slept = env.Take();
  EXPECT_GT(slept, 0);
  EXPECT_LE(slept, kLimit);
  EXPECT_FALSE(ca->First());
  slept = env.Take();
  EXPECT_GT(slept, 0);
  EXPECT_LE(slept, kLimit);

  ASSERT_TRUE(cb->UnlockTable(ltRW, false));
  ASSERT_TRUE(ca->First());
  EXPECT_EQ(ReadRow(ca.get()), (Row{"Uno", 1, Text(5000, 1)}));
}

// A cursor holding its table exclusively keeps it to itself also against table-level changes
// through another cursor of the same session, whose table lock is only counted again (in
// single-user mode there are no table locks at all).
TEST(LocalExclusive, EmptyAndRenameAreRefusedWhileAnotherCursorHoldsTheTable) {
  for (const bool multi_user : {false, true}) {
    SCOPED_TRACE(multi_user ? "multi-user" : "single-user");
    ScopedTimingScale fast(0.01);
    TestDir dir;
    const std::string path = dir.Path("exclusive.zdb");
    CreateFile(path);
    auto s = NewSession(Storage::File, path, multi_user, "X");
    s->SetConnected(true);
    CreateOrders(s.get(), "ORDERS");
    auto owner = NewCursor(s.get(), "ORDERS");
    owner->FExclusive = true;
    owner->OpenTableByFieldDefs();
    ASSERT_EQ(Insert(owner.get(), {"kept", 1.0, ""}), 0);

    auto other = NewCursor(s.get(), "ORDERS");
    EXPECT_EQ(CodeOf([&] { other->EmptyTable(); }), 20626);
    EXPECT_EQ(CodeOf([&] { other->RenameTable("RENAMED"); }), 20626);
    other->FExclusive = true;
    EXPECT_EQ(CodeOf([&] { other->EmptyTable(); }), 20626);
    EXPECT_EQ(CodeOf([&] { other->RenameTable("RENAMED"); }), 20626);

    EXPECT_EQ(ReadAll(owner.get()).size(), 1u);
    EXPECT_TRUE(s->DatabaseData()->TableExists("ORDERS"));
    EXPECT_FALSE(s->DatabaseData()->TableExists("RENAMED"));
    // Once the owner has closed, both go through.
    owner->CloseTable();
    other->FExclusive = false;
    other->EmptyTable();
    other->RenameTable("RENAMED");
    EXPECT_TRUE(s->DatabaseData()->TableExists("RENAMED"));
  }
}

}  // namespace
}  // namespace veltra::local_test
