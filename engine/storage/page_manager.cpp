#include "engine/storage/page_manager.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>
#include <random>

#include "engine/core/memory_manager.h"
#include "engine/core/scope_guard.h"
#include "engine/core/zdb_exception.h"

namespace veltra {
namespace {

void CheckSessionID(int32_t session_id) {
  if (session_id == -1 || session_id < kEngineSessionID) {
    throw EZDBException(20186, "Invalid Session ID");
  }
}

// A seed per page manager without opening the system's random device each time (a statement
// that opens a table makes page managers, and the device costs a file open and read): one
// random start per thread, then a fresh value from it for each manager. The seeds come from a
// generator of another kind than the managers' own: seeding each manager with the next value
// of a generator of the same kind would make one manager's page states the other's shifted by
// one step, and another manager of the same file would then see a changed page carry a state
// it already knows and keep its stale copy.
uint32_t NextPageManagerSeed() {
  thread_local std::mt19937 seeds(std::random_device{}());
  return static_cast<uint32_t>(seeds());
}

}  // namespace

TZDBPageManager::TZDBPageManager() : FRandom(NextPageManagerSeed()) {
  FSpillLimit = SpillThreshold();
  const int64_t free_memory = ZDBMemoryManager().GetFreeMemorySize();
  FCacheCapacity = static_cast<int32_t>(std::clamp<int64_t>(free_memory / 65536, 0, 1000));
}

TZDBPageManager::~TZDBPageManager() = default;

void TZDBPageManager::CheckNoPendingChanges() const {
  for (const auto& [id, info] : FSessions) {
    if (info->DirtyPages.Count() > 0) {
      throw EZDBException(20097, "Cannot free non-commited pages");
    }
  }
}

void TZDBPageManager::SetPageGeometry(uint16_t page_size, uint16_t header_size) {
  FPageSize = page_size;
  FPageHeaderSize = header_size;
  FPageDataSize = static_cast<uint16_t>(page_size - header_size);
  FSpillLimit = SpillThreshold();
}

int32_t TZDBPageManager::RandomPageState() {
  return std::uniform_int_distribution<int32_t>(0, 0x3FFFFFFE)(FRandom);
}

int32_t TZDBPageManager::GetPageCount() { return FPageCount; }
bool TZDBPageManager::PageTableStateMatches(int32_t, TZDBPage*) { return false; }
void TZDBPageManager::StorePageTableState(int32_t, TZDBPage*) {}
void TZDBPageManager::LoadFromStream(TZDBStream&) {}
void TZDBPageManager::SaveToStream(TZDBStream&) {}
void TZDBPageManager::SynchronizePage(TZDBPage*) {}

TZDBSessionPageInfo& TZDBPageManager::FindOrAddSession(int32_t session_id) {
  CheckSessionID(session_id);
  auto& slot = FSessions[session_id];
  if (!slot) {
    slot = std::make_unique<TZDBSessionPageInfo>();
    slot->SessionID = session_id;
  }
  FLastSessionID = session_id;
  FLastSession = slot.get();
  return *slot;
}

TZDBSessionPageInfo* TZDBPageManager::FindSession(int32_t session_id) const {
  auto it = FSessions.find(session_id);
  return it == FSessions.end() ? nullptr : it->second.get();
}

// --- Changed pages beyond memory ------------------------------------------------------------

namespace {

// Memory a session's changed pages may take before they go to its spill. Large enough that an
// ordinary transaction (a bulk load of a ledger's years) never spills; a BLOB of any size or a
// load many times larger keeps at most this much of its record and BLOB pages in memory.
constexpr int64_t kSpillBytes = int64_t{32} << 20;

// Only record and BLOB pages go to the spill: a transaction writes them once and seldom comes
// back, while index and map pages are visited again at every insert and would be read back
// and written out over and over.
bool Spillable(uint16_t page_type) {
  return page_type == ptTableRecord || page_type == ptTableBlob;
}

}  // namespace

int32_t TZDBPageManager::SpillThreshold() const {
  if (FSpillThresholdPages > 0) return FSpillThresholdPages;
  const int64_t page_size = FPageSize > 0 ? FPageSize : 4096;
  return static_cast<int32_t>(std::max<int64_t>(64, kSpillBytes / page_size));
}

int32_t TZDBPageManager::SpilledPageCount(int32_t session_id) const {
  const TZDBSessionPageInfo* info = FindSession(session_id);
  return info == nullptr ? 0 : info->SpilledCount;
}

void TZDBPageManager::SpillOverThreshold(TZDBSessionPageInfo& info) {
  if (SpillEnv() == nullptr) return;
  SpillSessionPages(info);
  info.KeptAfterSpill = info.DirtyPages.Count() - info.SpilledCount;
}

void TZDBPageManager::SpillSessionPages(TZDBSessionPageInfo& info) {
  Env* env = SpillEnv();
  if (env == nullptr) return;
  if (!info.Spill) info.Spill = std::make_unique<TZDBPageSpill>(env, FPageSize, EncryptsScratch());
  // One page at a time: an error leaves every page either in memory or in the spill.
  info.DirtyPages.ForEach([&](TZDBPage* p) {
    if (p->FUseCount > 0 || p->FPageBuffer == nullptr || !p->FOwnBuffer ||
        p->FBufferSize != FPageSize || !Spillable(p->PageType())) {
      return;
    }
    p->FSpillSlot = info.Spill->Write(p->FSpillSlot, p->FPageBuffer);
    p->FreeAndNilPageBuffer();
    ++info.SpilledCount;
  });
}

void TZDBPageManager::LoadSpilledPage(TZDBSessionPageInfo& info, TZDBPage* page) {
  page->AllocPageBuffer();
  try {
    info.Spill->Read(page->FSpillSlot, page->FPageBuffer);
  } catch (...) {
    page->FreeAndNilPageBuffer();
    throw;
  }
  --info.SpilledCount;
}

void TZDBPageManager::AddSpilledPage(TZDBSessionPageInfo& info, int32_t page_no, int64_t slot) {
  auto page = std::make_unique<TZDBPage>(this, page_no, info.SessionID);
  page->FSpillSlot = slot;
  page->FIsDirty = true;
  info.DirtyPages.Insert(std::move(page));
  ++info.SpilledCount;
}

void TZDBPageManager::DeleteDirtyPage(TZDBSessionPageInfo& info, int32_t page_no) {
  TZDBPage* page = info.DirtyPages.Find(page_no);
  if (page == nullptr) return;
  if (IsSpilled(page)) --info.SpilledCount;
  info.DirtyPages.Delete(page_no);
}

void TZDBPageManager::DropSpill(int32_t session_id) {
  TZDBSessionPageInfo* info = FindSession(session_id);
  if (info == nullptr || !info->Spill) return;
  // Pages still filed need their slots.
  if (info->SpilledCount > 0) return;
  info->Spill.reset();
  info->DirtyPages.ForEach([](TZDBPage* p) { p->FSpillSlot = -1; });
}

bool TZDBPageManager::HasChanges(int32_t session_id) const {
  const TZDBSessionPageInfo* info = FindSession(session_id);
  return info != nullptr && (info->DirtyPages.Count() > 0 || !info->AddedPageNumbers.empty() ||
                             !info->RemovedPageNumbers.empty());
}

TZDBPage* TZDBPageManager::GetPage(int32_t session_id, int32_t page_no, uint16_t page_type,
                                   bool synchronize_allowed) {
  TZDBSessionPageInfo& info = SessionInfo(session_id);
  SpillIfOverThreshold(info);
  TZDBPage* page = info.DirtyPages.Find(page_no);
  bool inserted = false;
  if (page != nullptr && IsSpilled(page)) LoadSpilledPage(info, page);
  if (page == nullptr) {
    page = FSharedPages.Find(page_no);
    if (page != nullptr) {
      if (page->FUseCount > 0 && page->FSessionID != session_id) {
        throw EZDBException(20090, "Page is used by other session");
      }
      // A page someone holds is current for its holder; reading it again would overwrite
      // changes not yet released.
      if (synchronize_allowed && page->FUseCount == 0 && !PageTableStateMatches(session_id, page)) {
        page->Synchronize();
        StorePageTableState(session_id, page);
      }
    } else {
      auto fresh = std::make_unique<TZDBPage>(this, page_no, session_id);
      page = fresh.get();
      FSharedPages.Insert(std::move(fresh));
      // A page that could not be read or is not what was asked for must not stay cached:
      // the next GetPage would hand out its bytes without reading.
      try {
        if (!InternalReadPage(page)) {
          const std::string cause = ReadFailureCause();
          if (cause.empty()) {
            throw EZDBException(20299, "Error reading database file page. Page No: %d, type %d",
                                {page_no, static_cast<int>(page_type)});
          }
          throw EZDBException(
              20299, "Error reading database file page. Page No: %d, type %d caused by: %s",
              {page_no, static_cast<int>(page_type), cause});
        }
        if (!FIgnoreCRCErrors && FPageHeaderSize > 0 && page_type != kAnyPageType &&
            page->PageType() != page_type) {
          throw EZDBException(20153,
                              "Invalid page type. Possible data corruption. Expecting type %d, "
                              "but found %d",
                              {static_cast<int>(page_type), static_cast<int>(page->PageType())});
        }
        StorePageTableState(session_id, page);
      } catch (...) {
        FSharedPages.Delete(page_no);
        throw;
      }
      inserted = true;
    }
  }
  if (page->FUseCount > 0 && page->FSessionID != session_id) {
    throw EZDBException(20090, "Page is used by other session");
  }
  page->FSessionID = session_id;
  ++page->FUseCount;
  // Make room at once, so that the cache never holds more unused pages than its capacity.
  if (inserted) TrimSharedCache();
  return page;
}

TZDBPage* TZDBPageManager::AddPage(int32_t session_id, uint16_t page_type) {
  TZDBSessionPageInfo& info = SessionInfo(session_id);
  SpillIfOverThreshold(info);
  auto fresh = std::make_unique<TZDBPage>(this, -1, session_id);
  InternalAddPage(fresh.get());
  const int32_t page_no = fresh->PageNo();
  if (page_no == -1) throw EZDBException(20064, "Invalid page number");
  try {
    if (fresh->PageBuffer() == nullptr) fresh->AllocPageBuffer();
    fresh->FUseCount = 1;
    fresh->FIsDirty = true;
    fresh->FReloaded = false;
    if (FPageHeaderSize > 0) {
      fresh->SetPageType(page_type);
      fresh->SetState(RandomPageState());
    }
    info.AddedPageNumbers.push_back(page_no);
    DropFromSharedCache(page_no);
    TZDBPage* page = fresh.get();
    info.DirtyPages.Insert(std::move(fresh));
    return page;
  } catch (...) {
    // Give the number back so that the storage does not lose the page.
    auto& added = info.AddedPageNumbers;
    if (!added.empty() && added.back() == page_no) added.pop_back();
    // The allocation's error is the one reported.
    BestEffort([&] { InternalRemovePage(page_no); });
    throw;
  }
}

void TZDBPageManager::PutPageSlow(TZDBPage* page) noexcept {
  assert(page->FUseCount > 0);
  if (page->FUseCount > 0) --page->FUseCount;
  if (page->FUseCount > 0) return;
  page->FReloaded = false;
  if (page->FParentList == &FSharedPages) {
    if (page->FIsDirty) {
      // Changed while taken from the cache: the change now belongs to the session.
      auto owned = FSharedPages.Delete(page->FPageNo);
      TZDBSessionPageInfo& info = SessionInfo(page->FSessionID);
      info.DirtyPages.Insert(std::move(owned));
    } else {
      FSharedPages.UpdateLRU(page);
      TrimSharedCache();
    }
  } else if (page->FParentList == nullptr) {
    // A page dropped from the cache while it was held.
    auto it = std::find_if(FDetachedPages.begin(), FDetachedPages.end(),
                           [page](const auto& p) { return p.get() == page; });
    if (it == FDetachedPages.end()) return;
    std::unique_ptr<TZDBPage> owned = std::move(*it);
    FDetachedPages.erase(it);
    if (owned->FIsDirty) {
      TZDBSessionPageInfo& info = SessionInfo(owned->FSessionID);
      if (info.DirtyPages.Find(owned->FPageNo) == nullptr) {
        info.DirtyPages.Insert(std::move(owned));
      }
    }
  }
}

void TZDBPageManager::TrimSharedCache() noexcept {
  if (FSharedPages.Count() <= FCacheCapacity) return;
  for (TZDBPage* p = FSharedPages.FirstByLRU();
       p != nullptr && FSharedPages.Count() > FCacheCapacity; p = FSharedPages.NextByLRU()) {
    if (p->FUseCount == 0 && !p->FIsDirty) FSharedPages.Delete(p->FPageNo);
  }
}

void TZDBPageManager::DropFromSharedCache(int32_t page_no) {
  if (FSharedPages.Find(page_no) == nullptr) return;
  std::unique_ptr<TZDBPage> owned = FSharedPages.Delete(page_no);
  if (owned->FUseCount > 0) FDetachedPages.push_back(std::move(owned));
}

void TZDBPageManager::FileWrittenPage(std::unique_ptr<TZDBPage> page) {
  DropFromSharedCache(page->FPageNo);
  if (FSharedPages.Count() < FCacheCapacity) FSharedPages.Insert(std::move(page));
}

void TZDBPageManager::RemovePage(int32_t session_id, int32_t page_no) {
  SessionInfo(session_id).RemovedPageNumbers.push_back(page_no);
}

void TZDBPageManager::ApplyChanges(int32_t session_id) {
  ++FChangesGeneration;
  auto held_by_session = [session_id](const TZDBPage* p) {
    return p->FSessionID == session_id && p->FUseCount > 0;
  };
  bool held = false;
  FSharedPages.ForEachUnordered([&](TZDBPage* p) { held = held || held_by_session(p); });
  for (const auto& p : FDetachedPages) held = held || held_by_session(p.get());
  if (held) throw EZDBException(20152, "Some session pages not released");

  TZDBSessionPageInfo* info = FindSession(session_id);
  if (info == nullptr) return;

  // Refuse before anything is written, so that a caller's mistake leaves no half-applied set.
  info->DirtyPages.ForEach([](TZDBPage* p) {
    if (!p->FIsDirty) throw EZDBException(20085, "Invalid page");
    if (p->FUseCount > 0) throw EZDBException(20086, "Cannot write used page");
  });

  // Removals in the order they were asked for. Each one done leaves the lists at once, so a
  // failure part way leaves exactly the work not yet done (a retry never frees a page twice).
  auto& removed = info->RemovedPageNumbers;
  size_t done = 0;
  try {
    for (; done < removed.size(); ++done) {
      const int32_t page_no = removed[done];
      InternalRemovePage(page_no);
      auto& added = info->AddedPageNumbers;
      added.erase(std::remove(added.begin(), added.end(), page_no), added.end());
      TZDBPage* dirty = info->DirtyPages.Find(page_no);
      if (FKeepWrittenPages && dirty != nullptr && !IsSpilled(dirty)) {
        FKeptRemoved.push_back(info->DirtyPages.Delete(page_no));
      } else {
        DeleteDirtyPage(*info, page_no);
      }
      DropFromSharedCache(page_no);
    }
  } catch (...) {
    removed.erase(removed.begin(), removed.begin() + static_cast<ptrdiff_t>(done));
    throw;
  }
  removed.clear();
  info->AddedPageNumbers.clear();

  // Changed pages in ascending page order, a run of consecutive numbers at a time; a page
  // written leaves the session's list.
  while (info->DirtyPages.First() != nullptr) WriteRun(*info);
}

void TZDBPageManager::InternalWritePages(TZDBPage* const* pages, size_t count) {
  for (size_t i = 0; i < count; ++i) InternalWritePage(pages[i]);
}

void TZDBPageManager::WriteRun(TZDBSessionPageInfo& info) {
  std::vector<TZDBPage*>& run = FWriteRun;
  std::vector<bool>& was_spilled = FRunWasSpilled;
  run.clear();
  was_spilled.clear();
  TZDBPage* page = info.DirtyPages.First();
  const int32_t first = page->FPageNo;
  while (page != nullptr) {
    was_spilled.push_back(IsSpilled(page));
    if (was_spilled.back()) LoadSpilledPage(info, page);
    run.push_back(page);
    if (run.size() == kMaxWriteRun || page->FPageNo == INT32_MAX) break;
    page = info.DirtyPages.Find(first + static_cast<int32_t>(run.size()));
  }
  const size_t header = FPageHeaderSize;
  const size_t kept_before = FKeptHeaders.size();
  if (FKeepWrittenPages) {
    for (size_t i = 0; i < run.size(); ++i) {
      if (!was_spilled[i]) {
        FKeptHeaders.insert(FKeptHeaders.end(), run[i]->FPageBuffer, run[i]->FPageBuffer + header);
      }
    }
  }
  try {
    InternalWritePages(run.data(), run.size());
  } catch (...) {
    // The pages stay the session's changes as they were before the write; those read back
    // from the spill live there again (their slots still hold the bytes they were read from).
    for (size_t i = 0; i < run.size(); ++i) {
      if (!was_spilled[i]) continue;
      run[i]->FreeAndNilPageBuffer();
      ++info.SpilledCount;
    }
    if (FKeepWrittenPages) {
      size_t at = kept_before;
      for (size_t i = 0; i < run.size(); ++i) {
        if (was_spilled[i]) continue;
        std::memcpy(run[i]->FPageBuffer, FKeptHeaders.data() + at, header);
        at += header;
      }
      FKeptHeaders.resize(kept_before);
    }
    throw;
  }
  for (size_t i = 0; i < run.size(); ++i) {
    run[i]->FIsDirty = false;
    std::unique_ptr<TZDBPage> written = info.DirtyPages.Delete(run[i]->FPageNo);
    if (was_spilled[i]) {
      // A page that had gone to the spill was not wanted in memory: it is not cached after
      // its write either, so that a large commit needs no more memory than its spill limit.
      DropFromSharedCache(written->FPageNo);
    } else if (FKeepWrittenPages) {
      FKeptPages.push_back(std::move(written));
    } else {
      FileWrittenPage(std::move(written));
    }
  }
  run.clear();
}

void TZDBPageManager::FileKeptPages() {
  for (auto& page : FKeptPages) FileWrittenPage(std::move(page));
  FKeptPages.clear();
  FKeptHeaders.clear();
  FKeptRemoved.clear();
}

void TZDBPageManager::DropKeptPages() noexcept {
  FKeptPages.clear();
  FKeptHeaders.clear();
  FKeptRemoved.clear();
}

void TZDBPageManager::TakeBackKeptPages(TZDBSessionPageInfo& info) {
  const size_t header = FPageHeaderSize;
  for (size_t i = 0; i < FKeptPages.size(); ++i) {
    std::unique_ptr<TZDBPage>& page = FKeptPages[i];
    if (info.DirtyPages.Find(page->FPageNo) != nullptr) continue;
    std::memcpy(page->FPageBuffer, FKeptHeaders.data() + i * header, header);
    page->FIsDirty = true;
    page->FSessionID = info.SessionID;
    info.DirtyPages.Insert(std::move(page));
  }
  FKeptPages.clear();
  FKeptHeaders.clear();
  for (std::unique_ptr<TZDBPage>& page : FKeptRemoved) {
    if (info.DirtyPages.Find(page->FPageNo) != nullptr) continue;
    page->FSessionID = info.SessionID;
    info.DirtyPages.Insert(std::move(page));
  }
  FKeptRemoved.clear();
}

void TZDBPageManager::CancelChanges(int32_t session_id) {
  ++FChangesGeneration;
  if (LChangesListener != nullptr) LChangesListener->ChangesCancelled(session_id);
  TZDBSessionPageInfo* info = FindSession(session_id);
  if (info == nullptr) return;
  info->DirtyPages.ForEach([](TZDBPage* p) {
    if (!p->FIsDirty) throw EZDBException(20087, "Invalid index page");
    if (p->FUseCount > 0) throw EZDBException(20088, "Cannot remove used page");
  });
  info->DirtyPages.Clear();
  info->SpilledCount = 0;
  info->Spill.reset();
  info->RemovedPageNumbers.clear();
  // New pages go back to the free space of the storage. The changes are gone already, so the
  // cancel has happened: a page that cannot be given back (the disk full, an I/O error) does
  // not fail it. It stays among the session's new pages, given back by the session's next
  // cancel, or left allocated and unused when the session commits first (a leak, never a
  // page in use twice).
  auto& added = info->AddedPageNumbers;
  size_t done = 0;
  try {
    for (; done < added.size(); ++done) InternalRemovePage(added[done]);
    added.clear();
  } catch (...) {
    added.erase(added.begin(), added.begin() + static_cast<ptrdiff_t>(done));
  }
  ChangesDropped(session_id);
}

}  // namespace veltra
