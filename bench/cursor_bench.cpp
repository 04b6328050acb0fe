// Restricted views of a 100,000-record in-memory table (ID unique, A in 0..999 with an index,
// B in 0..9 without one): what a grid asks when it opens on a filter (the first page of 30
// records, found step by step by searches), what a record count costs (the view built into
// the record bitmap, by an index range or by a full scan), stepping through a built bitmap,
// and Locate by a unique key.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "tests/tables/cursor_test_util.h"

namespace veltra {
namespace {

using namespace test_support;

constexpr int32_t kRecords = 100000;
constexpr int kPage = 30;

struct Table {
  Table() : f(TStorage::Memory) {
    f.Create({{"IA", {"A"}}, {"IU", {"ID"}, true}});
    std::mt19937 rng(7);
    for (int32_t i = 0; i < kRecords; ++i)
      f.Insert(i, static_cast<int32_t>(rng() % 1000), static_cast<int32_t>(rng() % 10), "");
  }
  CursorFixture f;
};

Table& T() {
  static Table* table = new Table();
  return *table;
}

// A cursor on the table with a filter (A > 900 when on_a, else B = 3; about a tenth of the
// records either way), ordered by IA or physically.
TZDBCursor* FilteredCursor(bool on_a, bool by_index) {
  TZDBCursor* c = T().f.Open();
  c->SetIndexName(by_index ? "IA" : "");
  c->ActivateFilters(std::make_unique<TTestFilter>(
      std::vector<TCompare>{on_a ? TCompare{"A", scGreater, 900} : TCompare{"B", scEqual, 3}}));
  return c;
}

void FirstPage(benchmark::State& state, bool on_a, bool by_index) {
  TZDBCursor* c = FilteredCursor(on_a, by_index);
  for (auto _ : state) {
    c->DisableRecordBitmap();
    int n = 0;
    for (bool ok = c->First(); ok && n < kPage; ok = c->Next()) ++n;
    benchmark::DoNotOptimize(n);
  }
  c->Close();
}

// The first page of the view, stepping by searches.
void BM_FirstPage_IndexRange_OwnOrder(benchmark::State& state) { FirstPage(state, true, true); }
void BM_FirstPage_FullScan_Physical(benchmark::State& state) { FirstPage(state, false, false); }
void BM_FirstPage_FullScan_IndexOrder(benchmark::State& state) { FirstPage(state, false, true); }
// The filter's index is not the cursor's order: the first step fills the bitmap.
void BM_FirstPage_OtherIndex_Physical(benchmark::State& state) { FirstPage(state, true, false); }
BENCHMARK(BM_FirstPage_IndexRange_OwnOrder)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstPage_FullScan_Physical)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstPage_FullScan_IndexOrder)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstPage_OtherIndex_Physical)->Unit(benchmark::kMicrosecond);

// The record count of the view: the bitmap built from nothing.
void RecordCount(benchmark::State& state, bool on_a, bool by_index) {
  TZDBCursor* c = FilteredCursor(on_a, by_index);
  for (auto _ : state) {
    c->DisableRecordBitmap();
    benchmark::DoNotOptimize(c->GetRecordCount());
  }
  c->Close();
}
void BM_RecordCount_IndexRange(benchmark::State& state) { RecordCount(state, true, true); }
void BM_RecordCount_FullScan(benchmark::State& state) { RecordCount(state, false, false); }
BENCHMARK(BM_RecordCount_IndexRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordCount_FullScan)->Unit(benchmark::kMillisecond);

// Steps through a built bitmap (per step).
void BM_StepThroughBitmap(benchmark::State& state) {
  TZDBCursor* c = FilteredCursor(true, true);
  c->GetRecordCount();
  c->First();
  for (auto _ : state)
    if (!c->Next()) c->First();
  c->Close();
}
BENCHMARK(BM_StepThroughBitmap);

// Locate by the unique key (the equality shortcut on IU).
void BM_LocateUniqueKey(benchmark::State& state) {
  TZDBCursor* c = T().f.Open();
  std::mt19937 rng(3);
  TZDBVariant id;
  for (auto _ : state) {
    id.SetAsInteger(static_cast<int32_t>(rng() % kRecords));
    benchmark::DoNotOptimize(c->Locate({"ID"}, {&id}, false, false));
  }
  c->Close();
}
BENCHMARK(BM_LocateUniqueKey);

}  // namespace
}  // namespace veltra
