/*
 * Implements page buffers and per-session table-state records. A page's buffer is either owned,
 * allocated from the engine memory manager and held in FOwnedBuffer, or borrowed from its page
 * manager; FOwnBuffer tells which. Sizes are asked of the page manager on each call. Header fields
 * are read and written at fixed offsets in the buffer.
 */
#include "engine/storage/page.h"

#include <cassert>
#include <cstring>

#include "engine/core/zdb_exception.h"
#include "engine/storage/page_manager.h"
#include "platform/os/endian.h"

namespace veltra {

using H = TZDBDiskPageHeader;

TZDBPage::TZDBPage(TZDBPageManager* page_manager, int32_t page_no, int32_t session_id)
    : LPageManager(page_manager), FPageNo(page_no), FSessionID(session_id) {}

uint16_t TZDBPage::GetPageSize() const { return LPageManager->PageSize(); }
uint16_t TZDBPage::PageHeaderSize() const { return LPageManager->PageHeaderSize(); }
uint16_t TZDBPage::PageDataSize() const { return LPageManager->PageDataSize(); }

void TZDBPage::AllocPageBuffer() {
  ZDBMemPtr buffer(ZDBMemoryManager().AllocMem(GetPageSize()));
  FOwnedBuffer = std::move(buffer);
  FPageBuffer = Bytes(FOwnedBuffer);
  FBufferSize = GetPageSize();
  FOwnBuffer = true;
  // A manager without page headers leaves the zero-filled buffer as it is.
  InitHeader();
}

void TZDBPage::FreeAndNilPageBuffer() {
  FOwnedBuffer.reset();
  FPageBuffer = nullptr;
  FBufferSize = 0;
  FOwnBuffer = true;
}

void TZDBPage::EnlargePageBuffer(int64_t new_size) {
  if (FPageBuffer == nullptr) throw EZDBException(20038, "Invalid page buffer. Buffer is Nil");
  if (new_size < GetPageSize()) throw EZDBException(20039, "Invalid page modification");
  if (FOwnBuffer) {
    // The buffer leaves its holder for the reallocation and is put back if that throws, so an
    // exception leaves the page with its old buffer.
    void* raw = FOwnedBuffer.release();
    try {
      ZDBMemoryManager().ReallocMem(raw, new_size, true);
    } catch (...) {
      FOwnedBuffer.reset(raw);
      throw;
    }
    FOwnedBuffer.reset(raw);
  } else {
    ZDBMemPtr owned(ZDBMemoryManager().AllocMem(new_size));
    // Only the FBufferSize bytes the borrowed buffer has are copied; the lender keeps its own
    // buffer untouched.
    std::memcpy(owned.get(), FPageBuffer, static_cast<size_t>(FBufferSize));
    FOwnedBuffer = std::move(owned);
    FOwnBuffer = true;
  }
  FPageBuffer = Bytes(FOwnedBuffer);
  FBufferSize = new_size;
}

void TZDBPage::SetBorrowedBuffer(uint8_t* buffer) {
  FOwnedBuffer.reset();
  FPageBuffer = buffer;
  FBufferSize = GetPageSize();
  FOwnBuffer = false;
}

void TZDBPage::InitHeader() {
  if (PageHeaderSize() == 0 || FPageBuffer == nullptr) return;
  TZDBDiskPageHeader().Store(FPageBuffer);
}

TZDBPageItemID TZDBPage::RecordID() const {
  return {LoadI32(FPageBuffer + H::kRecordIDOffset), LoadU16(FPageBuffer + H::kRecordIDOffset + 4)};
}
void TZDBPage::SetRecordID(TZDBPageItemID id) {
  StoreI32(FPageBuffer + H::kRecordIDOffset, id.PageNo);
  StoreU16(FPageBuffer + H::kRecordIDOffset + 4, id.PageItemNo);
}
void TZDBPage::Synchronize() { LPageManager->SynchronizePage(this); }

bool TZDBPage::GetTableState(int32_t session_id, int32_t& table_id, int32_t& table_state) const {
  if (session_id < kEngineSessionID) throw EZDBException(20186, "Invalid Session ID");
  // Session -2 maps to index 0 and session 0 to index 2.
  const size_t index = static_cast<size_t>(session_id + 2);
  // A session never set, or past the vector's end, gives false and leaves the out values as they
  // were.
  if (index >= FTableStates.size() || !FTableStates[index].IsTableStateValueAssigned) return false;
  table_id = FTableStates[index].TableID;
  table_state = FTableStates[index].TableState;
  return true;
}

void TZDBPage::SetTableState(int32_t session_id, int32_t table_id, int32_t table_state) {
  if (session_id < kEngineSessionID) throw EZDBException(20186, "Invalid Session ID");
  const size_t index = static_cast<size_t>(session_id + 2);
  // The vector grows to cover the session; the slots in between stay unassigned.
  if (FTableStates.size() <= index) FTableStates.resize(index + 1);
  FTableStates[index] = {table_id, table_state, true};
}

}  // namespace veltra
