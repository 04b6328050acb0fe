// TZDBInternalFileHeader: the 10-byte content header at the start of the first page's data of
// every internal file (a chain of pages linked through NextPageNo), and the arithmetic that
// places content bytes in the chain. Content starts at data offset 10 of the first page and
// continues at data offset 0 of each following page. Plain values; no I/O, no locks.
//
// Layout (little-endian): 0 content offset u8 (always 10) | 1 size i32 (bytes stored, after
// compression) | 5 decompressed size i32 | 9 compression algorithm u8 (0 none .. 3 PPM).
#pragma once

#include <cstdint>

namespace veltra {

struct TZDBInternalFileHeader {
  static constexpr int kSize = 10;
  static constexpr uint8_t kContentOffset = 10;
  static constexpr uint8_t kLastCompressionAlgorithm = 3;

  uint8_t ContentOffset = kContentOffset;
  int32_t Size = 0;
  int32_t DecompressedSize = 0;
  uint8_t CompressionAlgorithm = 0;

  // Decodes / encodes the first 10 bytes of a page's data.
  static TZDBInternalFileHeader Load(const uint8_t* data);
  void Store(uint8_t* data) const;

  friend bool operator==(const TZDBInternalFileHeader&, const TZDBInternalFileHeader&) = default;
};

// Pages a chain needs to hold `stored_bytes` bytes of content: ceil((n + 10) / data size);
// 1 for an empty file. `stored_bytes` must not be negative.
int64_t InternalFilePagesNeeded(int64_t stored_bytes, uint16_t page_data_size);

// Where content byte `position` (>= 0) lies: the index of its page in the chain and its offset
// inside that page's data.
struct TZDBInternalFilePosition {
  int64_t PageIndex;
  int32_t DataOffset;
};
TZDBInternalFilePosition InternalFilePositionOf(int64_t position, uint16_t page_data_size);

}  // namespace veltra
