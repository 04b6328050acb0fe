// TZDBPageManager: the page cache every storage kind shares. It keeps one cache of clean pages
// (bounded, least recently used pages dropped first) usable by all sessions and, per session,
// the pages that session changed or added and the numbers it removed; ApplyChanges makes them
// permanent in ascending page order, CancelChanges drops them. Concrete managers supply the
// storage through the four Internal* operations (disk file, memory, temporary storage).
// Not thread-safe by itself: every call is made under the owning database's lock. Session -2
// is the engine's own session for structural changes; -1 is invalid.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "engine/storage/page.h"
#include "engine/storage/page_header.h"
#include "engine/storage/page_spill.h"
#include "engine/storage/sorted_page_list.h"

namespace veltra {

class Env;
class TZDBStream;

// Session identifier of the engine itself (structural changes outside any user session).
inline constexpr int32_t kEngineSessionID = -2;

struct TZDBSessionPageInfo {
  int32_t SessionID = 0;
  TZDBSortedPageList DirtyPages;
  std::vector<int32_t> AddedPageNumbers;
  std::vector<int32_t> RemovedPageNumbers;
  // Changed pages beyond what the manager keeps in memory wait here (managers with a spill).
  std::unique_ptr<TZDBPageSpill> Spill;
  int32_t SpilledCount = 0;  // pages of DirtyPages that live only in Spill
  // Changed pages that stayed in memory after the last spill (pages in use, index and map
  // pages): the next spill waits until a threshold's worth of pages came on top of them.
  int32_t KeptAfterSpill = 0;
};

// Told before a session's changes are applied and when they are dropped, so that a layer above
// that keeps some of a session's changes in memory writes them among the session's pages first
// (or forgets them). Called under the database's lock.
class TZDBSessionChangesListener {
 public:
  virtual ~TZDBSessionChangesListener() = default;
  // May raise: the changes are then not applied.
  virtual void BeforeApplyChanges(int32_t session_id) = 0;
  virtual void ChangesCancelled(int32_t session_id) noexcept = 0;
};

class TZDBPageManager {
 public:
  // The cache capacity is min(free memory of the engine memory manager / 65536, 1000) pages.
  TZDBPageManager();
  TZDBPageManager(const TZDBPageManager&) = delete;
  TZDBPageManager& operator=(const TZDBPageManager&) = delete;
  // Frees every page. Uncommitted changes are dropped (and not written); owners call
  // CheckNoPendingChanges first where losing them would be an error.
  virtual ~TZDBPageManager();

  // Raises 20097 "Cannot free non-commited pages" when a session has changes not applied.
  void CheckNoPendingChanges() const;

  // --- Storage supplied by concrete managers, and overridable behaviour.
  virtual int32_t GetPageCount();
  virtual bool PageTableStateMatches(int32_t session_id, TZDBPage* page);
  virtual void StorePageTableState(int32_t session_id, TZDBPage* page);
  virtual void LoadFromStream(TZDBStream& stream);
  virtual void SaveToStream(TZDBStream& stream);
  // Gives the page a number (-1 when none can be had) and a fresh buffer.
  virtual void InternalAddPage(TZDBPage* page) = 0;
  // Returns the page to the free space of the storage.
  virtual void InternalRemovePage(int32_t page_no) = 0;
  // Reads the page into its buffer (allocating one if needed); false when it cannot be read.
  virtual bool InternalReadPage(TZDBPage* page) = 0;
  // Why the last InternalReadPage answered false (the system's error), or empty.
  virtual std::string ReadFailureCause() const { return {}; }
  virtual void InternalWritePage(TZDBPage* page) = 0;
  // Writes `count` pages of consecutive numbers, ascending, each as InternalWritePage would
  // (a manager may write them in one call); the base writes them one by one. On failure any
  // of them may have been written.
  virtual void InternalWritePages(TZDBPage* const* pages, size_t count);
  // Brings a cached page up to date with the storage (multi-user); the base does nothing.
  virtual void SynchronizePage(TZDBPage* page);

