// The allocation maps: where PFS and EAM pages lie, growth and shrinking of the file, and the
// maps staying exact through random allocation and freeing.
#include "engine/storage/free_space_manager.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "storage/disk_fixture.h"
#include "storage/map_checker.h"

namespace veltra {
namespace {

using namespace test_support;

TEST(FreeSpaceGeometry, DefaultPageSizePlacesTheMaps) {
  const TZDBFreeSpaceGeometry g(4056, 8);
  EXPECT_EQ(g.PFSPagesAddressed, 32448);
  EXPECT_EQ(g.EAMExtentsAddressed, 16224);
  EXPECT_EQ(g.EAMPagesAddressed, 129792);
  for (int64_t p : {0, 1, 32448, 64896, 129792, 129793, 259584, 259585}) {
    EXPECT_TRUE(g.IsMapPage(p)) << p;
  }
  for (int64_t p : {2, 3, 32447, 32449, 129791, 129794}) EXPECT_FALSE(g.IsMapPage(p)) << p;
  EXPECT_EQ(g.PFSPageNo(1), 32448);
  EXPECT_EQ(g.EAMPageNo(0), 1);       // page 0 is the PFS page, so the EAM page follows it
  EXPECT_EQ(g.EAMPageNo(1), 129793);  // 129792 is PFS page 4
  // An odd extent size puts EAM pages where no PFS page is.
  const TZDBFreeSpaceGeometry odd(4056, 3);
  EXPECT_EQ(odd.EAMPagesAddressed, 48672);
  EXPECT_EQ(odd.EAMPageNo(1), 48672);
  EXPECT_TRUE(odd.IsMapPage(48672));
  EXPECT_FALSE(odd.IsMapPage(48673));
  EXPECT_EQ(g.LastPFSIndex(0), -1);
  EXPECT_EQ(g.LastPFSIndex(32448), 0);
  EXPECT_EQ(g.LastPFSIndex(32449), 1);
  EXPECT_EQ(g.LastEAMIndex(129793), 0);  // EAM page 1 would be page 129793: not in the file
  EXPECT_EQ(g.LastEAMIndex(129794), 1);
}

class FreeSpaceTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir.Path("db.zdb"); }
  std::string Bytes() const { return ReadWholeFile(Path()); }
  TestDir dir;
};

TEST_F(FreeSpaceTest, GrowthPastTheFirstPFSPageAtTheDefaultPageSize) {
  auto pm = CreateDatabase(Path(), {}, 4096, 8);
  TZDBDatabaseFreeSpaceManager& fsm = *pm->FreeSpaceManager();
  std::set<int32_t> pages;
  for (int i = 0; i < 32460; ++i) {
    const int32_t p = fsm.GetPage();
    ASSERT_FALSE(fsm.IsMapPage(p)) << p;
    ASSERT_TRUE(pages.insert(p).second) << p;
  }
  // Pages 2 .. 32447, then 32449 ...: the second PFS page is skipped.
  EXPECT_EQ(*pages.begin(), 2);
  EXPECT_EQ(pages.count(32448), 0u);
  EXPECT_EQ(*pages.rbegin(), 32462);
  pm->CloseDatabase();
  const std::string b = Bytes();
  FileMaps m(b);
  EXPECT_EQ(m.PageType(32448), ptPFS);
  EXPECT_TRUE(m.PFSBit(32448));
  EXPECT_FALSE(m.Geometry().IsMapPage(m.total - 1));  // growth never ends on a map page
  ExpectMapsMatch(b, pages);
}

TEST_F(FreeSpaceTest, SmallPagesCrossSeveralMapPages) {
  // 128-byte pages, 2 pages per extent: a PFS page every 704 pages, an EAM page after it.
  auto pm = CreateDatabase(Path(), {}, 128, 2);
  TZDBDatabaseFreeSpaceManager& fsm = *pm->FreeSpaceManager();
  std::set<int32_t> pages;
  for (int i = 0; i < 2200; ++i) {
    const int32_t p = fsm.GetPage();
    ASSERT_FALSE(fsm.IsMapPage(p)) << p;
    ASSERT_TRUE(pages.insert(p).second) << p;
  }
  for (int32_t map : {0, 1, 704, 705, 1408, 1409, 2112, 2113}) EXPECT_EQ(pages.count(map), 0u);
  pm->CloseDatabase();
  const std::string b = Bytes();
  FileMaps m(b);
  EXPECT_EQ(m.PageType(704), ptPFS);
  EXPECT_EQ(m.PageType(705), ptEAM);
  EXPECT_EQ(m.PageType(1409), ptEAM);
  ExpectMapsMatch(b, pages);
}

// The pages a growth adds are written as empty pages a run at a time, runs broken by the map
// pages among them: each must read back as an empty page of its own number, checksums and
// all, in a file that grew past several map pages and in steps longer than one run.
TEST_F(FreeSpaceTest, EveryPageAGrowthAddsReadsBackAsAnEmptyPage) {
  {
    auto pm = CreateDatabase(Path(), {}, 128, 2);
    TZDBDatabaseFreeSpaceManager& fsm = *pm->FreeSpaceManager();
    for (int i = 0; i < 3000; ++i) fsm.GetPage();
  }
  OpenResult r;
  auto pm = OpenDatabase(Path(), r);
  pm->SetCacheCapacity(0);
  int32_t checked = 0;
  for (int32_t p = 0; p < pm->DBHeader().TotalPageCount; ++p) {
    if (pm->IsMapPage(p)) continue;
    TZDBPageHolder page(pm.get(), pm->GetPage(0, p, ptEmpty));
    EXPECT_EQ(page->PageData()[0], 0) << p;
    ++checked;
  }
  EXPECT_GT(checked, 3000);
}

