/*
 * Tests the buffer-level compression routines and the fixed tables behind them. It covers
 * algorithm lookup by name, each mode's default block size and PPM parameters, round trips through
 * CompressBuffer and DecompressBuffer, refusals, size limits on decompression, and the byte layout
 * of the BLOB descriptor and block header. CompressBuffer fills a block header and a buffer whose
 * size ZDBMemoryManager reports. DecompressBuffer takes the expected size in and gives the
 * produced size back, and LastCompressionError holds the text of a failure.
 */
#include "engine/core/compression.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/blob_descriptor.h"
#include "stream_test_util.h"

namespace veltra {
namespace {

using stream_test::SampleData;

TEST(Compression, AlgorithmByNameIgnoresCaseAndDefaultsToNone) {
  // Only whole names match, in any case. PPMD and bzip2 are not accepted, and an empty or unknown
  // name yields acaNone.
  const std::pair<const char*, TZDBCompressionAlgorithm> cases[] = {
      {"NONE", acaNone}, {"zlib", acaZLIB}, {"Bzip", acaBZIP}, {"ppm", acaPPM},
      {"PPMD", acaNone}, {"", acaNone},     {"bzip2", acaNone}};
  for (const auto& [name, alg] : cases) EXPECT_EQ(CompressionAlgorithmByName(name), alg) << name;
}

TEST(Compression, ModeTables) {
  const int32_t block[] = {102400,  524288,  524288,  524288,  1048576,
                           1048576, 1048576, 1572864, 1572864, 1572864};
  const int orders[] = {2, 2, 3, 4, 5, 7, 8, 10, 13, 16};
  const int memory[] = {2, 2, 3, 7, 16, 22, 25, 40, 100, 100};
  // Each mode from 0 to 9 is checked against the matching column of the three tables above.
  for (int mode = 0; mode <= 9; ++mode) {
    EXPECT_EQ(DefaultBlockSizeForMode(mode), block[mode]) << mode;
    int order = 0, mb = 0;
    PpmParametersForMode(mode, order, mb);
    EXPECT_EQ(order, orders[mode]) << mode;
    EXPECT_EQ(mb, memory[mode]) << mode;
  }
  int order = 0, mb = 0;
  // A mode above 9 gets the same order as mode 9.
  PpmParametersForMode(12, order, mb);
  EXPECT_EQ(order, 16);
}

TEST(Compression, EveryAlgorithmAndModeRoundTrips) {
  const auto data = SampleData(150000, 2);
  for (auto alg : {acaZLIB, acaBZIP, acaPPM}) {
    for (int mode : {0, 1, 5, 9}) {
      SCOPED_TRACE("algorithm " + std::to_string(alg) + " mode " + std::to_string(mode));
      TZDBCompressedStreamBlockHeader h;
      ZDBMemPtr packed;
      // Mode 0 (a field's default) works for bzip2 too: it counts as block size 1.
      ASSERT_TRUE(
          CompressBuffer(alg, mode, data.data(), static_cast<int64_t>(data.size()), h, packed));
      // The packed buffer is exactly CompressedSize bytes long.
      EXPECT_EQ(ZDBMemoryManager().GetMemoryBufferSize(packed.get()), h.CompressedSize);
      // zlib level 0 stores; every other case compresses.
      if (alg != acaZLIB || mode != 0) {
        EXPECT_LT(h.CompressedSize, static_cast<int32_t>(data.size() / 2));
      }
      // out_size goes in as the expected size and comes back as the size produced.
      int64_t out_size = static_cast<int64_t>(data.size());
      ZDBMemPtr plain;
      ASSERT_TRUE(DecompressBuffer(alg, packed.get(), h.CompressedSize, out_size, plain));
      ASSERT_EQ(out_size, static_cast<int64_t>(data.size()));
      EXPECT_EQ(std::memcmp(plain.get(), data.data(), data.size()), 0);
      // A successful call leaves no error text.
      EXPECT_EQ(LastCompressionError(), "");
    }
  }
}

TEST(Compression, RefusesWhatItCannotDo) {
  const auto data = SampleData(5000, 3);
  TZDBCompressedStreamBlockHeader h;
  ZDBMemPtr out;
  // No algorithm, an empty input or an unknown algorithm value each make CompressBuffer fail, and
  // out stays empty.
  EXPECT_FALSE(CompressBuffer(acaNone, 1, data.data(), 5000, h, out));
  EXPECT_FALSE(CompressBuffer(acaZLIB, 1, data.data(), 0, h, out));
  EXPECT_FALSE(
      CompressBuffer(static_cast<TZDBCompressionAlgorithm>(7), 1, data.data(), 5000, h, out));
  EXPECT_EQ(out, nullptr);
  int64_t size = 5000;
  EXPECT_FALSE(DecompressBuffer(acaNone, data.data(), 100, size, out));
  // The size is 0 when the PPM data is decompressed. PPM needs an expected size, so it refuses
  // with exactly this message.
  size = 0;
  ASSERT_TRUE(CompressBuffer(acaPPM, 1, data.data(), 5000, h, out));
  ZDBMemPtr plain;
  EXPECT_FALSE(DecompressBuffer(acaPPM, out.get(), h.CompressedSize, size, plain));
  EXPECT_EQ(LastCompressionError(), "PPM DecpmpressBuf: OutSize must be set");
}

TEST(Compression, DecompressionStopsAtTheExpectedSize) {
  const auto data = SampleData(20000, 4);
  for (auto alg : {acaZLIB, acaBZIP, acaPPM}) {
    SCOPED_TRACE(std::to_string(alg));
    TZDBCompressedStreamBlockHeader h;
    ZDBMemPtr packed;
    ASSERT_TRUE(CompressBuffer(alg, 6, data.data(), 20000, h, packed));
    ZDBMemPtr plain;
    // Data that decompresses to more than expected is refused, not written past the buffer
    // (PPMd data has no end of its own: it yields exactly the bytes asked for).
    int64_t size = 19999;
    const bool shorter = DecompressBuffer(alg, packed.get(), h.CompressedSize, size, plain);
    if (alg == acaPPM) {
      ASSERT_TRUE(shorter);
      EXPECT_EQ(size, 19999);
      EXPECT_EQ(ZDBMemoryManager().GetMemoryBufferSize(plain.get()), 19999);
      EXPECT_EQ(std::memcmp(plain.get(), data.data(), 19999), 0);
    } else {
      EXPECT_FALSE(shorter);
      EXPECT_EQ(plain, nullptr);
    }
    // Expecting more than there is: zlib and bzip2 report the shorter size (the caller's
    // size check fails); PPMd cannot know where its data ends and fails.
    size = 20100;
    const bool ok = DecompressBuffer(alg, packed.get(), h.CompressedSize, size, plain);
    if (alg == acaPPM) {
      EXPECT_FALSE(ok);
    } else {
      EXPECT_TRUE(ok);
      EXPECT_EQ(size, 20000);
    }
    // Damaged bytes never pass silently as the right length and content.
    std::vector<uint8_t> bad(Bytes(packed), Bytes(packed) + h.CompressedSize);
    // Flipping bits in the middle of the data must either fail with error text or give a different
    // size or content.
    bad[bad.size() / 2] ^= 0x5A;
    size = 20000;
    if (DecompressBuffer(alg, bad.data(), static_cast<int64_t>(bad.size()), size, plain)) {
      EXPECT_TRUE(size != 20000 || std::memcmp(plain.get(), data.data(), 20000) != 0);
    } else {
      EXPECT_NE(LastCompressionError(), "");
    }
  }
}

TEST(Compression, IncompressibleDataStillCompresses) {
  std::vector<uint8_t> noise(70000);
  uint32_t x = 1;
  // A linear congruential sequence supplies bytes with little redundancy. The test only requires a
  // successful compression and an exact round trip, not a smaller result.
  for (auto& b : noise) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 23);
  for (auto alg : {acaZLIB, acaBZIP, acaPPM}) {
    TZDBCompressedStreamBlockHeader h;
    ZDBMemPtr packed;
    ASSERT_TRUE(CompressBuffer(alg, 9, noise.data(), 70000, h, packed)) << int(alg);
    int64_t size = 70000;
    ZDBMemPtr plain;
    ASSERT_TRUE(DecompressBuffer(alg, packed.get(), h.CompressedSize, size, plain));
    EXPECT_EQ(std::memcmp(plain.get(), noise.data(), 70000), 0);
  }
}

// The descriptor and the block header are written as fixed-size byte images of 32 and 20 bytes.
TEST(BLOBDescriptor, LittleEndianLayout) {
  TZDBBLOBDescriptor d;
  d.BlockSize = 0x01020304;
  d.NumBlocks = 0x1112131415161718;
  d.UncompressedSize = 0x2122232425262728;
  d.StartPosition = 0x3132333435363738;
  d.CompressionAlgorithm = acaBZIP;
  d.CompressionMode = 9;
  uint8_t raw[TZDBBLOBDescriptor::kSize];
  // Encode must produce exactly this image, and Decode must restore an equal descriptor.
  d.Encode(raw);
  const uint8_t expected[32] = {4,    3,    2,    1,    0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12,
                                0x11, 0x28, 0x27, 0x26, 0x25, 0x24, 0x23, 0x22, 0x21, 0x38, 0x37,
                                0x36, 0x35, 0x34, 0x33, 0x32, 0x31, 2,    9,    0,    0};
  EXPECT_EQ(std::memcmp(raw, expected, 32), 0);
  EXPECT_EQ(TZDBBLOBDescriptor::Decode(raw), d);

  // The header values go in as compressed size, uncompressed size, checksum and offset to the next
  // header. These are the same offsets 0, 4, 8 and 12 that the stream tests damage.
  TZDBCompressedStreamBlockHeader h{100, 200, 0xDEADBEEF, 120};
  uint8_t hraw[TZDBCompressedStreamBlockHeader::kSize];
  h.Encode(hraw);
  const uint8_t hexpected[20] = {100,  0,    0,   0, 200, 0, 0, 0, 0xEF, 0xBE,
                                 0xAD, 0xDE, 120, 0, 0,   0, 0, 0, 0,    0};
  EXPECT_EQ(std::memcmp(hraw, hexpected, 20), 0);
  EXPECT_EQ(TZDBCompressedStreamBlockHeader::Decode(hraw), h);
}

}  // namespace
}  // namespace veltra
