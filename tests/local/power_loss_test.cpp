// Power loss at the table level: a transaction of the campaign workload runs over the recording
// file layer, the machine "stops" at a random write (or after the commit), and the files are
// rebuilt as a disk may have kept them: only what was synced, everything written, or a random
// subset of the unsynced writes in a random order, for the database and its journal alike.
// Reopening must find the table exactly as before the transaction or exactly as after it.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/storage/commit_journal.h"
#include "local/campaign_workload.h"
#include "platform/os/fault_injection_env.h"

namespace veltra::campaign {
namespace {

constexpr uint32_t kSeed = 5;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class PowerLoss : public ::testing::TestWithParam<std::string> {
 protected:
  test_support::TestDir dir_;
};

TEST_P(PowerLoss, ReopeningFindsTheOldOrTheNewTableNeverAMixture) {
  const std::string password = GetParam();
  // A base with some history, so that the transactions update and delete too.
  const std::string base = dir_.Path("base.zdb");
  local_test::CreateFile(base, password);
  constexpr int64_t kBefore = 6;
  {
    auto s = ConnectWithPassword(base, password);
    CreateTable(s.get(), "T");
    for (int64_t t = 1; t <= kBefore; ++t) RunTransaction(s.get(), kSeed, t, false);
  }
  const std::string base_bytes = ReadAll(base);
  std::mt19937 rng(99);
  int old_state = 0, new_state = 0;
  const UnsyncedPolicy policies[] = {UnsyncedPolicy::kDropAll, UnsyncedPolicy::kKeepAll,
                                     UnsyncedPolicy::kRandomSubset};
  for (int trial = 0; trial < 36; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const int64_t t = kBefore + 1 + trial % 5;  // transactions of different shapes
    const std::string path = dir_.Path("t" + std::to_string(trial) + ".zdb");
    const std::string check = dir_.Path("check" + std::to_string(trial) + ".zdb");
    // The database as it was after t - 1 commits.
    WriteAll(path, base_bytes);
    {
      auto s = ConnectWithPassword(path, password);
      for (int64_t u = kBefore + 1; u < t; ++u) RunTransaction(s.get(), kSeed, u, false);
    }
    const UnsyncedPolicy policy = policies[trial % 3];
    {
      FaultInjectionEnv env;
      ScopedDefaultEnv use(&env);
      env.SetRecording(true);
      auto s = ConnectWithPassword(path, password);
      // The machine stops at a random write: that write and all later ones never happen.
      const int64_t stop = static_cast<int64_t>(rng() % 60);
      if (trial % 4 != 3) {
        for (FaultOp op : {FaultOp::kWrite, FaultOp::kSync, FaultOp::kTruncate}) {
          env.AddRule(FaultRule::Fail(op, EIO, stop, -1));
        }
      }
      try {
        RunTransaction(s.get(), kSeed, t, false);
      } catch (const Exception&) {
      }
      WriteAll(check, env.PowerLossImage(path, policy, rng()));
      WriteAll(TZDBCommitJournal::PathFor(check),
               env.PowerLossImage(TZDBCommitJournal::PathFor(path), policy, rng()));
      env.ClearRules();
      try {
        s->Rollback();
      } catch (const Exception&) {
      }
    }
    auto s = ConnectWithPassword(check, password);
    EXPECT_FALSE(s->RepairNeeded());
    const std::string before = Compare(s.get(), "T", ModelAfter(kSeed, t - 1));
    const std::string after = Compare(s.get(), "T", ModelAfter(kSeed, t));
    ASSERT_TRUE(before.empty() || after.empty())
        << "neither the old state (" << before << ") nor the new (" << after << ")";
    (before.empty() ? old_state : new_state)++;
  }
  EXPECT_GT(old_state, 0);
  EXPECT_GT(new_state, 0);
  std::cout << "[power loss] " << (password.empty() ? "stored" : "encrypted") << ": old state "
            << old_state << ", new state " << new_state << ", mixtures 0\n";
}

INSTANTIATE_TEST_SUITE_P(Databases, PowerLoss, ::testing::Values("", "segreto"),
                         [](const auto& info) {
                           return std::string(info.param.empty() ? "stored" : "encrypted");
                         });

}  // namespace
}  // namespace veltra::campaign
