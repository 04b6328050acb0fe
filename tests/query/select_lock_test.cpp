// SELECT reads its tables under shared table locks: a table whose write lock another process
// holds is waited for (a bounded number of retries, then 20225), and the wait never keeps the
// database's in-process lock, so other threads of the process go on working meanwhile.
#include <atomic>
#include <thread>

#include "engine/local/local_cursor.h"
#include "engine/tables/database_data.h"
#include "platform/os/timing.h"
#include "query_fixture.h"
#include "sql_worker.h"

namespace veltra::query_test {
namespace {

class SelectLockTest : public StatementTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    db_->Close();
    db_->SetMultiUser(true);
    db_->Open();
    Run("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2);"
        "CREATE TABLE u (b INTEGER); INSERT INTO u VALUES (7)");
  }
  std::string Path() const { return db_->DatabaseFileName(); }
};

TEST_F(SelectLockTest, AReaderWaitsForAWriterAndGivesUpInTime) {
  ScopedTimingScale scale(0.01);  // 100 tries of 100 ms: about 0.1 s here
  auto w = StartSqlWorker(0.01);
  ASSERT_TRUE(w);
  ASSERT_EQ(w->Call("open " + Path()), "ok");
  ASSERT_EQ(w->Call("lockrw t"), "ok");
  std::string message;
  EXPECT_EQ(RunCode("SELECT a FROM t", &message), 20225) << message;
  // A join and a subquery wait for the same lock; a table nobody locks is read at once.
  EXPECT_EQ(RunCode("SELECT * FROM u JOIN t ON u.b = t.a"), 20225);
  EXPECT_EQ(RunCode("SELECT b FROM u WHERE b > (SELECT MAX(a) FROM t)"), 20225);
  EXPECT_EQ(RunCode("SELECT b FROM u"), 0);
  // Once the writer is done the same statements run, and the reader's locks are gone again:
  // the writer gets its lock back at once.
  ASSERT_EQ(w->Call("release"), "ok");
  EXPECT_EQ(RunCode("SELECT * FROM u JOIN t ON u.b = t.a"), 0);
  EXPECT_EQ(RunCode("SELECT b FROM u WHERE b > (SELECT MAX(a) FROM t)"), 0);
  processor_.reset();
  EXPECT_EQ(w->Call("lockrw t"), "ok");
  EXPECT_EQ(w->Call("release"), "ok");
}

TEST_F(SelectLockTest, TheWaitLeavesTheDatabaseLockToOtherThreads) {
  ScopedTimingScale scale(0.4);  // retries for up to about 4 s
  auto w = StartSqlWorker(0.01);
  ASSERT_TRUE(w);
  ASSERT_EQ(w->Call("open " + Path()), "ok");
  ASSERT_EQ(w->Call("lockrw t"), "ok");
  // This thread holds the database's lock while its statement waits for the table. Another
  // thread needs that lock to read u; only then does it let the writer finish. Had the
  // statement slept holding the lock, the other thread could not read u before the statement
  // gave up, and the statement would fail with 20225.
  auto probe = OpenTable("u");
  TZDBRecursiveLock& lock = probe->Handle()->DatabaseData()->CSect();
  probe.reset();
  std::atomic<bool> read_u{false};
  int code;
  std::thread other;
  {
    std::lock_guard<TZDBRecursiveLock> held(lock);
    other = std::thread([&] {
      auto u = OpenTable("u");
      read_u = u->RecordCount() == 1;
      u->Close();
      w->Call("release");
    });
    code = RunCode("SELECT a FROM t ORDER BY a");
    // This thread never let go of the lock but while the statement waited: the other thread
    // read u meanwhile.
    EXPECT_TRUE(read_u);
  }
  other.join();
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace veltra::query_test
