#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/core/zdb_exception.h"
#include "engine/index/btree_blob_page_index.h"
#include "engine/index/btree_page_format.h"
#include "engine/index/btree_record_page_index.h"
#include "engine/storage/memory_page_manager.h"
#include "tests/support/native_error.h"

namespace veltra {
namespace {

constexpr int32_t kSession = 0;

using test_support::NativeErrorOf;

// Small pages: leaf pages of 7 entries, node pages of 5, so a few hundred pages make several
// levels.
class RecordPageIndexTest : public ::testing::Test {
 protected:
  RecordPageIndexTest() : pm(64), index(&pm) {
    index.SetMaxRecordsOnPage(5);
    index.CreateIndex(kSession);
  }
  int64_t Total() const {
    int64_t sum = 0;
    for (auto [page, count] : model) sum += count;
    return sum;
  }
  // Every record number maps to (page, slot) in page order and back.
  void CheckRecordNumbers() {
    int64_t rec_no = 0;
    for (auto [page, count] : model) {
      for (int32_t slot = 0; slot < count; ++slot, ++rec_no) {
        int32_t got_page = -1, got_slot = -1;
        index.GetRecordByRecNo(kSession, rec_no, got_page, got_slot);
        ASSERT_EQ(got_page, page) << "record " << rec_no;
        ASSERT_EQ(got_slot, slot);
        int64_t back = -1;
        index.GetRecNoByRecord(kSession, page, slot, back);
        ASSERT_EQ(back, rec_no);
      }
    }
    EXPECT_EQ(NativeErrorOf([&] {
                int32_t p, s;
                index.GetRecordByRecNo(kSession, rec_no, p, s);
              }),
              20113);
    EXPECT_EQ(index.Validate(kSession, rec_no), rec_no);
  }

