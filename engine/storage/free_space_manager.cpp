#include "engine/storage/free_space_manager.h"

#include <algorithm>
#include <limits>

#include "engine/core/scope_guard.h"
#include "engine/core/zdb_exception.h"
#include "engine/storage/disk_page_manager.h"

namespace veltra {

// Codes of this file beyond the ones of the allocation map's own checks:
//   30513  a map page could not be read
//   30514  the header's page counts are impossible (TotalPageCount < 0, LastUsedPageNo
//          outside -1 .. TotalPageCount - 1)
//   30516  the map marks one of its own pages free (the page would be handed out as data)
//   30517  the file cannot grow: page numbers would pass the largest 32-bit number

TZDBFreeSpaceGeometry::TZDBFreeSpaceGeometry(uint16_t page_data_size, uint16_t page_count_in_extent)
    : PageCountInExtent(page_count_in_extent),
      PFSPagesAddressed(int64_t{page_data_size} * 8),
      EAMExtentsAddressed(int64_t{page_data_size} * 4),
      EAMPagesAddressed(int64_t{page_data_size} * 4 * page_count_in_extent) {}

bool TZDBFreeSpaceGeometry::IsMapPage(int64_t p) const {
  // Below the first map page after page 1 no page is a map page (the common case: no division).
  if (p > 1 && p < PFSPagesAddressed && p < EAMPagesAddressed) return false;
  if (p % PFSPagesAddressed == 0 || p % EAMPagesAddressed == 0) return true;
  return p >= 1 && (p - 1) % PFSPagesAddressed == 0 && (p - 1) % EAMPagesAddressed == 0;
}

int64_t TZDBFreeSpaceGeometry::EAMPageNo(int64_t eam_index) const {
  const int64_t p = eam_index * EAMPagesAddressed;
  return p % PFSPagesAddressed == 0 ? p + 1 : p;
}

int64_t TZDBFreeSpaceGeometry::LastPFSIndex(int64_t total_pages) const {
  return total_pages <= 0 ? -1 : (total_pages - 1) / PFSPagesAddressed;
}

int64_t TZDBFreeSpaceGeometry::LastEAMIndex(int64_t total_pages) const {
  if (total_pages <= 0) return -1;
  int64_t k = (total_pages - 1) / EAMPagesAddressed;
  if (EAMPageNo(k) >= total_pages) --k;  // its position is past the end of the file
  return k;
}

TZDBDatabaseFreeSpaceManager::TZDBDatabaseFreeSpaceManager(TZDBDiskPageManager* page_manager)
    : LPageManager(page_manager),
      FPageCountInExtent(page_manager->DBHeader().PageCountInExtent),
      FGeometry(page_manager->PageDataSize(), page_manager->DBHeader().PageCountInExtent),
      FLastUsedPageNo(page_manager->DBHeader().LastUsedPageNo),
      FTotalPageCount(page_manager->DBHeader().TotalPageCount) {}

int32_t TZDBDatabaseFreeSpaceManager::Step() const {
  if (FTotalPageCount == 0) return 6;
  return std::max(FTotalPageCount / 10, FPageCountInExtent);
}

void TZDBDatabaseFreeSpaceManager::LoadHeaderFields() {
  LPageManager->ReadDBHeader();
  const TZDBDBHeader& h = LPageManager->DBHeader();
  if (h.TotalPageCount < 0 || h.LastUsedPageNo < -1 || h.LastUsedPageNo >= h.TotalPageCount) {
    throw EZDBException(30514, "Invalid database format");
  }
  FLastUsedPageNo = h.LastUsedPageNo;
  FTotalPageCount = h.TotalPageCount;
  FLoadedTotalPageCount = h.TotalPageCount;
}

void TZDBDatabaseFreeSpaceManager::SaveHeaderFields() {
  WriteChangedMapPages();
  TZDBDBHeader& h = LPageManager->MutableDBHeader();
  // A grown file and its new map pages reach the disk before a header that counts them: a
  // power loss must never leave a header naming pages the disk has not got.
  if (FTotalPageCount > FLoadedTotalPageCount) {
    LPageManager->FlushFile();
    FLoadedTotalPageCount = FTotalPageCount;
  }
  if (h.LastUsedPageNo == FLastUsedPageNo && h.TotalPageCount == FTotalPageCount) return;
  h.LastUsedPageNo = FLastUsedPageNo;
  h.TotalPageCount = FTotalPageCount;
  LPageManager->WriteDBHeader(true);
}

TZDBPage* TZDBDatabaseFreeSpaceManager::FindMapPage(int64_t page_no) const {
  for (const auto& p : FMapPages) {
    if (p->PageNo() == page_no) return p.get();
  }
  return nullptr;
}

TZDBPage* TZDBDatabaseFreeSpaceManager::ReadMapPage(int64_t page_no, uint16_t page_type,
                                                    int32_t type_error_code) {
  TZDBPage* page = FindMapPage(page_no);
  if (page == nullptr) {
    auto fresh =
        std::make_unique<TZDBPage>(LPageManager, static_cast<int32_t>(page_no), kEngineSessionID);
    if (!LPageManager->InternalReadPage(fresh.get())) {
      throw EZDBException(30513,
                          "Error reading database file page. Page No: %d, type %d caused by: %s",
                          {static_cast<long long>(page_no), static_cast<int>(page_type),
                           LPageManager->ReadFailureCause()});
    }
    page = fresh.get();
    FMapPages.push_back(std::move(fresh));
  }
  CheckPageType(page->PageType(), page_type, type_error_code);
  return page;
}

TZDBPage* TZDBDatabaseFreeSpaceManager::NewMapPage(int64_t page_no, uint16_t page_type) {
  FMapPages.erase(std::remove_if(FMapPages.begin(), FMapPages.end(),
                                 [&](const auto& p) { return p->PageNo() == page_no; }),
                  FMapPages.end());
  auto fresh =
      std::make_unique<TZDBPage>(LPageManager, static_cast<int32_t>(page_no), kEngineSessionID);
  fresh->AllocPageBuffer();
  fresh->SetPageType(page_type);
  FMapPages.push_back(std::move(fresh));
  return FMapPages.back().get();
}

void TZDBDatabaseFreeSpaceManager::WriteMapPage(TZDBPage* page) {
  // Written at the end of the operation (a batch changes the same map page many times).
  if (std::find(FChangedMapPages.begin(), FChangedMapPages.end(), page->PageNo()) ==
      FChangedMapPages.end())
    FChangedMapPages.push_back(page->PageNo());
}

void TZDBDatabaseFreeSpaceManager::WriteChangedMapPages() {
  // In ascending order, as the writes of single changes came before.
  std::sort(FChangedMapPages.begin(), FChangedMapPages.end());
  while (!FChangedMapPages.empty()) {
    TZDBPage* page = FindMapPage(FChangedMapPages.front());
    if (page != nullptr) LPageManager->InternalWritePage(page);
    FChangedMapPages.erase(FChangedMapPages.begin());
  }
}

bool TZDBDatabaseFreeSpaceManager::GetPageUsageFromPFS(int32_t page_no) {
  if (page_no < 0) return false;
  const int64_t pfs_no = FGeometry.PFSPageNo(FGeometry.PFSIndexOf(page_no));
  if (pfs_no > FLastUsedPageNo) return false;
  MapCacheScope scope(this);
  TZDBPage* pfs = ReadMapPage(pfs_no, ptPFS, 30430);
  const int64_t offset = page_no - pfs_no;
  return (pfs->PageData()[offset / 8] >> (offset % 8)) & 1;
}

void TZDBDatabaseFreeSpaceManager::CheckPageNoForSystemPages(int32_t page_no) const {
  if (page_no >= 0 && FGeometry.IsMapPage(page_no)) {
    throw EZDBException(30434, "Cannot delete PFS or EAM page. PageNo=%d", {page_no});
  }
}

bool TZDBDatabaseFreeSpaceManager::MarkedInPFS(int64_t page_no) {
  const int64_t pfs_no = FGeometry.PFSPageNo(FGeometry.PFSIndexOf(page_no));
  if (pfs_no >= FTotalPageCount) return false;
  TZDBPage* pfs = ReadMapPage(pfs_no, ptPFS, 30424);
  const int64_t offset = page_no - pfs_no;
  return (pfs->PageData()[offset / 8] >> (offset % 8)) & 1;
}

void TZDBDatabaseFreeSpaceManager::MarkPage(int64_t page_no, bool used, bool update_pfs,
                                            bool strict) {
  if (update_pfs) {
    if (page_no < 0 || page_no >= FTotalPageCount) {
      throw EZDBException(30430, "Page: %d cannot be addressed. TotalPageCount=%d",
                          {static_cast<long long>(page_no), FTotalPageCount});
    }
    const int64_t pfs_no = FGeometry.PFSPageNo(FGeometry.PFSIndexOf(page_no));
    TZDBPage* pfs = ReadMapPage(pfs_no, ptPFS, 30424);
    const int64_t offset = page_no - pfs_no;
    uint8_t& byte = pfs->PageData()[offset / 8];
    const uint8_t bit = static_cast<uint8_t>(1u << (offset % 8));
    const bool set = (byte & bit) != 0;
    if (used && set && strict) {
      throw EZDBException(30425, "Page: %d already used", {static_cast<long long>(page_no)});
    }
    if (!used && !set && strict) {
      throw EZDBException(30427, "Page: %d already free", {static_cast<long long>(page_no)});
    }
    if (set != used) {
      byte ^= bit;
      WriteMapPage(pfs);
    }
  }
  UpdateEAM(page_no, 30431);
}

void TZDBDatabaseFreeSpaceManager::UpdateEAM(int64_t page_no, int32_t range_error_code) {
  if (page_no < 0 || page_no >= FTotalPageCount) {
    throw EZDBException(range_error_code, "Page: %d cannot be addressed. TotalPageCount=%d",
                        {static_cast<long long>(page_no), FTotalPageCount});
  }
  const int64_t extent = page_no / FGeometry.PageCountInExtent;
  TZDBPage* eam =
      ReadMapPage(FGeometry.EAMPageNo(extent / FGeometry.EAMExtentsAddressed), ptEAM, 30428);
  int64_t in_use = 0, free = 0;
  const int64_t first = extent * FGeometry.PageCountInExtent;
  for (int64_t p = first; p < first + FGeometry.PageCountInExtent && (in_use == 0 || free == 0);
       ++p) {
    const bool used =
        p <= std::numeric_limits<int32_t>::max() && GetPageUsageFromPFS(static_cast<int32_t>(p));
    (used ? in_use : free)++;
  }
  const uint8_t code = (in_use > 0 && free == 0) ? 3 : 1;
  const int64_t slot = extent % FGeometry.EAMExtentsAddressed;
  uint8_t& byte = eam->PageData()[slot / 4];
  const int shift = static_cast<int>(slot % 4) * 2;
  const uint8_t updated = static_cast<uint8_t>((byte & ~(3u << shift)) | (code << shift));
  if (updated != byte) {
    byte = updated;
    WriteMapPage(eam);
  }
}

int64_t TZDBDatabaseFreeSpaceManager::SearchEAMPage(int64_t eam_index) {
  TZDBPage* eam = ReadMapPage(FGeometry.EAMPageNo(eam_index), ptEAM, 30423);
  const uint8_t* data = eam->PageData();
  int64_t extent = -1;
  for (int i = 0; i < LPageManager->PageDataSize() && extent < 0; ++i) {
    if (data[i] == 0xFF) continue;
    for (int j = 0; j < 4; ++j) {
      if ((data[i] & (2u << (2 * j))) == 0) {
        extent = eam_index * FGeometry.EAMExtentsAddressed + 4 * i + j;
        break;
      }
    }
  }
  if (extent < 0) return -1;
  const int64_t first = extent * FGeometry.PageCountInExtent;
  const int64_t last = first + FGeometry.PageCountInExtent - 1;
  for (int64_t k = FGeometry.PFSIndexOf(first); k <= FGeometry.PFSIndexOf(last); ++k) {
    const int64_t pfs_no = FGeometry.PFSPageNo(k);
    if (pfs_no >= FTotalPageCount) break;
    TZDBPage* pfs = ReadMapPage(pfs_no, ptPFS, 30423);
    const uint8_t* bits = pfs->PageData();
    for (int i = 0; i < LPageManager->PageDataSize(); ++i) {
      if (bits[i] == 0xFF) continue;
      for (int b = 0; b < 8; ++b) {
        if ((bits[i] >> b) & 1) continue;
        const int64_t candidate = pfs_no + 8 * i + b;
        if (candidate >= FTotalPageCount) return -1;
        if (FGeometry.IsMapPage(candidate)) {
          throw EZDBException(30516, "Map page %d is marked free",
                              {static_cast<long long>(candidate)});
        }
        return candidate;
      }
    }
  }
  return -1;
}

int64_t TZDBDatabaseFreeSpaceManager::GrowFile() {
  const bool was_empty = FLastUsedPageNo == -1;
  const int64_t last_pfs = was_empty ? -1 : FGeometry.LastPFSIndex(FTotalPageCount);
  const int64_t last_eam = was_empty ? -1 : FGeometry.LastEAMIndex(FTotalPageCount);

  // The first page after the last used one that is neither a map page nor marked in use. (A
  // page can be marked beyond the last used page when a crash stopped an allocation before
  // it saved the header; such a page is left as it is rather than handed out twice.)
  int64_t new_page = int64_t{FLastUsedPageNo} + 1;
  while (FGeometry.IsMapPage(new_page) || MarkedInPFS(new_page)) ++new_page;
  int64_t n = Step();
  if (new_page >= FTotalPageCount + n) n = new_page - FTotalPageCount + 1;
  while (FGeometry.IsMapPage(FTotalPageCount + n - 1)) ++n;
  if (FTotalPageCount + n > std::numeric_limits<int32_t>::max()) {
    throw EZDBException(30517, "Cannot extend database file: page count %d is too large",
                        {static_cast<long long>(FTotalPageCount + n)});
  }
  const int64_t old_total = FTotalPageCount;
  LPageManager->ExtendFile(static_cast<int32_t>(n));
  FTotalPageCount = LPageManager->DBHeader().TotalPageCount;
  if (LPageManager->PageChecksums()) {
    // Every page inside a file with checksums carries them, so that a page of zeros is
    // always damage: the new pages get an empty page (map pages are written below).
    // A run of them at a time, between map pages.
    for (int64_t p = old_total; p < FTotalPageCount;) {
      if (FGeometry.IsMapPage(p)) {
        ++p;
        continue;
      }
      int64_t end = p + 1;
      while (end < FTotalPageCount && !FGeometry.IsMapPage(end)) ++end;
      LPageManager->WriteEmptyPages(static_cast<int32_t>(p), static_cast<int32_t>(end - p));
      p = end;
    }
  }
  // The new page will be the last used one; counting the pages of an extent below it must
  // read the map, not take them for free.
  FLastUsedPageNo = static_cast<int32_t>(new_page);

  auto create_map_page = [&](int64_t page_no, uint16_t type) {
    TZDBPage* page = NewMapPage(page_no, type);
    page->PageData()[0] = 1;
    WriteMapPage(page);
  };
  const int64_t new_last_pfs = FGeometry.LastPFSIndex(FTotalPageCount);
  const int64_t new_last_eam = FGeometry.LastEAMIndex(FTotalPageCount);
  for (int64_t k = last_pfs + 1; k <= new_last_pfs; ++k) {
    create_map_page(FGeometry.PFSPageNo(k), ptPFS);
  }
  for (int64_t k = last_eam + 1; k <= new_last_eam; ++k) {
    create_map_page(FGeometry.EAMPageNo(k), ptEAM);
  }
  for (int64_t k = last_eam + 1; k <= new_last_eam; ++k) {
    MarkPage(FGeometry.EAMPageNo(k), true, /*update_pfs=*/true, /*strict=*/false);
  }
  for (int64_t k = last_pfs + 1; k <= new_last_pfs; ++k) {
    MarkPage(FGeometry.PFSPageNo(k), true, /*update_pfs=*/false);
  }
  MarkPage(new_page, true);
  return new_page;
}

int64_t TZDBDatabaseFreeSpaceManager::AllocateOne() {
  VELTRA_ASSERT_LOCK_HELD(LPageManager->DBHeaderLockHeld());
  int64_t result = -1;
  if (FLastUsedPageNo != -1) {
    const int64_t last = FGeometry.LastEAMIndex(FTotalPageCount);
    if (last >= 0) result = SearchEAMPage(last);
    for (int64_t e = 0; result < 0 && e < last; ++e) result = SearchEAMPage(e);
    if (result >= 0) {
      // Raised first, so that the extent's code is computed from the real bits.
      FLastUsedPageNo = static_cast<int32_t>(std::max<int64_t>(FLastUsedPageNo, result));
      MarkPage(result, true);
    }
  }
  if (result < 0) result = GrowFile();
  FLastUsedPageNo = static_cast<int32_t>(std::max<int64_t>(FLastUsedPageNo, result));
  return result;
}

int32_t TZDBDatabaseFreeSpaceManager::GetPage(int32_t /*desired_start_page_no*/) {
  std::vector<int32_t> pages;
  GetPages(1, pages);
  return pages.back();
}

void TZDBDatabaseFreeSpaceManager::GetPages(int32_t count, std::vector<int32_t>& pages) {
  if (!LPageManager->LockDBHeaderWaiting()) LPageManager->RaiseHeaderLocked(20231);
  MapCacheScope scope(this);
  const size_t first = pages.size();
  try {
    LoadHeaderFields();
    try {
      for (int32_t i = 0; i < std::max(count, 1); ++i) {
        try {
          pages.push_back(static_cast<int32_t>(AllocateOne()));
        } catch (...) {
          if (pages.size() == first) throw;
          break;  // the pages had so far are the batch
        }
      }
    } catch (...) {
      // The allocation's error is the one reported.
      BestEffort([&] { SaveHeaderFields(); });
      throw;
    }
    SaveHeaderFields();
  } catch (...) {
    // Nothing of the batch is handed out: its pages are marked free again, at best effort (a
    // page whose mark cannot be taken back stays allocated, as after a crash).
    if (pages.size() > first) {
      BestEffort([&] {
        for (size_t i = first; i < pages.size(); ++i) MarkPage(pages[i], false, true, false);
        WriteChangedMapPages();
      });
    }
    pages.resize(first);
    LPageManager->UnlockDBHeader();
    throw;
  }
  LPageManager->UnlockDBHeader();
}

void TZDBDatabaseFreeSpaceManager::ShrinkFreeTail() {
  if (!LPageManager->LockDBHeaderWaiting()) LPageManager->RaiseHeaderLocked(20232);
  MapCacheScope scope(this);
  try {
    LoadHeaderFields();
    const int64_t free_at_end = int64_t{FTotalPageCount} - FLastUsedPageNo - 1;
    const int32_t step = Step();
    if (free_at_end >= step) {
      LPageManager->TruncateFile(static_cast<int32_t>(free_at_end / step * step));
      FTotalPageCount = LPageManager->DBHeader().TotalPageCount;
    }
  } catch (...) {
    LPageManager->UnlockDBHeader();
    throw;
  }
  LPageManager->UnlockDBHeader();
}

int32_t TZDBDatabaseFreeSpaceManager::FindLastUsedPage() {
  for (int64_t k = FGeometry.LastPFSIndex(FTotalPageCount); k >= 0; --k) {
    const int64_t pfs_no = FGeometry.PFSPageNo(k);
    TZDBPage* pfs = ReadMapPage(pfs_no, ptPFS, 30432);
    const uint8_t* bits = pfs->PageData();
    for (int i = LPageManager->PageDataSize() - 1; i >= 0; --i) {
      if (bits[i] == 0) continue;
      for (int b = 7; b >= 0; --b) {
        if (((bits[i] >> b) & 1) == 0) continue;
        const int64_t p = pfs_no + 8 * i + b;
        if (p < FTotalPageCount && !FGeometry.IsMapPage(p)) return static_cast<int32_t>(p);
      }
    }
  }
  return -1;
}

void TZDBDatabaseFreeSpaceManager::FreePage(int32_t page_no) { FreePages({&page_no, 1}); }

void TZDBDatabaseFreeSpaceManager::FreePages(std::span<const int32_t> pages) {
  if (pages.empty()) return;
  for (int32_t page_no : pages) CheckPageNoForSystemPages(page_no);
  if (!LPageManager->LockDBHeaderWaiting()) LPageManager->RaiseHeaderLocked(20232);
  MapCacheScope scope(this);
  try {
    LoadHeaderFields();
    try {
      for (int32_t page_no : pages) MarkPage(page_no, false);
      FLastUsedPageNo = FindLastUsedPage();
      const int64_t free_at_end = int64_t{FTotalPageCount} - FLastUsedPageNo - 1;
      const int32_t step = Step();
      if (free_at_end >= step) {
        // The header written by the truncation must already name the new last used page, and
        // the map it describes must be in the file first.
        WriteChangedMapPages();
        LPageManager->MutableDBHeader().LastUsedPageNo = FLastUsedPageNo;
        LPageManager->TruncateFile(static_cast<int32_t>(free_at_end / step * step));
        FTotalPageCount = LPageManager->DBHeader().TotalPageCount;
      }
    } catch (...) {
      // The truncation's error is the one reported.
      BestEffort([&] { SaveHeaderFields(); });
      throw;
    }
    SaveHeaderFields();
  } catch (...) {
    LPageManager->UnlockDBHeader();
    throw;
  }
  LPageManager->UnlockDBHeader();
}

}  // namespace veltra
