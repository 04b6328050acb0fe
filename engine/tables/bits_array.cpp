/*
 * A sparse bit set. Bits live in 4096-bit chunks held in an ordered map keyed by chunk number, and
 * each chunk keeps its own set-bit count. A full set is held as the FAllSet flag with no chunks;
 * Materialize turns it into chunks before any bit is cleared or the size grows. Each change of the
 * bits goes through Changed, which drops the GetBit chunk cache and marks the lazily built rank
 * index stale for the next rank or select query. SaveToStream and LoadFromStream convert between
 * chunks and a flat little-endian byte array.
 */
#include "engine/tables/bits_array.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/core/stream.h"
#include "engine/core/stream_helpers.h"
#include "engine/core/zdb_exception.h"

namespace veltra {

namespace {

// Raises the given code with the offending bit number and the bit count as message arguments.
[[noreturn]] void InvalidBitNo(int32_t code, int64_t bit_no, int64_t count) {
  throw EZDBException(code, "Invalid bit no = %d, number of bits = %d", {bit_no, count});
}

}  // namespace

// Creates a zeroed chunk on demand; the caller must update Count and FNonZeroBitCount itself.
TZDBBitsArray::Chunk& TZDBBitsArray::ChunkFor(int64_t chunk_no) {
  auto it = FChunks.find(chunk_no);
  if (it == FChunks.end()) it = FChunks.emplace(chunk_no, std::make_unique<Chunk>()).first;
  return *it->second;
}

// FNonZeroBitCount already equals FBitCount under the flag, so only the chunks are built. Example:
// 10000 bits give full chunks 0 and 1 (8192 bits) and chunk 2 with its low 1808 bits set.
void TZDBBitsArray::Materialize() {
  if (!FAllSet) return;
  FAllSet = false;
  FChunks.clear();
  const int64_t full_chunks = FBitCount >> kChunkShift;
  for (int64_t c = 0; c < full_chunks; ++c) {
    Chunk& chunk = ChunkFor(c);
    std::memset(chunk.Words, 0xFF, sizeof chunk.Words);
    chunk.Count = static_cast<int32_t>(kChunkBits);
  }
  const int64_t rest = FBitCount & (kChunkBits - 1);
  if (rest > 0) {
    Chunk& chunk = ChunkFor(full_chunks);
    for (int64_t b = 0; b < rest; ++b) chunk.Words[b >> 6] |= uint64_t{1} << (b & 63);
    chunk.Count = static_cast<int32_t>(rest);
  }
  Changed();
}

// Example: FBitCount 5000 gives last_chunk 1 and keep 904. Words 0 to 13 stay whole (896 bits),
// word 14 keeps its low 8 bits and words 15 onward are cleared.
void TZDBBitsArray::TrimToSize() {
  const int64_t last_chunk = FBitCount == 0 ? -1 : (FBitCount - 1) >> kChunkShift;
  // Chunks lie wholly past the new size, so they are dropped from the end of the map with their
  // counts.
  while (!FChunks.empty() && FChunks.rbegin()->first > last_chunk) {
    FNonZeroBitCount -= FChunks.rbegin()->second->Count;
    FChunks.erase(std::prev(FChunks.end()));
  }
  if (last_chunk >= 0) {
    auto it = FChunks.find(last_chunk);
    if (it != FChunks.end()) {
      Chunk& chunk = *it->second;
      const int64_t keep = FBitCount - (last_chunk << kChunkShift);  // 1 .. kChunkBits
      for (int w = 0; w < kWordsPerChunk; ++w) {
        const int64_t first = int64_t{w} * 64;
        uint64_t mask;
        if (first >= keep) {
          mask = 0;
        } else if (keep - first >= 64) {
          mask = ~uint64_t{0};
        } else {
          mask = (uint64_t{1} << (keep - first)) - 1;
        }
        const uint64_t dropped = chunk.Words[w] & ~mask;
        if (dropped) {
          const int n = std::popcount(dropped);
          chunk.Count -= n;
          FNonZeroBitCount -= n;
          chunk.Words[w] &= mask;
        }
      }
      // An emptied chunk is removed, so a missing chunk and a chunk of zeros never have to be told
      // apart.
      if (chunk.Count == 0) FChunks.erase(it);
    }
  }
  Changed();
}

// Negative sizes are taken as 0.
void TZDBBitsArray::SetSize(int64_t bit_count) {
  if (bit_count < 0) bit_count = 0;
  if (bit_count == FBitCount) return;
  // Shrinking a full set stays in flag form; growing materializes it first, because the new bits
  // must read as clear.
  if (FAllSet) {
    if (bit_count < FBitCount) {
      FBitCount = bit_count;
      FNonZeroBitCount = bit_count;
      // A size of 0 cannot be "every bit set", so the flag goes off.
      FAllSet = bit_count > 0;
      return;
    }
    Materialize();
  }
  // Growing needs no work: TrimToSize keeps no set bit at or past the size, so the new bits are
  // already clear.
  const bool shrinking = bit_count < FBitCount;
  FBitCount = bit_count;
  if (shrinking) TrimToSize();
}

bool TZDBBitsArray::GetBit(int64_t bit_no) const {
  if (bit_no < 0 || bit_no >= FBitCount) InvalidBitNo(10394, bit_no, FBitCount);
  if (FAllSet) return true;
  const int64_t chunk_no = bit_no >> kChunkShift;
  const Chunk* chunk = FLastChunk;
  // The cache is used only while Changed has not reset it. A missing chunk answers false without
  // touching the cache.
  if (chunk == nullptr || FLastChunkNo != chunk_no) {
    auto it = FChunks.find(chunk_no);
    if (it == FChunks.end()) return false;
    chunk = it->second.get();
    FLastChunkNo = chunk_no;
    FLastChunk = chunk;
  }
  const int64_t b = bit_no & (kChunkBits - 1);
  return (chunk->Words[b >> 6] >> (b & 63)) & 1;
}

void TZDBBitsArray::SetBit(int64_t bit_no, bool value) {
  if (bit_no < 0 || bit_no >= FBitCount) InvalidBitNo(10395, bit_no, FBitCount);
  // Setting a bit of a full set changes nothing; clearing one needs real chunks first.
  if (FAllSet) {
    if (value) return;
    Materialize();
  }
  const int64_t chunk_no = bit_no >> kChunkShift;
  const int64_t b = bit_no & (kChunkBits - 1);
  const uint64_t bit = uint64_t{1} << (b & 63);
  if (value) {
    Chunk& chunk = ChunkFor(chunk_no);
    // Returns before counting and before Changed, so setting a bit twice leaves the counts and the
    // rank index as they were.
    if (chunk.Words[b >> 6] & bit) return;
    chunk.Words[b >> 6] |= bit;
    ++chunk.Count;
    ++FNonZeroBitCount;
  } else {
    auto it = FChunks.find(chunk_no);
    // A missing chunk means the bit is already clear.
    if (it == FChunks.end() || !(it->second->Words[b >> 6] & bit)) return;
    it->second->Words[b >> 6] &= ~bit;
    --FNonZeroBitCount;
    if (--it->second->Count == 0) FChunks.erase(it);
  }
  Changed();
}

void TZDBBitsArray::SetAllBits() {
  FChunks.clear();
  // A zero-sized array stays in chunk form with no chunks.
  FAllSet = FBitCount > 0;
  FNonZeroBitCount = FBitCount;
  Changed();
}

void TZDBBitsArray::ClearAllBits() {
  FChunks.clear();
  FAllSet = false;
  FNonZeroBitCount = 0;
  Changed();
}

// Walks the map in ascending chunk order, so FRankChunkNo is sorted and FRankBefore holds running
// totals. Example: chunks 0, 5 and 9 with 10, 3 and 7 set bits give FRankBefore {0, 10, 13}.
void TZDBBitsArray::EnsureRankIndex() const {
  if (FRankValid) return;
  FRankChunkNo.clear();
  FRankBefore.clear();
  FRankChunk.clear();
  int64_t before = 0;
  for (const auto& [no, chunk] : FChunks) {
    FRankChunkNo.push_back(no);
    FRankBefore.push_back(before);
    FRankChunk.push_back(chunk.get());
    before += chunk->Count;
  }
  FRankValid = true;
}

int64_t TZDBBitsArray::GetBitNoByBitPosition(int64_t position) const {
  if (position < 0 || position >= FNonZeroBitCount) InvalidBitNo(10428, position, FBitCount);
  if (FAllSet) return position;
  EnsureRankIndex();
  // The last chunk with fewer set bits before it than `position` + 1.
  auto it = std::upper_bound(FRankBefore.begin(), FRankBefore.end(), position);
  // FRankBefore[0] is 0 and position is below the total, so idx is never out of range. With the
  // example index, position 11 finds 13 and steps back to chunk 5 with k = 1.
  const size_t idx = static_cast<size_t>(it - FRankBefore.begin()) - 1;
  int64_t k = position - FRankBefore[idx];
  const Chunk& chunk = *FRankChunk[idx];
  for (int w = 0; w < kWordsPerChunk; ++w) {
    uint64_t word = chunk.Words[w];
    const int n = std::popcount(word);
    if (k < n) {
      // Each pass clears the lowest set bit, so after k passes the wanted bit is the lowest one
      // left.
      for (; k > 0; --k) word &= word - 1;
      return (FRankChunkNo[idx] << kChunkShift) + int64_t{w} * 64 + std::countr_zero(word);
    }
    k -= n;
  }
  // Counts and words disagree: an internal fault.
  InvalidBitNo(10428, position, FBitCount);
}

int64_t TZDBBitsArray::GetBitPositionByBitNo(int64_t bit_no) const {
  if (bit_no < 0 || bit_no >= FBitCount) InvalidBitNo(10429, bit_no, FBitCount);
  if (FAllSet) return bit_no;
  EnsureRankIndex();
  const int64_t chunk_no = bit_no >> kChunkShift;
  auto it = std::lower_bound(FRankChunkNo.begin(), FRankChunkNo.end(), chunk_no);
  const size_t idx = static_cast<size_t>(it - FRankChunkNo.begin());
  // bit_no lies after every chunk, so every set bit comes before it.
  if (idx == FRankChunkNo.size()) return FNonZeroBitCount;
  int64_t result = FRankBefore[idx];
  // bit_no's chunk is absent, so its bits are all clear and only the chunks before it count.
  if (FRankChunkNo[idx] != chunk_no) return result;
  const Chunk& chunk = *FRankChunk[idx];
  const int64_t b = bit_no & (kChunkBits - 1);
  for (int w = 0; w < (b >> 6); ++w) result += std::popcount(chunk.Words[w]);
  const int rest = static_cast<int>(b & 63);
  // Example: offset 20 in the chunk adds the popcount of the low 20 bits of word 0.
  if (rest) result += std::popcount(chunk.Words[b >> 6] & ((uint64_t{1} << rest) - 1));
  return result;
}

// Only the starting word is masked below from_bit; later words are searched whole.
int64_t TZDBBitsArray::NextSetInChunk(const Chunk& c, int from_bit) {
  for (int w = from_bit >> 6; w < kWordsPerChunk; ++w) {
    uint64_t word = c.Words[w];
    if (w == (from_bit >> 6)) word &= ~uint64_t{0} << (from_bit & 63);
    if (word) return int64_t{w} * 64 + std::countr_zero(word);
  }
  return -1;
}

int64_t TZDBBitsArray::PriorSetInChunk(const Chunk& c, int from_bit) {
  for (int w = from_bit >> 6; w >= 0; --w) {
    uint64_t word = c.Words[w];
    if (w == (from_bit >> 6)) {
      const int keep = (from_bit & 63) + 1;
      // When keep is 64 the whole word stays, because shifting by 64 would be undefined.
      if (keep < 64) word &= (uint64_t{1} << keep) - 1;
    }
    // 63 minus the leading zeros is the index of the highest set bit.
    if (word) return int64_t{w} * 64 + 63 - std::countl_zero(word);
  }
  return -1;
}

bool TZDBBitsArray::Find(bool restart, bool go_forward, int64_t cur_bit_no,
                         int64_t& found_bit_no) const {
  if (FNonZeroBitCount == 0) return false;
  if (go_forward) {
    // cur_bit_no below -1 gives a negative start, which is clamped to bit 0.
    const int64_t from = restart ? 0 : cur_bit_no + 1;
    if (from >= FBitCount) return false;
    if (FAllSet) {
      found_bit_no = from < 0 ? 0 : from;
      return true;
    }
    const int64_t start = from < 0 ? 0 : from;
    // lower_bound on the chunk number skips missing chunks. Only the first chunk visited starts at
    // an offset; later chunks are searched from bit 0. No bit found can lie past the size, since
    // TrimToSize leaves none there.
    for (auto it = FChunks.lower_bound(start >> kChunkShift); it != FChunks.end(); ++it) {
      const int bit =
          it->first == (start >> kChunkShift) ? static_cast<int>(start & (kChunkBits - 1)) : 0;
      const int64_t b = NextSetInChunk(*it->second, bit);
      if (b >= 0) {
        found_bit_no = (it->first << kChunkShift) + b;
        return true;
      }
    }
    return false;
  }
  const int64_t from = restart ? FBitCount - 1 : cur_bit_no - 1;
  if (from < 0) return false;
  // A cur_bit_no past the end is clamped to the last bit.
  const int64_t start = from >= FBitCount ? FBitCount - 1 : from;
  if (FAllSet) {
    found_bit_no = start;
    return true;
  }
  // upper_bound and the decrement walk the chunks at or below the start chunk in descending order.
  auto it = FChunks.upper_bound(start >> kChunkShift);
  while (it != FChunks.begin()) {
    --it;
    const int bit = it->first == (start >> kChunkShift) ? static_cast<int>(start & (kChunkBits - 1))
                                                        : static_cast<int>(kChunkBits - 1);
    const int64_t b = PriorSetInChunk(*it->second, bit);
    if (b >= 0) {
      found_bit_no = (it->first << kChunkShift) + b;
      return true;
    }
  }
  return false;
}

bool TZDBBitsArray::FindBit(bool value, int64_t& bit_no) const {
  if (value) return Find(true, true, -1, bit_no);
  // Also covers the full-flag case, where there are no chunks to walk.
  if (FNonZeroBitCount == FBitCount) return false;
  // The first clear bit: the first gap in the chunks or inside one.
  int64_t expected_chunk = 0;
  for (const auto& [no, chunk] : FChunks) {
    // A chunk number missing from the sequence is all clear, so its first bit is the answer.
    // Example: chunks 0, 1 and 3 give bit 8192.
    if (no != expected_chunk) {
      bit_no = expected_chunk << kChunkShift;
      return bit_no < FBitCount;
    }
    for (int w = 0; w < kWordsPerChunk; ++w) {
      if (chunk->Words[w] != ~uint64_t{0}) {
        // countr_one counts the trailing ones, which gives the index of the first zero in the
        // word.
        bit_no = (no << kChunkShift) + int64_t{w} * 64 + std::countr_one(chunk->Words[w]);
        // The first clear bit can lie past the size in the last chunk, and then no clear bit
        // exists.
        return bit_no < FBitCount;
      }
    }
    ++expected_chunk;
  }
  bit_no = expected_chunk << kChunkShift;
  return bit_no < FBitCount;
}

void TZDBBitsArray::SaveToStream(TZDBStream& stream) const {
  // The set-bit count never exceeds the bit count, so checking the bit count covers both 4-byte
  // fields.
  if (FBitCount > INT32_MAX)
    throw EZDBException(20480, "Bitmap too large to store: %d bits", {FBitCount});
  const int32_t bit_count = static_cast<int32_t>(FBitCount);
  const int32_t non_zero = static_cast<int32_t>(FNonZeroBitCount);
  WriteToStream(&bit_count, 4, stream, 10398);
  WriteToStream(&non_zero, 4, stream, 10427);
  const int64_t bytes = (FBitCount + 7) / 8;
  // An empty bitmap is stored as the two counts only.
  if (bytes == 0) return;
  std::vector<uint8_t> out(static_cast<size_t>(bytes), 0);
  if (FAllSet) {
    for (int64_t b = 0; b < FBitCount; ++b) out[b >> 3] |= static_cast<uint8_t>(1u << (b & 7));
  } else {
    for (const auto& [no, chunk] : FChunks) {
      for (int w = 0; w < kWordsPerChunk; ++w) {
        uint64_t word = chunk->Words[w];
        while (word) {
          const int64_t b = (no << kChunkShift) + int64_t{w} * 64 + std::countr_zero(word);
          out[b >> 3] |= static_cast<uint8_t>(1u << (b & 7));
          word &= word - 1;
        }
      }
    }
  }
  WriteToStream(out.data(), bytes, stream, 10400);
}

// The counts are checked against the bytes left in the stream before anything is allocated. The
// old contents are replaced only after every byte has been read. A fully set stored bitmap is
// loaded in chunk form, not as the flag.
void TZDBBitsArray::LoadFromStream(TZDBStream& stream) {
  int32_t bit_count = 0;
  int32_t non_zero = 0;
  ReadFromStream(&bit_count, 4, stream, 10401);
  ReadFromStream(&non_zero, 4, stream, 10426);
  const int64_t bytes = (int64_t{bit_count} + 7) / 8;
  if (bit_count < 0 || non_zero < 0 || non_zero > bit_count ||
      bytes > stream.Size() - stream.Position())
    throw EZDBException(20481, "Invalid stored bitmap: %d bits, %d set", {bit_count, non_zero});
  std::vector<uint8_t> in(static_cast<size_t>(bytes), 0);
  if (bytes) ReadFromStream(in.data(), bytes, stream, 10402);
  FChunks.clear();
  FAllSet = false;
  FNonZeroBitCount = 0;
  FBitCount = bit_count;
  Changed();
  for (int64_t i = 0; i < bytes; ++i) {
    uint8_t byte = in[static_cast<size_t>(i)];
    while (byte) {
      const int64_t b = i * 8 + std::countr_zero(byte);
      byte &= static_cast<uint8_t>(byte - 1);
      if (b >= FBitCount) continue;  // padding bits of the last byte carry nothing
      Chunk& chunk = ChunkFor(b >> kChunkShift);
      const int64_t off = b & (kChunkBits - 1);
      chunk.Words[off >> 6] |= uint64_t{1} << (off & 63);
      ++chunk.Count;
      ++FNonZeroBitCount;
    }
  }
  // The counts are rebuilt from the bytes and must match the stored count. On a mismatch the
  // bitmap is left empty with size 0 before raising.
  if (FNonZeroBitCount != non_zero) {
    ClearAllBits();
    FBitCount = 0;
    throw EZDBException(20495, "Invalid stored bitmap: %d bits, %d set", {bit_count, non_zero});
  }
}

}  // namespace veltra