  // --- Page traffic.
  // Takes a page: the session's own changed copy, the cached copy, or one read from storage.
  // `page_type` kAnyPageType accepts any type. Raises 20186 for session -1, 20299 when the
  // page cannot be read, 20153 for another page type, 20090 when another session uses it.
  virtual TZDBPage* GetPage(int32_t session_id, int32_t page_no, uint16_t page_type = kAnyPageType,
                            bool synchronize_allowed = true);
  // A new page of the type, taken (use count 1), dirty, private to the session. 20064 when the
  // storage gives no number.
  TZDBPage* AddPage(int32_t session_id, uint16_t page_type);
  // Releases a page taken by GetPage or AddPage. Never raises. The common releases are
  // inline: a page still held, one of a session's changes, and the shared cache's most
  // recently used page while the cache is within its capacity.
  void PutPage(TZDBPage* page) noexcept {
    if (page->FUseCount > 1) {
      --page->FUseCount;
      return;
    }
    if (page->FUseCount == 1 && page->FParentList != nullptr) {
      // A changed page stays where it is filed; a clean cached page would be stamped most
      // recently used and the cache trimmed, neither of which has anything to do here.
      if (page->FParentList != &FSharedPages ||
          (!page->FIsDirty && FSharedPages.IsMostRecentlyUsed(page) &&
           FSharedPages.Count() <= FCacheCapacity)) {
        page->FUseCount = 0;
        page->FReloaded = false;
        return;
      }
    }
    PutPageSlow(page);
  }
  // Frees the page when the session's changes are applied.
  virtual void RemovePage(int32_t session_id, int32_t page_no);
  virtual void ApplyChanges(int32_t session_id);
  void CancelChanges(int32_t session_id);
  // The one listener of the manager's changes (nullptr: none); the manager does not own it.
  void SetChangesListener(TZDBSessionChangesListener* listener) { LChangesListener = listener; }

  // True when the session has changed, added or removed pages not yet applied.
  bool HasChanges(int32_t session_id) const;
  // Raised by every ApplyChanges and CancelChanges: while it stands still, no page was freed,
  // reused or given back, and a session's pages changed only by its own hand.
  uint64_t ChangesGeneration() const { return FChangesGeneration; }

  // --- Changed pages beyond memory. A manager whose SpillEnv gives an environment writes a
  // session's unused changed pages to a scratch file (TZDBPageSpill) once it holds more than
  // SpillThreshold of them in memory, so that a large transaction needs memory for a bounded
  // number of pages; they are read back when taken or applied.
  virtual Env* SpillEnv() const { return nullptr; }
  // Whether data of this manager's pages that waits in a scratch file (the spill, a BLOB value
  // on its way) is enciphered there: that of an encrypted database.
  virtual bool EncryptsScratch() const { return false; }
  int32_t SpillThreshold() const;
  // Tests and hosts may set the number of changed pages a session keeps in memory.
  void SetSpillThreshold(int32_t pages) {
    FSpillThresholdPages = pages;
    FSpillLimit = SpillThreshold();
  }
  // Pages of the session's changes that live only in its spill (for tests and diagnostics).
  int32_t SpilledPageCount(int32_t session_id) const;

  // --- Properties.
  uint16_t PageSize() const { return FPageSize; }
  uint16_t PageHeaderSize() const { return FPageHeaderSize; }
  uint16_t PageDataSize() const { return FPageDataSize; }
  bool MultiUser() const { return FMultiUser; }
  bool IgnoreCRCErrors() const { return FIgnoreCRCErrors; }
  void SetIgnoreCRCErrors(bool ignore) { FIgnoreCRCErrors = ignore; }
  int32_t CacheCapacity() const { return FCacheCapacity; }
  // Tests and hosts may size the cache themselves.
  void SetCacheCapacity(int32_t capacity) { FCacheCapacity = capacity < 0 ? 0 : capacity; }
  int32_t SharedPageCount() const { return FSharedPages.Count(); }
  // The shared cache's copy of a page, or nil (for tests and diagnostics).
  TZDBPage* FindSharedPage(int32_t page_no) const { return FSharedPages.Find(page_no); }
  // The critical section of the manager; the disk manager never enters it (the database's
  // lock serialises all work), managers of other storage kinds may.
  std::recursive_mutex& CSect() { return FCSect; }

