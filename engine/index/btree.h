// TZDBBTree: one B-tree over a page manager, named by its root page number. It fetches the
// root for each operation and hands it back at the end; positions are TZDBKeyPath objects of
// the caller. Owns nothing: the page manager and the key reference belong to the index that
// uses the tree. The key reference is checked against the page size when the tree is made
// (keys so large that a page holds fewer than three entries are refused). No locks: callers
// hold the database lock and pass their session to every call.
#pragma once

#include <cstdint>

#include "engine/index/btree_controller.h"
#include "engine/index/btree_key_ref.h"
#include "engine/index/btree_page.h"
#include "engine/index/key_path.h"
#include "engine/storage/page_manager.h"

namespace veltra {

class TZDBBTree {
 public:
  TZDBBTree(TZDBPageManager* PageManager, TZDBBTreeKeyRef* KeyRef, int32_t RootPageNo = -1);

  int32_t RootPageNo() const { return FRootPageNo; }
  void SetRootPageNo(int32_t Value) { FRootPageNo = Value; }
  TZDBPageManager* PageManager() const { return LPageManager; }
  TZDBBTreeKeyRef* KeyRef() const { return LKeyRef; }

  // Adds a page, makes it an empty root leaf and remembers its number.
  int32_t CreateRoot(int32_t SessionID);
  // The root page (checked: 20073 when the page is not a root).
  TZDBBTreePagePtr GetRootPage(int32_t SessionID) const;
  // Any page of the tree, its header checked.
  TZDBBTreePagePtr GetPage(int32_t SessionID, int32_t PageNo) const;

