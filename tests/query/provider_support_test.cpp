// A dataset driven by a data provider: quoting, changes handed to OnUpdateRecord, transactions
// held on the database, resetting, and statements run through a query on the same database.
#include "engine/components/statement_runner.h"
#include "engine/query/query_statement_runner.h"
#include "platform/data/params.h"
#include "query_fixture.h"

namespace veltra::query_test {
namespace {

class ProviderSupportTest : public StatementTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    InstallQueryStatementRunner();
    Run("CREATE TABLE acquisti (id INTEGER, negozio VARCHAR(20))");
    Run("INSERT INTO acquisti VALUES (1, 'Amazon')");
    table_ = OpenTable("acquisti");
  }
  void TearDown() override {
    table_.reset();
    StatementTest::TearDown();
  }
  IProviderSupport& Provider() { return *table_; }

  std::unique_ptr<TZDBTable> table_;
};

TEST_F(ProviderSupportTest, DescribesItselfAndHandsChangesToTheApplication) {
  EXPECT_TRUE(Provider().PSIsSQLSupported());
  EXPECT_TRUE(Provider().PSIsSQLBased());
  EXPECT_EQ(Provider().PSGetQuoteChar(), '`');
  // Without a handler the provider applies the change itself.
  EXPECT_FALSE(Provider().PSUpdateRecord(ukInsert, table_.get()));
  std::vector<std::pair<TDataSet*, TUpdateKind>> asked;
  TUpdateAction answer = uaSkip;
  table_->OnUpdateRecord = [&](TDataSet* delta, TUpdateKind kind, TUpdateAction& action) {
    EXPECT_EQ(action, uaFail);  // the handler starts from "failed"
    asked.emplace_back(delta, kind);
    action = answer;
  };
  EXPECT_FALSE(Provider().PSUpdateRecord(ukModify, table_.get()));
  answer = uaApplied;
  EXPECT_TRUE(Provider().PSUpdateRecord(ukDelete, table_.get()));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].first, table_.get());
  EXPECT_EQ(asked[1].second, ukDelete);

  // Reset reads the records again: a row added meanwhile shows.
  Run("INSERT INTO acquisti VALUES (2, 'Ebay')");
  Provider().PSReset();
  EXPECT_TRUE(table_->Active());
  EXPECT_EQ(table_->RecordCount(), 2);
}

TEST_F(ProviderSupportTest, TransactionsHoldTheDatabaseUntilTheyEnd) {
  EXPECT_FALSE(Provider().PSInTransaction());
  Provider().PSStartTransaction();
  EXPECT_TRUE(table_->HoldsDatabase(kDBFlagTransaction));
  EXPECT_TRUE(Provider().PSInTransaction());
  EXPECT_TRUE(db_->InTransaction());
  // A second start fails and keeps the running transaction's hold.
  EXPECT_ANY_THROW(Provider().PSStartTransaction());
  EXPECT_TRUE(table_->HoldsDatabase(kDBFlagTransaction));
  table_->AppendRecord({Variant::FromInteger(2), Variant::FromString("Ebay")});
  Provider().PSEndTransaction(false);
  EXPECT_FALSE(table_->HoldsDatabase(kDBFlagTransaction));
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(Rows("acquisti"), (std::vector<std::string>{"1|Amazon"}));

  Provider().PSStartTransaction();
  table_->AppendRecord({Variant::FromInteger(3), Variant::FromString("Zalando")});
  Provider().PSEndTransaction(true);
  EXPECT_FALSE(table_->HoldsDatabase(kDBFlagTransaction));
  EXPECT_EQ(Rows("acquisti"), (std::vector<std::string>{"1|Amazon", "3|Zalando"}));

  // A closed dataset: no cursor, so no transaction of its own to report.
  table_->Close();
  EXPECT_FALSE(Provider().PSInTransaction());
}

TEST_F(ProviderSupportTest, ExecutesStatementsWithParametersOnItsDatabase) {
  TParams params;
  params.CreateParam(ftInteger, "ID", ptInput)->SetAsInteger(7);
  params.CreateParam(ftString, "SHOP", ptInput)->SetAsString("Ikea");
  EXPECT_EQ(Provider().PSExecuteStatement("INSERT INTO acquisti VALUES (:ID, :SHOP)", &params), 1);
  EXPECT_EQ(Provider().PSExecuteStatement("UPDATE acquisti SET negozio = 'X'", nullptr), 2);
  EXPECT_EQ(Rows("acquisti"), (std::vector<std::string>{"1|X", "7|X"}));

  // Without the query layer installed a statement cannot run.
  SetZDBStatementRunner(nullptr);
  EXPECT_EQ(CodeOf([&] { Provider().PSExecuteStatement("DELETE FROM acquisti", nullptr); }), 20646);
  InstallQueryStatementRunner();
  EXPECT_EQ(Rows("acquisti").size(), 2u);
}

}  // namespace
}  // namespace veltra::query_test
