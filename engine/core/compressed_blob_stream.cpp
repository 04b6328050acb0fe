/*
 * Each block of the chain except the last holds exactly FChainBlockSize uncompressed bytes, so a
 * byte position maps straight to a block index and an offset inside it. The constructor checks the
 * descriptor and, through OpenChain, records every header that passes its checks in FHeaders. Read
 * turns the position into a block, has LoadBlock decompress it into FCache, and copies from there.
 * Write, SetSize and the helpers below them change the chain through WriteBlock, and UpdateTotals
 * then recomputes sizes, rate and descriptor from FHeaders. FCachedBlock is set to -1 whenever the
 * cached bytes may differ from the block on disk.
 */
#include "engine/core/compressed_blob_stream.h"

#include <algorithm>
#include <cstring>

#include "engine/core/block_crc32.h"
#include "engine/core/stream_helpers.h"
#include "engine/core/zdb_exception.h"

namespace veltra {
namespace {

// A header is 20 bytes; every block occupies this many bytes before its compressed data.
constexpr int64_t kHeaderSize = TZDBCompressedStreamBlockHeader::kSize;

long long LL(int64_t v) { return static_cast<long long>(v); }

// Reports a chain that ends before its headers say it should, as error 10082.
[[noreturn]] void RaiseTooSmall(int64_t size, int64_t needed) {
  throw EZDBException(10082, "Stream size = %d too small. Should be at least = %d",
                      {LL(size), LL(needed)});
}

}  // namespace

// Checks run before the stream is touched, then the start is positioned, and only then is the size
// learned, from the descriptor for plain data or from the headers for a chain. A compressed chain
// with blocks but block size 0 is refused when opening, since no position could be mapped to a
// block. When creating, or when opening a chain with no blocks, the mode's default block size is
// used.
TZDBCompressedBLOBStream::TZDBCompressedBLOBStream(TZDBStream* stream,
                                                   const TZDBBLOBDescriptor& descriptor,
                                                   bool to_create, bool to_repair)
    : FRepair(to_repair), LCompressedStream(stream), FBLOBDescriptor(descriptor) {
  if (stream == nullptr) throw EZDBException(10091, "Invalid BLOB descriptor. No stream");
  FStartPosition = descriptor.StartPosition;
  FCompressionAlgorithm = descriptor.CompressionAlgorithm;
  FCompressionMode = descriptor.CompressionMode;
  FChainBlockSize = descriptor.BlockSize;
  if (FStartPosition < 0 || FCompressionAlgorithm > acaPPM || descriptor.NumBlocks < 0 ||
      descriptor.UncompressedSize < 0 || FChainBlockSize < 0 ||
      (!to_create && Compressed() && FChainBlockSize == 0 && descriptor.NumBlocks > 0)) {
    throw EZDBException(10091,
                        "Invalid BLOB descriptor. BlockSize = %d, NumBlocks = %d, "
                        "UncompressedSize = %d, StartPosition = %d, CompAlg = %d",
                        {FChainBlockSize, LL(descriptor.NumBlocks), LL(descriptor.UncompressedSize),
                         LL(FStartPosition), static_cast<int>(FCompressionAlgorithm)});
  }
  SetStreamPosition(*stream, 10103, FStartPosition);
  if (!Compressed()) {
    if (!to_create) {
      FUncompressedSize = descriptor.UncompressedSize;
      // Example: underlying size 1000, start 900, described size 200: available is 100, so opening
      // fails, or in repair mode the size becomes 100.
      const int64_t available = std::max<int64_t>(stream->Size() - FStartPosition, 0);
      if (FUncompressedSize > available) {
        if (!to_repair) {
          throw EZDBException(10081, "Stream size = %d too small. Should be at least = %d",
                              {LL(stream->Size()), LL(FStartPosition + FUncompressedSize)});
        }
        FUncompressedSize = available;
      }
    }
    FCompressedSize = FUncompressedSize;
  } else {
    if (FChainBlockSize == 0) FChainBlockSize = DefaultBlockSizeForMode(FCompressionMode);
    // When creating, the chain starts empty and any blocks the descriptor counts are ignored.
    OpenChain(to_create ? 0 : descriptor.NumBlocks);
  }
  // Plain data has block size 0 here and falls back to kDefaultBlockSize.
  SetBlockSize(FChainBlockSize > 0 ? FChainBlockSize : kDefaultBlockSize);
  FPosition = 0;
  // Fills the sizes, the rate and the descriptor from what was actually opened; in repair mode the
  // block count can be lower than the descriptor said.
  UpdateTotals();
}

void TZDBCompressedBLOBStream::OpenChain(int64_t num_blocks) {
  TZDBStream& s = *LCompressedStream;
  const int64_t stream_size = s.Size();
  int64_t position = FStartPosition;
  for (int64_t i = 0; i < num_blocks; ++i) {
    // Every number of the header is checked against the stream before it is used; in repair
    // mode the chain ends before the first block that fails a check.
    if (stream_size - position < kHeaderSize) {
      if (FRepair) break;
      RaiseTooSmall(stream_size, position + kHeaderSize);
    }
    uint8_t raw[kHeaderSize];
    SetStreamPosition(s, 10082, position);
    ReadFromStream(raw, kHeaderSize, s, 10082);
    const auto h = TZDBCompressedStreamBlockHeader::Decode(raw);
    // A non-positive CompressedSize is refused below, so data_end always lies past the header.
    const int64_t data_end = position + kHeaderSize + h.CompressedSize;
    if (h.CompressedSize <= 0 || data_end > stream_size) {
      if (FRepair) break;
      RaiseTooSmall(stream_size, h.CompressedSize <= 0 ? position + kHeaderSize + 1 : data_end);
    }
    // Only the last block may be short; a short block followed by another would break the
    // position-to-block mapping. Example: block size 100 and blocks of 100, 60 and 100
    // uncompressed bytes: at i = 2 the previous block is short, and the error names block 1 with
    // size 60.
    const bool previous_full = i == 0 || FHeaders.Items(i - 1).UncompressedSize == FChainBlockSize;
    if (h.UncompressedSize <= 0 || h.UncompressedSize > FChainBlockSize || !previous_full) {
      if (FRepair) break;
      throw EZDBException(
          10084,
          "Invalid block header. Block = %d, UncompressedSize = %d, "
          "Block size = %d",
          {LL(previous_full ? i : i - 1),
           LL(previous_full ? h.UncompressedSize : FHeaders.Items(i - 1).UncompressedSize),
           FChainBlockSize});
    }
    // A next header before the end of this block's data (a zero or negative offset would
    // loop for ever) or past the end of the stream cannot be.
    if (h.OffsetToNextHeader < kHeaderSize + h.CompressedSize ||
        h.OffsetToNextHeader > stream_size - position) {
      if (FRepair) break;
      throw EZDBException(10083, "Cannot set stream position to %d. Position = %d, Size = %d",
                          {LL(position + h.OffsetToNextHeader), LL(position), LL(stream_size)});
    }
    // The header is recorded with its own position, which LoadBlock, Shrink and ChainEnd use.
    FHeaders.AppendItem(h, position);
    // The offset may skip a gap after the data; the checks above ensure it moves forward and stays
    // inside the stream.
    position += h.OffsetToNextHeader;
  }
}

// The compressed size counts a header plus data per block and leaves out any gap that
// OffsetToNextHeader skips.
void TZDBCompressedBLOBStream::UpdateTotals() {
  if (Compressed()) {
    FUncompressedSize = 0;
    FCompressedSize = 0;
    for (int64_t i = 0; i < FHeaders.ItemCount(); ++i) {
      FUncompressedSize += FHeaders.Items(i).UncompressedSize;
      FCompressedSize += kHeaderSize + FHeaders.Items(i).CompressedSize;
    }
  } else {
    FCompressedSize = FUncompressedSize;
  }
  // Example: 1000 uncompressed and 250 compressed bytes give (1 - 0.25) x 100 = 75; a chain larger
  // than its data gives a negative rate.
  FCompressionRate =
      FUncompressedSize > 0
          ? (1.0 - static_cast<double>(FCompressedSize) / static_cast<double>(FUncompressedSize)) *
                100.0
          : 0.0;
  FBLOBDescriptor.BlockSize = FChainBlockSize;
  FBLOBDescriptor.NumBlocks = Compressed() ? FHeaders.ItemCount() : 0;
  FBLOBDescriptor.UncompressedSize = FUncompressedSize;
}

// The end follows the last header's offset, so it includes any gap after that block's data; an
// empty chain ends at the start position.
int64_t TZDBCompressedBLOBStream::ChainEnd() const {
  const int64_t n = FHeaders.ItemCount();
  if (n == 0) return FStartPosition;
  return FHeaders.Positions(n - 1) + FHeaders.Items(n - 1).OffsetToNextHeader;
}

// The buffer is kept at least one block long so that AppendData can fill a short cached block in
// place.
void TZDBCompressedBLOBStream::CacheBlock(int64_t index, const uint8_t* data, int32_t size) {
  if (ZDBMemoryManager().GetMemoryBufferSize(FCache.get()) < FChainBlockSize) {
    FCache.reset(ZDBMemoryManager().GetMem(FChainBlockSize));
  }
  // memmove because `data` may be the cache itself or overlap it; the copy is skipped when it
  // already is the cache.
  if (Bytes(FCache) != data) std::memmove(Bytes(FCache), data, static_cast<size_t>(size));
  FCachedBlock = index;
  FCachedSize = size;
}

void TZDBCompressedBLOBStream::LoadBlock(int64_t index) {
  // A cache hit does no I/O and no check; it relies on every change to a block resetting
  // FCachedBlock.
  if (index == FCachedBlock) return;
  const TZDBCompressedStreamBlockHeader h = FHeaders.Items(index);
  TZDBStream& s = *LCompressedStream;
  ZDBMemPtr packed(ZDBMemoryManager().GetMem(h.CompressedSize));
  SetStreamPosition(s, 10092, FHeaders.Positions(index) + kHeaderSize);
  ReadFromStream(packed.get(), h.CompressedSize, s, 10086);
  int64_t out_size = h.UncompressedSize;
  ZDBMemPtr plain;
  // From here on a failure leaves no block marked as cached.
  FCachedBlock = -1;
  // out_size goes in as the expected size and comes back as the size produced.
  if (!DecompressBuffer(FCompressionAlgorithm, packed.get(), h.CompressedSize, out_size, plain)) {
    throw EZDBException(
        10087, "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d",
        {static_cast<int>(FCompressionAlgorithm), h.CompressedSize, h.UncompressedSize});
  }
  // A block that decompresses to a size other than its header's would misplace every later
  // position.
  if (out_size != h.UncompressedSize) {
    throw EZDBException(10088, "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d",
                        {LL(out_size), h.UncompressedSize});
  }
  // The checksum always starts from 0, as in WriteBlock.
  const uint32_t crc = ZDBBlockCrc32(0, plain.get(), static_cast<size_t>(out_size));
  if (crc != h.Crc32) {
    throw EZDBException(10089, "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d",
                        {LL(crc), LL(h.Crc32)});
  }
  // Keep the block as the cache (a full-size buffer, so that appends can fill it up).
  if (ZDBMemoryManager().GetMemoryBufferSize(plain.get()) >= FChainBlockSize) {
    FCache = std::move(plain);
    FCachedBlock = index;
    FCachedSize = h.UncompressedSize;
  } else {
    CacheBlock(index, Bytes(plain), h.UncompressedSize);
  }
}

// The count is cut to the bytes left, so a read at or past the end returns 0.
int64_t TZDBCompressedBLOBStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || FPosition >= FUncompressedSize) return 0;
  count = std::min(count, FUncompressedSize - FPosition);
  if (!Compressed()) {
    SetStreamPosition(*LCompressedStream, 10092, FStartPosition + FPosition);
    const int64_t n = LCompressedStream->Read(buffer, count);
    // A negative answer from the underlying stream counts as 0 bytes read and leaves the position
    // unchanged.
    FPosition += std::max<int64_t>(n, 0);
    return std::max<int64_t>(n, 0);
  }
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    // Example: block size 100 and position 250 give block 2 at offset 50, so at most 50 bytes come
    // from that block before the loop moves to block 3.
    const int64_t block = FPosition / FChainBlockSize;
    LoadBlock(block);
    const int64_t offset = FPosition % FChainBlockSize;
    const int64_t piece = std::min<int64_t>(count - done, FCachedSize - offset);
    // This happens when the cached block is shorter than the offset, which the chain's block sizes
    // should not allow.
    if (piece <= 0)
      throw EZDBException(10090, "Cannot read from stream. ReadSize = %d", {LL(piece)});
    std::memcpy(out + done, Bytes(FCache) + offset, static_cast<size_t>(piece));
    done += piece;
    FPosition += piece;
  }
  return done;
}

