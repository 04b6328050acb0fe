// Stored tables kept open between statements: a closed prepared query and a finished SELECT
// leave their tables open for the next run, and every operation that needs a table to itself
// (data definition, emptying, an exclusive open, closing the database) takes them back first,
// so it succeeds and the next run sees the table as it is then.
#include "engine/components/kept_tables.h"

#include <future>
#include <thread>

#include "engine/query/query.h"
#include "platform/data/field.h"
#include "platform/data/params.h"
#include "query_fixture.h"

namespace veltra::query_test {
namespace {

class KeptTablesTest : public StatementTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    TZDBKeptTables::ReleaseAll();
  }
  void TearDown() override {
    TZDBKeptTables::ReleaseAll();
    StatementTest::TearDown();
  }
  // The rows of the open query as "v1|v2" lines joined by ",", after the field names.
  static std::string Read(TZDBQuery& q) {
    std::string out;
    for (int i = 0; i < q.FieldCount(); ++i)
      out += (i == 0 ? "" : "|") + q.Fields()[i]->FieldName();
    out += ":";
    for (q.First(); !q.Eof(); q.Next()) {
      for (int i = 0; i < q.FieldCount(); ++i)
        out += (i == 0 ? "" : "|") +
               (q.Fields()[i]->IsNull() ? std::string("NULL") : q.Fields()[i]->AsString());
      out += ";";
    }
    return out;
  }
  // Opens, reads and closes the query (the query stays prepared when it was).
  static std::string Run(TZDBQuery& q) {
    q.Open();
    const std::string rows = Read(q);
    q.Close();
    return rows;
  }
  using StatementTest::Run;
};

