/*
 * Carves 12-byte units out of chunks of 65536 units. A reference is the chunk index << 16 | the
 * unit index, so Ptr finds the bytes with a shift and a mask. Alloc first tries the exact free
 * list, then the current chunk's bump pointer, then splits a larger free run, and only then opens
 * a new chunk. The free lists are intrusive: the first 4 bytes of a free run hold the next
 * reference.
 */
#include "engine/codecs/ppmd_allocator.h"

#include <algorithm>
#include <cstring>

namespace veltra {

TPpmdAllocator::TPpmdAllocator(size_t limit_bytes) {
  const size_t chunk_bytes = static_cast<size_t>(kChunkUnits) * kUnitSize;
  // A chunk is 786432 bytes. For example, 16 MB gives 21 chunks, and any limit gives at least one.
  max_chunks_ = std::max<size_t>(1, limit_bytes / chunk_bytes);
  Reset();
}

void TPpmdAllocator::Reset() {
  chunk_count_ = 0;
  top_ = top_end_ = 0;
  std::fill(std::begin(free_), std::end(free_), 0u);
  NextChunk();
  top_ = 1;  // unit 0 of chunk 0 stays unused so that reference 0 means null
}

bool TPpmdAllocator::NextChunk() {
  if (chunk_count_ >= max_chunks_) return false;
  if (chunk_count_ == chunks_.size()) {
    // Not zeroed: the model writes every unit before reading it.
    chunks_.push_back(
        std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(kChunkUnits) * kUnitSize));
  }
  // What is left of the current chunk goes to the free lists.
  while (top_ < top_end_) {
    // Leftovers go out in runs of at most 128 units, e.g. 300 units become 128, 128 and 44.
    const uint32_t n = std::min(kMaxUnits, top_end_ - top_);
    PushFree(top_, n);
    top_ += n;
  }
  // chunk_count_ is still the index of the chunk being opened.
  top_ = static_cast<uint32_t>(chunk_count_) << kChunkShift;
  top_end_ = top_ + kChunkUnits;
  ++chunk_count_;
  return true;
}

void TPpmdAllocator::PushFree(uint32_t ref, uint32_t units) {
  std::memcpy(Ptr(ref), &free_[units], 4);
  free_[units] = ref;
}

uint32_t TPpmdAllocator::Alloc(uint32_t units) {
  if (free_[units] != 0) {
    const uint32_t ref = free_[units];
    std::memcpy(&free_[units], Ptr(ref), 4);
    return ref;
  }
  if (top_end_ - top_ >= units) {
    const uint32_t ref = top_;
    top_ += units;
    return ref;
  }
  for (uint32_t larger = units + 1; larger <= kMaxUnits; ++larger) {
    if (free_[larger] != 0) {
      const uint32_t ref = free_[larger];
      std::memcpy(&free_[larger], Ptr(ref), 4);
      // Example: asking for 3 units when only a 5-unit run is free returns its first 3 and frees
      // the 2 after them.
      PushFree(ref + units, larger - units);
      return ref;
    }
  }
  if (!NextChunk()) return 0;
  const uint32_t ref = top_;
  top_ += units;
  return ref;
}

void TPpmdAllocator::Free(uint32_t ref, uint32_t units) { PushFree(ref, units); }

uint32_t TPpmdAllocator::Resize(uint32_t ref, uint32_t old_units, uint32_t new_units) {
  if (old_units == new_units) return ref;
  const uint32_t fresh = Alloc(new_units);
  if (fresh == 0) return 0;
  // The copy happens before the old run is freed, because PushFree overwrites its first 4 bytes.
  std::memcpy(Ptr(fresh), Ptr(ref), size_t{std::min(old_units, new_units)} * kUnitSize);
  Free(ref, old_units);
  return fresh;
}

}  // namespace veltra