// The three error numbers let each caller report its own failure; the header is built from the
// plain bytes, and CompressBuffer fills in CompressedSize.
TZDBCompressedStreamBlockHeader TZDBCompressedBLOBStream::WriteBlock(const uint8_t* data,
                                                                     int32_t size, int64_t position,
                                                                     int32_t seek_error,
                                                                     int32_t header_error,
                                                                     int32_t data_error) {
  TZDBCompressedStreamBlockHeader h;
  h.UncompressedSize = size;
  h.Crc32 = ZDBBlockCrc32(0, data, static_cast<size_t>(size));
  ZDBMemPtr packed;
  if (!CompressBuffer(FCompressionAlgorithm, FCompressionMode, data, size, h, packed)) {
    throw EZDBException(10085,
                        "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, "
                        "OutSize = %d",
                        {static_cast<int>(FCompressionAlgorithm), FCompressionMode, size, 0});
  }
  // A written block is always contiguous: the next header follows its data directly.
  h.OffsetToNextHeader = kHeaderSize + h.CompressedSize;
  uint8_t raw[kHeaderSize];
  h.Encode(raw);
  TZDBStream& s = *LCompressedStream;
  SetStreamPosition(s, seek_error, position);
  if (header_error == 10095) {
    // The shrinking path reports short writes with its own plain messages.
    if (s.Write(raw, kHeaderSize) != kHeaderSize)
      throw EZDBException(10095, "Error writing to stream");
    if (s.Write(packed.get(), h.CompressedSize) != h.CompressedSize) {
      throw EZDBException(data_error, "Error writing to stream");
    }
  } else {
    WriteToStream(raw, kHeaderSize, s, header_error);
    WriteToStream(packed.get(), h.CompressedSize, s, data_error);
  }
  return h;
}

