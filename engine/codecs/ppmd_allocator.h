// TPpmdAllocator: the sub-allocator of the PPMd model. It hands out runs of 12-byte units
// addressed by 32-bit references (0 is null) from chunks that it takes from the heap only as the
// model grows, up to a byte limit; freed runs go to exact-size free lists and larger free runs
// are split when no exact one is left. Node addresses never move. Reset forgets every run but
// keeps the chunks for reuse. Not thread-safe; one per coder call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace veltra {

class TPpmdAllocator {
 public:
  static constexpr uint32_t kUnitSize = 12;
  static constexpr uint32_t kMaxUnits = 128;  // the largest run: 256 states of 6 bytes
  static constexpr uint32_t kChunkShift = 16;
  static constexpr uint32_t kChunkUnits = 1u << kChunkShift;

  explicit TPpmdAllocator(size_t limit_bytes);
  TPpmdAllocator(const TPpmdAllocator&) = delete;
  TPpmdAllocator& operator=(const TPpmdAllocator&) = delete;

  // A run of `units` (1..kMaxUnits) units, or 0 when the limit is reached.
  uint32_t Alloc(uint32_t units);
  void Free(uint32_t ref, uint32_t units);
  // Moves a run to a run of another size with the first min(old, new) units copied; 0 when the
  // limit is reached (the old run is then untouched).
  uint32_t Resize(uint32_t ref, uint32_t old_units, uint32_t new_units);
  // Forgets all runs; chunks already taken stay for reuse.
  void Reset();

  uint8_t* Ptr(uint32_t ref) const {
    return chunks_[ref >> kChunkShift].get() + size_t{ref & (kChunkUnits - 1)} * kUnitSize;
  }

  // Bytes taken from the heap so far.
  size_t ReservedBytes() const {
    return chunk_count_ * static_cast<size_t>(kChunkUnits) * kUnitSize;
  }

 private:
  bool NextChunk();
  void PushFree(uint32_t ref, uint32_t units);

  std::vector<std::unique_ptr<uint8_t[]>> chunks_;
  size_t max_chunks_;
  size_t chunk_count_ = 0;  // chunks in use since the last Reset
  uint32_t top_ = 0;        // next free unit of the current chunk (global reference)
  uint32_t top_end_ = 0;    // end of the current chunk
  uint32_t free_[kMaxUnits + 1] = {};
};

}  // namespace veltra
