// TZDBBitsArray: a bit set over 64-bit bit numbers with rank and select (the position of a bit
// among the set bits and back), used by record bitmaps. Storage is sparse: bits live in
// fixed-size chunks that exist only where a bit was set, so a numbering with large gaps (index
// positions read as numbers) costs memory in proportion to the set bits, not to the largest
// bit number. "Every bit set" is kept as a flag until a bit is cleared. Not thread-safe: the
// owning cursor's table lock is held by every caller.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace veltra {

class TZDBStream;

class TZDBBitsArray {
 public:
  TZDBBitsArray() = default;
  TZDBBitsArray(const TZDBBitsArray&) = delete;
  TZDBBitsArray& operator=(const TZDBBitsArray&) = delete;

  int64_t Size() const { return FBitCount; }
  // New bits are clear; shrinking drops the bits past the new size and recounts.
  void SetSize(int64_t bit_count);
  int64_t NonZeroBitCount() const { return FNonZeroBitCount; }

  // Out-of-range bit numbers raise "Invalid bit no = %d, number of bits = %d" (10394 reading,
  // 10395 writing).
  bool GetBit(int64_t bit_no) const;
  void SetBit(int64_t bit_no, bool value);
  // Sets every bit of the current size.
  void SetAllBits();
  // Clears every bit; the size stays.
  void ClearAllBits();
  bool AllBitsSet() const { return FBitCount > 0 && FNonZeroBitCount == FBitCount; }

  // The bit number of the (position + 1)-th set bit (10428 when there is no such bit).
  int64_t GetBitNoByBitPosition(int64_t position) const;
  // The number of set bits before bit_no (10429 when bit_no is out of range).
  int64_t GetBitPositionByBitNo(int64_t bit_no) const;

  // The first bit whose value is `value`; false when there is none.
  bool FindBit(bool value, int64_t& bit_no) const;
  // The next set bit after cur_bit_no (going forward) or before it (going backward); with
  // `restart` the first or last set bit. False when there is none.
  bool Find(bool restart, bool go_forward, int64_t cur_bit_no, int64_t& found_bit_no) const;

  // Stream form: bit count (4 bytes; 10398 writing / 10401 reading), set-bit count (4 bytes;
  // 10427 / 10426), then ceil(bit count / 8) bytes, bit i in byte i div 8, least significant
  // bit first (10400 / 10402). A bitmap whose counts do not fit 31 bits cannot be written
  // (20480); a stored form whose sizes do not fit the stream raises 20481, one whose set-bit
  // count does not agree with its bytes 20495.
  void SaveToStream(TZDBStream& stream) const;
  void LoadFromStream(TZDBStream& stream);

 private:
  static constexpr int kChunkShift = 12;  // 4096 bits, 512 bytes per chunk
  static constexpr int64_t kChunkBits = int64_t{1} << kChunkShift;
  static constexpr int kWordsPerChunk = static_cast<int>(kChunkBits / 64);

  struct Chunk {
    uint64_t Words[kWordsPerChunk] = {};
    int32_t Count = 0;
  };

  // Turns the "every bit set" flag into real chunks before a bit is cleared or the size grows.
  void Materialize();
  Chunk& ChunkFor(int64_t chunk_no);
  // Drops set bits at or past FBitCount.
  void TrimToSize();
  // Cumulative counts of set bits before each chunk, rebuilt after changes.
  void EnsureRankIndex() const;
  static int64_t NextSetInChunk(const Chunk& c, int from_bit);   // -1 when none
  static int64_t PriorSetInChunk(const Chunk& c, int from_bit);  // -1 when none

  std::map<int64_t, std::unique_ptr<Chunk>> FChunks;
  bool FAllSet = false;
  int64_t FBitCount = 0;
  int64_t FNonZeroBitCount = 0;

  // Every change of the bits calls it: the rank index and the chunk GetBit found last may be
  // gone.
  void Changed() {
    FRankValid = false;
    FLastChunk = nullptr;
  }

  mutable bool FRankValid = false;
  // The chunk GetBit found last (lookups by record walk mostly stay in one chunk).
  mutable int64_t FLastChunkNo = -1;
  mutable const Chunk* FLastChunk = nullptr;
  mutable std::vector<int64_t> FRankChunkNo;
  mutable std::vector<int64_t> FRankBefore;
  mutable std::vector<const Chunk*> FRankChunk;
};

}  // namespace veltra
