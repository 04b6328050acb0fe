// Data definition and transactions through the processor: ALTER TABLE keeping records (and
// refusing to lose any), RENAME, DROP, TRUNCATE (also inside a transaction), CREATE and DROP
// INDEX, START TRANSACTION / COMMIT / ROLLBACK, DDL followed by DML on the changed table.
#include <algorithm>

#include "platform/data/index_defs.h"
#include "query_fixture.h"

namespace veltra::query_test {
namespace {

using DdlTest = StatementTest;

// Lists the table's index names in the order IndexDefs holds them.
std::vector<std::string> IndexNames(TZDBTable& t) {
  std::vector<std::string> names;
  for (int i = 0; i < t.IndexDefs().Count(); ++i) names.push_back(t.IndexDefs()[i]->Name);
  return names;
}

TEST_F(DdlTest, AlterTableAddReplacesTheListedIndexesAndKeepsTheOthers) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER, PRIMARY KEY (a), INDEX ix (a));"
      "INSERT INTO t VALUES (1, 20), (2, 10)");
  // Listing ix again inside ADD redefines it on b descending in place, between the primary key
  // index and the new iy; existing records get NULL in the new column c.
  Run("ALTER TABLE t ADD (c INTEGER, INDEX ix (b DESC), INDEX iy (c))");
  auto t = OpenTable("t");
  EXPECT_EQ(IndexNames(*t), (std::vector<std::string>{"C_PK$a", "ix", "iy"}));
  // Index 1 is ix, by the order checked above.
  const TIndexDef& ix = *t->IndexDefs()[1];
  EXPECT_EQ(ix.Fields, "b");
  EXPECT_EQ(ix.DescFields, "b");
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|20|NULL", "2|10|NULL"}));
}

TEST_F(DdlTest, AlterTableAddDropModifyRenameKeepTheRecords) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(10)); INSERT INTO t VALUES (1, 'uno'), (2, 'due')");
  // IF NOT EXISTS skips a, which the table already has; the same ADD without it fails in
  // AlterTableErrors.
  Run("ALTER TABLE t ADD (c INTEGER DEFAULT 7, IF NOT EXISTS a INTEGER)");
  // Existing records take the new column's default.
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|uno|7", "2|due|7"}));
  // Run returns the count of affected rows; the insert names only a, so b is NULL and c takes its
  // default 7.
  EXPECT_EQ(Run("INSERT INTO t (a) VALUES (3)"), 1);
  EXPECT_EQ(Rows("t").back(), "3|NULL|7");
  Run("ALTER TABLE t DROP b");
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|7", "2|7", "3|7"}));
  Run("ALTER TABLE t MODIFY (c VARCHAR(5))");
  Run("UPDATE t SET c = 'abcde' WHERE a = 1");
  EXPECT_EQ(Rows("t").front(), "1|abcde");
  Run("CREATE INDEX ic ON t (c)");
  // The column is renamed while index ic covers it; the new name then works in both WHERE and SET.
  Run("ALTER TABLE t RENAME COLUMN c TO d");
  EXPECT_NE(OpenTable("t")->FindField("d"), nullptr);
  EXPECT_EQ(Rows("t").front(), "1|abcde");
  EXPECT_EQ(Run("UPDATE t SET d = 'q' WHERE d = 'abcde'"), 1);
  Run("ALTER TABLE t RENAME TO u");
  EXPECT_EQ(Rows("u").size(), 3u);
}

TEST_F(DdlTest, AlterTableNeverCutsOrDropsValues) {
  Run("CREATE TABLE t (s VARCHAR(20)); INSERT INTO t VALUES ('short'), ('much longer text')");
  std::string message;
  // 'much longer text' has 16 characters, more than 8, so the change fails as a whole; the message
  // carries a second code, and both values stay as they were.
  EXPECT_EQ(RunCode("ALTER TABLE t MODIFY (s VARCHAR(8))", &message), 30265);
  EXPECT_NE(message.find("30347"), std::string::npos) << message;
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"short", "much longer text"}));
  // Turning text that is not a number into INTEGER is refused the same way, again keeping the
  // rows.
  EXPECT_EQ(RunCode("ALTER TABLE t MODIFY (s INTEGER)"), 30265);
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"short", "much longer text"}));
}

TEST_F(DdlTest, AlterTableErrors) {
  Run("CREATE TABLE t (a INTEGER)");
  std::string message;
  // MODIFY of a missing column, ADD of an existing one, an unknown action word, no action, and
  // RENAME without TO each fail with their own code.
  EXPECT_EQ(RunCode("ALTER TABLE t MODIFY (c VARCHAR(10))", &message), 30265);
  EXPECT_NE(message.find("Field 'c' not found"), std::string::npos) << message;
  EXPECT_EQ(RunCode("ALTER TABLE t ADD (a INTEGER)"), 30265);
  EXPECT_EQ(RunCode("ALTER TABLE t GROW (a INTEGER)"), 30252);
  EXPECT_EQ(RunCode("ALTER TABLE t"), 30253);
  EXPECT_EQ(RunCode("ALTER TABLE t RENAME a b"), 30352);
}

