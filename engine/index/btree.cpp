/*
 * Runs one B-tree whose pages come from a page manager and whose root is known only by
 * FRootPageNo, fetched afresh for every operation. Plain insert, delete, search, first/last and
 * integrity checks go to the root page's own methods. The rest walk the tree here. Descents by key
 * alone binary-search each node and fall back to the full key-and-reference routines whenever a
 * local check fails. A position is a TZDBKeyPath with one item per level, root first, each holding
 * a page number, an entry number and that page's entry count. NextPosition and PriorPosition move
 * such a path along the left/right page links, where -1 ends a level.
 */
#include "engine/index/btree.h"

#include <algorithm>

#include "engine/core/zdb_exception.h"
#include "engine/index/btree_page_format.h"

namespace veltra {

TZDBBTree::TZDBBTree(TZDBPageManager* PageManager, TZDBBTreeKeyRef* KeyRef, int32_t RootPageNo)
    : LPageManager(PageManager), LKeyRef(KeyRef), FRootPageNo(RootPageNo) {
  // Oversized keys are refused once here, so later operations need not check the key size against
  // the page.
  TZDBBTreePage::CheckKeyRefFitsPage(*KeyRef, PageManager->PageDataSize());
}

void TZDBBTree::CheckRoot() const {
  // A negative number (the constructor's default -1, or the value after DropTree) means the tree
  // has no root; every operation that goes through GetRootPage raises 20079 then.
  if (FRootPageNo < 0) throw EZDBException(20079, "Index error: invalid page number");
}

int32_t TZDBBTree::CreateRoot(int32_t SessionID) {
  TZDBBTreePage creator(LPageManager, LKeyRef);
  // A short-lived page object serves as a factory bound to this tree's page manager and key
  // reference; the page it adds is returned as a separate pointer.
  TZDBBTreePagePtr root = creator.AddIndexPage(SessionID);
  root->InitAsRoot();
  root->ZeroUnusedArea();
  // The tree knows its root only by this number, which is also returned to the caller.
  FRootPageNo = root->PageNo();
  return FRootPageNo;
}

TZDBBTreePagePtr TZDBBTree::GetPage(int32_t SessionID, int32_t PageNo) const {
  TZDBBTreePage fetcher(LPageManager, LKeyRef);
  return fetcher.GetIndexPage(SessionID, PageNo);
}

TZDBBTreePagePtr TZDBBTree::GetRootPage(int32_t SessionID) const {
  CheckRoot();
  TZDBBTreePagePtr root = GetPage(SessionID, FRootPageNo);
  // Catches a root number that names a page that is not a root, before any descent starts from it.
  if (!root->IsRoot())
    throw EZDBException(20073, "Index error: not a root page. PageNo=%d", {FRootPageNo});
  return root;
}

bool TZDBBTree::InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference) {
  TZDBKeyPath path;
  // The empty path is handed to the root page's descent to fill.
  return GetRootPage(SessionID)->InsertLeafEntry(SessionID, Key, Reference, path);
}

bool TZDBBTree::DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference) {
  TZDBKeyPath path;
  return GetRootPage(SessionID)->DeleteLeafEntry(SessionID, Key, Reference, path);
}

bool TZDBBTree::FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                          TZDBKeyPath& Position) {
  Position.Clear();
  return GetRootPage(SessionID)->FindEntry(SessionID, Key, Reference, Position);
}

