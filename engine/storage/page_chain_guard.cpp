/*
 * Checks each page number that a walk of an internal file's chain meets. Numbers are checked for
 * bounds and map pages against the database file's page count, worked out once per guard from the
 * file's size. Repeats are then caught through the set of numbers already met.
 */
#include "engine/storage/page_chain_guard.h"

#include "engine/core/zdb_exception.h"
#include "engine/storage/database_file.h"
#include "engine/storage/disk_page_manager.h"

namespace veltra {

TZDBPageChainGuard::TZDBPageChainGuard(TZDBDiskPageManager* page_manager, int32_t link_error_code,
                                       int32_t cycle_error_code)
    : LPageManager(page_manager),
      FLinkErrorCode(link_error_code),
      FCycleErrorCode(cycle_error_code) {}

int64_t TZDBPageChainGuard::FilePageCount() {
  if (FFilePageCount < 0) {
    // The file's size, not the header's page count: the header copy may be older than a
    // growth by another process, while the size is what can actually be read.
    const int64_t bytes =
        LPageManager->DatabaseFile()->GetSize() - LPageManager->OffsetToFirstPage();
    const int64_t page_size = LPageManager->PageSize();
    // Whole pages only: a partial last page is not counted; for example, 10000 bytes after the
    // first page's offset with 4096-byte pages gives 2.
    FFilePageCount = bytes <= 0 || page_size <= 0 ? 0 : bytes / page_size;
  }
  return FFilePageCount;
}

void TZDBPageChainGuard::Enter(int32_t page_no, int32_t from_page_no) {
  const int64_t count = FilePageCount();
  if (page_no < 0 || page_no >= count || LPageManager->IsMapPage(page_no)) {
    throw EZDBException(FLinkErrorCode,
                        "Invalid internal file page %d (reached from page %d). Page count: %d. "
                        "Probably database is corrupted and needs repair.",
                        {page_no, from_page_no, count});
  }
  EnterAllocated(page_no, from_page_no);
}

void TZDBPageChainGuard::EnterAllocated(int32_t page_no, int32_t from_page_no) {
  // insert reports false for a number already in the set, which is how a cycle is found.
  if (!FSeen.insert(page_no).second) {
    throw EZDBException(FCycleErrorCode,
                        "Internal file page chain is damaged: page %d is reached again from page "
                        "%d. Probably database is corrupted and needs repair.",
                        {page_no, from_page_no});
  }
}

}  // namespace veltra
