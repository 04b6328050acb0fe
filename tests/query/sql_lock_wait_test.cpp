// Every wait of a statement for a table lock that another process holds is bounded: a write
// (INSERT, UPDATE, DELETE), a read (SELECT) and COMMIT give up with their own code after
// sleeping no more than kStatementLockWaitMS in all (the sleeps are summed as asked for, before
// the timing scale shortens them); all succeed once the lock is given up. And a waiting
// statement takes its turn among the sessions that want the table.
#include <atomic>
#include <thread>

#include "engine/local/local_cursor.h"
#include "engine/local/local_session.h"
#include "engine/query/sql_command.h"
#include "platform/os/env.h"
#include "platform/os/timing.h"
#include "query_fixture.h"
#include "sql_worker.h"
#include "tests/support/sleep_sum_env.h"

namespace veltra::query_test {
namespace {

using test_support::SleepSumEnv;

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
  ScopedTimingScale scale(0.005);  // the 10 s limit is 50 ms here
  auto w = StartSqlWorker(0.01);
  ASSERT_TRUE(w);
  ASSERT_EQ(w->Call("open " + db_->DatabaseFileName()), "ok");
  Run("CREATE TABLE u (a INTEGER); INSERT INTO u VALUES (5)");
  // A writer in the other process: reads and writes wait for its lock.
  ASSERT_EQ(w->Call("lockrw t"), "ok");
  struct Case {
    const char* sql;
    int code;
  } const blocked[] = {{"SELECT a FROM t", 20225},
                       {"INSERT INTO t VALUES (3)", 20223},
                       {"INSERT INTO t SELECT a FROM u", 20224},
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
  EXPECT_LE(slept, kStatementLockWaitMS);
  ASSERT_EQ(w->Call("release"), "ok");
  EXPECT_EQ(RunCode("COMMIT"), 0);
  EXPECT_EQ(Column("SELECT a FROM t ORDER BY a"), "1,2,3");
}

// A session of its own database object (as another process would be) that keeps taking one
// kind of lock on a table, holding it a moment, giving it back and asking again at once, the
// way a cursor posting record after record does, until stopped.
class RivalLoop {
 public:
  RivalLoop(const std::string& path, const std::string& table, TZDBLockType kind) {
    session_ = std::make_unique<TZDBLocalSession>();
    session_->SetDatabaseName("RIVALDB");
    session_->SetDatabaseFileName(path);
    session_->SetMultiUser(true);
    session_->SetSessionName("RIVAL");
    session_->SetMaxSessionCount(8);
    session_->SetConnected(true);
    cursor_ = std::make_unique<TZDBLocalCursor>(session_.get());
    cursor_->FTableName = table;
    cursor_->OpenTableByFieldDefs();
    thread_ = std::thread([this, kind] {
      while (!stop_.load()) {
        // A call of many attempts: it waits in line as a cursor's post does.
        if (!cursor_->LockTable(kind, 2250, 40, true)) {
          ++refused_;
          continue;
        }
        ++rounds_;
        Env::Default()->SleepMilliseconds(40);
        cursor_->UnlockTable(kind, false);
      }
    });
  }
  ~RivalLoop() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Waits until the loop has held its lock `n` more times.
  void AwaitRounds(int n) {
    const int target = rounds_.load() + n;
    while (rounds_.load() < target) std::this_thread::yield();
  }
  int Refused() const { return refused_.load(); }