bool TZDBBTree::FindEntryFrom(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                              TZDBKeyPath& Position) {
  // The fast path needs a filled path within bounds; the upper bound keeps Items from being read
  // past its end.
  if (Key != nullptr && Reference != nullptr && Position.Count > 0 &&
      Position.Count <= TZDBKeyPath::kMaxLevels) {
    TZDBKeyPathItem& item = Position.Items[Position.Count - 1];
    TZDBBTreePagePtr leaf = GetPage(SessionID, item.PageNo);
    // A leaf that is no longer a leaf, or whose entry count differs from the recorded one, shows
    // the tree changed since Position was made; an equal count is taken as unchanged.
    if (leaf->IsLeaf() && item.EntryCount > 0 && leaf->EntryCount() == item.EntryCount) {
      // Key and reference together name one entry: found in this leaf, it is the entry, and
      // the levels above it stay as they were.
      TZDBKeyPath place;
      if (leaf->FindPlaceOfEntry(SessionID, Key, Reference, place)) {
        // A search on one page yields a one-item path whose EntryNo is the entry's slot in this
        // leaf.
        item.EntryNo = place.Items[0].EntryNo;
        Position.ItemNo = Position.Count;
        return true;
      }
      // Past the leaf's last entry: the next leaf, when the same parent holds it (it is then
      // the parent's next child and the leaf's right neighbour).
      TZDBKeyPathItem* parent = Position.Count >= 2 ? &Position.Items[Position.Count - 2] : nullptr;
      const int32_t right = leaf->RightPageNo();
      // An EntryNo equal to the count means the pair sorts after every entry here. The parent test
      // means the leaf is not the parent's last child, so only the parent's EntryNo has to move,
      // e.g. from 2 to 3 of 5.
      if (place.Items[0].EntryNo == item.EntryCount && parent != nullptr && right != -1 &&
          parent->EntryNo + 1 < parent->EntryCount) {
        TZDBBTreePagePtr next = GetPage(SessionID, right);
        TZDBKeyPath next_place;
        // The back link is checked so a right number that leads to an unrelated page is not
        // followed.
        if (next->IsLeaf() && next->LeftPageNo() == item.PageNo && next->EntryCount() > 0 &&
            next->FindPlaceOfEntry(SessionID, Key, Reference, next_place)) {
          ++parent->EntryNo;
          item.PageNo = right;
          item.EntryNo = next_place.Items[0].EntryNo;
          item.EntryCount = next->EntryCount();
          Position.ItemNo = Position.Count;
          return true;
        }
      }
    }
  }
  // Any miss, or a Position that fails the checks, ends in a full search from the root; FindEntry
  // clears Position first.
  return FindEntry(SessionID, Key, Reference, Position);
}

bool TZDBBTree::FindByCondition(int32_t SessionID, bool First, const uint8_t* Key,
                                TZDBSearchCondition Operator, TZDBKeyPath& Position) {
  Position.Clear();
  return GetRootPage(SessionID)->FindByCondition(SessionID, First, Key, Operator, Position);
}

bool TZDBBTree::FindNearestEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                 bool GoForward, TZDBKeyPath& Position) {
  Position.Clear();
  // Position is filled whether or not the entry exists; the leaf's EntryNo is then the entry's
  // slot or the slot where it would go.
  const bool exact = GetRootPage(SessionID)->FindPlaceOfEntry(SessionID, Key, Reference, Position);
  TZDBKeyPathItem& leaf = Position.Items[Position.Count - 1];
  // Only an empty root leaf has no entries.
  if (leaf.EntryCount == 0) return false;  // an empty tree
  if (GoForward) {
    // For leaf keys 10, 20, 30 and an absent 25 the slot is 2, and entry 30 is already the first
    // after.
    if (!exact && leaf.EntryNo < leaf.EntryCount) return true;
    // An exact hit, or a slot past the end (3 for key 35 above), is clamped to the last entry,
    // here 2, so that NextPosition steps to the true next entry, possibly on the next leaf.
    leaf.EntryNo = std::min(leaf.EntryNo, leaf.EntryCount - 1);
    return NextPosition(SessionID, Position, 20069, 20070);
  }
  // Slot 0 means the entry before lies on an earlier leaf. Otherwise entry EntryNo-1 comes before
  // both an exact hit and an insertion slot.
  if (leaf.EntryNo == 0) return PriorPosition(SessionID, Position, 20069, 20071);
  --leaf.EntryNo;
  return true;
}

