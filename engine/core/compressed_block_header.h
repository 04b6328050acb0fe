// TZDBCompressedStreamBlockHeader: the 20-byte little-endian header in front of every block of a
// compressed BLOB chain. It is read and written only through Encode/Decode (explicit byte codec,
// no packed struct), and nothing decoded from a stream is trusted before the chain reader has
// checked it against the stream.
#pragma once

#include <cstdint>

namespace veltra {

struct TZDBCompressedStreamBlockHeader {
  static constexpr int kSize = 20;

  int32_t CompressedSize = 0;    // bytes of compressed data after the header
  int32_t UncompressedSize = 0;  // bytes of the block once decompressed
  uint32_t Crc32 = 0;            // ZDBBlockCrc32 (from 0) of the uncompressed bytes
  int64_t OffsetToNextHeader =
      0;  // from this header to the next; 20 + CompressedSize when contiguous

  // Layout: [0,4) CompressedSize | [4,8) UncompressedSize | [8,12) Crc32 | [12,20) offset.
  void Encode(uint8_t out[kSize]) const;
  static TZDBCompressedStreamBlockHeader Decode(const uint8_t in[kSize]);

  bool operator==(const TZDBCompressedStreamBlockHeader&) const = default;
};

}  // namespace veltra
