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

void TZDBSortedPageList::Grow() {
  std::vector<TSlot> old = std::move(FSlots);
  const size_t size = old.empty() ? 16 : old.size() * 2;
  FSlots.assign(size, TSlot{});
  FMask = size - 1;
  FShift = 32;
  for (size_t s = size; s > 1; s >>= 1) --FShift;
  for (const TSlot& slot : old) {
    if (slot.Page == nullptr) continue;
    size_t i = SlotOf(slot.PageNo);
    while (FSlots[i].Page != nullptr) i = (i + 1) & FMask;
    FSlots[i] = slot;
  }
}

void TZDBSortedPageList::Insert(std::unique_ptr<TZDBPage> page) {
  const int32_t no = page->PageNo();
  if (Find(no) != nullptr) {
    // An internal inconsistency: two copies of one page in one list would lose one of them.
    throw EZDBException(30512, "Page %d is already in the page list", {no});
  }
  if (static_cast<size_t>(FCount + 1) * 4 > FSlots.size() * 3) Grow();
  size_t i = SlotOf(no);
  while (FSlots[i].Page != nullptr) i = (i + 1) & FMask;
  TZDBPage* raw = page.release();
  FSlots[i] = TSlot{no, raw};
  ++FCount;
  raw->FParentList = this;
  LinkLast(raw);
  FOrderValid = false;
}

std::unique_ptr<TZDBPage> TZDBSortedPageList::Delete(int32_t page_no) {
  if (FCount == 0) throw EZDBException(20165, "TSortedPageList.Delete - no elements in array!");
  size_t i = SlotOf(page_no);
  while (FSlots[i].Page != nullptr && FSlots[i].PageNo != page_no) i = (i + 1) & FMask;
  if (FSlots[i].Page == nullptr) {
    throw EZDBException(20166,
                        "TSortedPageList.Delete - element not found, key = %d, itemCount = %d",
                        {page_no, Count()});
  }
  std::unique_ptr<TZDBPage> page(FSlots[i].Page);
  // Backward-shift deletion: later pages of the probe run move up into the hole when their
  // home slot allows it, so lookups never meet a gap inside a run.
  size_t hole = i;
  for (size_t j = (i + 1) & FMask; FSlots[j].Page != nullptr; j = (j + 1) & FMask) {
    const size_t home = SlotOf(FSlots[j].PageNo);
    // The page at j may fill the hole when its home is not inside (hole, j].
    const bool home_between = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (home_between) continue;
    FSlots[hole] = FSlots[j];
    hole = j;
  }
  FSlots[hole] = TSlot{};
  --FCount;
  Unlink(page.get());
  page->FParentList = nullptr;
  return page;
}

void TZDBSortedPageList::Clear() {
  for (TSlot& slot : FSlots) {
    delete slot.Page;
    slot = TSlot{};
  }
  FCount = 0;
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
    FOrder.reserve(static_cast<size_t>(FCount));
    for (const TSlot& slot : FSlots)
      if (slot.Page != nullptr) FOrder.push_back(slot.PageNo);
    std::sort(FOrder.begin(), FOrder.end());
    FOrderFirst = 0;
    FOrderValid = true;
  }
  return FOrder;
}

TZDBPage* TZDBSortedPageList::First() const {
  if (FCount == 0) return nullptr;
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
