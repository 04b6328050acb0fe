/*
 * Compresses and decompresses single blocks with zlib, bzip2 or a PPM coder, chosen by algorithm.
 * Results are engine memory blocks; a compressed result is trimmed to its exact size. Failures
 * return false and leave a text for LastCompressionError in a per-thread slot, which success
 * clears; std::exception thrown inside is turned into such a failure. Decompression grows its
 * output only as far as the data really expands, never past the expected size.
 */
#include "engine/core/compression.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/codecs/ppmd.h"

namespace veltra {
namespace {

// Per thread, so one thread's failure text does not replace another's.
thread_local std::string t_last_error;

// Sizes are capped at the largest int32 because the block header stores them as int32.
constexpr int64_t kMaxBufferSize = std::numeric_limits<int32_t>::max();

bool Fail(std::string text) {
  t_last_error = std::move(text);
  return false;
}

// Mode 0 to 9 is used directly as the zlib level; other values are clamped.
int ClampMode(int mode) { return std::clamp(mode, 0, 9); }

// Shrinks or keeps an engine block to `size` bytes.
void FitBlock(ZDBMemPtr& buffer, int64_t size) {
  if (ZDBMemoryManager().GetMemoryBufferSize(buffer.get()) == size) return;
  void* p = buffer.release();
  try {
    ZDBMemoryManager().ReallocMem(p, size);
  } catch (...) {
    buffer.reset(p);
    throw;
  }
  buffer.reset(p);
}

bool ZlibCompress(int mode, const uint8_t* data, int64_t size, ZDBMemPtr& out, int64_t& out_size) {
  z_stream zs{};
  int rc = deflateInit(&zs, ClampMode(mode));
  if (rc != Z_OK) return Fail(std::string("zlib: ") + zError(rc));
  struct End {
    z_stream* zs;
    ~End() { deflateEnd(zs); }
  } end{&zs};
  // Example: 1000 input bytes give 1000 + 100 + 12 = 1112, rounded up to 1280.
  int64_t capacity = (size + size / 10 + 12 + 255) / 256 * 256;
  out.reset(ZDBMemoryManager().GetMem(capacity));
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = Bytes(out);
  zs.avail_out = static_cast<uInt>(capacity);
  for (;;) {
    rc = deflate(&zs, Z_FINISH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return Fail(std::string("zlib: ") + (zs.msg != nullptr ? zs.msg : zError(rc)));
    }
    if (zs.avail_out == 0) {
      // Output full before the end of the stream: grow in steps of 256 bytes or more.
      const int64_t grow = std::max<int64_t>(256, capacity / 8 / 256 * 256);
      if (capacity + grow > kMaxBufferSize) return Fail("zlib: output too large");
      void* p = out.release();
      ZDBMemoryManager().ReallocMem(p, capacity + grow);
      out.reset(p);
      zs.next_out = Bytes(out) + capacity;
      zs.avail_out = static_cast<uInt>(grow);
      capacity += grow;
    } else if (rc == Z_BUF_ERROR) {
      return Fail("zlib: no progress");
    }
  }
  out_size = static_cast<int64_t>(zs.total_out);
  return true;
}

// Output of a decompression grows with what the data really yields, never from the expected
// size alone: a damaged or hostile header claiming a huge size costs no memory unless the
// data does expand that far.
class GrowingOutput {
 public:
  GrowingOutput(ZDBMemPtr& out, int64_t expected, int64_t input_size)
      : LOut(out), FExpected(expected) {
    // Example: expected 100000 and input 1000 give max(65536, 4000) = 65536, below the expected
    // size, so it starts at 65536 and Grow can double it once to the expected 100000.
    FCapacity = std::min<int64_t>(expected, std::max<int64_t>(kFirstStep, input_size * 4));
    LOut.reset(ZDBMemoryManager().GetMem(FCapacity));
  }
  uint8_t* At(int64_t offset) { return Bytes(LOut) + offset; }
  int64_t Capacity() const { return FCapacity; }
  // Makes room past `used`, up to the expected size; false when that is reached.
  bool Grow() {
    if (FCapacity >= FExpected) return false;
    const int64_t next = std::min<int64_t>(FExpected, FCapacity * 2);
    void* p = LOut.release();
    try {
      ZDBMemoryManager().ReallocMem(p, next);
    } catch (...) {
      LOut.reset(p);
      throw;
    }
    LOut.reset(p);
    FCapacity = next;
    return true;
  }

