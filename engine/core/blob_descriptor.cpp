/*
 * Writes and reads a TZDBBLOBDescriptor as 32 little-endian bytes at fixed offsets, so the bytes
 * are the same on any host. Decode ignores the two reserved bytes, which Encode always zeroes.
 */
#include "engine/core/blob_descriptor.h"

#include "platform/os/endian.h"

namespace veltra {

void TZDBBLOBDescriptor::Encode(uint8_t out[kSize]) const {
  StoreLE<int32_t>(out + 0, BlockSize);
  StoreLE<int64_t>(out + 4, NumBlocks);
  StoreLE<int64_t>(out + 12, UncompressedSize);
  StoreLE<int64_t>(out + 20, StartPosition);
  out[28] = static_cast<uint8_t>(CompressionAlgorithm);
  out[29] = CompressionMode;
  out[30] = 0;
  out[31] = 0;
}

TZDBBLOBDescriptor TZDBBLOBDescriptor::Decode(const uint8_t in[kSize]) {
  TZDBBLOBDescriptor d;
  d.BlockSize = LoadLE<int32_t>(in + 0);
  d.NumBlocks = LoadLE<int64_t>(in + 4);
  d.UncompressedSize = LoadLE<int64_t>(in + 12);
  d.StartPosition = LoadLE<int64_t>(in + 20);
  d.CompressionAlgorithm = static_cast<TZDBCompressionAlgorithm>(in[28]);
  d.CompressionMode = in[29];
  return d;
}

}  // namespace veltra