// A closed prepared query keeps its table; each kind of change of the table's definition or
// contents runs all the same, and the query's next run reads the table as it is then.
TEST_F(KeptTablesTest, DefinitionChangesTakeBackTheTableOfAClosedPreparedQuery) {
  struct Case {
    const char* change;
    const char* after;  // the prepared query's next run; "error" when it must fail
  };
  const std::vector<Case> cases = {
      {"ALTER TABLE t ADD (c INTEGER DEFAULT 5)", "a|b|c:1|one|5;2|two|5;"},
      {"ALTER TABLE t DROP b", "a:1;2;"},
      {"ALTER TABLE t RENAME COLUMN b TO bb", "a|bb:1|one;2|two;"},
      {"CREATE INDEX ib ON t (b)", "a|b:1|one;2|two;"},
      {"CREATE INDEX ib ON t (b); DROP INDEX t.ib", "a|b:1|one;2|two;"},
      {"TRUNCATE TABLE t", "a|b:"},
      {"DROP TABLE t; CREATE TABLE t (z VARCHAR(3), a INTEGER); INSERT INTO t VALUES ('new', 7)",
       "z|a:new|7;"},
      {"RENAME TABLE t TO u", "error"},
      {"DROP TABLE t", "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    Run("CREATE TABLE t (a INTEGER, b VARCHAR(10)); INSERT INTO t VALUES (1, 'one'), (2, 'two')");
    auto q = NewQuery("SELECT * FROM t");
    q->Prepare();
    EXPECT_EQ(Run(*q), "a|b:1|one;2|two;");
    EXPECT_EQ(TZDBKeptTables::Count(), 1u);
    EXPECT_EQ(RunCode(c.change), 0);
    if (std::string(c.after) == "error") {
      EXPECT_NE(CodeOf([&] { q->Open(); }), 0);
      EXPECT_FALSE(q->Active());
    } else {
      EXPECT_EQ(Run(*q), c.after);
    }
    q.reset();
    TZDBKeptTables::ReleaseAll();
    processor_.reset();
    // The table is gone already after some of the changes.
    RunCode("DROP TABLE t");
    RunCode("DROP TABLE u");
  }
}

// A prepared query run again fills its result table anew: no row of an earlier run stays,
// whether the earlier run gave more rows (more than one batch), fewer or none, and BLOB values
// are those of the run that shows them.
TEST_F(KeptTablesTest, APreparedQueryRunAgainShowsOnlyItsOwnRows) {
  Run("CREATE TABLE r (a INTEGER, b VARCHAR(8), c BLOB)");
  {
    TZDBTable t;
    t.SetDatabaseName(db_name_);
    t.SetTableName("r");
    t.Open();
    db_->StartTransaction();
    for (int i = 0; i < 5000; ++i) {
      t.Append();
      t.Fields()[0]->SetAsInteger(i);
      t.Fields()[1]->SetAsString("v" + std::to_string(i % 10));
      if (i % 1000 == 0) t.Fields()[2]->SetAsString("blob" + std::to_string(i));
      t.Post();
    }
    db_->Commit();
  }
  auto q = NewQuery("SELECT a, b FROM r WHERE a >= :p");
  q->Prepare();
  auto summary = [&](int p) {
    q->ParamByName("p")->SetAsInteger(p);
    q->Open();
    int64_t rows = 0, sum = 0;
    for (q->First(); !q->Eof(); q->Next()) {
      ++rows;
      sum += q->Fields()[0]->AsInteger();
    }
    q->Close();
    return std::to_string(rows) + "/" + std::to_string(sum);
  };
  EXPECT_EQ(summary(0), "5000/12497500");
  EXPECT_EQ(summary(4998), "2/9997");
  EXPECT_EQ(summary(5000), "0/0");
  EXPECT_EQ(summary(4000), "1000/4499500");
  EXPECT_EQ(summary(0), "5000/12497500");
  auto blobs = NewQuery("SELECT a, c FROM r WHERE a >= :p AND c IS NOT NULL");
  blobs->Prepare();
  for (int p : {0, 3500, 0}) {
    blobs->ParamByName("p")->SetAsInteger(p);
    EXPECT_EQ(Run(*blobs), p == 0 ? "a|c:0|blob0;1000|blob1000;2000|blob2000;3000|blob3000;"
                                    "4000|blob4000;"
                                  : "a|c:4000|blob4000;");
  }
}

// Tables a finished statement left kept give way to the table component's own operations that
// need the table alone, and to opening it exclusively.
TEST_F(KeptTablesTest, ComponentOperationsTakeBackTablesLeftByEarlierStatements) {
  struct Case {
    const char* name;
    std::function<void(TZDBTable&)> operation;
    const char* after;
  };
  const std::vector<Case> cases = {
      {"exclusive open",
       [](TZDBTable& t) {
         t.SetExclusive(true);
         t.Open();
         t.Close();
       },
       "3"},
      {"empty", [](TZDBTable& t) { t.EmptyTable(); }, "0"},
      {"rename and back",
       [](TZDBTable& t) {
         t.RenameTable("k2");
         t.RenameTable("k");
       },
       "3"},
      {"delete and create",
       [](TZDBTable& t) {
         t.DeleteTable();
         t.AdvFieldDefs().Add("n", aftInteger);
         t.CreateTable();
       },
       "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run("CREATE TABLE k (n INTEGER); INSERT INTO k VALUES (1), (2), (3)");
    EXPECT_EQ(Column("SELECT COUNT(*) FROM k"), "3");
    processor_.reset();
    EXPECT_EQ(TZDBKeptTables::Count(), 1u);
    TZDBTable t;
    t.SetDatabaseName(db_name_);
    t.SetTableName("k");
    EXPECT_EQ(CodeOf([&] { c.operation(t); }), 0);
    EXPECT_EQ(TZDBKeptTables::Count(), 0u);
    EXPECT_EQ(Column("SELECT COUNT(*) FROM k"), c.after);
    processor_.reset();
    Run("DROP TABLE k");
  }
}

// At most kMaxTables tables are kept per thread, the least recently used closed first; each
// table read again still gives its own rows.
TEST_F(KeptTablesTest, TheNumberOfKeptTablesIsBounded) {
  const int tables = static_cast<int>(TZDBKeptTables::kMaxTables) + 6;
  for (int i = 0; i < tables; ++i)
    Run("CREATE TABLE m" + std::to_string(i) + " (n INTEGER); INSERT INTO m" +
        std::to_string(i) + " VALUES (" + std::to_string(i) + ")");
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < tables; ++i) {
      EXPECT_EQ(Column("SELECT n FROM m" + std::to_string(i)), std::to_string(i));
      processor_.reset();
      EXPECT_EQ(TZDBKeptTables::Count(),
                std::min<size_t>(round * tables + i + 1, TZDBKeptTables::kMaxTables));
    }
  }
}

