// TZDBBTreePage: a typed view of one index page (page type 12) of a page manager: the B-tree
// header and the packed key + reference entries, and the operations of the tree, which it
// forwards to its leaf or node controller by the page kind. A page object lives for one step
// of one operation: taken from the page manager, used, and put back (TZDBBTreePagePtr does the
// putting back). It owns its two controllers; the page manager and key reference are not
// owned. Every header value read from the page is checked before use (Validate). No locks:
// callers hold the database lock.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/index/btree_controller.h"
#include "engine/index/btree_key_ref.h"
#include "engine/index/btree_page_format.h"
#include "engine/index/key_path.h"
#include "engine/storage/page_manager.h"

namespace veltra {

class TZDBBTreePage;

// Puts a page object back into its page manager and frees it.
struct TZDBBTreePagePutter {
  void operator()(TZDBBTreePage* Page) const noexcept;
};
using TZDBBTreePagePtr = std::unique_ptr<TZDBBTreePage, TZDBBTreePagePutter>;

class TZDBBTreePage : public TZDBPageController {
 public:
  TZDBBTreePage(TZDBPageManager* PageManager, TZDBBTreeKeyRef* KeyRef);
  TZDBBTreePage(const TZDBBTreePage&) = delete;
  TZDBBTreePage& operator=(const TZDBBTreePage&) = delete;
  ~TZDBBTreePage() override;

  // Raises 20023 when the key reference leaves room for fewer than three leaf or node entries
  // in a page of this page manager. Every index checks this when it is defined or opened.
  static void CheckKeyRefFitsPage(const TZDBBTreeKeyRef& KeyRef, int32_t PageDataSize);

  // --- Pages of the tree -------------------------------------------------------------------
  // A new index page, initialised with Init.
  TZDBBTreePagePtr AddIndexPage(int32_t SessionID) const;
  // The index page PageNo, its header checked against the tree (damage raises 20026).
  TZDBBTreePagePtr GetIndexPage(int32_t SessionID, int32_t PageNo) const;
  static void PutIndexPage(TZDBBTreePage* Page);
  // Points a released page object at another tree (objects are reused between operations).
  void Retarget(TZDBPageManager* PageManager, TZDBBTreeKeyRef* KeyRef) {
    LPageManager = PageManager;
    LKeyRef = KeyRef;
  }
  // Frees a page of the tree when the session's changes are applied.
  void RemoveIndexPage(int32_t SessionID, int32_t PageNo) const;

  TZDBPageManager* PageManager() const { return LPageManager; }
  // The page manager's sizes, read once when the page is attached.
  uint16_t PageDataSize() const { return FPageDataSize; }
  TZDBBTreeKeyRef* KeyRef() const { return LKeyRef; }

  // --- Header ------------------------------------------------------------------------------
  bool IsRoot() const;
  void SetIsRoot(bool Value);
  bool IsLeaf() const;
  void SetIsLeaf(bool Value);
  int32_t LeftPageNo() const;
  void SetLeftPageNo(int32_t Value);
  int32_t RightPageNo() const;
  void SetRightPageNo(int32_t Value);
  bool HasKeys() const;
  void SetHasKeys(bool Value);
  bool HasSuffixes() const;
  void SetHasSuffixes(bool Value);
  int32_t KeyPrefixSize() const;
  void SetKeyPrefixSize(int32_t Value);
  int32_t EntryCount() const;
  void SetEntryCount(int32_t Value);
  int32_t PagePrefixSize() const;
  void SetPagePrefixSize(int32_t Value);

  int32_t ReferenceSize() const;
  int32_t SuffixPtrSize() const { return btree_format::kSuffixPtrSize; }
  int32_t EntrySize() const;
  int32_t EntriesOffset() const;
  // Entries of this page's kind that fit in the page's data area.
  int32_t MaxEntryCount() const;

  void Init();
  void InitAsRoot();
  // Checks the header read from storage against the tree; raises 20026 when it is damaged.
  void Validate() const;
  void MarkDirty() { SetIsDirty(true); }

