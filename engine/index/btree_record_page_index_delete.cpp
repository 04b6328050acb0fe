// TZDBBTreeRecordPageIndex::DeleteRecord: a page's counter lowered after a record left it,
// starting from the leaf of the delete before when nothing has restructured the tree since.
#include "engine/core/zdb_exception.h"
#include "engine/index/btree_page_format.h"
#include "engine/index/btree_record_page_index.h"

namespace veltra {

using btree_format::LoadI32;
using btree_format::StoreU16;

void TZDBBTreeRecordPageIndex::DeleteRecord(int32_t SessionID, int32_t PageNo, int32_t NewItemCount,
                                            bool KeepLeaf) {
  FRoomPageNo = -1;
  if (!KeepLeaf) {
    FDeleteLeaf.LeafPageNo = -1;
  } else if (NewItemCount > 0 && NewItemCount <= 0xFFFF &&
             SetCounterOnKeptLeaf(SessionID, PageNo, NewItemCount)) {
    return;
  }
  if (RootPageNo() < 0) throw EZDBException(20110, "Invalid page number");
  TZDBKeyPath path;
  if (!FindPage(SessionID, PageNo, path, 20110)) throw EZDBException(20111, "Invalid page number");
  if (NewItemCount < 0 || NewItemCount > 0xFFFF)
    throw EZDBException(20082, "Invalid record count %d on page. PageNo=%d",
                        {NewItemCount, PageNo});
  SetPageCounter(SessionID, PageNo, NewItemCount, path);
  // A page left empty went from the tree: that changed its structure, nothing to keep.
  if (KeepLeaf && NewItemCount > 0) {
    const TZDBKeyPathItem& leaf = path.Items[path.Count - 1];
    FDeleteLeaf = Keep(SessionID, leaf.PageNo, leaf.EntryNo);
  }
}

bool TZDBBTreeRecordPageIndex::SetCounterOnKeptLeaf(int32_t SessionID, int32_t PageNo,
                                                    int32_t NewItemCount) {
  const TKeptLeaf& kept = FDeleteLeaf;
  if (!Holds(kept, SessionID)) return false;
  TZDBBTreePagePtr leaf = FTree->GetPage(SessionID, kept.LeafPageNo);
  const int32_t n = leaf->EntryCount();
  if (!leaf->IsLeaf() || n <= 0) return false;
  // Pages are mostly met in order: the kept entry or the one after it. Otherwise the leaf is
  // searched when its keys bracket the page number.
  int32_t entry = -1;
  for (int32_t e = kept.EntryNo; e >= 0 && e < n && e <= kept.EntryNo + 1; ++e) {
    if (LoadI32(leaf->GetPKey(e)) == PageNo) {
      entry = e;
      break;
    }
  }
  if (entry < 0) {
    if (LoadI32(leaf->GetPKey(0)) > PageNo || LoadI32(leaf->GetPKey(n - 1)) < PageNo) return false;
    int32_t lo = 0;
    int32_t hi = n - 1;
    while (lo <= hi && entry < 0) {
      const int32_t middle = lo + (hi - lo) / 2;
      const int32_t key = LoadI32(leaf->GetPKey(middle));
      if (key < PageNo)
        lo = middle + 1;
      else if (key > PageNo)
        hi = middle - 1;
      else
        entry = middle;
    }
    if (entry < 0) return false;
  }
  // As SetPageCounter: room freed on a page is for the next search for room to find.
  ForgetLastLeaf();
  uint8_t counter[2];
  StoreU16(counter, static_cast<uint16_t>(NewItemCount));
  leaf->UpdateReference(entry, counter);
  FDeleteLeaf.EntryNo = entry;
  return true;
}

}  // namespace veltra
