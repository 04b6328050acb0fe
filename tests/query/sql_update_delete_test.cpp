// UPDATE and DELETE through the processor: values from the record as it was, records met once
// whatever their changes do to the index order, WHERE with parameters, all-or-nothing
// statements inside and outside transactions, syntax errors.
#include <algorithm>

#include "engine/core/variant.h"
#include "engine/local/local_cursor.h"
#include "platform/data/db_error.h"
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

TEST_F(UpdateDeleteTest, OutsideATransactionAnUpdateEndsAsOneInsideDoes) {
  // Outside a transaction an UPDATE changes its records in one pass of the table's cursor;
  // inside one it edits and posts them through the table component. Both must end alike:
  // the same values (old values read before any field changes, sums kept 32-bit or widened,
  // converted into narrower fields), and on a failure at a later record the same error and
  // every record as it was.
  const char* kTable =
      "CREATE TABLE t (a INTEGER, u INTEGER, s SMALLINT, l LARGEINT, n VARCHAR(5) NOT NULL, "
      "PRIMARY KEY (a)); CREATE UNIQUE INDEX tu ON t (u);"
      "INSERT INTO t VALUES (1, 10, 1, 0, 'x'), (2, 20, 2, 0, 'y'), (3, 21, 3, 0, 'z'),"
      "(4, 40, 4, 0, 'w')";
  // The codes: -8 a check of the table failed, 1 a required field without a value.
  const struct {
    const char* sql;
    int code;
  } kStatements[] = {
      {"UPDATE t SET a = a + 10, u = a, s = u + 1, l = a + 2147483647", 0},
      {"UPDATE t SET u = u + 1", -8},         // 21 collides at the second record
      {"UPDATE t SET a = a + 1", -8},         // 2 collides at the first record
      {"UPDATE t SET s = s + 40000", 10291},  // outside the SMALLINT range
      {"UPDATE t SET n = NULL WHERE a > 2", 1},
      {"UPDATE t SET l = l - 1, s = 2 - s WHERE u >= 20", 0},
  };
  for (const auto& [sql, code] : kStatements) {
    SCOPED_TRACE(sql);
    std::string messages[2];
    int codes[2];
    std::vector<std::string> rows[2];
    for (int in_transaction = 0; in_transaction < 2; ++in_transaction) {
      Run(kTable);
      if (in_transaction) db_->StartTransaction();
      try {
        codes[in_transaction] = RunCode(sql, &messages[in_transaction]);
      } catch (const EDatabaseError& e) {
        // The data set's own checks (a required field) raise without a code.
        codes[in_transaction] = 1;
        messages[in_transaction] = e.Message();
      }
      if (in_transaction && db_->InTransaction()) db_->Commit();
      rows[in_transaction] = Rows("t");
      Run("DROP TABLE t");
    }
    EXPECT_EQ(codes[0], code) << messages[0];
    EXPECT_EQ(codes[1], code) << messages[1];
    EXPECT_EQ(messages[0], messages[1]);
    EXPECT_EQ(rows[0], rows[1]);
  }
}

TEST_F(UpdateDeleteTest, AProcessorKeepsWritingAfterAnUpdateFailedHalfWay) {
  // The failed record's edit is given up with the statement, so the target table the processor
  // keeps for its next statements takes further changes.
  Run("CREATE TABLE t (a INTEGER, u INTEGER, PRIMARY KEY (a)); CREATE UNIQUE INDEX tu ON t (u);"
      "INSERT INTO t VALUES (1, 10), (2, 20), (3, 21), (4, 40)");
  TZDBLocalSQLProcessor p(Context());
  p.PrepareStatement("UPDATE t SET u = u + 1");
  std::string message;
  EXPECT_EQ(CodeOf([&] { p.ExecuteQuery(); }, &message), -8) << message;
  p.PrepareStatement("UPDATE t SET u = u + 100 WHERE a >= 2");
  p.ExecuteQuery();
  EXPECT_EQ(p.RowsAffected(), 3);
  p.PrepareStatement("UPDATE t SET u = u - 1 WHERE a = 1");
  p.ExecuteQuery();
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|9", "2|120", "3|121", "4|140"}));
}

