// The page cache: sessions' changes kept apart, applied in page order or cancelled as a whole,
// the bounded cache of clean pages, and the errors of misuse.
#include "engine/storage/page_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include "storage/error_code.h"
#include "storage/memory_page_store.h"

namespace veltra {
namespace {

using test_support::ErrorCodeOf;
using test_support::TMemoryPageStore;

uint8_t DataByte(TZDBPage* p) { return p->PageData()[0]; }

void Modify(TZDBPageManager& pm, int32_t session, int32_t page_no, uint8_t value) {
  TZDBPageHolder page(&pm, pm.GetPage(session, page_no, ptTableRecord));
  std::memset(page->PageData(), value, page->PageDataSize());
  page->SetIsDirty(true);
}

uint8_t Read(TZDBPageManager& pm, int32_t session, int32_t page_no) {
  TZDBPageHolder page(&pm, pm.GetPage(session, page_no, ptTableRecord));
  return DataByte(page.get());
}

class PageManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 10; ++i) pm.Seed(i, ptTableRecord, 0xB0);
  }
  TMemoryPageStore pm;
};

TEST_F(PageManagerTest, SessionsSeeOnlyTheirOwnChangesUntilApplied) {
  Modify(pm, 1, 3, 0x11);
  EXPECT_EQ(Read(pm, 1, 3), 0x11);
  EXPECT_EQ(Read(pm, 2, 3), 0xB0);  // session 2 reads the committed page
  Modify(pm, 2, 4, 0x22);
  EXPECT_EQ(Read(pm, 1, 4), 0xB0);
  EXPECT_TRUE(pm.HasChanges(1));
  EXPECT_TRUE(pm.HasChanges(2));

  pm.ApplyChanges(1);
  EXPECT_FALSE(pm.HasChanges(1));
  EXPECT_EQ(pm.images[3][40], 0x11);
  // Session 2's cached copy of page 3 was replaced by the written one.
  const size_t reads = pm.reads.size();
  EXPECT_EQ(Read(pm, 2, 3), 0x11);
  EXPECT_EQ(pm.reads.size(), reads);  // served from the cache
  EXPECT_EQ(pm.images[4][40], 0xB0);  // session 2 not applied
  pm.CancelChanges(2);
  EXPECT_EQ(Read(pm, 2, 4), 0xB0);
  EXPECT_EQ(Read(pm, 1, 4), 0xB0);
}

TEST_F(PageManagerTest, PageHeldByAnotherSessionIsRefusedUntilReleased) {
  TZDBPageHolder held(&pm, pm.GetPage(1, 5, ptTableRecord));
  EXPECT_EQ(ErrorCodeOf([&] { pm.GetPage(2, 5, ptTableRecord); }), 20090);
  // The holder's own session may take it again.
  TZDBPageHolder again(&pm, pm.GetPage(1, 5, ptTableRecord));
  EXPECT_EQ(again.get(), held.get());
  EXPECT_EQ(held->UseCount(), 2);
  // Applying while holding pages is refused.
  EXPECT_EQ(ErrorCodeOf([&] { pm.ApplyChanges(1); }), 20152);
  std::memset(held->PageData(), 0x55, 4);
  held->SetIsDirty(true);
  again.Reset();
  held.Reset();
  EXPECT_EQ(Read(pm, 2, 5), 0xB0);
  pm.ApplyChanges(1);
  EXPECT_EQ(Read(pm, 2, 5), 0x55);
}

TEST_F(PageManagerTest, CancelDropsChangesAndReturnsNewPages) {
  Modify(pm, 1, 2, 0x77);
  TZDBPage* added = pm.AddPage(1, ptTableBlob);
  const int32_t new_no = added->PageNo();
  EXPECT_EQ(new_no, 10);
  EXPECT_TRUE(added->IsDirty());
  EXPECT_EQ(added->UseCount(), 1);
  EXPECT_EQ(added->PageType(), ptTableBlob);
  EXPECT_GE(added->State(), 0);
  EXPECT_LT(added->State(), 0x3FFFFFFF);
  // A page still taken cannot be cancelled.
  EXPECT_EQ(ErrorCodeOf([&] { pm.CancelChanges(1); }), 20088);
  pm.PutPage(added);
  pm.RemovePage(1, 7);
  pm.CancelChanges(1);
  EXPECT_FALSE(pm.HasChanges(1));
  EXPECT_TRUE(pm.IsFree(new_no));
  EXPECT_TRUE(pm.writes.empty());
  EXPECT_EQ(Read(pm, 1, 2), 0xB0);
  EXPECT_EQ(Read(pm, 1, 7), 0xB0);  // a removal that was cancelled keeps the page
  // The number of the cancelled page is handed out again.
  TZDBPageHolder again(&pm, pm.AddPage(1, ptTableBlob));
  EXPECT_EQ(again->PageNo(), new_no);
  again.Reset();
  pm.CancelChanges(1);
}

