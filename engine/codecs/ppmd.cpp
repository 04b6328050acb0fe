/*
 * Turns the PPMd model and range coder into whole-buffer calls. Compression writes the header,
 * then feeds each input position to a fresh model, which codes that byte against the text before
 * it, and flushes the coder. Decompression reads order and memory back from the header, builds an
 * identical model and decodes position by position. Both sides must use the same parameters, which
 * is why the header carries them. Running out of memory shows up as std::bad_alloc and becomes
 * false.
 */
#include "engine/codecs/ppmd.h"

#include <limits>
#include <memory>
#include <new>

#include "engine/codecs/ppmd_model.h"
#include "engine/codecs/ppmd_range_coder.h"

namespace veltra {
namespace {

constexpr uint32_t kVariant = 6;
// Positions in the text are kept in 31 bits.
constexpr size_t kMaxInput = std::numeric_limits<int32_t>::max();

bool ValidParameters(int order, int memory_mb) {
  return order >= kPpmdMinOrder && order <= kPpmdMaxOrder && memory_mb >= 1 &&
         memory_mb <= kPpmdMaxMemoryMB;
}

}  // namespace

uint32_t MakePpmdHeader(int order, int memory_mb) {
  // Example: order 6 and 16 MB give 5 | 15 << 4 | 6 << 12 = 0x60F5.
  return static_cast<uint32_t>(order - 1) | static_cast<uint32_t>(memory_mb - 1) << 4 |
         kVariant << 12;
}

bool ReadPpmdHeader(uint32_t header, int& order, int& memory_mb) {
  if ((header >> 12) != kVariant) return false;  // also refuses bits 16-31 set
  order = static_cast<int>(header & 0xF) + 1;
  memory_mb = static_cast<int>((header >> 4) & 0xFF) + 1;
  return ValidParameters(order, memory_mb);
}

bool PpmdCompress(const uint8_t* data, size_t size, int order, int memory_mb,
                  std::vector<uint8_t>& out) {
  out.clear();
  // Refused before anything is written, so `out` stays empty.
  if (!ValidParameters(order, memory_mb) || size > kMaxInput) return false;
  try {
    const uint32_t header = MakePpmdHeader(order, memory_mb);
    // Least significant byte first, matching the little-endian read in PpmdDecompress.
    for (int i = 0; i < kPpmdHeaderSize; ++i)
      out.push_back(static_cast<uint8_t>(header >> (8 * i)));
    // Megabytes to bytes, e.g. 16 << 20 = 16777216.
    auto model = std::make_unique<TPpmdModel>(order, static_cast<size_t>(memory_mb) << 20);
    TPpmdRangeEncoder rc(out);
    for (size_t pos = 0; pos < size; ++pos) {
      // The model gets the whole buffer so it can look back at earlier bytes.
      model->EncodeSymbol(rc, data, static_cast<uint32_t>(pos));
    }
    rc.Flush();
  } catch (const std::bad_alloc&) {
    out.clear();
    return false;
  }
  return true;
}

bool PpmdDecompress(const uint8_t* data, size_t size, uint8_t* out, size_t out_size) {
  // The out_size cap mirrors compression's, since positions are passed as 32-bit values.
  if (size < static_cast<size_t>(kPpmdHeaderSize) || out_size > kMaxInput) return false;
  const uint32_t header = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                          static_cast<uint32_t>(data[2]) << 16 |
                          static_cast<uint32_t>(data[3]) << 24;
  int order = 0;
  int memory_mb = 0;
  if (!ReadPpmdHeader(header, order, memory_mb)) return false;
  try {
    auto model = std::make_unique<TPpmdModel>(order, static_cast<size_t>(memory_mb) << 20);
    TPpmdRangeDecoder rc(data + kPpmdHeaderSize, size - kPpmdHeaderSize);
    for (size_t pos = 0; pos < out_size; ++pos) {
      // DecodeSymbol stores the decoded byte in out[pos] itself.
      if (!model->DecodeSymbol(rc, out, static_cast<uint32_t>(pos))) return false;
      // A valid stream never reads past its end; a damaged one stops here.
      if (rc.Overrun() > 0) return false;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace veltra