  bool InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference);
  // False when no entry has this key and reference.
  bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference);
  // The positions below clear Position first and fill it on success.
  bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                 TZDBKeyPath& Position);
  bool FindByCondition(int32_t SessionID, bool First, const uint8_t* Key,
                       TZDBSearchCondition Operator, TZDBKeyPath& Position);
  // FindEntry that first looks in the leaf Position stands on, when Position holds an entry's
  // place found in this tree and the tree has not changed since: entries looked up in
  // ascending order often share a leaf, and a hit there needs no descent from the root.
  bool FindEntryFrom(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                     TZDBKeyPath& Position);
  // The first entry after (the last entry before) the place of Key and Reference in the
  // tree's order, whether or not that entry exists: where a walk goes on from an entry that
  // has been deleted. False past the end.
  bool FindNearestEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                        bool GoForward, TZDBKeyPath& Position);
  bool GetFirstPosition(int32_t SessionID, TZDBKeyPath& Position);
  bool GetLastPosition(int32_t SessionID, TZDBKeyPath& Position);

  // For trees whose keys compare whole (the short key is the full key) and where at most one
  // entry has a given key: one descent by Key alone. True when an entry has Key; Position then
  // names it. False: Position names the place where Key goes (its leaf item's EntryNo may be
  // one past the leaf's last entry), ready for InsertLeafEntryAt. An entry whose key equals a
  // separator may sit at the end of the leaf left of the one the descent reaches; that leaf is
  // looked at too, so a key is never missed across a leaf boundary.
  bool FindKeyPlace(int32_t SessionID, const uint8_t* Key, TZDBKeyPath& Position);
  // Puts (Key, Reference) at Place, a place FindKeyPlace found for Key with the tree unchanged
  // since, and splits as InsertLeafEntry does. A place whose leaf no longer matches it (entry
  // count, or the keys either side) is not used: the entry then goes in by a full descent.
  // True when the entry went in after the last entry of the tree's last leaf and the leaf did
  // not split: Place then names the new entry (every level, the leaf's new entry count
  // included), and stays right while the tree is unchanged. Otherwise Place is used up.
  bool InsertLeafEntryAt(int32_t SessionID, TZDBKeyPath& Place, const uint8_t* Key,
                         const uint8_t* Reference);

  // For trees whose keys compare whole and are meant to be unique: removes the entry with Key
  // and Reference, found by one descent by key alone. False when no entry has them. Where the
  // key is not found with that reference there (equal keys after all), and where the removal
  // would leave the leaf less than half full, DeleteLeafEntry does the work. LeafPageNo, when
  // given, receives the leaf the entry was removed from when it was removed there alone (no
  // page merged or freed), else -1.
  bool DeleteUniqueLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                             int32_t* LeafPageNo = nullptr);
  // Removes the entry (Key, Reference) from page LeafPageNo when that page is a leaf holding it
  // and stays at least half full (or is the root); false, with nothing changed, otherwise. For
  // a caller that knows the leaf from a removal there with the tree unchanged since but for it
  // (a page number alone could name a page the tree freed and another tree took).
  bool DeleteEntryOnLeaf(int32_t SessionID, int32_t LeafPageNo, const uint8_t* Key,
                         const uint8_t* Reference);

  // For trees whose keys compare whole: adds (Key, Reference) after one descent by Key alone
  // to the place after the last entry with an equal key, when Reference sorts after every such
  // entry (the usual case: a record just added at the end of its table); otherwise by the
  // search by key and reference that InsertLeafEntry makes. Either way the entry takes its
  // place in the tree's order of key, then reference.
  void InsertLeafEntryAfterEqualKeys(int32_t SessionID, const uint8_t* Key,
                                     const uint8_t* Reference);

  // The first or last leaf with Position at its first or last entry, the leaf kept for the
  // caller to read; null for an empty tree (or an empty page on the way, as GetFirstPosition
  // and GetLastPosition answer false for it).
  TZDBBTreePagePtr EdgeLeaf(int32_t SessionID, bool First, TZDBKeyPath& Position);

  // One entry forward or back along the linked levels; false past the end. An empty path
  // raises EmptyPathCode ("Index error: invalid position"); a missing or inconsistent
  // neighbour page raises MissingPageCode ("Index error: invalid page number").
  bool NextPosition(int32_t SessionID, TZDBKeyPath& Position, int32_t EmptyPathCode,
                    int32_t MissingPageCode);
  bool PriorPosition(int32_t SessionID, TZDBKeyPath& Position, int32_t EmptyPathCode,
                     int32_t MissingPageCode);
  // The leaf page of the path's last item, with EntryNo checked against it; an empty path
  // raises EmptyPathCode.
  TZDBBTreePagePtr GetLeafPage(int32_t SessionID, const TZDBKeyPath& Position,
                               int32_t EmptyPathCode) const;

  // Completes a path that holds only entry numbers (one made from a bitmap number): descends
  // from the root following them and fills in page numbers and entry counts. False when an
  // entry number is outside its page or the path's depth is not the tree's.
  bool FillPathByEntryNumbers(int32_t SessionID, TZDBKeyPath& Position);

  // Frees every page but the root and makes the root an empty leaf again.
  void EmptyTree(int32_t SessionID);
  // Frees every page including the root; RootPageNo is -1 afterwards.
  void DropTree(int32_t SessionID);
  // Walks the whole tree and raises at the first fault; returns what it counted.
  TZDBBTreeIntegrityState CheckIntegrity(int32_t SessionID);

  // An upper bound on the entries of any page of the tree: the number base of index-ordered
  // bitmap numbers.
  int32_t MaxEntriesPerPage() const;

 private:
  void CheckRoot() const;
  // Descends by Key alone to the last child whose separator is not above Key, filling Path
  // with the nodes passed; the leaf reached.
  TZDBBTreePagePtr DescendByKey(int32_t SessionID, const uint8_t* Key, TZDBKeyPath& Path);
  // Removes the entry (Key, Reference) from Leaf when it holds it and the removal leaves it at
  // least half full (or it is the root); false, nothing changed, otherwise.
  bool RemoveFromLeaf(int32_t SessionID, TZDBBTreePage& Leaf, const uint8_t* Key,
                      const uint8_t* Reference);
  // Puts the entry at Position of Leaf, the leaf the path's nodes lead to, and splits as
  // InsertLeafEntry does. Path holds the nodes only. True when the leaf split.
  bool InsertIntoLeaf(int32_t SessionID, TZDBBTreePagePtr Leaf, int32_t Position, TZDBKeyPath& Path,
                      const uint8_t* Key, const uint8_t* Reference);

  TZDBPageManager* LPageManager;
  TZDBBTreeKeyRef* LKeyRef;
  int32_t FRootPageNo;
};

}  // namespace veltra
