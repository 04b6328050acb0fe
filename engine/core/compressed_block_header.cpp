/*
 * Converts a block header to and from its 20-byte little-endian form field by field, so the bytes
 * do not depend on the host's byte order.
 */
#include "engine/core/compressed_block_header.h"

#include "platform/os/endian.h"

namespace veltra {

void TZDBCompressedStreamBlockHeader::Encode(uint8_t out[kSize]) const {
  StoreLE<int32_t>(out + 0, CompressedSize);
  StoreLE<int32_t>(out + 4, UncompressedSize);
  StoreLE<uint32_t>(out + 8, Crc32);
  // The 64-bit offset fills bytes 12 to 19.
  StoreLE<int64_t>(out + 12, OffsetToNextHeader);
}

TZDBCompressedStreamBlockHeader TZDBCompressedStreamBlockHeader::Decode(const uint8_t in[kSize]) {
  TZDBCompressedStreamBlockHeader h;
  h.CompressedSize = LoadLE<int32_t>(in + 0);
  h.UncompressedSize = LoadLE<int32_t>(in + 4);
  h.Crc32 = LoadLE<uint32_t>(in + 8);
  h.OffsetToNextHeader = LoadLE<int64_t>(in + 12);
  return h;
}

}  // namespace veltra