 private:
  static constexpr int64_t kFirstStep = int64_t{64} << 10;
  ZDBMemPtr& LOut;
  int64_t FExpected;
  int64_t FCapacity = 0;
};

bool ZlibDecompress(const uint8_t* data, int64_t size, int64_t expected, ZDBMemPtr& out,
                    int64_t& out_size) {
  z_stream zs{};
  int rc = inflateInit(&zs);
  if (rc != Z_OK) return Fail(std::string("zlib: ") + zError(rc));
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};
  GrowingOutput output(out, expected, size);
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = output.At(0);
  zs.avail_out = static_cast<uInt>(output.Capacity());
  for (;;) {
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return Fail(std::string("zlib: ") + (zs.msg != nullptr ? zs.msg : zError(rc)));
    }
    if (zs.avail_out == 0) {
      // Taken before Grow, since the write pointer is rebuilt from the block's new address.
      const int64_t used = static_cast<int64_t>(zs.total_out);
      if (!output.Grow()) {
        // The expected size is reached: the stream must end here, without one byte more.
        uint8_t extra;
        zs.next_out = &extra;
        zs.avail_out = 1;
        rc = inflate(&zs, Z_FINISH);
        if (zs.avail_out == 0) return Fail("zlib: data longer than the expected size");
        break;
      }
      zs.next_out = output.At(used);
      zs.avail_out = static_cast<uInt>(output.Capacity() - used);
    } else if (zs.avail_in == 0 || rc == Z_BUF_ERROR) {
      rc = Z_BUF_ERROR;  // the data ended before the stream did
      break;
    }
  }
  if (rc != Z_STREAM_END) {
    return Fail(
        std::string("zlib: ") +
        (zs.msg != nullptr ? zs.msg : (rc == Z_BUF_ERROR ? "unexpected end of data" : zError(rc))));
  }
  out_size = static_cast<int64_t>(zs.total_out);
  return true;
}

const char* BzipErrorText(int rc) {
  switch (rc) {
    case BZ_CONFIG_ERROR:
      return "bzip2: library misconfigured";
    case BZ_PARAM_ERROR:
      return "bzip2: invalid parameter";
    case BZ_MEM_ERROR:
      return "bzip2: out of memory";
    case BZ_OUTBUFF_FULL:
      return "bzip2: output buffer full";
    case BZ_DATA_ERROR:
    case BZ_DATA_ERROR_MAGIC:
      return "bzip2: data error";
    case BZ_UNEXPECTED_EOF:
      return "bzip2: unexpected end of data";
    default:
      return "bzip2: failure";
  }
}

bool BzipCompress(int mode, const uint8_t* data, int64_t size, ZDBMemPtr& out, int64_t& out_size) {
  // The block size is the mode in hundreds of kilobytes; 0, the default mode of a field, is
  // not a valid bzip2 block size and counts as 1.
  const int block = std::clamp(mode, 1, 9);
  // Example: 100000 input bytes give 100000 + 1000 + 1 + 600 = 101601 bytes of room.
  const int64_t capacity = size + size / 100 + 1 + 600;
  if (capacity > kMaxBufferSize) return Fail("bzip2: input too large");
  out.reset(ZDBMemoryManager().GetMem(capacity));
  unsigned int dest_len = static_cast<unsigned int>(capacity);
  const int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(Bytes(out)), &dest_len,
                                          const_cast<char*>(reinterpret_cast<const char*>(data)),
                                          static_cast<unsigned int>(size), block, 0, 0);
  if (rc != BZ_OK) return Fail(BzipErrorText(rc));
  out_size = dest_len;
  return true;
}

