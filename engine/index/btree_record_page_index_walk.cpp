// TZDBBTreeRecordPageIndex's walk over the record pages that keeps its place in the leaves
// between steps, and the stamp of a kept leaf.
#include "engine/index/btree_page_format.h"
#include "engine/index/btree_record_page_index.h"

namespace veltra {

using btree_format::LoadI32;
using btree_format::StoreI32;

// The stamp records everything Holds compares later, so a kept position can be checked without
// reading the tree.
TZDBBTreeRecordPageIndex::TKeptLeaf TZDBBTreeRecordPageIndex::Keep(int32_t SessionID,
                                                                   int32_t LeafPageNo,
                                                                   int32_t EntryNo) const {
  return {LeafPageNo,        EntryNo, SessionID, RootPageNo(), LPageManager->ChangesGeneration(),
          StructureChanges()};
}

bool TZDBBTreeRecordPageIndex::Holds(const TKeptLeaf& Kept, int32_t SessionID) const {
  // LeafPageNo -1 means nothing is kept, so setting it to -1 alone invalidates a kept position.
  return Kept.LeafPageNo >= 0 && Kept.SessionID == SessionID && Kept.RootPageNo == RootPageNo() &&
         Kept.Generation == LPageManager->ChangesGeneration() &&
         Kept.Structure == StructureChanges();
}

bool TZDBBTreeRecordPageIndex::FirstPageOfWalk(int32_t SessionID, int32_t& PageNo) {
  // Cleared first, so an empty tree or a raise leaves no walk for NextPageOfWalk to continue.
  FWalk.LeafPageNo = -1;
  TZDBKeyPath path;
  if (!FirstPosition(SessionID, path, 20115)) return false;
  PageNo = ReadKey(SessionID, path, 20103);
  const TZDBKeyPathItem& leaf = path.Items[path.Count - 1];
  FWalk = Keep(SessionID, leaf.PageNo, leaf.EntryNo);
  return true;
}

bool TZDBBTreeRecordPageIndex::NextPageOfWalk(int32_t SessionID, int32_t PageNo,
                                              int32_t& NextPageNo) {
  if (Holds(FWalk, SessionID)) {
    TZDBBTreePagePtr leaf = FTree->GetPage(SessionID, FWalk.LeafPageNo);
    const int32_t n = leaf->EntryCount();
    const int32_t e = FWalk.EntryNo;
    // Even with the stamp standing, the page must still be a leaf with PageNo at the kept entry. A
    // caller asking about another page falls through to the search.
    if (leaf->IsLeaf() && e >= 0 && e < n && LoadI32(leaf->GetPKey(e)) == PageNo) {
      if (e + 1 < n) {
        NextPageNo = LoadI32(leaf->GetPKey(e + 1));
        FWalk.EntryNo = e + 1;
        return true;
      }
      const int32_t right = leaf->RightPageNo();
      // With no right neighbour, PageNo was the last page, and the walk ends without a search.
      if (right == -1) return false;
      TZDBBTreePagePtr next = FTree->GetPage(SessionID, right);
      // The neighbour is used only when it is a non-empty leaf that links back to this leaf;
      // otherwise the search below decides.
      if (next->IsLeaf() && next->EntryCount() > 0 && next->LeftPageNo() == leaf->PageNo()) {
        NextPageNo = LoadI32(next->GetPKey(0));
        FWalk.LeafPageNo = right;
        FWalk.EntryNo = 0;
        return true;
      }
    }
  }
  // The fallback searches from the root with PageNo as a 4-byte key under scGreater. The position
  // found is kept, so later steps can again go by the leaf.
  FWalk.LeafPageNo = -1;
  uint8_t key[4];
  StoreI32(key, PageNo);
  TZDBKeyPath path;
  if (!FTree->FindByCondition(SessionID, true, key, scGreater, path)) return false;
  const TZDBKeyPathItem& item = path.Items[path.Count - 1];
  NextPageNo = LoadI32(FTree->GetLeafPage(SessionID, path, 20103)->GetPKey(item.EntryNo));
  FWalk = Keep(SessionID, item.PageNo, item.EntryNo);
  return true;
}

}  // namespace veltra
