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
  auto in_lru = FByLRU.insert(FByLRU.end(), no);
  page->FParentList = this;
  try {
    FItems.emplace(no, Element{std::move(page), in_lru});
  } catch (...) {
    FByLRU.erase(in_lru);
    throw;
  }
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
  if (FLRUNext == it->second.InLRU) ++FLRUNext;
  FByLRU.erase(it->second.InLRU);
  FItems.erase(it);
  page->FParentList = nullptr;
  return page;
}

void TZDBSortedPageList::Clear() {
  FItems.clear();
  FByLRU.clear();
  FLRUNext = FByLRU.end();
}

TZDBPage* TZDBSortedPageList::FirstByLRU() {
  FLRUNext = FByLRU.begin();
  return NextByLRU();
}

TZDBPage* TZDBSortedPageList::NextByLRU() {
  if (FLRUNext == FByLRU.end()) return nullptr;
  const int32_t page_no = *FLRUNext++;
  return Find(page_no);
}

void TZDBSortedPageList::UpdateLRU(TZDBPage* page) {
  auto it = page == nullptr ? FItems.end() : FItems.find(page->PageNo());
  if (it == FItems.end() || it->second.Page.get() != page) {
    throw EZDBException(20167, "Page not found");
  }
  // Moving the page to the back keeps a walk in progress going: it still ends at the pages
  // used most recently, now including this one.
  if (FLRUNext == it->second.InLRU) ++FLRUNext;
  FByLRU.splice(FByLRU.end(), FByLRU, it->second.InLRU);
}

}  // namespace veltra
