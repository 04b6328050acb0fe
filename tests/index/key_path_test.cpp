/*
 * Tests TZDBKeyPath, a stack of (page, entry, entry count) levels that marks a position in a
 * B-tree, along with the static reference comparison of TZDBBTreeKeyRef. The checks build, copy
 * and trim paths, hit the depth limit, order paths of the same shape, reduce a path to an
 * approximate fraction, and turn a path into one bitmap number and back. Each failure is checked
 * by the native error code it raises, read through NativeErrorOf.
 */
#include "engine/index/key_path.h"

#include <gtest/gtest.h>

#include "tests/support/native_error.h"

#include <cstdint>
#include <functional>

#include "engine/core/zdb_exception.h"
#include "engine/index/btree_key_ref.h"

namespace veltra {
namespace {

using test_support::NativeErrorOf;

// Levels are added top first, and after the calls ItemNo equals Count.
TZDBKeyPath PathOf(std::initializer_list<TZDBKeyPathItem> items) {
  TZDBKeyPath path;
  for (const auto& item : items) path.AddItem(item.PageNo, item.EntryNo, item.EntryCount);
  return path;
}

TEST(KeyPath, AddAssignAndLevels) {
  TZDBKeyPath path = PathOf({{7, 3, 10}, {9, 20, 50}});
  EXPECT_EQ(path.Count, 2);
  EXPECT_EQ(path.ItemNo, 2);
  path.DecLevel();
  EXPECT_EQ(path.CurrentPageNo(), 9);
  path.SetCurrentPageNo(11);
  EXPECT_TRUE(path.PageExists(11));
  EXPECT_FALSE(path.PageExists(9));
  path.PositionType = kppOnKey;
  path.IndexState = 5;
  TZDBKeyPath copy;
  copy.Assign(path);
  EXPECT_EQ(copy.Count, 2);
  // Assign copies ItemNo as it stands, and DecLevel had lowered it from 2 to 1.
  EXPECT_EQ(copy.ItemNo, 1);
  EXPECT_EQ(copy.Items[1].PageNo, 11);
  EXPECT_EQ(copy.PositionType, kppOnKey);
  EXPECT_EQ(copy.IndexState, 5);
  copy.DeleteLastItem();
  EXPECT_EQ(copy.Count, 1);
  copy.Clear();
  EXPECT_EQ(copy.Count, 0);
  EXPECT_EQ(copy.ItemNo, 0);
}

TEST(KeyPath, DepthIsBoundedAt32Levels) {
  TZDBKeyPath path;
  for (int i = 0; i < TZDBKeyPath::kMaxLevels; ++i) path.AddItem(i, 0, 1);
  // The overflowing add raises 20036 and leaves Count at the limit.
  EXPECT_EQ(NativeErrorOf([&] { path.AddItem(99, 0, 1); }), 20036);
  EXPECT_EQ(path.Count, TZDBKeyPath::kMaxLevels);
  path.IncLevel();  // past the last item
  EXPECT_EQ(NativeErrorOf([&] { (void)path.CurrentPageNo(); }), 20036);
}

TEST(KeyPath, CompareOrdersByEntryAndRefusesOtherShapes) {
  TZDBKeyPath a = PathOf({{1, 0, 3}, {4, 5, 9}});
  TZDBKeyPath b = PathOf({{1, 0, 3}, {4, 6, 9}});
  EXPECT_EQ(a.Compare(b), -1);
  EXPECT_EQ(b.Compare(a), 1);
  EXPECT_EQ(a.Compare(a), 0);
  TZDBKeyPath c = PathOf({{1, 1, 3}, {5, 0, 9}});
  EXPECT_EQ(a.Compare(c), -1);  // the upper level decides first
  TZDBKeyPath shallow = PathOf({{1, 0, 3}});
  // A depth mismatch raises 20051.
  EXPECT_EQ(NativeErrorOf([&] { a.Compare(shallow); }), 20051);
  TZDBKeyPath other = PathOf({{2, 0, 3}, {4, 5, 9}});
  // Same depth but a different page at the top level raises 20052.
  EXPECT_EQ(NativeErrorOf([&] { a.Compare(other); }), 20052);
}

TEST(KeyPath, ApproximatePosition) {
  // Each level adds its share of the level above: 3/10 + (20/50) * (1/10) = 0.34. Likewise 3/4 +
  // (1/2) * (1/4) = 0.875 below.
  EXPECT_DOUBLE_EQ(PathOf({{1, 3, 10}, {2, 20, 50}}).GetApproxRecNoInPercents(), 0.34);
  EXPECT_DOUBLE_EQ(PathOf({{1, 0, 4}}).GetApproxRecNoInPercents(), 0.0);
  EXPECT_DOUBLE_EQ(PathOf({{1, 3, 4}, {2, 1, 2}}).GetApproxRecNoInPercents(), 0.875);
  EXPECT_DOUBLE_EQ(TZDBKeyPath().GetApproxRecNoInPercents(), 0.0);
}

TEST(KeyPath, BitmapNumbersRoundTrip) {
  const int32_t max_entries = 9;  // digits in base 10 read as EntryNo + 1
  TZDBKeyPath path = PathOf({{1, 2, 5}, {2, 0, 9}, {3, 8, 9}});
  // Entries 2, 0 and 8 become digits 3, 1 and 9, read top level first, giving 319.
  EXPECT_EQ(path.GetBitmapRecNoByIndexPosition(max_entries), 319);
  TZDBKeyPath back;
  back.FillItemsByBitmapRecNo(319, max_entries);
  ASSERT_EQ(back.Count, 3);
  EXPECT_EQ(back.ItemNo, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(back.Items[i].EntryNo, path.Items[i].EntryNo);
    // Refilled levels carry only EntryNo, with page -1 and count 0.
    EXPECT_EQ(back.Items[i].PageNo, -1);
    EXPECT_EQ(back.Items[i].EntryCount, 0);
  }
  // Round trips over many positions of a three-level tree with a larger base.
  for (int a = 0; a < 40; a += 7)
    for (int b = 0; b < 40; b += 5)
      for (int c = 0; c < 40; c += 3) {
        TZDBKeyPath p = PathOf({{1, a, 40}, {2, b, 40}, {3, c, 40}});
        TZDBKeyPath q;
        q.FillItemsByBitmapRecNo(p.GetBitmapRecNoByIndexPosition(40), 40);
        ASSERT_EQ(q.Count, 3);
        EXPECT_EQ(q.Items[0].EntryNo, a);
        EXPECT_EQ(q.Items[1].EntryNo, b);
        EXPECT_EQ(q.Items[2].EntryNo, c);
      }
  // Zero has no digits, so no levels are filled.
  back.FillItemsByBitmapRecNo(0, max_entries);
  EXPECT_EQ(back.Count, 0);
}

TEST(KeyPath, BitmapNumberThatDoesNotFitRaises) {
  TZDBKeyPath deep;
  for (int i = 0; i < 8; ++i) deep.AddItem(i, 4000, 4096);
  // Eight base-4097 digits reach past 2^84, so the number cannot fit.
  EXPECT_EQ(NativeErrorOf([&] { deep.GetBitmapRecNoByIndexPosition(4096); }), 20046);
  TZDBKeyPath wide = PathOf({{1, 9, 10}});
  // EntryNo 9 becomes digit 10 against base 10.
  EXPECT_EQ(NativeErrorOf([&] { wide.GetBitmapRecNoByIndexPosition(9); }), 20046);  // digit >= base
}

TEST(KeyRef, CompareReferences) {
  // Record identifiers: signed page number first, then the item number.
  uint8_t a[6] = {0xFF, 0xFF, 0xFF, 0xFF, 9, 0};  // page -1
  uint8_t b[6] = {0, 0, 0, 0, 1, 0};              // page 0, item 1
  uint8_t c[6] = {0, 0, 0, 0, 0, 1};              // page 0, item 256
  // The first four bytes are a little-endian signed page, so page -1 sorts first despite its FF
  // bytes.
  EXPECT_EQ(TZDBBTreeKeyRef::CompareReferences(a, b, 6), -1);
  // The item bytes are little-endian too, so 256 beats 1 even though c's first differing byte is
  // lower.
  EXPECT_EQ(TZDBBTreeKeyRef::CompareReferences(c, b, 6), 1);
  EXPECT_EQ(TZDBBTreeKeyRef::CompareReferences(b, b, 6), 0);
  // Other sizes: unsigned bytes, first difference decides.
  uint8_t x[2] = {0x01, 0xFF};
  uint8_t y[2] = {0x02, 0x00};
  // The first differing byte is 01 against 02, which decides the result; the later FF does not
  // count.
  EXPECT_EQ(TZDBBTreeKeyRef::CompareReferences(x, y, 2), -1);
  EXPECT_EQ(TZDBBTreeKeyRef::CompareReferences(y, x, 2), 1);
}

}  // namespace
}  // namespace veltra
