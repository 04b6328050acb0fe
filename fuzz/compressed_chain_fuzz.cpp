// Fuzz target for the compressed-chain reader (TZDBCompressedBLOBStream over damaged bytes):
// any input either opens and reads consistently or raises one of the stream's own errors;
// it never reads or writes out of bounds, loops, or allocates past the block size. After a
// successful read the chain is shortened, appended to and reopened, and must then hold exactly
// what a plain copy holds; a difference aborts, so libFuzzer keeps the input.
//
// Input: [0] algorithm, [1] mode, [2,4) block size - 1, [4,6) block count (or the plain size),
// [6] flags (bit 0 repair, bit 1 also write), [7] read piece size - 1, then the chain bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/core/compressed_blob_stream.h"
#include "engine/core/memory_stream.h"
#include "engine/core/zdb_exception.h"

namespace {

using namespace veltra;

void Check(bool condition) {
  if (!condition) std::abort();
}

std::vector<uint8_t> ReadAll(TZDBStream& s, int64_t piece) {
  std::vector<uint8_t> out(static_cast<size_t>(s.Size()));
  s.SetPosition(0);
  size_t done = 0;
  while (done < out.size()) {
    const int64_t n = s.Read(out.data() + done, std::min<int64_t>(piece, out.size() - done));
    Check(n > 0 && n <= piece);
    done += static_cast<size_t>(n);
  }
  Check(s.Read(out.data(), 1) == 0 || out.empty());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  TZDBBLOBDescriptor d;
  d.CompressionAlgorithm = static_cast<TZDBCompressionAlgorithm>(data[0] % 4);
  d.CompressionMode = data[1] % 10;
  d.BlockSize = 1 + (data[2] | data[3] << 8);
  const int64_t count = data[4] | data[5] << 8;
  if (d.CompressionAlgorithm == acaNone) {
    d.UncompressedSize = count;
  } else {
    d.NumBlocks = count;
  }
  const bool repair = data[6] & 1;
  const bool write = data[6] & 2;
  const int64_t piece = 1 + data[7];
  TZDBMemoryStream under;
  under.Write(data + 8, static_cast<int64_t>(size - 8));
  try {
    TZDBCompressedBLOBStream s(&under, d, false, repair);
    const int64_t bound =
        d.CompressionAlgorithm == acaNone ? count : s.NumBlocks() * int64_t{d.BlockSize};
    Check(s.Size() >= 0 && s.Size() <= bound);
    std::vector<uint8_t> model = ReadAll(s, piece);
    if (!write) return 0;
    s.SetSize(s.Size() / 2);
    model.resize(model.size() / 2);
    const uint8_t tail[] = "appended bytes";
    s.Seek(0, soEnd);
    Check(s.Write(tail, sizeof tail) == static_cast<int64_t>(sizeof tail));
    model.insert(model.end(), tail, tail + sizeof tail);
    TZDBCompressedBLOBStream again(&under, s.BLOBDescriptor(), false, false);
    Check(ReadAll(again, piece) == model);
  } catch (const EZDBException&) {
    // A damaged chain is reported with the stream's own codes.
  }
  return 0;
}
