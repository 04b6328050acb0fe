// TZDBAOSortRuns: the sorted runs an ORDER BY writes to disk when its rows outgrow the memory
// bound, and their merge. Each run is a sequence of rows in key order in an anonymous
// temporary file (no name: it disappears when closed, when the runs are freed, and with the
// process), each row stored as its byte key followed by its values (type, null flag, size,
// bytes). Merging hands the rows over in key order, rows of equal keys in the order of their
// runs and, within a run, in their order, so a sort through runs is stable. The rows may come
// from an encrypted database, so every run is enciphered under a scratch key of this object,
// held in memory only (TZDBScratchCipher): a run file read by anyone else holds noise. 30536
// when a temporary file cannot be created, written or read. One thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/query/query_scope.h"

namespace veltra {

class File;
class TZDBScratchCipher;

class TZDBAOSortRuns {
 public:
  explicit TZDBAOSortRuns(int32_t Width);
  ~TZDBAOSortRuns();
  TZDBAOSortRuns(const TZDBAOSortRuns&) = delete;
  TZDBAOSortRuns& operator=(const TZDBAOSortRuns&) = delete;

  // Writes one run: Rows[Order[0]], Rows[Order[1]], ... with Keys[Order[i]], which must be in
  // ascending key order; with ToLastRun, appends them to the last run (if any) instead, after
  // its rows and not below their keys. A store of rows written with empty keys gives them
  // back as they were written (a join's partitions).
  void WriteRun(const std::vector<std::string>& Keys, const std::vector<TZDBRowValues>& Rows,
                const std::vector<size_t>& Order, bool ToLastRun = false);
  size_t RunCount() const { return FRuns.size(); }
  // Runs written by the process so far (for diagnostics).
  static int64_t RunsWritten();
  // Hands every row of every run over in key order, BatchRows at a time (a batch is valid
  // during the call only).
  void Merge(size_t BatchRows, const std::function<void(std::vector<TZDBRowValues>&)>& Consume);

 private:
  struct TRun;
  int32_t FWidth;
  std::unique_ptr<TZDBScratchCipher> FCipher;
  std::vector<std::unique_ptr<TRun>> FRuns;
};

}  // namespace veltra
