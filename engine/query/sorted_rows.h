// SortRowsInBatches: the rows a producer hands over in batches, handed on sorted on some of
// their columns (a stable sort: rows of equal keys keep their order). Rows are gathered in
// memory, their values copied out of the producer's batches, up to a memory bound; past it the
// gathered rows go to a sorted run on disk (TZDBAOSortRuns) and the runs are merged at the end.
// The rows are compared by their byte keys (TZDBSelectRowKeys): 10340 when a key column has no
// byte form, raised while the input is read, before anything is handed on. ORDER BY and
// GROUP BY over large inputs sort through it, so that their memory stays within the bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/query/ao.h"

namespace veltra {

// Runs the input, handing its rows to the given consumer about BatchRows at a time.
using TZDBRowProducer = std::function<void(size_t BatchRows, const TZDBAO::TZDBRowBatch& Take)>;

// Width: the columns of each row; Descending: one flag per column of Cols; MemoryBound: the
// bytes of gathered rows kept in memory before they go to a run.
void SortRowsInBatches(const TZDBRowProducer& Produce, const std::vector<int32_t>& Cols,
                       const std::vector<bool>& Descending, int32_t Width, size_t MemoryBound,
                       size_t BatchRows, const TZDBAO::TZDBRowBatch& Consume);

}  // namespace veltra
