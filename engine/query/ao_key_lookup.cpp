/*
 * Each Execute evaluates the key expressions into FProbe and passes no row when any is NULL.
 * Otherwise it seeks the table's matching records through an index when FSeek is set and ReadBound
 * accepts them. Failing that, it executes the input, rebuilds the byte-key hash if the input's row
 * buffer or count changed, and copies the rows of the probe's key. When keys are unusable or the
 * probe cannot be encoded, every row passes. AddKey calls must all come before execution.
 */
#include "engine/query/ao_key_lookup.h"

#include <atomic>

#include "engine/query/ao_rows.h"
#include "engine/query/ao_table.h"

namespace veltra {

namespace {

std::atomic<int64_t> g_seek_cost_rows{80};
std::atomic<uint64_t> g_seeks{0};

}  // namespace

int64_t TZDBAOKeyLookup::SeekCostRows() { return g_seek_cost_rows.load(); }
void TZDBAOKeyLookup::SetSeekCostRows(int64_t Rows) { g_seek_cost_rows.store(Rows); }
uint64_t TZDBAOKeyLookup::SeekCount() { return g_seeks.load(); }
// Only a count is kept, so relaxed ordering is enough.
void TZDBAOKeyLookup::NoteSeek() { g_seeks.fetch_add(1, std::memory_order_relaxed); }

TZDBAOKeyLookup::TZDBAOKeyLookup(std::unique_ptr<TZDBAO> Input) {
  FResult.Columns = Input->Columns();
  FVisibleCount = Input->VisibleCount();
  FLeftAO = std::move(Input);
}

void TZDBAOKeyLookup::AddKey(int32_t ColumnNo, std::unique_ptr<TZDBExprNode> Value) {
  FColumns.push_back(ColumnNo);
  FValues.push_back(std::move(Value));
  // Probe values sit in FProbe in AddKey order, so the probe's key columns are just 0..n-1; after
  // two keys this is {0, 1}.
  FProbeColumns.push_back(static_cast<int32_t>(FProbeColumns.size()));
  FProbe.reset(new TZDBVariant[FValues.size()]);
  FHashBuilt = false;
}

void TZDBAOKeyLookup::BuildHash() {
  const auto& rows = FLeftAO->FResult.Rows;
  FHash.clear();
  FKeys = TZDBSelectRowKeys();
  const std::vector<const TZDBVariant*> ptrs = RowPointers(rows);
  FKeys.Learn(ptrs, FColumns);
  FUsable = FKeys.Usable();
  if (FUsable) {
    FKeys.Encode(ptrs, FColumns, {});
    FHash.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      bool null_key = false;
      for (int32_t c : FColumns) null_key = null_key || rows[i][c].IsNull();
      // Encode ran over every row in order, so Key(i) belongs to rows[i]; NULL-key rows stay out
      // because they match nothing.
      if (!null_key) FHash[FKeys.Key(i)].push_back(static_cast<uint32_t>(i));
    }
  }
  // The buffer address and size identify the rows hashed, so a later Execute can tell when the
  // input's rows were replaced.
  FHashedRows = rows.data();
  FHashedCount = rows.size();
  FHashBuilt = true;
}

void TZDBAOKeyLookup::Execute() {
  FResult.Rows.clear();
  bool null_probe = false;
  for (size_t k = 0; k < FValues.size(); ++k) {
    FProbe[k].Assign(FValues[k]->GetDataValue(), false);
    null_probe = null_probe || FProbe[k].IsNull();
  }
  if (null_probe) return;  // equality with NULL holds for no row
  if (FSeek) {
    // The table's rows of this key alone, sought through its index; they are handed on as
    // they are (their values live in the table's arena until its next read).
    TZDBAOTable* table = FLeftAO->AsTable();
    if (table != nullptr && table->ReadBound(FProbe.get())) {
      FResult.Rows.swap(table->FResult.Rows);
      // The swap took the table's rows away, so any hash over them must be rebuilt next time.
      FHashBuilt = false;
      NoteSeek();
      return;
    }
  }
  FLeftAO->Execute();
  const auto& rows = FLeftAO->FResult.Rows;
  if (!FHashBuilt || FHashedRows != rows.data() || FHashedCount != rows.size()) BuildHash();
  const int32_t width = FResult.Width();
  auto emit = [&](size_t i) {
    TZDBRowValues row = FResult.NewRow();
    for (int32_t c = 0; c < width; ++c) row[c].Assign(rows[i][c], false);
    FResult.Rows.push_back(std::move(row));
  };
  // If encoding fails, the loop below passes every row and the enclosing filter decides.
  if (FUsable && FKeys.EncodeRow(FProbe.get(), FProbeColumns, FProbeKey)) {
    const auto it = FHash.find(FProbeKey);
    if (it != FHash.end())
      for (uint32_t i : it->second) emit(i);
    return;
  }
  for (size_t i = 0; i < rows.size(); ++i) emit(i);
}

}  // namespace veltra