// The partial last block is filled first so that only the last block of the chain stays short; new
// blocks then go one by one at the chain end.
void TZDBCompressedBLOBStream::AppendData(const uint8_t* data, int64_t count) {
  int64_t n = FHeaders.ItemCount();
  // Example: block size 100, last block 60 bytes, count 150: 40 bytes complete the last block,
  // then the loop writes one block of 100 and one of 10.
  if (n > 0 && FHeaders.Items(n - 1).UncompressedSize < FChainBlockSize) {
    // Fill up the partial last block and rewrite it in place.
    const int64_t last = n - 1;
    LoadBlock(last);
    const int32_t fill =
        static_cast<int32_t>(std::min<int64_t>(count, FChainBlockSize - FCachedSize));
    std::memcpy(Bytes(FCache) + FCachedSize, data, static_cast<size_t>(fill));
    const int32_t new_size = FCachedSize + fill;
    // Taken before the rewrite, since ChainEnd follows the last header's offset, which the rewrite
    // replaces.
    const int64_t old_end = ChainEnd();
    const int64_t position = FHeaders.Positions(last);
    FCachedBlock = -1;  // the cache holds bytes not yet on disk until the write succeeds
    FHeaders.Items(last) = WriteBlock(Bytes(FCache), new_size, position, 10099, 10100, 10101);
    FCachedBlock = last;
    FCachedSize = new_size;
    // A shorter block leaves stale bytes behind; drop them when nothing else follows.
    const int64_t new_end = ChainEnd();
    // The stream is cut only when the chain was its last content, so nothing stored after the
    // chain is lost.
    if (new_end < old_end && LCompressedStream->Size() == old_end) {
      LCompressedStream->SetSize(new_end);
    }
    data += fill;
    count -= fill;
  }
  while (count > 0) {
    const int32_t size = static_cast<int32_t>(std::min<int64_t>(count, FChainBlockSize));
    const int64_t position = ChainEnd();
    const TZDBCompressedStreamBlockHeader h = WriteBlock(data, size, position, 10102, 10152, 10153);
    FHeaders.AppendItem(h, position);
    n = FHeaders.ItemCount();
    // Only the last block written is cached, as a copy, because `data` belongs to the caller.
    if (size < FChainBlockSize || count == size) CacheBlock(n - 1, data, size);
    data += size;
    count -= size;
  }
}

