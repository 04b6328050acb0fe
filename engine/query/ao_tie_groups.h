// TZDBTieGroups: puts the rows an index walk hands over back in stored order within each
// group of ties. A stable sort of rows read in stored order keeps rows with equal keys in
// stored order; a walk of an index gives such rows in the index's order instead when it walks
// backward (record order reversed) or when the keys are only the index's leading columns
// (ordered by its other columns first). The walk's rows pass through here: each group of rows
// equal on the tie columns (two-valued comparison, NULL equal to NULL) is gathered and handed
// on ordered by each row's place in the table, or, when the index serves only the leading
// sort keys, sorted on the others as well. Memory: the largest group, or the bound SetSpill
// gives. One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/query/ao_sort_runs.h"
#include "engine/query/query_scope.h"
#include "engine/storage/page_header.h"

namespace veltra {

class TZDBTieGroups {
 public:
  explicit TZDBTieGroups(size_t KeyCount) : FKey(KeyCount) {}
  // Sort keys after the tie columns: each group is ordered on them, stably from stored order
  // (the rows' columns; Descending per column).
  void SetOrder(std::vector<int32_t> Columns, std::vector<bool> Descending) {
    FOrderColumns = std::move(Columns);
    FOrderDescending = std::move(Descending);
  }
  // Whether a row whose tie columns hold Key starts a new group (the first row does); the
  // key is remembered as the group's.
  bool StartsGroup(const std::vector<TZDBVariant>& Key);
  // Rows of Width columns, each counted as RowBytes: once a group holds more than Bound bytes
  // (0: never), its rows so far are written to a sorted run on disk (TZDBAOSortRuns), and
  // TakeSpilled answers true once, so that the caller may let go of the values they linked
  // to. Without it, memory is the largest group's.
  void SetSpill(int32_t Width, size_t RowBytes, size_t Bound) {
    FWidth = Width;
    FRowBytes = RowBytes;
    FBound = Bound;
  }
  bool TakeSpilled() {
    const bool spilled = FJustSpilled;
    FJustSpilled = false;
    return spilled;
  }
  // Adds a row of the current group with its place in stored order.
  void Add(TZDBRowValues Row, int64_t StoredPlace);
  // Moves at most Limit rows of the current group (-1: all) to Out in stored order, or in the
  // order of SetOrder's keys with ties in stored order, and forgets the group's rows. Rows
  // read back from runs get their values' bytes from Values.
  size_t TakeGroup(std::vector<TZDBRowValues>& Out, int64_t Limit, TZDBValueArena& Values);
  bool Empty() const { return FRows.empty() && !FRuns; }

  // The place in stored order of the record a bookmark names (page, then item).
  static int64_t StoredPlace(const std::vector<uint8_t>& Bookmark);
  static int64_t StoredPlace(const TZDBPageItemID& RecordID) {
    return static_cast<int64_t>(RecordID.PageNo) * 65536 + RecordID.PageItemNo;
  }

 private:
  std::vector<TZDBVariant> FKey;
  bool FHaveKey = false;
  struct TPending {
    int64_t Place;
    TZDBRowValues Row;
  };
  std::vector<TPending> FRows;
  std::vector<int32_t> FOrderColumns;
  std::vector<bool> FOrderDescending;
  // Writes the group's rows in memory as one sorted run; false (nothing written) when the
  // keys have no byte form.
  bool Spill();
  int32_t FWidth = 0;
  size_t FRowBytes = 0;
  size_t FBound = 0;
  size_t FBytes = 0;
  bool FJustSpilled = false;
  std::unique_ptr<TZDBAOSortRuns> FRuns;
};

}  // namespace veltra
