// TZDBSortedPageList: pages filed by page number, with a least-recently-used order. It is both
// the shared cache of a page manager and each session's list of changed pages. The list owns
// the pages filed in it; Delete hands a page back to the caller. Page numbers are unique.
// Lookups are O(1) (an open-addressing table of page numbers, probed linearly, so a lookup
// touches one or two adjacent slots); the use order is a list threaded through the pages
// themselves, so restamping a page and the LRU walk are O(1) and never allocate. The ascending
// order that applying changes needs is sorted on demand and kept until a page is filed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/page.h"

namespace veltra {

class TZDBSortedPageList {
 public:
  TZDBSortedPageList() = default;
  TZDBSortedPageList(const TZDBSortedPageList&) = delete;
  TZDBSortedPageList& operator=(const TZDBSortedPageList&) = delete;
  ~TZDBSortedPageList() { Clear(); }

  int32_t Count() const { return FCount; }
  TZDBPage* Find(int32_t page_no) const {
    if (FCount == 0) return nullptr;
    for (size_t i = SlotOf(page_no);; i = (i + 1) & FMask) {
      TZDBPage* p = FSlots[i].Page;
      if (p == nullptr) return nullptr;
      if (FSlots[i].PageNo == page_no) return p;
    }
  }
  // Files the page, stamped most recently used. A number already filed raises 30512.
  void Insert(std::unique_ptr<TZDBPage> page);
  // Unfiles the page and hands it back. Raises 20165 on an empty list, 20166 when missing.
  std::unique_ptr<TZDBPage> Delete(int32_t page_no);
  // Frees every page.
  void Clear();

  // The least recently used page, then the next ones in use order; nil when none is left.
  // The walk survives deleting the page it returned (or any other page).
  TZDBPage* FirstByLRU();
  TZDBPage* NextByLRU();
  bool IsMostRecentlyUsed(const TZDBPage* page) const { return FLRUTail == page; }
  // Stamps the page most recently used; 20167 when it is not in the list.
  void UpdateLRU(TZDBPage* page);

  // Pages in ascending page number order. `f` must not file or unfile pages.
  template <typename F>
  void ForEach(F&& f) const {
    const std::vector<int32_t>& order = SortedNumbers();
    for (int32_t no : order)
      if (TZDBPage* p = Find(no)) f(p);
  }
  // Pages in no particular order (cheaper). `f` must not file or unfile pages.
  template <typename F>
  void ForEachUnordered(F&& f) const {
    for (const TSlot& slot : FSlots)
      if (slot.Page != nullptr) f(slot.Page);
  }
  // The page with the smallest number, or nil.
  TZDBPage* First() const;

 private:
  // One slot of the table: a filed page (owned) and its number; an empty slot has no page.
  struct TSlot {
    int32_t PageNo = 0;
    TZDBPage* Page = nullptr;
  };
  size_t SlotOf(int32_t page_no) const {
    // Fibonacci hashing: consecutive page numbers land far apart.
    return static_cast<size_t>((static_cast<uint32_t>(page_no) * 0x9E3779B1u) >> FShift);
  }
  // Doubles the table (or makes the first one) and files every page again.
  void Grow();
  void LinkLast(TZDBPage* page);
  void Unlink(TZDBPage* page);
  // The filed page numbers, ascending (may also name pages unfiled since it was sorted).
  const std::vector<int32_t>& SortedNumbers() const;

  std::vector<TSlot> FSlots;  // a power of two long, at most three quarters full
  size_t FMask = 0;
  int FShift = 32;
  int32_t FCount = 0;
  // Use order: least recently used first.
  TZDBPage* FLRUHead = nullptr;
  TZDBPage* FLRUTail = nullptr;
  // The page a walk by use order returns next (nil when none).
  TZDBPage* FLRUWalk = nullptr;
  // Ascending page numbers, valid while no page was filed since sorting; First() skips the
  // leading numbers unfiled meanwhile.
  mutable std::vector<int32_t> FOrder;
  mutable size_t FOrderFirst = 0;
  mutable bool FOrderValid = false;
};

}  // namespace veltra
