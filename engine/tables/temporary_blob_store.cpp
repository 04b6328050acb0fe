/*
 * Keeps BLOB values in one append-only stream. The stream is held in memory when temporary files
 * are disabled and in a temporary stream otherwise. Each value is a fixed-size encoded descriptor
 * followed by its CompressedSize compressed bytes. Append writes one value at the end and returns
 * where its descriptor starts, and that position is what WriteBlobPosition stores in a record
 * buffer's slot. Reading goes back through ReadBlobPosition, then ReadDescriptor at that position,
 * then ReadChain for the bytes after the descriptor.
 */
#include "engine/tables/temporary_blob_store.h"

#include <algorithm>

#include "engine/core/memory_stream.h"
#include "engine/core/stream_helpers.h"
#include "engine/core/temporary_stream.h"
#include "engine/core/zdb_exception.h"
#include "platform/os/endian.h"

namespace veltra {

namespace {

constexpr int64_t kMemoryGrowth = 1048576;

// Largest chain a descriptor may claim: what one memory block can hold.
void CheckDescriptor(const TZDBPartialTemporaryBLOBDescriptor& d, int32_t code) {
  // Negative sizes or block count, or a size over one memory block, raise the given code, and the
  // message always reports position 0. Callers pass {-1, -1, -1} to raise the same error for data
  // that runs short.
  if (d.CompressedSize < 0 || d.CompressedSize > TZDBMemoryManager::kMaxBlockSize ||
      d.UncompressedSize < 0 || d.NumBlocks < 0)
    throw EZDBException(code,
                        "Cannot read from stream. Position = %d, Stream size = %d, Block size = "
                        "%d, Bytes Read = %d",
                        {int64_t{0}, d.CompressedSize, d.CompressedSize, int64_t{0}});
}

}  // namespace

TZDBTemporaryBlobStore::TZDBTemporaryBlobStore(bool DisableTempFiles, Env* env) {
  if (DisableTempFiles)
    FStream = std::make_unique<TZDBMemoryStream>(nullptr, kMemoryGrowth);
  else
    FStream = std::make_unique<TZDBTemporaryStream>(false, env);
}

// Appends at the stream's end whatever its current position. It copies CompressedSize bytes from
// the start of Data in 64 KiB pieces, so 150000 bytes go as 65536, 65536 and 18928. Data shorter
// than that raises 10145.
int64_t TZDBTemporaryBlobStore::Append(const TZDBPartialTemporaryBLOBDescriptor& Descriptor,
                                       TZDBStream& Data) {
  const int64_t position = FStream->Size();
  SetStreamPosition(*FStream, 10422, position);
  uint8_t header[TZDBPartialTemporaryBLOBDescriptor::kSize];
  Descriptor.Encode(header);
  WriteToStream(header, sizeof header, *FStream, 10145);
  Data.SetPosition(0);
  ZDBMemPtr chunk(ZDBMemoryManager().GetMem(65536));
  for (int64_t left = Descriptor.CompressedSize; left > 0;) {
    const int64_t n = std::min<int64_t>(left, 65536);
    ReadFromStream(chunk.get(), n, Data, 10145);
    WriteToStream(chunk.get(), n, *FStream, 10145);
    left -= n;
  }
  return position;
}

int64_t TZDBTemporaryBlobStore::Append(const TZDBPartialTemporaryBLOBDescriptor& Descriptor,
                                       const uint8_t* Bytes) {
  const int64_t position = FStream->Size();
  SetStreamPosition(*FStream, 10507, position);
  uint8_t header[TZDBPartialTemporaryBLOBDescriptor::kSize];
  Descriptor.Encode(header);
  WriteToStream(header, sizeof header, *FStream, 10508);
  // An empty or NULL value writes the descriptor only, and Bytes is not read.
  if (Descriptor.CompressedSize > 0)
    WriteToStream(Bytes, Descriptor.CompressedSize, *FStream, 10508);
  return position;
}

TZDBPartialTemporaryBLOBDescriptor TZDBTemporaryBlobStore::ReadDescriptor(int64_t Position,
                                                                          int32_t SeekCode,
                                                                          int32_t ReadCode) {
  SetStreamPosition(*FStream, SeekCode, Position);
  uint8_t header[TZDBPartialTemporaryBLOBDescriptor::kSize];
  ReadFromStream(header, sizeof header, *FStream, ReadCode);
  TZDBPartialTemporaryBLOBDescriptor d = TZDBPartialTemporaryBLOBDescriptor::Decode(header);
  CheckDescriptor(d, ReadCode);
  // A descriptor that claims more bytes than the stream holds after its header raises ReadCode,
  // like a malformed one.
  if (Position + TZDBPartialTemporaryBLOBDescriptor::kSize + d.CompressedSize > FStream->Size())
    CheckDescriptor(TZDBPartialTemporaryBLOBDescriptor{-1, -1, -1}, ReadCode);
  return d;
}

void TZDBTemporaryBlobStore::ReadChain(int64_t Position,
                                       const TZDBPartialTemporaryBLOBDescriptor& Descriptor,
                                       TZDBStream& Data, int32_t ReadCode) {
  Data.LoadFromStreamWithPosition(*FStream, Position + TZDBPartialTemporaryBLOBDescriptor::kSize,
                                  Descriptor.CompressedSize);
  // A short load raises ReadCode; otherwise Data is rewound for its reader.
  if (Data.Size() != Descriptor.CompressedSize)
    CheckDescriptor(TZDBPartialTemporaryBLOBDescriptor{-1, -1, -1}, ReadCode);
  Data.SetPosition(0);
}

ZDBMemPtr TZDBTemporaryBlobStore::ReadChain(int64_t Position,
                                            const TZDBPartialTemporaryBLOBDescriptor& Descriptor,
                                            int32_t ReadCode) {
  ZDBMemPtr bytes;
  // A value of size zero or less has no bytes, so the caller gets a null block.
  if (Descriptor.CompressedSize <= 0) return bytes;
  bytes.reset(ZDBMemoryManager().GetMem(Descriptor.CompressedSize));
  const int64_t before = FStream->Position();
  SetStreamPosition(*FStream, ReadCode, Position + TZDBPartialTemporaryBLOBDescriptor::kSize);
  ReadFromStream(bytes.get(), Descriptor.CompressedSize, *FStream, ReadCode);
  // The store's position is put back, so this read leaves it where it was.
  FStream->SetPosition(before);
  return bytes;
}

// A record buffer's slot holds the descriptor's position as eight little-endian bytes, the same on
// every host.
int64_t ReadBlobPosition(const uint8_t* Slot) { return LoadLE<int64_t>(Slot); }

void WriteBlobPosition(uint8_t* Slot, int64_t Position) { StoreLE<int64_t>(Slot, Position); }

}  // namespace veltra
