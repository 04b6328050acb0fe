// TZDBTableBLOBStream: the stream a cursor reads and writes one BLOB field of an in-memory or
// temporary table through. The value's compressed chain lives in a scratch temporary stream
// (owned) and is presented plain by a compressed BLOB stream (owned) with the field's block
// size, algorithm and mode; writes mark the stream modified so that the table knows to store
// it back (WriteBLOBFieldToRecordBuffer). It remembers the cursor (not owned), the open mode
// and the field. Also the 20-byte descriptor of a stored value (block count, plain size and
// compressed size). Used by one cursor at a time, under the database lock.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/compressed_blob_stream.h"
#include "engine/core/stream.h"
#include "engine/core/temporary_stream.h"

namespace veltra {

class TZDBBaseCursor;

enum TZDBBLOBOpenMode : uint8_t { bomRead = 0, bomWrite = 1, bomReadWrite = 2 };

// Header of a stored compressed chain: NumBlocks (4), UncompressedSize (8), CompressedSize (8),
// little-endian, followed by CompressedSize bytes of the chain.
struct TZDBPartialTemporaryBLOBDescriptor {
  static constexpr int kSize = 20;
  int32_t NumBlocks = 0;
  int64_t UncompressedSize = 0;
  int64_t CompressedSize = 0;

  void Encode(uint8_t out[kSize]) const;
  static TZDBPartialTemporaryBLOBDescriptor Decode(const uint8_t in[kSize]);
};

class TZDBTableBLOBStream : public TZDBStream {
 public:
  // `Data` holds the chain from position 0 (empty for a new value); `Descriptor` gives the
  // field's block size, algorithm and mode and, for an existing value, its block count and size.
  TZDBTableBLOBStream(std::unique_ptr<TZDBStream> Data, const TZDBBLOBDescriptor& Descriptor,
                      bool ToCreate, TZDBBaseCursor* Cursor, TZDBBLOBOpenMode OpenMode,
                      int32_t FieldNo);

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t new_size) override;
  int64_t Size() override;

  TZDBCompressedBLOBStream& Compressed() { return *FCompressed; }
  // The chain's bytes in the scratch stream (read from position 0, CompressedSize of them).
  TZDBStream& Data() { return *FData; }
  // The same storage, for an owner that keeps the value once this stream is closed.
  std::shared_ptr<TZDBStream> SharedData() { return FData; }
  TZDBBaseCursor* Cursor() const { return LCursor; }
  TZDBBLOBOpenMode OpenMode() const { return FOpenMode; }
  int32_t FieldNo() const { return FFieldNo; }

 private:
  std::shared_ptr<TZDBStream> FData;
  std::unique_ptr<TZDBCompressedBLOBStream> FCompressed;
  TZDBBaseCursor* LCursor;
  TZDBBLOBOpenMode FOpenMode;
  int32_t FFieldNo;
};

}  // namespace veltra
