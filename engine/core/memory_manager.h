// TZDBMemoryManager: the process-wide source of engine buffers (pages, records, keys, stream
// memory). Each block is framed by a header with its size and a signature just before the
// caller's bytes, and a guard value just after them, so that a write past either end is
// detected when the block is freed. The manager keeps the total of live bytes and can enforce
// an upper limit. Safe for concurrent use: only the running total is shared, under MMLock.
//
// Block layout (the caller's pointer is 16-byte aligned):
//   [0,4) size n (int32) | [4] method | [5,12) zero | [12,16) signature 0xACCACCAC |
//   [16,16+n) caller's bytes | [16+n,20+n) guard 0xACCEACCE
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <atomic>
#include <mutex>

namespace veltra {

class TZDBMemoryManager {
 public:
  static constexpr uint32_t kBlockSignature = 0xACCACCACu;
  static constexpr uint32_t kGuardValue = 0xACCEACCEu;
  static constexpr int64_t kHeaderSize = 16;
  static constexpr int64_t kGuardSize = 4;
  // The size is stored in 32 bits; larger requests are refused.
  static constexpr int64_t kMaxBlockSize = 0x7FFFFFFF - kHeaderSize - kGuardSize;

  TZDBMemoryManager();
  TZDBMemoryManager(const TZDBMemoryManager&) = delete;
  TZDBMemoryManager& operator=(const TZDBMemoryManager&) = delete;

  // A new block of `size` bytes, content undefined. Raises 30286 for 0, 30004 above the
  // limit, 30015 for a negative or oversized size or when the heap refuses.
  void* GetMem(int64_t size);
  // GetMem, zero-filled.
  void* AllocMem(int64_t size);
  // Replaces `buffer` by a block of `size` bytes with the old content (nil: a new block);
  // with clear_tail the bytes past the old size are zero. Every failure is 30014; on failure
  // `buffer` still points to a live block (the old one, or the new one if only the release of
  // the old one found an overrun), so nothing dangles and nothing leaks.
  void ReallocMem(void*& buffer, int64_t size, bool clear_tail = false);
  void ReallocMemAndClearTail(void*& buffer, int64_t size) { ReallocMem(buffer, size, true); }
  // Frees the block and sets `buffer` to nil (nil: nothing happens). A damaged signature raises
  // 30001 and frees nothing; a damaged guard frees the block and then raises 30137.
  void FreeAndNillMem(void*& buffer);
  // Size of a block, 0 for nil; 30005 when the pointer is not a block of this manager.
  int64_t GetMemoryBufferSize(const void* buffer) const;
  // Available physical memory, or the limit when one is set and smaller.
  int64_t GetFreeMemorySize();

  int64_t MaxMemorySize() const { return FMaxMemorySize; }
  void SetMaxMemorySize(int64_t limit) { FMaxMemorySize = limit; }
  int64_t TotalMemAllocated() const;
  int64_t FreeSystemMemorySize() const { return FFreeSystemMemorySize; }

  // Where the free physical memory figure comes from; tests inject their own.
  using FreeMemoryProvider = std::function<int64_t()>;
  void SetFreeMemoryProvider(FreeMemoryProvider provider);

 private:
  void CheckSignature(const void* buffer, int32_t code) const;
  void Release(void* buffer, int64_t size, bool& guard_ok);

  // Read and set by any thread (every page manager asks for the free memory when it starts).
  std::atomic<int64_t> FMaxMemorySize{0};
  int64_t FTotalMemAllocated = 0;  // under MMLock
  std::atomic<int64_t> FFreeSystemMemorySize{0};
  mutable std::mutex MMLock;
  FreeMemoryProvider free_memory_provider_;  // under MMLock
};

// The one instance of the process, created on first use and never destroyed.
TZDBMemoryManager& ZDBMemoryManager();

// Frees an engine block for RAII owners. Destructors cannot raise, so an overrun found here
// (memory already corrupted) ends the process with a message instead of going on silently.
struct ZDBMemDeleter {
  void operator()(void* p) const noexcept;
};

// Owner of one engine block: `ZDBMemPtr p(ZDBMemoryManager().GetMem(n));`
using ZDBMemPtr = std::unique_ptr<void, ZDBMemDeleter>;

// Typed view of an owned block of bytes.
inline uint8_t* Bytes(const ZDBMemPtr& p) { return static_cast<uint8_t*>(p.get()); }

}  // namespace veltra
