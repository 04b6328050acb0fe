#include "engine/index/btree.h"

#include <algorithm>

#include "engine/core/zdb_exception.h"
#include "engine/index/btree_page_format.h"

namespace veltra {

TZDBBTree::TZDBBTree(TZDBPageManager* PageManager, TZDBBTreeKeyRef* KeyRef, int32_t RootPageNo)
    : LPageManager(PageManager), LKeyRef(KeyRef), FRootPageNo(RootPageNo) {
  TZDBBTreePage::CheckKeyRefFitsPage(*KeyRef, PageManager->PageDataSize());
}

void TZDBBTree::CheckRoot() const {
  if (FRootPageNo < 0) throw EZDBException(20079, "Index error: invalid page number");
}

int32_t TZDBBTree::CreateRoot(int32_t SessionID) {
  TZDBBTreePage creator(LPageManager, LKeyRef);
  TZDBBTreePagePtr root = creator.AddIndexPage(SessionID);
  root->InitAsRoot();
  root->ZeroUnusedArea();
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
  if (!root->IsRoot())
    throw EZDBException(20073, "Index error: not a root page. PageNo=%d", {FRootPageNo});
  return root;
}

bool TZDBBTree::InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference) {
  TZDBKeyPath path;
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

bool TZDBBTree::FindByCondition(int32_t SessionID, bool First, const uint8_t* Key,
                                TZDBSearchCondition Operator, TZDBKeyPath& Position) {
  Position.Clear();
  return GetRootPage(SessionID)->FindByCondition(SessionID, First, Key, Operator, Position);
}

bool TZDBBTree::FindNearestEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                 bool GoForward, TZDBKeyPath& Position) {
  Position.Clear();
  const bool exact = GetRootPage(SessionID)->FindPlaceOfEntry(SessionID, Key, Reference, Position);
  TZDBKeyPathItem& leaf = Position.Items[Position.Count - 1];
  if (leaf.EntryCount == 0) return false;  // an empty tree
  if (GoForward) {
    if (!exact && leaf.EntryNo < leaf.EntryCount) return true;
    leaf.EntryNo = std::min(leaf.EntryNo, leaf.EntryCount - 1);
    return NextPosition(SessionID, Position, 20069, 20070);
  }
  if (leaf.EntryNo == 0) return PriorPosition(SessionID, Position, 20069, 20071);
  --leaf.EntryNo;
  return true;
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
  while (level >= 0 && Position.Items[level].EntryNo >= Position.Items[level].EntryCount - 1)
    --level;
  if (level < 0) return false;
  ++Position.Items[level].EntryNo;
  // Every deeper level moves to the right neighbour of the page recorded there.
  for (int32_t k = level + 1; k < Position.Count; ++k) {
    TZDBKeyPathItem& item = Position.Items[k];
    TZDBBTreePagePtr page = GetPage(SessionID, item.PageNo);
    const int32_t right = page->RightPageNo();
    if (right == -1) throw EZDBException(MissingPageCode, "Index error: invalid page number");
    TZDBBTreePagePtr neighbour = GetPage(SessionID, right);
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
  Position.ItemNo = Position.Count;
  return true;
}

void TZDBBTree::EmptyTree(int32_t SessionID) {
  GetRootPage(SessionID)->FreeAllPages(SessionID, true);
}

void TZDBBTree::DropTree(int32_t SessionID) {
  GetRootPage(SessionID)->FreeAllPages(SessionID, false);
  FRootPageNo = -1;
}

TZDBBTreeIntegrityState TZDBBTree::CheckIntegrity(int32_t SessionID) {
  TZDBBTreeIntegrityState state;
  TZDBKeyPath path;
  GetRootPage(SessionID)->CheckIntegrity(SessionID, path, &state);
  // The last page seen on each level ends it.
  for (size_t level = 0; level < state.LastPageOfLevel.size(); ++level) {
    if (state.LastRightOfLevel[level] != -1)
      throw EZDBException(20063, "Index integrity error. Broken level links. PageNo=%d EntryNo=%d",
                          {state.LastPageOfLevel[level], static_cast<int32_t>(level)});
  }
  return state;
}

int32_t TZDBBTree::MaxEntriesPerPage() const {
  return LPageManager->PageDataSize() /
         (LKeyRef->ShortKeySize() + btree_format::kNodeReferenceSize);
}

}  // namespace veltra
