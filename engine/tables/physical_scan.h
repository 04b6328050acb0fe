// TZDBPhysicalScan: visits every record of a table in the order the table stores them (a
// stored table page by page), the cheapest way through a table when the work needs no order:
// totals, filters no index serves, marking the records a view shows, DISTINCT building, the
// SQL layer's scans. It reads through the record manager's navigation, so a session sees its
// own changes. The record manager is not owned; the caller holds the table data's lock while
// it calls Next and changes no record of the table meanwhile. A scan that reads record by
// record may give the lock up between two calls: it goes on after the last record it handed
// out. A scan made to read ahead takes a stored page's records in one go (one page fetch and
// check per page instead of per record); it may give the lock up only where PageDone says so,
// as the records it has read ahead are not read again.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/page_header.h"
#include "engine/tables/navigation_info.h"

namespace veltra {

class TZDBBaseRecordManager;

class TZDBPhysicalScan {
 public:
  TZDBPhysicalScan(TZDBBaseRecordManager* Records, int32_t SessionID, bool ReadAhead = false);

  // The next record: its identifier and, when RecordBuffer is given, its values in the memory
  // layout. False after the last record.
  bool Next(TZDBPageItemID& RecordID, uint8_t* RecordBuffer);
  // The same without a copy: the values lie in the scan's own buffer until the next call.
  // Null after the last record.
  const uint8_t* Next(TZDBPageItemID& RecordID);
  // No record read ahead waits to be handed out: the lock may be given up before the next
  // call. Always so for a scan that reads record by record.
  bool PageDone() const { return !FReadAhead || FNext >= FIDs.size(); }

 private:
  TZDBBaseRecordManager* LRecords;
  int32_t FSessionID;
  TZDBNavigationInfo FNav;
  bool FDone = false;
  bool FReadAhead = false;
  // The records read ahead and the next of them to hand out.
  std::vector<TZDBPageItemID> FIDs;
  std::vector<uint8_t> FValues;
  size_t FNext = 0;
  size_t FRecordSize = 1;
};

}  // namespace veltra
