// TZDBBTree's removal of an entry from a leaf without restructuring the tree: the leaf a
// descent reached, or one the caller remembers from a removal just before.
#include "engine/index/btree.h"
#include "engine/index/btree_page.h"

namespace veltra {

bool TZDBBTree::RemoveFromLeaf(int32_t SessionID, TZDBBTreePage& Leaf, const uint8_t* Key,
                               const uint8_t* Reference) {
  // Any entry with Key on the leaf; keys of one integer column compare inline, straight from
  // the entries.
  int32_t lo = 0;
  int32_t hi = Leaf.EntryCount() - 1;
  int32_t found = -1;
  const uint8_t* first_key = LKeyRef->IsSingleInt32Key() && hi >= 0 ? Leaf.GetPKey(0) : nullptr;
  const int64_t stride = first_key != nullptr ? Leaf.EntrySize() : 0;
  // Integer keys are mostly spread evenly over a leaf (record numbers, dates): the first
  // probes go where the key's value says it lies between the bounds, which finds it in one or
  // two probes instead of a halving per level; the halving takes over on small ranges.
  int32_t guesses = first_key != nullptr ? 3 : 0;
  const int64_t rank = first_key != nullptr ? LKeyRef->SingleInt32Rank(Key) : 0;
  while (lo <= hi && found < 0) {
    int32_t middle = lo + (hi - lo) / 2;
    if (guesses > 0 && hi - lo >= 8) {
      --guesses;
      const int64_t low = LKeyRef->SingleInt32Rank(first_key + lo * stride);
      const int64_t high = LKeyRef->SingleInt32Rank(first_key + hi * stride);
      if (low < rank && rank < high)
        middle = lo + static_cast<int32_t>((rank - low) * (hi - lo) / (high - low));
    }
    const int32_t c = first_key != nullptr
                          ? LKeyRef->CompareSingleInt32Keys(Key, first_key + middle * stride)
                          : LKeyRef->CompareShortKeys(Key, Leaf.GetPKey(middle), true, SessionID,
                                                      nullptr, Leaf.GetPReference(middle));
    if (c < 0)
      hi = middle - 1;
    else if (c > 0)
      lo = middle + 1;
    else
      found = middle;
  }
  if (found < 0 ||
      TZDBBTreeKeyRef::CompareReferences(Reference, Leaf.GetPReference(found),
                                         LKeyRef->ReferenceSize()) != 0 ||
      !(Leaf.IsRoot() || !Leaf.IsUnderfullWith(Leaf.EntryCount() - 1)))
    return false;
  Leaf.RemoveEntry(found);
  Leaf.MarkDirty();
  return true;
}

bool TZDBBTree::DeleteEntryOnLeaf(int32_t SessionID, int32_t LeafPageNo, const uint8_t* Key,
                                  const uint8_t* Reference) {
  if (LeafPageNo < 0) return false;
  TZDBBTreePagePtr leaf = GetPage(SessionID, LeafPageNo);
  if (!leaf->IsLeaf() || leaf->EntryCount() == 0) return false;
  return RemoveFromLeaf(SessionID, *leaf, Key, Reference);
}

}  // namespace veltra