// Kept tables belong to the thread that ran the statements: another thread neither finds nor
// keeps them; closing the database, or changing a table's definition in the same session, lets
// go of them whichever thread keeps them.
TEST_F(KeptTablesTest, KeptTablesBelongToTheirThreadAndGoWithTheDatabase) {
  Run("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (4)");
  EXPECT_EQ(Column("SELECT a FROM t"), "4");
  processor_.reset();
  EXPECT_EQ(TZDBKeptTables::Count(), 1u);
  size_t other_thread = 99;
  std::thread([&] { other_thread = TZDBKeptTables::Count(); }).join();
  EXPECT_EQ(other_thread, 0u);
  db_->Close();
  EXPECT_EQ(TZDBKeptTables::Count(), 0u);
  db_->Open();
  EXPECT_EQ(Column("SELECT a FROM t"), "4");
  processor_.reset();
  // Closing the database lets go of what another thread (still running) keeps on it.
  std::promise<size_t> kept;
  std::promise<void> closed;
  std::promise<size_t> after_close;
  std::thread worker([&] {
    {
      TZDBLocalSQLProcessor p(Context());
      p.PrepareStatement("SELECT a FROM t");
      p.ExecuteQuery();
    }
    kept.set_value(TZDBKeptTables::Count());
    closed.get_future().wait();
    after_close.set_value(TZDBKeptTables::Count());
  });
  EXPECT_EQ(kept.get_future().get(), 1u);
  db_->Close();
  closed.set_value();
  EXPECT_EQ(after_close.get_future().get(), 0u);
  worker.join();
  db_->Open();
  // A definition change in the session another thread kept the table in takes it back too.
  std::promise<size_t> kept_again;
  std::promise<void> altered;
  std::promise<size_t> after_alter;
  std::thread keeper([&] {
    {
      TZDBLocalSQLProcessor p(Context());
      p.PrepareStatement("SELECT a FROM t");
      p.ExecuteQuery();
    }
    kept_again.set_value(TZDBKeptTables::Count());
    altered.get_future().wait();
    after_alter.set_value(TZDBKeptTables::Count());
  });
  EXPECT_EQ(kept_again.get_future().get(), 1u);
  EXPECT_EQ(RunCode("ALTER TABLE t ADD (b INTEGER)"), 0);
  altered.set_value();
  EXPECT_EQ(after_alter.get_future().get(), 0u);
  keeper.join();
  EXPECT_EQ(Column("SELECT COUNT(b) FROM t"), "0");
}

// Nothing is kept where a kept table would hold a lock others wait for (a multi-user database)
// or on a database the session closes when its last user goes.
TEST_F(KeptTablesTest, NothingIsKeptWhereItWouldHoldOthersBack) {
  Run("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (4)");
  db_->Close();
  db_->SetMultiUser(true);
  db_->Open();
  auto q = NewQuery("SELECT a FROM t WHERE a > :p");
  q->Prepare();
  q->ParamByName("p")->SetAsInteger(0);
  EXPECT_EQ(Run(*q), "a:4;");
  EXPECT_EQ(TZDBKeptTables::Count(), 0u);
  q.reset();
  db_->Close();
  db_->SetMultiUser(false);
  db_->SetKeepConnection(false);
  db_->Open();
  EXPECT_EQ(Column("SELECT a FROM t"), "4");
  processor_.reset();
  EXPECT_EQ(TZDBKeptTables::Count(), 0u);
  db_->SetKeepConnection(true);
}

}  // namespace
}  // namespace veltra::query_test
