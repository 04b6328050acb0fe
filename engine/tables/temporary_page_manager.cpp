/*
 * Splits a temporary table's pages between memory and a file by page number. Numbers below
 * FMaxMemoryPageCount go to the owned memory page manager, and higher ones go to the temporary
 * file at page number x page size. Every read, write and removal first checks FAllocatedPageMap.
 * FAllocatedPageCount stays above every number handed out, so each file page gets a number not
 * used before.
 */
#include "engine/tables/temporary_page_manager.h"

#include <algorithm>
#include <cstring>

#include "engine/core/stream_helpers.h"
#include "engine/core/zdb_exception.h"
#include "engine/tables/temporary_record_manager.h"

namespace veltra {

TZDBTemporaryPageManager::TZDBTemporaryPageManager(bool DisableTempFiles, Env* env,
                                                   uint16_t PageSize)
    : FMemoryPageManager(std::make_unique<TZDBMemoryPageManager>(PageSize)),
      FDisableTempFiles(DisableTempFiles),
      LEnv(env) {
  SetPageGeometry(PageSize, 0);
  const int64_t free_memory = std::max<int64_t>(ZDBMemoryManager().GetFreeMemorySize(), 0);
  // With 400 MiB free and 4096-byte pages, 41943040 / 4096 = 10240 memory pages; negative free
  // memory counts as none.
  FMaxMemoryPageCount =
      static_cast<int32_t>(std::min<int64_t>((free_memory / 10) / PageSize, INT32_MAX));
}

TZDBTemporaryPageManager::~TZDBTemporaryPageManager() = default;

bool TZDBTemporaryPageManager::IsAllocated(int32_t PageNo) const {
  return PageNo >= 0 && PageNo < static_cast<int32_t>(FAllocatedPageMap.size()) &&
         FAllocatedPageMap[PageNo];
}

void TZDBTemporaryPageManager::SetAllocated(int32_t PageNo, bool Value) {
  // The map grows on demand, and new entries start out unallocated.
  if (PageNo >= static_cast<int32_t>(FAllocatedPageMap.size()))
    FAllocatedPageMap.resize(static_cast<size_t>(PageNo) + 1, false);
  FAllocatedPageMap[PageNo] = Value;
}

bool TZDBTemporaryPageManager::IsMemoryPage(int32_t PageNo) const {
  return FDisableTempFiles || PageNo < FMaxMemoryPageCount;
}

void TZDBTemporaryPageManager::CreateFile() {
  if (!FTempPageFile) FTempPageFile = OpenTemporaryFileStream(LEnv);
}

void TZDBTemporaryPageManager::InternalAddPage(TZDBPage* aPage) {
  // Past the memory bound the page goes to the file under the next unused number; at INT32_MAX
  // pages no number is left, which is reported as page number -1.
  if (!FDisableTempFiles && FAllocatedPageCount >= FMaxMemoryPageCount) {
    if (FAllocatedPageCount == INT32_MAX) {
      aPage->SetPageNo(-1);
      return;
    }
    const int32_t page_no = FAllocatedPageCount;
    CreateFile();
    // For page number 99 of 4096 bytes, 409600 bytes are needed, and a shorter file is grown to
    // 614400.
    const int64_t needed = int64_t{PageSize()} * (int64_t{page_no} + 1);
    // The file grows by half again what it needs, so that it is resized rarely.
    if (FTempPageFile->Size() < needed) FTempPageFile->SetSize(needed + needed / 2);
    ++FAllocatedPageCount;
    SetAllocated(page_no, true);
    ++FPageCount;
    aPage->SetPageNo(page_no);
    aPage->AllocPageBuffer();
    return;
  }
  FMemoryPageManager->InternalAddPage(aPage);
  const int32_t page_no = aPage->PageNo();
  // A negative number means the memory page manager added nothing, so nothing is recorded.
  if (page_no < 0) return;
  // The memory page manager shares the page's buffer with its own table: the page stays ours.
  FAllocatedPageCount = std::max(FAllocatedPageCount, page_no + 1);
  SetAllocated(page_no, true);
  ++FPageCount;
}

void TZDBTemporaryPageManager::InternalRemovePage(int32_t PageNo) {
  if (!IsAllocated(PageNo)) throw EZDBException(10383, "Page %d is not allocated", {PageNo});
  --FPageCount;
  SetAllocated(PageNo, false);
  // File pages are only marked free: their space stays in the file and their numbers are never
  // given out again.
  if (IsMemoryPage(PageNo)) FMemoryPageManager->InternalRemovePage(PageNo);
}

bool TZDBTemporaryPageManager::InternalReadPage(TZDBPage* aPage) {
  const int32_t page_no = aPage->PageNo();
  if (!IsAllocated(page_no)) throw EZDBException(10396, "Page allocation not released");
  if (IsMemoryPage(page_no)) return FMemoryPageManager->InternalReadPage(aPage);
  if (!FTempPageFile) throw EZDBException(30482, "Invalid pointer");
  // The file read needs a buffer owned by the page, so one is allocated when the page has none or
  // shares one.
  if (aPage->PageBuffer() == nullptr || !aPage->OwnBuffer()) aPage->AllocPageBuffer();
  SetStreamPosition(*FTempPageFile, 30482, int64_t{page_no} * PageSize());
  // A short read answers false instead of raising.
  return FTempPageFile->Read(aPage->PageBuffer(), PageSize()) == PageSize();
}

void TZDBTemporaryPageManager::InternalWritePage(TZDBPage* aPage) {
  const int32_t page_no = aPage->PageNo();
  if (!IsAllocated(page_no)) throw EZDBException(10397, "Page allocation not released");
  if (IsMemoryPage(page_no)) {
    FMemoryPageManager->InternalWritePage(aPage);
    return;
  }
  // The file normally already exists, because InternalAddPage creates it for each file page.
  CreateFile();
  SetStreamPosition(*FTempPageFile, 10397, int64_t{page_no} * PageSize());
  WriteToStream(aPage->PageBuffer(), PageSize(), *FTempPageFile, 10397);
}

}  // namespace veltra
