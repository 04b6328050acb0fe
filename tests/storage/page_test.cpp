// The page header codec, page types, page buffers and the sorted page list.
#include "engine/storage/page.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include "engine/storage/page_header.h"
#include "engine/storage/sorted_page_list.h"
#include "storage/error_code.h"
#include "storage/memory_page_store.h"

namespace veltra {
namespace {

using test_support::ErrorCodeOf;
using test_support::TMemoryPageStore;

TEST(PageHeader, EncodesEveryFieldLittleEndianAtItsOffset) {
  TZDBDiskPageHeader h;
  h.State = 0x01020304;
  h.PageType = ptTableBlob;
  h.NextPageNo = -2;
  h.CRC32 = 0xA1B2C3D4;
  h.CRCType = 5;
  h.HashType = 6;
  h.Cipherype = 6;
  h.MACType = 8;
  h.ObjectID = 0x11223344;
  h.RecordID = {0x55667788, 0x99AA};
  h.Reserved[7] = 0xEE;
  uint8_t b[40];
  // Filling the buffer with 0xCC first shows that Store writes all 40 bytes, reserved ones
  // included, since any byte it skipped would still read 0xCC.
  std::memset(b, 0xCC, sizeof b);
  h.Store(b);
  // Each field sits little-endian at its offset: the magic at 0, State at 4, PageType 11 at 8,
  // NextPageNo -2 as FE FF FF FF at 10, CRC32 at 14, the four one-byte types at 18 to 21, ObjectID
  // at 22, RecordID's int32 and uint16 at 26 and 30, and Reserved at 32, so Reserved[7] lands at
  // 39.
  const uint8_t expect[40] = {'Z',  'D',  'B',  'P',  0x04, 0x03, 0x02, 0x01, 11,   0,
                              0xFE, 0xFF, 0xFF, 0xFF, 0xD4, 0xC3, 0xB2, 0xA1, 5,    6,
                              6,    8,    0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55,
                              0xAA, 0x99, 0,    0,    0,    0,    0,    0,    0,    0xEE};
  EXPECT_EQ(std::memcmp(b, expect, 40), 0);
  // Load must give back an equal header, so the codec round-trips every field.
  EXPECT_EQ(TZDBDiskPageHeader::Load(b), h);
}

TEST(PageHeader, NewPageHasTheInitialValues) {
  TMemoryPageStore pm(128);
  TZDBPage page(&pm, 4, 0);
  page.AllocPageBuffer();
  // A fresh header holds the magic, zero state and type, -1 in NextPageNo (offset 10), -1 in
  // ObjectID (22), and RecordID {-1, 0} at 26.
  const uint8_t expect[40] = {'Z',  'D',  'B',  'P',  0, 0, 0, 0, 0, 0,    0xFF, 0xFF, 0xFF,
                              0xFF, 0,    0,    0,    0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                              0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0,    0,    0};
  EXPECT_EQ(std::memcmp(page.PageBuffer(), expect, 40), 0);
  for (int i = 40; i < 128; ++i) ASSERT_EQ(page.PageBuffer()[i], 0);
  // The data area is whatever the 40-byte header leaves: 128 - 40 = 88.
  EXPECT_EQ(page.PageDataSize(), 88);
  EXPECT_EQ(page.PageData(), page.PageBuffer() + 40);
  EXPECT_EQ(page.RecordID(), (TZDBPageItemID{-1, 0}));
}

TEST(PageHeader, TypeNamesAndTypeCheck) {
  EXPECT_EQ(PageTypeName(ptUnknownPage), "Unknown Page");
  EXPECT_EQ(PageTypeName(ptFileSystemDirectory), "FileSystemDirectory Page");
  EXPECT_EQ(PageTypeName(ptTableIndex), "TableIndex Page");
  // A type number with no name raises 30382 rather than returning text.
  EXPECT_EQ(ErrorCodeOf([] { PageTypeName(13); }), 30382);
  EXPECT_EQ(ErrorCodeOf([] { CheckPageType(ptPFS, ptPFS, 30424); }), 0);
  try {
    CheckPageType(ptEAM, ptPFS, 30424);
    FAIL();
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.NativeError(), 30424);
    // The message names the found type and then the expected one, both by PageTypeName, and ends
    // with the native error.
    EXPECT_EQ(e.Message(),
              "Wrong page type. Found 'EAM Page', but expecting: 'PFS Page' - Native error: 30424");
  }
}

TEST(Page, EnlargeKeepsContentAndCopiesBorrowedBuffers) {
  TMemoryPageStore pm(128);
  TZDBPage page(&pm, 1, 0);
  // Enlarging before any buffer is allocated raises 20038.
  EXPECT_EQ(ErrorCodeOf([&] { page.EnlargePageBuffer(256); }), 20038);
  page.AllocPageBuffer();
  page.PageData()[5] = 42;
  // Shrinking is refused: 127 is below the current 128 bytes, so it raises 20039.
  EXPECT_EQ(ErrorCodeOf([&] { page.EnlargePageBuffer(127); }), 20039);
  page.EnlargePageBuffer(300);
  EXPECT_EQ(page.PageBufferSize(), 300);
  EXPECT_EQ(page.PageData()[5], 42);
  // Bytes added by enlarging read as zero.
  EXPECT_EQ(page.PageBuffer()[299], 0);

  uint8_t borrowed[128] = {};
  borrowed[100] = 7;
  page.SetBorrowedBuffer(borrowed);
  EXPECT_FALSE(page.OwnBuffer());
  // A borrowed buffer is copied into one the page owns, so the caller's array is never written
  // past its 128 bytes.
  page.EnlargePageBuffer(200);
  EXPECT_TRUE(page.OwnBuffer());
  EXPECT_NE(page.PageBuffer(), borrowed);
  EXPECT_EQ(page.PageBuffer()[100], 7);
}

TEST(Page, TableStatesPerSession) {
  TMemoryPageStore pm(128);
  TZDBPage page(&pm, 1, 0);
  int32_t table = 0, state = 0;
  // No state is stored until SetTableState is called for that session.
  EXPECT_FALSE(page.GetTableState(kEngineSessionID, table, state));
  page.SetTableState(5, 40, 77);
  page.SetTableState(kEngineSessionID, 41, 9);
  EXPECT_TRUE(page.GetTableState(5, table, state));
  EXPECT_EQ(table, 40);
  EXPECT_EQ(state, 77);
  EXPECT_TRUE(page.GetTableState(kEngineSessionID, table, state));
  EXPECT_EQ(table, 41);
  EXPECT_EQ(state, 9);
  EXPECT_FALSE(page.GetTableState(3, table, state));
  // A negative session ID raises 20186.
  EXPECT_EQ(ErrorCodeOf([&] { page.SetTableState(-3, 1, 1); }), 20186);
}

TEST(SortedPageList, FindsByNumberAndWalksByUse) {
  TMemoryPageStore pm(128);
  TZDBSortedPageList list;
  EXPECT_EQ(ErrorCodeOf([&] { list.Delete(1); }), 20165);
  TZDBPage* pages[4];
  for (int32_t no : {30, 10, 40, 20}) {
    auto p = std::make_unique<TZDBPage>(&pm, no, 0);
    pages[no / 10 - 1] = p.get();
    list.Insert(std::move(p));
  }
  // Inserting a page number already present raises 30512.
  EXPECT_EQ(ErrorCodeOf([&] { list.Insert(std::make_unique<TZDBPage>(&pm, 20, 0)); }), 30512);
  EXPECT_EQ(list.Find(20), pages[1]);
  EXPECT_EQ(list.Find(25), nullptr);
  // Pages are ordered by number, so First is page 10, not the first one inserted.
  EXPECT_EQ(list.First(), pages[0]);
  EXPECT_EQ(pages[0]->ParentList(), &list);
  std::vector<int32_t> order;
  list.ForEach([&](TZDBPage* p) { order.push_back(p->PageNo()); });
  EXPECT_EQ(order, (std::vector<int32_t>{10, 20, 30, 40}));

  list.UpdateLRU(pages[2]);  // 30 becomes the most recent
  order.clear();
  for (TZDBPage* p = list.FirstByLRU(); p != nullptr; p = list.NextByLRU()) {
    order.push_back(p->PageNo());
  }
  // The walk starts at the least recently used page; insertion order was 30, 10, 40, 20, and
  // moving 30 to the end gives 10, 40, 20, 30.
  EXPECT_EQ(order, (std::vector<int32_t>{10, 40, 20, 30}));

  EXPECT_EQ(ErrorCodeOf([&] { list.Delete(25); }), 20166);
  auto removed = list.Delete(40);
  EXPECT_EQ(removed->ParentList(), nullptr);
  EXPECT_EQ(list.Count(), 3);
  // A page no longer in the list can't be moved in its order.
  EXPECT_EQ(ErrorCodeOf([&] { list.UpdateLRU(removed.get()); }), 20167);

  // A walk that deletes the page it was given, and one whose next page goes away, go on.
  order.clear();
  for (TZDBPage* p = list.FirstByLRU(); p != nullptr; p = list.NextByLRU()) {
    const int32_t no = p->PageNo();
    order.push_back(no);
    if (no == 10) list.Delete(10);
    if (no == 20 && list.Find(30) != nullptr) list.Delete(30);
  }
  // After deleting 40 the order is 10, 20, 30: deleting 10 still leads the walk to 20, and
  // deleting 30 while at 20 ends the walk there.
  EXPECT_EQ(order, (std::vector<int32_t>{10, 20}));
  EXPECT_EQ(list.Count(), 1);
}

// The table behind the lookups grows and closes the holes deletes leave: every page stays
// findable through thousands of random inserts and deletes (clustered and scattered numbers).
TEST(SortedPageList, KeepsFindingPagesThroughManyInsertsAndDeletes) {
  TMemoryPageStore pm(128);
  TZDBSortedPageList list;
  std::mt19937 rng(11);
  std::set<int32_t> model;
  for (int step = 0; step < 20000; ++step) {
    // Even steps draw numbers below 600, which cluster; odd steps draw multiples of 4099, which
    // are spread widely.
    const int32_t no = step % 2 == 0 ? static_cast<int32_t>(rng() % 600)
                                     : static_cast<int32_t>(rng() % 4096) * 4099;
    // A number already present is deleted and a new one inserted, so the list keeps growing and
    // shrinking.
    if (model.count(no) != 0) {
      ASSERT_EQ(list.Delete(no)->PageNo(), no);
      model.erase(no);
    } else {
      list.Insert(std::make_unique<TZDBPage>(&pm, no, 0));
      model.insert(no);
    }
    // Every 997 steps each number below 600 must be found exactly when the model holds it, and
    // every held number must be found.
    if (step % 997 == 0) {
      for (int32_t probe = 0; probe < 600; ++probe)
        ASSERT_EQ(list.Find(probe) != nullptr, model.count(probe) != 0) << probe;
      for (int32_t n : model) ASSERT_EQ(list.Find(n)->PageNo(), n);
    }
  }
  ASSERT_EQ(list.Count(), static_cast<int32_t>(model.size()));
  std::vector<int32_t> order;
  list.ForEach([&](TZDBPage* p) { order.push_back(p->PageNo()); });
  // ForEach must visit pages in ascending number order, the same order the std::set keeps.
  EXPECT_EQ(order, std::vector<int32_t>(model.begin(), model.end()));
}

}  // namespace
}  // namespace veltra
