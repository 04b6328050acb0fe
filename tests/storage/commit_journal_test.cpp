// The commit journal: a commit interrupted after its journal was synced is rolled back by the
// next opener for writing (one opening read-only reports it and writes nothing), a journal that
// does not belong to the database is never applied, creating a database drops a leftover journal,
// and the journal of an encrypted database holds no page data in plain form.
#include "engine/storage/commit_journal.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/os/fault_injection_env.h"
#include "storage/disk_fixture.h"

namespace veltra {
namespace {

using namespace test_support;

// A database with one committed page holding 1, then a commit of 2 into it that stops at
// the page write (the journal is complete on disk) and whose own rollback fails too.
struct Interrupted {
  std::string path;
  int32_t page = -1;
};

Interrupted InterruptedCommit(TestDir& dir, const TZDBPassword& password, uint8_t fill = 2) {
  Interrupted r{dir.Path("db.zdb")};
  {
    auto pm = CreateDatabase(r.path, password);
    r.page = AddFilledPage(*pm, 0, ptTableRecord, 1);
    pm->ApplyChanges(0);
  }
  FaultInjectionEnv env;
  OpenResult open;
  auto pm = OpenDatabase(r.path, open, password, false, &env);
  FillPage(*pm, 0, r.page, fill);
  // Journal record, journal header and the header saying "in progress" pass; the page write
  // and everything after fail.
  FaultRule rule = FaultRule::Fail(FaultOp::kWrite, EIO, 3, -1);
  env.AddRule(rule);
  EXPECT_EQ(ErrorCodeOf([&] { pm->ApplyChanges(0); }), 10469);
  EXPECT_TRUE(TZDBCommitJournal::IsHot(Env::Default(), r.path, password));
  pm->CancelChanges(0);
  return r;
}

TEST(CommitJournalTest, TheNextOpenerForWritingRollsAnInterruptedCommitBack) {
  TestDir dir;
  const Interrupted i = InterruptedCommit(dir, {});
  {
    OpenResult r;
    r.read_only = true;
    EXPECT_EQ(ErrorCodeOf([&] { OpenDatabase(i.path, r); }), 30522);
    EXPECT_TRUE(TZDBCommitJournal::IsHot(Env::Default(), i.path));
  }
  OpenResult r;
  auto pm = OpenDatabase(i.path, r);
  EXPECT_FALSE(r.repair_needed);
  EXPECT_EQ(PageByte(*pm, i.page), 1);
  EXPECT_FALSE(TZDBCommitJournal::IsHot(Env::Default(), i.path));
}

// A commit whose before-images outgrow what the journal keeps in memory writes them early; an
// interruption among its page writes is still rolled back whole by the next opener.
TEST(CommitJournalTest, ALargeInterruptedCommitIsRolledBackWhole) {
  TestDir dir;
  const std::string path = dir.Path("db.zdb");
  constexpr int kPages = 600;  // 2.4 MB of before-images
  std::vector<int32_t> pages;
  {
    auto pm = CreateDatabase(path);
    for (int i = 0; i < kPages; ++i) pages.push_back(AddFilledPage(*pm, 0, ptTableRecord, 1));
    pm->ApplyChanges(0);
  }
  {
    FaultInjectionEnv env;
    OpenResult open;
    auto pm = OpenDatabase(path, open, {}, false, &env);
    for (int32_t page : pages) FillPage(*pm, 0, page, 2);
    // Journal records and header, the header saying "in progress", then half the pages pass.
    env.AddRule(FaultRule::Fail(FaultOp::kWrite, EIO, kPages + 2 + kPages / 2, -1));
    EXPECT_EQ(ErrorCodeOf([&] { pm->ApplyChanges(0); }), 10469);
    pm->CancelChanges(0);
  }
  // Some pages of the file do hold the interrupted commit's bytes.
  // (Pages start 380 bytes into the file, data 40 bytes into a page.)
  const std::string raw = ReadWholeFile(path);
  int written = 0;
  for (int32_t page : pages) {
    const int64_t at = 380 + int64_t{page} * 4096 + TZDBDiskPageHeader::kSize;
    if (at < static_cast<int64_t>(raw.size()) && ByteAt(raw, at) == 2) ++written;
  }
  EXPECT_GT(written, 0);
  OpenResult r;
  auto pm = OpenDatabase(path, r);
  EXPECT_FALSE(r.repair_needed);
  for (int32_t page : pages) ASSERT_EQ(PageByte(*pm, page), 1) << page;
}

TEST(CommitJournalTest, AJournalOfAnotherDatabaseIsNeverApplied) {
  TestDir dir;
  const Interrupted i = InterruptedCommit(dir, {});
  const std::string journal = ReadWholeFile(TZDBCommitJournal::PathFor(i.path));
  // A newer copy of the database (several commits later) beside the old journal.
  {
    OpenResult r;
    auto pm = OpenDatabase(i.path, r);
    for (uint8_t v = 5; v < 8; ++v) {
      FillPage(*pm, 0, i.page, v);
      pm->ApplyChanges(0);
    }
  }
  {
    std::ofstream out(TZDBCommitJournal::PathFor(i.path), std::ios::binary | std::ios::trunc);
    out.write(journal.data(), static_cast<std::streamsize>(journal.size()));
  }
  ASSERT_TRUE(TZDBCommitJournal::IsHot(Env::Default(), i.path));
  OpenResult r;
  auto pm = OpenDatabase(i.path, r);
  EXPECT_EQ(PageByte(*pm, i.page), 7);
  EXPECT_FALSE(TZDBCommitJournal::IsHot(Env::Default(), i.path));

  // Creating a database of that name drops a leftover journal instead of applying it later.
  {
    std::ofstream out(TZDBCommitJournal::PathFor(i.path), std::ios::binary | std::ios::trunc);
    out.write(journal.data(), static_cast<std::streamsize>(journal.size()));
  }
  pm.reset();
  CreateDatabase(i.path)->CloseDatabase();
  EXPECT_FALSE(Env::Default()->FileExists(TZDBCommitJournal::PathFor(i.path)));
}

TEST(CommitJournalTest, AnEncryptedDatabaseJournalsNoPlainPageData) {
  // The committed page holds 1; the journal of the interrupted commit keeps its old bytes as
  // they are stored, which are plain in a plain database and enciphered in an encrypted one.
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    TestDir dir;
    const TZDBPassword password =
        encrypted ? TZDBPassword{"segreto", craRijndael_256} : TZDBPassword{};
    const Interrupted i = InterruptedCommit(dir, password);
    const std::string journal = ReadWholeFile(TZDBCommitJournal::PathFor(i.path));
    const bool plain_found = journal.find(std::string(64, '\x01')) != std::string::npos;
    EXPECT_EQ(plain_found, !encrypted);
  }
}

// A writer of another process dies after its journal is durable but before it wrote anything
// to the database, so the database header says what it said before. The live writer that
// next takes the header lock (to allocate) must spend that journal first: otherwise the next
// process to open the file applies it over the allocations made meanwhile, the map marks the
// live writer's pages free again, and they are handed out a second time.
TEST(CommitJournalTest, AJournalLeftBeforeTheDatabaseWasTouchedIsSpentBeforeTheNextAllocation) {
  TestDir dir;
  const std::string path = dir.Path("db.zdb");
  int32_t page = -1, freed = -1;
  {
    auto pm = CreateDatabase(path);
    page = AddFilledPage(*pm, 0, ptTableRecord, 1);
    freed = AddFilledPage(*pm, 0, ptTableRecord, 1);
    pm->ApplyChanges(0);
  }
  OpenResult multi;
  multi.multi_user = true;
  auto live = OpenDatabase(path, multi);
  EXPECT_EQ(PageByte(*live, page), 1);
  const std::string before = ReadWholeFile(path);
  {
    FaultInjectionEnv env;
    auto dying = OpenDatabase(path, multi, {}, false, &env);
    FillPage(*dying, 0, page, 2);
    dying->RemovePage(0, freed);  // so that the journal holds the allocation map as it was
    // The journal's records and header pass; the database header saying "in progress" and
    // everything after fail, as if the process had been killed there.
    env.AddRule(FaultRule::Fail(FaultOp::kWrite, EIO, 5, -1));
    EXPECT_NE(ErrorCodeOf([&] { dying->ApplyChanges(0); }), 0);
    ASSERT_TRUE(TZDBCommitJournal::IsHot(Env::Default(), path));
    dying->CancelChanges(0);
  }
  ASSERT_EQ(ReadWholeFile(path), before) << "the dying commit touched the database";
  std::set<int32_t> live_pages;
  for (int i = 0; i < 6; ++i) live_pages.insert(AddFilledPage(*live, 0, ptTableRecord, 3));
  EXPECT_FALSE(TZDBCommitJournal::IsHot(Env::Default(), path));
  // A process opening now, and allocating while the live writer has not committed yet.
  auto opener = OpenDatabase(path, multi);
  std::set<int32_t> opener_pages;
  for (int i = 0; i < 6; ++i) opener_pages.insert(AddFilledPage(*opener, 0, ptTableRecord, 4));
  opener->ApplyChanges(0);
  live->ApplyChanges(0);
  for (int32_t p : opener_pages)
    EXPECT_EQ(live_pages.count(p), 0u) << "page " << p << " handed out twice";
  opener.reset();
  live.reset();
  OpenResult r;
  auto check = OpenDatabase(path, r);
  EXPECT_EQ(PageByte(*check, page), 1);
  for (int32_t p : live_pages) EXPECT_EQ(PageByte(*check, p), 3) << p;
  for (int32_t p : opener_pages) EXPECT_EQ(PageByte(*check, p), 4) << p;
}

}  // namespace
}  // namespace veltra
