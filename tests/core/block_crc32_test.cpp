#include "engine/core/block_crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace veltra {
namespace {

// Bit-at-a-time form of the same checksum, as a reference.
uint32_t Reference(uint32_t crc, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

TEST(BlockCrc32, AbcFromZeroIsTheEngineValueNotTheUsualCrc) {
  EXPECT_EQ(ZDBBlockCrc32(0, "abc", 3), 0xCA6598D0u);
  EXPECT_EQ(ZDBBlockCrc32(0, "", 0), 0u);
  // With the usual start value and final inversion the same routine gives the usual CRC-32.
  EXPECT_EQ(ZDBBlockCrc32(0xFFFFFFFFu, "abc", 3) ^ 0xFFFFFFFFu, 0x352441C2u);
}

TEST(BlockCrc32, MatchesTheBitwiseDefinitionAndChains) {
  std::mt19937 rng(1);
  std::vector<uint8_t> data(1000);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  for (size_t n : {1u, 3u, 4u, 5u, 7u, 8u, 63u, 1000u}) {
    for (uint32_t start : {0u, 0x12345678u}) {
      EXPECT_EQ(ZDBBlockCrc32(start, data.data(), n), Reference(start, data.data(), n)) << n;
    }
  }
  const uint32_t head = ZDBBlockCrc32(0, data.data(), 333);
  EXPECT_EQ(ZDBBlockCrc32(head, data.data() + 333, 667), ZDBBlockCrc32(0, data.data(), 1000));
}

TEST(BlockCrc32, LongAndUnalignedBlocksMatchTheBitwiseDefinition) {
  // Long blocks take a faster path where the processor has one: every length around its
  // 16- and 64-byte steps, a page's data, and starts off any alignment.
  std::mt19937 rng(2);
  std::vector<uint8_t> data(4100);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  for (size_t offset = 0; offset < 4; ++offset) {
    for (size_t n = 0; n <= 300; ++n) {
      const uint32_t start = offset % 2 == 0 ? 0u : 0x9E3779B9u;
      ASSERT_EQ(ZDBBlockCrc32(start, data.data() + offset, n),
                Reference(start, data.data() + offset, n))
          << "length " << n << ", offset " << offset;
    }
    EXPECT_EQ(ZDBBlockCrc32(7, data.data() + offset, 4056),
              Reference(7, data.data() + offset, 4056));
  }
}

}  // namespace
}  // namespace veltra
