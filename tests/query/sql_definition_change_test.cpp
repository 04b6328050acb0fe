// Statements that change records keep checking constraints and keeping indexes right after the
// table's definitions change under them (columns dropped or added, constraints and indexes
// created and dropped), whether the change comes from the same session or from another one,
// and an update that turns an indexed value into NULL or back is seen as a key change.
#include "query_fixture.h"

namespace veltra::query_test {
namespace {

class DefinitionChange : public StatementTest {
 protected:
  // The message of the error `sql` raises ("" when it runs).
  std::string Error(const std::string& sql) {
    std::string message;
    if (RunCode(sql, &message) == 0) return "";
    return message.empty() ? "(an error without a message)" : message;
  }
  static bool Has(const std::string& message, const char* part) {
    return message.find(part) != std::string::npos;
  }
};

TEST_F(DefinitionChange, ChecksFollowTheColumnsThroughAlterTable) {
  Run("CREATE TABLE t (x INTEGER, a INTEGER, c VARCHAR(10), PRIMARY KEY (a));"
      "INSERT INTO t VALUES (10, 1, 'p'), (20, 2, 'q')");
  // An update that keeps the key, then one that would duplicate it.
  EXPECT_EQ(Run("UPDATE t SET c = 'r' WHERE a = 1"), 1);
  EXPECT_TRUE(Has(Error("UPDATE t SET a = 2 WHERE a = 1"), "Primary Key")) << "before the drop";
  // Dropping the first column moves the key to another place in the record: the update that
  // changes the key must be seen as one and refused, the one that keeps it must pass.
  Run("ALTER TABLE t DROP x");
  EXPECT_TRUE(Has(Error("UPDATE t SET a = 2 WHERE a = 1"), "Primary Key"));
  EXPECT_EQ(Run("UPDATE t SET c = 's' WHERE a = 1"), 1);
  EXPECT_EQ(Run("UPDATE t SET a = 3 WHERE a = 1"), 1);
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"3|s", "2|q"}));
  // A column added with a range, then a column made required: both are checked.
  Run("ALTER TABLE t ADD (m INTEGER MINVALUE 0 MAXVALUE 100 DEFAULT 5)");
  EXPECT_TRUE(Has(Error("UPDATE t SET m = 101 WHERE a = 2"), "cannot be greater than"));
  EXPECT_EQ(Run("UPDATE t SET m = 100 WHERE a = 2"), 1);
  Run("ALTER TABLE t MODIFY (c VARCHAR(10) NOT NULL)");
  // (The required column is refused before the constraints are checked.)
  EXPECT_ANY_THROW(Run("UPDATE t SET c = NULL WHERE a = 2"));
  EXPECT_TRUE(Has(Error("UPDATE t SET a = 2 WHERE a = 3"), "Primary Key"));
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"3|s|5", "2|q|100"}));
}

TEST_F(DefinitionChange, UniqueIndexesCreatedAndDroppedAreCheckedAtOnce) {
  Run("CREATE TABLE t (a INTEGER, c VARCHAR(10)); INSERT INTO t VALUES (1, 'p'), (2, 'q')");
  EXPECT_EQ(Run("UPDATE t SET c = 'q' WHERE a = 1"), 1);
  EXPECT_EQ(Run("UPDATE t SET c = 'p' WHERE a = 1"), 1);
  Run("CREATE UNIQUE INDEX uc ON t (c)");
  EXPECT_TRUE(Has(Error("UPDATE t SET c = 'q' WHERE a = 1"), "violated"));
  EXPECT_TRUE(Has(Error("INSERT INTO t VALUES (3, 'q')"), "violated"));
  Run("CREATE UNIQUE INDEX ua ON t (a)");
  EXPECT_TRUE(Has(Error("UPDATE t SET a = 2 WHERE c = 'p'"), "violated"));
  Run("DROP INDEX t.uc");
  EXPECT_EQ(Run("UPDATE t SET c = 'q' WHERE a = 1"), 1);
  EXPECT_TRUE(Has(Error("UPDATE t SET a = 2 WHERE a = 1"), "violated"));
  Run("DROP INDEX t.ua");
  EXPECT_EQ(Run("UPDATE t SET a = 2 WHERE a = 1"), 1);
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"2|q", "2|q"}));
}

