// The two controllers of a B-tree page: the leaf controller works on entries of key + user
// reference, the node controller on entries of key + child page number and descends into the
// children. TZDBBTreePage owns one of each and forwards every kind-dependent operation to the
// one that matches its page. Controllers hold no page objects between calls; every page they
// fetch is put back before they return (also when an error passes through).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/index/key_path.h"

namespace veltra {

class TZDBBTreePage;
class TZDBBTreeKeyRef;

enum TZDBSearchCondition {
  scNone = 0,
  scEqual = 1,
  scLower = 2,
  scGreater = 3,
  scLowerEqual = 4,
  scGreaterEqual = 5
};

enum TZDBFindPositionMode { fpmLeftmost, fpmRightmost, fpmAny };
enum TZDBFindPositionResult { fprFound, fprNotFound, fprEmptyPage };

// What a whole-tree integrity walk carries from page to page: for every level the page seen
// last (its right link must name the next page of the level), the depth of the leaves, and
// the last leaf entry (the next leaf's first entry must not sort before it).
struct TZDBBTreeIntegrityState {
  std::vector<int32_t> LastPageOfLevel;
  std::vector<int32_t> LastRightOfLevel;
  int32_t LeafLevel = -1;
  std::vector<uint8_t> LastKey;
  std::vector<uint8_t> LastReference;
  bool HasLastEntry = false;
  int64_t PageCount = 0;
  int64_t LeafEntryCount = 0;
};

class TZDBBTreePageController {
 public:
  explicit TZDBBTreePageController(TZDBBTreePage* Page) : FPage(Page) {}
  TZDBBTreePageController(const TZDBBTreePageController&) = delete;
  TZDBBTreePageController& operator=(const TZDBBTreePageController&) = delete;
  virtual ~TZDBBTreePageController() = default;

  TZDBBTreeKeyRef* KeyRef() const;

  // Orders (Key, Reference) against entry Position when the keys compare equal.
  virtual int32_t CompareEntryReference(bool MayUseFullKeys, int32_t SessionID, int32_t Position,
                                        const uint8_t* Reference, const uint8_t* Key) = 0;
  virtual bool InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                               TZDBKeyPath& KeyPath) = 0;
  virtual bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                               TZDBKeyPath& KeyPath) = 0;
  virtual void FreeAllPages(int32_t SessionID, bool KeepRootPage, TZDBKeyPath& KeyPath) = 0;
  virtual void CheckIntegrity(int32_t SessionID, TZDBKeyPath& KeyPath,
                              TZDBBTreeIntegrityState* State) = 0;
  virtual bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                         TZDBKeyPath& Position) = 0;
  // Descends by key and reference to the leaf that holds (or would hold) the entry; the leaf's
  // item is the entry when there is one (true), else its insertion point, which may be one
  // past the leaf's last entry.
  virtual bool FindPlaceOfEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                TZDBKeyPath& Position) = 0;
  virtual bool GetFirstPosition(int32_t SessionID, TZDBKeyPath& Position) = 0;
  virtual bool GetLastPosition(int32_t SessionID, TZDBKeyPath& Position) = 0;
  virtual bool FindByCondition(int32_t SessionID, bool First, const uint8_t* Key,
                               TZDBSearchCondition Operator, TZDBKeyPath& Position) = 0;
  virtual void GetFirstKey(int32_t SessionID, uint8_t* Key) = 0;
  virtual void GetLastKey(int32_t SessionID, uint8_t* Key) = 0;
  virtual void GetFirstEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) = 0;
  virtual void GetLastEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) = 0;

  // Binary search of Key (with Reference as tie-break when given) among entries Low ..
  // EntryCount - 1. Found: the entry (any equal one, or with no Reference the leftmost or
  // rightmost equal one by Mode). Not found: the insertion point. Empty page: 0.
  TZDBFindPositionResult FindPositionInPage(bool MayUseFullKeys, int32_t SessionID,
                                            TZDBFindPositionMode Mode, int32_t Low,
                                            const uint8_t* Reference, const uint8_t* Key,
                                            int32_t& Position);
  // Splits the overflowing page; KeyPath holds the page's ancestors with ItemNo one past the
  // parent. The root keeps its page number and moves its entries into two new pages. Appended:
  // the entry that overflowed it was added at its end (a last page then keeps all others).
  void Split(int32_t SessionID, TZDBKeyPath& KeyPath, bool Appended = false);

 protected:
  // Compares Key with the key of entry Position (MayUseFullKeys as given, no first reference).
  int32_t CompareWithEntry(bool MayUseFullKeys, int32_t SessionID, const uint8_t* Key,
                           int32_t Position);
  // Tries to merge this underfull non-root page into a sibling; KeyPath as for Split.
  // True when merged (this page is then freed).
  bool Merge(int32_t SessionID, TZDBKeyPath& KeyPath);
  void CheckSameKeyOrder(int32_t code, int32_t PageNo, int32_t EntryNo, const uint8_t* Key1,
                         const uint8_t* Ref1, const uint8_t* Key2, const uint8_t* Ref2,
                         int32_t ReferenceSize);

  TZDBBTreePage* FPage;
};

