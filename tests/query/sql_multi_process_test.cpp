// SQL across real processes on one multi-user database file: concurrent UPDATEs of the same
// rows never lose an update (each is applied, or fails with a lock error), and a process
// killed inside a multi-statement transaction leaves all or none of it.
#include <algorithm>
#include <functional>
#include <thread>

#include "engine/core/variant.h"
#include "engine/query/query.h"
#include "platform/data/field.h"
#include "platform/data/params.h"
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
// A restructure (dropping or adding a column) writes the table anew under a temporary name and
// renames it, and a table dropped and created again gets new files: this process's view of the
// old one must not outlive it.
TEST_F(SqlMultiProcessTest, ADefinitionChangedByAnotherProcessIsSeen) {
  Run("CREATE TABLE d (a INTEGER, b VARCHAR(5)); INSERT INTO d VALUES (1, 'x')");
  auto w = StartSqlWorker(0.1);
  ASSERT_TRUE(w);
  ASSERT_EQ(w->Call("open " + Path()), "ok");
  struct Step {
    std::string sql;
    std::vector<std::string> rows;
  };
  const std::vector<Step> steps = {
      {"ALTER TABLE d ADD (c INTEGER)", {"1|x|NULL"}},
      {"UPDATE d SET c = 7", {"1|x|7"}},
      {"ALTER TABLE d DROP b", {"1|7"}},
      {"ALTER TABLE d ADD (e VARCHAR(3))", {"1|7|NULL"}},
      {"ALTER TABLE d ADD (f INTEGER)", {"1|7|NULL|NULL"}},
      {"UPDATE d SET e = 'y', f = 2", {"1|7|y|2"}},
      {"ALTER TABLE d RENAME COLUMN e TO g", {"1|7|y|2"}},
      {"DROP TABLE d; CREATE TABLE d (z INTEGER); INSERT INTO d VALUES (5), (6)", {"5", "6"}},
      {"ALTER TABLE d RENAME TO d2; CREATE TABLE d (q VARCHAR(2)); INSERT INTO d VALUES ('k')",
       {"k"}},
  };
  processor_.reset();
  // The rows of d, and their count through SQL; an error as its message.
  auto read = [&](const std::string& table) {
    std::vector<std::string> rows;
    try {
      rows = Rows(table);
      rows.push_back("count " + Column("SELECT COUNT(*) FROM " + table));
    } catch (const std::exception& e) {
      rows.push_back(e.what());
    }
    processor_.reset();
    return rows;
  };
  auto counted = [](std::vector<std::string> rows) {
    rows.push_back("count " + std::to_string(rows.size()));
    return rows;
  };
  std::vector<std::string> before = {"1|x"};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.sql);
    EXPECT_EQ(read("d"), counted(before));  // read here: the definition kept
    const std::string reply = w->Call("run " + step.sql);
    ASSERT_EQ(reply.rfind("ok", 0), 0u) << reply;
    EXPECT_EQ(read("d"), counted(step.rows));
    // Whatever the reads gave, none of them left a table lock here.
    EXPECT_EQ(w->Call("hold d"), "ok");
    ASSERT_EQ(w->Call("release"), "ok");
    before = step.rows;
  }
  EXPECT_EQ(read("d2"), counted({"5", "6"}));
  // Nothing read here is left locked: the other process can still change both tables.
  EXPECT_EQ(w->Call("run UPDATE d SET q = 'm'"), "ok 1");
  EXPECT_EQ(w->Call("run DELETE FROM d2 WHERE z = 5"), "ok 1");
  EXPECT_EQ(read("d"), counted({"m"}));
  EXPECT_EQ(read("d2"), counted({"6"}));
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

// A statement or an opening that fails because another process writes the table leaves no
// table lock of this process behind: once the writer is done, the other process can take the
// table exclusively.
TEST_F(SqlMultiProcessTest, AReadThatFailsOnALockedTableLeavesNoLockBehind) {
  Run("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1)");
  processor_.reset();
  ScopedTimingScale fast(std::min(TimingScale(), 0.01));
  auto w = StartSqlWorker(0.01);
  ASSERT_TRUE(w);
  ASSERT_EQ(w->Call("open " + Path()), "ok");
  const std::vector<std::function<void()>> attempts = {
      [&] { Run("SELECT * FROM t"); },
      [&] { Run("SELECT COUNT(*) FROM t WHERE a > 0"); },
      [&] { Run("UPDATE t SET a = 2"); },
      [&] { Run("INSERT INTO d2 SELECT * FROM t"); },
      [&] { Rows("t"); },
  };
  Run("CREATE TABLE d2 (a INTEGER)");
  processor_.reset();
  for (size_t i = 0; i < attempts.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(w->Call("lockrw t"), "ok");
    std::string message;
    EXPECT_NE(CodeOf(attempts[i], &message), 0) << "the read went through a write lock";
    processor_.reset();
    ASSERT_EQ(w->Call("release"), "ok");
    EXPECT_EQ(w->Call("hold t"), "ok") << "after: " << message;
    ASSERT_EQ(w->Call("release"), "ok");
  }
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(Rows("d2"), std::vector<std::string>{});
}

// A prepared query closed here holds nothing another process waits for: that process alters
// and takes the table exclusively at once, and the query's next run sees the new definition.
TEST_F(SqlMultiProcessTest, AClosedPreparedQueryLetsAnotherProcessChangeItsTable) {
  Run("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2)");
  processor_.reset();
  auto w = StartSqlWorker(0.01);
  ASSERT_TRUE(w);
  ASSERT_EQ(w->Call("open " + Path()), "ok");
  TZDBQuery q;
  q.SetDatabaseName(db_name_);
  q.SetSQLText("SELECT * FROM t WHERE a >= :p");
  q.Prepare();
  auto run = [&](int p) {
    q.ParamByName("p")->SetAsInteger(p);
    q.Open();
    std::string out = std::to_string(q.FieldCount()) + ":";
    for (q.First(); !q.Eof(); q.Next()) out += q.Fields()[0]->AsString() + ";";
    q.Close();
    return out;
  };
  EXPECT_EQ(run(1), "1:1;2;");
  EXPECT_EQ(w->Call("hold t"), "ok");
  ASSERT_EQ(w->Call("release"), "ok");
  EXPECT_EQ(w->Call("run ALTER TABLE t ADD (c INTEGER)"), "ok 0");
  EXPECT_EQ(run(2), "2:2;");
  EXPECT_EQ(w->Call("run DROP TABLE t"), "ok 0");
  EXPECT_NE(CodeOf([&] { run(1); }), 0);
  EXPECT_EQ(w->Call("run CREATE TABLE t (z VARCHAR(2), a INTEGER)"), "ok 0");
  EXPECT_EQ(w->Call("run INSERT INTO t VALUES ('k', 5)"), "ok 1");
  EXPECT_EQ(run(5), "2:k;");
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
