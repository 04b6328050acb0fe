/*
 * Orders and deduplicates rows held as value arrays, with NULLs equal to each other and below all
 * values. SortIndexes and FirstOfEach first let TZDBSelectRowKeys learn the rows. When it reports
 * Usable, they compare one encoded byte key per row; otherwise they compare values column by
 * column with CompareValues. KeepRows then compacts the rows by a mask such as the one FirstOfEach
 * returns.
 */
#include "engine/query/ao_rows.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_set>

#include "engine/core/zdb_exception.h"
#include "engine/query/select_row_keys.h"

namespace veltra {

int CompareValues(const TZDBVariant& A, const TZDBVariant& B) {
  const bool an = A.IsNull(), bn = B.IsNull();
  // For example, NULL against 5 gives -1, and 5 against NULL gives 1.
  if (an || bn) return an && bn ? 0 : an ? -1 : 1;
  TZDBCompareResult r;
  try {
    r = A.Compare(B);
  } catch (const EZDBException& e) {
    // The value's own compare error becomes 10340, keeping its text.
    throw EZDBException(10340, "Cannot compare values: %s", {std::string(e.what())});
  }
  return r == cmprEqual ? 0 : r == cmprLower ? -1 : 1;
}

int CompareOn(const TZDBVariant* A, const TZDBVariant* B, const std::vector<int32_t>& ColsA,
              const std::vector<int32_t>& ColsB) {
  // ColsB needs at least as many entries as ColsA; the first unequal column decides.
  for (size_t i = 0; i < ColsA.size(); ++i)
    if (int c = CompareValues(A[ColsA[i]], B[ColsB[i]])) return c;
  return 0;
}

std::vector<const TZDBVariant*> RowPointers(const std::vector<TZDBRowValues>& Rows) {
  std::vector<const TZDBVariant*> p;
  p.reserve(Rows.size());
  for (const TZDBRowValues& r : Rows) p.push_back(r.get());
  return p;
}

// Orders Indexes (into Rows) stably on the columns: by byte keys built once per row where the
// columns allow it, else by comparing values.
void SortIndexes(std::vector<size_t>& Indexes, const std::vector<TZDBRowValues>& Rows,
                 const std::vector<int32_t>& Cols, const std::vector<bool>& Descending) {
  std::vector<const TZDBVariant*> rows;
  rows.reserve(Indexes.size());
  // Keys are encoded for this gathered subset, so key p belongs to Indexes[p]. Sorting positions
  // and mapping back keeps them aligned: Indexes {7,2} with row 2's key lower gives perm {1,0} and
  // the result {2,7}.
  for (size_t i : Indexes) rows.push_back(Rows[i].get());
  TZDBSelectRowKeys keys;
  keys.Learn(rows, Cols);
  if (keys.Usable()) {
    keys.Encode(rows, Cols, Descending);
    std::vector<uint32_t> perm(Indexes.size());
    std::iota(perm.begin(), perm.end(), 0u);
    std::stable_sort(perm.begin(), perm.end(),
                     [&](uint32_t a, uint32_t b) { return keys.Key(a) < keys.Key(b); });
    std::vector<size_t> sorted;
    sorted.reserve(perm.size());
    for (uint32_t p : perm) sorted.push_back(Indexes[p]);
    Indexes = std::move(sorted);
    return;
  }
  std::stable_sort(Indexes.begin(), Indexes.end(), [&](size_t a, size_t b) {
    for (size_t k = 0; k < Cols.size(); ++k) {
      const int c = CompareValues(Rows[a][Cols[k]], Rows[b][Cols[k]]);
      // Columns past the end of Descending sort ascending.
      if (c != 0) return k < Descending.size() && Descending[k] ? c > 0 : c < 0;
    }
    return false;
  });
}

// For each row, whether no earlier row has equal values on the columns.
std::vector<bool> FirstOfEach(const std::vector<TZDBRowValues>& Rows,
                              const std::vector<int32_t>& Cols) {
  std::vector<bool> keep(Rows.size(), false);
  const std::vector<const TZDBVariant*> rows = RowPointers(Rows);
  TZDBSelectRowKeys keys;
  keys.Learn(rows, Cols);
  if (keys.Usable()) {
    keys.Encode(rows, Cols, {});
    std::unordered_set<std::string_view> seen;
    seen.reserve(Rows.size() / 4 + 16);
    // insert succeeds only for a key's first appearance, so the earliest such row is kept. The
    // views point into keys, which outlives seen.
    for (size_t i = 0; i < Rows.size(); ++i) keep[i] = seen.insert(keys.Key(i)).second;
    return keep;
  }
  std::vector<size_t> order(Rows.size());
  std::iota(order.begin(), order.end(), 0);
  SortIndexes(order, Rows, Cols, {});
  // The stable sort keeps equal rows in index order, so the first of each run of equals is the
  // earliest row.
  for (size_t i = 0; i < order.size(); ++i)
    keep[order[i]] =
        i == 0 || CompareOn(Rows[order[i - 1]].get(), Rows[order[i]].get(), Cols, Cols) != 0;
  return keep;
}

// Keeps the rows marked in Keep, in order.
void KeepRows(std::vector<TZDBRowValues>& Rows, const std::vector<bool>& Keep) {
  size_t n = 0;
  for (size_t i = 0; i < Rows.size(); ++i)
    if (Keep[i]) Rows[n++] = std::move(Rows[i]);
  Rows.resize(n);
}

}  // namespace veltra