class TZDBBTreeLeafController : public TZDBBTreePageController {
 public:
  using TZDBBTreePageController::TZDBBTreePageController;

  int32_t CompareEntryReference(bool MayUseFullKeys, int32_t SessionID, int32_t Position,
                                const uint8_t* Reference, const uint8_t* Key) override;
  bool InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                       TZDBKeyPath& KeyPath) override;
  bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                       TZDBKeyPath& KeyPath) override;
  void FreeAllPages(int32_t SessionID, bool KeepRootPage, TZDBKeyPath& KeyPath) override;
  void CheckIntegrity(int32_t SessionID, TZDBKeyPath& KeyPath,
                      TZDBBTreeIntegrityState* State) override;
  bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                 TZDBKeyPath& Position) override;
  bool FindPlaceOfEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                        TZDBKeyPath& Position) override;
  bool GetFirstPosition(int32_t SessionID, TZDBKeyPath& Position) override;
  bool GetLastPosition(int32_t SessionID, TZDBKeyPath& Position) override;
  bool FindByCondition(int32_t SessionID, bool First, const uint8_t* Key,
                       TZDBSearchCondition Operator, TZDBKeyPath& Position) override;
  void GetFirstKey(int32_t SessionID, uint8_t* Key) override;
  void GetLastKey(int32_t SessionID, uint8_t* Key) override;
  void GetFirstEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) override;
  void GetLastEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) override;

 private:
  // Position of the entry equal to Key and Reference, or -1.
  int32_t FindExact(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference);
};

class TZDBBTreeNodeController : public TZDBBTreePageController {
 public:
  using TZDBBTreePageController::TZDBBTreePageController;

  int32_t CompareEntryReference(bool MayUseFullKeys, int32_t SessionID, int32_t Position,
                                const uint8_t* Reference, const uint8_t* Key) override;
  bool InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                       TZDBKeyPath& KeyPath) override;
  bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                       TZDBKeyPath& KeyPath) override;
  void FreeAllPages(int32_t SessionID, bool KeepRootPage, TZDBKeyPath& KeyPath) override;
  void CheckIntegrity(int32_t SessionID, TZDBKeyPath& KeyPath,
                      TZDBBTreeIntegrityState* State) override;
  bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                 TZDBKeyPath& Position) override;
  bool FindPlaceOfEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                        TZDBKeyPath& Position) override;
  bool GetFirstPosition(int32_t SessionID, TZDBKeyPath& Position) override;
  bool GetLastPosition(int32_t SessionID, TZDBKeyPath& Position) override;
  bool FindByCondition(int32_t SessionID, bool First, const uint8_t* Key,
                       TZDBSearchCondition Operator, TZDBKeyPath& Position) override;
  void GetFirstKey(int32_t SessionID, uint8_t* Key) override;
  void GetLastKey(int32_t SessionID, uint8_t* Key) override;
  void GetFirstEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) override;
  void GetLastEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) override;

  // Adds (Key, child page Reference) one past the path entry of this node
  // (KeyPath.Items[ItemNo]), or at EntryCount when the node has fewer than two entries.
  void InsertNodeEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                       TZDBKeyPath& KeyPath);
  // Removes the path entry of this node after a merge of that child, repairing the separator
  // that described the merged subtree: for a merge into the left sibling the nearest ancestor
  // separator takes this node's next first key; for a merge into the right sibling the
  // separator of that sibling takes MergedFirstKey (null: the merged page was empty and no
  // separator changes). Then merges this node or collapses the root.
  void DeleteNodeEntry(int32_t SessionID, TZDBKeyPath& KeyPath, bool MergeWithLeft,
                       const uint8_t* MergedFirstKey);

 private:
  // Child range of entries for Key and Condition (no key: all children).
  void GetChildRange(int32_t SessionID, const uint8_t* Key, TZDBSearchCondition Condition,
                     int32_t& LowChild, int32_t& HighChild);
  // The child to descend into for (Key, Reference), as inserting does.
  int32_t ChildForEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference);
};

}  // namespace veltra
