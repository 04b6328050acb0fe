/*
 * Implements the framed blocks and the count of live bytes. GetMem checks the size and the limit,
 * reserves the bytes in FTotalMemAllocated under MMLock before calling malloc, then writes header
 * and guard. Every free goes through Release, which reads the guard, returns the bytes to the
 * total and clears the signature before free. ReallocMem uses GetMem, a copy and Release instead
 * of realloc, so the old block stays framed and counted until the new one exists. The free-memory
 * figure comes from a replaceable provider, copied under the lock and called outside it.
 */
#include "engine/core/memory_manager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/core/zdb_exception.h"
#include "platform/os/free_memory.h"

namespace veltra {
namespace {

// The platform heap is the only allocation method; the others were never used.
constexpr uint8_t kMethodHeap = 0;

// The header sits just before the caller's pointer, so each lookup steps back kHeaderSize bytes: a
// caller pointer at 0x1010 has its block at 0x1000.
uint8_t* BlockOf(const void* buffer) {
  return const_cast<uint8_t*>(static_cast<const uint8_t*>(buffer)) -
         TZDBMemoryManager::kHeaderSize;
}

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

TZDBMemoryManager::TZDBMemoryManager() : free_memory_provider_(&AvailablePhysicalMemory) {}

void* TZDBMemoryManager::GetMem(int64_t size) {
  if (size == 0) throw EZDBException(30286, "Cannot allocate 0 bytes");
  if (size < 0 || size > kMaxBlockSize) {
    throw EZDBException(30015, "GetMem error: %s",
                        {Format("invalid block size %d", {static_cast<long long>(size)})});
  }
  {
    std::lock_guard<std::mutex> lock(MMLock);
    // With a limit of 1000, a total of 900 and a request of 200, 1100 exceeds 1000 and 30004 is
    // raised; a limit of 0 or less means no limit.
    if (FMaxMemorySize > 0 && FTotalMemAllocated + size > FMaxMemorySize) {
      throw EZDBException(30004, "Memory limit exceeded (Limit = %d bytes)",
                          {static_cast<long long>(FMaxMemorySize)});
    }
    // Reserve now so that concurrent requests cannot pass the limit together.
    FTotalMemAllocated += size;
  }
  // glibc malloc returns 16-byte aligned memory, so the caller's part is aligned too.
  auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size + kHeaderSize + kGuardSize)));
  if (block == nullptr) {
    {
      std::lock_guard<std::mutex> lock(MMLock);
      // Gives back the reservation made above, otherwise a failed malloc would keep counting
      // against the limit.
      FTotalMemAllocated -= size;
    }
    throw EZDBException(30015, "GetMem error: %s", {"Out of memory"});
  }
  std::memset(block, 0, kHeaderSize);
  Store32(block, static_cast<uint32_t>(size));
  block[4] = kMethodHeap;
  Store32(block + 12, kBlockSignature);
  // The guard lands at offset 16 + n, for n = 10 at byte 26, which need not be aligned; Store32
  // copies with memcpy for that reason.
  Store32(block + kHeaderSize + size, kGuardValue);
  return block + kHeaderSize;
}

void* TZDBMemoryManager::AllocMem(int64_t size) {
  void* p = GetMem(size);
  std::memset(p, 0, static_cast<size_t>(size));
  return p;
}

void TZDBMemoryManager::CheckSignature(const void* buffer, int32_t code) const {
  if (Load32(BlockOf(buffer) + 12) != kBlockSignature) throw EZDBException(code, "Invalid pointer");
}

void TZDBMemoryManager::Release(void* buffer, int64_t size, bool& guard_ok) {
  uint8_t* block = BlockOf(buffer);
  // Read before the free, while the block is still live.
  guard_ok = Load32(block + kHeaderSize + size) == kGuardValue;
  {
    std::lock_guard<std::mutex> lock(MMLock);
    FTotalMemAllocated -= size;
  }
  // Clear the signature so that a second free of the same pointer is caught.
  Store32(block + 12, 0);
  std::free(block);
}