TZDBBTreePagePtr TZDBBTree::DescendByKey(int32_t SessionID, const uint8_t* Key, TZDBKeyPath& Path) {
  Path.Clear();
  TZDBBTreePagePtr page = GetRootPage(SessionID);
  while (!page->IsLeaf()) {
    const int32_t n = page->EntryCount();
    if (n == 0)
      throw EZDBException(20060, "Index error: empty index page. PageNo=%d", {page->PageNo()});
    // Keys of one integer column compare inline, straight from the entries.
    const uint8_t* first_key = LKeyRef->IsSingleInt32Key() ? page->GetPKey(0) : nullptr;
    const int64_t stride = first_key != nullptr ? page->EntrySize() : 0;
    auto compare = [&](int32_t Entry) {
      return first_key != nullptr ? LKeyRef->CompareSingleInt32Keys(Key, first_key + Entry * stride)
                                  : LKeyRef->CompareShortKeys(Key, page->GetPKey(Entry), false,
                                                              SessionID, nullptr, nullptr);
    };
    // The last child whose separator is not above Key (entry 0 has no separator). On the last
    // node of a level an ascending key goes to the last child after one comparison.
    int32_t lo = 1;
    int32_t hi = n;
    // On the rightmost node of a level, a Key not below the last separator skips the search: lo =
    // n, so the child is n-1. With n == 1 the search is empty anyway.
    if (n > 1 && page->RightPageNo() == -1 && compare(n - 1) >= 0) lo = n;
    // This finds the first separator in [1, n) above Key. With separators 10, 20, 30 at entries
    // 1..3 and Key 20, middle 2 gives lo 3, middle 3 gives hi 3, and the child is 2. Key 5 leaves
    // lo at 1, so the child is 0.
    while (lo < hi) {
      const int32_t middle = lo + (hi - lo) / 2;
      if (compare(middle) < 0)
        hi = middle;
      else
        lo = middle + 1;
    }
    const int32_t child = lo - 1;
    Path.AddItem(page->PageNo(), child, n);
    TZDBBTreePagePtr next = GetPage(SessionID, page->ChildPageNo(child));
    // A child page that calls itself a root means a corrupt child number; following it would loop
    // back to the top.
    if (next->IsRoot())
      throw EZDBException(20035, "Index error: invalid child page number. PageNo=%d EntryNo=%d",
                          {page->PageNo(), child});
    page = std::move(next);
  }
  return page;
}

bool TZDBBTree::InsertIntoLeaf(int32_t SessionID, TZDBBTreePagePtr Leaf, int32_t Position,
                               TZDBKeyPath& Path, const uint8_t* Key, const uint8_t* Reference) {
  // The nodes stay in the path for a split, the current level one past the parent, as a
  // descent leaves them.
  Path.ItemNo = Path.Count;
  // Split is told whether the new entry is now the leaf's last, e.g. Position 5 after 5 entries
  // became 6.
  Leaf->InsertEntry(Position, Key, Reference);
  if (Leaf->IsOverflown()) {
    Leaf->Controller().Split(SessionID, Path, Position == Leaf->EntryCount() - 1);
    return true;
  }
  // Only a leaf that did not split is marked dirty here.
  Leaf->MarkDirty();
  return false;
}

