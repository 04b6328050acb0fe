// TZDBBTreePageIndex: a B-tree keyed by page number with a 16-bit counter per page, the base of
// the record page index (records on each record page) and the blob page index (bytes allocated
// on each blob page). TZDBPageKeyRef is its key description: a signed 32-bit page number, a
// 2-byte counter as reference. The index owns its key reference; the page manager is the
// table's and not owned. No locks: callers hold the table's locks and pass their session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/index/btree.h"
#include "engine/index/btree_key_ref.h"
#include "engine/index/key_path.h"
#include "engine/storage/page_manager.h"

namespace veltra {

class TZDBPageKeyRef : public TZDBBTreeKeyRef {
 public:
  TZDBPageKeyRef();
  // Both compare the leading signed 32-bit page numbers: -1, 0, 1.
  int32_t CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2,
                           bool MayUseFullKeys, int32_t SessionID, const uint8_t* Reference1,
                           const uint8_t* Reference2) override;
  int32_t CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) override;
};

class TZDBBTreePageIndex {
 public:
  explicit TZDBBTreePageIndex(TZDBPageManager* PageManager);
  TZDBBTreePageIndex(const TZDBBTreePageIndex&) = delete;
  TZDBBTreePageIndex& operator=(const TZDBBTreePageIndex&) = delete;
  virtual ~TZDBBTreePageIndex();

  int32_t RootPageNo() const { return FTree->RootPageNo(); }
  TZDBPageKeyRef& KeyRef() { return *FKeyRef; }
  TZDBBTree& Tree() { return *FTree; }

  // Whether a page whose counter is Value can take Added more.
  virtual bool CanAddToPage(int32_t Value, int32_t Added) = 0;

  // A new tree: one empty root page, marked dirty.
  void CreateIndex(int32_t SessionID);
  // An existing tree: only remembers its root.
  void OpenIndex(int32_t RootPageNo);
  // Frees every page but the root and makes the root an empty leaf (20083 without a root).
  void EmptyIndex(int32_t SessionID);
  // Frees every page; RootPageNo is -1 afterwards (20084 without a root).
  void DropIndex(int32_t SessionID);

 protected:
  // Finds PageNo's entry; NoRootCode raises without a tree.
  bool FindPage(int32_t SessionID, int32_t PageNo, TZDBKeyPath& Path, int32_t NoRootCode);
  // Key and counter of the entry at the path's last item (an empty path raises the code).
  int32_t ReadKey(int32_t SessionID, const TZDBKeyPath& Path, int32_t EmptyPathCode);
  int32_t ReadCounter(int32_t SessionID, const TZDBKeyPath& Path, int32_t EmptyPathCode);
  void WriteCounter(int32_t SessionID, const TZDBKeyPath& Path, int32_t Value,
                    int32_t EmptyPathCode);
  // Adds Amount to PageNo's counter, or enters the page with counter Amount. Known, when
  // given, is a path believed to end at PageNo's entry (as FindPageWithRoom found it): it is
  // used when its leaf still holds that entry there, which saves the search from the root.
  void AddToPage(int32_t SessionID, int32_t PageNo, int32_t Amount,
                 const TZDBKeyPath* Known = nullptr);
  // Raises entry Entry of Leaf (PageNo's) by Amount, checked as AddToPage checks it.
  void AddToCounter(TZDBBTreePage& Leaf, int32_t Entry, int32_t PageNo, int32_t Amount);
  // Lowers PageNo's counter by Amount where Known (a path FindPageWithRoom gave) says its entry
  // is, when that leaf still holds the entry there and the counter stays above zero; false
  // (nothing changed) otherwise. The leaf a raise just changed is among the session's changed
  // pages, so this reads nothing from the file.
  bool LowerCounterAt(int32_t SessionID, int32_t PageNo, int32_t Amount, const TZDBKeyPath& Known);
  // Sets PageNo's counter; 0 removes the page from the index. Missing root or page raise
  // 20110 / 20111.
  void SetPageCounter(int32_t SessionID, int32_t PageNo, int32_t NewCounter,
                      const TZDBKeyPath& Path);
  // A page of the last or the first leaf page of the tree that can take Amount more; Found,
  // when given, receives the path to its entry. With Raise the page's counter is raised by
  // Amount on the leaf already in hand (the caller's claim on the room it found).
  bool FindPageWithRoom(int32_t SessionID, int32_t Amount, int32_t& PageNo,
                        TZDBKeyPath* Found = nullptr, bool Raise = false);
  // Visits entries (page number, counter) from Start in page order, forwards or backwards,
  // until Visit answers false. Page numbers must be non-negative and strictly ordered along the
  // walk and leaf pages must link to each other; anything else raises 20080.
  void WalkEntries(int32_t SessionID, const TZDBKeyPath& Start, bool Forward,
                   const std::function<bool(int32_t PageNo, int32_t Counter)>& Visit);
  bool FirstPosition(int32_t SessionID, TZDBKeyPath& Path, int32_t NoRootCode);
  bool LastPosition(int32_t SessionID, TZDBKeyPath& Path, int32_t NoRootCode);
  bool NextPosition(int32_t SessionID, TZDBKeyPath& Path);
  bool PriorPosition(int32_t SessionID, TZDBKeyPath& Path);

  // Forgets the last leaf FindPageWithRoom found (any change of the tree but a counter).
  void ForgetLastLeaf() { FLastLeaf.PageNo = -1; }
  // Moved by every change of the tree through this object other than a counter: an entry
  // added or removed (which may split or merge leaves and free pages), a new, emptied,
  // dropped or reopened tree. While it stands still, a page that was a leaf of the tree is
  // still one, and its entries are where they were.
  uint64_t StructureChanges() const { return FStructureChanges; }

  TZDBPageManager* LPageManager;
  std::unique_ptr<TZDBPageKeyRef> FKeyRef;
  std::unique_ptr<TZDBBTree> FTree;

 private:
  // The last leaf of the tree as FindPageWithRoom last found it, for the same session, root
  // and changes generation of the page manager: while those stand, only this object changed
  // the session's pages of the tree, so a page that is still a leaf without a right
  // neighbour is still the last leaf, and the search from the root is not needed.
  struct TLastLeaf {
    int32_t PageNo = -1;
    int32_t SessionID = -1;
    int32_t RootPageNo = -1;
    uint64_t Generation = 0;
  };
  TLastLeaf FLastLeaf;
  uint64_t FStructureChanges = 0;
};

}  // namespace veltra