 protected:
  // Sets FPageSize, FPageHeaderSize (40 or 0) and FPageDataSize.
  void SetPageGeometry(uint16_t page_size, uint16_t header_size);
  // A random page state in [0, 0x3FFFFFFF).
  int32_t RandomPageState();
  // Frees a page of the shared cache, or keeps it aside until its users release it.
  void DropFromSharedCache(int32_t page_no);
  // The session's entry, created on first use. The session asked for last is answered
  // inline: page traffic asks for the same session again and again.
  TZDBSessionPageInfo& SessionInfo(int32_t session_id) {
    if (session_id == FLastSessionID && FLastSession != nullptr) return *FLastSession;
    return FindOrAddSession(session_id);
  }
  TZDBSessionPageInfo* FindSession(int32_t session_id) const;
  // GetPage's common case, inline: the page is among the session's changes in memory, or in
  // the shared cache where taking it needs no synchronisation (the session holds it already,
  // or `cached_current` says a cached page needs none). Takes it and returns it; nil when
  // GetPage has more to do (read, synchronise, load from the spill, or raise).
  // Nothing in it calls out: the session asked for last only, and a spill due is left to
  // GetPage.
  TZDBPage* TakeHeldPage(int32_t session_id, int32_t page_no, bool cached_current) {
    if (session_id != FLastSessionID || FLastSession == nullptr) return nullptr;
    TZDBSessionPageInfo& info = *FLastSession;
    if (SpillDue(info)) return nullptr;
    TZDBPage* page = info.DirtyPages.Find(page_no);
    if (page != nullptr) {
      if (IsSpilled(page)) return nullptr;
    } else {
      page = FSharedPages.Find(page_no);
      if (page == nullptr ||
          !(page->FUseCount == 0 ? cached_current : page->FSessionID == session_id))
        return nullptr;
    }
    if (page->FUseCount > 0 && page->FSessionID != session_id) return nullptr;
    page->FSessionID = session_id;
    ++page->FUseCount;
    return page;
  }
  // Frees clean, unused pages of the cache, least recently used first, until it holds no
  // more than its capacity.
  void TrimSharedCache() noexcept;
  // Writes every unused changed page of the session held in memory to its spill.
  void SpillSessionPages(TZDBSessionPageInfo& info);
  // Reads a page that lives only in the spill back into a buffer of its own.
  void LoadSpilledPage(TZDBSessionPageInfo& info, TZDBPage* page);
  static bool IsSpilled(const TZDBPage* page) {
    return page->FPageBuffer == nullptr && page->FSpillSlot >= 0;
  }
  static int64_t SpillSlotOf(const TZDBPage* page) { return page->FSpillSlot; }
  // Files a changed page of the session that lives only in its spill, at `slot`.
  void AddSpilledPage(TZDBSessionPageInfo& info, int32_t page_no, int64_t slot);
  // Forgets the session's spill (its changes are applied or dropped, and no failed commit may
  // need them back).
  void DropSpill(int32_t session_id);
  // The session's changes were dropped (the end of CancelChanges); the base does nothing.
  virtual void ChangesDropped(int32_t /*session_id*/) noexcept {}

  // While FKeepWrittenPages is set, ApplyChanges keeps the pages it writes that were in memory
  // (not in the spill) aside, with their headers as they were before the write, instead of
  // filing them in the shared cache: a commit that fails gives them back to the session
  // (TakeBackKeptPages) without having copied them first, one that succeeds files them
  // (FileKeptPages). Pages read back from the spill are filed as they are written. Changed
  // pages the commit frees are kept aside likewise, and dropped when it succeeds.
  bool FKeepWrittenPages = false;
  void FileKeptPages();
  // Frees the pages kept aside by a commit without filing them (they are read again).
  void DropKeptPages() noexcept;
  // Puts every kept page back among the session's changes, dirty and with its header as it
  // was before the write, unless the session has a page of that number again (then dropped).
  void TakeBackKeptPages(TZDBSessionPageInfo& info);

