// TZDBLocalTableReader: the one way the layers above read a local cursor's table in bulk,
// past the cursor's record-by-record navigation: which way the cursor's view would be read
// (PlanRoute), the records in stored order a run at a time under the table's lock (WalkStored),
// the records of the view in the cursor's order (WalkView), and every record of the view
// collected in one filtered pass under that lock (CollectView). The SQL operators, the
// statements' row finder and the whole-table totals read through it; the dataset components
// keep reading through the cursor. The reader borrows the cursor, which must be open, for one
// read; it owns nothing. One thread at a time, as the cursor.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "engine/storage/page_header.h"
#include "engine/tables/cursor.h"

namespace veltra {

class TZDBLocalCursor;

// What a visitor of WalkStored answers for each record.
enum class TZDBWalkStep {
  Next,    // go on with the next record
  EndRun,  // end the run (the lock is given up) once the page read ahead is used up
  Stop     // no more records
};

class TZDBLocalTableReader {
 public:
  explicit TZDBLocalTableReader(TZDBLocalCursor& Cursor) : FCursor(Cursor) {}

  // Which way the first step of the cursor's view would read the table (see TZDBViewScanPlan),
  // chosen as that step would choose it but without reading a record.
  TZDBViewScanPlan PlanRoute();
  // The bytes of one record in the memory layout (at least 1).
  size_t RecordSize() const;
  // Visits the table's records in stored order (the cursor's view is not applied), the table
  // data's lock held for runs of up to kRunRecords records and given up between them, never
  // while AfterRun runs (after each run). A run ends only where the page read ahead is used
  // up, so that no record is handed out after the lock was given up.
  using TZDBRecordVisit = std::function<TZDBWalkStep(const uint8_t* Record)>;
  void WalkStored(const TZDBRecordVisit& Visit, const std::function<void()>& AfterRun);
  // Steps through the cursor's view in the cursor's order (its index, its filter and range),
  // forward from the first record or backward from the last, as the cursor's own navigation
  // does: Visit gets each record in the memory layout (valid until the next step) and its
  // identifier, until it answers Stop. Each step takes the table data's lock and gives it up
  // before Visit runs. The cursor is left on the last record visited.
  using TZDBViewVisit =
      std::function<TZDBWalkStep(const uint8_t* Record, const TZDBPageItemID& RecordID)>;
  void WalkView(bool Backward, const TZDBViewVisit& Visit);
  // The identifiers of every record of the cursor's view in stored order, collected in one
  // filtered pass under the table's lock; false, with nothing collected, for a view that must
  // be walked by the cursor (DISTINCT, or ordered by an index); Options: see
  // TZDBCollectOptions.
  bool CollectView(std::vector<TZDBPageItemID>& IDs, const TZDBCollectOptions& Options = {});
  // Whether the last CollectView went along an index range.
  bool UsedIndexRange() const;
  // The records of the cursor's view (those CollectView finds, in stored order), each handed
  // to Visit in the memory layout, all under one hold of the table's lock: a narrow index
  // range read without the cursor's record-by-record navigation. False, visiting nothing,
  // where CollectView is false.
  using TZDBRecordRead = std::function<void(const uint8_t* Record)>;
  bool ReadView(const TZDBRecordRead& Visit, const TZDBCollectOptions& Options = {});
  // The records IDs names, each handed to Visit in the memory layout, under one hold of the
  // table's lock; first the identifiers are put in stored order and each kept once. A record
  // gone since it was found is left out.
  void ReadRecords(std::vector<TZDBPageItemID>& IDs, const TZDBRecordRead& Visit);

  static constexpr int kRunRecords = 4096;

 private:
  TZDBLocalCursor& FCursor;
  std::vector<TZDBPageItemID> FIDs;
  std::vector<uint8_t> FRecord;
};

}  // namespace veltra
