/*
 * Implements the memory stream over one owned block: FBufferSize is the logical end,
 * FAllocatedBufferSize the block's capacity, and FPosition may lie past the end. Write and SetSize
 * grow the block through Reserve before they touch any byte, and zero every gap they open.
 */
#include "engine/core/memory_stream.h"

#include <algorithm>
#include <cstring>

namespace veltra {

TZDBMemoryStream::TZDBMemoryStream(void* buffer, int64_t default_allocated_size) {
  if (buffer != nullptr) {
    FBufferSize = ZDBMemoryManager().GetMemoryBufferSize(buffer);
    FAllocatedBufferSize = FBufferSize;
    FBuffer.reset(buffer);
  } else if (default_allocated_size > 0) {
    Reserve(default_allocated_size);
  }
}

void TZDBMemoryStream::Reserve(int64_t needed) {
  if (needed <= FAllocatedBufferSize) return;
  // FBuffer gives up the block for the reallocation and takes p back afterwards, on failure as on
  // success, so the block is neither lost nor left with two holders.
  void* p = FBuffer.release();
  try {
    ZDBMemoryManager().ReallocMem(p, needed);
  } catch (...) {
    FBuffer.reset(p);  // the old block is still live and still ours
    throw;
  }
  FBuffer.reset(p);
  FAllocatedBufferSize = needed;
}

int64_t TZDBMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || FPosition >= FBufferSize) return 0;
  const int64_t n = std::min(count, FBufferSize - FPosition);
  std::memcpy(buffer, Memory() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TZDBMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // Rejects the whole write when its end would pass kMaxBlockSize; it is written as a subtraction
  // so that FPosition + count cannot overflow.
  if (count > TZDBMemoryManager::kMaxBlockSize - FPosition) return 0;
  const int64_t end = FPosition + count;
  if (end > FAllocatedBufferSize) {
    // Growth doubles the end, capped at kMaxBlockSize: writing 100 bytes at position 0 into an
    // empty stream reserves 200.
    Reserve(std::min<int64_t>(end * 2, TZDBMemoryManager::kMaxBlockSize));
  }
  if (FPosition > FBufferSize) {
    // A write past the end: the gap reads as zeros, never as stale memory.
    std::memset(Memory() + FBufferSize, 0, static_cast<size_t>(FPosition - FBufferSize));
  }
  std::memcpy(Memory() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  FBufferSize = std::max(FBufferSize, end);
  return count;
}

int64_t TZDBMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  switch (origin) {
    case TSeekOrigin::soBeginning:
      base = 0;
      break;
    case TSeekOrigin::soCurrent:
      base = FPosition;
      break;
    case TSeekOrigin::soEnd:
      base = FBufferSize;
      break;
  }
  if ((offset < 0 && base + offset < 0) ||
      (offset > 0 && offset > TZDBMemoryManager::kMaxBlockSize - base)) {
    return FPosition;
  }
  FPosition = base + offset;
  return FPosition;
}

void TZDBMemoryStream::SetSize(int64_t new_size) {
  if (new_size < 0) new_size = 0;
  if (new_size == 0) {
    Clear();
    return;
  }
  if (new_size > FBufferSize) {
    Reserve(new_size);
    std::memset(Memory() + FBufferSize, 0, static_cast<size_t>(new_size - FBufferSize));
  }
  FBufferSize = new_size;
  FPosition = std::min(FPosition, FBufferSize);
}

void TZDBMemoryStream::Clear() {
  FBuffer.reset();
  FBufferSize = 0;
  FAllocatedBufferSize = 0;
  FPosition = 0;
}

}  // namespace veltra
