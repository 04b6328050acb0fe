/*
 * Page-level B-tree logic is split between a shared base, a leaf controller that works on entries
 * holding a key and a reference, and a node controller whose entries hold a separator key and a
 * child page number. Node methods choose a child through FetchChild and call the same method on
 * that child's page, so each operation runs from the root down to one leaf. On the way down,
 * TZDBKeyPath records the page and entry number at each level. Split and Merge use it to step up
 * to the parent (DecLevel), insert or delete the parent's entry, which may split or merge the
 * parent in turn, and then step back (IncLevel). The integrity checks walk the whole tree depth
 * first and carry the per-level links and the last leaf entry seen in a TZDBBTreeIntegrityState.
 */
#include "engine/index/btree_controller.h"

#include <cstring>

#include "engine/core/zdb_exception.h"
#include "engine/index/btree_key_ref.h"
#include "engine/index/btree_page.h"
#include "engine/index/btree_page_format.h"

namespace veltra {

namespace {

[[noreturn]] void RaiseInternal(int32_t code) { throw EZDBException(code, "Internal index error"); }

[[noreturn]] void RaiseEmptyPage(int32_t PageNo) {
  throw EZDBException(20060, "Index error: empty index page. PageNo=%d", {PageNo});
}

// A node entry's reference field holds the child page number, written with btree_format::StoreI32.
void StorePageNo(uint8_t* to, int32_t PageNo) { btree_format::StoreI32(to, PageNo); }

// The child of node entry Position, checked: a child is never the root.
TZDBBTreePagePtr FetchChild(int32_t SessionID, const TZDBBTreePage& Node, int32_t Position) {
  // Raising 20035 when a child is marked as root stops a node entry from pointing back up to the
  // top of the tree.
  TZDBBTreePagePtr child = Node.GetIndexPage(SessionID, Node.ChildPageNo(Position));
  if (child->IsRoot())
    throw EZDBException(20035, "Index error: invalid child page number. PageNo=%d EntryNo=%d",
                        {Node.PageNo(), Position});
  return child;
}

// The first or last leaf page of the subtree under node From, holding one page at a time.
TZDBBTreePagePtr LeafOfSubtree(int32_t SessionID, const TZDBBTreePage& From, bool First) {
  // The starting node must hold entries, because otherwise there is no first or last child to
  // follow.
  if (From.EntryCount() == 0) RaiseEmptyPage(From.PageNo());
  TZDBBTreePagePtr page = FetchChild(SessionID, From, First ? 0 : From.EntryCount() - 1);
  // level counts the pages already below From. Reaching kMaxLevels ends a walk whose links never
  // reach a leaf instead of looping.
  for (int32_t level = 1; !page->IsLeaf(); ++level) {
    if (level >= TZDBKeyPath::kMaxLevels)
      throw EZDBException(20036, "Index error: index tree deeper than %d levels",
                          {TZDBKeyPath::kMaxLevels});
    if (page->EntryCount() == 0) RaiseEmptyPage(page->PageNo());
    page = FetchChild(SessionID, *page, First ? 0 : page->EntryCount() - 1);
  }
  // The leaf that is returned must also hold entries, because callers read its first or last
  // entry.
  if (page->EntryCount() == 0) RaiseEmptyPage(page->PageNo());
  return page;
}

// A copy of the page's key at Position in an engine key buffer.
TZDBKeyBuffer CopyKey(const TZDBBTreePage& Page, int32_t Position) {
  TZDBKeyBuffer key = Page.KeyRef()->AllocShortKeyBuffer();
  // Only the page's KeyPrefixSize bytes are copied into the short-key buffer.
  std::memcpy(key.get(), Page.GetPKey(Position), Page.KeyPrefixSize());
  return key;
}

void CheckPathItem(const TZDBKeyPath& KeyPath, const TZDBBTreePage& Page) {
  // The path's current item must name this page and an existing entry. Node edits use that entry
  // number, so any mismatch raises 20061 before the page is changed.
  if (KeyPath.ItemNo < 0 || KeyPath.ItemNo >= KeyPath.Count ||
      KeyPath.Items[KeyPath.ItemNo].PageNo != Page.PageNo() ||
      KeyPath.Items[KeyPath.ItemNo].EntryNo < 0 ||
      KeyPath.Items[KeyPath.ItemNo].EntryNo >= Page.EntryCount())
    RaiseInternal(20061);
}

[[noreturn]] void RaiseBrokenLinks(int32_t PageNo) {
  throw EZDBException(20062, "Index error: broken page links. PageNo=%d", {PageNo});
}

}  // namespace

// --- Shared by both controllers ----------------------------------------------------------------

TZDBBTreeKeyRef* TZDBBTreePageController::KeyRef() const { return FPage->KeyRef(); }

int32_t TZDBBTreePageController::CompareWithEntry(bool MayUseFullKeys, int32_t SessionID,
                                                  const uint8_t* Key, int32_t Position) {
  const TZDBBTreeKeyRef* key_ref = KeyRef();
  // Single int32 keys bypass the general comparison. Otherwise a leaf entry's reference is passed
  // to CompareShortKeys, while a node entry passes none.
  if (key_ref->IsSingleInt32Key())
    return key_ref->CompareSingleInt32Keys(Key, FPage->GetPKey(Position));
  const uint8_t* reference = FPage->IsLeaf() ? FPage->GetPReference(Position) : nullptr;
  return KeyRef()->CompareShortKeys(Key, FPage->GetPKey(Position), MayUseFullKeys, SessionID,
                                    nullptr, reference);
}

TZDBFindPositionResult TZDBBTreePageController::FindPositionInPage(
    bool MayUseFullKeys, int32_t SessionID, TZDBFindPositionMode Mode, int32_t Low,
    const uint8_t* Reference, const uint8_t* Key, int32_t& Position) {
  const int32_t n = FPage->EntryCount();
  // An empty page reports position 0, so an insert there becomes the first entry.
  if (n == 0) {
    Position = 0;
    return fprEmptyPage;
  }
  // Keys of one integer column compare inline, straight from the entries.
  const TZDBBTreeKeyRef* key_ref = KeyRef();
  const uint8_t* first_key = key_ref->IsSingleInt32Key() ? FPage->GetPKey(0) : nullptr;
  // compare finds entry At as first_key + At * stride without a call per entry. For example, with
  // an entry size of 12, entry 5 starts 60 bytes in. The 64-bit multiply keeps the offset from
  // overflowing.
  const int32_t stride = first_key != nullptr ? FPage->EntrySize() : 0;
  auto compare = [&](int32_t At) {
    return first_key != nullptr
               ? key_ref->CompareSingleInt32Keys(Key, first_key + static_cast<int64_t>(At) * stride)
               : CompareWithEntry(MayUseFullKeys, SessionID, Key, At);
  };
  // This is exact mode. With a reference, equal keys are ordered further through
  // CompareEntryReference, so fprFound means both the key and the reference matched. With fpmAny
  // and no reference, the search stops at any equal key.
  if (Reference != nullptr || Mode == fpmAny) {
    // Low lets node searches start at entry 1 and skip entry 0, whose key may be a placeholder.
    int32_t lo = Low;
    int32_t hi = n - 1;
    // On the right-most page of a level the first probe is the last entry: keys that arrive
    // in ascending order (counters, dates) land after it and need no further comparison.
    // Any probe inside the range keeps the search correct.
    bool probe_last = FPage->RightPageNo() == -1;
    while (lo <= hi) {
      int32_t middle = probe_last ? hi : lo + (hi - lo) / 2;
      // Only the first probe takes hi. For example, with n = 10, Low 0 and a key above entry 9, c
      // > 0 sets lo to 10 and the loop ends after one comparison with Position 10.
      probe_last = false;
      int32_t c = compare(middle);
      if (c == 0 && Reference != nullptr)
        c = CompareEntryReference(MayUseFullKeys, SessionID, middle, Reference, Key);
      if (c < 0) {
        hi = middle - 1;
      } else if (c > 0) {
        lo = middle + 1;
      } else {
        Position = middle;
        return fprFound;
      }
    }
    // On a miss, lo is the insertion point: the first entry that sorts above the searched key, and
    // above the searched reference when one is given.
    Position = lo;
    return fprNotFound;
  }
  // Leftmost: the first entry not below Key; rightmost: the last entry not above it. Equal
  // keys are contiguous, so both are boundaries found by binary search.
  int32_t lo = Low;
  int32_t hi = n;
  // On the right-most page of a level a key above the last entry (an ascending key, probed
  // for uniqueness before it is appended) is placed without a search.
  if (FPage->RightPageNo() == -1 && lo < n && compare(n - 1) > 0) lo = n;
  while (lo < hi) {
    int32_t middle = lo + (hi - lo) / 2;
    int32_t c = compare(middle);
    // Leftmost moves left on an equal key, so lo ends on the first equal entry. Rightmost moves
    // right, so lo ends one past the last equal entry. For example, with keys 3, 5, 5, 7 and Key
    // 5, leftmost ends with lo 1 and rightmost with lo 3.
    bool go_left = Mode == fpmLeftmost ? c <= 0 : c < 0;
    if (go_left)
      hi = middle;
    else
      lo = middle + 1;
  }
  if (Mode == fpmLeftmost) {
    Position = lo;
    return lo < n && compare(lo) == 0 ? fprFound : fprNotFound;
  }
  // For rightmost, the entry just before lo is the last equal one if any entry is equal. The lo -
  // 1 >= Low test keeps the answer inside the searched range.
  if (lo - 1 >= Low && compare(lo - 1) == 0) {
    Position = lo - 1;
    return fprFound;
  }
  Position = lo;
  return fprNotFound;
}

void TZDBBTreePageController::Split(int32_t SessionID, TZDBKeyPath& KeyPath, bool Appended) {
  TZDBBTreePage& page = *FPage;
  const int32_t n = page.EntryCount();
  // Keys that arrive in ascending order always land at the end of the last page of a level:
  // that page then keeps all but the new entry, so a sequential load leaves full pages
  // behind it instead of half-empty ones.
  const int32_t half =
      Appended && KeyRef()->FillsAppendedPages() && page.RightPageNo() == -1 ? n - 1 : n / 2;
  // Holds the child page number, written as the node reference of the entries inserted into the
  // root or the parent.
  uint8_t reference[btree_format::kNodeReferenceSize];
  if (page.IsRoot()) {
    // The root keeps its page number: its entries move into two new pages and it becomes a
    // node over them, one level higher.
    TZDBBTreePagePtr a = page.AddIndexPage(SessionID);
    TZDBBTreePagePtr b = page.AddIndexPage(SessionID);
    a->CopyFrom(page, 0, half);
    b->CopyFrom(page, half, n - half);
    a->SetIsRoot(false);
    b->SetIsRoot(false);
    a->SetLeftPageNo(-1);
    a->SetRightPageNo(b->PageNo());
    b->SetLeftPageNo(a->PageNo());
    b->SetRightPageNo(-1);
    page.SetIsLeaf(false);
    // Setting the count to 0 drops the moved entries from the root before its two node entries are
    // written.
    page.SetEntryCount(0);
    page.ZeroUnusedArea();
    StorePageNo(reference, a->PageNo());
    // Entry 0 of the new node gets a null key: searches in a node start at entry 1, so only its
    // child is used.
    page.InsertEntry(0, nullptr, reference);
    StorePageNo(reference, b->PageNo());
    // Entry 1 takes b's first key as its separator, so keys from that key upward are routed to b.
    page.InsertEntry(1, b->GetPKey(0), reference);
    return;
  }
  TZDBBTreePagePtr fresh = page.AddIndexPage(SessionID);
  fresh->CopyFrom(page, half, n - half);
  const int32_t right = page.RightPageNo();
  fresh->SetRightPageNo(right);
  fresh->SetLeftPageNo(page.PageNo());
  // fresh is linked between this page and the old right neighbour. That neighbour must link back
  // here, or 20062 is raised.
  if (right != -1) {
    TZDBBTreePagePtr neighbour = page.GetIndexPage(SessionID, right);
    if (neighbour->LeftPageNo() != page.PageNo()) RaiseBrokenLinks(right);
    neighbour->SetLeftPageNo(fresh->PageNo());
  }
  page.SetRightPageNo(fresh->PageNo());
  page.SetEntryCount(half);
  page.ZeroUnusedArea();
  // The separator is copied out before fresh is released, so the parent insert does not depend on
  // that page staying loaded.
  TZDBKeyBuffer separator = CopyKey(*fresh, 0);
  StorePageNo(reference, fresh->PageNo());
  fresh.reset();
  // DecLevel makes the path's current item the parent's entry for this page. InsertNodeEntry
  // places the new separator right after it, and it may split the parent in turn.
  KeyPath.DecLevel();
  {
    TZDBBTreePagePtr parent = page.GetIndexPage(SessionID, KeyPath.CurrentPageNo());
    parent->InsertNodeEntry(SessionID, static_cast<uint8_t*>(separator.get()), reference, KeyPath);
  }
  // IncLevel returns the path to this page's level for the caller.
  KeyPath.IncLevel();
}

// Returns true when this page was emptied into a sibling and removed. The left sibling is tried
// first. The parent's entry for the page is then deleted through DeleteNodeEntry, which may merge
// the parent as well.
bool TZDBBTreePageController::Merge(int32_t SessionID, TZDBKeyPath& KeyPath) {
  TZDBBTreePage& page = *FPage;
  // The root has no siblings and no parent entry; DeleteNodeEntry shrinks the root instead.
  if (page.IsRoot()) return false;
  const int32_t left = page.LeftPageNo();
  const int32_t right = page.RightPageNo();
  const int32_t n = page.EntryCount();
  // A merge happens whenever both pages fit in one; an empty page always fits, so an empty
  // page never stays linked in its level.
  if (left != -1) {
    TZDBBTreePagePtr sibling = page.GetIndexPage(SessionID, left);
    // The sibling must link back to this page and be of the same kind, leaf or node, or 20062 is
    // raised.
    if (sibling->RightPageNo() != page.PageNo() || sibling->IsLeaf() != page.IsLeaf())
      RaiseBrokenLinks(left);
    if (sibling->Fits(n + sibling->EntryCount())) {
      if (right != -1) {
        TZDBBTreePagePtr neighbour = page.GetIndexPage(SessionID, right);
        if (neighbour->LeftPageNo() != page.PageNo()) RaiseBrokenLinks(right);
        neighbour->SetLeftPageNo(left);
      }
      if (!page.IsLeaf() && n > 0) {
        // Entry 0 of a node may hold a placeholder key; appended after the sibling's entries
        // it becomes a separator and needs the true first key of its subtree.
        TZDBKeyBuffer first = KeyRef()->AllocShortKeyBuffer();
        page.GetFirstKey(SessionID, static_cast<uint8_t*>(first.get()));
        page.UpdateKey(0, static_cast<uint8_t*>(first.get()));
      }
      // AppendFrom places this page's entries after the left sibling's, which keeps key order
      // because every key on the left sibling sorts lower.
      sibling->AppendFrom(page, 0, n);
      sibling->SetRightPageNo(right);
      sibling.reset();
      KeyPath.DecLevel();
      {
        TZDBBTreePagePtr parent = page.GetIndexPage(SessionID, KeyPath.CurrentPageNo());
        // With MergeWithLeft, the parent drops the path's entry for this page. If that was the
        // parent's entry 0, the next first key is moved to an ancestor.
        parent->DeleteNodeEntry(SessionID, KeyPath, true, nullptr);
      }
      KeyPath.IncLevel();
      // The page is removed only after the parent has been updated through the path; FPage still
      // refers to it until this call.
      page.RemoveIndexPage(SessionID, page.PageNo());
      return true;
    }
  }
  if (right != -1) {
    TZDBBTreePagePtr sibling = page.GetIndexPage(SessionID, right);
    if (sibling->LeftPageNo() != page.PageNo() || sibling->IsLeaf() != page.IsLeaf())
      RaiseBrokenLinks(right);
    if (sibling->Fits(n + sibling->EntryCount())) {
      if (left != -1) {
        TZDBBTreePagePtr neighbour = page.GetIndexPage(SessionID, left);
        if (neighbour->RightPageNo() != page.PageNo()) RaiseBrokenLinks(left);
        neighbour->SetRightPageNo(right);
      }
      // The separator of the sibling must now describe the merged entries, which come first.
      TZDBKeyBuffer first;
      // first holds the first key of the entries being moved. A leaf copies entry 0 directly. A
      // node takes the first key from its subtree and also writes it into entry 0, so that entry
      // becomes a real separator inside the sibling.
      if (n > 0) {
        first = KeyRef()->AllocShortKeyBuffer();
        if (page.IsLeaf()) {
          std::memcpy(first.get(), page.GetPKey(0), page.KeyPrefixSize());
        } else {
          page.GetFirstKey(SessionID, static_cast<uint8_t*>(first.get()));
          page.UpdateKey(0, static_cast<uint8_t*>(first.get()));
        }
      }
      // The sibling's own entry 0 will sit after the moved entries, so it is also given the true
      // first key of its subtree.
      if (!page.IsLeaf()) {
        TZDBKeyBuffer sibling_first = KeyRef()->AllocShortKeyBuffer();
        sibling->GetFirstKey(SessionID, static_cast<uint8_t*>(sibling_first.get()));
        sibling->UpdateKey(0, static_cast<uint8_t*>(sibling_first.get()));
      }
      // InsertFrom places this page's entries in front of the sibling's entries.
      sibling->InsertFrom(page, 0, n);
      sibling->SetLeftPageNo(left);
      sibling.reset();
      KeyPath.DecLevel();
      {
        TZDBBTreePagePtr parent = page.GetIndexPage(SessionID, KeyPath.CurrentPageNo());
        // MergedFirstKey is null when this page was empty, and in that case no separator is
        // rewritten.
        parent->DeleteNodeEntry(SessionID, KeyPath, false, static_cast<uint8_t*>(first.get()));
      }
      KeyPath.IncLevel();
      page.RemoveIndexPage(SessionID, page.PageNo());
      return true;
    }
  }
  // Neither sibling has room for both pages' entries, so the page stays underfull.
  return false;
}

void TZDBBTreePageController::CheckSameKeyOrder(int32_t code, int32_t PageNo, int32_t EntryNo,
                                                const uint8_t* Key1, const uint8_t* Ref1,
                                                const uint8_t* Key2, const uint8_t* Ref2,
                                                int32_t ReferenceSize) {
  TZDBBTreeKeyRef* key_ref = KeyRef();
  int32_t c = key_ref->CompareShortKeys(Key1, Key2, false, -1, nullptr, Ref2);
  bool wrong = c > 0;
  // Equal short keys are compared by reference only when the short key holds the full key, because
  // only then does equality of the short keys mean equality of the keys.
  if (!wrong && c == 0 && key_ref->ShortKeySize() == key_ref->FullKeySize())
    wrong = TZDBBTreeKeyRef::CompareReferences(Ref1, Ref2, ReferenceSize) > 0;
  if (wrong)
    throw EZDBException(code, "Index integrity error. PageNo=%d EntryNo=%d", {PageNo, EntryNo});
}

// Integrity bookkeeping common to leaves and nodes: every page of a level links to the page
// seen before it on that level, and no page but the root is empty.
static void CheckLevel(const TZDBBTreePage& Page, int32_t Level, TZDBBTreeIntegrityState& State) {
  // The vectors grow on the first visit to a level, with -1 meaning that no page of that level has
  // been seen yet.
  if (static_cast<int32_t>(State.LastPageOfLevel.size()) <= Level) {
    State.LastPageOfLevel.resize(Level + 1, -1);
    State.LastRightOfLevel.resize(Level + 1, -1);
  }
  const int32_t previous = State.LastPageOfLevel[Level];
  // Pages must be visited left to right: a level's first page has LeftPageNo -1, and each later
  // page is the previous page's right link and links back to it.
  if (Page.LeftPageNo() != previous ||
      (previous != -1 && State.LastRightOfLevel[Level] != Page.PageNo()))
    throw EZDBException(20063, "Index integrity error. Broken level links. PageNo=%d EntryNo=%d",
                        {Page.PageNo(), Level});
  State.LastPageOfLevel[Level] = Page.PageNo();
  State.LastRightOfLevel[Level] = Page.RightPageNo();
  ++State.PageCount;
  if (!Page.IsRoot() && Page.EntryCount() == 0)
    throw EZDBException(20065, "Index integrity error. Empty page. PageNo=%d EntryNo=%d",
                        {Page.PageNo(), Level});
}

// --- Leaf controller ---------------------------------------------------------------------------

int32_t TZDBBTreeLeafController::CompareEntryReference(bool, int32_t, int32_t Position,
                                                       const uint8_t* Reference, const uint8_t*) {
  // Leaf entries store the reference itself, so the tie is decided by comparing raw references.
  return TZDBBTreeKeyRef::CompareReferences(Reference, FPage->GetPReference(Position),
                                            KeyRef()->ReferenceSize());
}

int32_t TZDBBTreeLeafController::FindExact(int32_t SessionID, const uint8_t* Key,
                                           const uint8_t* Reference) {
  TZDBBTreePage& page = *FPage;
  const int32_t n = page.EntryCount();
  // With no key, the entry is found by a linear scan of references alone. A null key with a null
  // reference raises 20066.
  if (Key == nullptr) {
    if (Reference == nullptr) RaiseInternal(20066);
    for (int32_t i = 0; i < n; ++i)
      if (TZDBBTreeKeyRef::CompareReferences(Reference, page.GetPReference(i),
                                             KeyRef()->ReferenceSize()) == 0)
        return i;
    return -1;
  }
  int32_t position = 0;
  // With a reference, the search looks for the exact key and reference. Without one, it finds the
  // first entry with an equal key.
  TZDBFindPositionResult r = FindPositionInPage(
      true, SessionID, Reference != nullptr ? fpmAny : fpmLeftmost, 0, Reference, Key, position);
  return r == fprFound ? position : -1;
}

bool TZDBBTreeLeafController::InsertLeafEntry(int32_t SessionID, const uint8_t* Key,
                                              const uint8_t* Reference, TZDBKeyPath& KeyPath) {
  TZDBBTreePage& page = *FPage;
  if (Key == nullptr) RaiseInternal(20066);
  int32_t position = 0;
  // The fpmAny position with the reference keeps equal keys sorted by reference. Only the position
  // is used, not the result.
  FindPositionInPage(true, SessionID, fpmAny, 0, Reference, Key, position);
  page.InsertEntry(position, Key, Reference);
  if (page.IsOverflown()) {
    // Appended is true when the new entry is last on the page, which lets Split keep a full page
    // behind it.
    Split(SessionID, KeyPath, position == page.EntryCount() - 1);
  } else {
    page.MarkDirty();
    // The path gets the leaf item only when no split happened, because after a split the entry may
    // sit on the new page.
    KeyPath.AddItem(page.PageNo(), position, page.EntryCount());
  }
  return true;
}

bool TZDBBTreeLeafController::DeleteLeafEntry(int32_t SessionID, const uint8_t* Key,
                                              const uint8_t* Reference, TZDBKeyPath& KeyPath) {
  TZDBBTreePage& page = *FPage;
  int32_t position = FindExact(SessionID, Key, Reference);
  if (position < 0) return false;
  page.RemoveEntry(position);
  page.MarkDirty();
  // Merge may remove this page, so nothing reads page afterwards.
  if (!page.IsRoot() && page.IsUnderfull()) Merge(SessionID, KeyPath);
  return true;
}

void TZDBBTreeLeafController::FreeAllPages(int32_t SessionID, bool KeepRootPage, TZDBKeyPath&) {
  TZDBBTreePage& page = *FPage;
  // A kept root is reset in place, so the index keeps its root page number.
  if (page.IsRoot() && KeepRootPage)
    page.InitAsRoot();
  else
    page.RemoveIndexPage(SessionID, page.PageNo());
}

void TZDBBTreeLeafController::CheckIntegrity(int32_t, TZDBKeyPath& KeyPath,
                                             TZDBBTreeIntegrityState* State) {
  TZDBBTreePage& page = *FPage;
  const int32_t n = page.EntryCount();
  const int32_t reference_size = KeyRef()->ReferenceSize();
  // Checks the order within the page: each entry must not sort after the next one.
  for (int32_t i = 0; i + 1 < n; ++i)
    CheckSameKeyOrder(20028, page.PageNo(), i, page.GetPKey(i), page.GetPReference(i),
                      page.GetPKey(i + 1), page.GetPReference(i + 1), reference_size);
  if (State == nullptr) return;
  // The first leaf visited fixes the depth that every other leaf must share.
  if (State->LeafLevel == -1) State->LeafLevel = KeyPath.Count;
  if (State->LeafLevel != KeyPath.Count)
    throw EZDBException(20067,
                        "Index integrity error. Leaves at different depths. PageNo=%d EntryNo=%d",
                        {page.PageNo(), KeyPath.Count});
  CheckLevel(page, KeyPath.Count, *State);
  // An empty leaf can only be the root, as CheckLevel shows. It adds no entries and leaves the
  // last-entry state unchanged.
  if (n == 0) return;
  // Checks the order across pages: the previous leaf's last entry must not sort after this leaf's
  // first entry.
  if (State->HasLastEntry)
    CheckSameKeyOrder(20072, page.PageNo(), 0, State->LastKey.data(), State->LastReference.data(),
                      page.GetPKey(0), page.GetPReference(0), reference_size);
  State->LastKey.assign(page.GetPKey(n - 1), page.GetPKey(n - 1) + page.KeyPrefixSize());
  State->LastReference.assign(page.GetPReference(n - 1),
                              page.GetPReference(n - 1) + reference_size);
  State->HasLastEntry = true;
  State->LeafEntryCount += n;
}

bool TZDBBTreeLeafController::FindEntry(int32_t SessionID, const uint8_t* Key,
                                        const uint8_t* Reference, TZDBKeyPath& Position) {
  int32_t position = FindExact(SessionID, Key, Reference);
  if (position < 0) return false;
  Position.AddItem(FPage->PageNo(), position, FPage->EntryCount());
  return true;
}

bool TZDBBTreeLeafController::FindPlaceOfEntry(int32_t SessionID, const uint8_t* Key,
                                               const uint8_t* Reference, TZDBKeyPath& Position) {
  if (Key == nullptr || Reference == nullptr) RaiseInternal(20066);
  int32_t position = 0;
  // The result tells whether the exact key and reference exist. The position is recorded either
  // way, and on a miss it is the insertion point.
  const bool found =
      FindPositionInPage(true, SessionID, fpmAny, 0, Reference, Key, position) == fprFound;
  Position.AddItem(FPage->PageNo(), position, FPage->EntryCount());
  return found;
}

bool TZDBBTreeLeafController::GetFirstPosition(int32_t, TZDBKeyPath& Position) {
  const int32_t n = FPage->EntryCount();
  if (n == 0) return false;
  Position.AddItem(FPage->PageNo(), 0, n);
  return true;
}

bool TZDBBTreeLeafController::GetLastPosition(int32_t, TZDBKeyPath& Position) {
  const int32_t n = FPage->EntryCount();
  if (n == 0) return false;
  Position.AddItem(FPage->PageNo(), n - 1, n);
  return true;
}

bool TZDBBTreeLeafController::FindByCondition(int32_t SessionID, bool First, const uint8_t* Key,
                                              TZDBSearchCondition Operator, TZDBKeyPath& Position) {
  const int32_t n = FPage->EntryCount();
  if (n == 0) return false;
  int32_t result = -1;
  if (Operator == scNone || Key == nullptr) {
    // Without an operator or a key, the first or the last entry of the page is returned.
    result = First ? 0 : n - 1;
  } else {
    // lower: first entry not below Key; upper: one past the last entry not above Key.
    int32_t lower = 0;
    int32_t upper = 0;
    bool found_lower =
        FindPositionInPage(true, SessionID, fpmLeftmost, 0, nullptr, Key, lower) == fprFound;
    if (found_lower) {
      FindPositionInPage(true, SessionID, fpmRightmost, 0, nullptr, Key, upper);
      ++upper;
    } else {
      upper = lower;
    }
    // For example, with keys 2, 4, 4, 6 and Key 4, lower is 1 and upper is 3. First / last then
    // give scLower 0 / 0, scGreater 3 / 3, scEqual 1 / 2, scLowerEqual 0 / 2 and scGreaterEqual 1
    // / 3.
    switch (Operator) {
      case scEqual:
        if (found_lower) result = First ? lower : upper - 1;
        break;
      case scLower:
        if (lower >= 1) result = First ? 0 : lower - 1;
        break;
      case scGreater:
        if (upper < n) result = First ? upper : n - 1;
        break;
      case scLowerEqual:
        if (upper >= 1) result = First ? 0 : upper - 1;
        break;
      case scGreaterEqual:
        if (lower < n) result = First ? lower : n - 1;
        break;
      case scNone:
        break;
    }
  }
  // A condition that no entry on this leaf meets returns false, so the node controller can try the
  // next child.
  if (result < 0) return false;
  Position.AddItem(FPage->PageNo(), result, n);
  return true;
}

void TZDBBTreeLeafController::GetFirstKey(int32_t SessionID, uint8_t* Key) {
  GetFirstEntry(SessionID, Key, nullptr);
}

void TZDBBTreeLeafController::GetLastKey(int32_t SessionID, uint8_t* Key) {
  GetLastEntry(SessionID, Key, nullptr);
}

void TZDBBTreeLeafController::GetFirstEntry(int32_t, uint8_t* Key, uint8_t* Reference) {
  if (FPage->EntryCount() == 0) RaiseEmptyPage(FPage->PageNo());
  if (Key != nullptr) std::memcpy(Key, FPage->GetPKey(0), FPage->KeyPrefixSize());
  // The key copy is KeyPrefixSize bytes and the reference copy is ReferenceSize bytes; a null
  // destination skips that part.
  if (Reference != nullptr) std::memcpy(Reference, FPage->GetPReference(0), FPage->ReferenceSize());
}

void TZDBBTreeLeafController::GetLastEntry(int32_t, uint8_t* Key, uint8_t* Reference) {
  const int32_t n = FPage->EntryCount();
  if (n == 0) RaiseEmptyPage(FPage->PageNo());
  if (Key != nullptr) std::memcpy(Key, FPage->GetPKey(n - 1), FPage->KeyPrefixSize());
  if (Reference != nullptr)
    std::memcpy(Reference, FPage->GetPReference(n - 1), FPage->ReferenceSize());
}

// --- Node controller ---------------------------------------------------------------------------

int32_t TZDBBTreeNodeController::CompareEntryReference(bool, int32_t SessionID, int32_t Position,
                                                       const uint8_t* Reference,
                                                       const uint8_t* Key) {
  // Equal keys are ordered by reference across pages: compare with the first leaf entry of
  // the child, whose key may be longer than the separator stored here.
  TZDBBTreePagePtr child = FetchChild(SessionID, *FPage, Position);
  TZDBBTreePagePtr leaf =
      child->IsLeaf() ? std::move(child) : LeafOfSubtree(SessionID, *child, true);
  // A direct leaf child is not checked by LeafOfSubtree, so it is checked for emptiness here.
  if (leaf->EntryCount() == 0) RaiseEmptyPage(leaf->PageNo());
  int32_t c = KeyRef()->CompareShortKeys(Key, leaf->GetPKey(0), true, SessionID, Reference,
                                         leaf->GetPReference(0));
  // Ties on the key fall back to references, giving the same key-then-reference order that the
  // leaves keep.
  if (c == 0)
    c = TZDBBTreeKeyRef::CompareReferences(Reference, leaf->GetPReference(0),
                                           KeyRef()->ReferenceSize());
  return c;
}

int32_t TZDBBTreeNodeController::ChildForEntry(int32_t SessionID, const uint8_t* Key,
                                               const uint8_t* Reference) {
  if (FPage->EntryCount() == 0) RaiseEmptyPage(FPage->PageNo());
  if (Key == nullptr) RaiseInternal(20066);
  int32_t position = 0;
  // On a miss the search gives the insertion point, and the child is the entry before it. For
  // example, with separators 10 and 20 at entries 1 and 2, Key 15 gives 2 - 1 = 1. Key 5 gives 0,
  // the first child, and so does any key in a node with a single entry.
  if (FindPositionInPage(false, SessionID, fpmAny, 1, Reference, Key, position) != fprFound)
    --position;
  return position;
}

bool TZDBBTreeNodeController::InsertLeafEntry(int32_t SessionID, const uint8_t* Key,
                                              const uint8_t* Reference, TZDBKeyPath& KeyPath) {
  int32_t position = ChildForEntry(SessionID, Key, Reference);
  // The item is added before descending, so that Split and Merge below can find this node's entry
  // for the child.
  KeyPath.AddItem(FPage->PageNo(), position, FPage->EntryCount());
  TZDBBTreePagePtr child = FetchChild(SessionID, *FPage, position);
  return child->InsertLeafEntry(SessionID, Key, Reference, KeyPath);
}

bool TZDBBTreeNodeController::DeleteLeafEntry(int32_t SessionID, const uint8_t* Key,
                                              const uint8_t* Reference, TZDBKeyPath& KeyPath) {
  int32_t position = ChildForEntry(SessionID, Key, Reference);
  KeyPath.AddItem(FPage->PageNo(), position, FPage->EntryCount());
  TZDBBTreePagePtr child = FetchChild(SessionID, *FPage, position);
  return child->DeleteLeafEntry(SessionID, Key, Reference, KeyPath);
}

void TZDBBTreeNodeController::InsertNodeEntry(int32_t SessionID, const uint8_t* Key,
                                              const uint8_t* Reference, TZDBKeyPath& KeyPath) {
  TZDBBTreePage& page = *FPage;
  const int32_t n = page.EntryCount();
  int32_t position = n;
  // With 0 or 1 entries the separator is appended without reading the path. Otherwise it goes
  // right after the path's entry for the child that was split.
  if (n > 1) {
    CheckPathItem(KeyPath, page);
    position = KeyPath.Items[KeyPath.ItemNo].EntryNo + 1;
  }
  page.InsertEntry(position, Key, Reference);
  if (page.IsOverflown())
    Split(SessionID, KeyPath, position == page.EntryCount() - 1);
  else
    page.MarkDirty();
}

void TZDBBTreeNodeController::DeleteNodeEntry(int32_t SessionID, TZDBKeyPath& KeyPath,
                                              bool MergeWithLeft, const uint8_t* MergedFirstKey) {
  TZDBBTreePage& page = *FPage;
  CheckPathItem(KeyPath, page);
  const int32_t n = page.EntryCount();
  // e is the parent's entry for the child page that was merged away.
  const int32_t e = KeyPath.Items[KeyPath.ItemNo].EntryNo;
  if (MergeWithLeft) {
    // The subtree of this node lost its first child: the nearest ancestor separator that
    // describes this node's subtree takes the next first key. A node left with no entry is
    // merged away below, and its separator goes with it.
    if (e == 0 && n >= 2) {
      // Ancestors whose path entry is 0 hold no separator for this subtree, so the walk goes up to
      // the first entry number of 1 or more. If there is none, no key is changed.
      for (int32_t level = KeyPath.ItemNo - 1; level >= 0; --level) {
        const TZDBKeyPathItem& item = KeyPath.Items[level];
        if (item.EntryNo >= 1) {
          TZDBBTreePagePtr ancestor = page.GetIndexPage(SessionID, item.PageNo);
          ancestor->UpdateKey(item.EntryNo, page.GetPKey(1));
          break;
        }
      }
    }
  } else if (MergedFirstKey != nullptr) {
    // The right sibling now begins with the merged entries: its separator, here or in the
    // nearest ancestor where the path is not on the last entry, takes their first key.
    for (int32_t level = KeyPath.ItemNo; level >= 0; --level) {
      const TZDBKeyPathItem& item = KeyPath.Items[level];
      // The current level uses this page's live count n, while higher levels use the EntryCount
      // recorded in the path.
      const int32_t count = level == KeyPath.ItemNo ? n : item.EntryCount;
      // If e is not the last entry here, the right sibling's separator is entry e + 1 on this
      // page. Otherwise the sibling belongs to the next subtree, and its separator is the entry
      // after the path entry in the nearest ancestor that has one.
      if (item.EntryNo < count - 1) {
        if (level == KeyPath.ItemNo) {
          page.UpdateKey(item.EntryNo + 1, MergedFirstKey);
        } else {
          TZDBBTreePagePtr ancestor = page.GetIndexPage(SessionID, item.PageNo);
          ancestor->UpdateKey(item.EntryNo + 1, MergedFirstKey);
        }
        break;
      }
    }
  }
  // The entry is removed only after the key updates above, which read entry 1 and index the
  // entries after e.
  page.RemoveEntry(e);
  page.MarkDirty();
  bool merged = false;
  // Merging this node deletes its entry in the parent, which can cascade upward.
  if (!page.IsRoot() && page.IsUnderfull()) merged = Merge(SessionID, KeyPath);
  // Merge never acts on the root, so a root left with a single child is collapsed here.
  if (!merged && page.IsRoot() && page.EntryCount() == 1) {
    // The root has one child left: the child's contents move up and the tree gets shallower;
    // the root keeps its page number.
    const int32_t child_no = page.ChildPageNo(0);
    {
      TZDBBTreePagePtr child = FetchChild(SessionID, page, 0);
      page.CopyFrom(*child, 0, child->EntryCount());
    }
    // The root flag and the side links are set after the copy, so they hold root values whatever
    // the child's header held.
    page.SetIsRoot(true);
    page.SetLeftPageNo(-1);
    page.SetRightPageNo(-1);
    page.ZeroUnusedArea();
    // The child page is removed only after its pointer has gone out of scope.
    page.RemoveIndexPage(SessionID, child_no);
  }
}

void TZDBBTreeNodeController::FreeAllPages(int32_t SessionID, bool KeepRootPage,
                                           TZDBKeyPath& KeyPath) {
  TZDBBTreePage& page = *FPage;
  const int32_t n = page.EntryCount();
  for (int32_t i = 0; i < n; ++i) {
    // A child that is already on the path is an ancestor, and recursing into it would never end,
    // so 20098 is raised.
    if (KeyPath.PageExists(page.ChildPageNo(i)))
      throw EZDBException(20098, "Index integrity error. Circular links. PageNo=%d EntryNo=%d",
                          {page.PageNo(), i});
    KeyPath.AddItem(page.PageNo(), i, n);
    {
      TZDBBTreePagePtr child = FetchChild(SessionID, page, i);
      // Children are always freed completely; only the top page may be kept as an empty root.
      child->FreeAllPages(SessionID, false, KeyPath);
    }
    KeyPath.DeleteLastItem();
  }
  // A kept root is reinitialised in place, so the index keeps its root page number.
  if (page.IsRoot() && KeepRootPage) {
    page.InitAsRoot();
    page.ZeroUnusedArea();
  } else {
    page.RemoveIndexPage(SessionID, page.PageNo());
  }
}

void TZDBBTreeNodeController::CheckIntegrity(int32_t SessionID, TZDBKeyPath& KeyPath,
                                             TZDBBTreeIntegrityState* State) {
  TZDBBTreePage& page = *FPage;
  const int32_t n = page.EntryCount();
  // With a State, a node is also checked for emptiness and for its level links. Without one, only
  // the child links and the key order are checked.
  if (State != nullptr) {
    if (n == 0)
      throw EZDBException(20065, "Index integrity error. Empty page. PageNo=%d EntryNo=%d",
                          {page.PageNo(), KeyPath.Count});
    CheckLevel(page, KeyPath.Count, *State);
  }
  for (int32_t i = 0; i < n; ++i) {
    const int32_t child_no = page.ChildPageNo(i);
    if (KeyPath.PageExists(child_no))
      throw EZDBException(20032, "Index integrity error. Circular links. PageNo=%d EntryNo=%d",
                          {page.PageNo(), i});
    TZDBBTreePagePtr child = FetchChild(SessionID, page, i);
    // Adjacent children must link to each other. Links to the children of a neighbouring node are
    // checked through CheckLevel instead.
    if (i > 0 && child->LeftPageNo() != page.ChildPageNo(i - 1))
      throw EZDBException(20033, "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d",
                          {page.PageNo(), i});
    if (i + 1 < n && child->RightPageNo() != page.ChildPageNo(i + 1))
      throw EZDBException(20034, "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d",
                          {page.PageNo(), i});
    // Children are visited depth first and left to right, the order that CheckLevel and the leaf
    // last-entry state depend on.
    KeyPath.AddItem(page.PageNo(), i, n);
    child->CheckIntegrity(SessionID, KeyPath, State);
    KeyPath.DeleteLastItem();
  }
  // Separators: ascending, each between the last key of the child before it and the first key
  // of its own child.
  TZDBBTreeKeyRef* key_ref = KeyRef();
  const bool exact = key_ref->ShortKeySize() == key_ref->FullKeySize();
  for (int32_t i = 1; i < n; ++i) {
    const uint8_t* key = page.GetPKey(i);
    // Separators start at entry 1, so ascending order is checked from entry 2 on.
    if (i >= 2 &&
        key_ref->CompareShortKeys(page.GetPKey(i - 1), key, false, -1, nullptr, nullptr) > 0)
      throw EZDBException(20029, "Index integrity error. PageNo=%d EntryNo=%d", {page.PageNo(), i});
    TZDBBTreePagePtr before;
    {
      TZDBBTreePagePtr left_child = FetchChild(SessionID, page, i - 1);
      before = left_child->IsLeaf() ? std::move(left_child)
                                    : LeafOfSubtree(SessionID, *left_child, false);
    }
    TZDBBTreePagePtr after;
    {
      TZDBBTreePagePtr right_child = FetchChild(SessionID, page, i);
      after = right_child->IsLeaf() ? std::move(right_child)
                                    : LeafOfSubtree(SessionID, *right_child, true);
    }
    if (before->EntryCount() == 0) RaiseEmptyPage(before->PageNo());
    if (after->EntryCount() == 0) RaiseEmptyPage(after->PageNo());
    const int32_t last = before->EntryCount() - 1;
    // A separator may equal keys on both sides, because equal keys can run across a child
    // boundary. Only a strict violation is raised.
    if (key_ref->CompareShortKeys(before->GetPKey(last), key, false, -1, nullptr, nullptr) > 0)
      throw EZDBException(20030, "Index integrity error. PageNo=%d EntryNo=%d", {page.PageNo(), i});
    if (key_ref->CompareShortKeys(after->GetPKey(0), key, false, -1, nullptr, nullptr) < 0)
      throw EZDBException(20031, "Index integrity error. PageNo=%d EntryNo=%d", {page.PageNo(), i});
    // When short keys hold the full key, equal keys across the boundary must still be in reference
    // order.
    if (exact &&
        key_ref->CompareShortKeys(before->GetPKey(last), after->GetPKey(0), false, -1, nullptr,
                                  nullptr) == 0 &&
        TZDBBTreeKeyRef::CompareReferences(before->GetPReference(last), after->GetPReference(0),
                                           key_ref->ReferenceSize()) > 0)
      throw EZDBException(20194, "Index integrity error. PageNo=%d EntryNo=%d", {page.PageNo(), i});
  }
}

bool TZDBBTreeNodeController::FindEntry(int32_t SessionID, const uint8_t* Key,
                                        const uint8_t* Reference, TZDBKeyPath& Position) {
  // Without a reference, the search becomes an scEqual search for the first match, which may try
  // several children.
  if (Reference == nullptr) return FindByCondition(SessionID, true, Key, scEqual, Position);
  // Descends by key and reference, as inserting does, so that a search among many equal keys
  // visits one page per level instead of walking the duplicates.
  int32_t position = ChildForEntry(SessionID, Key, Reference);
  Position.AddItem(FPage->PageNo(), position, FPage->EntryCount());
  TZDBBTreePagePtr child = FetchChild(SessionID, *FPage, position);
  if (child->FindEntry(SessionID, Key, Reference, Position)) return true;
  // On a miss, this node's item is popped, so Position is left as the caller passed it.
  Position.DeleteLastItem();
  return false;
}

bool TZDBBTreeNodeController::FindPlaceOfEntry(int32_t SessionID, const uint8_t* Key,
                                               const uint8_t* Reference, TZDBKeyPath& Position) {
  const int32_t position = ChildForEntry(SessionID, Key, Reference);
  Position.AddItem(FPage->PageNo(), position, FPage->EntryCount());
  // The path keeps every item even on a miss, because it describes the insertion point.
  return FetchChild(SessionID, *FPage, position)
      ->FindPlaceOfEntry(SessionID, Key, Reference, Position);
}

bool TZDBBTreeNodeController::GetFirstPosition(int32_t SessionID, TZDBKeyPath& Position) {
  const int32_t n = FPage->EntryCount();
  if (n == 0) return false;
  Position.AddItem(FPage->PageNo(), 0, n);
  // Always follows child 0 down to the leftmost leaf.
  TZDBBTreePagePtr child = FetchChild(SessionID, *FPage, 0);
  return child->GetFirstPosition(SessionID, Position);
}

bool TZDBBTreeNodeController::GetLastPosition(int32_t SessionID, TZDBKeyPath& Position) {
  const int32_t n = FPage->EntryCount();
  if (n == 0) return false;
  Position.AddItem(FPage->PageNo(), n - 1, n);
  TZDBBTreePagePtr child = FetchChild(SessionID, *FPage, n - 1);
  return child->GetLastPosition(SessionID, Position);
}

void TZDBBTreeNodeController::GetChildRange(int32_t SessionID, const uint8_t* Key,
                                            TZDBSearchCondition Condition, int32_t& LowChild,
                                            int32_t& HighChild) {
  const int32_t n = FPage->EntryCount();
  LowChild = 0;
  HighChild = n - 1;
  // Without a key or a condition, every child is in range.
  if (Key == nullptr || Condition == scNone) return;
  // Over entries 1 .. n - 1: lower = first separator not below Key, upper = one past the last
  // separator not above it (both 1 .. n).
  int32_t lower = 0;
  int32_t upper = 0;
  bool found =
      FindPositionInPage(false, SessionID, fpmLeftmost, 1, nullptr, Key, lower) == fprFound;
  if (found) {
    FindPositionInPage(false, SessionID, fpmRightmost, 1, nullptr, Key, upper);
    ++upper;
  } else {
    upper = lower;
  }
  // For example, with separators 10, 20, 20, 30 at entries 1 to 4 and Key 20, lower is 2 and upper
  // is 4. scEqual then spans children 1 to 3, because keys equal to a separator may also sit at
  // the end of the child before it.
  switch (Condition) {
    case scEqual:
      LowChild = lower - 1;
      HighChild = found ? upper - 1 : LowChild;
      break;
    case scLower:
      HighChild = lower - 1;
      break;
    case scGreater:
      LowChild = upper - 1;
      break;
    case scLowerEqual:
      HighChild = upper - 1;
      break;
    case scGreaterEqual:
      LowChild = lower - 1;
      break;
    case scNone:
      break;
  }
}

bool TZDBBTreeNodeController::FindByCondition(int32_t SessionID, bool First, const uint8_t* Key,
                                              TZDBSearchCondition Operator, TZDBKeyPath& Position) {
  const int32_t n = FPage->EntryCount();
  if (n == 0) return false;
  int32_t low = 0;
  int32_t high = 0;
  GetChildRange(SessionID, Key, Operator, low, high);
  if (low < 0) low = 0;
  if (high > n - 1) high = n - 1;
  // Children in range are tried from the chosen end. When one returns false, for example because
  // its equal keys all lie elsewhere, its item is popped and the next child is tried.
  for (int32_t k = 0; k <= high - low; ++k) {
    const int32_t i = First ? low + k : high - k;
    Position.AddItem(FPage->PageNo(), i, n);
    {
      TZDBBTreePagePtr child = FetchChild(SessionID, *FPage, i);
      if (child->FindByCondition(SessionID, First, Key, Operator, Position)) return true;
    }
    Position.DeleteLastItem();
  }
  return false;
}

void TZDBBTreeNodeController::GetFirstKey(int32_t SessionID, uint8_t* Key) {
  GetFirstEntry(SessionID, Key, nullptr);
}

void TZDBBTreeNodeController::GetLastKey(int32_t SessionID, uint8_t* Key) {
  GetLastEntry(SessionID, Key, nullptr);
}

void TZDBBTreeNodeController::GetFirstEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) {
  // A node's first entry is its leftmost leaf's first entry; the node's own entry 0 key is not
  // used.
  TZDBBTreePagePtr leaf = LeafOfSubtree(SessionID, *FPage, true);
  leaf->GetFirstEntry(SessionID, Key, Reference);
}

void TZDBBTreeNodeController::GetLastEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) {
  TZDBBTreePagePtr leaf = LeafOfSubtree(SessionID, *FPage, false);
  leaf->GetLastEntry(SessionID, Key, Reference);
}

}  // namespace veltra
