// TZDBDatabaseFreeSpaceManager: which pages of a database file are in use. Two kinds of map
// pages inside the file hold the state: PFS pages (one bit per page, 1 = in use) and EAM pages
// (two bits per extent of PageCountInExtent pages: 3 = every page in use, 1 = some page
// free). It hands out free pages, takes freed pages back, grows the file in steps and shrinks
// it when enough pages at its end are free. Map pages never go through the page cache and
// never belong to a session: every operation writes the map pages it changed to the file at
// its end, before the header. Owned by the disk
// page manager; each call takes the database header lock itself (it nests), so several
// processes can allocate in one file. Called under the database's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/storage/page.h"

namespace veltra {

class TZDBDiskPageManager;

// Where the map pages are, for a page data size and an extent size. Pure arithmetic in 64
// bits (no overflow for any page size and extent size a header can hold).
struct TZDBFreeSpaceGeometry {
  int64_t PageCountInExtent;    // X
  int64_t PFSPagesAddressed;    // pages covered by one PFS page = data size * 8
  int64_t EAMExtentsAddressed;  // extents covered by one EAM page = data size * 4
  int64_t EAMPagesAddressed;    // pages covered by one EAM page

  TZDBFreeSpaceGeometry(uint16_t page_data_size, uint16_t page_count_in_extent);

  bool IsMapPage(int64_t page_no) const;
  int64_t PFSPageNo(int64_t pfs_index) const { return pfs_index * PFSPagesAddressed; }
  // EAM page k is page k * EAM, or the page after it when that one is a PFS page.
  int64_t EAMPageNo(int64_t eam_index) const;
  // Index of the PFS page covering `page_no`, and of the EAM page covering its extent.
  int64_t PFSIndexOf(int64_t page_no) const { return page_no / PFSPagesAddressed; }
  int64_t EAMIndexOf(int64_t page_no) const {
    return page_no / PageCountInExtent / EAMExtentsAddressed;
  }
  // Index of the last PFS / EAM page of a file of `total_pages` pages (-1: none).
  int64_t LastPFSIndex(int64_t total_pages) const;
  int64_t LastEAMIndex(int64_t total_pages) const;
};

class TZDBDatabaseFreeSpaceManager {
 public:
  // Reads PageCountInExtent, LastUsedPageNo and TotalPageCount from the manager's header copy.
  explicit TZDBDatabaseFreeSpaceManager(TZDBDiskPageManager* page_manager);

  // Allocates a page and returns its number; the argument has no effect.
  int32_t GetPage(int32_t desired_start_page_no = -1);
  // Allocates up to `count` pages (at least one, or raises) under one hold of the header lock,
  // in the order as many GetPage calls would hand them out, and appends them to `pages`. An
  // error after the first page ends the batch early with the pages allocated so far.
  void GetPages(int32_t count, std::vector<int32_t>& pages);
  void FreePage(int32_t page_no);
  // Frees pages under one hold of the header lock (their contents are left as they are) and
  // cuts whole steps of free pages at the end of the file.
  void FreePages(std::span<const int32_t> pages);
  // Cuts whole steps of free pages at the end of the file, as freeing a page does; a commit
  // defers that cut to its end (the journal restores sizes, never cut pages).
  void ShrinkFreeTail();
  // True when the page is marked in use. A PFS page beyond the last used page is not read.
  bool GetPageUsageFromPFS(int32_t page_no);
  // Raises 30434 for a map page.
  void CheckPageNoForSystemPages(int32_t page_no) const;
  bool IsMapPage(int64_t page_no) const { return FGeometry.IsMapPage(page_no); }

  const TZDBFreeSpaceGeometry& Geometry() const { return FGeometry; }
  int32_t LastUsedPageNo() const { return FLastUsedPageNo; }
  int32_t TotalPageCount() const { return FTotalPageCount; }
  bool SuppressDBHeaderErrors() const { return FSuppressDBHeaderErrors; }
  void SetSuppressDBHeaderErrors(bool suppress) { FSuppressDBHeaderErrors = suppress; }

 private:
  int32_t Step() const;
  void LoadHeaderFields();
  void SaveHeaderFields();
  // Map pages read or written during one operation are kept until it ends: the operation
  // holds the header lock, so no other process changes them meanwhile, and each is read once.
  class MapCacheScope {
   public:
    explicit MapCacheScope(TZDBDatabaseFreeSpaceManager* f) : LOwner(f) { ++f->FMapCacheDepth; }
    ~MapCacheScope() {
      if (--LOwner->FMapCacheDepth == 0) {
        LOwner->FMapPages.clear();
        LOwner->FChangedMapPages.clear();
      }
    }
    MapCacheScope(const MapCacheScope&) = delete;
    MapCacheScope& operator=(const MapCacheScope&) = delete;

   private:
    TZDBDatabaseFreeSpaceManager* LOwner;
  };

  // One allocation of GetPages (the header lock held, the header loaded).
  int64_t AllocateOne();
  // Writes the map pages an operation changed (they are written once, at its end).
  void WriteChangedMapPages();
  TZDBPage* FindMapPage(int64_t page_no) const;
  // Reads a map page (or takes the copy of this operation) and checks its type (raising
  // `type_error_code`).
  TZDBPage* ReadMapPage(int64_t page_no, uint16_t page_type, int32_t type_error_code);
  // A fresh map page of the type, replacing any copy of this operation.
  TZDBPage* NewMapPage(int64_t page_no, uint16_t page_type);
  void WriteMapPage(TZDBPage* page);
  // Marks a page in both maps. `strict`: marking used a page already used (or free a page
  // already free) raises 30425 / 30427; map pages of a growth are marked without that check,
  // since an allocation interrupted by a crash may have marked them already.
  void MarkPage(int64_t page_no, bool used, bool update_pfs = true, bool strict = true);
  // The page's PFS bit, read whenever its PFS page lies inside the file.
  bool MarkedInPFS(int64_t page_no);
  void UpdateEAM(int64_t page_no, int32_t range_error_code);
  int64_t SearchEAMPage(int64_t eam_index);
  int64_t GrowFile();
  int32_t FindLastUsedPage();

  TZDBDiskPageManager* LPageManager;
  int32_t FPageCountInExtent;
  TZDBFreeSpaceGeometry FGeometry;
  int32_t FLastUsedPageNo = -1;
  int32_t FTotalPageCount = 0;
  int32_t FLoadedTotalPageCount = 0;  // as the header said when the operation began
  bool FSuppressDBHeaderErrors = false;
  std::vector<std::unique_ptr<TZDBPage>> FMapPages;
  std::vector<int64_t> FChangedMapPages;  // numbers of FMapPages to write at the end
  int32_t FMapCacheDepth = 0;
};

}  // namespace veltra
