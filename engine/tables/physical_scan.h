// TZDBPhysicalScan: visits every record of a table in the order the table stores them (a
// stored table page by page), the cheapest way through a table when the work needs no order:
// totals, filters no index serves, marking the records a view shows, DISTINCT building, the
// SQL layer's scans. It reads through the record manager's navigation, so a session sees its
// own changes. The record manager is not owned; the caller holds the table data's lock for
// the whole scan and changes no record of the table meanwhile.
#pragma once

#include <cstdint>

#include "engine/storage/page_header.h"
#include "engine/tables/navigation_info.h"

namespace veltra {

class TZDBBaseRecordManager;

class TZDBPhysicalScan {
 public:
  TZDBPhysicalScan(TZDBBaseRecordManager* Records, int32_t SessionID);

  // The next record: its identifier and, when RecordBuffer is given, its values in the memory
  // layout. False after the last record.
  bool Next(TZDBPageItemID& RecordID, uint8_t* RecordBuffer);

 private:
  TZDBBaseRecordManager* LRecords;
  int32_t FSessionID;
  TZDBNavigationInfo FNav;
  bool FDone = false;
};

}  // namespace veltra
