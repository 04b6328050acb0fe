// A commit reads the old bytes of consecutive pages into the journal a run at a time, writes
// consecutive pages in one call, and keeps the pages it wrote aside until it is durable. These
// tests aim at what that can get wrong: a record of the journal holding another page's bytes
// (a run broken by a gap in the page numbers), a read or write failing in the middle of a run,
// and a failed commit giving the session back pages that are not as they were before it.
#include <gtest/gtest.h>

#include <functional>

#include "engine/storage/commit_journal.h"
#include "platform/os/fault_injection_env.h"
#include "storage/disk_fixture.h"

namespace veltra {
namespace {

using namespace test_support;

// Seven consecutive pages, page i holding 10 + i, committed; page 3 is left out of later
// changes, so the changed pages make two runs (0-2 and 4-6).
struct Pages {
  std::string path;
  std::vector<int32_t> no;
};

Pages CommittedPages(TestDir& dir) {
  Pages p{dir.Path("db.zdb"), {}};
  auto pm = CreateDatabase(p.path);
  for (int i = 0; i < 7; ++i) {
    p.no.push_back(AddFilledPage(*pm, 0, ptTableRecord, static_cast<uint8_t>(10 + i)));
  }
  pm->ApplyChanges(0);
  for (int i = 1; i < 7; ++i) EXPECT_EQ(p.no[i], p.no[0] + i);
  return p;
}

void ChangeAllButThird(TZDBPageManager& pm, const Pages& p, uint8_t base) {
  for (int i = 0; i < 7; ++i) {
    if (i != 3) FillPage(pm, 0, p.no[i], static_cast<uint8_t>(base + i));
  }
}

// What another handle finds in the file (beside the tests' own, open in multi-user mode).
void ExpectStored(const Pages& p, uint8_t base) {
  OpenResult r;
  r.multi_user = true;
  auto check = OpenDatabase(p.path, r);
  EXPECT_FALSE(r.repair_needed);
  for (int i = 0; i < 7; ++i) {
    const int expected = i == 3 ? 13 : base + i;
    EXPECT_EQ(PageByte(*check, p.no[i]), expected) << "page " << i;
  }
}

// The journal left by a commit that stops among its page writes (and cannot roll itself
// back) puts every page back with its own old bytes, on both sides of the gap.
// Commits the session's changes with the skip-th operation that Rule(skip) names failing, for
// skip = 0, 1, ... (at most 100) until a commit goes through; after each failed commit,
// Check looks at what it left. Answers the number of failed commits; Committed says whether
// one went through.
int CommitWithEachFailing(TZDBPageManager& pm, FaultInjectionEnv& env,
                          const std::function<FaultRule(int64_t)>& Rule,
                          const std::function<void()>& Check, bool& Committed) {
  int failures = 0;
  Committed = false;
  for (int64_t skip = 0; skip < 100; ++skip) {
    SCOPED_TRACE(skip);
    env.AddRule(Rule(skip));
    try {
      pm.ApplyChanges(0);
      Committed = true;
    } catch (const EZDBException&) {
      ++failures;
    }
    env.ClearRules();
    if (Committed) break;
    Check();
  }
  return failures;
}

TEST(CommitRunsTest, AJournalOfRunsAcrossAGapRestoresEachPageItsOwnBytes) {
  TestDir dir;
  const Pages p = CommittedPages(dir);
  {
    FaultInjectionEnv env;
    OpenResult open;
    auto pm = OpenDatabase(p.path, open, {}, false, &env);
    ChangeAllButThird(*pm, p, 50);
    // Six records, the journal header, the header saying "in progress" and the first run of
    // three pages pass; the second run and everything after fail.
    FaultRule rule = FaultRule::Fail(FaultOp::kWrite, EIO, 6 + 1 + 1 + 3, -1);
    env.AddRule(rule);
    EXPECT_EQ(ErrorCodeOf([&] { pm->ApplyChanges(0); }), 10469);
    EXPECT_TRUE(TZDBCommitJournal::IsHot(Env::Default(), p.path));
    pm->CancelChanges(0);
  }
  const std::string raw = ReadWholeFile(p.path);
  const int64_t first = 380 + int64_t{p.no[0]} * 4096 + TZDBDiskPageHeader::kSize;
  EXPECT_EQ(ByteAt(raw, first), 50);  // the first run did reach the file
  ExpectStored(p, 10);
}

// A read of old bytes that fails anywhere (in the middle of a run too) fails the commit before
// the database is touched; the session keeps every change, and the commit goes through once
// the reads work again.
TEST(CommitRunsTest, AReadFailingInARunLeavesTheDatabaseAndTheChanges) {
  TestDir dir;
  const Pages p = CommittedPages(dir);
  FaultInjectionEnv env;
  OpenResult open;
  open.multi_user = true;
  auto pm = OpenDatabase(p.path, open, {}, false, &env);
  ChangeAllButThird(*pm, p, 50);
  bool committed = false;
  const int failures = CommitWithEachFailing(
      *pm, env,
      [](int64_t skip) {
        FaultRule rule = FaultRule::Fail(FaultOp::kRead, EIO, skip, -1);
        rule.path_contains = "db.zdb";
        return rule;
      },
      [&] {
        ExpectStored(p, 10);
        for (int i = 0; i < 7; ++i) {
          if (i != 3) {
            EXPECT_EQ(PageByte(*pm, p.no[i]), 50 + i);
          }
        }
      },
      committed);
  ASSERT_TRUE(committed);
  EXPECT_GE(failures, 6);  // at least one failure per page read into the journal
  pm->CloseDatabase();
  ExpectStored(p, 50);
}

// A commit that fails at any write (each failing twice, so that the retry fails too) gives
// the session back every page as it was before the commit, header bytes included: pages
// written and kept aside, pages of a run whose write failed after their headers were stamped,
// and a page changed and then freed in the same transaction, which is still to be freed.
TEST(CommitRunsTest, AFailedCommitGivesBackThePagesAsTheyWere) {
  TestDir dir;
  const Pages p = CommittedPages(dir);
  FaultInjectionEnv env;
  OpenResult open;
  open.multi_user = true;
  auto pm = OpenDatabase(p.path, open, {}, false, &env);
  ChangeAllButThird(*pm, p, 50);
  FillPage(*pm, 0, p.no[3], 99);
  pm->RemovePage(0, p.no[3]);
  std::vector<std::string> headers;
  for (int i = 0; i < 7; ++i) {
    TZDBPageHolder page(pm.get(), pm->GetPage(0, p.no[i]));
    headers.emplace_back(reinterpret_cast<const char*>(page->PageBuffer()),
                         TZDBDiskPageHeader::kSize);
  }
  bool committed = false;
  const int failures = CommitWithEachFailing(
      *pm, env, [](int64_t skip) { return FaultRule::Fail(FaultOp::kWrite, EIO, skip, 2); },
      [&] {
        ExpectStored(p, 10);
        for (int i = 0; i < 7; ++i) {
          SCOPED_TRACE(i);
          TZDBPageHolder page(pm.get(), pm->GetPage(0, p.no[i]));
          EXPECT_TRUE(page->IsDirty());
          EXPECT_EQ(page->PageData()[0], i == 3 ? 99 : 50 + i);
          EXPECT_EQ(std::string(reinterpret_cast<const char*>(page->PageBuffer()),
                                TZDBDiskPageHeader::kSize),
                    headers[i]);
        }
      },
      committed);
  ASSERT_TRUE(committed);
  EXPECT_GE(failures, 10);  // journal, headers, both runs of pages, invalidation
  EXPECT_FALSE(pm->HasChanges(0));
  EXPECT_FALSE(pm->FreeSpaceManager()->GetPageUsageFromPFS(p.no[3]));
  for (int i = 0; i < 7; ++i) {
    if (i != 3) {
      EXPECT_EQ(PageByte(*pm, p.no[i]), 50 + i);
    }
  }
}

}  // namespace
}  // namespace veltra
