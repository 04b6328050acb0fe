// The record manager's walk past damage, for a table opened for repair: every record that can
// still be read is reached, in physical order, and what could not be read is counted.
#include "engine/core/zdb_exception.h"
#include "engine/disk/disk_record_manager.h"

namespace veltra {

TZDBPageHolder TZDBDiskRecordManager::TakeReadablePage(int32_t SessionID, int32_t PageNo) {
  TZDBPageHolder page;
  try {
    page = TakeNavigationPage(SessionID, PageNo);
  } catch (const EZDBException&) {
    // A checksum that does not match, a page that cannot be decrypted or read.
    return {};
  }
  if (!page || page->PageType() != ptTableRecord || page->ObjectID() != FTableID ||
      !IsValidRecordPage(page.get()))
    return {};
  return page;
}

void TZDBDiskRecordManager::NextSkippingDamage(int32_t SessionID, TZDBNavigationInfo& Nav) {
  if (Nav.LastPosition) return AnswerEnd(Nav, grrEOF);
  int32_t page_no = -1;
  TZDBPageItemID id;
  // Whether the walk stands on a record of page_no (then the next slot follows) or enters the
  // page afresh (then its first record does, and an unreadable page counts as skipped).
  bool on_page = false;
  if (Nav.FirstPosition) {
    if (!FRecordPageIndex->GetFirstRecordPage(SessionID, page_no)) return AnswerEnd(Nav, grrEOF);
  } else {
    id = Nav.RecordID;
    page_no = id.PageNo;
    on_page = true;
  }
  for (;;) {
    TZDBPageHolder page = TakeReadablePage(SessionID, page_no);
    if (page) {
      TZDBSmallRecordPage view = View(page.get());
      bool have = false;
      if (on_page) {
        have = view.GetNextRecordID(id);
      } else if (view.GetRecordCount() > 0) {
        view.GetFirstRecordID(id);
        have = true;
      }
      while (have) {
        try {
          AnswerRecord(view, id, Nav, 20145);
          return;
        } catch (const Exception&) {
          // The record's bytes do not decode: it is left out, the walk goes on.
          ++FSkippedRecords;
        }
        have = view.GetNextRecordID(id);
      }
    } else if (!on_page) {
      FSkippedRecords += FRecordPageIndex->PageRecordCount(SessionID, page_no);
    }
    page.Reset();
    if (!NextIndexedPage(SessionID, page_no, page_no)) return AnswerEnd(Nav, grrEOF);
    on_page = false;
  }
}

}  // namespace veltra
