// Taking a page that is already in memory: the disk page manager answers it without its
// general path when the number is a data page of an open database and the page needs no
// synchronisation. These tests hold that shortcut to what the general path decides: which
// numbers are map pages, what raises, and when a session's changed pages go to its spill.
#include <gtest/gtest.h>

#include "engine/storage/free_space_manager.h"
#include "platform/os/fault_injection_env.h"
#include "storage/disk_fixture.h"
#include "storage/error_code.h"

namespace veltra {
namespace {

using namespace test_support;

TEST(PageFetch, InlineMapPageTestAgreesWithTheGeometry) {
  struct Case {
    uint16_t page_size;
    uint16_t extent;
  };
  // Small pages put map pages every few hundred pages; an odd extent size puts EAM pages
  // where no PFS page is.
  for (const Case c : {Case{128, 2}, Case{128, 3}, Case{4096, 8}}) {
    SCOPED_TRACE(testing::Message() << c.page_size << " / " << c.extent);
    TestDir dir;
    auto pm = CreateDatabase(dir.Path("db.zdb"), {}, c.page_size, c.extent);
    const TZDBFreeSpaceGeometry& g = pm->FreeSpaceManager()->Geometry();
    std::vector<int64_t> numbers;
    for (int64_t p = -3; p < 5000; ++p) numbers.push_back(p);
    for (int64_t k = 1; k <= 4; ++k) {
      for (int64_t around : {k * g.PFSPagesAddressed, k * g.EAMPagesAddressed, g.EAMPageNo(k)}) {
        for (int64_t d = -2; d <= 2; ++d) numbers.push_back(around + d);
      }
    }
    for (int64_t p : numbers) {
      if (p > INT32_MAX) continue;
      const auto no = static_cast<int32_t>(p);
      const bool map = p >= 0 && g.IsMapPage(p);
      ASSERT_EQ(pm->IsMapPage(no), map) << p;
      ASSERT_EQ(pm->IsOpenDataPageNo(no), p > 1 && !map) << p;
    }
    pm->CloseDatabase();
    for (int32_t p : {2, 3, 500, 704}) {
      EXPECT_FALSE(pm->IsOpenDataPageNo(p));
      EXPECT_FALSE(pm->IsMapPage(p));
    }
  }
}

TEST(PageFetch, PagesInMemoryStillRaiseWhereTheGeneralPathWould) {
  TestDir dir;
  // 128-byte pages with 2 pages an extent: map pages at 0, 1, 704, 705, 1408, 1409.
  auto pm = CreateDatabase(dir.Path("db.zdb"), {}, 128, 2);
  std::vector<int32_t> pages;
  for (int i = 0; i < 1500; ++i) {
    pages.push_back(AddFilledPage(*pm, 0, ptTableRecord, static_cast<uint8_t>(i % 250 + 1)));
  }
  pm->ApplyChanges(0);
  // Pages past the map pages: read, changed and read again from the session's changes.
  const int32_t high = pages.back();
  ASSERT_GT(high, 1409);
  const uint8_t stored = 1499 % 250 + 1;
  EXPECT_EQ(PageByte(*pm, high), stored);
  FillPage(*pm, 0, high, 0x5A);
  EXPECT_EQ(PageByte(*pm, high), 0x5A);
  EXPECT_EQ(PageByte(*pm, high, 1), stored);  // another session sees the stored page
  EXPECT_EQ(PageByte(*pm, high), 0x5A);
  for (int32_t map : {0, 1, 704, 705, 1408, 1409}) {
    EXPECT_EQ(ErrorCodeOf([&] { pm->GetPage(0, map); }), 30434) << map;
  }
  // A cached page another session holds is refused.
  {
    TZDBPageHolder held(pm.get(), pm->GetPage(0, high));
    TZDBPageHolder cached(pm.get(), pm->GetPage(1, pages[3]));
    EXPECT_EQ(ErrorCodeOf([&] { pm->GetPage(0, pages[3]); }), 20090);
    // The same session may take a page twice; both releases are needed.
    TZDBPageHolder again(pm.get(), pm->GetPage(0, high));
    EXPECT_EQ(again.get(), held.get());
    EXPECT_EQ(held->UseCount(), 2);
  }
  pm->CancelChanges(0);
  // Closed: no page comes from memory any more.
  pm->CloseDatabase();
  EXPECT_EQ(ErrorCodeOf([&] { pm->GetPage(0, pages[3]); }), 30520);
}

TEST(PageFetch, ASpillIsStillDueWhenTheNextPageIsAlreadyAChange) {
  TestDir dir;
  const std::string path = dir.Path("db.zdb");
  FaultInjectionEnv env;
  std::vector<int32_t> pages;
  {
    auto created = CreateDatabase(path, {}, 4096, 8, &env);
    for (int i = 0; i < 8; ++i) pages.push_back(AddFilledPage(*created, 0, ptTableRecord, 1));
    created->ApplyChanges(0);
    created->CloseDatabase();
  }
  OpenResult r;
  auto pm = OpenDatabase(path, r, {}, false, &env);
  pm->SetSpillThreshold(4);
  // Up to the threshold, changed pages stay in memory.
  for (int i = 0; i < 5; ++i) FillPage(*pm, 0, pages[i], static_cast<uint8_t>(10 + i));
  EXPECT_EQ(pm->SpilledPageCount(0), 0);
  // Five changed pages now: the next page request spills them, even one for a page that is
  // among the changes (it is read back from the spill).
  EXPECT_EQ(PageByte(*pm, pages[0]), 10);
  EXPECT_EQ(pm->SpilledPageCount(0), 4);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(PageByte(*pm, pages[i]), 10 + i) << i;
  // A lower threshold set later counts at once.
  pm->SetSpillThreshold(64);
  FillPage(*pm, 0, pages[5], 20);
  pm->SetSpillThreshold(1);
  const int32_t before = pm->SpilledPageCount(0);
  EXPECT_EQ(PageByte(*pm, pages[6]), 1);
  EXPECT_GT(pm->SpilledPageCount(0), before);
  pm->ApplyChanges(0);
  EXPECT_EQ(pm->SpilledPageCount(0), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(PageByte(*pm, pages[i]), 10 + i) << i;
  EXPECT_EQ(PageByte(*pm, pages[5]), 20);
}

}  // namespace
}  // namespace veltra
