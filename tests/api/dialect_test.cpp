// The points of the SQL dialect that the reference's main page describes, checked as it states
// them: comparisons with NULL, the empty string and NULL, integer division and the order of
// upper and lower case.
#include "api_fixture.h"

namespace veltra::api_test {
namespace {

class DialectTest : public ApiTest {
 protected:
  void SetUp() override {
    db_.emplace(Create());
    db_->Execute("CREATE TABLE t (n INTEGER, s VARCHAR(10))");
    db_->Execute("INSERT INTO t VALUES (1, 'b'); INSERT INTO t VALUES (2, 'B'); "
                 "INSERT INTO t VALUES (3, 'a'); INSERT INTO t VALUES (4, 'A'); "
                 "INSERT INTO t VALUES (5, ''); INSERT INTO t VALUES (NULL, NULL)");
  }
  // The first column of every row of `sql`, as text ("NULL" for NULL), joined by ",".
  std::string Column(const std::string& sql) {
    Statement s = db_->Prepare(sql);
    std::string out;
    while (s.Step()) out += (out.empty() ? "" : ",") + s.GetText(0).value_or("NULL");
    return out;
  }
  std::optional<Database> db_;
};

TEST_F(DialectTest, NullComparesAsAValue) {
  EXPECT_EQ(Column("SELECT COUNT(*) FROM t WHERE n = NULL"), "1");
  EXPECT_EQ(Column("SELECT COUNT(*) FROM t WHERE n <> NULL"), "5");
  EXPECT_EQ(Column("SELECT COUNT(*) FROM t WHERE n IS NULL"), "1");
  EXPECT_EQ(Column("SELECT n + NULL FROM t WHERE n = 1"), "NULL");
}

TEST_F(DialectTest, EmptyTextIsNull) {
  EXPECT_EQ(Column("SELECT COUNT(*) FROM t WHERE s IS NULL"), "2");
  EXPECT_EQ(Column("SELECT n FROM t WHERE s = '' ORDER BY n"), "NULL,5");
  EXPECT_EQ(Column("SELECT COUNT(s) FROM t"), "4");
  EXPECT_EQ(Column("SELECT s || 'x' FROM t WHERE n = 5"), "x");
}

TEST_F(DialectTest, IntegerDivisionTruncatesTowardZero) {
  EXPECT_EQ(Column("SELECT 7 / 2 FROM t WHERE n = 1"), "3");
  EXPECT_EQ(Column("SELECT -7 / 2 FROM t WHERE n = 1"), "-3");
  EXPECT_EQ(Column("SELECT 7.0 / 2 FROM t WHERE n = 1"), "3.5");
}

TEST_F(DialectTest, TextOrdersLowerCaseBeforeUpperCaseOfTheSameLetter) {
  EXPECT_EQ(Column("SELECT s FROM t ORDER BY s"), "NULL,NULL,a,A,b,B");
  EXPECT_EQ(Column("SELECT s FROM t WHERE s > 'a' ORDER BY s"), "A,b,B");
  EXPECT_EQ(Column("SELECT COUNT(*) FROM t WHERE s = 'a'"), "1");
  EXPECT_EQ(Column("SELECT COUNT(*) FROM t WHERE UPPER(s) = 'A'"), "2");
}

}  // namespace
}  // namespace veltra::api_test
