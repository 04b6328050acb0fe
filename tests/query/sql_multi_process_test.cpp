// SQL across real processes on one multi-user database file: concurrent UPDATEs of the same
// rows never lose an update (each is applied, or fails with a lock error), and a process
// killed inside a multi-statement transaction leaves all or none of it.
#include <thread>

#include "engine/core/variant.h"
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

}  // namespace
}  // namespace veltra::query_test