// Grows the data one block-sized piece at a time through AppendData, reusing a single buffer of at
// most one block.
void TZDBCompressedBLOBStream::ExtendWithZeros(int64_t new_size) {
  const int64_t extension = new_size - FUncompressedSize;
  if (extension <= 0) {
    throw EZDBException(10098,
                        "Invalid extension size. NewSize = %d, UncompressedSize = %d, "
                        "ExtensionSize = %d",
                        {LL(new_size), LL(FUncompressedSize), LL(extension)});
  }
  ZDBMemPtr zeros(ZDBMemoryManager().AllocMem(std::min<int64_t>(extension, FChainBlockSize)));
  int64_t left = extension;
  while (left > 0) {
    const int64_t piece = std::min<int64_t>(left, FChainBlockSize);
    const int64_t before = FUncompressedSize;
    AppendData(Bytes(zeros), piece);
    UpdateTotals();
    // Each piece must add exactly its own size; UpdateTotals has just recounted the size from the
    // headers.
    if (FUncompressedSize - before != piece) {
      throw EZDBException(
          10097,
          "Cannot write to stream. Position = %d, Stream size = %d, "
          "Block size = %d, Bytes Write = %d",
          {LL(before), LL(FUncompressedSize), LL(piece), LL(FUncompressedSize - before)});
    }
    left -= piece;
  }
}

int64_t TZDBCompressedBLOBStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (!Compressed()) {
    SetStreamPosition(*LCompressedStream, 10102, FStartPosition + FPosition);
    const int64_t n = std::max<int64_t>(LCompressedStream->Write(buffer, count), 0);
    FPosition += n;
    // The size follows the underlying stream, so every byte from the start position on counts as
    // data of this stream.
    FUncompressedSize = std::max<int64_t>(LCompressedStream->Size() - FStartPosition, 0);
    UpdateTotals();
    return n;
  }
  if (FPosition < FUncompressedSize) return 0;
  try {
    // A position past the end (after Seek) is first filled up to that position.
    if (FPosition > FUncompressedSize) ExtendWithZeros(FPosition);
    AppendData(static_cast<const uint8_t*>(buffer), count);
  } catch (...) {
    UpdateTotals();  // the blocks written before the failure stay part of the chain
    throw;
  }
  UpdateTotals();
  // The position moves only after everything was written; a failure leaves it where it was.
  FPosition += count;
  return count;
}

int64_t TZDBCompressedBLOBStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == soCurrent) base = FPosition;
  if (origin == soEnd) base = FUncompressedSize;
  // A target before 0 is refused by leaving the position unchanged. Example: position 10,
  // soCurrent, offset -20 returns 10. Positions past the end are allowed.
  if (offset < -base) return FPosition;
  FPosition = base + offset;
  return FPosition;
}

// Called only with new_size below the current size. Example: block size 100 and new size 250 keep
// blocks 0 and 1, and block 2 is cut to 50 bytes; new size 200 drops block 2 and everything after
// it.
void TZDBCompressedBLOBStream::Shrink(int64_t new_size) {
  const int64_t keep = new_size / FChainBlockSize;  // blocks kept whole
  const int32_t rest = static_cast<int32_t>(new_size % FChainBlockSize);
  TZDBStream& s = *LCompressedStream;
  if (rest == 0) {
    // The stream is cut at the first dropped header.
    const int64_t cut = keep < FHeaders.ItemCount() ? FHeaders.Positions(keep) : ChainEnd();
    FHeaders.SetSize(keep);
    if (FCachedBlock >= keep) FCachedBlock = -1;
    s.SetSize(cut);
    if (s.Size() != cut) {
      throw EZDBException(10093, "Invalid stream size = %d. Should be = %d",
                          {LL(s.Size()), LL(cut)});
    }
    return;
  }
  // The new end falls inside block `keep`: keep its first `rest` bytes.
  LoadBlock(keep);
  const int64_t position = FHeaders.Positions(keep);
  FHeaders.SetSize(keep + 1);
  // While the block is being rewritten the cache holds bytes that are not yet on disk.
  FCachedBlock = -1;
  // Cutting at the block's header makes the rewritten block the new end of the stream.
  s.SetSize(position);
  if (s.Size() != position) {
    throw EZDBException(10093, "Invalid stream size = %d. Should be = %d",
                        {LL(s.Size()), LL(position)});
  }
  FHeaders.Items(keep) = WriteBlock(Bytes(FCache), rest, position, 10094, 10095, 10096);
  FCachedBlock = keep;
  FCachedSize = rest;
}

// A negative size counts as 0.
void TZDBCompressedBLOBStream::SetSize(int64_t new_size) {
  new_size = std::max<int64_t>(new_size, 0);
  if (!Compressed()) {
    LCompressedStream->SetSize(FStartPosition + new_size);
    FUncompressedSize = new_size;
  } else {
    try {
      if (new_size > FUncompressedSize) ExtendWithZeros(new_size);
      if (new_size < FUncompressedSize) Shrink(new_size);
    } catch (...) {
      // On failure the totals are rebuilt from the blocks written so far, and the position is kept
      // within them.
      UpdateTotals();
      FPosition = std::min(FPosition, FUncompressedSize);
      throw;
    }
  }
  UpdateTotals();
  // A position beyond the new end moves back to the end.
  FPosition = std::min(FPosition, FUncompressedSize);
}

}  // namespace veltra