TEST_F(DefinitionChange, ChangesMadeByAnotherSessionAreCheckedToo) {
  db_->Close();
  db_->SetMultiUser(true);
  db_->Open();
  TZDBDatabase other;
  other.SetMultiUser(true);
  other.SetDatabaseName(db_name_ + "_OTHER");
  other.SetDatabaseFileName(dir_.Path("q.zdb"));
  other.Open();
  auto run_other = [&](const std::string& sql) {
    TZDBSQLQueryContext c;
    c.Database = &other;
    TZDBLocalSQLProcessor p(c);
    p.PrepareStatement(sql);
    p.ExecuteQuery();
  };
  Run("CREATE TABLE t (x INTEGER, a INTEGER, c VARCHAR(10), PRIMARY KEY (a));"
      "INSERT INTO t VALUES (10, 1, 'p'), (20, 2, 'q')");
  EXPECT_EQ(Run("UPDATE t SET c = 'r' WHERE a = 1"), 1);
  processor_.reset();
  run_other("CREATE UNIQUE INDEX uc ON t (c)");
  EXPECT_TRUE(Has(Error("UPDATE t SET c = 'q' WHERE a = 1"), "violated"));
  processor_.reset();
  run_other("DROP INDEX t.uc");
  EXPECT_EQ(Run("UPDATE t SET c = 'q' WHERE a = 1"), 1);
  processor_.reset();
  run_other("ALTER TABLE t DROP x");
  EXPECT_TRUE(Has(Error("UPDATE t SET a = 2 WHERE a = 1"), "Primary Key"));
  EXPECT_EQ(Run("UPDATE t SET a = 5 WHERE a = 1"), 1);
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"5|q", "2|q"}));
  processor_.reset();
  other.Close();
}

TEST_F(DefinitionChange, AKeyTurnedNullOrBackMovesItsIndexEntry) {
  // Values whose bytes are those a NULL leaves behind (0) and others; a unique and a plain
  // index over the column, and one over two columns.
  Run("CREATE TABLE t (id INTEGER, k INTEGER, s VARCHAR(5), PRIMARY KEY (id));"
      "CREATE INDEX ik ON t (k); CREATE INDEX iks ON t (k, s);"
      "INSERT INTO t VALUES (1, 0, 'a'), (2, 7, 'b'), (3, 9, NULL)");
  struct Step {
    const char* update;
    // The ids each search through the indexes finds.
    const char* k_null;
    const char* k_zero;
    const char* k_seven;
    const char* k_zero_s_a;
  } steps[] = {
      {"UPDATE t SET k = NULL WHERE id = 1", "1", "", "2", ""},
      {"UPDATE t SET k = 0 WHERE id = 1", "", "1", "2", "1"},
      {"UPDATE t SET k = NULL WHERE id = 2", "2", "1", "", "1"},
      {"UPDATE t SET k = 7 WHERE id = 2", "", "1", "2", "1"},
      {"UPDATE t SET k = NULL, s = NULL WHERE id = 1", "1", "", "2", ""},
      {"UPDATE t SET s = 'z' WHERE id = 1", "1", "", "2", ""},
      {"UPDATE t SET k = 0, s = 'a' WHERE k IS NULL", "", "1", "2", "1"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.update);
    EXPECT_EQ(Run(step.update), 1);
    EXPECT_EQ(Column("SELECT id FROM t WHERE k IS NULL ORDER BY id"), step.k_null);
    EXPECT_EQ(Column("SELECT id FROM t WHERE k = 0 ORDER BY id"), step.k_zero);
    EXPECT_EQ(Column("SELECT id FROM t WHERE k = 7 ORDER BY id"), step.k_seven);
    EXPECT_EQ(Column("SELECT id FROM t WHERE k = 0 AND s = 'a' ORDER BY id"), step.k_zero_s_a);
  }
}

}  // namespace
}  // namespace veltra::query_test
