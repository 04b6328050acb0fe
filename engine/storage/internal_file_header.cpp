/*
 * Encodes and decodes an internal file's 10-byte content header and maps stored byte counts and
 * content positions onto pages of the chain, counting the header as the first 10 bytes of the
 * content stream.
 */
#include "engine/storage/internal_file_header.h"

#include "platform/os/endian.h"

namespace veltra {

TZDBInternalFileHeader TZDBInternalFileHeader::Load(const uint8_t* data) {
  TZDBInternalFileHeader h;
  h.ContentOffset = LoadU8(data);
  h.Size = LoadI32(data + 1);
  h.DecompressedSize = LoadI32(data + 5);
  h.CompressionAlgorithm = LoadU8(data + 9);
  return h;
}

void TZDBInternalFileHeader::Store(uint8_t* data) const {
  StoreU8(data, ContentOffset);
  StoreI32(data + 1, Size);
  StoreI32(data + 5, DecompressedSize);
  StoreU8(data + 9, CompressionAlgorithm);
}

int64_t InternalFilePagesNeeded(int64_t stored_bytes, uint16_t page_data_size) {
  // Example: with 100 data bytes per page, 90 stored bytes give (100 + 99) / 100 = 1 page, and 91
  // give (101 + 99) / 100 = 2.
  const int64_t bytes = stored_bytes + TZDBInternalFileHeader::kSize;
  return (bytes + page_data_size - 1) / page_data_size;
}

TZDBInternalFilePosition InternalFilePositionOf(int64_t position, uint16_t page_data_size) {
  const int64_t p = position + TZDBInternalFileHeader::kSize;
  return {p / page_data_size, static_cast<int32_t>(p % page_data_size)};
}

}  // namespace veltra
