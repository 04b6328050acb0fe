// TZDBCursor::CollectViewRecords: every record of the view in one pass, for a statement that
// changes the records it selects. The restricted search plans the pass as for a step (the
// cheapest index range, else a full scan) and collects instead of answering: a full scan
// reads the table page by page in physical order and tests each record where the page's
// copy lies; an index range steps along the index leaves and reads a record only when a
// condition beyond the range's bounds is left to test. Nothing goes through the cursor's
// buffers, its position or its record bitmap. PlanViewScan asks the same search only which way
// it would go.
#include <algorithm>

#include "engine/tables/base_record_manager.h"
#include "engine/tables/cursor.h"
#include "engine/tables/table_data.h"

namespace veltra {

bool TZDBCursor::CollectViewRecords(std::vector<TZDBPageItemID>& IDs,
                                    const TZDBCollectOptions& Options) {
  IDs.clear();
  SyncDefinitions();
  // A DISTINCT view shows one record of each group, and an index order would need the
  // identifiers in that order: both are left to the view's own walk.
  if (IsDistinctApplied() || FIndexID != -1) return false;
  TZDBTableData* table = TableData();
  TZDBTableLock lock(table);
  TZDBTableRead read(table, this, roLocate);
  TZDBSearchRequest request;
  request.Collect = &IDs;
  request.PreferEquality = Options.PreferEquality;
  request.CollectIndexedOnly = Options.IndexedOnly;
  TZDBPageItemID unused;
  Search(request, unused);
  // The view's order is the physical one: an index range hands its records in key order
  // (often the same, when the records were added in key order).
  if (FLastSearchStats.ScanIndexID != -1) {
    TZDBBaseRecordManager* records = table->RecordManager();
    auto before = [records](const TZDBPageItemID& a, const TZDBPageItemID& b) {
      return records->CompareRecordID(a, b) < 0;
    };
    if (!std::is_sorted(IDs.begin(), IDs.end(), before)) std::sort(IDs.begin(), IDs.end(), before);
  }
  return true;
}

TZDBViewScanPlan TZDBCursor::PlanViewScan() {
  SyncDefinitions();
  TZDBTableData* table = TableData();
  TZDBTableLock lock(table);
  TZDBTableRead read(table, this, roGetRecordBuffer);
  if (!read.Ok()) return TZDBViewScanPlan::Undecided;
  TZDBSearchRequest request;
  request.Navigation = true;
  request.PlanOnly = true;
  TZDBPageItemID unused;
  Search(request, unused);
  return FLastSearchStats.ScanIndexID == -1 ? TZDBViewScanPlan::FullScan
                                            : TZDBViewScanPlan::IndexScan;
}

}  // namespace veltra
