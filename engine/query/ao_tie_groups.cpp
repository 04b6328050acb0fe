#include "engine/query/ao_tie_groups.h"

#include <algorithm>
#include <string>

#include "engine/query/ao_rows.h"
#include "engine/query/select_row_keys.h"

namespace veltra {

bool TZDBTieGroups::StartsGroup(const std::vector<TZDBVariant>& Key) {
  bool same = FHaveKey;
  for (size_t i = 0; same && i < Key.size(); ++i) same = CompareValues(FKey[i], Key[i]) == 0;
  if (same) return false;
  for (size_t i = 0; i < Key.size(); ++i) CopyRowValues(&FKey[i], &Key[i], 1);
  FHaveKey = true;
  return true;
}

void TZDBTieGroups::Add(TZDBRowValues Row, int64_t StoredPlace) {
  FRows.push_back({StoredPlace, std::move(Row)});
  FBytes += FRowBytes;
  if (FBound > 0 && FBytes > FBound && !Spill()) FBound = 0;
}

bool TZDBTieGroups::Spill() {
  // A row's key: its keys after the tie columns, then its place (unique), so that the runs
  // merge into the order TakeGroup gives.
  std::vector<std::string> keys(FRows.size());
  if (!FOrderColumns.empty()) {
    std::vector<const TZDBVariant*> rows;
    rows.reserve(FRows.size());
    for (const TPending& p : FRows) rows.push_back(p.Row.get());
    TZDBSelectRowKeys encoder;
    encoder.Learn(rows, FOrderColumns);
    if (!encoder.Usable()) return false;
    encoder.Encode(rows, FOrderColumns, FOrderDescending);
    for (size_t i = 0; i < keys.size(); ++i) keys[i] = std::string(encoder.Key(i));
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    const auto place = static_cast<uint64_t>(FRows[i].Place) ^ (uint64_t{1} << 63);
    for (int b = 7; b >= 0; --b) keys[i].push_back(static_cast<char>(place >> (8 * b)));
  }
  std::vector<size_t> order(FRows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::vector<TZDBRowValues> rows;
  rows.reserve(FRows.size());
  for (TPending& p : FRows) rows.push_back(std::move(p.Row));
  if (!FRuns) FRuns = std::make_unique<TZDBAOSortRuns>(FWidth);
  FRuns->WriteRun(keys, rows, order);
  FRows.clear();
  FBytes = 0;
  FJustSpilled = true;
  return true;
}

size_t TZDBTieGroups::TakeGroup(std::vector<TZDBRowValues>& Out, int64_t Limit,
                                TZDBValueArena& Values) {
  FBytes = 0;
  if (FRuns) {
    // The group went to disk: the rest of it joins the runs, which merge in order.
    if (!FRows.empty()) Spill();
    FJustSpilled = false;
    size_t taken = 0;
    FRuns->Merge(1024, [&](std::vector<TZDBRowValues>& Batch) {
      for (TZDBRowValues& r : Batch) {
        if (Limit >= 0 && static_cast<int64_t>(taken) >= Limit) return;
        TZDBRowValues row(new TZDBVariant[static_cast<size_t>(FWidth)]);
        for (int32_t c = 0; c < FWidth; ++c) Values.Store(row[c], r[c]);
        Out.push_back(std::move(row));
        ++taken;
      }
    });
    FRuns.reset();
    return taken;
  }
  // Places are unique: a plain sort is a stable one here.
  std::sort(FRows.begin(), FRows.end(),
            [](const TPending& a, const TPending& b) { return a.Place < b.Place; });
  std::vector<size_t> order(FRows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Rows entered in the order of their keys (dates in a table filled day by day) are often
  // in that order already: one pass over them spares the sort.
  auto in_order = [&] {
    for (size_t i = 1; i < FRows.size(); ++i)
      for (size_t k = 0; k < FOrderColumns.size(); ++k) {
        const int32_t col = FOrderColumns[k];
        int c = CompareValues(FRows[i - 1].Row[col], FRows[i].Row[col]);
        if (k < FOrderDescending.size() && FOrderDescending[k]) c = -c;
        if (c > 0) return false;
        if (c < 0) break;
      }
    return true;
  };
  if (!FOrderColumns.empty() && FRows.size() > 1 && !in_order()) {
    std::vector<TZDBRowValues> rows;
    rows.reserve(FRows.size());
    for (TPending& p : FRows) rows.push_back(std::move(p.Row));
    SortIndexes(order, rows, FOrderColumns, FOrderDescending);
    for (size_t i = 0; i < rows.size(); ++i) FRows[i].Row = std::move(rows[i]);
  }
  size_t taken = 0;
  for (size_t i : order) {
    if (Limit >= 0 && static_cast<int64_t>(taken) >= Limit) break;
    Out.push_back(std::move(FRows[i].Row));
    ++taken;
  }
  FRows.clear();
  return taken;
}

int64_t TZDBTieGroups::StoredPlace(const std::vector<uint8_t>& Bookmark) {
  // A record's bookmark: its page number (32 bits), then its item number (16 bits), both
  // little-endian.
  if (Bookmark.size() < 6) {
    int64_t v = 0;
    for (size_t i = Bookmark.size(); i-- > 0;) v = (v << 8) | Bookmark[i];
    return v;
  }
  const auto page = static_cast<int32_t>(
      static_cast<uint32_t>(Bookmark[0]) | static_cast<uint32_t>(Bookmark[1]) << 8 |
      static_cast<uint32_t>(Bookmark[2]) << 16 | static_cast<uint32_t>(Bookmark[3]) << 24);
  const uint32_t item = static_cast<uint32_t>(Bookmark[4]) | static_cast<uint32_t>(Bookmark[5])
                                                                 << 8;
  return static_cast<int64_t>(page) * 65536 + item;
}

}  // namespace veltra
