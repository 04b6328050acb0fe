/*
 * Default behaviour shared by the record storage kinds. It covers comparing record identifiers in
 * physical order and a run read and a single-record read-ahead, both built on the kind's
 * GetRecordBuffer. It also steps the table-state counter.
 */
#include "engine/tables/base_record_manager.h"

#include <algorithm>

namespace veltra {

// Compares page numbers first and item numbers only on a tie, so (3, 9) sorts before (4, 0).
int32_t TZDBBaseRecordManager::CompareRecordID(const TZDBPageItemID& RecordID1,
                                               const TZDBPageItemID& RecordID2) {
  if (RecordID1.PageNo != RecordID2.PageNo) return RecordID1.PageNo < RecordID2.PageNo ? -1 : 1;
  if (RecordID1.PageItemNo != RecordID2.PageItemNo)
    return RecordID1.PageItemNo < RecordID2.PageItemNo ? -1 : 1;
  return 0;
}

// Ignores ChangeGeneration and keeps no page copy: each call is a fresh current-mode read.
void TZDBBaseRecordManager::ReadRecordInRun(int32_t SessionID, TZDBNavigationInfo& Nav, uint64_t) {
  GetRecordBuffer(SessionID, Nav);
}

int32_t TZDBBaseRecordManager::ReadRecordsAhead(int32_t SessionID, TZDBNavigationInfo& Nav,
                                                std::vector<TZDBPageItemID>& IDs,
                                                std::vector<uint8_t>& Values) {
  IDs.clear();
  // At least one byte, so Values.data() points at real storage even while the record buffer size
  // is still 0.
  Values.resize(static_cast<size_t>(std::max(FRecordBufferSize, 1)));
  // The caller's mode is overwritten: a read-ahead always steps forward from the current position.
  Nav.GetRecordMode = grmNext;
  Nav.RecordBuffer = Values.data();
  GetRecordBuffer(SessionID, Nav);
  if (Nav.GetRecordResult != grrOK) return 0;
  IDs.push_back(Nav.RecordID);
  return 1;
}

void TZDBBaseRecordManager::IncTableState() {
  uint32_t next = static_cast<uint32_t>(FTableState) + 1u;
  // Worked case: FTableState -2 gives next 0xFFFFFFFF, so the state becomes 0 instead of -1.
  if (next == 0xFFFFFFFFu) next = 0;  // -1 is kept for "never built"
  FTableState = static_cast<int32_t>(next);
}

}  // namespace veltra
