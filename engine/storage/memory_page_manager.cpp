/*
 * Hands out in-memory pages. A bit map records which page numbers are taken, and each number gets
 * one buffer from the engine memory manager. That buffer stays when the page is removed and is
 * lent again to whoever adds or reads that number. Adding scans the map for the lowest clear bit
 * up to the highest number used, else takes the next number. Writing copies into the stored buffer
 * only when the page holds a different one.
 */
#include "engine/storage/memory_page_manager.h"

#include <cstring>

#include "engine/core/zdb_exception.h"

namespace veltra {

TZDBMemoryPageManager::TZDBMemoryPageManager(uint16_t PageSize) { SetPageGeometry(PageSize, 0); }

bool TZDBMemoryPageManager::IsAllocated(int32_t PageNo) const {
  if (PageNo < 0 || PageNo >= FAllocatedPageCount) return false;
  return (FAllocatedPageMap[PageNo / 8] >> (PageNo % 8)) & 1;
}

void TZDBMemoryPageManager::SetAllocated(int32_t PageNo, bool Value) {
  uint8_t mask = static_cast<uint8_t>(1u << (PageNo % 8));
  if (Value)
    FAllocatedPageMap[PageNo / 8] |= mask;
  else
    FAllocatedPageMap[PageNo / 8] &= static_cast<uint8_t>(~mask);
}

void TZDBMemoryPageManager::InternalAddPage(TZDBPage* aPage) {
  // The lowest free number is reused; otherwise the next number after the highest one.
  int32_t page_no = -1;
  // These bytes cover numbers 0 .. FLastAllocatedPageNo; while that is -1 this gives 0 and the
  // scan is skipped.
  const int32_t bytes = (FLastAllocatedPageNo + 8) / 8;
  for (int32_t b = 0; b < bytes && page_no == -1; ++b) {
    if (FAllocatedPageMap[b] == 0xFF) continue;
    for (int32_t i = b * 8; i < b * 8 + 8 && i <= FLastAllocatedPageNo; ++i) {
      if (!IsAllocated(i)) {
        page_no = i;
        break;
      }
    }
  }
  if (page_no == -1) {
    // No number is left: the page gets -1 and nothing is allocated.
    if (FLastAllocatedPageNo == INT32_MAX) {
      aPage->SetPageNo(-1);
      return;
    }
    page_no = FLastAllocatedPageNo + 1;
  }
  if (page_no >= FAllocatedPageCount) {
    // The map grows in steps of FAllocateBy bits past the number taken; for example, number 0
    // gives 50 bits in (50 + 7) / 8 = 7 bytes.
    FAllocatedPageCount = page_no + FAllocateBy;
    FAllocatedPageMap.resize((static_cast<size_t>(FAllocatedPageCount) + 7) / 8, 0);
  }
  if (IsAllocated(page_no)) throw EZDBException(20037, "Page allocation not released");
  ++FPageCount;
  SetAllocated(page_no, true);
  if (static_cast<size_t>(page_no) >= FDataPtrs.size()) {
    size_t grown = FDataPtrs.size() + FAllocateBy;
    FDataPtrs.resize(grown > static_cast<size_t>(page_no) + 1 ? grown : page_no + 1);
  }
  // A buffer kept from an earlier use of this number is reused as it is, without clearing.
  if (!FDataPtrs[page_no]) FDataPtrs[page_no].reset(ZDBMemoryManager().AllocMem(PageSize()));
  if (page_no > FLastAllocatedPageNo) FLastAllocatedPageNo = page_no;
  aPage->SetPageNo(page_no);
  aPage->SetBorrowedBuffer(Bytes(FDataPtrs[page_no]));
}

void TZDBMemoryPageManager::InternalRemovePage(int32_t PageNo) {
  if (!IsAllocated(PageNo)) throw EZDBException(10383, "Page %d is not allocated", {PageNo});
  --FPageCount;
  SetAllocated(PageNo, false);
}

bool TZDBMemoryPageManager::InternalReadPage(TZDBPage* aPage) {
  if (!IsAllocated(aPage->PageNo())) throw EZDBException(10392, "Page allocation not released");
  aPage->SetBorrowedBuffer(Bytes(FDataPtrs[aPage->PageNo()]));
  return true;
}

void TZDBMemoryPageManager::InternalWritePage(TZDBPage* aPage) {
  if (!IsAllocated(aPage->PageNo())) throw EZDBException(10393, "Page allocation not released");
  uint8_t* stored = Bytes(FDataPtrs[aPage->PageNo()]);
  if (aPage->PageBuffer() != stored) std::memcpy(stored, aPage->PageBuffer(), PageSize());
}

}  // namespace veltra
