// Every I/O call of a transaction fails in turn: each write, sync, read and truncate the
// transaction makes (inserts, updates and deletes with BLOBs, then a flushed commit) fails once,
// and, in a second round, from that call on for good (the disk gone). Whatever fails, the
// outcome is what was reported: a commit that returned is on disk after reopening, a transaction
// whose commit (or any step before it) raised is rolled back to the old rows, and the session
// then closes without an error. Plain and encrypted databases alike.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/storage/commit_journal.h"
#include "local/campaign_workload.h"
#include "platform/os/fault_injection_env.h"

namespace veltra::campaign {
namespace {

constexpr uint32_t kSeed = 11;
constexpr int64_t kBefore = 4;  // transactions committed before the one under test

class IoFaultCampaign : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    base_ = dir_.Path("base.zdb");
    local_test::CreateFile(base_, GetParam());
    auto s = ConnectWithPassword(base_, GetParam());
    CreateTable(s.get(), "T");
    for (int64_t t = 1; t <= kBefore; ++t) RunTransaction(s.get(), kSeed, t, true);
  }

  // A fresh copy of the base database (it has no journal between transactions).
  std::string FreshCopy(const std::string& name) {
    const std::string path = dir_.Path(name);
    std::filesystem::copy_file(base_, path, std::filesystem::copy_options::overwrite_existing);
    return path;
  }

  test_support::TestDir dir_;
  std::string base_;
};

TEST_P(IoFaultCampaign, WhatACommitReportsIsWhatTheFileHolds) {
  const std::string& password = GetParam();
  const int64_t t = kBefore + 1;
  const FaultOp kinds[] = {FaultOp::kWrite, FaultOp::kSync, FaultOp::kRead, FaultOp::kTruncate};
  const char* kind_names[] = {"write", "sync", "read", "truncate"};

  // How many calls of each kind the transaction makes when nothing fails.
  int64_t calls[4] = {};
  {
    const std::string path = FreshCopy("count.zdb");
    FaultInjectionEnv env;
    ScopedDefaultEnv use(&env);
    auto s = ConnectWithPassword(path, password);
    int64_t before[4];
    for (int i = 0; i < 4; ++i) before[i] = env.CallCount(kinds[i]);
    RunTransaction(s.get(), kSeed, t, true);
    for (int i = 0; i < 4; ++i) calls[i] = env.CallCount(kinds[i]) - before[i];
  }
  ASSERT_GT(calls[0], 0);
  ASSERT_GT(calls[1], 0);

  int trials = 0, committed = 0, rolled_back = 0;
  for (int i = 0; i < 4; ++i) {
    for (int64_t k = 0; k < calls[i]; ++k) {
      for (const int64_t times : {int64_t{1}, int64_t{-1}}) {
        SCOPED_TRACE(std::string(kind_names[i]) + " " + std::to_string(k) +
                     (times < 0 ? " and every later one" : " alone") + " fails");
        const std::string path = FreshCopy("trial.zdb");
        std::filesystem::remove(TZDBCommitJournal::PathFor(path));
        bool raised = false;
        {
          FaultInjectionEnv env;
          ScopedDefaultEnv use(&env);
          auto s = ConnectWithPassword(path, password);
          env.AddRule(FaultRule::Fail(kinds[i], EIO, k, times));
          try {
            RunTransaction(s.get(), kSeed, t, true);
          } catch (const Exception& e) {
            raised = true;
            EXPECT_TRUE(s->InTransaction()) << "a failed commit closed its transaction: " << e.what();
          }
          if (!raised) {
            EXPECT_FALSE(s->InTransaction());
          }
          // The disk comes back; the way out of a failed transaction is a rollback, and the
          // session closes cleanly after any failure.
          env.ClearRules();
          if (raised) {
            EXPECT_NO_THROW(s->Rollback());
          }
          EXPECT_NO_THROW(s->SetConnected(false));
        }
        ++trials;
        (raised ? rolled_back : committed)++;
        auto s = ConnectWithPassword(path, password);
        EXPECT_FALSE(s->RepairNeeded());
        const std::string diff = Compare(s.get(), "T", ModelAfter(kSeed, raised ? t - 1 : t));
        ASSERT_TRUE(diff.empty()) << (raised ? "a transaction reported failed left: "
                                             : "a commit reported done is not what the file holds: ")
                                  << diff;
      }
    }
  }
  EXPECT_GT(committed, 0);
  EXPECT_GT(rolled_back, 0);
  std::cout << "[io faults] " << (password.empty() ? "stored" : "encrypted") << ": " << trials
            << " trials (writes " << calls[0] << ", syncs " << calls[1] << ", reads " << calls[2]
            << ", truncates " << calls[3] << "), committed " << committed << ", rolled back "
            << rolled_back << ", anomalies 0\n";
}

INSTANTIATE_TEST_SUITE_P(Databases, IoFaultCampaign, ::testing::Values("", "segreto"),
                         [](const auto& info) {
                           return std::string(info.param.empty() ? "stored" : "encrypted");
                         });

}  // namespace
}  // namespace veltra::campaign
