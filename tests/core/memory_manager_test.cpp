/*
 * Tests an allocator that hands out 16-byte-aligned blocks and counts the requested bytes in a
 * running total. It enforces an optional limit and checks the bytes just around a block when it is
 * freed, resized or measured. Errors carry native codes, and the free memory it reports is capped
 * by its limit.
 */
#include "engine/core/memory_manager.h"

#include <gtest/gtest.h>

#include "tests/support/native_error.h"

#include <cstring>

#include "engine/core/zdb_exception.h"

namespace veltra {
namespace {

using test_support::NativeErrorOf;

class MemoryManagerTest : public ::testing::Test {
 protected:
  // Each test gets a fresh manager, so totals start at 0 and no limit is carried over.
  TZDBMemoryManager mm;
};

TEST_F(MemoryManagerTest, BlocksAreSizedAlignedAndCounted) {
  void* a = mm.GetMem(10);
  void* b = mm.AllocMem(33);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
  EXPECT_EQ(mm.GetMemoryBufferSize(a), 10);
  EXPECT_EQ(mm.GetMemoryBufferSize(nullptr), 0);
  // AllocMem returns zero-filled memory.
  for (int i = 0; i < 33; ++i) EXPECT_EQ(static_cast<uint8_t*>(b)[i], 0);
  // The total counts requested sizes only: 10 + 33 = 43.
  EXPECT_EQ(mm.TotalMemAllocated(), 43);
  mm.FreeAndNillMem(a);
  mm.FreeAndNillMem(b);
  // FreeAndNillMem also sets the caller's pointer to null.
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
  void* nil = nullptr;
  mm.FreeAndNillMem(nil);  // freeing nil does nothing
}

TEST_F(MemoryManagerTest, RefusesBadSizesAndTheLimit) {
  // A size of 0 is refused with 30286. A negative size and 2^32 are both refused with 30015.
  EXPECT_EQ(NativeErrorOf([&] { mm.GetMem(0); }), 30286);
  EXPECT_EQ(NativeErrorOf([&] { mm.GetMem(-1); }), 30015);
  EXPECT_EQ(NativeErrorOf([&] { mm.GetMem(int64_t{1} << 32); }), 30015);
  mm.SetMaxMemorySize(100);
  void* a = mm.GetMem(60);
  // With the limit at 100, 60 + 41 = 101 exceeds it, so 30004 is raised and the total stays 60.
  // The later 40 fits exactly.
  EXPECT_EQ(NativeErrorOf([&] { mm.GetMem(41); }), 30004);
  EXPECT_EQ(mm.TotalMemAllocated(), 60);
  void* b = mm.GetMem(40);
  mm.FreeAndNillMem(a);
  mm.FreeAndNillMem(b);
  try {
    mm.GetMem(101);
    FAIL();
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.Message(), "Memory limit exceeded (Limit = 100 bytes) - Native error: 30004");
  }
}

TEST_F(MemoryManagerTest, OverrunIsFoundWhenFreeing) {
  void* p = mm.GetMem(8);
  // The write lands on the byte after the block. Freeing detects this and raises 30137, but the
  // block is still released, the pointer nulled and the total reduced.
  static_cast<uint8_t*>(p)[8] = 0;  // one byte past the end
  EXPECT_EQ(NativeErrorOf([&] { mm.FreeAndNillMem(p); }), 30137);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST_F(MemoryManagerTest, DamagedSignatureIsRefusedAndKeepsTheBlock) {
  void* p = mm.GetMem(8);
  uint8_t saved = static_cast<uint8_t*>(p)[-1];
  // The byte before the block is damaged, so free (30001), size lookup (30005) and realloc (30014)
  // all refuse the block. It stays allocated and counted until the byte is restored.
  static_cast<uint8_t*>(p)[-1] ^= 0xFF;  // one byte before the start
  EXPECT_EQ(NativeErrorOf([&] { mm.FreeAndNillMem(p); }), 30001);
  EXPECT_EQ(NativeErrorOf([&] { mm.GetMemoryBufferSize(p); }), 30005);
  EXPECT_EQ(NativeErrorOf([&] { mm.ReallocMem(p, 16); }), 30014);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(mm.TotalMemAllocated(), 8);
  static_cast<uint8_t*>(p)[-1] = saved;
  mm.FreeAndNillMem(p);
}

TEST_F(MemoryManagerTest, ReallocKeepsContentAndClearsTail) {
  void* p = nullptr;
  // Realloc of a null pointer allocates a new block.
  mm.ReallocMem(p, 10);  // nil: a new block
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xAB, 10);
  // Growth copies the first 10 bytes and zeroes bytes 10 to 19.
  mm.ReallocMemAndClearTail(p, 20);
  ASSERT_EQ(mm.GetMemoryBufferSize(p), 20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(static_cast<uint8_t*>(p)[i], i < 10 ? 0xAB : 0) << i;
  // Shrinking keeps the prefix, and the total follows the new size of 4.
  mm.ReallocMem(p, 4);
  EXPECT_EQ(static_cast<uint8_t*>(p)[3], 0xAB);
  EXPECT_EQ(mm.TotalMemAllocated(), 4);
  mm.FreeAndNillMem(p);
}

TEST_F(MemoryManagerTest, ReallocOfAnOverrunBlockLeavesTheNewBlockOwned) {
  void* p = mm.GetMem(4);
  std::memset(p, 7, 5);  // overrun by one
  try {
    // The overrun is reported only after the new block is made and filled. p then owns the 8-byte
    // copy and must still be freed.
    mm.ReallocMem(p, 8);
    FAIL();
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.NativeError(), 30014);
    EXPECT_NE(e.Message().find("Memory overrun detected"), std::string::npos);
  }
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(mm.GetMemoryBufferSize(p), 8);
  EXPECT_EQ(static_cast<uint8_t*>(p)[3], 7);
  mm.FreeAndNillMem(p);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST_F(MemoryManagerTest, FreeMemoryIsCappedByTheLimit) {
  mm.SetFreeMemoryProvider([] { return int64_t{1} << 30; });
  EXPECT_EQ(mm.GetFreeMemorySize(), int64_t{1} << 30);
  // A limit of 1000 caps GetFreeMemorySize, but FreeSystemMemorySize still reports the provider's
  // value.
  mm.SetMaxMemorySize(1000);
  EXPECT_EQ(mm.GetFreeMemorySize(), 1000);
  EXPECT_EQ(mm.FreeSystemMemorySize(), int64_t{1} << 30);
  // With no provider and a limit of 0 there is no cap, and the real system figure is reported.
  mm.SetFreeMemoryProvider(nullptr);
  mm.SetMaxMemorySize(0);
  EXPECT_GT(mm.GetFreeMemorySize(), 0);
}

}  // namespace
}  // namespace veltra
