// SQL across real processes on one multi-user database file: concurrent UPDATEs of the same
// rows never lose an update (each is applied, or fails with a lock error), and a process
// killed inside a multi-statement transaction leaves all or none of it.
#include <algorithm>
#include <thread>

#include "engine/core/variant.h"
#include "platform/os/timing.h"
#include "query_fixture.h"
#include "sql_worker.h"

namespace veltra::query_test {
namespace {

class SqlMultiProcessTest : public StatementTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    db_->Close();
    db_->SetMultiUser(true);
    db_->Open();
  }
  std::string Path() const { return db_->DatabaseFileName(); }
};

TEST_F(SqlMultiProcessTest, ConcurrentUpdatesAreNeverLost) {
  Run("CREATE TABLE c (id INTEGER, n INTEGER, PRIMARY KEY (id));"
      "INSERT INTO c VALUES (1, 0), (2, 0)");
  db_->Close();
  constexpr int kRounds = 40;
  auto a = StartSqlWorker(0.1);
  auto b = StartSqlWorker(0.1);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->Call("open " + Path()), "ok");
  ASSERT_EQ(b->Call("open " + Path()), "ok");
  int applied[2] = {0, 0};
  std::vector<std::string> failures[2];
  auto drive = [&](test_support::SelfWorker* w, int k) {
    for (int i = 0; i < kRounds; ++i) {
      const std::string reply = w->Call("run UPDATE c SET n = n + 1");
      if (reply == "ok 2")
        ++applied[k];
      else
        failures[k].push_back(reply);
    }
  };
  std::thread ta(drive, a.get(), 0);
  std::thread tb(drive, b.get(), 1);
  ta.join();
  tb.join();
  a.reset();
  b.reset();
  db_->Open();
  const int total = applied[0] + applied[1];
  RecordProperty("applied", total);
  EXPECT_GT(total, 0);
  // Every applied statement shows in both rows; a failed one in neither.
  EXPECT_EQ(Rows("c"),
            (std::vector<std::string>{"1|" + std::to_string(total), "2|" + std::to_string(total)}));
  for (int k = 0; k < 2; ++k)
    for (const std::string& f : failures[k])
      EXPECT_TRUE(f.rfind("err 20223", 0) == 0 || f.find("lock") != std::string::npos ||
                  f.find("Lock") != std::string::npos)
          << f;
}

// A table read here, then changed in its definition by another process, is read with the new
// definition: a table's decoded definition is kept only while the file's bytes are the same.
TEST_F(SqlMultiProcessTest, ADefinitionChangedByAnotherProcessIsSeen) {
  Run("CREATE TABLE d (a INTEGER, b VARCHAR(5)); INSERT INTO d VALUES (1, 'x')");
  auto w = StartSqlWorker(0.1);
  ASSERT_TRUE(w);
  ASSERT_EQ(w->Call("open " + Path()), "ok");
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"ALTER TABLE d ADD (c INTEGER)", "1|x|NULL"},
      {"UPDATE d SET c = 7", "1|x|7"},
  };
  processor_.reset();
  std::string before = "1|x";
  for (const auto& [sql, row] : steps) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Rows("d"), std::vector<std::string>{before});  // read here: the definition kept
    const std::string reply = w->Call("run " + sql);
    ASSERT_EQ(reply.rfind("ok", 0), 0u) << reply;
    EXPECT_EQ(Rows("d"), std::vector<std::string>{row});
    before = row;
  }
  w.reset();
}

TEST_F(SqlMultiProcessTest, AKilledTransactionLeavesAllOrNothing) {
  Run("CREATE TABLE t (id INTEGER, v VARCHAR(10)); INSERT INTO t VALUES (1, 'a'), (2, 'b')");
  db_->Close();
  {
    auto w = StartSqlWorker(0.1);
    ASSERT_TRUE(w);
    ASSERT_EQ(w->Call("open " + Path()), "ok");
    ASSERT_EQ(w->Call("run START TRANSACTION; INSERT INTO t VALUES (3, 'c'), (4, 'd'); "
                      "UPDATE t SET v = 'x'; DELETE FROM t WHERE id = 1"),
              "ok 7");
    w->Kill();
  }
  db_->Open();
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|a", "2|b"}));
  db_->Close();
  {
    auto w = StartSqlWorker(0.1);
    ASSERT_TRUE(w);
    ASSERT_EQ(w->Call("open " + Path()), "ok");
    ASSERT_EQ(w->Call("run START TRANSACTION; INSERT INTO t VALUES (3, 'c'); "
                      "DELETE FROM t WHERE id = 1; COMMIT"),
              "ok 2");
    w->Kill();
  }
  db_->Open();
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"2|b", "3|c"}));
}

TEST_F(SqlMultiProcessTest, AWriterGivesUpOnATableHeldByAnotherProcess) {
  Run("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1)");
  auto w = StartSqlWorker(0.01);
  ASSERT_TRUE(w);
  ASSERT_EQ(w->Call("open " + Path()), "ok");
  ASSERT_EQ(w->Call("hold t"), "ok");
  // The wait for the write lock is bounded (here under the tests' timing scale).
  std::string message;
  // (Opening a table held exclusively is refused at once with 20209, a write lock that is not
  // granted in time gives 20223.)
  for (const char* sql : {"UPDATE t SET a = 2", "DELETE FROM t", "INSERT INTO t VALUES (3)"}) {
    const int code = RunCode(sql, &message);
    EXPECT_TRUE(code == 20209 || code == 20223) << sql << ": " << message;
  }
  ASSERT_EQ(w->Call("release"), "ok");
  EXPECT_EQ(Run("UPDATE t SET a = 2"), 1);
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"2"}));
}

TEST_F(SqlMultiProcessTest, TwoTransactionsOnOneTableWaitABoundedTimeAndLoseNothing) {
  Run("CREATE TABLE t (id INTEGER, n INTEGER); INSERT INTO t VALUES (1, 0), (2, 0)");
  // Every wait of this process runs a hundred times faster, with the same attempts.
  ScopedTimingScale fast(std::min(TimingScale(), 0.01));
  auto w = StartSqlWorker(0.01);
  ASSERT_TRUE(w);
  ASSERT_EQ(w->Call("open " + Path()), "ok");
  // The other process changes the table inside its transaction and keeps it open.
  ASSERT_EQ(w->Call("run START TRANSACTION; UPDATE t SET n = n + 1 WHERE id = 1"), "ok 1");
  db_->StartTransaction();
  std::string message;
  EXPECT_EQ(RunCode("UPDATE t SET n = n + 10", &message), 20223) << message;
  db_->Rollback();
  ASSERT_EQ(w->Call("run COMMIT"), "ok 0");
  // Once it has committed, this process's transaction changes the table too.
  db_->StartTransaction();
  EXPECT_EQ(Run("UPDATE t SET n = n + 10"), 2);
  db_->Commit();
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|11", "2|10"}));
}

}  // namespace
}  // namespace veltra::query_test
