// Compression ratio and speed of the three BLOB algorithms (zlib, bzip2, PPMd) at modes 1, 5
// and 9, on three data sets: the project's own source files (up to 1 MB), 1 MB of generated
// Italian-like ledger text, and 1 MB of random bytes. Counters: ratio (compressed / original), bits
// per byte, and bytes per second of compression (bench Compress) or decompression (bench
// Decompress).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/compression.h"

namespace veltra {
namespace {

constexpr size_t kCorpusSize = 1 << 20;

// The project's sources (.h and .cpp of platform/ and engine/), concatenated in name order, up
// to the corpus size (not repeated: a repeat would favour the long-context coders unfairly).
std::vector<uint8_t> SourcesCorpus() {
  std::vector<std::filesystem::path> files;
  for (const char* dir : {"platform", "engine"}) {
    const auto root = std::filesystem::path(VELTRA_SOURCE_DIR) / dir;
    if (!std::filesystem::exists(root)) continue;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      const auto ext = e.path().extension();
      if (e.is_regular_file() && (ext == ".h" || ext == ".cpp")) files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<uint8_t> out;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    out.insert(out.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (out.empty()) throw std::runtime_error("no source files found");
  if (out.size() > kCorpusSize) out.resize(kCorpusSize);
  return out;
}

// Italian-like text: sentences of words built from Italian syllables and a common vocabulary,
// with purchase lines (dates, prices, suppliers) mixed in, from a fixed seed.
std::vector<uint8_t> ItalianCorpus() {
  static const char* kCommon[] = {
      "il",       "la",     "di",       "che",       "e",      "per",       "un",
      "una",      "con",    "non",      "del",       "della",  "sono",      "nel",
      "alla",     "ordine", "consegna", "fornitore", "prezzo", "pagamento", "spedizione",
      "articolo", "giorni", "carta",    "bonifico",  "totale", "mese",      "anno"};
  static const char* kSyllables[] = {"ca", "to",  "ri",  "na",  "le",   "mo",  "ve", "si", "la",
                                     "no", "te",  "pa",  "gio", "chie", "sta", "re", "ne", "ti",
                                     "co", "men", "zio", "per", "con",  "tra", "do"};
  static const char* kSuppliers[] = {"Amazon",  "Zalando",   "eBay", "MediaWorld",
                                     "Unieuro", "Decathlon", "IBS",  "Feltrinelli"};
  std::mt19937 rng(20240601);
  std::vector<std::string> invented;
  for (int i = 0; i < 400; ++i) {
    std::string w;
    const int n = 2 + static_cast<int>(rng() % 3);
    for (int k = 0; k < n; ++k) w += kSyllables[rng() % std::size(kSyllables)];
    w += "aeio"[rng() % 4];
    invented.push_back(w);
  }
  std::string text;
  while (text.size() < kCorpusSize) {
    if (rng() % 4 == 0) {
      text += std::to_string(1 + rng() % 28) + "/" + std::to_string(1 + rng() % 12) + "/20" +
              std::to_string(10 + rng() % 15) + "  " + kSuppliers[rng() % std::size(kSuppliers)] +
              "  " + std::to_string(rng() % 500) + "," + std::to_string(10 + rng() % 90) +
              " euro\n";
      continue;
    }
    const int words = 6 + static_cast<int>(rng() % 12);
    for (int i = 0; i < words; ++i) {
      // Zipf-like choice: common words often, invented words by falling rank.
      std::string w = rng() % 2 ? kCommon[rng() % std::size(kCommon)]
                                : invented[std::min<size_t>(rng() % 400, rng() % 400)];
      if (i == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
      text += w;
      text += (i + 1 == words) ? ".\n" : (rng() % 9 == 0 ? ", " : " ");
    }
  }
  text.resize(kCorpusSize);
  return {text.begin(), text.end()};
}

std::vector<uint8_t> RandomCorpus() {
  std::mt19937_64 rng(7);
  std::vector<uint8_t> out(kCorpusSize);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

const std::vector<uint8_t>& Corpus(int which) {
  static const std::vector<uint8_t> corpora[] = {SourcesCorpus(), ItalianCorpus(), RandomCorpus()};
  return corpora[which];
}

const char* kCorpusNames[] = {"sources", "italian", "random"};
const char* kAlgorithmNames[] = {"none", "zlib", "bzip2", "ppmd"};

void SetLabel(benchmark::State& state, int corpus, int alg, int mode) {
  state.SetLabel(std::string(kCorpusNames[corpus]) + "/" + kAlgorithmNames[alg] + "/mode" +
                 std::to_string(mode));
}

void Compress(benchmark::State& state) {
  const int corpus = static_cast<int>(state.range(0));
  const auto alg = static_cast<TZDBCompressionAlgorithm>(state.range(1));
  const int mode = static_cast<int>(state.range(2));
  const auto& data = Corpus(corpus);
  TZDBCompressedStreamBlockHeader h;
  for (auto _ : state) {
    ZDBMemPtr out;
    if (!CompressBuffer(alg, mode, data.data(), static_cast<int64_t>(data.size()), h, out)) {
      state.SkipWithError("compression failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["ratio"] =
      static_cast<double>(h.CompressedSize) / static_cast<double>(data.size());
  state.counters["bpb"] = 8.0 * h.CompressedSize / static_cast<double>(data.size());
  SetLabel(state, corpus, alg, mode);
}

void Decompress(benchmark::State& state) {
  const int corpus = static_cast<int>(state.range(0));
  const auto alg = static_cast<TZDBCompressionAlgorithm>(state.range(1));
  const int mode = static_cast<int>(state.range(2));
  const auto& data = Corpus(corpus);
  TZDBCompressedStreamBlockHeader h;
  ZDBMemPtr packed;
  if (!CompressBuffer(alg, mode, data.data(), static_cast<int64_t>(data.size()), h, packed)) {
    state.SkipWithError("compression failed");
    return;
  }
  for (auto _ : state) {
    int64_t size = static_cast<int64_t>(data.size());
    ZDBMemPtr plain;
    if (!DecompressBuffer(alg, packed.get(), h.CompressedSize, size, plain) ||
        size != static_cast<int64_t>(data.size()) ||
        std::memcmp(plain.get(), data.data(), data.size()) != 0) {
      state.SkipWithError("round trip failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  SetLabel(state, corpus, alg, mode);
}

void Args(benchmark::internal::Benchmark* b) {
  for (int corpus = 0; corpus < 3; ++corpus) {
    for (int alg : {acaZLIB, acaBZIP, acaPPM}) {
      for (int mode : {1, 5, 9}) b->Args({corpus, alg, mode});
    }
  }
  b->Unit(benchmark::kMillisecond)->MinTime(0.3);
}

BENCHMARK(Compress)->Apply(Args);
BENCHMARK(Decompress)->Apply(Args);

}  // namespace
}  // namespace veltra
