// TZDBBLOBDescriptor: the description of one compressed block chain (block size, block count,
// sizes, where the chain starts, algorithm and mode) that a TZDBCompressedBLOBStream works on
// and keeps up to date for the BLOB managers. Its 32-byte little-endian form is read and written
// only through Encode/Decode; a decoded descriptor is checked by the stream before use.
#pragma once

#include <cstdint>

#include "engine/core/compression.h"

namespace veltra {

struct TZDBBLOBDescriptor {
  static constexpr int kSize = 32;

  int32_t BlockSize = 0;  // uncompressed bytes per block; 0 = default for the mode
  int64_t NumBlocks = 0;
  int64_t UncompressedSize = 0;
  int64_t StartPosition = 0;  // offset of the first block header in the underlying stream
  TZDBCompressionAlgorithm CompressionAlgorithm = acaNone;
  uint8_t CompressionMode = 0;  // 0..9

  // Layout: [0,4) BlockSize | [4,12) NumBlocks | [12,20) UncompressedSize |
  // [20,28) StartPosition | [28] algorithm | [29] mode | [30,32) reserved, zero.
  void Encode(uint8_t out[kSize]) const;
  static TZDBBLOBDescriptor Decode(const uint8_t in[kSize]);

  bool operator==(const TZDBBLOBDescriptor&) const = default;
};

}  // namespace veltra