TEST_F(PageManagerTest, ApplyRemovesThenWritesInAscendingPageOrder) {
  for (int no : {9, 2, 7, 5}) Modify(pm, 1, no, static_cast<uint8_t>(no));
  TZDBPageHolder added(&pm, pm.AddPage(1, ptTableIndex));
  EXPECT_EQ(added->PageNo(), 10);
  added.Reset();
  {
    TZDBPageHolder cached(&pm, pm.GetPage(2, 3, ptTableRecord));  // page 3 cached
  }
  pm.RemovePage(1, 3);
  pm.RemovePage(1, 7);  // a changed page that is then removed is not written
  pm.ApplyChanges(1);
  EXPECT_EQ(pm.removes, (std::vector<int32_t>{3, 7}));
  EXPECT_EQ(pm.writes, (std::vector<int32_t>{2, 5, 9, 10}));
  EXPECT_EQ(pm.FindSharedPage(3), nullptr);
  EXPECT_FALSE(pm.HasChanges(1));
}

TEST_F(PageManagerTest, FailedWriteKeepsTheUnwrittenPagesForARetry) {
  for (int no : {1, 4, 6}) Modify(pm, 1, no, 0x40);
  pm.fail_write = 4;
  EXPECT_EQ(ErrorCodeOf([&] { pm.ApplyChanges(1); }), 10469);
  EXPECT_EQ(pm.writes, (std::vector<int32_t>{1}));
  EXPECT_TRUE(pm.HasChanges(1));
  pm.fail_write = -100;
  pm.ApplyChanges(1);
  EXPECT_EQ(pm.writes, (std::vector<int32_t>{1, 4, 6}));
  EXPECT_EQ(pm.images[4][40], 0x40);
}

TEST_F(PageManagerTest, FailedRemovalIsNotRepeatedOnRetry) {
  pm.RemovePage(1, 2);
  pm.RemovePage(1, 11);  // not a page of the store: its removal fails
  pm.RemovePage(1, 3);
  EXPECT_EQ(ErrorCodeOf([&] { pm.ApplyChanges(1); }), 30427);
  EXPECT_EQ(pm.removes, (std::vector<int32_t>{2}));
  pm.Seed(11, ptTableRecord, 0);
  pm.ApplyChanges(1);
  EXPECT_EQ(pm.removes, (std::vector<int32_t>{2, 11, 3}));
}

TEST_F(PageManagerTest, UnreadableOrMistypedPagesAreNotCached) {
  pm.fail_read = 6;
  EXPECT_EQ(ErrorCodeOf([&] { pm.GetPage(1, 6, ptTableRecord); }), 20299);
  EXPECT_EQ(pm.FindSharedPage(6), nullptr);
  pm.fail_read = -100;
  EXPECT_EQ(ErrorCodeOf([&] { pm.GetPage(1, 6, ptTableIndex); }), 20153);
  EXPECT_EQ(pm.FindSharedPage(6), nullptr);
  {
    TZDBPageHolder any(&pm, pm.GetPage(1, 6, kAnyPageType));
    EXPECT_EQ(any->PageType(), ptTableRecord);
  }
  pm.SetIgnoreCRCErrors(true);
  pm.CancelChanges(1);
  TZDBPageHolder ignored(&pm, pm.GetPage(1, 6, ptTableIndex));
  EXPECT_EQ(ignored->PageType(), ptTableRecord);
}

TEST_F(PageManagerTest, MisuseIsRefused) {
  EXPECT_EQ(ErrorCodeOf([&] { pm.GetPage(-1, 1); }), 20186);
  EXPECT_EQ(ErrorCodeOf([&] { pm.AddPage(-1, ptTableRecord); }), 20186);
  EXPECT_EQ(ErrorCodeOf([&] { pm.GetPage(-3, 1); }), 20186);
  // The engine's own session -2 is valid.
  EXPECT_EQ(Read(pm, kEngineSessionID, 1), 0xB0);

  TZDBPage* added = pm.AddPage(1, ptTableRecord);
  EXPECT_EQ(ErrorCodeOf([&] { pm.ApplyChanges(1); }), 20086);
  pm.PutPage(added);
  EXPECT_EQ(ErrorCodeOf([&] { pm.CheckNoPendingChanges(); }), 20097);
  added->SetIsDirty(false);
  EXPECT_EQ(ErrorCodeOf([&] { pm.ApplyChanges(1); }), 20085);
  EXPECT_EQ(ErrorCodeOf([&] { pm.CancelChanges(1); }), 20087);
  EXPECT_TRUE(pm.writes.empty());
  added->SetIsDirty(true);
  pm.ApplyChanges(1);
  EXPECT_EQ(ErrorCodeOf([&] { pm.CheckNoPendingChanges(); }), 0);
}

