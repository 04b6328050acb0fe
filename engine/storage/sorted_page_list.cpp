#include "engine/storage/sorted_page_list.h"

#include "engine/core/zdb_exception.h"

namespace veltra {

TZDBPage* TZDBSortedPageList::Find(int32_t page_no) const {
  auto it = FItems.find(page_no);
  return it == FItems.end() ? nullptr : it->second.Page.get();
}

void TZDBSortedPageList::Insert(std::unique_ptr<TZDBPage> page) {
  const int32_t no = page->PageNo();
  if (FItems.count(no) != 0) {
    // An internal inconsistency: two copies of one page in one list would lose one of them.
    throw EZDBException(30512, "Page %d is already in the page list", {no});
  }
  const uint64_t stamp = ++FLRUCount;
  page->FParentList = this;
  FByLRU.emplace(stamp, no);
  FItems.emplace(no, Element{std::move(page), stamp});
}

std::unique_ptr<TZDBPage> TZDBSortedPageList::Delete(int32_t page_no) {
  if (FItems.empty()) throw EZDBException(20165, "TSortedPageList.Delete - no elements in array!");
  auto it = FItems.find(page_no);
  if (it == FItems.end()) {
    throw EZDBException(20166,
                        "TSortedPageList.Delete - element not found, key = %d, itemCount = %d",
                        {page_no, Count()});
  }
  std::unique_ptr<TZDBPage> page = std::move(it->second.Page);
  FByLRU.erase(it->second.LRUCount);
  FItems.erase(it);
  page->FParentList = nullptr;
  return page;
}

void TZDBSortedPageList::Clear() {
  FItems.clear();
  FByLRU.clear();
}

TZDBPage* TZDBSortedPageList::FirstByLRU() {
  if (FByLRU.empty()) return nullptr;
  auto it = FByLRU.begin();
  FLRULastFound = it->first;
  return Find(it->second);
}

TZDBPage* TZDBSortedPageList::NextByLRU() {
  auto it = FByLRU.upper_bound(FLRULastFound);
  if (it == FByLRU.end()) return nullptr;
  FLRULastFound = it->first;
  return Find(it->second);
}

void TZDBSortedPageList::UpdateLRU(TZDBPage* page) {
  auto it = page == nullptr ? FItems.end() : FItems.find(page->PageNo());
  if (it == FItems.end() || it->second.Page.get() != page) {
    throw EZDBException(20167, "Page not found");
  }
  FByLRU.erase(it->second.LRUCount);
  it->second.LRUCount = ++FLRUCount;
  FByLRU.emplace(it->second.LRUCount, it->first);
}

}  // namespace veltra
