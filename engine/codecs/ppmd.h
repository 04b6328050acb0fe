// The PPMd (variant G) block coder behind the third BLOB compression algorithm: an order-N
// context model with escape estimation and symbol exclusion driving a range coder, with a
// model restart when its memory limit is reached. Each call is independent and thread-safe;
// model memory is taken as the model grows, up to the limit, and freed on return.
//
// Stream format: a 4-byte little-endian header (bits 0-3 order - 1, bits 4-11 memory in MB - 1,
// bits 12-15 the variant number 6, bits 16-31 zero) followed by the range coder's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltra {

constexpr int kPpmdMinOrder = 2;
constexpr int kPpmdMaxOrder = 16;
constexpr int kPpmdMaxMemoryMB = 256;
constexpr int kPpmdHeaderSize = 4;

// Compresses `size` bytes into `out` (replacing its content): header, then coded data. `order`
// must be 2..16 and `memory_mb` 1..256; false for other values. The output may be slightly
// larger than the input for data without redundancy.
bool PpmdCompress(const uint8_t* data, size_t size, int order, int memory_mb,
                  std::vector<uint8_t>& out);

// Decompresses exactly `out_size` bytes into `out`. Never reads outside `data[0, size)`, runs in
// time bounded by out_size, allocates at most the header's memory limit, and answers false for a
// damaged header or stream (the content of `out` is then undefined).
bool PpmdDecompress(const uint8_t* data, size_t size, uint8_t* out, size_t out_size);

// Header codec; ReadPpmdHeader answers false when the header is not one this coder writes.
uint32_t MakePpmdHeader(int order, int memory_mb);
bool ReadPpmdHeader(uint32_t header, int& order, int& memory_mb);

}  // namespace veltra
