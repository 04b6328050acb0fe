// Block compression dispatch of the engine: zlib, bzip2 (the system libraries) and PPMd
// (engine/codecs), selected by TZDBCompressionAlgorithm and a compression mode 0..9. Buffers
// come from the engine memory manager. The routines never raise: failures are a false result,
// and the last failure's text is kept per thread for LastCompressionError.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/compressed_block_header.h"
#include "engine/core/memory_manager.h"

namespace veltra {

enum TZDBCompressionAlgorithm : uint8_t { acaNone = 0, acaZLIB = 1, acaBZIP = 2, acaPPM = 3 };
enum TZDBCompressionLevel : uint8_t { aclNone = 0, aclFastest = 1, aclNormal = 2, aclMaximum = 3 };

// "NONE", "ZLIB", "BZIP", "PPM" (any case) give 0..3; any other name gives acaNone.
TZDBCompressionAlgorithm CompressionAlgorithmByName(std::string_view name);

// Uncompressed bytes per block of a new BLOB whose descriptor leaves the block size at 0:
// 102400 for mode 0, 524288 for 1-3, 1048576 for 4-6, 1572864 for 7-9.
int32_t DefaultBlockSizeForMode(int mode);

// PPMd model order and memory (MB) for a mode (0 counts as 1, above 9 as 9).
void PpmParametersForMode(int mode, int& order, int& memory_mb);

// Compresses `size` bytes into a new engine block in `buffer` and sets header.CompressedSize.
// False for acaNone, size 0 or above 2 GB, an unknown algorithm, a compressor failure or an empty
// result; `buffer` is then empty.
bool CompressBuffer(TZDBCompressionAlgorithm algorithm, int mode, const void* data, int64_t size,
                    TZDBCompressedStreamBlockHeader& header, ZDBMemPtr& buffer);

// Decompresses `size` bytes. On entry `out_size` is the expected size and output stops there:
// data that would decompress to more is a failure. On return it is the size produced, which is
// smaller than expected only when the compressed data ended early. False for acaNone, size 0,
// an expected size <= 0, an unknown algorithm, damaged data or an empty result.
bool DecompressBuffer(TZDBCompressionAlgorithm algorithm, const void* data, int64_t size,
                      int64_t& out_size, ZDBMemPtr& buffer);

// Text of the last failure of CompressBuffer/DecompressBuffer on this thread ("" after a success).
std::string LastCompressionError();

}  // namespace veltra