bool BzipDecompress(const uint8_t* data, int64_t size, int64_t expected, ZDBMemPtr& out,
                    int64_t& out_size) {
  bz_stream bz{};
  int rc = BZ2_bzDecompressInit(&bz, 0, 0);
  if (rc != BZ_OK) return Fail(BzipErrorText(rc));
  struct End {
    bz_stream* bz;
    ~End() { BZ2_bzDecompressEnd(bz); }
  } end{&bz};
  GrowingOutput output(out, expected, size);
  bz.next_in = const_cast<char*>(reinterpret_cast<const char*>(data));
  bz.avail_in = static_cast<unsigned int>(size);
  int64_t used = 0;
  bz.next_out = reinterpret_cast<char*>(output.At(0));
  bz.avail_out = static_cast<unsigned int>(output.Capacity());
  for (;;) {
    rc = BZ2_bzDecompress(&bz);
    // Recomputed after each call from the room left, so it stays correct across growths.
    used = output.Capacity() - bz.avail_out;
    if (rc == BZ_STREAM_END) break;
    if (rc != BZ_OK) return Fail(BzipErrorText(rc));
    if (bz.avail_out == 0) {
      if (!output.Grow()) {
        // The expected size is reached: the stream must end here, without one byte more.
        char extra;
        bz.next_out = &extra;
        bz.avail_out = 1;
        rc = BZ2_bzDecompress(&bz);
        // Success only when the stream ended without writing the probe byte.
        if (rc == BZ_STREAM_END && bz.avail_out == 1) break;
        // Any output into the probe, or a stream that does not end, counts as data longer than
        // expected.
        return Fail(BzipErrorText(rc == BZ_OK || rc == BZ_STREAM_END ? BZ_OUTBUFF_FULL : rc));
      }
      bz.next_out = reinterpret_cast<char*>(output.At(used));
      bz.avail_out = static_cast<unsigned int>(output.Capacity() - used);
    } else if (bz.avail_in == 0) {
      return Fail(BzipErrorText(BZ_UNEXPECTED_EOF));
    }
  }
  out_size = used;
  return true;
}

// The coder writes into a vector, which is then copied into an engine block of exactly its size.
bool PpmCompress(int mode, const uint8_t* data, int64_t size, ZDBMemPtr& out, int64_t& out_size) {
  int order = 0;
  int memory_mb = 0;
  PpmParametersForMode(mode, order, memory_mb);
  std::vector<uint8_t> coded;
  coded.reserve(static_cast<size_t>(size + size / 20 + 50));
  if (!PpmdCompress(data, static_cast<size_t>(size), order, memory_mb, coded)) {
    return Fail("PPM: compression failed");
  }
  if (static_cast<int64_t>(coded.size()) > kMaxBufferSize) return Fail("PPM: output too large");
  out_size = static_cast<int64_t>(coded.size());
  out.reset(ZDBMemoryManager().GetMem(out_size));
  std::memcpy(out.get(), coded.data(), coded.size());
  return true;
}

bool PpmDecompress(const uint8_t* data, int64_t size, int64_t expected, ZDBMemPtr& out,
                   int64_t& out_size) {
  // PPM decodes exactly the expected number of bytes, which is why DecompressBuffer requires a
  // valid expected size.
  out.reset(ZDBMemoryManager().GetMem(expected));
  if (!PpmdDecompress(data, static_cast<size_t>(size), Bytes(out), static_cast<size_t>(expected))) {
    return Fail("PPM: damaged data");
  }
  out_size = expected;
  return true;
}

}  // namespace

// Case-insensitive; any unknown name yields acaNone.
TZDBCompressionAlgorithm CompressionAlgorithmByName(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "ZLIB") return acaZLIB;
  if (upper == "BZIP") return acaBZIP;
  if (upper == "PPM") return acaPPM;
  return acaNone;
}

// Example: mode 0 gives 102400 bytes, mode 5 gives 1048576, and mode 9 or above gives 1572864.
int32_t DefaultBlockSizeForMode(int mode) {
  if (mode <= 0) return 102400;
  if (mode <= 3) return 524288;
  if (mode <= 6) return 1048576;
  return 1572864;
}