void TZDBBTree::InsertLeafEntryAfterEqualKeys(int32_t SessionID, const uint8_t* Key,
                                              const uint8_t* Reference) {
  TZDBKeyPath path;
  TZDBBTreePagePtr leaf = DescendByKey(SessionID, Key, path);
  const int32_t n = leaf->EntryCount();
  auto compare = [&](const TZDBBTreePage& Page, int32_t Entry) {
    return LKeyRef->CompareShortKeys(Key, Page.GetPKey(Entry), true, SessionID, nullptr,
                                     Page.GetPReference(Entry));
  };
  const uint16_t reference_size = LKeyRef->ReferenceSize();
  // One past the last entry not above Key; on the last leaf an ascending key is placed after
  // its last entry by one comparison.
  int32_t lo = 0;
  int32_t hi = n;
  // Holds the sign of Key against entry lo-1 once the place is known; it stays 1 when there is no
  // entry before.
  int32_t before = 1;  // Key against the entry before the place (1: above it, or none)
  bool above_last = false;
  // The fast path takes c >= 0, so a Key equal to the last entry also lands after it; before then
  // records the equality, and the reference check below still applies.
  if (n > 0 && leaf->RightPageNo() == -1) {
    const int32_t c = compare(*leaf, n - 1);
    if (c >= 0) {
      lo = n;
      before = c;
      above_last = true;
    }
  }
  // The upper bound: the first entry whose key is above Key, or n.
  while (lo < hi) {
    const int32_t middle = lo + (hi - lo) / 2;
    if (compare(*leaf, middle) < 0)
      hi = middle;
    else
      lo = middle + 1;
  }
  if (!above_last && lo > 0) before = compare(*leaf, lo - 1);
  bool after_equal_keys = true;
  // After an equal key the new reference must sort above the last equal entry's reference. With
  // equal-key references 5 and 9, reference 12 goes here, while 7 falls back to the full
  // insertion.
  if (lo > 0 && before == 0) {
    after_equal_keys = TZDBBTreeKeyRef::CompareReferences(Reference, leaf->GetPReference(lo - 1),
                                                          reference_size) > 0;
  } else if (lo == 0 && leaf->LeftPageNo() != -1) {
    // Equal keys may end on the leaf to the left.
    TZDBBTreePagePtr left = GetPage(SessionID, leaf->LeftPageNo());
    const int32_t last = left->EntryCount() - 1;
    if (!left->IsLeaf() || last < 0)
      after_equal_keys = false;
    else if (compare(*left, last) == 0)
      after_equal_keys = TZDBBTreeKeyRef::CompareReferences(Reference, left->GetPReference(last),
                                                            reference_size) > 0;
  }
  if (!after_equal_keys) {
    // The hold on the leaf is dropped before the full insertion descends again from the root.
    leaf.reset();
    InsertLeafEntry(SessionID, Key, Reference);
    return;
  }
  // DescendByKey left only the nodes in path, which is what InsertIntoLeaf expects.
  InsertIntoLeaf(SessionID, std::move(leaf), lo, path, Key, Reference);
}

bool TZDBBTree::FindKeyPlace(int32_t SessionID, const uint8_t* Key, TZDBKeyPath& Position) {
  TZDBBTreePagePtr page = DescendByKey(SessionID, Key, Position);
  const int32_t n = page->EntryCount();
  // Keys of one integer column compare inline, straight from the entries.
  const bool inline_keys = LKeyRef->IsSingleInt32Key();
  auto compare = [&](const TZDBBTreePage& Leaf, int32_t Entry) {
    return inline_keys ? LKeyRef->CompareSingleInt32Keys(Key, Leaf.GetPKey(Entry))
                       : LKeyRef->CompareShortKeys(Key, Leaf.GetPKey(Entry), true, SessionID,
                                                   nullptr, Leaf.GetPReference(Entry));
  };
  // The first entry above Key; on the last leaf of the tree an ascending key is placed after
  // its last entry by one comparison.
  int32_t lo = 0;
  int32_t hi = n;
  bool above_last = false;
  // Unlike the insertion path this needs strictly above (> 0): an equal last key must still be
  // reported as found below.
  if (n > 0 && page->RightPageNo() == -1 && compare(*page, n - 1) > 0) {
    lo = n;
    above_last = true;
  }
  while (lo < hi) {
    const int32_t middle = lo + (hi - lo) / 2;
    if (compare(*page, middle) < 0)
      hi = middle;
    else
      lo = middle + 1;
  }
  // After the upper bound, only entry lo-1 can equal Key.
  if (lo > 0 && !above_last && compare(*page, lo - 1) == 0) {
    Position.AddItem(page->PageNo(), lo - 1, n);
    return true;
  }
  if (lo == 0 && page->LeftPageNo() != -1) {
    bool equal = false;
    {
      TZDBBTreePagePtr left = GetPage(SessionID, page->LeftPageNo());
      equal =
          left->IsLeaf() && left->EntryCount() > 0 && compare(*left, left->EntryCount() - 1) == 0;
    }
    // Rare: the entry sits on the leaf to the left; the search by condition gives the whole
    // path to it.
    if (equal) return FindByCondition(SessionID, true, Key, scEqual, Position);
  }
  // On a miss the leaf item holds the insertion slot, which may be n, past the last entry.
  Position.AddItem(page->PageNo(), lo, n);
  return false;
}