  // --- Entries -----------------------------------------------------------------------------
  uint8_t* GetPKey(int32_t KeyPosition) const;
  uint8_t* GetPReference(int32_t RefPosition) const;
  void UpdateKey(int32_t Position, const uint8_t* Key);
  void UpdateReference(int32_t Position, const uint8_t* Reference);
  // The child page number of node entry Position, checked (20035).
  int32_t ChildPageNo(int32_t Position) const;
  // Puts an entry at Position (0 .. EntryCount), moving later entries up; a missing key or
  // reference leaves zeros. A page without room is enlarged by one entry first: the caller
  // splits it before it is written.
  void InsertEntry(int32_t Position, const uint8_t* Key, const uint8_t* Reference);
  // Removes entry Position; an empty page raises 20025.
  void RemoveEntry(int32_t Position);
  // More entries than the data area holds (only after InsertEntry on a full page).
  bool IsOverflown() const;
  // Less than half the entry area in use.
  bool IsUnderfull() const { return IsUnderfullWith(EntryCount()); }
  // Whether Count entries would use less than half the entry area.
  bool IsUnderfullWith(int32_t Count) const;
  // Zero-fills the data area past the last entry (no stale entries are written).
  void ZeroUnusedArea();
  // Count entries of this page's kind fit in one page.
  bool Fits(int32_t Count) const;

  // Copies Source's header and Count of its entries from StartNo; EntryCount := Count.
  void CopyFrom(const TZDBBTreePage& Source, int32_t StartNo, int32_t Count);
  // Adds Count entries of Source from StartNo after this page's entries.
  void AppendFrom(const TZDBBTreePage& Source, int32_t StartNo, int32_t Count);
  // Puts Count entries of Source from StartNo before this page's entries.
  void InsertFrom(const TZDBBTreePage& Source, int32_t StartNo, int32_t Count);

  // --- Tree operations (forwarded to the controller of the page kind) ----------------------
  TZDBBTreePageController& Controller();

  bool InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                       TZDBKeyPath& KeyPath);
  bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                       TZDBKeyPath& KeyPath);
  void InsertNodeEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                       TZDBKeyPath& KeyPath);
  void DeleteNodeEntry(int32_t SessionID, TZDBKeyPath& KeyPath, bool MergeWithLeft,
                       const uint8_t* MergedFirstKey);
  // Frees every page of the subtree; the root stays, as an empty leaf, when KeepRootPage.
  void FreeAllPages(int32_t SessionID, bool KeepRootPage);
  void FreeAllPages(int32_t SessionID, bool KeepRootPage, TZDBKeyPath& KeyPath);
  void CheckIntegrity(int32_t SessionID, TZDBKeyPath& KeyPath,
                      TZDBBTreeIntegrityState* State = nullptr);
  bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                 TZDBKeyPath& Position);
  bool FindPlaceOfEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                        TZDBKeyPath& Position);
  bool GetFirstPosition(int32_t SessionID, TZDBKeyPath& Position);
  bool GetLastPosition(int32_t SessionID, TZDBKeyPath& Position);
  bool FindByCondition(int32_t SessionID, bool First, const uint8_t* Key,
                       TZDBSearchCondition Operator, TZDBKeyPath& Position);
  void GetFirstKey(int32_t SessionID, uint8_t* Key);
  void GetLastKey(int32_t SessionID, uint8_t* Key);
  void GetFirstEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference);
  void GetLastEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference);

 private:
  uint8_t* Data() const { return LPage->PageBuffer() + FPageHeaderSize; }
  void Attach(TZDBPage* aPage);
  uint8_t* EntryPtr(int32_t Position) const;
  void CheckPosition(int32_t Position, int32_t Limit) const;

  TZDBPageManager* LPageManager;
  TZDBBTreeKeyRef* LKeyRef;
  uint16_t FPageHeaderSize = 0;
  uint16_t FPageDataSize = 0;
  TZDBBTreeLeafController FLeafController;
  TZDBBTreeNodeController FNodeController;
};

}  // namespace veltra
