/*
 * Hands out 1-based handles to memory-manager blocks, reusing freed handles last-in first-out.
 * Each new block is pending until Commit, and FLiveCount rises with Allocate and falls with Free.
 */
#include "engine/tables/memory_blob_manager.h"

#include <cstring>

#include "engine/core/zdb_exception.h"
#include "platform/os/endian.h"

namespace veltra {

uint32_t TZDBMemoryBlobManager::Allocate(int64_t Size) {
  // Allocated before a handle is chosen, so a failed allocation changes no state.
  ZDBMemPtr block(ZDBMemoryManager().AllocMem(Size));
  uint32_t handle;
  if (!FFreeHandles.empty()) {
    handle = FFreeHandles.back();
    FFreeHandles.pop_back();
    FBlocks[handle - 1] = std::move(block);
  } else {
    // The bound keeps every handle, the entry index plus one, within 32 bits.
    if (FBlocks.size() >= UINT32_MAX - 1) throw EZDBException(10118, "Nil pointer occured");
    FBlocks.push_back(std::move(block));
    handle = static_cast<uint32_t>(FBlocks.size());
  }
  FPending.insert(handle);
  ++FLiveCount;
  return handle;
}

uint32_t TZDBMemoryBlobManager::Duplicate(uint32_t Handle, int32_t NilCode) {
  const int64_t size = BlockSize(Handle, NilCode);
  const uint32_t copy = Allocate(size);
  std::memcpy(Block(copy, NilCode), Block(Handle, NilCode), static_cast<size_t>(size));
  return copy;
}

bool TZDBMemoryBlobManager::IsValid(uint32_t Handle) const {
  // A freed entry is null, so its handle stays invalid until Allocate reuses it.
  return Handle != kNoHandle && Handle <= FBlocks.size() && FBlocks[Handle - 1] != nullptr;
}

uint8_t* TZDBMemoryBlobManager::Block(uint32_t Handle, int32_t NilCode) const {
  if (!IsValid(Handle)) throw EZDBException(NilCode, "Nil pointer occured");
  return Bytes(FBlocks[Handle - 1]);
}

int64_t TZDBMemoryBlobManager::BlockSize(uint32_t Handle, int32_t NilCode) const {
  return ZDBMemoryManager().GetMemoryBufferSize(Block(Handle, NilCode));
}

void TZDBMemoryBlobManager::Free(uint32_t Handle) {
  // Freeing twice does nothing: the first reset makes the handle invalid.
  if (!IsValid(Handle)) return;
  FBlocks[Handle - 1].reset();
  FFreeHandles.push_back(Handle);
  FPending.erase(Handle);
  --FLiveCount;
}

void TZDBMemoryBlobManager::Clear() {
  FBlocks.clear();
  FFreeHandles.clear();
  FPending.clear();
  FLiveCount = 0;
}

// Handles are kept little-endian whatever the host's byte order.
uint32_t ReadBlobHandle(const uint8_t* Slot) { return LoadLE<uint32_t>(Slot); }

void WriteBlobHandle(uint8_t* Slot, uint32_t Handle) { StoreLE<uint32_t>(Slot, Handle); }

}  // namespace veltra