bool TZDBBTree::DeleteUniqueLeafEntry(int32_t SessionID, const uint8_t* Key,
                                      const uint8_t* Reference, int32_t* LeafPageNo) {
  // Set first so that every path except the fast removal reports -1.
  if (LeafPageNo != nullptr) *LeafPageNo = -1;
  {
    TZDBKeyPath path;
    TZDBBTreePagePtr leaf = DescendByKey(SessionID, Key, path);
    if (RemoveFromLeaf(SessionID, *leaf, Key, Reference)) {
      if (LeafPageNo != nullptr) *LeafPageNo = leaf->PageNo();
      return true;
    }
  }
  // Not there (or on the leaf to the left), another entry with the key, or a leaf that must
  // merge: the search by key and reference does it.
  return DeleteLeafEntry(SessionID, Key, Reference);
}

bool TZDBBTree::InsertLeafEntryAt(int32_t SessionID, TZDBKeyPath& Place, const uint8_t* Key,
                                  const uint8_t* Reference) {
  if (Place.Count <= 0 || Place.Count > TZDBKeyPath::kMaxLevels) {
    InsertLeafEntry(SessionID, Key, Reference);
    return false;
  }
  // Copied because Place loses and may regain its last item below.
  const TZDBKeyPathItem item = Place.Items[Place.Count - 1];
  TZDBBTreePagePtr leaf = GetPage(SessionID, item.PageNo);
  const int32_t n = leaf->EntryCount();
  const int32_t p = item.EntryNo;
  // Root status must match the depth: a one-item path must name a root leaf, and a deeper one a
  // non-root leaf.
  bool fits = leaf->IsLeaf() && n == item.EntryCount && p >= 0 && p <= n &&
              (Place.Count == 1) == leaf->IsRoot();
  // The new entry must sort strictly between entries p-1 and p. This catches a leaf that changed
  // with its count unchanged, and sends equal pairs to the full insertion. With keys 10, 20, 30
  // and p = 2, key 25 fits.
  if (fits && p > 0)
    fits = LKeyRef->CompareShortKeys(Key, leaf->GetPKey(p - 1), true, SessionID, nullptr,
                                     leaf->GetPReference(p - 1)) > 0;
  if (fits && p < n)
    fits = LKeyRef->CompareShortKeys(Key, leaf->GetPKey(p), true, SessionID, nullptr,
                                     leaf->GetPReference(p)) < 0;
  if (!fits) {
    leaf.reset();
    InsertLeafEntry(SessionID, Key, Reference);
    return false;
  }
  // Decided before the insertion: the slot past the last entry of the tree's rightmost leaf.
  const bool append = p == n && leaf->RightPageNo() == -1;
  // InsertIntoLeaf needs the nodes alone.
  Place.DeleteLastItem();
  if (InsertIntoLeaf(SessionID, std::move(leaf), p, Place, Key, Reference) || !append) return false;
  // The node items are still right without a split; the leaf item gets the new entry, e.g. 7
  // entries become entry 7 of 8.
  Place.AddItem(item.PageNo, n, n + 1);
  return true;
}