void TZDBMemoryManager::FreeAndNillMem(void*& buffer) {
  if (buffer == nullptr) return;
  CheckSignature(buffer, 30001);
  // The size is stored in 32 bits and read back as int32; GetMem never stores more than
  // kMaxBlockSize, so it stays positive.
  int64_t size = static_cast<int32_t>(Load32(BlockOf(buffer)));
  bool guard_ok = true;
  Release(buffer, size, guard_ok);
  buffer = nullptr;
  // The block is already freed and buffer set to nil before this raise, so nothing is left to
  // free.
  if (!guard_ok) throw EZDBException(30137, "Memory overrun detected");
}

void TZDBMemoryManager::ReallocMem(void*& buffer, int64_t size, bool clear_tail) {
  try {
    if (buffer == nullptr) {
      buffer = clear_tail ? AllocMem(size) : GetMem(size);
      return;
    }
    CheckSignature(buffer, 30002);
    int64_t old_size = static_cast<int32_t>(Load32(BlockOf(buffer)));
    void* fresh = GetMem(size);
    // Copies the smaller size: shrinking 100 to 40 keeps the first 40 bytes; growing 40 to 100
    // keeps 40, and bytes 40 to 99 are undefined unless clear_tail zeroes them.
    std::memcpy(fresh, buffer, static_cast<size_t>(std::min(old_size, size)));
    if (clear_tail && size > old_size) {
      std::memset(static_cast<uint8_t*>(fresh) + old_size, 0, static_cast<size_t>(size - old_size));
    }
    bool guard_ok = true;
    Release(buffer, old_size, guard_ok);
    buffer = fresh;
    if (!guard_ok) throw EZDBException(30137, "Memory overrun detected");
  } catch (const Exception& e) {
    throw EZDBException(30014, "ReallocMem error: %s", {e.Message()});
  }
}

int64_t TZDBMemoryManager::GetMemoryBufferSize(const void* buffer) const {
  if (buffer == nullptr) return 0;
  CheckSignature(buffer, 30005);
  return static_cast<int32_t>(Load32(BlockOf(buffer)));
}

int64_t TZDBMemoryManager::GetFreeMemorySize() {
  FreeMemoryProvider provider;
  {
    std::lock_guard<std::mutex> lock(MMLock);
    // Copied under the lock and called once it is released, so a slow provider does not hold up
    // GetMem or Release and a concurrent SetFreeMemoryProvider cannot swap it mid-call.
    provider = free_memory_provider_;
  }
  const int64_t free_size = provider();
  FFreeSystemMemorySize = free_size;
  const int64_t limit = FMaxMemorySize;
  // With a limit of 512 MB and 2 GB free the answer is 512 MB; with no limit (0) it is the free
  // size.
  if (limit > 0 && limit < free_size) return limit;
  return free_size;
}

int64_t TZDBMemoryManager::TotalMemAllocated() const {
  std::lock_guard<std::mutex> lock(MMLock);
  return FTotalMemAllocated;
}

void TZDBMemoryManager::SetFreeMemoryProvider(FreeMemoryProvider provider) {
  std::lock_guard<std::mutex> lock(MMLock);
  // An empty function falls back to the system figure, so GetFreeMemorySize always has a provider
  // to call.
  free_memory_provider_ = provider ? std::move(provider) : FreeMemoryProvider(&AvailablePhysicalMemory);
}

TZDBMemoryManager& ZDBMemoryManager() {
  // Allocated and never deleted, so blocks freed while other static objects are destroyed still
  // find the manager.
  static TZDBMemoryManager* instance = new TZDBMemoryManager();
  return *instance;
}

void ZDBMemDeleter::operator()(void* p) const noexcept {
  try {
    ZDBMemoryManager().FreeAndNillMem(p);
  } catch (const Exception& e) {
    std::fprintf(stderr, "veltra: fatal: %s\n", e.Message().c_str());
    std::abort();
  }
}

}  // namespace veltra
