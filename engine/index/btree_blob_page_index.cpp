/*
 * Keeps a byte counter for each blob page on top of the inherited B-tree page index. The methods
 * here only adapt the blob calls to that index: finding a page with room, adding a blob's size to
 * a page, subtracting it, and reading a page's counter. DeleteBlob validates the page and the
 * amount before writing the new counter.
 */
#include "engine/index/btree_blob_page_index.h"

#include "engine/core/zdb_exception.h"

namespace veltra {

bool TZDBBTreeBlobPageIndex::CanAddToPage(int32_t Value, int32_t Added) {
  // The sum is widened to 64 bits so that values near INT32_MAX cannot wrap. For example, with a
  // data size of 100, Value 90 plus Added 8 gives 98, which is not below 98, so the page is
  // refused.
  return static_cast<int64_t>(Value) + Added < LPageManager->PageDataSize() - 2;
}

bool TZDBBTreeBlobPageIndex::FindPageForNewBlob(int32_t SessionID, int32_t BlobSize,
                                                int32_t& PageNo) {
  return FindPageWithRoom(SessionID, BlobSize, PageNo);
}

void TZDBBTreeBlobPageIndex::AddBlob(int32_t SessionID, int32_t BlobSize, int32_t PageNo) {
  AddToPage(SessionID, PageNo, BlobSize);
}

void TZDBBTreeBlobPageIndex::DeleteBlob(int32_t SessionID, int32_t BlobSize, int32_t PageNo) {
  if (RootPageNo() < 0) throw EZDBException(20110, "Invalid page number");
  TZDBKeyPath path;
  if (!FindPage(SessionID, PageNo, path, 20110)) throw EZDBException(20111, "Invalid page number");
  const int32_t current = ReadCounter(SessionID, path, 20107);
  // An empty counter is reported before the size check, so removing anything from a page at 0
  // raises 20112 rather than 20109.
  if (current == 0) throw EZDBException(20112, "Index error: page is empty");
  if (BlobSize < 0 || BlobSize > current)
    throw EZDBException(20109,
                        "Cannot remove data item from page. PageNo=%d, allocated %d, removing %d",
                        {PageNo, current, BlobSize});
  SetPageCounter(SessionID, PageNo, current - BlobSize, path);
}

int32_t TZDBBTreeBlobPageIndex::GetBlobPageAllocatedSpace(int32_t SessionID, int32_t PageNo) {
  TZDBKeyPath path;
  if (!FindPage(SessionID, PageNo, path, 20117)) return -1;
  return ReadCounter(SessionID, path, 20107);
}

}  // namespace veltra
