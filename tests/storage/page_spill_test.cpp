// Changed pages beyond the memory a session may hold go to a scratch file until the commit:
// the commit writes them all, a failed commit gives every one of them back to the session for
// a retry, and cancelling drops them.
#include <gtest/gtest.h>

#include "platform/os/fault_injection_env.h"
#include "storage/disk_fixture.h"

namespace veltra {
namespace {

using namespace test_support;

constexpr int kPages = 40;

TEST(PageSpill, ALargeChangeSetWaitsOnDiskAndCommitsWhole) {
  TestDir dir;
  const std::string path = dir.Path("db.zdb");
  FaultInjectionEnv env;
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    const TZDBPassword password = encrypted ? TZDBPassword{"pw", craRijndael_256} : TZDBPassword{};
    std::vector<int32_t> pages;
    {
      auto created = CreateDatabase(path, password, 4096, 8, &env);
      created->ApplyChanges(0);
    }
    OpenResult shared;
    shared.multi_user = true;
    auto pm = OpenDatabase(path, shared, password, false, &env);
    pm->SetSpillThreshold(4);
    for (int i = 0; i < kPages; ++i) {
      pages.push_back(AddFilledPage(*pm, 0, ptTableRecord, static_cast<uint8_t>(i + 1)));
    }
    EXPECT_GE(pm->SpilledPageCount(0), kPages - 8);
    // A page changed again after it went to the scratch file keeps its latest bytes.
    FillPage(*pm, 0, pages[0], 200);
    EXPECT_EQ(PageByte(*pm, pages[1]), 2);

    // A commit that fails among the page writes leaves a file that opens without repair, and
    // the session every change, spilled ones included.
    FaultRule fail = FaultRule::Fail(FaultOp::kWrite, EIO, 12, -1);
    fail.path_contains = "db.zdb";
    env.AddRule(fail);
    EXPECT_THROW(pm->ApplyChanges(0), EZDBException);
    env.ClearRules();
    EXPECT_TRUE(pm->HasChanges(0));
    EXPECT_GT(pm->SpilledPageCount(0), 0);
    {
      OpenResult r;
      r.multi_user = true;
      auto other = OpenDatabase(path, r, password, false, &env);
      EXPECT_TRUE(other->LockDBHeader());  // the failed commit gave its lock back
      other->UnlockDBHeader();
      EXPECT_FALSE(r.repair_needed);
    }
    pm->ApplyChanges(0);
    EXPECT_FALSE(pm->HasChanges(0));
    EXPECT_EQ(pm->SpilledPageCount(0), 0);
    pm->CloseDatabase();

    OpenResult r;
    auto reopened = OpenDatabase(path, r, password, false, &env);
    EXPECT_FALSE(r.repair_needed);
    EXPECT_EQ(PageByte(*reopened, pages[0]), 200);
    for (int i = 1; i < kPages; ++i) EXPECT_EQ(PageByte(*reopened, pages[i]), i + 1) << i;

    // Cancelled changes go with their scratch pages; the next ones start afresh.
    reopened->SetSpillThreshold(4);
    for (int i = 0; i < kPages; ++i) FillPage(*reopened, 0, pages[i], 7);
    EXPECT_GT(reopened->SpilledPageCount(0), 0);
    reopened->CancelChanges(0);
    EXPECT_EQ(reopened->SpilledPageCount(0), 0);
    EXPECT_EQ(PageByte(*reopened, pages[5]), 6);
    FillPage(*reopened, 0, pages[5], 9);
    reopened->ApplyChanges(0);
    EXPECT_EQ(PageByte(*reopened, pages[5]), 9);
    reopened->CloseDatabase();
  }
}

}  // namespace
}  // namespace veltra
