// Commits interrupted by a killed process and by a power loss, and two processes allocating
// in one file at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "engine/storage/commit_journal.h"
#include "platform/os/fault_injection_env.h"
#include "platform/os/timing.h"
#include "storage/disk_fixture.h"
#include "storage/map_checker.h"
#include "storage/pages_worker.h"

namespace veltra {
namespace {

using namespace test_support;

void CreateCommitLoopDatabase(const std::string& path, Env* env = nullptr) {
  auto pm = CreateDatabase(path, {}, 1024, 4, env);
  for (int i = 0; i < kCommitLoopPages; ++i) {
    ASSERT_EQ(AddFilledPage(*pm, 0, ptTableRecord, 0), 2 + i);
  }
  pm->ApplyChanges(0);
}

// The value every data page holds, or -1 when they differ (a torn commit) or a page is not
// filled with one value.
int64_t CommonValue(TZDBPageManager& pm) {
  int64_t common = -2;
  for (int32_t p = 2; p < 2 + kCommitLoopPages; ++p) {
    TZDBPageHolder page(&pm, pm.GetPage(0, p));
    uint32_t first;
    std::memcpy(&first, page->PageData(), 4);
    for (int off = 0; off + 4 <= page->PageDataSize(); off += 4) {
      if (std::memcmp(page->PageData() + off, &first, 4) != 0) return -1;
    }
    if (common != -2 && common != first) return -1;
    common = first;
  }
  return common;
}

TEST(CrashTest, KilledCommitLoopLeavesTheLastCommitWithoutRepair) {
  TestDir dir;
  const std::string path = dir.Path("db.zdb");
  CreateCommitLoopDatabase(path);
  std::mt19937 rng(2024);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  int runs = 0;
  int64_t last_seen = 0;
  while (runs < 60 && std::chrono::steady_clock::now() < deadline) {
    auto child = SpawnPagesWorker("commit-loop", {path});
    ASSERT_TRUE(child);
    std::string line;
    ASSERT_TRUE(child->ReadLine(&line, 20000).IsOk());
    ASSERT_EQ(line.rfind("committed ", 0), 0u) << line;
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    KillWorker(*child);
    int64_t last_committed = std::stoll(line.substr(10));
    for (const auto& l : ReadAllLines(*child, 2000)) {
      ASSERT_EQ(l.rfind("committed ", 0), 0u) << l;
      last_committed = std::stoll(l.substr(10));
    }
    ASSERT_GE(last_committed, last_seen);
    ++runs;

    OpenResult r;
    auto pm = OpenDatabase(path, r);
    EXPECT_FALSE(r.repair_needed) << "run " << runs;
    // The last commit reported, or the one the kill interrupted after it was written: every
    // page of one commit, never a mixture.
    const int64_t value = CommonValue(*pm);
    ASSERT_TRUE(value == last_committed || value == last_committed + 1)
        << "pages show " << value << ", last reported commit " << last_committed;
    for (int32_t p = 2; p < 2 + kCommitLoopPages; ++p) {
      ASSERT_TRUE(pm->FreeSpaceManager()->GetPageUsageFromPFS(p)) << p;
    }
    last_seen = value;
  }
  EXPECT_GE(runs, 10);
  RecordProperty("runs", runs);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A commit stopped by a power loss at any write: whatever subset of the writes not yet synced
// reached the disk (of the database and of its journal), in whatever order, reopening finds
// all pages of the old state or all of the new, and asks for no repair.
TEST(CrashTest, PowerLossLeavesTheOldOrTheNewPagesWithoutRepair) {
  TestDir dir;
  const std::string base = dir.Path("base.zdb");
  CreateCommitLoopDatabase(base);
  const std::string base_bytes = ReadWholeFile(base);
  const std::string path = dir.Path("db.zdb");
  const std::string check = dir.Path("check.zdb");
  const std::string journal = TZDBCommitJournal::PathFor(path);
  std::mt19937 rng(77);
  int old_state = 0, new_state = 0;
  for (int trial = 0; trial < 90; ++trial) {
    WriteFile(path, base_bytes);
    std::remove(journal.c_str());
    FaultInjectionEnv env;
    env.SetRecording(true);
    {
      OpenResult r;
      auto pm = OpenDatabase(path, r, {}, false, &env);
      for (int32_t p = 2; p < 2 + kCommitLoopPages; ++p) FillPage(*pm, 0, p, 7);
      AddFilledPage(*pm, 0, ptTableBlob, 7);  // a growth of the file inside the transaction
      if (trial % 2 == 1) pm->RemovePage(0, 2 + kCommitLoopPages - 1);
      // The machine stops at a random write of the commit (of either file): that write and
      // all after it never happen; or it stops after the commit returned.
      const int64_t stop_at = static_cast<int64_t>(rng() % 16);
      if (stop_at < 14) {
        env.AddRule(FaultRule::Fail(FaultOp::kWrite, EIO, stop_at, -1));
        env.AddRule(FaultRule::Fail(FaultOp::kTruncate, EIO, stop_at, -1));
        env.AddRule(FaultRule::Fail(FaultOp::kSync, EIO, stop_at, -1));
      }
      try {
        pm->ApplyChanges(0);
      } catch (const EZDBException&) {
      }
      const UnsyncedPolicy policies[] = {UnsyncedPolicy::kDropAll, UnsyncedPolicy::kKeepAll,
                                         UnsyncedPolicy::kRandomSubset};
      const UnsyncedPolicy policy = policies[trial % 3];
      WriteFile(check, env.PowerLossImage(path, policy, static_cast<uint64_t>(rng())));
      WriteFile(TZDBCommitJournal::PathFor(check),
                env.PowerLossImage(journal, policy, static_cast<uint64_t>(rng())));
      env.ClearRules();
      pm->CancelChanges(0);
    }
    OpenResult r;
    auto pm = OpenDatabase(check, r);
    ASSERT_FALSE(r.repair_needed) << "trial " << trial;
    int64_t value = -1;
    try {
      value = CommonValue(*pm);
    } catch (const EZDBException& e) {
      if (trial % 2 == 0) ADD_FAILURE() << "trial " << trial << ": " << e.Message();
    }
    if (trial % 2 == 1 && value == -1) {
      // The last data page was freed by the commit: the others must agree.
      std::set<uint8_t> seen;
      for (int32_t p = 2; p < 2 + kCommitLoopPages - 1; ++p) seen.insert(PageByte(*pm, p));
      ASSERT_EQ(seen.size(), 1u) << "trial " << trial;
      value = *seen.begin() == 7 ? 0x07070707 : 0;
      EXPECT_FALSE(pm->FreeSpaceManager()->GetPageUsageFromPFS(2 + kCommitLoopPages - 1) &&
                   value == 0x07070707)
          << "trial " << trial << ": new pages but the freed page still in use";
    }
    ASSERT_TRUE(value == 0 || value == 0x07070707) << "trial " << trial << " value " << value;
    (value == 0 ? old_state : new_state)++;
  }
  EXPECT_GT(old_state, 0);
  EXPECT_GT(new_state, 0);
}

// Two processes add and free pages in one shared file at once: no page is handed to both, and
// the maps afterwards mark exactly the pages they hold.
TEST(MultiProcessTest, ConcurrentAllocationNeverSharesAPage) {
  TestDir dir;
  const std::string path = dir.Path("db.zdb");
  CreateDatabase(path, {}, 512, 4)->CloseDatabase();
  auto a = SpawnPagesWorker("alloc-loop", {path, "1", "120", "11"});
  auto b = SpawnPagesWorker("alloc-loop", {path, "2", "120", "22"});
  ASSERT_TRUE(a && b);
  std::set<int32_t> all;
  size_t total = 0;
  for (auto* child : {a.get(), b.get()}) {
    const auto lines = ReadAllLines(*child, 60000);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].rfind("pages", 0), 0u) << lines[0];
    std::istringstream in(lines[0].substr(5));
    for (int32_t p; in >> p;) {
      all.insert(p);
      ++total;
    }
    int status = 0;
    child->Wait(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(all.size(), total) << "a page was handed to both processes";
  EXPECT_GT(total, 80u);
  ExpectMapsMatch(ReadWholeFile(path), all);
}

}  // namespace
}  // namespace veltra
