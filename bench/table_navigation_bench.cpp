// Record numbers and navigation of a 100,000-record table with an integer index: what a grid
// asks on every scroll (RecNo of the current record, SetRecNo to a scrolled-to row) with the
// cached per-leaf counts and with the walk of the leaf chain they replace, and stepping through
// the table in index and physical order. The table is the test storage kind (records in
// memory) with its index pages in a memory page manager of 4096-byte pages.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "engine/tables/record_index.h"
#include "tests/tables/test_table.h"

namespace veltra {
namespace {

using namespace test_support;

constexpr int kRecords = 100000;

struct Table {
  Table() : f(4096) {
    TZDBFieldDefs fields;
    AddField(fields, "K", aftInteger);
    AddField(fields, "Name", aftString, 30);
    f.Create(fields);
    TZDBIndexDef ix;
    AddIndexDef(ix, "IX_K", {"K"});
    f.table->AddIndex(ix, f.cursor);
    index_id = ix.ObjectID();
    index = static_cast<TZDBBTreeRecordIndex*>(f.table->IndexManager()->OpenIndex(index_id));
    std::mt19937 rng(1);
    for (int i = 0; i < kRecords; ++i)
      ids.push_back(f.Insert([&](uint8_t* r) {
        SetInt(f.table, r, "K", static_cast<int32_t>(rng() % 1000000));
        SetText(f.table, r, "Name", "supplier");
      }));
    cursor = f.NewCursor();
    cursor->FIndexID = index_id;
  }
  TableFixture f;
  int32_t index_id;
  TZDBBTreeRecordIndex* index;
  std::vector<TZDBPageItemID> ids;
  TTestCursor* cursor;
};

Table& T() {
  static Table* table = new Table();
  return *table;
}

// RecNo of a record in index order (a grid asks it for the current row on every scroll).
void BM_IndexRecNo_Cached(benchmark::State& state) {
  Table& t = T();
  std::mt19937 rng(2);
  for (auto _ : state) {
    t.f.table->SetRecNo(t.cursor, 1 + static_cast<int64_t>(rng() % kRecords));
    benchmark::DoNotOptimize(t.f.table->GetRecNo(t.cursor));
  }
}
BENCHMARK(BM_IndexRecNo_Cached);

void BM_IndexRecNo_Walk(benchmark::State& state) {
  Table& t = T();
  std::mt19937 rng(2);
  for (auto _ : state) {
    t.f.table->SetRecNo(t.cursor, 1 + static_cast<int64_t>(rng() % kRecords));
    benchmark::DoNotOptimize(t.index->WalkRecNoByRecordID(0, t.cursor->CurrentRecordID,
                                                          t.cursor->CurrentRecordBuffer()));
  }
}
BENCHMARK(BM_IndexRecNo_Walk);

// SetRecNo alone: the record of a row number in index order.
void BM_IndexSetRecNo_Cached(benchmark::State& state) {
  Table& t = T();
  std::mt19937 rng(3);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        t.index->GetRecordIDByRecNo(0, 1 + static_cast<int64_t>(rng() % kRecords)));
}
BENCHMARK(BM_IndexSetRecNo_Cached);

void BM_IndexSetRecNo_Walk(benchmark::State& state) {
  Table& t = T();
  std::mt19937 rng(3);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        t.index->WalkRecordIDByRecNo(0, 1 + static_cast<int64_t>(rng() % kRecords)));
}
BENCHMARK(BM_IndexSetRecNo_Walk);

// A scroll right after an edit: the counts are built again once, then serve every row.
void BM_IndexRecNo_AfterEachEdit(benchmark::State& state) {
  Table& t = T();
  std::mt19937 rng(4);
  for (auto _ : state) {
    state.PauseTiming();
    t.f.Update(t.ids[rng() % kRecords], [&](uint8_t* r) {
      SetInt(t.f.table, r, "K", static_cast<int32_t>(rng() % 1000000));
    });
    t.cursor->FIndexID = t.index_id;
    state.ResumeTiming();
    for (int row = 0; row < 40; ++row) {  // one screen of rows
      t.f.table->SetRecNo(t.cursor, 1000 + row);
      benchmark::DoNotOptimize(t.f.table->GetRecNo(t.cursor));
    }
  }
}
BENCHMARK(BM_IndexRecNo_AfterEachEdit);

// Stepping through the whole table (items = records).
void BM_NavigateIndexOrder(benchmark::State& state) {
  Table& t = T();
  for (auto _ : state) {
    t.cursor->FIndexID = t.index_id;
    t.cursor->FirstPosition = true;
    t.cursor->LastPosition = false;
    int64_t n = 0;
    while (t.f.table->GetRecordBuffer(t.cursor, grmNext) == grrOK) ++n;
    benchmark::DoNotOptimize(n);
    state.SetItemsProcessed(state.items_processed() + n);
  }
}
BENCHMARK(BM_NavigateIndexOrder)->Unit(benchmark::kMillisecond);

void BM_NavigatePhysicalOrder(benchmark::State& state) {
  Table& t = T();
  for (auto _ : state) {
    t.cursor->FIndexID = -1;
    t.cursor->FirstPosition = true;
    t.cursor->LastPosition = false;
    int64_t n = 0;
    while (t.f.table->GetRecordBuffer(t.cursor, grmNext) == grrOK) ++n;
    benchmark::DoNotOptimize(n);
    state.SetItemsProcessed(state.items_processed() + n);
  }
  t.cursor->FIndexID = t.index_id;
}
BENCHMARK(BM_NavigatePhysicalOrder)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veltra
