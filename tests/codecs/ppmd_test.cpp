#include "engine/codecs/ppmd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/codecs/ppmd_allocator.h"
#include "engine/codecs/ppmd_model.h"
#include "engine/codecs/ppmd_range_coder.h"

namespace veltra {
namespace {

std::vector<uint8_t> TextSample(size_t size, uint32_t seed) {
  static const char* kWords[] = {"il",    "della",      "acquisto", "fornitore", "prezzo",
                                 "data",  "spedizione", "consegna", "ordine",    "pagamento",
                                 "carta", "bonifico",   "e",        "di",        "per",
                                 "con",   "un",         "una",      "nel",       "giorni"};
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  while (out.size() < size) {
    const char* w = kWords[rng() % std::size(kWords)];
    out.insert(out.end(), w, w + std::strlen(w));
    out.push_back(rng() % 9 == 0 ? '\n' : ' ');
  }
  out.resize(size);
  return out;
}

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

std::vector<uint8_t> RoundTrip(const std::vector<uint8_t>& in, int order, int memory_mb,
                               size_t* coded_size = nullptr) {
  std::vector<uint8_t> coded;
  EXPECT_TRUE(PpmdCompress(in.data(), in.size(), order, memory_mb, coded));
  if (coded_size != nullptr) *coded_size = coded.size();
  std::vector<uint8_t> out(in.size());
  EXPECT_TRUE(PpmdDecompress(coded.data(), coded.size(), out.data(), out.size()));
  return out;
}

TEST(Ppmd, HeaderHoldsOrderMemoryAndVariant) {
  std::vector<uint8_t> coded;
  const uint8_t one = 'x';
  ASSERT_TRUE(PpmdCompress(&one, 1, 16, 100, coded));
  ASSERT_GE(coded.size(), 4u);
  const uint32_t h =
      coded[0] | coded[1] << 8 | coded[2] << 16 | static_cast<uint32_t>(coded[3]) << 24;
  EXPECT_EQ(h & 0xF, 15u);
  EXPECT_EQ((h >> 4) & 0xFF, 99u);
  EXPECT_EQ((h >> 12) & 0xF, 6u);
  EXPECT_EQ(h >> 16, 0u);
  int order = 0, mem = 0;
  EXPECT_TRUE(ReadPpmdHeader(MakePpmdHeader(2, 2), order, mem));
  EXPECT_EQ(order, 2);
  EXPECT_EQ(mem, 2);
  EXPECT_FALSE(ReadPpmdHeader(MakePpmdHeader(2, 2) ^ (1u << 12), order, mem));  // variant
  EXPECT_FALSE(ReadPpmdHeader(0x6000, order, mem));                             // order 1
  EXPECT_FALSE(PpmdCompress(&one, 1, 1, 2, coded));
  EXPECT_FALSE(PpmdCompress(&one, 1, 17, 2, coded));
  EXPECT_FALSE(PpmdCompress(&one, 1, 4, 0, coded));
}

struct Case {
  const char* name;
  std::vector<uint8_t> data;
};

TEST(Ppmd, RoundTripsEveryModeOnVariedData) {
  std::vector<Case> cases;
  cases.push_back({"text", TextSample(60000, 1)});
  cases.push_back({"random", RandomBytes(20000, 2)});
  cases.push_back({"zeros", std::vector<uint8_t>(30000, 0)});
  cases.push_back({"one byte", {0x42}});
  std::vector<uint8_t> all(256 * 40);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 7 + i / 256);
  cases.push_back({"all symbols", all});
  const int orders[] = {2, 3, 4, 5, 7, 8, 10, 13, 16};
  for (const Case& c : cases) {
    for (int order : orders) {
      SCOPED_TRACE(std::string(c.name) + " order " + std::to_string(order));
      EXPECT_EQ(RoundTrip(c.data, order, 8), c.data);
    }
  }
}

TEST(Ppmd, CompressesTextWellAndRandomDataWithLittleOverhead) {
  size_t coded = 0;
  const auto text = TextSample(100000, 3);
  EXPECT_EQ(RoundTrip(text, 8, 25, &coded), text);
  // 20 words, a space or newline: well under 3 bits per byte for a context model.
  EXPECT_LT(coded, text.size() * 3 / 8);
  const auto noise = RandomBytes(50000, 4);
  EXPECT_EQ(RoundTrip(noise, 16, 100, &coded), noise);
  EXPECT_LT(coded, noise.size() + noise.size() / 20 + 50);
}

TEST(Ppmd, RestartsWhenTheMemoryLimitIsReached) {
  // 1 MB of model for random data at order 16 fills up several times; encoder and decoder
  // restart at the same symbols and the data round-trips.
  for (const auto& data : {RandomBytes(150000, 5), TextSample(300000, 6)}) {
    std::vector<uint8_t> coded;
    TPpmdModel encoder(16, 1 << 20);
    TPpmdRangeEncoder enc(coded);
    for (uint32_t i = 0; i < data.size(); ++i) encoder.EncodeSymbol(enc, data.data(), i);
    enc.Flush();
    EXPECT_GE(encoder.Restarts(), 1);
    std::vector<uint8_t> out(data.size());
    TPpmdModel decoder(16, 1 << 20);
    TPpmdRangeDecoder dec(coded.data(), coded.size());
    for (uint32_t i = 0; i < out.size(); ++i) ASSERT_TRUE(decoder.DecodeSymbol(dec, out.data(), i));
    EXPECT_EQ(dec.Overrun(), 0u);
    EXPECT_EQ(decoder.Restarts(), encoder.Restarts());
    EXPECT_EQ(out, data);
  }
}

TEST(Ppmd, DamagedInputFailsCleanlyOrDecodesWithinBounds) {
  const auto text = TextSample(20000, 7);
  std::vector<uint8_t> coded;
  ASSERT_TRUE(PpmdCompress(text.data(), text.size(), 6, 8, coded));
  std::vector<uint8_t> out(text.size());
  // Truncated streams read past their end and fail.
  for (size_t cut :
       {size_t{0}, size_t{3}, size_t{4}, size_t{5}, coded.size() / 2, coded.size() - 1}) {
    EXPECT_FALSE(PpmdDecompress(coded.data(), cut, out.data(), out.size())) << cut;
  }
  // Flipped bytes before the last few: the decoder stays inside its buffers (checked under the
  // sanitizers) and either fails or yields different data, never the original.
  std::mt19937 rng(8);
  int failed = 0;
  for (int i = 0; i < 200; ++i) {
    auto bad = coded;
    bad[4 + rng() % (bad.size() - 12)] ^= static_cast<uint8_t>(1 + rng() % 255);
    if (PpmdDecompress(bad.data(), bad.size(), out.data(), out.size())) {
      EXPECT_NE(out, text);
    } else {
      ++failed;
    }
  }
  EXPECT_GT(failed, 0);
  // Asking for more output than was coded fails (the stream runs out).
  std::vector<uint8_t> longer(text.size() + 100);
  EXPECT_FALSE(PpmdDecompress(coded.data(), coded.size(), longer.data(), longer.size()));
  // A wrong header fails at once.
  auto bad = coded;
  bad[1] ^= 0x10;
  EXPECT_FALSE(PpmdDecompress(bad.data(), bad.size(), out.data(), out.size()));
}

TEST(PpmdAllocator, ReusesFreedRunsSplitsLargerOnesAndStopsAtTheLimit) {
  TPpmdAllocator a(TPpmdAllocator::kChunkUnits * TPpmdAllocator::kUnitSize);  // one chunk
  const uint32_t r1 = a.Alloc(3);
  ASSERT_NE(r1, 0u);
  a.Free(r1, 3);
  EXPECT_EQ(a.Alloc(3), r1);  // exact-size reuse
  std::vector<uint32_t> refs;
  for (;;) {
    const uint32_t r = a.Alloc(TPpmdAllocator::kMaxUnits);
    if (r == 0) break;
    refs.push_back(r);
  }
  while (a.Alloc(1) != 0) {
  }  // what is left of the chunk
  EXPECT_EQ(a.ReservedBytes(), size_t{TPpmdAllocator::kChunkUnits} * TPpmdAllocator::kUnitSize);
  a.Free(refs.back(), TPpmdAllocator::kMaxUnits);
  // With the chunk used up, a small run comes from splitting the freed large one.
  const uint32_t small = a.Alloc(2);
  EXPECT_EQ(small, refs.back());
  EXPECT_EQ(a.Alloc(TPpmdAllocator::kMaxUnits - 2), refs.back() + 2);
  // Reset makes the whole chunk available again without taking a new one.
  a.Reset();
  EXPECT_NE(a.Alloc(TPpmdAllocator::kMaxUnits), 0u);
  EXPECT_EQ(a.ReservedBytes(), size_t{TPpmdAllocator::kChunkUnits} * TPpmdAllocator::kUnitSize);
}

}  // namespace
}  // namespace veltra