TEST(PageCache, NeverHoldsMoreUnusedPagesThanItsCapacity) {
  TMemoryPageStore pm(128, 40, 3);
  for (int i = 0; i < 40; ++i) pm.Seed(i, ptTableRecord, static_cast<uint8_t>(i));
  // Five pages read and released: the least recently used go first.
  for (int i = 0; i < 5; ++i) pm.PutPage(pm.GetPage(0, i));
  EXPECT_EQ(pm.SharedPageCount(), 3);
  EXPECT_EQ(pm.FindSharedPage(0), nullptr);
  EXPECT_EQ(pm.FindSharedPage(1), nullptr);
  EXPECT_NE(pm.FindSharedPage(2), nullptr);
  // Reusing page 2 makes it the most recent; reading page 5 then drops page 3.
  pm.PutPage(pm.GetPage(0, 2));
  pm.PutPage(pm.GetPage(0, 5));
  EXPECT_EQ(pm.FindSharedPage(3), nullptr);
  EXPECT_NE(pm.FindSharedPage(2), nullptr);

  // A random mix of takes and releases: pages in use are never freed, and the cache holds
  // no more than max(capacity, pages in use).
  std::mt19937 rng(7);
  std::vector<TZDBPage*> held;
  for (int step = 0; step < 2000; ++step) {
    if (!held.empty() && (rng() % 2 == 0 || held.size() > 6)) {
      size_t k = rng() % held.size();
      pm.PutPage(held[k]);
      held.erase(held.begin() + static_cast<ptrdiff_t>(k));
    } else {
      const int32_t no = static_cast<int32_t>(rng() % 40);
      TZDBPage* p = pm.GetPage(0, no);
      ASSERT_EQ(DataByte(p), static_cast<uint8_t>(no));
      held.push_back(p);
    }
    for (TZDBPage* p : held) ASSERT_EQ(pm.FindSharedPage(p->PageNo()), p);
    size_t distinct = 0;
    for (int32_t no = 0; no < 40; ++no) {
      for (TZDBPage* p : held) {
        if (p->PageNo() == no) {
          ++distinct;
          break;
        }
      }
    }
    ASSERT_LE(pm.SharedPageCount(), static_cast<int32_t>(std::max<size_t>(3, distinct)));
  }
  for (TZDBPage* p : held) pm.PutPage(p);
  EXPECT_LE(pm.SharedPageCount(), 3);
}

TEST(PageCache, CapacityFollowsFreeMemory) {
  auto& mm = ZDBMemoryManager();
  mm.SetFreeMemoryProvider([] { return int64_t{10} * 65536 + 100; });
  TMemoryPageStore small(256, 40, -1);
  mm.SetFreeMemoryProvider([] { return int64_t{1} << 40; });
  TMemoryPageStore large(256, 40, -1);
  mm.SetFreeMemoryProvider(nullptr);
  EXPECT_EQ(small.CacheCapacity(), 10);
  EXPECT_EQ(large.CacheCapacity(), 1000);
}

TEST(PageCache, ManagerWithoutPageHeadersUsesTheWholePage) {
  TMemoryPageStore pm(64, 0);
  TZDBPageHolder page(&pm, pm.AddPage(0, ptTableIndex));
  EXPECT_EQ(page->PageDataSize(), 64);
  EXPECT_EQ(page->PageData(), page->PageBuffer());
  for (int i = 0; i < 64; ++i) ASSERT_EQ(page->PageBuffer()[i], 0);  // no header written
  page->PageData()[63] = 9;
  page.Reset();
  pm.ApplyChanges(0);
  EXPECT_EQ(pm.images[0][63], 9);
}

}  // namespace
}  // namespace veltra

namespace veltra {
namespace {

// Exposes the page states a manager stamps on the pages it writes.
class StateStamps : public test_support::TMemoryPageStore {
 public:
  int32_t Next() { return RandomPageState(); }
};

TEST(PageStates, ManagersMadeOneAfterTheOtherStampDifferentStates) {
  // Another manager of the same file trusts its cached copy of a page while the stamp it reads
  // from the file is the one it knows: two managers must not draw the same stamps.
  StateStamps a;
  StateStamps b;
  std::set<int32_t> from_a;
  for (int i = 0; i < 200; ++i) from_a.insert(a.Next());
  int shared = 0;
  for (int i = 0; i < 200; ++i) shared += static_cast<int>(from_a.count(b.Next()));
  EXPECT_EQ(shared, 0);
}

}  // namespace
}  // namespace veltra
