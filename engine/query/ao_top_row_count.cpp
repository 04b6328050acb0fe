/*
 * Carries out DISTINCT, ORDER BY and TOP over a child operator's rows. It works either on the
 * child's fully materialised result (Execute) or while the child streams batches
 * (ExecuteInBatches). CanStream decides which cases may stream; ExecuteInBatches does not consult
 * it, and each streaming route depends on CanStream's conditions, byte keys above all. Streaming
 * takes one of four routes: a bounded heap for TOP over ORDER BY, the spilling sort for ORDER BY
 * alone, a set of seen keys for DISTINCT, or pass-through.
 */
#include "engine/query/ao_top_row_count.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_set>

#include "engine/core/work_memory.h"
#include "engine/core/zdb_exception.h"
#include "engine/query/ao_rows.h"
#include "engine/query/sorted_rows.h"
#include "engine/query/select_row_keys.h"

namespace veltra {

// --- DISTINCT, ORDER BY, TOP -----------------------------------------------------------------

TZDBAOSQLTopRowCount::TZDBAOSQLTopRowCount(std::unique_ptr<TZDBAO> Child, int32_t VisibleCount) {
  // The result keeps every child column, sort-only ones included, so sort keys may name columns
  // past FVisibleCount.
  FResult.Columns = Child->Columns();
  FVisibleCount = VisibleCount;
  FLeftAO = std::move(Child);
}

bool TZDBAOSQLTopRowCount::CanStream() const {
  if (!FLeftAO->CanStream()) return false;
  // A column whose keys are known to be usable before any row is seen.
  auto keyed = [&](int32_t No) {
    const TZDBColumnInfo& c = Columns()[static_cast<size_t>(No)];
    // A column qualifies only when its type is exact and that base type has a byte form, because
    // the streaming routes compare encoded keys rather than values.
    return c.HasExactType() && TZDBSelectRowKeys::HasByteForm(AdvancedToBaseFieldType(c.Type));
  };
  if (!FOrder.empty()) {
    // TOP over ORDER BY keeps only the best rows seen so far; ORDER BY alone sorts them all,
    // streamed when the input may outgrow the memory bound (otherwise sorting the
    // materialised input in place copies less).
    if (FDistinct || (FTopRowCount < 0 && FFirstRowNo > 1)) return false;
    if (FTopRowCount < 0) {
      const int64_t estimate = FLeftAO->EstimatedBytes();
      // A known estimate within the bound is sorted in memory by Execute; an unknown estimate (-1)
      // or a larger one goes through the spilling sort.
      if (estimate >= 0 && static_cast<uint64_t>(estimate) <= MemoryBound()) return false;
    }
    for (const TZDBSortKey& k : FOrder)
      if (!keyed(k.ColumnNo)) return false;
    return true;
  }
  // Without ORDER BY, any TOP or starting row is left to Execute; plain rows stream as they are.
  if (FTopRowCount >= 0 || FFirstRowNo > 1) return false;
  if (!FDistinct) return true;
  for (int32_t i = 0; i < VisibleCount(); ++i)
    if (!keyed(i)) return false;
  return true;
}

void TZDBAOSQLTopRowCount::ExecuteTopInBatches(size_t BatchRows, const TZDBRowBatch& Consume) {
  const size_t skip = FFirstRowNo > 1 ? static_cast<size_t>(FFirstRowNo - 1) : 0;
  // Example: TOP 5 from row 3 gives skip 2 and keep 7, so the seven best rows are kept and the
  // last five of them handed on.
  const size_t keep = skip + static_cast<size_t>(FTopRowCount);
  std::vector<int32_t> cols;
  std::vector<bool> desc;
  for (const TZDBSortKey& k : FOrder) {
    cols.push_back(k.ColumnNo);
    desc.push_back(k.Descending);
  }
  // The best rows so far as a max-heap on (key, arrival): a later row with an equal key
  // never displaces an earlier one, so ties keep their input order.
  struct TKept {
    std::string Key;
    uint64_t Seq;
    TZDBRowValues Row;
  };
  // As the heap comparator this keeps the worst kept row (largest key, latest among equals) at
  // kept.front().
  auto before = [](const TKept& A, const TKept& B) {
    return A.Key != B.Key ? A.Key < B.Key : A.Seq < B.Seq;
  };
  std::vector<TKept> kept;
  uint64_t seq = 0;
  const int32_t width = FResult.Width();
  TZDBSelectRowKeys keys;
  FLeftAO->ExecuteInBatches(BatchRows, [&](const std::vector<TZDBRowValues>& Rows) {
    const std::vector<const TZDBVariant*> rows = RowPointers(Rows);
    keys.Learn(rows, cols);
    if (!keys.Usable()) throw EZDBException(10340, "Cannot compare values: %s", {"no key"});
    // Descending keys are encoded so that plain byte order is the requested order, which lets one
    // less-than test serve every key.
    keys.Encode(rows, cols, desc);
    for (size_t i = 0; i < Rows.size(); ++i, ++seq) {
      // TOP 0 keeps nothing: each batch returns at once without storing a row.
      if (keep == 0) return;
      const std::string_view key = keys.Key(i);
      if (kept.size() == keep) {
        // A full heap admits a row only when its key is strictly smaller than the worst kept key;
        // an equal key arrived later, would sort after it, and is dropped.
        if (!(key < std::string_view(kept.front().Key))) continue;
        std::pop_heap(kept.begin(), kept.end(), before);
        kept.pop_back();
      }
      TKept k{std::string(key), seq, FResult.NewRow()};
      CopyRowValues(k.Row.get(), Rows[i].get(), width);
      kept.push_back(std::move(k));
      std::push_heap(kept.begin(), kept.end(), before);
    }
  });
  // sort_heap leaves kept ascending on (key, arrival), best first, so starting at skip applies the
  // starting row.
  std::sort_heap(kept.begin(), kept.end(), before);
  std::vector<TZDBRowValues> out;
  for (size_t i = skip; i < kept.size(); ++i) out.push_back(std::move(kept[i].Row));
  // All kept rows go on in one call, whatever BatchRows asks for.
  if (!out.empty()) Consume(out);
}

void TZDBAOSQLTopRowCount::SetMemoryBound(size_t Bytes) { SetZDBWorkMemoryBound(Bytes); }
size_t TZDBAOSQLTopRowCount::MemoryBound() { return ZDBWorkMemoryBound(); }

void TZDBAOSQLTopRowCount::ExecuteSortInBatches(size_t BatchRows, const TZDBRowBatch& Consume) {
  std::vector<int32_t> cols;
  std::vector<bool> desc;
  for (const TZDBSortKey& k : FOrder) {
    cols.push_back(k.ColumnNo);
    desc.push_back(k.Descending);
  }
  // The sort runs the child itself through this callback, at FResult.Width() so sort-only columns
  // travel with each row.
  SortRowsInBatches(
      [&](size_t Rows, const TZDBRowBatch& Take) { FLeftAO->ExecuteInBatches(Rows, Take); }, cols,
      desc, FResult.Width(), MemoryBound(), BatchRows, Consume);
}

void TZDBAOSQLTopRowCount::ExecuteInBatches(size_t BatchRows, const TZDBRowBatch& Consume) {
  if (!FOrder.empty()) {
    if (FTopRowCount < 0)
      ExecuteSortInBatches(BatchRows, Consume);
    else
      ExecuteTopInBatches(BatchRows, Consume);
    return;
  }
  if (!FDistinct) {
    FLeftAO->ExecuteInBatches(BatchRows, Consume);
    return;
  }
  std::vector<int32_t> cols(static_cast<size_t>(VisibleCount()));
  std::iota(cols.begin(), cols.end(), 0);
  // seen holds one key per distinct row for the whole run, so its size follows the number of
  // distinct rows, not the memory bound.
  std::unordered_set<std::string> seen;
  TZDBSelectRowKeys keys;
  FLeftAO->ExecuteInBatches(BatchRows, [&](const std::vector<TZDBRowValues>& Rows) {
    const std::vector<const TZDBVariant*> rows = RowPointers(Rows);
    keys.Learn(rows, cols);
    if (!keys.Usable()) throw EZDBException(10340, "Cannot compare values: %s", {"no key"});
    keys.Encode(rows, cols, {});
    std::vector<TZDBRowValues> fresh;
    for (size_t i = 0; i < Rows.size(); ++i) {
      // emplace answers false for a key met in this or any earlier batch, so only first
      // occurrences pass.
      if (!seen.emplace(keys.Key(i)).second) continue;
      TZDBRowValues row = FResult.NewRow();
      // Only visible columns are copied; the new row's sort-only columns stay as NewRow made them.
      for (int32_t c : cols) row[c].Assign(Rows[i][c], false);
      fresh.push_back(std::move(row));
    }
    if (!fresh.empty()) Consume(fresh);
  });
}

void TZDBAOSQLTopRowCount::Execute() {
  FLeftAO->Execute();
  std::vector<TZDBRowValues> rows = std::move(FLeftAO->FResult.Rows);
  FLeftAO->FResult.Rows.clear();
  if (FDistinct) {
    std::vector<int32_t> cols(static_cast<size_t>(FVisibleCount));
    std::iota(cols.begin(), cols.end(), 0);
    // DISTINCT runs before sorting, on the visible columns, keeping the first occurrence in child
    // order.
    KeepRows(rows, FirstOfEach(rows, cols));
  }
  if (!FOrder.empty()) {
    std::vector<int32_t> cols;
    std::vector<bool> desc;
    for (const TZDBSortKey& k : FOrder) {
      cols.push_back(k.ColumnNo);
      desc.push_back(k.Descending);
    }
    std::vector<size_t> order(rows.size());
    std::iota(order.begin(), order.end(), 0);
    // Sorting positions and moving each row once afterwards avoids moving rows during the sort.
    SortIndexes(order, rows, cols, desc);
    std::vector<TZDBRowValues> sorted;
    sorted.reserve(rows.size());
    for (size_t i : order) sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
  }
  // Example: FFirstRowNo 3 with FTopRowCount 2 takes rows 2 and 3 (0-based); -1 means from the
  // start or no limit.
  const int64_t first = FFirstRowNo > 1 ? FFirstRowNo - 1 : 0;
  const int64_t count = FTopRowCount;
  FResult.Rows.clear();
  for (int64_t i = first; i < static_cast<int64_t>(rows.size()); ++i) {
    if (count >= 0 && static_cast<int64_t>(FResult.Rows.size()) >= count) break;
    FResult.Rows.push_back(std::move(rows[static_cast<size_t>(i)]));
  }
}

}  // namespace veltra