TEST_F(UpdateDeleteTest, TablesWithBlobFieldsAndInMemoryTablesUpdateAsStoredOnes) {
  // Tables the one-pass change leaves to Edit and Post: a MEMO field keeps its value when other
  // fields change, takes a new one, and a failing statement leaves both as they were.
  // Undoing a statement (in memory, or inside a transaction) gives the MEMO its text back.
  const std::string long_text(3000, 'm');
  for (const char* memory : {"", "MEMORY "}) {
    for (const bool in_transaction : {false, true}) {
      SCOPED_TRACE(std::string(memory) + (in_transaction ? "in a transaction" : ""));
      const std::string t = std::string(memory) + "t";
      Run("CREATE TABLE " + t + " (a INTEGER, m MEMO, PRIMARY KEY (a));" + "INSERT INTO " + t +
          " VALUES (1, 'one'), (2, 'two'), (3, NULL)");
      if (in_transaction) db_->StartTransaction();
      EXPECT_EQ(Run("UPDATE " + t + " SET a = a + 10 WHERE a < 3"), 2);
      EXPECT_EQ(Run("UPDATE " + t + " SET m = '" + long_text + "' WHERE a = 3"), 1);
      EXPECT_NE(RunCode("UPDATE " + t + " SET m = 'gone', a = a + 1"), 0);  // 12 collides
      if (in_transaction) db_->Commit();
      EXPECT_EQ(Column("SELECT a FROM " + t + " ORDER BY a"), "3,11,12");
      EXPECT_EQ(Column("SELECT m FROM " + t + " ORDER BY a"), long_text + ",one,two");
      Run("DROP TABLE " + t);
    }
  }
}

TEST_F(UpdateDeleteTest, UndoingAStatementKeepsTheBytesOfABlob) {
  Run("CREATE TABLE b (a INTEGER, d BLOB, PRIMARY KEY (a)); INSERT INTO b VALUES (1, NULL), (3, "
      "NULL),"
      "(4, NULL)");
  const std::string bytes("a\0b\0", 4);
  {
    auto t = OpenTable("b");
    t->First();
    t->Edit();
    t->FieldByName("d")->SetAsString(bytes);
    t->Post();
  }
  db_->StartTransaction();
  EXPECT_NE(RunCode("UPDATE b SET a = a + 1"), 0);  // 4 collides after 1 became 2
  db_->Commit();
  auto t = OpenTable("b");
  t->First();
  EXPECT_EQ(t->FieldByName("a")->AsInteger(), 1);
  EXPECT_EQ(t->FieldByName("d")->AsString(), bytes);
}

TEST_F(UpdateDeleteTest, ASubqueryReadsTheMemoOfTheRecordBeingChanged) {
  Run("CREATE TABLE t (a INTEGER, m MEMO); CREATE TABLE u (m VARCHAR(10));"
      "INSERT INTO t VALUES (1, 'x'), (2, 'y'), (3, NULL); INSERT INTO u VALUES ('x'), ('x')");
  EXPECT_EQ(Column("SELECT (SELECT COUNT(*) FROM u WHERE u.m = t.m) FROM t ORDER BY a"), "2,0,0");
  EXPECT_EQ(Run("UPDATE t SET a = (SELECT COUNT(*) FROM u WHERE u.m = t.m)"), 3);
  EXPECT_EQ(Column("SELECT a FROM t ORDER BY m"), "0,2,0");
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
      {"DELETE t", 30184},
      {"DELETE FROM", 30224},
      {"DELETE FROM t WHERE", 30224},
      {"DELETE FROM t WHERE a = 1 a", 30225},
  };
  for (const Case& c : cases) EXPECT_EQ(RunCode(c.sql), c.code) << c.sql;
}

}  // namespace
}  // namespace veltra::query_test
