// Data-changing statements that read other rows through SELECT: INSERT ... SELECT,
// UPDATE and DELETE with subqueries in WHERE and SET (correlated ones too), the row-subquery
// form of UPDATE, and a script whose last SELECT gives the processor's cursor.
#include "engine/local/local_cursor.h"
#include "query_fixture.h"

namespace veltra::query_test {
namespace {

class SubqueryDmlTest : public StatementTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    Run("CREATE TABLE s (id INTEGER, name VARCHAR(10), price INTEGER);"
        "INSERT INTO s VALUES (1, 'a', 10), (2, 'b', 20), (3, 'c', 30);"
        "CREATE TABLE t (id INTEGER, total INTEGER)");
  }
};

TEST_F(SubqueryDmlTest, InsertSelectCopiesByPositionOrByName) {
  EXPECT_EQ(Run("INSERT INTO t SELECT id, price FROM s WHERE price > 10"), 2);
  EXPECT_EQ(Run("INSERT INTO t (total, id) SELECT price * 2, id FROM s WHERE id = 1"), 1);
  EXPECT_EQ(Run("INSERT INTO t (SELECT id + 10, price FROM s WHERE id = 3)"), 1);
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"2|20", "3|30", "1|20", "13|30"}));
  // Reading the target itself sees only the rows that were there before.
  EXPECT_EQ(Run("INSERT INTO t SELECT id, total FROM t"), 4);
  EXPECT_EQ(Rows("t").size(), 8u);
}

TEST_F(SubqueryDmlTest, InsertSelectWithAnotherColumnCountIsRefused) {
  EXPECT_EQ(RunCode("INSERT INTO t SELECT id FROM s"), 20259);
  EXPECT_EQ(RunCode("INSERT INTO t (id) SELECT id, price FROM s"), 20259);
  EXPECT_TRUE(Rows("t").empty());
}

TEST_F(SubqueryDmlTest, UpdateAndDeleteWithSubqueries) {
  Run("INSERT INTO t VALUES (1, 0), (2, 0), (3, 0), (4, 0)");
  // Correlated scalar subquery in SET, IN subquery in WHERE.
  EXPECT_EQ(Run("UPDATE t SET total = (SELECT price FROM s WHERE s.id = t.id) "
                "WHERE id IN (SELECT id FROM s WHERE price >= 20)"),
            2);
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|0", "2|20", "3|30", "4|0"}));
  EXPECT_EQ(Run("DELETE FROM t WHERE NOT EXISTS (SELECT * FROM s WHERE s.id = t.id)"), 1);
  EXPECT_EQ(Run("DELETE FROM t WHERE total < (SELECT MAX(price) FROM s)"), 2);
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"3|30"}));
}

TEST_F(SubqueryDmlTest, RowSubqueryAssignsItsFirstRowOrNulls) {
  Run("INSERT INTO t VALUES (1, 5), (9, 5)");
  EXPECT_EQ(Run("UPDATE t SET (id, total) = (SELECT id * 100, price FROM s WHERE s.id = t.id)"), 2);
  // The record without a matching row gets NULLs.
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"100|10", "NULL|NULL"}));
  EXPECT_EQ(RunCode("UPDATE t SET (id, total) = (SELECT id FROM s)"), 20259);
}

TEST_F(SubqueryDmlTest, TheLastSelectOfAScriptGivesTheCursor) {
  TZDBLocalSQLProcessor p(Context());
  p.PrepareStatement("INSERT INTO t VALUES (7, 70); SELECT * FROM t");
  TZDBLocalCursor* c = p.OpenQuery();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetRecordCount(), 1);
  EXPECT_EQ(p.RowsAffected(), 1);
  // SELECT first, DELETE last: no cursor, the deleted records counted.
  p.PrepareStatement("SELECT * FROM s; DELETE FROM s");
  EXPECT_EQ(p.OpenQuery(), nullptr);
  EXPECT_EQ(p.RowsAffected(), 3);
  EXPECT_EQ(RunCode("SELECT 1 FROM t x y"), 20260);
}

}  // namespace
}  // namespace veltra::query_test
