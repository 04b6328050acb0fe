/*
 * Tests a fixed-size record page view: a bitmap with one bit per slot at the start of the page's
 * data area, followed by equal-sized record slots. Tests change bits and slot bytes either through
 * the view's add, delete and update calls or by writing the data area directly, then compare
 * counts, ranks, stepping and raw bytes with what they expect. Views only read and write the
 * page's bytes, so several views over the same page share state, and a byte set for one test
 * section stays set until it is cleared.
 */
#include "engine/storage/small_record_page.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "tests/storage/disk_fixture.h"

namespace veltra {
namespace {

using test_support::CreateDatabase;
using test_support::ErrorCodeOf;
using test_support::TestDir;

constexpr int32_t kPageNo = 7;

class SmallRecordPageTest : public ::testing::Test {
 protected:
  // The page buffer is allocated and the page typed here, before any test builds a view over it.
  SmallRecordPageTest() : pm_(CreateDatabase(dir_.Path("p.zdb"))), page_(pm_.get(), kPageNo, 0) {
    page_.AllocPageBuffer();
    page_.SetPageType(ptTableRecord);
  }

  // Byte i is seed + 7 * i, wrapping at 256; seed 2 gives 2, 9, 16, so records with different
  // seeds differ in every byte.
  static std::vector<uint8_t> Rec(int32_t size, uint8_t seed) {
    std::vector<uint8_t> r(static_cast<size_t>(size));
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(seed + i * 7);
    return r;
  }

