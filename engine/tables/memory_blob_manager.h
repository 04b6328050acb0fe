// TZDBMemoryBlobManager: the BLOB values of one in-memory table. Each value is one block of
// the engine memory manager (NumBlocks 4 bytes, UncompressedSize 8 bytes, then the compressed
// chain); a record holds a 32-bit handle to it in the first 4 bytes of its BLOB slot, never a
// pointer. The manager owns every block: a handle a stored record holds is freed when that
// record lets it go; a handle made for an edit not yet stored is "pending" and is freed when
// the edit is cancelled, replaced again, or the table is emptied or freed, so no edit can leave
// a dangling value or a leak. Owned by its table data; used under the database lock.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "engine/core/memory_manager.h"

namespace veltra {

class TZDBMemoryBlobManager {
 public:
  static constexpr int64_t kBlockHeaderSize = 12;
  // Handle 0 stands for "no value".
  static constexpr uint32_t kNoHandle = 0;

  TZDBMemoryBlobManager() = default;
  TZDBMemoryBlobManager(const TZDBMemoryBlobManager&) = delete;
  TZDBMemoryBlobManager& operator=(const TZDBMemoryBlobManager&) = delete;

  // A new zero-filled block of `Size` bytes, pending; answers its handle.
  uint32_t Allocate(int64_t Size);
  // A pending copy of the block.
  uint32_t Duplicate(uint32_t Handle, int32_t NilCode);
  // The block of a live handle; anything else raises `NilCode` "Nil pointer occured".
  uint8_t* Block(uint32_t Handle, int32_t NilCode) const;
  int64_t BlockSize(uint32_t Handle, int32_t NilCode) const;
  bool IsValid(uint32_t Handle) const;
  bool IsPending(uint32_t Handle) const { return FPending.count(Handle) != 0; }
  // A stored record now holds the handle.
  void Commit(uint32_t Handle) { FPending.erase(Handle); }
  // Frees the block (an unknown handle is ignored).
  void Free(uint32_t Handle);
  // Frees every block.
  void Clear();
  // Live blocks, for tests and diagnostics.
  int64_t Count() const { return FLiveCount; }

 private:
  std::vector<ZDBMemPtr> FBlocks;  // handle h is entry h - 1
  std::vector<uint32_t> FFreeHandles;
  std::unordered_set<uint32_t> FPending;
  int64_t FLiveCount = 0;
};

// The handle in a record's BLOB slot, and storing one.
uint32_t ReadBlobHandle(const uint8_t* Slot);
void WriteBlobHandle(uint8_t* Slot, uint32_t Handle);

}  // namespace veltra
