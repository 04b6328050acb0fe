// TZDBTemporaryBlobStore: the BLOB values of one temporary table, appended to one stream (a
// temporary stream that moves to an anonymous file when large, or a memory stream when
// temporary files are disabled). Each value is a 20-byte descriptor (block count, plain size,
// compressed size) followed by its compressed chain; a record holds the value's position (8
// bytes). Values are never overwritten: a replaced value stays unreferenced until the table is
// emptied or freed. Owned by its table data; used under the database lock.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/memory_manager.h"
#include "engine/core/stream.h"
#include "engine/tables/table_blob_stream.h"
#include "platform/os/env.h"

namespace veltra {

class TZDBTemporaryBlobStore {
 public:
  explicit TZDBTemporaryBlobStore(bool DisableTempFiles, Env* env = Env::Default());

  // Appends a value (descriptor, then CompressedSize bytes read from `Data` at position 0, or
  // taken from `Bytes`); answers its position. 10422 / 10507 when the end cannot be reached,
  // 10145 / 10508 on a short write.
  int64_t Append(const TZDBPartialTemporaryBLOBDescriptor& Descriptor, TZDBStream& Data);
  int64_t Append(const TZDBPartialTemporaryBLOBDescriptor& Descriptor, const uint8_t* Bytes);
  // The value at `Position`: its descriptor, and its chain copied into `Data` (from 0) or into
  // a new engine block. Positioning fails with `SeekCode`, a short read with `ReadCode`.
  TZDBPartialTemporaryBLOBDescriptor ReadDescriptor(int64_t Position, int32_t SeekCode,
                                                    int32_t ReadCode);
  void ReadChain(int64_t Position, const TZDBPartialTemporaryBLOBDescriptor& Descriptor,
                 TZDBStream& Data, int32_t ReadCode);
  ZDBMemPtr ReadChain(int64_t Position, const TZDBPartialTemporaryBLOBDescriptor& Descriptor,
                      int32_t ReadCode);
  int64_t Size() { return FStream->Size(); }

 private:
  std::unique_ptr<TZDBStream> FStream;
};

// The position a record's BLOB slot holds, and storing one.
int64_t ReadBlobPosition(const uint8_t* Slot);
void WriteBlobPosition(uint8_t* Slot, int64_t Position);

}  // namespace veltra
