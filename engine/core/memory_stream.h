// TZDBMemoryStream: a stream over one block of engine memory (TZDBMemoryManager), which it owns
// and grows as writes need (to twice the size needed). Bytes between the old end and a write or
// a size beyond it read as zeros. Not thread-safe; see TZDBStream::Lock.
#pragma once

#include <cstdint>

#include "engine/core/memory_manager.h"
#include "engine/core/stream.h"

namespace veltra {

class TZDBMemoryStream : public TZDBStream {
 public:
  // Starts empty.
  TZDBMemoryStream() = default;
  // Adopts `buffer`, a block of the engine memory manager (nil: starts empty); the stream's
  // size is the block's size. Otherwise, with `default_allocated_size` > 0, pre-allocates that
  // many bytes with size 0.
  explicit TZDBMemoryStream(void* buffer, int64_t default_allocated_size = 0);
  ~TZDBMemoryStream() override = default;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t new_size) override;
  int64_t Size() override { return FBufferSize; }

  // The bytes of the stream (nil while nothing is allocated); valid until the next write or
  // size change.
  uint8_t* Memory() const { return Bytes(FBuffer); }
  int64_t AllocatedSize() const { return FAllocatedBufferSize; }
  // Empties the stream and frees its block.
  void Clear();

 private:
  // Makes room for `needed` bytes, raising the memory manager's error when it cannot.
  void Reserve(int64_t needed);

  ZDBMemPtr FBuffer;
  int64_t FBufferSize = 0;
  int64_t FAllocatedBufferSize = 0;
  int64_t FPosition = 0;
};

}  // namespace veltra
