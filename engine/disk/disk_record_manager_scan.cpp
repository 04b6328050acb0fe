// TZDBDiskRecordManager::CollectStoredAhead: a pass over the stored records that tests each
// where it lies on its page, so that records that do not pass are never decoded.
#include "engine/core/zdb_exception.h"
#include "engine/disk/disk_record_manager.h"
#include "engine/index/btree_record_page_index.h"
#include "engine/storage/small_record_page.h"
#include "engine/tables/cursor_expression.h"

namespace veltra {

TZDBPageHolder TZDBDiskRecordManager::PageAfter(int32_t SessionID, const TZDBNavigationInfo& Nav,
                                                TZDBPageItemID& ID) {
  TZDBPageHolder page;
  if (Nav.FirstPosition) {
    int32_t page_no = -1;
    if (!FRecordPageIndex->FirstPageOfWalk(SessionID, page_no)) return {};
    page = TakeNavigationPage(SessionID, page_no);
    if (!page || !IsValidRecordPage(page.get())) return {};
    View(page.get()).GetFirstRecordID(ID);
  } else {
    const TZDBPageItemID from = Nav.RecordID;
    page = TakeNavigationPage(SessionID, from.PageNo);
    if (!page || !IsValidRecordPage(page.get())) return {};
    ID = from;
    if (!View(page.get()).GetNextRecordID(ID)) {
      page.Reset();
      int32_t next = -1;
      // The pass holds the table's locks throughout: the index walk keeps its place.
      if (!FRecordPageIndex->NextPageOfWalk(SessionID, from.PageNo, next)) return {};
      if (next <= from.PageNo)
        throw EZDBException(20311, "Record page index is damaged. PageNo=%d", {next});
      page = TZDBPageHolder(LPageManager, LPageManager->GetPage(SessionID, next, ptTableRecord));
      if (!IsValidRecordPage(page.get())) throw EZDBException(20146, "Record not found");
      View(page.get()).GetFirstRecordID(ID);
    }
  }
  return page;
}

int32_t TZDBDiskRecordManager::CollectStoredAhead(int32_t SessionID, TZDBNavigationInfo& Nav,
                                                  const TZDBRecordPredicate& Test,
                                                  std::vector<TZDBPageItemID>& IDs) {
  VELTRA_ASSERT_LOCK_HELD(OwnerLockHeld());
  if (FSkipDamaged) return -1;
  if (FRecordCount == 0 || Nav.LastPosition) return 0;
  TZDBPageItemID id;
  TZDBPageHolder page = PageAfter(SessionID, Nav, id);
  if (!page) return 0;
  int32_t tested = 0;
  TZDBPageItemID last;
  // A single comparison is made in place, without a call of the test per record.
  TZDBRecordPredicate::TSingleComparison single;
  if (Test.IsSingleComparison(single)) {
    View(page.get())
        .ForEachRecordFrom(id.PageItemNo, [&](const TZDBPageItemID& At, const uint8_t* Stored) {
          ++tested;
          if (single.Passes(Stored)) IDs.push_back(At);
          last = At;
        });
  } else {
    View(page.get())
        .ForEachRecordFrom(id.PageItemNo, [&](const TZDBPageItemID& At, const uint8_t* Stored) {
          ++tested;
          if (Test.Passes(Stored)) IDs.push_back(At);
          last = At;
        });
  }
  if (tested == 0) throw EZDBException(20145, "Record not found");
  Nav.RecordID = last;
  Nav.FirstPosition = false;
  Nav.LastPosition = false;
  Nav.GetRecordResult = grrOK;
  return tested;
}

}  // namespace veltra
