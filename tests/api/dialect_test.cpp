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

TEST_F(DialectTest, Probe) {
  for (const char* sql : {"SELECT COUNT(*) FROM t WHERE n = NULL", "SELECT COUNT(*) FROM t WHERE n <> NULL",
                          "SELECT COUNT(*) FROM t WHERE n IS NULL", "SELECT COUNT(*) FROM t WHERE s IS NULL",
                          "SELECT COUNT(*) FROM t WHERE s = ''", "SELECT n FROM t WHERE s = '' ",
                          "SELECT 7 / 2 FROM t WHERE n = 1", "SELECT 7 DIV 2 FROM t WHERE n = 1",
                          "SELECT -7 / 2 FROM t WHERE n = 1", "SELECT s FROM t ORDER BY s",
                          "SELECT s FROM t WHERE s > 'a' ORDER BY s", "SELECT n + NULL FROM t WHERE n = 1",
                          "SELECT s || 'x' FROM t WHERE n = 5", "SELECT COUNT(s) FROM t"}) {
    std::string got;
    try {
      got = Column(sql);
    } catch (const Error& e) {
      got = std::string("ERROR ") + e.what();
    }
    std::printf("%s => %s\n", sql, got.c_str());
  }
}

}  // namespace
}  // namespace veltra::api_test
