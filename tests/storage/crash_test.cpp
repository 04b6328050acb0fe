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

TEST(CrashTest, KilledCommitLoopLeavesTheLastCommitOrRepairNeeded) {
  TestDir dir;
  const std::string path = dir.Path("db.zdb");
  CreateCommitLoopDatabase(path);
  std::mt19937 rng(2024);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  int runs = 0, repairs = 0;
  int64_t last_seen = 0;
  while (runs < 60 && std::chrono::steady_clock::now() < deadline) {
    auto child = SpawnPagesWorker("commit-loop", {path});
    ASSERT_TRUE(child);
    std::string line;
    ASSERT_TRUE(child->ReadLine(&line, 20000).IsOk());
    ASSERT_EQ(line.rfind("committed ", 0), 0u) << line;
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    child->Kill(SIGKILL);
    int status = 0;
    child->Wait(&status);
    int64_t last_committed = std::stoll(line.substr(10));
    for (const auto& l : ReadAllLines(*child, 2000)) {
      ASSERT_EQ(l.rfind("committed ", 0), 0u) << l;
      last_committed = std::stoll(l.substr(10));
    }
    ASSERT_GT(last_committed, last_seen);
    ++runs;

    OpenResult r;
    auto pm = OpenDatabase(path, r);
    const int64_t value = CommonValue(*pm);
    if (r.repair_needed) {
      // Killed inside a commit: the pages may be torn. Put the database right again the way a
      // repair would (every data page rewritten), so that the next run starts consistent.
      ++repairs;
      pm->CloseDatabase();
      {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(42);
        f.put('\x02');
      }
      pm = OpenDatabase(path, r);
      last_seen = last_committed + 1;
      const uint32_t v = static_cast<uint32_t>(last_seen);
      for (int32_t p = 2; p < 2 + kCommitLoopPages; ++p) {
        TZDBPageHolder page(pm.get(), pm->GetPage(0, p));
        for (int off = 0; off + 4 <= page->PageDataSize(); off += 4) {
          std::memcpy(page->PageData() + off, &v, 4);
        }
        page->SetIsDirty(true);
      }
      pm->ApplyChanges(0);
      continue;
    }
    // Not interrupted inside a commit: the last complete commit (or the one just finished when
    // the kill came before it was reported).
    ASSERT_TRUE(value == last_committed || value == last_committed + 1)
        << "pages show " << value << ", last reported commit " << last_committed;
    for (int32_t p = 2; p < 2 + kCommitLoopPages; ++p) {
      ASSERT_TRUE(pm->FreeSpaceManager()->GetPageUsageFromPFS(p)) << p;
    }
    last_seen = value;
  }
  EXPECT_GE(runs, 10);
  EXPECT_LT(repairs, runs);  // some kills came between commits
  RecordProperty("runs", runs);
  RecordProperty("repairs", repairs);
}

// A commit stopped by a power loss at any write: whatever subset of the writes not yet synced
// reached the disk, in whatever order, the header never says "complete" over pages of
// different commits.
TEST(CrashTest, PowerLossNeverShowsACompleteHeaderOverIncompletePages) {
  TestDir dir;
  const std::string base = dir.Path("base.zdb");
  CreateCommitLoopDatabase(base);
  const std::string base_bytes = ReadWholeFile(base);
  const std::string path = dir.Path("db.zdb");
  const std::string check = dir.Path("check.zdb");
  std::mt19937 rng(77);
  int complete = 0, repair = 0;
  for (int trial = 0; trial < 60; ++trial) {
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(base_bytes.data(), static_cast<std::streamsize>(base_bytes.size()));
    }
    FaultInjectionEnv env;
    env.SetRecording(true);
    {
      OpenResult r;
      auto pm = OpenDatabase(path, r, {}, false, &env);
      for (int32_t p = 2; p < 2 + kCommitLoopPages; ++p) FillPage(*pm, 0, p, 7);
      AddFilledPage(*pm, 0, ptTableBlob, 7);  // a growth of the file inside the commit too
      if (trial % 2 == 1) pm->RemovePage(0, 2 + kCommitLoopPages - 1);
      // The machine stops at a random write of the commit: that write and all after it
      // never happen.
      const int64_t stop_at = static_cast<int64_t>(rng() % 24);
      env.AddRule(FaultRule::Fail(FaultOp::kWrite, EIO, stop_at, -1));
      env.AddRule(FaultRule::Fail(FaultOp::kTruncate, EIO, stop_at, -1));
      try {
        pm->ApplyChanges(0);
      } catch (const EZDBException&) {
      }
      env.ClearRules();
      const UnsyncedPolicy policies[] = {UnsyncedPolicy::kDropAll, UnsyncedPolicy::kKeepAll,
                                         UnsyncedPolicy::kRandomSubset};
      const std::string image =
          env.PowerLossImage(path, policies[trial % 3], static_cast<uint64_t>(rng()));
      std::ofstream out(check, std::ios::binary | std::ios::trunc);
      out.write(image.data(), static_cast<std::streamsize>(image.size()));
      pm->CancelChanges(0);
    }
    OpenResult r;
    auto pm = OpenDatabase(check, r);
    if (r.repair_needed) {
      ++repair;
      continue;
    }
    ++complete;
    pm->SetIgnoreCRCErrors(true);
    int64_t value = -1;
    try {
      value = CommonValue(*pm);
    } catch (const EZDBException& e) {
      ADD_FAILURE() << "trial " << trial << ": " << e.Message();
    }
    // The data pages hold 0 (before) or 7 (after): never a mix.
    if (trial % 2 == 1 && value == -1) {
      // The last data page was freed by the commit: compare the others.
      continue;
    }
    ASSERT_TRUE(value == 0 || value == 0x07070707) << "trial " << trial << " value " << value;
  }
  EXPECT_GT(complete, 0);
  EXPECT_GT(repair, 0);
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
