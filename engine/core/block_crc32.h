// ZDBBlockCrc32: the engine's block checksum, protecting compressed BLOB blocks, pages and the
// password control block. It is the reflected CRC-32 (polynomial 0xEDB88320, standard table)
// run from the caller's start value without the final inversion, so from 0 it differs from the
// usual CRC-32 ("abc" gives 0xCA6598D0). Pure function, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veltra {

uint32_t ZDBBlockCrc32(uint32_t crc, const void* data, size_t size);

}  // namespace veltra