TZDBBTreePagePtr TZDBBTree::EdgeLeaf(int32_t SessionID, bool First, TZDBKeyPath& Position) {
  Position.Clear();
  TZDBBTreePagePtr page = GetRootPage(SessionID);
  while (!page->IsLeaf()) {
    const int32_t n = page->EntryCount();
    // An empty node returns null with Position holding only the levels above it.
    if (n == 0) return nullptr;
    const int32_t child = First ? 0 : n - 1;
    Position.AddItem(page->PageNo(), child, n);
    TZDBBTreePagePtr next = GetPage(SessionID, page->ChildPageNo(child));
    if (next->IsRoot())
      throw EZDBException(20035, "Index error: invalid child page number. PageNo=%d EntryNo=%d",
                          {page->PageNo(), child});
    page = std::move(next);
  }
  const int32_t n = page->EntryCount();
  if (n == 0) return nullptr;
  Position.AddItem(page->PageNo(), First ? 0 : n - 1, n);
  return page;
}

bool TZDBBTree::GetFirstPosition(int32_t SessionID, TZDBKeyPath& Position) {
  Position.Clear();
  return GetRootPage(SessionID)->GetFirstPosition(SessionID, Position);
}

bool TZDBBTree::GetLastPosition(int32_t SessionID, TZDBKeyPath& Position) {
  Position.Clear();
  return GetRootPage(SessionID)->GetLastPosition(SessionID, Position);
}

bool TZDBBTree::NextPosition(int32_t SessionID, TZDBKeyPath& Position, int32_t EmptyPathCode,
                             int32_t MissingPageCode) {
  if (Position.Count <= 0 || Position.Count > TZDBKeyPath::kMaxLevels)
    throw EZDBException(EmptyPathCode, "Index error: invalid position");
  int32_t level = Position.Count - 1;
  // Finds the deepest level not yet at its last entry. With root at 1 of 3 and leaf at 4 of 5 it
  // is the leaf; with the leaf at 4 of 5 it is the root.
  while (level >= 0 && Position.Items[level].EntryNo >= Position.Items[level].EntryCount - 1)
    --level;
  // Every level at its last entry: the path is at the end of the tree.
  if (level < 0) return false;
  ++Position.Items[level].EntryNo;
  // Every deeper level moves to the right neighbour of the page recorded there.
  for (int32_t k = level + 1; k < Position.Count; ++k) {
    TZDBKeyPathItem& item = Position.Items[k];
    TZDBBTreePagePtr page = GetPage(SessionID, item.PageNo);
    const int32_t right = page->RightPageNo();
    if (right == -1) throw EZDBException(MissingPageCode, "Index error: invalid page number");
    TZDBBTreePagePtr neighbour = GetPage(SessionID, right);
    // The neighbour must link back, be of the same kind and hold entries, or the level links are
    // broken.
    if (neighbour->LeftPageNo() != item.PageNo || neighbour->IsLeaf() != page->IsLeaf() ||
        neighbour->EntryCount() == 0)
      throw EZDBException(MissingPageCode, "Index error: invalid page number");
    item.PageNo = right;
    item.EntryNo = 0;
    item.EntryCount = neighbour->EntryCount();
  }
  return true;
}

bool TZDBBTree::PriorPosition(int32_t SessionID, TZDBKeyPath& Position, int32_t EmptyPathCode,
                              int32_t MissingPageCode) {
  if (Position.Count <= 0 || Position.Count > TZDBKeyPath::kMaxLevels)
    throw EZDBException(EmptyPathCode, "Index error: invalid position");
  int32_t level = Position.Count - 1;
  while (level >= 0 && Position.Items[level].EntryNo < 1) --level;
  if (level < 0) return false;
  --Position.Items[level].EntryNo;
  for (int32_t k = level + 1; k < Position.Count; ++k) {
    TZDBKeyPathItem& item = Position.Items[k];
    TZDBBTreePagePtr page = GetPage(SessionID, item.PageNo);
    const int32_t left = page->LeftPageNo();
    if (left == -1) throw EZDBException(MissingPageCode, "Index error: invalid page number");
    TZDBBTreePagePtr neighbour = GetPage(SessionID, left);
    if (neighbour->RightPageNo() != item.PageNo || neighbour->IsLeaf() != page->IsLeaf() ||
        neighbour->EntryCount() == 0)
      throw EZDBException(MissingPageCode, "Index error: invalid page number");
    item.PageNo = left;
    item.EntryCount = neighbour->EntryCount();
    item.EntryNo = item.EntryCount - 1;
  }
  return true;
}

