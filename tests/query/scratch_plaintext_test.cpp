// Rows of an encrypted database that a query sorts past its memory bound never reach the sort's
// run files as plain text. Every byte written to a temporary file is recorded and searched for
// a marker the rows carry; the test also checks that runs were really written. (The overflow
// file of a temporary table is checked the same way in tests/tables/temporary_scratch_test.)
#include <gtest/gtest.h>

#include <string>

#include "engine/query/ao_sort_runs.h"
#include "engine/query/ao_top_row_count.h"
#include "select_fixture.h"
#include "support/scratch_recording_env.h"

namespace veltra::select_test {
namespace {

constexpr char kMarker[] = "RISERVATO7731";

class ScratchPlaintext : public SelectTest {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TZDBDatabase>();
    db_->SetDatabaseName("QDB");
    db_->SetDatabaseFileName(dir_.Path("q.zdb"));
    db_->SetPassword("parola-lunga-1234");
    db_->CreateDatabase();
    db_->Open();
    ctx_.Database = db_.get();
    MakeTable("secret", {{"k", aftInteger}, {"s", aftString, 40}}, {});
    TZDBTable t;
    t.SetDatabaseName("QDB");
    t.SetTableName("secret");
    t.Open();
    db_->StartTransaction();
    TZDBVariant v;
    for (int i = 0; i < 3000; ++i) {
      t.Append();
      v.Clear(bftSignedInt32);
      v.SetAsInteger(i);
      t.SetFieldValue(v, 0, false);
      v.Clear(bftVarchar);
      v.SetAsAnsiString(std::string(kMarker) + " " + std::to_string((i * 7919) % 3000));
      t.SetFieldValue(v, 1, false);
      t.Post();
    }
    db_->Commit();
    t.Close();
  }
  void TearDown() override {
    TZDBAOSQLTopRowCount::SetMemoryBound(bound_);
    SelectTest::TearDown();
  }

  const size_t bound_ = TZDBAOSQLTopRowCount::MemoryBound();
};

TEST_F(ScratchPlaintext, SortRunsHoldNoPlainRows) {
  test_support::ScratchRecordingEnv env;
  ScopedDefaultEnv scoped(&env);
  TZDBAOSQLTopRowCount::SetMemoryBound(16 * 1024);
  const int64_t runs = TZDBAOSortRuns::RunsWritten();
  const Rows rows = Query("SELECT s, k FROM secret ORDER BY s DESC");
  ASSERT_EQ(rows.size(), 3000u);
  EXPECT_EQ(rows.front()[0], std::string(kMarker) + " 999");
  EXPECT_GT(TZDBAOSortRuns::RunsWritten(), runs);
  const std::string written = env.Take();
  EXPECT_GT(written.size(), size_t{3000} * sizeof kMarker);
  EXPECT_EQ(written.find(kMarker), std::string::npos);
}

}  // namespace
}  // namespace veltra::select_test