  std::recursive_mutex FCSect;
  int32_t FCacheCapacity;
  TZDBSortedPageList FSharedPages;
  std::map<int32_t, std::unique_ptr<TZDBSessionPageInfo>> FSessions;
  // Changed pages a session may keep in memory beyond those kept after its last spill
  // (SpillThreshold(), worked out when the page size or the threshold is set).
  int32_t FSpillLimit = 0;
  // The session SessionInfo answered last (entries are never removed, so it stays valid): a
  // page read asks for the same session again and again.
  int32_t FLastSessionID = -1;
  TZDBSessionPageInfo* FLastSession = nullptr;
  uint16_t FPageSize = 0;
  uint16_t FPageHeaderSize = 0;
  uint16_t FPageDataSize = 0;
  int32_t FPageCount = 0;
  bool FMultiUser = false;
  bool FIgnoreCRCErrors = false;
  int32_t FSpillThresholdPages = 0;  // 0: kSpillBytes worth of pages
  TZDBSessionChangesListener* LChangesListener = nullptr;
  uint64_t FChangesGeneration = 0;

 private:
  TZDBSessionPageInfo& FindOrAddSession(int32_t session_id);
  // Spills the session's pages when it holds more changed pages in memory than allowed. The
  // test is inline (every page request makes it); the spill itself is not.
  void SpillIfOverThreshold(TZDBSessionPageInfo& info) {
    if (SpillDue(info)) SpillOverThreshold(info);
  }
  bool SpillDue(TZDBSessionPageInfo& info) const {
    const int32_t in_memory = info.DirtyPages.Count() - info.SpilledCount;
    // Pages applied or dropped since the last spill no longer count as kept.
    if (info.KeptAfterSpill > in_memory) info.KeptAfterSpill = in_memory;
    return in_memory - info.KeptAfterSpill > FSpillLimit;
  }
  void SpillOverThreshold(TZDBSessionPageInfo& info);
  // PutPage's releases that are not inline.
  void PutPageSlow(TZDBPage* page) noexcept;
  // Removes a page from the session's changes.
  static void DeleteDirtyPage(TZDBSessionPageInfo& info, int32_t page_no);

  // Replaces the shared cache's copy of the page's number by `page`, or frees `page` when the
  // cache is full.
  void FileWrittenPage(std::unique_ptr<TZDBPage> page);

  // The most pages ApplyChanges hands to InternalWritePages at once.
  static constexpr size_t kMaxWriteRun = 256;
  // Writes a run of consecutive changed pages (read back from the spill where they live
  // there) and files each, or keeps it aside.
  void WriteRun(TZDBSessionPageInfo& info);
  std::vector<TZDBPage*> FWriteRun;
  std::vector<bool> FRunWasSpilled;
  // Pages kept aside by ApplyChanges, in write order, and their headers before the write
  // (FPageHeaderSize bytes each, in the same order).
  std::vector<std::unique_ptr<TZDBPage>> FKeptPages;
  std::vector<uint8_t> FKeptHeaders;
  // Changed pages of the session that the commit frees (never written), kept likewise.
  std::vector<std::unique_ptr<TZDBPage>> FKeptRemoved;

  // Pages dropped from the shared cache while another session still held them; freed (or
  // moved to their session's changes, if dirty) when released.
  std::vector<std::unique_ptr<TZDBPage>> FDetachedPages;
  std::minstd_rand FRandom;
};

// Takes a page on construction (or adopts one already taken) and releases it on destruction,
// so that every take is paired with one release also when an error intervenes.
class TZDBPageHolder {
 public:
  TZDBPageHolder() = default;
  TZDBPageHolder(TZDBPageManager* manager, TZDBPage* page) : LManager(manager), LPage(page) {}
  TZDBPageHolder(TZDBPageHolder&& other) noexcept : LManager(other.LManager), LPage(other.LPage) {
    other.LPage = nullptr;
  }
  TZDBPageHolder& operator=(TZDBPageHolder&& other) noexcept {
    if (this != &other) {
      Reset();
      LManager = other.LManager;
      LPage = other.LPage;
      other.LPage = nullptr;
    }
    return *this;
  }
  ~TZDBPageHolder() { Reset(); }

  TZDBPage* get() const { return LPage; }
  TZDBPage* operator->() const { return LPage; }
  explicit operator bool() const { return LPage != nullptr; }
  // Releases the page now.
  void Reset() noexcept {
    if (LPage != nullptr) LManager->PutPage(LPage);
    LPage = nullptr;
  }

 private:
  TZDBPageManager* LManager = nullptr;
  TZDBPage* LPage = nullptr;
};

}  // namespace veltra
