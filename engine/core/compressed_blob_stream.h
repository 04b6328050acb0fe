// TZDBCompressedBLOBStream: presents a BLOB stored as a chain of independently compressed blocks
// (each a 20-byte header and its compressed bytes, in an underlying stream it does not own) as
// one plain, seekable byte stream. Writes only append (a partial last block is rewritten in
// place); the size can grow (zeros) or shrink. Everything read from the underlying stream is
// checked before use. The last decompressed block is kept, so reading in small pieces
// decompresses each block once. With acaNone the bytes lie plainly in the underlying stream.
// Not thread-safe; the caller serialises use of the stream and of its underlying stream.
//
// Native errors: 10081 plain data shorter than its size; 10082 chain shorter than its headers
// say; 10083 a header's offset to the next one is impossible; 10084 a header's sizes do not fit
// the block size; 10085 compression failed; 10086 short read of a block; 10087 decompression
// failed; 10088 block size differs from its header; 10089 checksum differs; 10090 nothing to
// copy from a block; 10091 invalid descriptor; 10092 cannot position on a block; 10093-10096
// failures while shrinking; 10097/10098 failures while extending; 10099-10101 failures while
// rewriting the last block; 10102 cannot position past the chain; 10103 cannot position at the
// start; 10152/10153 short writes of an appended block's header or data.
#pragma once

#include <cstdint>

#include "engine/core/blob_descriptor.h"
#include "engine/core/compressed_block_headers.h"
#include "engine/core/memory_manager.h"
#include "engine/core/stream.h"

namespace veltra {

class TZDBCompressedBLOBStream : public TZDBStream {
 public:
  // Opens the chain described by `descriptor` in `stream` (not owned; it must outlive this).
  // With `to_create` the chain starts empty (a block size of 0 takes the mode's default); with
  // `to_repair` a truncated or damaged chain is accepted with the blocks before the damage.
  TZDBCompressedBLOBStream(TZDBStream* stream, const TZDBBLOBDescriptor& descriptor, bool to_create,
                           bool to_repair);
  ~TZDBCompressedBLOBStream() override = default;

  int64_t Read(void* buffer, int64_t count) override;
  // Appends at the end; a write that starts before the end writes nothing and answers 0, one
  // that starts past it first fills the gap with zeros.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t new_size) override;
  int64_t Size() override { return FUncompressedSize; }

  TZDBStream* CompressedStream() const { return LCompressedStream; }
  // (1 - compressed / uncompressed) x 100; 0 when empty.
  double CompressionRate() const { return FCompressionRate; }
  TZDBCompressionAlgorithm CompressionAlgorithm() const { return FCompressionAlgorithm; }
  int CompressionMode() const { return FCompressionMode; }
  // Bytes of the chain in the underlying stream, headers included.
  int64_t CompressedSize() const { return FCompressedSize; }
  // The descriptor, with block size, block count and size kept up to date.
  const TZDBBLOBDescriptor& BLOBDescriptor() const { return FBLOBDescriptor; }
  int64_t NumBlocks() const { return FHeaders.ItemCount(); }
  const TZDBCompressedStreamBlockHeadersArray& Headers() const { return FHeaders; }

 private:
  bool Compressed() const { return FCompressionAlgorithm != acaNone; }
  void OpenChain(int64_t num_blocks);
  // Makes block `index` the cached decompressed block, checking size and checksum.
  void LoadBlock(int64_t index);
  // Compresses `size` bytes and writes header and data at `position`; answers the header.
  TZDBCompressedStreamBlockHeader WriteBlock(const uint8_t* data, int32_t size, int64_t position,
                                             int32_t seek_error, int32_t header_error,
                                             int32_t data_error);
  // Keeps a copy of `size` bytes as the cached block `index`.
  void CacheBlock(int64_t index, const uint8_t* data, int32_t size);
  int64_t ChainEnd() const;
  void AppendData(const uint8_t* data, int64_t count);
  void ExtendWithZeros(int64_t new_size);
  void Shrink(int64_t new_size);
  void UpdateTotals();

  bool FRepair;
  TZDBCompressedStreamBlockHeadersArray FHeaders;
  int64_t FUncompressedSize = 0;
  int64_t FCompressedSize = 0;
  int64_t FStartPosition = 0;
  int64_t FPosition = 0;
  int FCompressionMode = 0;
  TZDBCompressionAlgorithm FCompressionAlgorithm = acaNone;
  double FCompressionRate = 0;
  TZDBStream* LCompressedStream;
  TZDBBLOBDescriptor FBLOBDescriptor;
  int32_t FChainBlockSize = 0;

  // The last decompressed block.
  ZDBMemPtr FCache;
  int64_t FCachedBlock = -1;
  int32_t FCachedSize = 0;
};

}  // namespace veltra