  TestDir dir_;
  std::unique_ptr<TZDBDiskPageManager> pm_;
  TZDBPage page_;
};

TEST(SmallRecordPageGeometryTest, RecordsPerPage) {
  struct Case {
    int32_t data_size, record_size, expected;
  };
  // A layout needs ceil(n / 8) bitmap bytes plus n * record_size, and the cases show a total of
  // exactly 4056 is refused. For 4055-byte records, 1 + 4055 = 4056 gives 0. For 1-byte records,
  // 3605 slots would need 451 + 3605 = 4056, so 3604 is expected. For 100-byte records, 40 slots
  // take 5 + 4000 = 4005, while 41 slots would need 6 + 4100.
  const Case cases[] = {
      {4056, 100, 40}, {4056, 4054, 1}, {4056, 4055, 0}, {4056, 1, 3604},
      {88, 10, 8},     {4056, 0, 0},    {4056, 98, 41},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TZDBSmallRecordPage::MaxRecordsOnPage(c.data_size, c.record_size), c.expected)
        << c.data_size << " / " << c.record_size;
}

TEST_F(SmallRecordPageTest, BitmapAndSlotsAlwaysFitAndOneMoreRecordIsRefused) {
  for (int32_t r = 1; r <= 4056; ++r) {
    const int32_t n = TZDBSmallRecordPage::MaxRecordsOnPage(4056, r);
    if (n == 0) continue;
    // Every nonzero count the geometry gives must fit, and the view must accept that exact count
    // without raising.
    EXPECT_LE((n + 7) / 8 + int64_t{n} * r, 4056) << r;
    EXPECT_EQ(ErrorCodeOf([&] { TZDBSmallRecordPage(&page_, r, n); }), 0) << r;
  }
  // One slot more than the geometry allows is refused, as are a zero record size and a zero slot
  // count.
  EXPECT_EQ(ErrorCodeOf([&] { TZDBSmallRecordPage(&page_, 100, 41); }), 20140);
  EXPECT_EQ(ErrorCodeOf([&] { TZDBSmallRecordPage(&page_, 0, 10); }), 20140);
  EXPECT_EQ(ErrorCodeOf([&] { TZDBSmallRecordPage(&page_, 100, 0); }), 20140);
}

TEST_F(SmallRecordPageTest, LayoutMatchesAHandMadePage) {
  // Snapshot of the first 40 buffer bytes, checked after the edits to show that record operations
  // leave them alone.
  const std::vector<uint8_t> header(page_.PageBuffer(), page_.PageBuffer() + 40);
  TZDBSmallRecordPage view(&page_, 100, 40);
  // 40 slots need ceil(40 / 8) = 5 bitmap bytes, so slot s starts at data offset 5 + s * 100.
  EXPECT_EQ(view.RecordDataOffset(), 5);
  for (uint8_t i = 0; i < 7; ++i) {
    TZDBPageItemID id;
    view.AddRecord(Rec(100, i).data(), id);
    EXPECT_EQ(id, (TZDBPageItemID{kPageNo, i}));
  }
  ASSERT_TRUE(view.DeleteRecord({kPageNo, 2}));
  ASSERT_TRUE(view.DeleteRecord({kPageNo, 6}));
  ASSERT_TRUE(view.UpdateRecord(Rec(100, 44).data(), {kPageNo, 4}));

  // Bit s of the bitmap sits in byte s / 8 at position s % 8, counting from the low bit.
  std::vector<uint8_t> expected(4056, 0);
  expected[0] = 0x3B;  // slots 0, 1, 3, 4, 5
  for (int slot = 0; slot < 7; ++slot) {
    // Deleted slots keep their bytes: only the bit says they are free.
    std::memcpy(expected.data() + 5 + slot * 100, Rec(100, static_cast<uint8_t>(slot)).data(), 100);
  }
  std::memcpy(expected.data() + 5 + 4 * 100, Rec(100, 44).data(), 100);
  EXPECT_EQ(std::vector<uint8_t>(page_.PageData(), page_.PageData() + 4056), expected);
  EXPECT_EQ(std::vector<uint8_t>(page_.PageBuffer(), page_.PageBuffer() + 40), header);
  EXPECT_TRUE(page_.IsDirty());

  // The lowest free slot is reused.
  TZDBPageItemID id;
  view.AddRecord(Rec(100, 9).data(), id);
  EXPECT_EQ(id.PageItemNo, 2);
  // Slot 2's bit (0x04) joins 0x3B.
  EXPECT_EQ(page_.PageData()[0], 0x3F);
}

TEST_F(SmallRecordPageTest, StepsRanksAndErrors) {
  TZDBSmallRecordPage view(&page_, 100, 40);
  TZDBPageItemID id;
  EXPECT_EQ(view.GetRecordCount(), 0);
  EXPECT_EQ(ErrorCodeOf([&] { view.GetFirstRecordID(id); }), 20143);
  EXPECT_EQ(ErrorCodeOf([&] { view.GetLastRecordID(id); }), 20144);
  EXPECT_EQ(ErrorCodeOf([&] { view.GetRecordID(0, id); }), 20146);

  const std::vector<int> used = {0, 1, 3, 9, 17, 39};
  for (int slot : used) {
    // Sets the occupancy bits by hand, in the same low-bit-first order the view uses, so the reads
    // below do not depend on AddRecord.
    page_.PageData()[slot / 8] |= static_cast<uint8_t>(1u << (slot % 8));
    std::memcpy(page_.PageData() + 5 + slot * 100, Rec(100, static_cast<uint8_t>(slot)).data(),
                100);
  }
  EXPECT_EQ(view.GetRecordCount(), 6);
  view.GetFirstRecordID(id);
  EXPECT_EQ(id, (TZDBPageItemID{kPageNo, 0}));
  view.GetLastRecordID(id);
  EXPECT_EQ(id, (TZDBPageItemID{kPageNo, 39}));

  std::vector<int> forward;
  id = TZDBPageItemID{kPageNo, 0};
  // Slot 0 is occupied, so it is recorded first, and stepping goes on until GetNextRecordID
  // reports no further record.
  for (forward.push_back(id.PageItemNo); view.GetNextRecordID(id);)
    forward.push_back(id.PageItemNo);
  EXPECT_EQ(forward, used);
  std::vector<int> backward;
  id = TZDBPageItemID{kPageNo, 39};
  for (backward.push_back(id.PageItemNo); view.GetPriorRecordID(id);)
    backward.push_back(id.PageItemNo);
  EXPECT_EQ(backward, std::vector<int>(used.rbegin(), used.rend()));

  // From a free slot, the neighbours; ranks count occupied slots below.
  id = TZDBPageItemID{kPageNo, 5};
  ASSERT_TRUE(view.GetNextRecordID(id));
  EXPECT_EQ(id.PageItemNo, 9);
  id = TZDBPageItemID{kPageNo, 5};
  ASSERT_TRUE(view.GetPriorRecordID(id));
  EXPECT_EQ(id.PageItemNo, 3);
  for (size_t rank = 0; rank < used.size(); ++rank) {
    view.GetRecordID(static_cast<int32_t>(rank), id);
    EXPECT_EQ(id, (TZDBPageItemID{kPageNo, static_cast<uint16_t>(used[rank])}));
    int32_t back = -1;
    view.GetRecNoOnPage(id, back);
    EXPECT_EQ(back, static_cast<int32_t>(rank));
  }
  EXPECT_EQ(ErrorCodeOf([&] { view.GetRecordID(6, id); }), 20146);
  EXPECT_EQ(ErrorCodeOf([&] { view.GetRecordID(-1, id); }), 20146);

  std::vector<uint8_t> out(100);
  EXPECT_TRUE(view.GetRecordBuffer({kPageNo, 17}, out.data()));
  EXPECT_EQ(out, Rec(100, 17));
  EXPECT_FALSE(view.GetRecordBuffer({kPageNo, 2}, out.data()));
  EXPECT_FALSE(view.UpdateRecord(out.data(), {kPageNo, 2}));
  EXPECT_FALSE(view.DeleteRecord({kPageNo, 2}));
}

// A page of many small records, whose bitmap is read a word at a time: counts, ranks and the
// slot an insert takes agree with a slot-by-slot model, for runs that end inside, at and past
// word boundaries and for random fillings.
TEST_F(SmallRecordPageTest, ManySlotBitmapAgreesWithASlotModel) {
  const int32_t size = 10;
  // With at least 200 slots the bitmap spans several 64-bit words. The runs below end just before,
  // on and just after the 64- and 128-slot boundaries, and at the last slot.
  const int32_t slots = TZDBSmallRecordPage::MaxRecordsOnPage(pm_->PageDataSize(), size);
  ASSERT_GT(slots, 200);
  std::mt19937 rng(3);
  std::vector<std::vector<bool>> fillings;
  for (int32_t run : {0, 1, 63, 64, 65, 127, 128, 129, slots - 1, slots}) {
    std::vector<bool> used(static_cast<size_t>(slots), false);
    for (int32_t i = 0; i < run; ++i) used[static_cast<size_t>(i)] = true;
    fillings.push_back(used);
  }
  for (int percent : {3, 50, 97}) {
    std::vector<bool> used(static_cast<size_t>(slots));
    for (size_t i = 0; i < used.size(); ++i) used[i] = static_cast<int>(rng() % 100) < percent;
    fillings.push_back(used);
  }
  for (const std::vector<bool>& used : fillings) {
    // The whole data area is cleared so that bits left over from the previous filling cannot leak
    // into this one.
    std::memset(page_.PageData(), 0, static_cast<size_t>(pm_->PageDataSize()));
    for (int32_t i = 0; i < slots; ++i)
      if (used[static_cast<size_t>(i)])
        page_.PageData()[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    TZDBSmallRecordPage view(&page_, size, slots);
    int32_t below = 0;
    int32_t first_free = -1;
    for (int32_t i = 0; i < slots; ++i) {
      if (!used[static_cast<size_t>(i)]) {
        if (first_free < 0) first_free = i;
        continue;
      }
      int32_t rank = -1;
      view.GetRecNoOnPage(TZDBPageItemID{kPageNo, static_cast<uint16_t>(i)}, rank);
      ASSERT_EQ(rank, below) << "slot " << i;
      ++below;
    }
    ASSERT_EQ(view.GetRecordCount(), below);
    TZDBPageItemID id;
    const std::vector<uint8_t> rec = Rec(size, 9);
    // No free slot (the full run, or possibly the 97% filling) must make AddRecord raise instead
    // of taking a slot.
    if (first_free < 0) {
      EXPECT_EQ(ErrorCodeOf([&] { view.AddRecord(rec.data(), id); }), 20141);
    } else {
      view.AddRecord(rec.data(), id);
      EXPECT_EQ(id.PageItemNo, first_free);
    }
  }
}

TEST_F(SmallRecordPageTest, DamagedBitmapNeverReachesPastTheSlots) {
  // 98-byte records: 41 slots, a 6-byte bitmap whose last byte has 7 bits past the slots.
  TZDBSmallRecordPage view(&page_, 98, 41);
  // Byte 5 holds slot 40 in bit 0, and its other seven bits lie past the slots, so only one record
  // may be counted.
  page_.PageData()[5] = 0xFF;
  EXPECT_EQ(view.GetRecordCount(), 1);
  TZDBPageItemID id;
  view.GetLastRecordID(id);
  EXPECT_EQ(id.PageItemNo, 40);
  EXPECT_FALSE(view.GetNextRecordID(id));
  view.GetRecordID(0, id);
  EXPECT_EQ(id.PageItemNo, 40);
  EXPECT_EQ(ErrorCodeOf([&] { view.GetRecordID(1, id); }), 20146);

  // Identifiers past the slots are not records.
  std::vector<uint8_t> rec = Rec(98, 1);
  // Slot 41 is just past the end, 47 is still covered by bitmap byte 5, and 0xFFFE is far out.
  // Each one behaves as a free position above slot 40.
  for (uint16_t slot : {uint16_t{41}, uint16_t{47}, uint16_t{0xFFFE}}) {
    EXPECT_FALSE(view.GetRecordBuffer({kPageNo, slot}, rec.data()));
    EXPECT_FALSE(view.UpdateRecord(rec.data(), {kPageNo, slot}));
    EXPECT_FALSE(view.DeleteRecord({kPageNo, slot}));
    id = TZDBPageItemID{kPageNo, slot};
    EXPECT_FALSE(view.GetNextRecordID(id));
    ASSERT_TRUE(view.GetPriorRecordID(id));
    EXPECT_EQ(id.PageItemNo, 40);
  }

  // Three one-byte records: the bitmap and the slots are four bytes, and the set bits after
  // them (slot bytes, the bitmap's unused bits) count for nothing.
  {
    TZDBSmallRecordPage tiny(&page_, 1, 3);
    // Bytes 1 to 3 are the slots and bytes 4 to 15 lie beyond them, so all these set bits fall
    // outside the three-slot bitmap.
    std::memset(page_.PageData(), 0xFF, 16);
    EXPECT_EQ(tiny.GetRecordCount(), 3);
    int32_t rank = -1;
    tiny.GetRecNoOnPage({kPageNo, 2}, rank);
    EXPECT_EQ(rank, 2);
    // Clearing these bytes also clears byte 5 set above, so the 41-slot view is empty again before
    // the full-page check.
    std::memset(page_.PageData(), 0, 16);
  }

  // A full page refuses, and nothing is written past the last slot.
  std::memset(page_.PageData(), 0xFF, 6);
  // Offset 6 + 41 * 98 = 4024 is the first byte after the last slot, watched to see that a refused
  // add writes nothing there.
  const uint8_t after = page_.PageData()[6 + 41 * 98];
  EXPECT_EQ(ErrorCodeOf([&] { view.AddRecord(rec.data(), id); }), 20141);
  EXPECT_EQ(view.GetRecordCount(), 41);
  EXPECT_EQ(page_.PageData()[6 + 41 * 98], after);
}

}  // namespace
}  // namespace veltra
