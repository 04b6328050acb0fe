// The query component's own refusals: preparing an open query, a failed prepare (which leaves
// no processor and no hold on the database behind), and a parameter data source that leads
// back to the query.
#include "engine/query/query.h"
#include "platform/data/data_source.h"
#include "platform/data/db_error.h"
#include "query_fixture.h"

namespace veltra::query_test {
namespace {

class QueryChecksTest : public StatementTest {};

TEST_F(QueryChecksTest, PrepareRefusesAnOpenQueryAndCleansUpAfterAFailure) {
  Run("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1)");
  TZDBQuery q;
  q.SetDatabaseName(db_name_);
  q.SetSQLText("SELECT a FROM t");
  q.Open();
  std::string message;
  EXPECT_EQ(CodeOf([&] { q.Prepare(); }, &message), 30141);
  EXPECT_EQ(message, "Cannot perform this operation on an open dataset - Native error: 30141");
  EXPECT_TRUE(q.Active());
  EXPECT_FALSE(q.HoldsDatabase(1));
  q.Close();

  // Statements are parsed when they run; what Prepare itself refuses is an empty text, and
  // the hold it took on the database goes with the failure.
  q.SetSQL({});
  EXPECT_EQ(CodeOf([&] { q.Prepare(); }), 30142);
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.StmtHandle(), nullptr);
  EXPECT_FALSE(q.HoldsDatabase(1));
  EXPECT_EQ(db_->DataSetCount(), 0);
}

TEST_F(QueryChecksTest, ADataSourceLeadingBackToTheQueryIsRefused) {
  TZDBQuery a, b;
  TDataSource over_a, over_b;
  over_a.SetDataSet(&a);
  over_b.SetDataSet(&b);
  auto refused = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const EDatabaseError& e) {
      return e.Message();
    }
    return std::string();
  };
  EXPECT_EQ(refused([&] { a.SetDataSource(&over_a); }), "Circular datalinks are not allowed");
  b.SetDataSource(&over_a);
  EXPECT_EQ(refused([&] { a.SetDataSource(&over_b); }), "Circular datalinks are not allowed");
  EXPECT_EQ(a.DataSource(), nullptr);
  b.SetDataSource(nullptr);
}

}  // namespace
}  // namespace veltra::query_test