TZDBBTreePagePtr TZDBBTree::GetLeafPage(int32_t SessionID, const TZDBKeyPath& Position,
                                        int32_t EmptyPathCode) const {
  if (Position.Count <= 0 || Position.Count > TZDBKeyPath::kMaxLevels)
    throw EZDBException(EmptyPathCode, "Index error: invalid position");
  const TZDBKeyPathItem& item = Position.Items[Position.Count - 1];
  TZDBBTreePagePtr page = GetPage(SessionID, item.PageNo);
  // EntryNo is checked against the page's live entry count, not the recorded one.
  if (!page->IsLeaf() || item.EntryNo < 0 || item.EntryNo >= page->EntryCount())
    throw EZDBException(EmptyPathCode, "Index error: invalid position");
  return page;
}

bool TZDBBTree::FillPathByEntryNumbers(int32_t SessionID, TZDBKeyPath& Position) {
  if (Position.Count <= 0 || Position.Count > TZDBKeyPath::kMaxLevels) return false;
  TZDBBTreePagePtr page = GetRootPage(SessionID);
  for (int32_t level = 0; level < Position.Count; ++level) {
    TZDBKeyPathItem& item = Position.Items[level];
    const bool last = level == Position.Count - 1;
    // The tree's depth must equal the path's: the leaf must come exactly at the last item, and
    // each entry number must exist on its page.
    if (item.EntryNo < 0 || item.EntryNo >= page->EntryCount() || page->IsLeaf() != last)
      return false;
    item.PageNo = page->PageNo();
    item.EntryCount = page->EntryCount();
    if (!last) {
      TZDBBTreePagePtr child = GetPage(SessionID, page->ChildPageNo(item.EntryNo));
      if (child->IsRoot())
        throw EZDBException(20035, "Index error: invalid child page number. PageNo=%d EntryNo=%d",
                            {page->PageNo(), item.EntryNo});
      page = std::move(child);
    }
  }
  // As after a descent, the current level is one past the last item.
  Position.ItemNo = Position.Count;
  return true;
}

void TZDBBTree::EmptyTree(int32_t SessionID) {
  // The flag true keeps the root page, which becomes an empty leaf.
  GetRootPage(SessionID)->FreeAllPages(SessionID, true);
}

void TZDBBTree::DropTree(int32_t SessionID) {
  GetRootPage(SessionID)->FreeAllPages(SessionID, false);
  // The tree has no root afterwards; every later operation raises 20079 until a new root number is
  // set.
  FRootPageNo = -1;
}

TZDBBTreeIntegrityState TZDBBTree::CheckIntegrity(int32_t SessionID) {
  TZDBBTreeIntegrityState state;
  TZDBKeyPath path;
  // The recursive walk fills state with the last page seen on each level and that page's right
  // link.
  GetRootPage(SessionID)->CheckIntegrity(SessionID, path, &state);
  // The last page seen on each level ends it.
  for (size_t level = 0; level < state.LastPageOfLevel.size(); ++level) {
    // A right link other than -1 on a level's last page means the chain goes on past the pages
    // reached from the root; the level number is reported as EntryNo.
    if (state.LastRightOfLevel[level] != -1)
      throw EZDBException(20063, "Index integrity error. Broken level links. PageNo=%d EntryNo=%d",
                          {state.LastPageOfLevel[level], static_cast<int32_t>(level)});
  }
  return state;
}

int32_t TZDBBTree::MaxEntriesPerPage() const {
  // Integer division rounds down, e.g. a data size of 8000 with 20 bytes per short key and node
  // reference gives 400.
  return LPageManager->PageDataSize() /
         (LKeyRef->ShortKeySize() + btree_format::kNodeReferenceSize);
}

}  // namespace veltra