void PpmParametersForMode(int mode, int& order, int& memory_mb) {
  static constexpr std::array<int, 9> kOrders = {2, 3, 4, 5, 7, 8, 10, 13, 16};
  static constexpr std::array<int, 9> kMemory = {2, 3, 7, 16, 22, 25, 40, 100, 100};
  // Modes outside 1 to 9 are clamped, so mode 0 uses the same order and memory as mode 1.
  const int i = std::clamp(mode, 1, 9) - 1;
  order = kOrders[i];
  memory_mb = kMemory[i];
}

// The buffer is reset first, so it is empty on every failure; only CompressedSize is written into
// the header.
bool CompressBuffer(TZDBCompressionAlgorithm algorithm, int mode, const void* data, int64_t size,
                    TZDBCompressedStreamBlockHeader& header, ZDBMemPtr& buffer) {
  buffer.reset();
  if (algorithm == acaNone) return Fail("no compression algorithm");
  if (size <= 0 || data == nullptr) return Fail("nothing to compress");
  if (size > kMaxBufferSize) return Fail("block too large");
  const auto* in = static_cast<const uint8_t*>(data);
  int64_t out_size = 0;
  bool ok = false;
  try {
    switch (algorithm) {
      case acaZLIB:
        ok = ZlibCompress(mode, in, size, buffer, out_size);
        break;
      case acaBZIP:
        ok = BzipCompress(mode, in, size, buffer, out_size);
        break;
      case acaPPM:
        ok = PpmCompress(mode, in, size, buffer, out_size);
        break;
      default:
        ok = Fail("unknown compression algorithm");
        break;
    }
    // An empty or oversized result would not fit the header's int32 sizes.
    if (ok && out_size <= 0) ok = Fail("empty compression result");
    if (ok && out_size > kMaxBufferSize) ok = Fail("compression result too large");
    // Trimming makes the buffer's size equal the compressed size.
    if (ok) FitBlock(buffer, out_size);
  } catch (const std::exception& e) {
    ok = Fail(e.what());
  }
  if (!ok) {
    buffer.reset();
    return false;
  }
  header.CompressedSize = static_cast<int32_t>(out_size);
  t_last_error.clear();
  return true;
}

bool DecompressBuffer(TZDBCompressionAlgorithm algorithm, const void* data, int64_t size,
                      int64_t& out_size, ZDBMemPtr& buffer) {
  buffer.reset();
  // out_size carries the expected size in and the produced size out.
  const int64_t expected = out_size;
  out_size = 0;
  if (algorithm == acaNone) return Fail("no compression algorithm");
  if (size <= 0 || data == nullptr) return Fail("nothing to decompress");
  if (size > kMaxBufferSize) return Fail("block too large");
  // The expected size must be positive and no larger than the memory manager's largest block.
  if (expected <= 0 || expected > TZDBMemoryManager::kMaxBlockSize) {
    return Fail(algorithm == acaPPM ? "PPM DecpmpressBuf: OutSize must be set"
                                    : "expected size out of range");
  }
  const auto* in = static_cast<const uint8_t*>(data);
  int64_t produced = 0;
  bool ok = false;
  try {
    switch (algorithm) {
      case acaZLIB:
        ok = ZlibDecompress(in, size, expected, buffer, produced);
        break;
      case acaBZIP:
        ok = BzipDecompress(in, size, expected, buffer, produced);
        break;
      case acaPPM:
        ok = PpmDecompress(in, size, expected, buffer, produced);
        break;
      default:
        ok = Fail("unknown compression algorithm");
        break;
    }
    if (ok && produced <= 0) ok = Fail("empty decompression result");
  } catch (const std::exception& e) {
    ok = Fail(e.what());
  }
  if (!ok) {
    buffer.reset();
    return false;
  }
  out_size = produced;
  t_last_error.clear();
  return true;
}

std::string LastCompressionError() { return t_last_error; }

}  // namespace veltra
