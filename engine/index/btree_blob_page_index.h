// TZDBBTreeBlobPageIndex: every blob page of a table with the bytes allocated on it, and the
// search for a page with room for a BLOB part. Owned by the disk BLOB manager.
#pragma once

#include <cstdint>

#include "engine/index/btree_page_index.h"

namespace veltra {

class TZDBBTreeBlobPageIndex : public TZDBBTreePageIndex {
 public:
  using TZDBBTreePageIndex::TZDBBTreePageIndex;

  // Value + Added < PageDataSize - 2.
  bool CanAddToPage(int32_t Value, int32_t Added) override;

  bool FindPageForNewBlob(int32_t SessionID, int32_t BlobSize, int32_t& PageNo);
  void AddBlob(int32_t SessionID, int32_t BlobSize, int32_t PageNo);
  // Subtracts BlobSize; a counter that reaches 0 removes the page. Taking more than the page
  // holds raises 20109 (the counter never wraps).
  void DeleteBlob(int32_t SessionID, int32_t BlobSize, int32_t PageNo);
  // The page's counter, or -1 when the page is not indexed.
  int32_t GetBlobPageAllocatedSpace(int32_t SessionID, int32_t PageNo);
};

}  // namespace veltra
