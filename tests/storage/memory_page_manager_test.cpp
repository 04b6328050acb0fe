/*
 * Tests the in-memory page manager. Its pages have no header, so the data area is the whole 4096-
 * or 128-byte page. Bytes that are applied survive a cache of capacity zero, a page whose buffer
 * was enlarged is still written back, and the lowest freed number is handed out again. Numbers
 * that were never allocated raise engine errors.
 */
#include "engine/storage/memory_page_manager.h"

#include <gtest/gtest.h>

#include "tests/support/native_error.h"

#include <cstring>
#include <functional>

#include "engine/core/zdb_exception.h"

namespace veltra {
namespace {

using test_support::NativeErrorOf;

TEST(MemoryPageManager, PagesHaveNoHeaderAndKeepTheirBytes) {
  TZDBMemoryPageManager pm;
  EXPECT_EQ(pm.PageSize(), 4096);
  EXPECT_EQ(pm.PageDataSize(), 4096);
  TZDBPage* page = pm.AddPage(0, ptTableIndex);
  const int32_t no = page->PageNo();
  EXPECT_EQ(no, 0);
  std::memset(page->PageData(), 0x5A, 4096);
  pm.PutPage(page);
  pm.ApplyChanges(0);
  pm.SetCacheCapacity(0);  // nothing stays cached: the next take reads the stored bytes
  // Taking and releasing a page lets the cache shrink to its zero capacity, so the take below must
  // read the stored bytes.
  pm.PutPage(pm.GetPage(0, no, ptTableIndex, true));
  TZDBPage* again = pm.GetPage(1, no, ptTableIndex, true);
  EXPECT_EQ(again->PageData()[0], 0x5A);
  EXPECT_EQ(again->PageData()[4095], 0x5A);
  pm.PutPage(again);
}

TEST(MemoryPageManager, EnlargedPagesAreWrittenBackAndNumbersReused) {
  TZDBMemoryPageManager pm(128);
  TZDBPage* a = pm.AddPage(0, ptTableIndex);
  TZDBPage* b = pm.AddPage(0, ptTableIndex);
  TZDBPage* c = pm.AddPage(0, ptTableIndex);
  EXPECT_EQ(a->PageNo(), 0);
  EXPECT_EQ(b->PageNo(), 1);
  EXPECT_EQ(c->PageNo(), 2);
  b->EnlargePageBuffer(200);  // now an owned copy
  b->PageData()[127] = 7;
  const int32_t removed = a->PageNo();
  // Each page is released before the removal and the apply, since held pages block both.
  for (TZDBPage* p : {a, b, c}) pm.PutPage(p);
  pm.RemovePage(0, removed);
  pm.ApplyChanges(0);
  // Three pages added and one removed leaves 3 - 1 = 2.
  EXPECT_EQ(pm.GetPageCount(), 2);
  EXPECT_FALSE(pm.IsAllocated(0));
  TZDBPage* reused = pm.AddPage(0, ptTableIndex);
  EXPECT_EQ(reused->PageNo(), 0);  // the lowest free number
  pm.PutPage(reused);
  pm.ApplyChanges(0);
  pm.SetCacheCapacity(0);
  pm.PutPage(pm.GetPage(0, 0, ptTableIndex, true));  // trims the cache
  TZDBPage* back = pm.GetPage(0, 1, ptTableIndex, true);
  EXPECT_EQ(back->PageData()[127], 7);
  pm.PutPage(back);
}

TEST(MemoryPageManager, UnallocatedPagesRaise) {
  TZDBMemoryPageManager pm(128);
  // Reading an unallocated number and removing one raise different codes.
  EXPECT_EQ(NativeErrorOf([&] { pm.GetPage(0, 3, ptTableIndex, true); }), 10392);
  EXPECT_EQ(NativeErrorOf([&] { pm.InternalRemovePage(3); }), 10383);
  TZDBPage* page = pm.AddPage(0, ptTableIndex);
  pm.PutPage(page);
  pm.CancelChanges(0);  // the new page goes back
  // The only added page was cancelled, so the count is back to zero.
  EXPECT_EQ(pm.GetPageCount(), 0);
  EXPECT_FALSE(pm.IsAllocated(0));
}

}  // namespace
}  // namespace veltra
