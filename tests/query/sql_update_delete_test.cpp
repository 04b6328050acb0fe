// UPDATE and DELETE through the processor: values from the record as it was, records met once
// whatever their changes do to the index order, WHERE with parameters, all-or-nothing
// statements inside and outside transactions, syntax errors.
#include <algorithm>

#include "engine/core/variant.h"
#include "engine/local/local_cursor.h"
#include "platform/os/timing.h"
#include "query_fixture.h"

namespace veltra::query_test {
namespace {

using UpdateDeleteTest = StatementTest;

TEST_F(UpdateDeleteTest, SetReadsEveryValueFromTheOldRecord) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER, c VARCHAR(10));"
      "INSERT INTO t VALUES (1, 2, 'x'), (3, 4, 'y'), (5, 6, 'x')");
  EXPECT_EQ(Run("UPDATE t SET a = b, b = a WHERE c = 'x'"), 2);
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"2|1|x", "3|4|y", "6|5|x"}));
  EXPECT_EQ(Run("UPDATE t SET a = a * 2"), 3);
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"4|1|x", "6|4|y", "12|5|x"}));
  EXPECT_EQ(Run("UPDATE t x SET x.c = 'z', t.b = NULL WHERE x.a > 5"), 2);
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"4|1|x", "6|NULL|z", "12|NULL|z"}));
}

TEST_F(UpdateDeleteTest, ARecordMovedInItsIndexIsUpdatedOnce) {
  // Each update moves the record past the others in the primary index order.
  Run("CREATE TABLE t (a INTEGER, PRIMARY KEY (a));"
      "INSERT INTO t VALUES (1), (2), (3), (4), (5)");
  EXPECT_EQ(Run("UPDATE t SET a = a + 10"), 5);
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"11", "12", "13", "14", "15"}));
  EXPECT_EQ(Run("UPDATE t SET a = 30 - a WHERE a >= 13"), 3);
  std::vector<std::string> rows = Rows("t");
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"11", "12", "15", "16", "17"}));
}

TEST_F(UpdateDeleteTest, DeleteWithAndWithoutWhere) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(5));"
      "INSERT INTO t VALUES (1, 'a'), (6, 'b'), (7, NULL), (2, 'c')");
  EXPECT_EQ(Run("DELETE FROM t WHERE a > 5"), 2);
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|a", "2|c"}));
  EXPECT_EQ(Run("DELETE FROM t WHERE b IS NULL"), 0);
  EXPECT_EQ(Run("DELETE FROM t"), 2);
  EXPECT_TRUE(Rows("t").empty());
}

TEST_F(UpdateDeleteTest, DeleteThroughAJoinMeetsEachRecordOnceInAnyStorage) {
  // Records joined to several rows are deleted once and counted once; the records that go
  // are not the first ones of the table, so a positional lookup would hit other records.
  for (const char* memory : {"", "MEMORY "}) {
    SCOPED_TRACE(memory);
    Run(std::string("CREATE TABLE ") + memory + "t (a INTEGER, b VARCHAR(5));" + "CREATE TABLE " +
        memory + "u (a INTEGER);" + "INSERT INTO " + memory +
        "t VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd');" + "INSERT INTO " + memory +
        "u VALUES (4), (3), (4), (4)");
    EXPECT_EQ(Run(std::string("DELETE FROM ") + memory + "t, " + memory + "u WHERE t.a = u.a"), 2);
    EXPECT_EQ(Column(std::string("SELECT b FROM ") + memory + "t ORDER BY a"), "a,b");
    // A self-join; on the stored table inside a transaction that is rolled back afterwards
    // (the in-memory tables are outside the database's transactions).
    const bool stored = memory[0] == 0;
    if (stored) db_->StartTransaction();
    EXPECT_EQ(Run(std::string("DELETE FROM ") + memory + "t JOIN " + memory +
                  "t x ON x.a <> t.a WHERE x.b = 'b'"),
              1);
    EXPECT_EQ(Column(std::string("SELECT b FROM ") + memory + "t ORDER BY a"), "b");
    if (stored) {
      db_->Rollback();
      EXPECT_EQ(Column("SELECT b FROM t ORDER BY a"), "a,b");
    }
    Run(std::string("DROP TABLE ") + memory + "t; DROP TABLE " + memory + "u");
  }
}

