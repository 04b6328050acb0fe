// Failures of the file during a commit (EIO, a full disk, a failing fdatasync): the commit
// raises, the header lock is released, and the file opens again.
#include <gtest/gtest.h>

#include "platform/os/fault_injection_env.h"
#include "storage/disk_fixture.h"

namespace veltra {
namespace {

using namespace test_support;

struct FaultCase {
  const char* name;
  FaultOp op;
  int error;
  int64_t skip;  // matching calls of the commit that pass first
  int expected_code;
  bool repair_needed;  // the header was left saying "commit in progress"
  bool changes_kept;   // the session still holds its changes (the pages were not all written)
};

// A commit of one changed page makes, in order: write header, sync, write page, sync,
// write header.
const FaultCase kCases[] = {
    {"header write EIO", FaultOp::kWrite, EIO, 0, 10462, false, true},
    {"header write ENOSPC", FaultOp::kWrite, ENOSPC, 0, 10462, false, true},
    {"first sync", FaultOp::kSync, EIO, 0, 30379, true, true},
    {"page write EIO", FaultOp::kWrite, EIO, 1, 10469, true, true},
    {"page write ENOSPC", FaultOp::kWrite, ENOSPC, 1, 10469, true, true},
    {"second sync", FaultOp::kSync, EIO, 1, 30379, true, false},
    {"final header write", FaultOp::kWrite, EIO, 2, 10462, true, false},
};

class CommitFaultTest : public ::testing::TestWithParam<FaultCase> {
 protected:
  TestDir dir;
};

TEST_P(CommitFaultTest, RaisesReleasesTheLockAndLeavesAFileThatOpens) {
  const FaultCase& c = GetParam();
  const std::string path = dir.Path("db.zdb");
  FaultInjectionEnv env;
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    const TZDBPassword password = encrypted ? TZDBPassword{"pw", craRijndael_256} : TZDBPassword{};
    int32_t no;
    {
      auto created = CreateDatabase(path, password, 4096, 8, &env);
      no = AddFilledPage(*created, 0, ptTableRecord, 1);
      created->ApplyChanges(0);
    }
    // Shared opens, so that a second handle can look at the file meanwhile.
    OpenResult shared;
    shared.multi_user = true;
    auto pm = OpenDatabase(path, shared, password, false, &env);
    FillPage(*pm, 0, no, 2);

    env.AddRule(FaultRule::Fail(c.op, c.error, c.skip, -1));
    try {
      pm->ApplyChanges(0);
      FAIL() << "the commit did not raise";
    } catch (const EZDBException& e) {
      EXPECT_EQ(e.NativeError(), c.expected_code) << e.Message();
    }
    env.ClearRules();
    // The cached page is plain whatever the write did.
    EXPECT_EQ(PageByte(*pm, no), 2);
    // The lock is free: another handle of this process can take it.
    {
      OpenResult r;
      r.multi_user = true;
      auto other = OpenDatabase(path, r, password, false, &env);
      EXPECT_TRUE(other->LockDBHeader());
      other->UnlockDBHeader();
      EXPECT_EQ(r.repair_needed, c.repair_needed);
      const uint8_t seen = PageByte(*other, no);
      EXPECT_TRUE(seen == 1 || seen == 2) << int{seen};
    }
    // Pages not written stay the session's; the retry writes them, from plain bytes.
    EXPECT_EQ(pm->HasChanges(0), c.changes_kept);
    pm->ApplyChanges(0);
    pm->CloseDatabase();
    OpenResult r;
    auto reopened = OpenDatabase(path, r, password, false, &env);
    EXPECT_EQ(PageByte(*reopened, no), 2);
    EXPECT_EQ(r.repair_needed, c.repair_needed);  // evidence of the failed commit is kept
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, CommitFaultTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

TEST(AllocationFault, FailedGrowthReleasesTheLockAndKeepsTheFileUsable) {
  TestDir dir;
  const std::string path = dir.Path("db.zdb");
  FaultInjectionEnv env;
  auto pm = CreateDatabase(path, {}, 4096, 8, &env);
  env.AddRule(FaultRule::Fail(FaultOp::kTruncate, ENOSPC, 0, -1));
  EXPECT_EQ(ErrorCodeOf([&] { pm->AddPage(0, ptTableRecord); }), 30370);
  env.ClearRules();
  EXPECT_FALSE(pm->HasChanges(0));
  const int32_t no = AddFilledPage(*pm, 0, ptTableRecord, 9);
  EXPECT_EQ(no, 2);
  pm->ApplyChanges(0);
  pm->CloseDatabase();
  OpenResult r;
  auto reopened = OpenDatabase(path, r, {}, false, &env);
  EXPECT_FALSE(r.repair_needed);
  EXPECT_EQ(PageByte(*reopened, no), 9);
}

}  // namespace
}  // namespace veltra