TEST_F(FreeSpaceTest, FreeingTheTopShrinksTheFileByWholeSteps) {
  auto pm = CreateDatabase(Path(), {}, 512, 4);
  TZDBDatabaseFreeSpaceManager& fsm = *pm->FreeSpaceManager();
  std::set<int32_t> pages;
  for (int i = 0; i < 300; ++i) pages.insert(fsm.GetPage());
  const int32_t total = fsm.TotalPageCount();
  EXPECT_EQ(fsm.LastUsedPageNo(), *pages.rbegin());
  fsm.FreePage(20);
  pages.erase(20);
  EXPECT_EQ(ErrorCodeOf([&] { fsm.FreePage(20); }), 30427);
  // Free everything above page 100.
  for (int32_t p = *pages.rbegin(); p > 100; --p) {
    if (pages.count(p) != 0 && p != 50) {
      fsm.FreePage(p);
      pages.erase(p);
    }
  }
  EXPECT_EQ(fsm.LastUsedPageNo(), *pages.rbegin());
  EXPECT_LT(fsm.TotalPageCount(), total);
  // What is left at the end is less than one step.
  const int32_t now_total = fsm.TotalPageCount();
  EXPECT_LT(now_total - fsm.LastUsedPageNo() - 1, std::max(now_total / 10, 4));
  EXPECT_EQ(ErrorCodeOf([&] { fsm.FreePage(fsm.TotalPageCount()); }), 30430);
  pm->CloseDatabase();
  ExpectMapsMatch(Bytes(), pages);
}

TEST_F(FreeSpaceTest, TruncateDatabaseCutsEveryFreePageAtTheEnd) {
  auto pm = CreateDatabase(Path(), {}, 512, 4);
  TZDBDatabaseFreeSpaceManager& fsm = *pm->FreeSpaceManager();
  std::set<int32_t> pages;
  for (int i = 0; i < 30; ++i) pages.insert(fsm.GetPage());
  fsm.FreePage(*pages.rbegin());  // fewer free pages at the end than a step: no shrink
  pages.erase(std::prev(pages.end()));
  ASSERT_GT(fsm.TotalPageCount(), fsm.LastUsedPageNo() + 1);
  pm->TruncateDatabase();
  EXPECT_EQ(pm->DBHeader().TotalPageCount, *pages.rbegin() + 1);
  pm->CloseDatabase();
  ExpectMapsMatch(Bytes(), pages);
}

TEST_F(FreeSpaceTest, UsageBeyondTheLastUsedPageIsNotRead) {
  auto pm = CreateDatabase(Path(), {}, 128, 2);
  TZDBDatabaseFreeSpaceManager& fsm = *pm->FreeSpaceManager();
  // Allocate until the file has grown past its second PFS page (at 704).
  while (fsm.TotalPageCount() <= 706) fsm.GetPage();
  ASSERT_LT(fsm.LastUsedPageNo(), 704);
  // Damage the second PFS page: asking about a page it covers still answers "free".
  uint8_t wrong[2] = {ptTableRecord, 0};
  pm->WritePageRegion(wrong, 704, 8, 2);
  ResealPage(*pm, 704);
  EXPECT_FALSE(fsm.GetPageUsageFromPFS(710));
  EXPECT_TRUE(fsm.GetPageUsageFromPFS(2));
  // A map page of the wrong type is found when it must be read.
  uint8_t damaged[2] = {ptTableRecord, 0};
  pm->WritePageRegion(damaged, 0, 8, 2);
  ResealPage(*pm, 0);
  EXPECT_EQ(ErrorCodeOf([&] { fsm.GetPage(); }), 30423);
  EXPECT_EQ(ErrorCodeOf([&] { fsm.FreePage(5); }), 30424);
}

// Random allocation, freeing, commits and cancels through the page cache; the maps on disk
// always equal the pages the test holds.
TEST_F(FreeSpaceTest, MapsStayExactThroughRandomWork) {
  auto pm = CreateDatabase(Path(), {}, 128, 3);
  std::mt19937 rng(12345);
  std::set<int32_t> committed;
  for (int round = 0; round < 60; ++round) {
    std::set<int32_t> added, removed;
    const int ops = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < ops; ++i) {
      if (committed.empty() || rng() % 3 != 0) {
        added.insert(AddFilledPage(*pm, 0, ptTableRecord, static_cast<uint8_t>(round)));
      } else {
        auto it = committed.begin();
        std::advance(it, rng() % committed.size());
        if (removed.insert(*it).second) pm->RemovePage(0, *it);
      }
    }
    if (rng() % 4 == 0) {
      pm->CancelChanges(0);
    } else {
      pm->ApplyChanges(0);
      for (int32_t p : added) committed.insert(p);
      for (int32_t p : removed) committed.erase(p);
    }
    ExpectMapsMatch(Bytes(), committed);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace veltra