TEST_F(UpdateDeleteTest, AQueryDeleteKeepsItsParameters) {
  Run("CREATE TABLE t (a INTEGER, g INTEGER);"
      "INSERT INTO t VALUES (1, 1), (2, 1), (3, 2), (4, 3), (5, 3), (6, 3)");
  TZDBLocalSQLProcessor p(Context());
  TZDBSQLParam* n = p.SQLParams().AddCreated();
  n->SetName("n");
  n->Clear(bftSignedInt32);
  n->SetAsInt64(2);
  p.PrepareStatement("DELETE FROM t WHERE a > 1 GROUP BY g HAVING COUNT(*) >= :n");
  p.ExecuteQuery();
  EXPECT_EQ(p.RowsAffected(), 3);
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|1", "2|1", "3|2"}));
}

TEST_F(UpdateDeleteTest, AWriteInsideATransactionWaitsABoundedTimeForItsTable) {
  // Every wait runs a hundred times faster, with the same number of attempts.
  ScopedTimingScale fast(std::min(TimingScale(), 0.01));
  Run("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1)");
  processor_.reset();
  db_->Close();
  db_->SetMultiUser(true);
  db_->Open();
  // Another session of the process has edited the table inside its own transaction: it holds
  // the exclusive-intent lock until that transaction ends.
  TZDBDatabase other;
  other.SetMultiUser(true);
  other.SetDatabaseName(db_name_ + "_OTHER");
  other.SetDatabaseFileName(dir_.Path("q.zdb"));
  other.Open();
  {
    TZDBTable held;
    held.SetDatabaseName(other.DatabaseName());
    held.SetTableName("t");
    held.Open();
    ASSERT_TRUE(held.Handle()->LockTable(ltXIRW, 1, 0, false));
    db_->StartTransaction();
    // The statement gives up with the statement's lock error after its bounded wait (the
    // record editing below it would wait for the table far longer and fail otherwise).
    for (const char* sql : {"UPDATE t SET a = 2", "DELETE FROM t", "INSERT INTO t VALUES (3)"})
      EXPECT_EQ(RunCode(sql), 20223) << sql;
    held.Handle()->UnlockTable(ltXIRW, true);
    EXPECT_EQ(Run("UPDATE t SET a = 2"), 1);
    db_->Commit();
    held.Close();
  }
  other.Close();
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"2"}));
}

TEST_F(UpdateDeleteTest, WhereParametersKeepTheirValues) {
  Run("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2), (3)");
  TZDBLocalSQLProcessor p(Context());
  TZDBSQLParam* lo = p.SQLParams().AddCreated();
  lo->SetName("lo");
  lo->Clear(bftSignedInt32);
  lo->SetAsInt64(2);
  p.PrepareStatement("UPDATE t SET a = a + 100 WHERE a >= :lo; DELETE FROM t WHERE a < :lo");
  p.ExecuteQuery();
  EXPECT_EQ(p.RowsAffected(), 3);
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"102", "103"}));
}

TEST_F(UpdateDeleteTest, AFailingStatementLeavesEveryRecordAsItWas) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER, PRIMARY KEY (a));"
      "INSERT INTO t VALUES (1, 0), (2, 0), (3, 0), (10, 0)");
  // a + 1 collides at a = 3 (but not for 1 and 2, already moved): all is undone.
  for (bool in_transaction : {false, true}) {
    if (in_transaction) db_->StartTransaction();
    EXPECT_NE(RunCode("UPDATE t SET b = 1, a = a * 3 + 1 WHERE a < 10"), 0);
    EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|0", "2|0", "3|0", "10|0"})) << in_transaction;
    if (in_transaction) db_->Commit();
  }
}

TEST_F(UpdateDeleteTest, UpdateAndDeleteSyntaxErrors) {
  Run("CREATE TABLE t (a INTEGER)");
  struct Case {
    const char* sql;
    int code;
  } cases[] = {
      {"UPDATE", 30223},
      {"UPDATE t", 30223},
      {"UPDATE t a = 1", 30220},
      {"UPDATE t SET", 30161},
      {"UPDATE t SET a 1", 30221},
      {"UPDATE t SET a = 1 b = 2", 30222},
      {"UPDATE t SET zz = 1", 30218},
      {"UPDATE t SET u.a = 1", 30218},
      {"UPDATE t SET a = 1 WHERE a = 1 a", 30225},
      {"UPDATE , SET a = 1", 30217},
      {"DELETE", 30224},
      {"DELETE t", 30219},
      {"DELETE FROM", 30224},
      {"DELETE FROM t WHERE", 30224},
      {"DELETE FROM t WHERE a = 1 a", 30225},
  };
  for (const Case& c : cases) EXPECT_EQ(RunCode(c.sql), c.code) << c.sql;
}

}  // namespace
}  // namespace veltra::query_test