TEST_F(DdlTest, RenameDropAndTruncateTables) {
  Run("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2)");
  Run("RENAME TABLE t TO u");
  EXPECT_FALSE(db_->TableExists("t"));
  // RENAME works with or without the word TABLE, but needs TO.
  Run("RENAME u TO t");
  EXPECT_EQ(RunCode("RENAME t u"), 30355);
  EXPECT_EQ(Run("TRUNCATE TABLE t"), 0);
  EXPECT_TRUE(Rows("t").empty());
  Run("DROP TABLE t");
  EXPECT_FALSE(db_->TableExists("t"));
  // Dropping a missing table succeeds even without IF EXISTS; IF without EXISTS is refused.
  EXPECT_EQ(RunCode("DROP TABLE missing_table"), 0);
  EXPECT_EQ(RunCode("DROP TABLE IF EXISTS missing_table"), 0);
  EXPECT_EQ(RunCode("DROP TABLE IF missing_table"), 30485);
}

TEST_F(DdlTest, CreateAndDropIndex) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(10)); INSERT INTO t VALUES (1, 'x'), (2, 'X')");
  // DESC is recorded per column in DescFields and NOCASE in CaseInsFields; the rows (1,'x') and
  // (2,'X') already differ in a, so creating the unique index succeeds.
  Run("CREATE UNIQUE INDEX ix ON t (a DESC, b NOCASE)");
  {
    auto t = OpenTable("t");
    const std::vector<std::string> names = IndexNames(*t);
    ASSERT_NE(std::find(names.begin(), names.end(), "ix"), names.end());
    for (int i = 0; i < t->IndexDefs().Count(); ++i) {
      const TIndexDef& d = *t->IndexDefs()[i];
      if (d.Name != "ix") continue;
      EXPECT_NE(d.Options & ixUnique, 0);
      EXPECT_EQ(d.DescFields, "a");
      EXPECT_EQ(d.CaseInsFields, "b");
    }
  }
  // The unique index now refuses a duplicate.
  EXPECT_NE(RunCode("INSERT INTO t VALUES (1, 'x')"), 0);
  Run("DROP INDEX t.ix");
  // Once the index is dropped, the same duplicate row is accepted.
  EXPECT_EQ(Run("INSERT INTO t VALUES (1, 'x')"), 1);
  struct Case {
    const char* sql;
    int code;
  } cases[] = {
      {"CREATE UNIQUE KEY k ON t (a)", 30268},
      {"CREATE INDEX k t (a)", 30270},
      {"CREATE INDEX k WHERE t (a)", 30271},
      {"CREATE INDEX k ON t a", 30273},
      {"CREATE INDEX k ON t (a b)", 30276},
      {"CREATE INDEX k ON t (5)", 30274},
      {"DROP INDEX ix", 30498},
  };
  for (const Case& c : cases) EXPECT_EQ(RunCode(c.sql), c.code) << c.sql;
}

TEST_F(DdlTest, TransactionsCommitAndRollBack) {
  Run("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1)");
  // ROLLBACK undoes both the insert and the update, leaving only the row 1.
  Run("START TRANSACTION; INSERT INTO t VALUES (2); UPDATE t SET a = a * 10; ROLLBACK");
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1"}));
  Run("START TRANSACTION; INSERT INTO t VALUES (2); DELETE FROM t WHERE a = 1; COMMIT WORK FLUSH");
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"2"}));
  // TRUNCATE inside a transaction is undone by ROLLBACK.
  Run("START TRANSACTION; TRUNCATE TABLE t");
  EXPECT_TRUE(Rows("t").empty());
  Run("ROLLBACK");
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"2"}));
  // A script whose middle statement fails leaves its transaction open for the caller.
  EXPECT_NE(RunCode("START TRANSACTION; INSERT INTO t VALUES (3); INSERT INTO nosuch VALUES (1); "
                    "COMMIT"),
            0);
  // The failed statement leaves the transaction open with the row 3 inserted; the ROLLBACK below
  // removes it.
  EXPECT_TRUE(db_->InTransaction());
  Run("ROLLBACK");
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"2"}));
  // COMMIT and ROLLBACK with no open transaction both fail with one code.
  struct Case {
    const char* sql;
    int code;
  } cases[] = {
      {"START", 30459},    {"START WORK", 30460},   {"COMMIT", 20229},
      {"ROLLBACK", 20229}, {"ROLLBACK NOW", 30225},
  };
  for (const Case& c : cases) EXPECT_EQ(RunCode(c.sql), c.code) << c.sql;
}

TEST_F(DdlTest, StatementsOnAnotherDatabaseFile) {
  const std::string other = dir_.Path("other.zdb");
  {
    TZDBDatabase maker;
    maker.SetDatabaseName("OTHERMAKER");
    maker.SetDatabaseFileName(other);
    maker.CreateDatabase();
  }
  // A table name prefixed by a quoted file path and a dot is created and changed in that other
  // database file, not in db_.
  const std::string ref = "'" + other + "'.x";
  Run("CREATE TABLE " + ref + " (a INTEGER); INSERT INTO " + ref +
      " VALUES (1), (2);"
      "UPDATE " +
      ref + " SET a = a + 10 WHERE a = 2; DELETE FROM " + ref + " WHERE a = 1");
  EXPECT_FALSE(db_->TableExists("x"));
  // A separate database object opens the file to check the result: 2 became 12 and the row 1 was
  // deleted.
  TZDBDatabase check;
  check.SetDatabaseName("OTHERCHECK");
  check.SetDatabaseFileName(other);
  check.Open();
  TZDBTable t;
  t.SetDatabaseName("OTHERCHECK");
  t.SetTableName("x");
  t.Open();
  ASSERT_EQ(t.RecordCount(), 1);
  EXPECT_EQ(t.Fields()[0]->AsInteger(), 12);
  t.Close();
  check.Close();
  Run("DROP TABLE " + ref);
}

}  // namespace
}  // namespace veltra::query_test