  TZDBMemoryPageManager pm;
  TZDBBTreeRecordPageIndex index;
  std::map<int32_t, int32_t> model;  // page -> records on it
};

TEST_F(RecordPageIndexTest, EmptyIndexAnswersNothing) {
  int32_t page = -1, slot = -1;
  EXPECT_FALSE(index.FindPageForNewRecord(kSession, page));
  EXPECT_FALSE(index.GetFirstRecordPage(kSession, page));
  EXPECT_FALSE(index.GetLastRecordPage(kSession, page));
  EXPECT_EQ(NativeErrorOf([&] { index.GetRecordByRecNo(kSession, 0, page, slot); }), 20113);
  EXPECT_EQ(index.Validate(kSession, 0), 0);
}

TEST_F(RecordPageIndexTest, RecordNumbersFollowPagesThatFillAndEmpty) {
  std::mt19937 rng(7);
  for (int step = 0; step < 1500; ++step) {
    const int32_t page = static_cast<int32_t>(rng() % 300) * 3 + 1;
    auto it = model.find(page);
    const int roll = static_cast<int>(rng() % 10);
    if (it == model.end() || (roll < 5 && it->second < 5)) {
      index.AddRecord(kSession, page, 1);
      ++model[page];
    } else {
      const int32_t count = roll < 8 ? static_cast<int32_t>(rng() % it->second) : 0;
      index.DeleteRecord(kSession, page, count);
      if (count == 0)
        model.erase(it);
      else
        it->second = count;
    }
    if (step % 250 == 0) {
      ASSERT_NO_FATAL_FAILURE(CheckRecordNumbers());
    }
    if (step % 50 == 0) pm.ApplyChanges(kSession);
  }
  ASSERT_GT(model.size(), 100u);
  ASSERT_NO_FATAL_FAILURE(CheckRecordNumbers());
  EXPECT_EQ(index.Tree().CheckIntegrity(kSession).LeafEntryCount,
            static_cast<int64_t>(model.size()));
  // Stepping page by page gives the pages in order, both ways.
  int32_t page = -1;
  ASSERT_TRUE(index.GetFirstRecordPage(kSession, page));
  for (auto it = model.begin(); it != model.end(); ++it) {
    ASSERT_EQ(page, it->first);
    int32_t next = -1;
    bool more = index.GetNextRecordPage(kSession, page, next);
    ASSERT_EQ(more, std::next(it) != model.end());
    if (more) {
      int32_t prior = -1;
      ASSERT_TRUE(index.GetPriorRecordPage(kSession, next, prior));
      ASSERT_EQ(prior, page);
      page = next;
    }
  }
  ASSERT_TRUE(index.GetLastRecordPage(kSession, page));
  EXPECT_EQ(page, model.rbegin()->first);
  // Emptying every page leaves the index empty again.
  for (auto [p, count] : model) index.DeleteRecord(kSession, p, 0);
  pm.ApplyChanges(kSession);
  EXPECT_FALSE(index.GetFirstRecordPage(kSession, page));
  EXPECT_EQ(pm.GetPageCount(), 1);
}

TEST_F(RecordPageIndexTest, OrderIsByPageNumberAndEmptiedPagesLeave) {
  index.AddRecord(kSession, 40, 2);
  index.AddRecord(kSession, 7, 3);
  int32_t page = -1, slot = -1;
  index.GetRecordByRecNo(kSession, 0, page, slot);
  EXPECT_EQ(page, 7);
  EXPECT_EQ(slot, 0);
  index.GetRecordByRecNo(kSession, 3, page, slot);
  EXPECT_EQ(page, 40);
  EXPECT_EQ(slot, 0);
  index.DeleteRecord(kSession, 7, 0);
  EXPECT_TRUE(index.GetFirstRecordPage(kSession, page));
  EXPECT_EQ(page, 40);
  EXPECT_EQ(NativeErrorOf([&] { index.DeleteRecord(kSession, 7, 1); }), 20111);
  index.AddRecord(kSession, 7, 1);  // enters anew
  EXPECT_TRUE(index.GetFirstRecordPage(kSession, page));
  EXPECT_EQ(page, 7);
  EXPECT_EQ(index.Validate(kSession, 3), 3);
}

TEST_F(RecordPageIndexTest, RecordsGoWhereRoomWasFoundAsTheTreeGrowsAndShrinks) {
  // The way a table adds records: find room, else take a new page; every count must land on
  // the page that was found while leaves split and empty pages leave the index.
  std::mt19937 rng(16);
  int32_t next_page = 0;
  for (int32_t step = 0; step < 600; ++step) {
    if (rng() % 4 == 0 && !model.empty()) {
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      const int32_t left = it->second - 1;
      index.DeleteRecord(kSession, it->first, left);
      if (left == 0)
        model.erase(it);
      else
        it->second = left;
      continue;
    }
    int32_t page = -1;
    if (!index.FindPageForNewRecord(kSession, page)) page = next_page++;
    ASSERT_LT(model[page], 5) << "page " << page << " has no room";
    index.AddRecord(kSession, page, 1);
    ++model[page];
  }
  ASSERT_GT(model.size(), 30u);
  CheckRecordNumbers();
}

TEST_F(RecordPageIndexTest, FullPagesAndTheTwoLeafSearch) {
  // 30 pages in page order: leaf pages of at most 7 entries.
  for (int32_t p = 0; p < 30; ++p) index.AddRecord(kSession, p, 5);
  EXPECT_EQ(NativeErrorOf([&] { index.AddRecord(kSession, 3, 1); }), 20106);
  int32_t page = -1;
  EXPECT_FALSE(index.FindPageForNewRecord(kSession, page));
  index.DeleteRecord(kSession, 15, 4);  // room, but in a middle leaf page
  EXPECT_FALSE(index.FindPageForNewRecord(kSession, page));
  index.DeleteRecord(kSession, 28, 4);  // in the last leaf page
  ASSERT_TRUE(index.FindPageForNewRecord(kSession, page));
  EXPECT_EQ(page, 28);
  index.AddRecord(kSession, 28, 1);
  index.DeleteRecord(kSession, 1, 2);  // in the first leaf page
  ASSERT_TRUE(index.FindPageForNewRecord(kSession, page));
  EXPECT_EQ(page, 1);
  // n - 1 entries of each end page are examined from the end inwards: neither entry 0 of the
  // last leaf page nor the last entry of the first leaf page.
  index.AddRecord(kSession, 1, 3);
  index.DeleteRecord(kSession, 24, 1);
  index.DeleteRecord(kSession, 3, 1);
  EXPECT_FALSE(index.FindPageForNewRecord(kSession, page));
  index.DeleteRecord(kSession, 2, 1);
  ASSERT_TRUE(index.FindPageForNewRecord(kSession, page));
  EXPECT_EQ(page, 2);
}

TEST_F(RecordPageIndexTest, MissingPagesAndMissingTreeRaise) {
  index.AddRecord(kSession, 5, 1);
  int32_t page = -1;
  int64_t rec_no = -1;
  EXPECT_EQ(NativeErrorOf([&] { index.GetNextRecordPage(kSession, 6, page); }), 20104);
  EXPECT_EQ(NativeErrorOf([&] { index.GetPriorRecordPage(kSession, 6, page); }), 20105);
  EXPECT_EQ(NativeErrorOf([&] { index.GetRecNoByRecord(kSession, 6, 0, rec_no); }), 20114);
  EXPECT_EQ(NativeErrorOf([&] { index.AddRecord(kSession, -3, 1); }), 20091);
  EXPECT_EQ(NativeErrorOf([&] { index.DeleteRecord(kSession, 5, 70000); }), 20082);

  TZDBBTreeRecordPageIndex none(&pm);
  int32_t slot = -1;
  struct Case {
    const char* what;
    std::function<void()> call;
    int code;
  } cases[] = {
      {"first", [&] { none.GetFirstRecordPage(kSession, page); }, 20115},
      {"last", [&] { none.GetLastRecordPage(kSession, page); }, 20116},
      {"next", [&] { none.GetNextRecordPage(kSession, 1, page); }, 20117},
      {"add", [&] { none.AddRecord(kSession, 1, 1); }, 20118},
      {"delete", [&] { none.DeleteRecord(kSession, 1, 0); }, 20110},
      {"recno", [&] { none.GetRecordByRecNo(kSession, 0, page, slot); }, 20115},
      {"empty", [&] { none.EmptyIndex(kSession); }, 20083},
      {"drop", [&] { none.DropIndex(kSession); }, 20084},
  };
  for (const Case& c : cases) EXPECT_EQ(NativeErrorOf(c.call), c.code) << c.what;
}

TEST_F(RecordPageIndexTest, ValidateCatchesADamagedCounter) {
  for (int32_t p = 0; p < 40; ++p) index.AddRecord(kSession, p, 1 + p % 5);
  const int64_t total = index.Validate(kSession, 120);
  EXPECT_EQ(total, 120);
  try {
    index.Validate(kSession, 121);
    FAIL() << "a stored count one off must raise";
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.NativeError(), 20292);
    EXPECT_NE(e.Message().find("RecordPageIndex.RecordCount=120, MostUpdated.RecordCount=121"),
              std::string::npos)
        << e.Message();
  }
  // Damage the counter of one entry in a leaf page.
  TZDBKeyPath path;
  ASSERT_TRUE(index.Tree().GetFirstPosition(kSession, path));
  ASSERT_TRUE(index.Tree().NextPosition(kSession, path, 20099, 20100));
  {
    TZDBBTreePagePtr leaf = index.Tree().GetLeafPage(kSession, path, 20107);
    leaf->GetPReference(path.Items[path.Count - 1].EntryNo)[0] += 3;
  }
  EXPECT_EQ(NativeErrorOf([&] { index.Validate(kSession, 120); }), 20292);
}

TEST_F(RecordPageIndexTest, PageNumbersOutOfOrderRaiseInsteadOfLooping) {
  for (int32_t p = 0; p < 40; ++p) index.AddRecord(kSession, p, 1);
  TZDBKeyPath path;
  ASSERT_TRUE(index.Tree().GetFirstPosition(kSession, path));
  {
    TZDBBTreePagePtr leaf = index.Tree().GetLeafPage(kSession, path, 20107);
    btree_format::StoreI32(leaf->GetPKey(1), 0);  // a page number repeated
  }
  EXPECT_EQ(NativeErrorOf([&] { index.Validate(kSession, 40); }), 20080);
  int32_t page = -1, slot = -1;
  EXPECT_EQ(NativeErrorOf([&] { index.GetRecordByRecNo(kSession, 39, page, slot); }), 20080);
}

TEST_F(RecordPageIndexTest, DeletesFromTheKeptLeafFollowSplitsMergesAndApplies) {
  // Deletes that keep their leaf, the way a table deletes records in page order, between
  // pages that fill up (leaves split), pages that empty (their entries leave, leaves merge and
  // their pages are removed) and applies (removed pages are freed and reused, here by a second
  // tree of the same form).
  TZDBBTreeBlobPageIndex other(&pm);
  other.CreateIndex(kSession);
  int32_t other_page = 100000;
  for (int32_t p = 0; p < 300; p += 3) index.AddRecord(kSession, p, 5);
  for (int32_t p = 0; p < 300; p += 3) model[p] = 5;
  pm.ApplyChanges(kSession);
  std::mt19937 rng(19);
  auto walk = model.begin();
  for (int32_t step = 0; step < 4000; ++step) {
    const uint32_t roll = rng() % 100;
    if (roll < 30) {
      // A new page between the others (page numbers 3k + 1 and 3k + 2 are free).
      const int32_t page =
          static_cast<int32_t>(rng() % 100) * 3 + 1 + static_cast<int32_t>(rng() % 2);
      if (model.count(page) == 0) {
        const int32_t n = 1 + static_cast<int32_t>(rng() % 5);
        index.AddRecord(kSession, page, n);
        model[page] = n;
      }
    } else if (roll < 32) {
      pm.ApplyChanges(kSession);
      // The freed pages go to another tree, whose leaves hold the same kind of entries.
      for (int32_t i = 0; i < 20; ++i) other.AddBlob(kSession, 7, other_page++);
      pm.ApplyChanges(kSession);
    } else if (!model.empty()) {
      // Mostly the next page in order; now and then one anywhere.
      if (roll < 40 || walk == model.end()) {
        walk = model.begin();
        std::advance(walk, static_cast<long>(rng() % model.size()));
      }
      const int32_t page = walk->first;
      const int32_t left = walk->second - 1;
      index.DeleteRecord(kSession, page, left, true);
      if (left == 0)
        walk = model.erase(walk);
      else if ((walk->second = left) < 3 || rng() % 2 == 0)
        ++walk;
      continue;
    }
    walk = model.begin();
    std::advance(walk, static_cast<long>(rng() % (model.size() + 1)));
    if (step % 400 == 0) {
      ASSERT_NO_FATAL_FAILURE(CheckRecordNumbers()) << "step " << step;
    }
  }
  ASSERT_GT(model.size(), 20u);
  ASSERT_NO_FATAL_FAILURE(CheckRecordNumbers());
  EXPECT_EQ(index.Tree().CheckIntegrity(kSession).LeafEntryCount,
            static_cast<int64_t>(model.size()));
  EXPECT_EQ(other.Tree().CheckIntegrity(kSession).LeafEntryCount, other_page - 100000);
}

TEST_F(RecordPageIndexTest, AWalkGivesThePagesInOrderAlsoAfterTheTreeChanged) {
  for (int32_t p = 0; p < 120; p += 2) model[p] = 1;
  for (auto [p, count] : model) index.AddRecord(kSession, p, count);
  auto walk_all = [&] {
    std::vector<int32_t> pages;
    int32_t page = -1;
    if (!index.FirstPageOfWalk(kSession, page)) return pages;
    do pages.push_back(page);
    while (index.NextPageOfWalk(kSession, pages.back(), page));
    return pages;
  };
  auto expected = [&] {
    std::vector<int32_t> pages;
    for (auto [p, count] : model) pages.push_back(p);
    return pages;
  };
  EXPECT_EQ(walk_all(), expected());
  // A walk that stands on page 40 while the leaves split, merge and pages are freed, then goes
  // on from page 40, or from a page it does not stand on.
  int32_t page = -1;
  ASSERT_TRUE(index.FirstPageOfWalk(kSession, page));
  while (page < 40) ASSERT_TRUE(index.NextPageOfWalk(kSession, page, page));
  for (int32_t p = 41; p < 80; p += 2) {
    index.AddRecord(kSession, p, 1);
    model[p] = 1;
  }
  int32_t next = -1;
  ASSERT_TRUE(index.NextPageOfWalk(kSession, 40, next));
  EXPECT_EQ(next, 41);
  for (int32_t p = 42; p < 100; p += 2) {
    index.DeleteRecord(kSession, p, 0);
    model.erase(p);
  }
  pm.ApplyChanges(kSession);
  ASSERT_TRUE(index.NextPageOfWalk(kSession, 41, next));
  EXPECT_EQ(next, 43);
  ASSERT_TRUE(index.NextPageOfWalk(kSession, 79, next));
  EXPECT_EQ(next, 100);
  EXPECT_FALSE(index.NextPageOfWalk(kSession, 118, next));
  EXPECT_EQ(walk_all(), expected());
}

class BlobPageIndexTest : public ::testing::Test {
 protected:
  BlobPageIndexTest() : pm(256), index(&pm) { index.CreateIndex(kSession); }
  TZDBMemoryPageManager pm;
  TZDBBTreeBlobPageIndex index;
};

TEST_F(BlobPageIndexTest, CountersAddSubtractAndNeverWrap) {
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(kSession, 9), -1);
  index.AddBlob(kSession, 100, 9);
  index.AddBlob(kSession, 50, 9);
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(kSession, 9), 150);
  // Room is counted against the page's data size less 2 bytes: 150 + 103 < 254 fails.
  EXPECT_TRUE(index.CanAddToPage(150, 103));
  EXPECT_FALSE(index.CanAddToPage(150, 104));
  EXPECT_EQ(NativeErrorOf([&] { index.AddBlob(kSession, 104, 9); }), 20106);
  int32_t page = -1;
  ASSERT_TRUE(index.FindPageForNewBlob(kSession, 103, page));
  EXPECT_EQ(page, 9);
  EXPECT_FALSE(index.FindPageForNewBlob(kSession, 104, page));
  EXPECT_EQ(NativeErrorOf([&] { index.DeleteBlob(kSession, 151, 9); }), 20109);
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(kSession, 9), 150);
  index.DeleteBlob(kSession, 150, 9);  // reaches 0: the page leaves the index
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(kSession, 9), -1);
  EXPECT_EQ(NativeErrorOf([&] { index.DeleteBlob(kSession, 1, 9); }), 20111);
}

TEST_F(BlobPageIndexTest, EmptyAndDropKeepOrFreeTheRoot) {
  for (int32_t p = 0; p < 200; ++p) index.AddBlob(kSession, 10, p);
  pm.ApplyChanges(kSession);
  const int32_t root = index.RootPageNo();
  index.EmptyIndex(kSession);
  pm.ApplyChanges(kSession);
  EXPECT_EQ(index.RootPageNo(), root);
  EXPECT_EQ(pm.GetPageCount(), 1);
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(kSession, 5), -1);
  index.AddBlob(kSession, 10, 5);
  index.DropIndex(kSession);
  pm.ApplyChanges(kSession);
  EXPECT_EQ(index.RootPageNo(), -1);
  EXPECT_EQ(pm.GetPageCount(), 0);
  // An index reopened by its root number finds what was stored.
  TZDBBTreeBlobPageIndex first(&pm);
  first.CreateIndex(kSession);
  first.AddBlob(kSession, 77, 3);
  TZDBBTreeBlobPageIndex reopened(&pm);
  reopened.OpenIndex(first.RootPageNo());
  EXPECT_EQ(reopened.GetBlobPageAllocatedSpace(kSession, 3), 77);
}

}  // namespace
}  // namespace veltra
