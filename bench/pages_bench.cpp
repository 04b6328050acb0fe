// Page layer benchmarks: page write and read throughput and commit latency on a database file,
// plain and with each cipher. Reads bypass the page cache (capacity 0), so each one is a file
// read plus, when encrypted, a decipher and checksum. Commits include their two fdatasyncs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/disk_page_manager.h"
#include "engine/storage/free_space_manager.h"
#include "platform/os/env.h"

namespace {

using namespace veltra;

constexpr uint16_t kPageSize = 4096;
constexpr int kPages = 256;

// argument -1: no encryption; 0..7: the algorithm.
TZDBPassword PasswordFor(int64_t arg) {
  if (arg < 0) return {};
  return {"benchmark password", static_cast<TZDBCryptoAlgorithm>(arg)};
}

std::string Label(int64_t arg) {
  return arg < 0 ? "plain"
                 : std::string(CryptoAlgorithmName(static_cast<TZDBCryptoAlgorithm>(arg)));
}

struct Database {
  std::string path;
  std::unique_ptr<TZDBDiskPageManager> pm;
  std::vector<int32_t> pages;

  explicit Database(int64_t arg) {
    std::unique_ptr<File> f;
    Env::Default()->CreateTempFile("veltra-bench-", &path, &f);
    f->Close();
    pm = std::make_unique<TZDBDiskPageManager>();
    pm->CreateAndOpenDatabase(path, PasswordFor(arg), kPageSize, 8);
    for (int i = 0; i < kPages; ++i) {
      TZDBPageHolder page(pm.get(), pm->AddPage(0, ptTableRecord));
      std::memset(page->PageData(), i, page->PageDataSize());
      pages.push_back(page->PageNo());
    }
    pm->ApplyChanges(0);
  }
  ~Database() {
    pm.reset();
    Env::Default()->DeleteFile(path);
  }
  void Touch(int32_t page_no, uint8_t value) {
    TZDBPageHolder page(pm.get(), pm->GetPage(0, page_no));
    page->PageData()[0] = value;
    page->SetIsDirty(true);
  }
};

// kPages changed pages per commit.
void BM_WritePages(benchmark::State& state) {
  Database db(state.range(0));
  uint8_t v = 0;
  for (auto _ : state) {
    ++v;
    for (int32_t p : db.pages) db.Touch(p, v);
    db.pm->ApplyChanges(0);
  }
  state.SetBytesProcessed(state.iterations() * kPages * kPageSize);
  state.SetLabel(Label(state.range(0)));
}

// Pages read from the file (no cache).
void BM_ReadPages(benchmark::State& state) {
  Database db(state.range(0));
  db.pm->SetCacheCapacity(0);
  uint64_t sum = 0;
  for (auto _ : state) {
    for (int32_t p : db.pages) {
      TZDBPageHolder page(db.pm.get(), db.pm->GetPage(0, p));
      sum += page->PageData()[1];
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(state.iterations() * kPages * kPageSize);
  state.SetLabel(Label(state.range(0)));
}

// One changed page per commit: the latency of a small commit.
void BM_CommitOnePage(benchmark::State& state) {
  Database db(state.range(0));
  uint8_t v = 0;
  for (auto _ : state) {
    ++v;
    db.Touch(db.pages[v % kPages], v);
    db.pm->ApplyChanges(0);
  }
  state.SetLabel(Label(state.range(0)));
}

// Allocation and release through the maps (each under the header lock, no commit).
void BM_AllocateAndFree(benchmark::State& state) {
  Database db(-1);
  TZDBDatabaseFreeSpaceManager& fsm = *db.pm->FreeSpaceManager();
  for (auto _ : state) {
    const int32_t p = fsm.GetPage();
    fsm.FreePage(p);
  }
}

void AllAlgorithms(benchmark::internal::Benchmark* b) {
  for (int64_t a = -1; a < kCryptoAlgorithmCount; ++a) b->Arg(a);
}

BENCHMARK(BM_WritePages)->Apply(AllAlgorithms)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPages)->Apply(AllAlgorithms)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommitOnePage)->Arg(-1)->Arg(craRijndael_128)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AllocateAndFree)->Unit(benchmark::kMicrosecond);

}  // namespace
