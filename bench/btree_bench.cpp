// B-tree benchmarks over the in-memory page manager (4096-byte pages): insert, point search,
// ordered scan and delete at 10k, 100k and 1M keys, plus point search among many equal keys.
// Reports the tree depth and the page fetches per search.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "engine/index/btree.h"
#include "engine/storage/memory_page_manager.h"

namespace veltra {
namespace {

// Every tree call uses session 0, and ApplyChanges takes the same session.
constexpr int32_t kSession = 0;

// A signed 32-bit key with a 6-byte record identifier as reference, as a record index on an
// integer column stores it.
class TBenchKeyRef : public TZDBBTreeKeyRef {
 public:
  // Short and full keys are both the 4-byte integer, followed by a 6-byte reference; one part is
  // compared.
  TBenchKeyRef() {
    FShortKeySize = 4;
    FFullKeySize = 4;
    FReferenceSize = 6;
    SetPartCount(1);
    FCompareFieldCount = 1;
  }
  int32_t CompareShortKeys(const uint8_t* a, const uint8_t* b, bool, int32_t, const uint8_t*,
                           const uint8_t*) override {
    // The bytes are copied into integers, in host byte order, and compared as signed values; the
    // other arguments are ignored.
    int32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  int32_t CompareFullKeys(const uint8_t* a, const uint8_t* b) override {
    return CompareShortKeys(a, b, false, -1, nullptr, nullptr);
  }
};

class TCountingPageManager : public TZDBMemoryPageManager {
 public:
  // Counts every page fetch of the tree before passing it on, which gives the page reads per
  // search.
  TZDBPage* GetPage(int32_t session_id, int32_t page_no, uint16_t page_type,
                    bool synchronize_allowed) override {
    ++fetches;
    return TZDBMemoryPageManager::GetPage(session_id, page_no, page_type, synchronize_allowed);
  }
  int64_t fetches = 0;
};

struct Entry {
  uint8_t key[4];
  uint8_t ref[6];
};

// N entries: keys are a permutation of 0..N-1 (or i % distinct), references the record
// identifiers (i / 100, i % 100).
std::vector<Entry> MakeEntries(int64_t n, int64_t distinct, uint32_t seed) {
  std::vector<Entry> out(static_cast<size_t>(n));
  std::vector<int32_t> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  for (int64_t i = 0; i < n; ++i) {
    int32_t v = order[i];
    // With distinct = 4, v = 12345 gets key 1, page 123 and item 45; with distinct = 0 the key is
    // v itself.
    int32_t key = distinct > 0 ? static_cast<int32_t>(v % distinct) : v;
    int32_t page = v / 100;
    uint16_t item = static_cast<uint16_t>(v % 100);
    std::memcpy(out[i].key, &key, 4);
    std::memcpy(out[i].ref, &page, 4);
    std::memcpy(out[i].ref + 4, &item, 2);
  }
  return out;
}

struct BuiltTree {
  TCountingPageManager pm;
  TBenchKeyRef key_ref;
  std::unique_ptr<TZDBBTree> tree;
  std::vector<Entry> entries;
  int32_t depth = 0;
};

void Fill(BuiltTree& t) {
  int64_t i = 0;
  for (const Entry& e : t.entries) {
    t.tree->InsertLeafEntry(kSession, e.key, e.ref);
    // Changes are applied every 1000 inserts and once more at the end.
    if (++i % 1000 == 0) t.pm.ApplyChanges(kSession);
  }
  t.pm.ApplyChanges(kSession);
  TZDBKeyPath path;
  t.tree->GetFirstPosition(kSession, path);
  // The depth is the number of levels on the path to the first entry.
  t.depth = path.Count;
}

std::unique_ptr<BuiltTree> NewTree(int64_t n, int64_t distinct) {
  auto t = std::make_unique<BuiltTree>();
  t->tree = std::make_unique<TZDBBTree>(&t->pm, &t->key_ref);
  t->tree->CreateRoot(kSession);
  // The fixed seed gives every tree of the same size the same entries in the same order.
  t->entries = MakeEntries(n, distinct, 42);
  return t;
}

// Built once per size and shared by the read-only benchmarks.
BuiltTree& SharedTree(int64_t n, int64_t distinct) {
  // Trees are built on first use for each (size, distinct) pair and kept for the rest of the
  // process.
  static std::map<std::pair<int64_t, int64_t>, std::unique_ptr<BuiltTree>> trees;
  auto& slot = trees[{n, distinct}];
  if (!slot) {
    slot = NewTree(n, distinct);
    Fill(*slot);
  }
  return *slot;
}

void BM_Insert(benchmark::State& state) {
  const int64_t n = state.range(0);
  int32_t depth = 0;
  for (auto _ : state) {
    // Making and destroying the tree is left out of the time, so only the inserts are measured.
    state.PauseTiming();
    auto t = NewTree(n, 0);
    state.ResumeTiming();
    Fill(*t);
    depth = t->depth;
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["depth"] = depth;
}

void PointSearch(benchmark::State& state, int64_t distinct) {
  BuiltTree& t = SharedTree(state.range(0), distinct);
  std::mt19937 rng(7);
  TZDBKeyPath path;
  // The count starts after the tree is built, so only fetches made by the searches count.
  t.pm.fetches = 0;
  int64_t searches = 0;
  for (auto _ : state) {
    const Entry& e = t.entries[rng() % t.entries.size()];
    // The search looks for the key together with its reference, which names one entry even when
    // many keys are equal.
    bool found = t.tree->FindEntry(kSession, e.key, e.ref, path);
    benchmark::DoNotOptimize(found);
    if (!found) state.SkipWithError("entry not found");
    ++searches;
  }
  state.SetItemsProcessed(searches);
  state.counters["depth"] = t.depth;
  // A benchmark that ran no iteration reports 0 page reads.
  state.counters["page_reads_per_search"] =
      searches ? static_cast<double>(t.pm.fetches) / searches : 0;
}

void BM_PointSearch(benchmark::State& state) { PointSearch(state, 0); }
// Four distinct keys: every search ties on the key and descends by reference.
void BM_PointSearchFewDistinctKeys(benchmark::State& state) { PointSearch(state, 4); }

void BM_OrderedScan(benchmark::State& state) {
  BuiltTree& t = SharedTree(state.range(0), 0);
  int64_t visited = 0;
  for (auto _ : state) {
    TZDBKeyPath path;
    // An empty tree has no first position, and the iteration visits nothing.
    if (!t.tree->GetFirstPosition(kSession, path)) continue;
    do {
      TZDBBTreePagePtr leaf = t.tree->GetLeafPage(kSession, path, 20068);
      benchmark::DoNotOptimize(leaf->GetPReference(path.Items[path.Count - 1].EntryNo)[0]);
      ++visited;
    } while (t.tree->NextPosition(kSession, path, 20069, 20070));
  }
  // The count adds up the entries of every iteration, so each full scan adds N.
  state.SetItemsProcessed(visited);
}

void BM_Delete(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    auto t = NewTree(n, 0);
    Fill(*t);
    // Deleting in a shuffled order with its own seed makes it differ from the order of insertion.
    std::shuffle(t->entries.begin(), t->entries.end(), std::mt19937(9));
    state.ResumeTiming();
    int64_t i = 0;
    for (const Entry& e : t->entries) {
      t->tree->DeleteLeafEntry(kSession, e.key, e.ref);
      if (++i % 1000 == 0) t->pm.ApplyChanges(kSession);
    }
    t->pm.ApplyChanges(kSession);
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// One iteration per size, as each iteration builds a whole tree.
BENCHMARK(BM_Insert)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_PointSearch)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_PointSearchFewDistinctKeys)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_OrderedScan)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
// One iteration per size, as each iteration builds and then empties a whole tree.
BENCHMARK(BM_Delete)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace veltra
