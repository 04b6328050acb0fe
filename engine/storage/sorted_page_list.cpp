#include "engine/storage/sorted_page_list.h"

#include <algorithm>

#include "engine/core/zdb_exception.h"

namespace veltra {

void TZDBSortedPageList::LinkLast(TZDBPage* page) {
  page->FLRUPrev = FLRUTail;
  page->FLRUNext = nullptr;
  if (FLRUTail != nullptr)
    FLRUTail->FLRUNext = page;
  else
    FLRUHead = page;
  FLRUTail = page;
}

void TZDBSortedPageList::Unlink(TZDBPage* page) {
  if (FLRUWalk == page) FLRUWalk = page->FLRUNext;
  if (page->FLRUPrev != nullptr)
    page->FLRUPrev->FLRUNext = page->FLRUNext;
  else
    FLRUHead = page->FLRUNext;
  if (page->FLRUNext != nullptr)
    page->FLRUNext->FLRUPrev = page->FLRUPrev;
  else
    FLRUTail = page->FLRUPrev;
  page->FLRUPrev = page->FLRUNext = nullptr;
}

void TZDBSortedPageList::Insert(std::unique_ptr<TZDBPage> page) {
  const int32_t no = page->PageNo();
  TZDBPage* raw = page.get();
  auto [it, added] = FItems.try_emplace(no, nullptr);
  if (!added) {
    // An internal inconsistency: two copies of one page in one list would lose one of them.
    throw EZDBException(30512, "Page %d is already in the page list", {no});
  }
  it->second = std::move(page);
  raw->FParentList = this;
  LinkLast(raw);
  FOrderValid = false;
}

std::unique_ptr<TZDBPage> TZDBSortedPageList::Delete(int32_t page_no) {
  if (FItems.empty()) throw EZDBException(20165, "TSortedPageList.Delete - no elements in array!");
  auto it = FItems.find(page_no);
  if (it == FItems.end()) {
    throw EZDBException(20166,
                        "TSortedPageList.Delete - element not found, key = %d, itemCount = %d",
                        {page_no, Count()});
  }
  std::unique_ptr<TZDBPage> page = std::move(it->second);
  FItems.erase(it);
  Unlink(page.get());
  page->FParentList = nullptr;
  return page;
}

void TZDBSortedPageList::Clear() {
  FItems.clear();
  FLRUHead = FLRUTail = FLRUWalk = nullptr;
  FOrder.clear();
  FOrderValid = false;
}

TZDBPage* TZDBSortedPageList::FirstByLRU() {
  FLRUWalk = FLRUHead;
  return NextByLRU();
}

TZDBPage* TZDBSortedPageList::NextByLRU() {
  TZDBPage* page = FLRUWalk;
  if (page != nullptr) FLRUWalk = page->FLRUNext;
  return page;
}

void TZDBSortedPageList::UpdateLRU(TZDBPage* page) {
  if (page == nullptr || page->FParentList != this) throw EZDBException(20167, "Page not found");
  // Moving the page to the back keeps a walk in progress going: it still ends at the pages
  // used most recently, now including this one.
  if (FLRUTail == page) return;
  Unlink(page);
  LinkLast(page);
}

const std::vector<int32_t>& TZDBSortedPageList::SortedNumbers() const {
  if (!FOrderValid) {
    FOrder.clear();
    FOrder.reserve(FItems.size());
    for (const auto& item : FItems) FOrder.push_back(item.first);
    std::sort(FOrder.begin(), FOrder.end());
    FOrderFirst = 0;
    FOrderValid = true;
  }
  return FOrder;
}

TZDBPage* TZDBSortedPageList::First() const {
  if (FItems.empty()) return nullptr;
  const std::vector<int32_t>& order = SortedNumbers();
  // Numbers unfiled since sorting are skipped once and for all: nothing smaller can be filed
  // again without the order being sorted anew.
  while (FOrderFirst < order.size()) {
    if (TZDBPage* p = Find(order[FOrderFirst])) return p;
    ++FOrderFirst;
  }
  return nullptr;
}

}  // namespace veltra
