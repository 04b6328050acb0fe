// Every wait of a statement for a table lock that another process holds is bounded: a write
// (INSERT, UPDATE, DELETE) and a read (SELECT) give up with their own code after sleeping no
// more than kStatementLockWaitMS in all, COMMIT no more than kCommitLockWaitMS (the sleeps are
// summed as asked for, before the timing scale shortens them); all succeed once the lock is
// given up.
#include <atomic>

#include "engine/query/sql_command.h"
#include "platform/os/env.h"
#include "platform/os/timing.h"
#include "query_fixture.h"
#include "sql_worker.h"

namespace veltra::query_test {
namespace {

// Sums the milliseconds every sleep asks for, then sleeps as the real Env does.
class SleepSumEnv : public EnvWrapper {
 public:
  SleepSumEnv() : EnvWrapper(Env::Default()) {}
  void SleepMilliseconds(int64_t ms) override {
    slept_ += ms;
    EnvWrapper::SleepMilliseconds(ms);
  }
  int64_t Take() { return slept_.exchange(0); }

 private:
  std::atomic<int64_t> slept_{0};
};

class SqlLockWaitTest : public StatementTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    db_->Close();
    // The database file takes its Env when it opens: the summing one from here on.
    scoped_env_ = std::make_unique<ScopedDefaultEnv>(&env_);
    db_->SetMultiUser(true);
    db_->Open();
    Run("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2)");
  }
  void TearDown() override {
    StatementTest::TearDown();
    scoped_env_.reset();
  }

  SleepSumEnv env_;
  std::unique_ptr<ScopedDefaultEnv> scoped_env_;
};

TEST_F(SqlLockWaitTest, EveryStatementGivesUpWithinTheStatementLimit) {
  ScopedTimingScale scale(0.005);  // the 10 s limit is 50 ms here, COMMIT's 90 s 0.45 s
  auto w = StartSqlWorker(0.01);
  ASSERT_TRUE(w);
  ASSERT_EQ(w->Call("open " + db_->DatabaseFileName()), "ok");
  // A writer in the other process: reads and writes wait for its lock.
  ASSERT_EQ(w->Call("lockrw t"), "ok");
  struct Case {
    const char* sql;
    int code;
  } const blocked[] = {{"SELECT a FROM t", 20225},
                       {"INSERT INTO t VALUES (3)", 20223},
                       {"UPDATE t SET a = a + 1", 20223},
                       {"DELETE FROM t WHERE a = 1", 20223}};
  for (const Case& c : blocked) {
    env_.Take();
    std::string message;
    EXPECT_EQ(RunCode(c.sql, &message), c.code) << c.sql << ": " << message;
    const int64_t slept = env_.Take();
    EXPECT_GT(slept, 0) << c.sql;
    EXPECT_LE(slept, kStatementLockWaitMS) << c.sql;
  }
  ASSERT_EQ(w->Call("release"), "ok");
  // A reader in the other process: a transaction writes beside it, but its COMMIT needs the
  // table to itself and gives up in time, keeping the transaction open.
  ASSERT_EQ(w->Call("locks t"), "ok");
  Run("START TRANSACTION; INSERT INTO t VALUES (3)");
  env_.Take();
  std::string message;
  EXPECT_EQ(RunCode("COMMIT", &message), 20233) << message;
  const int64_t slept = env_.Take();
  EXPECT_GT(slept, 0);
  EXPECT_LE(slept, kCommitLockWaitMS);
  ASSERT_EQ(w->Call("release"), "ok");
  EXPECT_EQ(RunCode("COMMIT"), 0);
  EXPECT_EQ(Column("SELECT a FROM t ORDER BY a"), "1,2,3");
}

}  // namespace
}  // namespace veltra::query_test