 private:
  std::unique_ptr<TZDBLocalSession> session_;
  std::unique_ptr<TZDBLocalCursor> cursor_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> rounds_{0};
  std::atomic<int> refused_{0};
};

// A statement that waits for a table lock takes its turn: a session that keeps giving the lock
// back and taking it again at once lets it go first, instead of winning every round until the
// statement runs out of its window. The rival holds the table most of the time, so a
// statement that tried on its own luck would hardly ever find it free.
TEST_F(SqlLockWaitTest, AWaitingStatementIsServedBeforeASessionThatKeepsRetakingTheLock) {
  ScopedTimingScale scale(0.05);  // statement window 0.5 s, the rival's hold 2 ms
  // Outside a transaction the rival writes (ltRW); inside one it is another transaction that
  // keeps writing (ltXIRW), which the statement's shared reads do not wait for.
  struct Case {
    const char* sql;
    TZDBLockType rival;
    bool in_transaction;
  } const cases[] = {{"INSERT INTO t VALUES (10)", ltRW, false},
                     {"UPDATE t SET a = a + 100 WHERE a = 10", ltRW, false},
                     {"DELETE FROM t WHERE a = 110", ltRW, false},
                     {"SELECT a FROM t", ltRW, false},
                     {"INSERT INTO t VALUES (20)", ltXIRW, true},
                     {"UPDATE t SET a = a + 100 WHERE a = 20", ltXIRW, true},
                     {"DELETE FROM t WHERE a = 120", ltXIRW, true}};
  for (const Case& c : cases) {
    RivalLoop rival(db_->DatabaseFileName(), "t", c.rival);
    rival.AwaitRounds(2);
    if (c.in_transaction) Run("START TRANSACTION");
    std::string message;
    EXPECT_EQ(RunCode(c.sql, &message), 0) << c.sql << ": " << message;
    if (c.in_transaction) Run("COMMIT");
    rival.AwaitRounds(2);
    rival.Stop();
    EXPECT_EQ(rival.Refused(), 0);
  }
  EXPECT_EQ(Column("SELECT a FROM t ORDER BY a"), "1,2");

  // COMMIT needs the table to itself: a reader that keeps re-taking its shared lock lets it in.
  Run("START TRANSACTION; INSERT INTO t VALUES (3)");
  {
    RivalLoop reader(db_->DatabaseFileName(), "t", ltS);
    reader.AwaitRounds(2);
    std::string message;
    EXPECT_EQ(RunCode("COMMIT", &message), 0) << message;
    reader.Stop();
  }
  EXPECT_EQ(Column("SELECT a FROM t ORDER BY a"), "1,2,3");
}

// A record another session is editing stops an UPDATE that meets it after other records: the
// statement gives up with the record's lock error and undoes the records it changed, and the
// other session's edit goes on undisturbed; once it is posted the statement goes through and
// keeps the other session's change. A record that fails the table's checks is not left locked.
TEST_F(SqlLockWaitTest, AnUpdateMeetingARecordAnotherSessionEditsUndoesItsRecords) {
  ScopedTimingScale scale(0.005);
  Run("INSERT INTO t VALUES (3), (4)");
  TZDBSession session;
  session.SetSessionName("EDITOR");
  TZDBDatabase db(&session);
  db.SetDatabaseName(db_name_);
  db.SetDatabaseFileName(db_->DatabaseFileName());
  db.SetMultiUser(true);
  TZDBTable other;
  other.SetSessionName("EDITOR");
  other.SetDatabaseName(db_name_);
  other.SetTableName("t");
  other.Open();
  for (other.First(); !other.Eof() && other.FieldByName("a")->AsInteger() != 3; other.Next()) {
  }
  ASSERT_FALSE(other.Eof());
  other.Edit();
  other.FieldByName("a")->SetAsInteger(30);
  std::string message;
  EXPECT_EQ(RunCode("UPDATE t SET a = a + 10", &message), -12) << message;
  EXPECT_EQ(Column("SELECT a FROM t ORDER BY a"), "1,2,3,4");
  other.Post();
  EXPECT_EQ(Run("UPDATE t SET a = a + 10"), 4);
  EXPECT_EQ(Column("SELECT a FROM t ORDER BY a"), "11,12,14,40");
  // A record that fails the table's checks gives its lock back with the statement: the other
  // session edits it at once.
  other.Close();
  Run("CREATE UNIQUE INDEX ta ON t (a)");
  other.Open();
  // The processor keeps its target table open afterwards.
  TZDBLocalSQLProcessor p(Context());
  p.PrepareStatement("UPDATE t SET a = a + 2");
  EXPECT_EQ(CodeOf([&] { p.ExecuteQuery(); }, &message), -8) << message;
  for (other.First(); !other.Eof() && other.FieldByName("a")->AsInteger() != 12; other.Next()) {
  }
  ASSERT_FALSE(other.Eof());
  other.Edit();
  other.FieldByName("a")->SetAsInteger(120);
  other.Post();
  EXPECT_EQ(Column("SELECT a FROM t ORDER BY a"), "11,14,40,120");
  other.Close();
}

}  // namespace
}  // namespace veltra::query_test
