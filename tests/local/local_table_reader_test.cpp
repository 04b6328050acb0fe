// The local engine's bulk table reader: the walk in stored order hands every record once, holds
// the table's lock while it visits and never while the caller works between runs, ends a run
// early only where the page read ahead is used up, and stops at once; the collected view holds
// every record.
#include "engine/local/local_table_reader.h"

#include "engine/tables/table_data.h"
#include "local_fixture.h"

namespace veltra::local_test {
namespace {

class LocalTableReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = CreateOrdersFile(dir_.Path("reader.zdb"));
    for (int i = 0; i < kRecords; ++i)
      ASSERT_EQ(Insert(Orders(), {"voce" + std::to_string(i), 1.0 + i, ""}), 0);
  }
  TZDBLocalCursor* Orders() { return file_.orders.get(); }
  bool Locked() { return Orders()->TableData()->LockHeldByThisThread(); }

  static constexpr int kRecords = 300;  // several stored pages
  test_support::TestDir dir_;
  TOrdersFile file_;
};

TEST_F(LocalTableReaderTest, WalksEveryRecordOnceUnderTheLockInRunsOfWholePages) {
  TZDBLocalTableReader reader(*Orders());
  EXPECT_GE(reader.RecordSize(), 1u);
  // Every record asks for the run to end: each run then is one page read ahead.
  std::vector<int> runs{0};
  bool visited_unlocked = false;
  bool after_run_locked = false;
  reader.WalkStored(
      [&](const uint8_t* record) {
        EXPECT_NE(record, nullptr);
        visited_unlocked |= !Locked();
        ++runs.back();
        return TZDBWalkStep::EndRun;
      },
      [&] {
        after_run_locked |= Locked();
        runs.push_back(0);
      });
  EXPECT_FALSE(visited_unlocked);
  EXPECT_FALSE(after_run_locked);
  int total = 0;
  for (int n : runs) total += n;
  EXPECT_EQ(total, kRecords);
  // More than one page, and no run cut inside a page: the first runs hold several records.
  ASSERT_GT(runs.size(), 2u);
  EXPECT_GT(runs.front(), 1);
}

TEST_F(LocalTableReaderTest, StopsAtOnceAndCollectsTheWholeView) {
  TZDBLocalTableReader reader(*Orders());
  int visits = 0;
  int after_runs = 0;
  reader.WalkStored(
      [&](const uint8_t*) { return ++visits == 5 ? TZDBWalkStep::Stop : TZDBWalkStep::Next; },
      [&] { ++after_runs; });
  EXPECT_EQ(visits, 5);
  EXPECT_EQ(after_runs, 1);

  std::vector<TZDBPageItemID> ids;
  ASSERT_TRUE(reader.CollectView(ids));
  EXPECT_EQ(ids.size(), static_cast<size_t>(kRecords));
  EXPECT_EQ(reader.PlanRoute(), TZDBViewScanPlan::FullScan);
}

}  // namespace
}  // namespace veltra::local_test
