/*
 * Record page index operations over the page-number B-tree: finding and claiming room for a
 * record, stepping through record pages, and converting between 0-based record numbers and (page,
 * slot) by adding up the 16-bit counters in page order. FindPageForNewRecord and
 * TakeRoomForNewRecord remember where room was found in FRoomPath, FRoomSessionID and FRoomPageNo.
 * The next AddRecord or GiveBackRoom of the same session and page passes that path on, so the leaf
 * is reused instead of searched. Each of these calls clears FRoomPageNo first, so a remembered
 * path serves at most one follow-up. The record-number conversions walk leaf entries, so their
 * cost grows with the number of pages passed.
 */
#include "engine/index/btree_record_page_index.h"

#include "engine/core/zdb_exception.h"

namespace veltra {

// Only the current count decides and Added is ignored: with a limit of 3, a page holding 2 records
// accepts and one holding 3 does not.
bool TZDBBTreeRecordPageIndex::CanAddToPage(int32_t Value, int32_t) {
  return Value < FMaxRecordsOnPage;
}

bool TZDBBTreeRecordPageIndex::FindPageForNewRecord(int32_t SessionID, int32_t& PageNo) {
  // Cleared before the search, so a failed search leaves no stale claim for AddRecord to trust.
  FRoomPageNo = -1;
  if (!FindPageWithRoom(SessionID, 1, PageNo, &FRoomPath)) return false;
  FRoomSessionID = SessionID;
  FRoomPageNo = PageNo;
  return true;
}

bool TZDBBTreeRecordPageIndex::TakeRoomForNewRecord(int32_t SessionID, int32_t& PageNo) {
  FRoomPageNo = -1;
  // With Raise, the counter is raised by 1 on the leaf already read, so the record is counted
  // before it is written; GiveBackRoom undoes this.
  if (!FindPageWithRoom(SessionID, 1, PageNo, &FRoomPath, true)) return false;
  FRoomSessionID = SessionID;
  FRoomPageNo = PageNo;
  return true;
}

void TZDBBTreeRecordPageIndex::GiveBackRoom(int32_t SessionID, int32_t PageNo) {
  // Through the leaf the claim changed (no read from the file, so a give-back after a failed
  // read still works); a search from the root only when that leaf no longer fits.
  const bool known = FRoomPageNo == PageNo && FRoomSessionID == SessionID;
  FRoomPageNo = -1;
  // LowerCounterAt declines when the leaf no longer holds the entry there or the counter would
  // reach zero.
  if (known && LowerCounterAt(SessionID, PageNo, 1, FRoomPath)) return;
  // The general route sets the count to one less than the index holds; a page that held one record
  // drops to 0 and leaves the index.
  DeleteRecord(SessionID, PageNo, PageRecordCount(SessionID, PageNo) - 1);
}

void TZDBBTreeRecordPageIndex::AddRecord(int32_t SessionID, int32_t PageNo, int32_t AddCount) {
  const bool known = FRoomPageNo == PageNo && FRoomSessionID == SessionID;
  FRoomPageNo = -1;
  // The remembered path is passed only when it belongs to this session and page, and AddToPage
  // still checks that the leaf holds the entry.
  AddToPage(SessionID, PageNo, AddCount, known ? &FRoomPath : nullptr);
}

bool TZDBBTreeRecordPageIndex::GetFirstRecordPage(int32_t SessionID, int32_t& PageNo) {
  TZDBKeyPath path;
  if (!FirstPosition(SessionID, path, 20115)) return false;
  PageNo = ReadKey(SessionID, path, 20103);
  return true;
}

bool TZDBBTreeRecordPageIndex::GetLastRecordPage(int32_t SessionID, int32_t& PageNo) {
  TZDBKeyPath path;
  if (!LastPosition(SessionID, path, 20116)) return false;
  PageNo = ReadKey(SessionID, path, 20103);
  return true;
}

bool TZDBBTreeRecordPageIndex::GetNextRecordPage(int32_t SessionID, int32_t CurrentPageNo,
                                                 int32_t& NextPageNo) {
  TZDBKeyPath path;
  // A page the index does not list is an error here, unlike PageRecordCount, which answers 0.
  if (!FindPage(SessionID, CurrentPageNo, path, 20117))
    throw EZDBException(20104, "Invalid page number");
  if (!NextPosition(SessionID, path)) return false;
  NextPageNo = ReadKey(SessionID, path, 20103);
  return true;
}

bool TZDBBTreeRecordPageIndex::GetPriorRecordPage(int32_t SessionID, int32_t CurrentPageNo,
                                                  int32_t& PriorPageNo) {
  TZDBKeyPath path;
  if (!FindPage(SessionID, CurrentPageNo, path, 20117))
    throw EZDBException(20105, "Invalid page number");
  if (!PriorPosition(SessionID, path)) return false;
  PriorPageNo = ReadKey(SessionID, path, 20103);
  return true;
}

void TZDBBTreeRecordPageIndex::GetRecordByRecNo(int32_t SessionID, int64_t RecNo, int32_t& PageNo,
                                                int32_t& RecNoOnPage) {
  // Without this check, a negative RecNo would satisfy the first comparison and land on the first
  // page with a negative slot.
  if (RecNo < 0) throw EZDBException(20089, "Invalid record number %d", {RecNo});
  TZDBKeyPath path;
  bool found = false;
  if (FirstPosition(SessionID, path, 20115)) {
    int64_t before = 0;  // records on the pages passed
    // Counters 3, 5, 2 and RecNo 6: the first page fails (6 < 3 is false) and before becomes 3;
    // the second matches (6 < 8), giving slot 6 - 3 = 3.
    WalkEntries(SessionID, path, true, [&](int32_t page_no, int32_t counter) {
      if (RecNo < before + counter) {
        PageNo = page_no;
        RecNoOnPage = static_cast<int32_t>(RecNo - before);
        found = true;
        return false;
      }
      before += counter;
      return true;
    });
  }
  // This is also reached on an empty tree or when RecNo equals the total: with counters 3, 5, 2,
  // RecNo 10 raises 20113.
  if (!found) throw EZDBException(20113, "Cannot set RecNo greater than RecordCount");
}

void TZDBBTreeRecordPageIndex::GetRecNoByRecord(int32_t SessionID, int32_t PageNo,
                                                int32_t RecNoOnPage, int64_t& RecNo) {
  TZDBKeyPath path;
  if (!FindPage(SessionID, PageNo, path, 20117)) throw EZDBException(20114, "Invalid page number");
  int64_t before = 0;
  bool own = true;
  // The walk goes backwards from PageNo's own entry, whose counter is visited first and skipped.
  // With counters 3, 5, 2 and the third page, before = 8, and slot 1 gives RecNo 9.
  WalkEntries(SessionID, path, false, [&](int32_t, int32_t counter) {
    if (!own) before += counter;
    own = false;
    return true;
  });
  RecNo = before + RecNoOnPage;
}

int32_t TZDBBTreeRecordPageIndex::PageRecordCount(int32_t SessionID, int32_t PageNo) {
  TZDBKeyPath path;
  // The root test comes first, so a tree without a root answers 0 instead of FindPage raising
  // 20117.
  if (RootPageNo() < 0 || !FindPage(SessionID, PageNo, path, 20117)) return 0;
  int32_t count = 0;
  // The first entry visited is PageNo's own, where FindPage left the path, so the walk stops after
  // one visit.
  WalkEntries(SessionID, path, true, [&](int32_t, int32_t counter) {
    count = counter;
    return false;
  });
  return count;
}

int64_t TZDBBTreeRecordPageIndex::Validate(int32_t SessionID, int64_t StoredRecordCount) {
  TZDBKeyPath path;
  int64_t sum = 0;
  if (FirstPosition(SessionID, path, 20115))
    WalkEntries(SessionID, path, true, [&](int32_t, int32_t counter) {
      sum += counter;
      return true;
    });
  if (sum != StoredRecordCount)
    throw EZDBException(20292,
                        "Invalid table RecordPageIndex or MostUpdated. "
                        "RecordPageIndex.RecordCount=%d, MostUpdated.RecordCount=%d",
                        {sum, StoredRecordCount});
  return sum;
}

}  // namespace veltra
