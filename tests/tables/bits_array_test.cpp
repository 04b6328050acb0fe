#include "engine/tables/bits_array.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "engine/core/memory_stream.h"
#include "tables/test_table.h"

namespace veltra {
namespace {

using test_support::CodeOf;

// Checks rank, select, bits and both directions of Find against a plain set.
void CheckAgainst(const TZDBBitsArray& bits, const std::set<int64_t>& set, int64_t size) {
  ASSERT_EQ(bits.Size(), size);
  ASSERT_EQ(bits.NonZeroBitCount(), static_cast<int64_t>(set.size()));
  int64_t pos = 0;
  for (int64_t b : set) {
    ASSERT_TRUE(bits.GetBit(b));
    ASSERT_EQ(bits.GetBitNoByBitPosition(pos), b);
    ASSERT_EQ(bits.GetBitPositionByBitNo(b), pos);
    ++pos;
  }
  std::vector<int64_t> forward, backward;
  int64_t cur = -1;
  bool restart = true;
  while (bits.Find(restart, true, cur, cur)) {
    forward.push_back(cur);
    restart = false;
  }
  restart = true;
  while (bits.Find(restart, false, cur, cur)) {
    backward.insert(backward.begin(), cur);
    restart = false;
  }
  EXPECT_EQ(forward, std::vector<int64_t>(set.begin(), set.end()));
  EXPECT_EQ(backward, forward);
}

TEST(BitsArray, RankSelectAndFindMatchASetUnderRandomChanges) {
  std::mt19937_64 rng(5);
  TZDBBitsArray bits;
  std::set<int64_t> set;
  int64_t size = 20000;
  bits.SetSize(size);
  for (int round = 0; round < 4000; ++round) {
    const int64_t b = static_cast<int64_t>(rng() % static_cast<uint64_t>(size));
    const bool v = rng() % 3 != 0;
    // Read before and after the change: a lookup must not answer from a chunk the change
    // dropped or made.
    const int64_t near = (b ^ 7) % size;
    ASSERT_EQ(bits.GetBit(near), set.count(near) == 1);
    bits.SetBit(b, v);
    if (v)
      set.insert(b);
    else
      set.erase(b);
    ASSERT_EQ(bits.GetBit(b), v);
    ASSERT_EQ(bits.GetBit(near), set.count(near) == 1);
    if (round % 1000 == 999) {
      // Shrinking drops the bits past the new size.
      size -= 1234;
      bits.SetSize(size);
      set.erase(set.lower_bound(size), set.end());
      CheckAgainst(bits, set, size);
    }
  }
  CheckAgainst(bits, set, size);
  // Emptied, filled and emptied again: no lookup remembers a chunk from before.
  ASSERT_FALSE(set.empty());
  const int64_t some = *set.begin();
  ASSERT_TRUE(bits.GetBit(some));
  bits.ClearAllBits();
  EXPECT_FALSE(bits.GetBit(some));
  bits.SetAllBits();
  EXPECT_TRUE(bits.GetBit(some));
  bits.SetBit(some, false);
  EXPECT_FALSE(bits.GetBit(some));
  EXPECT_TRUE(bits.GetBit(some ^ 1));
}

TEST(BitsArray, SparseNumbersAreCheap) {
  // Index positions read as numbers: few bits spread over a 2^50 range.
  TZDBBitsArray bits;
  const int64_t size = int64_t{1} << 50;
  bits.SetSize(size);
  std::set<int64_t> set = {3, int64_t{1} << 33, (int64_t{1} << 40) + 17, size - 1};
  for (int64_t b : set) bits.SetBit(b, true);
  CheckAgainst(bits, set, size);
  int64_t first_clear;
  ASSERT_TRUE(bits.FindBit(false, first_clear));
  EXPECT_EQ(first_clear, 0);
}

TEST(BitsArray, AllSetAndClearingOneBit) {
  TZDBBitsArray bits;
  bits.SetSize(10000);
  bits.SetAllBits();
  EXPECT_TRUE(bits.AllBitsSet());
  EXPECT_EQ(bits.GetBitNoByBitPosition(9999), 9999);
  bits.SetBit(4097, false);
  std::set<int64_t> set;
  for (int64_t b = 0; b < 10000; ++b)
    if (b != 4097) set.insert(b);
  CheckAgainst(bits, set, 10000);
  int64_t clear;
  ASSERT_TRUE(bits.FindBit(false, clear));
  EXPECT_EQ(clear, 4097);
  // Growing keeps the old bits and adds clear ones.
  bits.SetSize(10010);
  EXPECT_EQ(bits.NonZeroBitCount(), 9999);
  EXPECT_FALSE(bits.GetBit(10005));
}

TEST(BitsArray, OutOfRangeBitsRaise) {
  TZDBBitsArray bits;
  bits.SetSize(8);
  bits.SetBit(2, true);
  EXPECT_EQ(CodeOf([&] { bits.GetBit(8); }), 10394);
  EXPECT_EQ(CodeOf([&] { bits.SetBit(-1, true); }), 10395);
  EXPECT_EQ(CodeOf([&] { bits.GetBitNoByBitPosition(1); }), 10428);
  EXPECT_EQ(CodeOf([&] { bits.GetBitPositionByBitNo(9); }), 10429);
}

TEST(BitsArray, StreamFormRoundTripsAndRejectsDamage) {
  TZDBBitsArray bits;
  bits.SetSize(13);
  for (int64_t b : {0, 5, 12}) bits.SetBit(b, true);
  TZDBMemoryStream stream;
  bits.SaveToStream(stream);
  EXPECT_EQ(stream.Size(), 4 + 4 + 2);
  stream.SetPosition(0);
  TZDBBitsArray loaded;
  loaded.LoadFromStream(stream);
  CheckAgainst(loaded, {0, 5, 12}, 13);
  // A set-bit count that does not match the bytes.
  std::vector<uint8_t> bad = {13, 0, 0, 0, 2, 0, 0, 0, 0x21, 0x10};
  TZDBMemoryStream damaged;
  damaged.Write(bad.data(), static_cast<int64_t>(bad.size()));
  damaged.SetPosition(0);
  EXPECT_EQ(CodeOf([&] { loaded.LoadFromStream(damaged); }), 20495);
  // A bit count larger than the stream holds.
  std::vector<uint8_t> huge = {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0};
  TZDBMemoryStream truncated;
  truncated.Write(huge.data(), static_cast<int64_t>(huge.size()));
  truncated.SetPosition(0);
  EXPECT_EQ(CodeOf([&] { loaded.LoadFromStream(truncated); }), 20481);
  // A bitmap of sparse 64-bit numbers has no stored form.
  TZDBBitsArray sparse;
  sparse.SetSize(int64_t{1} << 40);
  EXPECT_EQ(CodeOf([&] { sparse.SaveToStream(stream); }), 20480);
}

}  // namespace
}  // namespace veltra
