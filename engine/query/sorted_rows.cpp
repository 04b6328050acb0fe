/*
 * Sorts the rows that Produce delivers in batches by byte keys from TZDBSelectRowKeys, and hands
 * them to Consume in batches of BatchRows. Rows, with their values copied into an arena and their
 * keys packed end to end, gather until an estimate of their memory exceeds bound. At that point
 * they are sorted and written out as a run. If no run was ever written, the rows are sorted in
 * memory and emitted directly; otherwise the remaining rows become a last run and the runs are
 * merged. Rows with equal keys keep their arrival order.
 */
#include "engine/query/sorted_rows.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "engine/core/zdb_exception.h"
#include "engine/query/ao_rows.h"
#include "engine/query/ao_sort_runs.h"
#include "engine/query/select_row_keys.h"

namespace veltra {

void SortRowsInBatches(const TZDBRowProducer& Produce, const std::vector<int32_t>& cols,
                       const std::vector<bool>& desc, int32_t width, size_t bound,
                       size_t BatchRows, const TZDBAO::TZDBRowBatch& Consume) {
  // The run being gathered: rows taken from the batches (their values' bytes copied into the
  // arena), their keys end to end in one buffer, and its size.
  std::vector<TZDBRowValues> rows;
  std::string key_bytes;
  std::vector<size_t> key_ends;
  TZDBValueArena values;
  // A rough estimate of the memory the gathered rows and keys take, compared with bound after each
  // batch.
  size_t bytes = 0;
  TZDBAOSortRuns runs(width);
  auto key = [&](size_t i) {
    const size_t from = i == 0 ? 0 : key_ends[i - 1];
    return std::string_view(key_bytes).substr(from, key_ends[i] - from);
  };
  auto sorted_order = [&] {
    // The first eight key bytes as a big-endian number decide most comparisons; the rest of
    // the key, then the arrival order (ties keep it), decide the others.
    struct TEntry {
      uint64_t Prefix;
      size_t Index;
    };
    std::vector<TEntry> entries(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      const std::string_view k = key(i);
      uint64_t p = 0;
      for (size_t b = 0; b < 8; ++b)
        p = (p << 8) | (b < k.size() ? static_cast<uint8_t>(k[b]) : 0u);
      entries[i] = {p, i};
    }
    std::sort(entries.begin(), entries.end(), [&](const TEntry& a, const TEntry& b) {
      if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
      const int c = key(a.Index).compare(key(b.Index));
      return c != 0 ? c < 0 : a.Index < b.Index;
    });
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < entries.size(); ++i) order[i] = entries[i].Index;
    return order;
  };
  auto spill = [&] {
    std::vector<std::string> keys;
    keys.reserve(rows.size());
    // The keys are copied out here because key_bytes is cleared right after the run is written.
    for (size_t i = 0; i < rows.size(); ++i) keys.emplace_back(key(i));
    runs.WriteRun(keys, rows, sorted_order());
    rows.clear();
    key_bytes.clear();
    key_ends.clear();
    values.Clear();
    bytes = 0;
  };
  TZDBSelectRowKeys encoder;
  Produce(BatchRows, [&](std::vector<TZDBRowValues>& Batch) {
    const std::vector<const TZDBVariant*> ptrs = RowPointers(Batch);
    // Kinds build up across batches, so keys from every run stay comparable; a batch whose kinds
    // differ makes the encoder unusable and the sort fails.
    encoder.Learn(ptrs, cols);
    if (!encoder.Usable()) throw EZDBException(10340, "Cannot compare values: %s", {"no key"});
    encoder.Encode(ptrs, cols, desc);
    for (size_t i = 0; i < Batch.size(); ++i) {
      TZDBRowValues row = std::move(Batch[i]);
      // Each row counts its variant slots plus 32 bytes, then the size of every value's data and
      // of its key.
      bytes += sizeof(TZDBVariant) * static_cast<size_t>(width) + 32;
      for (int32_t c = 0; c < width; ++c) {
        values.Store(row[c], row[c]);
        bytes += static_cast<size_t>(std::max(row[c].DataSize(), 0));
      }
      const std::string_view k = encoder.Key(i);
      key_bytes.append(k);
      key_ends.push_back(key_bytes.size());
      bytes += k.size() + sizeof(size_t);
      rows.push_back(std::move(row));
    }
    // The check runs once per batch, so a run can exceed bound by up to one batch.
    if (bytes > bound) spill();
  });
  if (runs.RunCount() == 0) {
    const std::vector<size_t> order = sorted_order();
    std::vector<TZDBRowValues> out;
    for (size_t i : order) {
      out.push_back(std::move(rows[i]));
      // Output is cut into batches of BatchRows: 2500 rows with BatchRows 1000 go out as 1000,
      // 1000 and 500.
      if (out.size() >= BatchRows) {
        Consume(out);
        out.clear();
      }
    }
    if (!out.empty()) Consume(out);
    return;
  }
  // The rows still in memory become the last run, so Merge sees every row.
  if (!rows.empty()) spill();
  runs.Merge(BatchRows, Consume);
}

}  // namespace veltra
