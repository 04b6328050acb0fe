// Helpers shared by the stream tests: the native code of a raised EZDBException, sample data,
// and a stream wrapper that counts reads and can be told to fail.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/memory_stream.h"
#include "engine/core/zdb_exception.h"
#include "tests/support/native_error.h"

namespace veltra::stream_test {

using test_support::NativeErrorOf;

// Compressible bytes: words, numbers and runs.
inline std::vector<uint8_t> SampleData(size_t size, uint32_t seed) {
  static const char* kWords[] = {"ordine ", "fornitore ", "prezzo ", "12,50 ", "consegna ",
                                 "\n",      "Amazon ",    "2024 ",   "carta ", "spedito "};
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  out.reserve(size);
  while (out.size() < size) {
    if (rng() % 20 == 0) {
      out.insert(out.end(), rng() % 64, static_cast<uint8_t>(rng()));
    } else {
      const char* w = kWords[rng() % std::size(kWords)];
      out.insert(out.end(), w, w + std::strlen(w));
    }
  }
  out.resize(size);
  return out;
}

// Forwards to a memory stream; counts Read calls and can cut writes short.
class TCountingStream : public TZDBStream {
 public:
  int64_t Read(void* buffer, int64_t count) override {
    ++reads;
    return inner.Read(buffer, count);
  }
  int64_t Write(const void* buffer, int64_t count) override {
    if (write_limit >= 0 && count > write_limit) count = write_limit;
    return inner.Write(buffer, count);
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return inner.Seek(offset, origin); }
  void SetSize(int64_t size) override { inner.SetSize(size); }
  int64_t Size() override { return inner.Size(); }

  TZDBMemoryStream inner;
  int reads = 0;
  int64_t write_limit = -1;  // >= 0: at most this many bytes per write
};

}  // namespace veltra::stream_test
