// TZDBSortedPageList: pages filed by page number, with a least-recently-used order. It is both
// the shared cache of a page manager and each session's list of changed pages. The list owns
// the pages filed in it; Delete hands a page back to the caller. Page numbers are unique.
// Lookups are O(log n); restamping and the LRU walk are O(1) per page (a list in use order).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include "engine/storage/page.h"

namespace veltra {

class TZDBSortedPageList {
 public:
  TZDBSortedPageList() = default;
  TZDBSortedPageList(const TZDBSortedPageList&) = delete;
  TZDBSortedPageList& operator=(const TZDBSortedPageList&) = delete;
  ~TZDBSortedPageList() { Clear(); }

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TZDBPage* Find(int32_t page_no) const;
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
  // Stamps the page most recently used; 20167 when it is not in the list.
  void UpdateLRU(TZDBPage* page);

  // Pages in ascending page number order.
  template <typename F>
  void ForEach(F&& f) const {
    for (const auto& [no, item] : FItems) f(item.Page.get());
  }
  // The page with the smallest number, or nil.
  TZDBPage* First() const { return FItems.empty() ? nullptr : FItems.begin()->second.Page.get(); }

 private:
  using TLRUList = std::list<int32_t>;  // page numbers, least recently used first
  struct Element {
    std::unique_ptr<TZDBPage> Page;
    TLRUList::iterator InLRU;
  };
  std::map<int32_t, Element> FItems;
  TLRUList FByLRU;
  // The page a walk by use order returns next (end when none).
  TLRUList::iterator FLRUNext = FByLRU.end();
};

}  // namespace veltra
