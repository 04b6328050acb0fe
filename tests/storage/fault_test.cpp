// Failures of the file during a commit (EIO, a full disk, a failing fdatasync): the commit
// raises, the header lock is released, and the file opens again in its old state.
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
};

// A commit of one changed page makes, in order: write the journal's record and header, sync
// the journal, write the header ("in progress"), the page and the header ("complete"), sync
// the database, invalidate the journal and sync it. Whatever fails, the commit raises, the file
// is put back to the old state (by the failing process, or by the next one to take the header
// lock when the file refuses even that), nothing asks for a repair, and the session keeps all
// of its changes for a retry.
const FaultCase kCases[] = {
    {"journal write", FaultOp::kWrite, EIO, 0, 30524},
    {"journal sync", FaultOp::kSync, EIO, 0, 30524},
    {"header write EIO", FaultOp::kWrite, EIO, 2, 10462},
    {"header write ENOSPC", FaultOp::kWrite, ENOSPC, 2, 10462},
    {"page write EIO", FaultOp::kWrite, EIO, 3, 10469},
    {"page write ENOSPC", FaultOp::kWrite, ENOSPC, 3, 10469},
    {"final header write", FaultOp::kWrite, EIO, 4, 10462},
    {"database sync", FaultOp::kSync, EIO, 1, 30379},
    {"journal invalidation", FaultOp::kWrite, EIO, 5, 30524},
    {"journal invalidation sync", FaultOp::kSync, EIO, 2, 30524},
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
      EXPECT_FALSE(r.repair_needed);
      EXPECT_EQ(PageByte(*other, no), 1);  // the failed commit is not there
    }
    // Every change stays the session's; the retry writes them all, from plain bytes.
    EXPECT_TRUE(pm->HasChanges(0));
    pm->ApplyChanges(0);
    pm->CloseDatabase();
    OpenResult r;
    auto reopened = OpenDatabase(path, r, password, false, &env);
    EXPECT_EQ(PageByte(*reopened, no), 2);
    EXPECT_FALSE(r.repair_needed);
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
