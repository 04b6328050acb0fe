// TZDBPage: one page in memory (buffer, number, dirty flag, use count, the list it is filed in)
// and TZDBPageController, the base of typed views on a page. Pages are created, owned and freed
// by their page manager (through the list they are filed in); callers take one with GetPage or
// AddPage and hand it back with PutPage (see TZDBPageHolder). Used under the database's lock.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/memory_manager.h"
#include "engine/storage/page_header.h"
#include "platform/os/endian.h"

namespace veltra {

class TZDBPageManager;
class TZDBSortedPageList;

struct TZDBPageTableStateInfo {
  int32_t TableID = -1;
  int32_t TableState = 0;
  bool IsTableStateValueAssigned = false;
};

class TZDBPage {
 public:
  TZDBPage(TZDBPageManager* page_manager, int32_t page_no, int32_t session_id);
  TZDBPage(const TZDBPage&) = delete;
  TZDBPage& operator=(const TZDBPage&) = delete;

  TZDBPageManager* PageManager() const { return LPageManager; }
  int32_t PageNo() const { return FPageNo; }
  void SetPageNo(int32_t page_no) { FPageNo = page_no; }
  bool IsDirty() const { return FIsDirty; }
  void SetIsDirty(bool dirty) { FIsDirty = dirty; }
  int32_t UseCount() const { return FUseCount; }
  int32_t SessionID() const { return FSessionID; }
  bool Reloaded() const { return FReloaded; }
  void SetReloaded(bool reloaded) { FReloaded = reloaded; }
  bool EncryptionEnabled() const { return FEncryptionEnabled; }
  void SetEncryptionEnabled(bool enabled) { FEncryptionEnabled = enabled; }
  TZDBSortedPageList* ParentList() const { return FParentList; }

  // Buffer. `PageBuffer` is nil until AllocPageBuffer (or a borrowed buffer) gives one.
  uint8_t* PageBuffer() const { return FPageBuffer; }
  int64_t PageBufferSize() const { return FBufferSize; }
  bool OwnBuffer() const { return FOwnBuffer; }
  // A zero-filled owned buffer of GetPageSize() bytes from the engine memory manager, with the
  // header's initial values.
  void AllocPageBuffer();
  void FreeAndNilPageBuffer();
  // Lets the page hold more than one page of bytes for a while (B-tree splits). Raises 20038
  // without a buffer and 20039 below the page size; a borrowed buffer is copied into an owned one.
  void EnlargePageBuffer(int64_t new_size);
  // Uses `buffer` (at least GetPageSize() bytes, owned by the caller) as the page's buffer.
  void SetBorrowedBuffer(uint8_t* buffer);

  // Sizes and parts. The header exists only when the manager's header size is 40.
  uint16_t GetPageSize() const;
  uint16_t PageHeaderSize() const;
  uint16_t PageDataSize() const;
  uint8_t* PageData() const { return FPageBuffer + PageHeaderSize(); }

  // The header's initial values: "ZDBP", State 0, type 0, NextPageNo -1, CRC and cipher 0,
  // ObjectID -1, RecordID (-1, 0). Nothing happens for a manager without page headers.
  void InitHeader();
  TZDBDiskPageHeader PageHeader() const { return TZDBDiskPageHeader::Load(FPageBuffer); }
  void SetPageHeader(const TZDBDiskPageHeader& header) { header.Store(FPageBuffer); }
  // Header fields, read and written in place (every page fetch checks some of them).
  int32_t State() const { return LoadI32(FPageBuffer + TZDBDiskPageHeader::kStateOffset); }
  void SetState(int32_t state) { StoreI32(FPageBuffer + TZDBDiskPageHeader::kStateOffset, state); }
  uint16_t PageType() const { return LoadU16(FPageBuffer + TZDBDiskPageHeader::kPageTypeOffset); }
  void SetPageType(uint16_t page_type) {
    StoreU16(FPageBuffer + TZDBDiskPageHeader::kPageTypeOffset, page_type);
  }
  int32_t NextPageNo() const {
    return LoadI32(FPageBuffer + TZDBDiskPageHeader::kNextPageNoOffset);
  }
  void SetNextPageNo(int32_t page_no) {
    StoreI32(FPageBuffer + TZDBDiskPageHeader::kNextPageNoOffset, page_no);
  }
  int32_t ObjectID() const { return LoadI32(FPageBuffer + TZDBDiskPageHeader::kObjectIDOffset); }
  void SetObjectID(int32_t object_id) {
    StoreI32(FPageBuffer + TZDBDiskPageHeader::kObjectIDOffset, object_id);
  }
  TZDBPageItemID RecordID() const;
  void SetRecordID(TZDBPageItemID id);
  uint32_t CRC32() const { return LoadU32(FPageBuffer + TZDBDiskPageHeader::kCRC32Offset); }
  void SetCRC32(uint32_t crc) { StoreU32(FPageBuffer + TZDBDiskPageHeader::kCRC32Offset, crc); }
  uint8_t Cipherype() const { return FPageBuffer[TZDBDiskPageHeader::kCipherypeOffset]; }
  void SetCipherype(uint8_t cipher) { FPageBuffer[TZDBDiskPageHeader::kCipherypeOffset] = cipher; }

  // Multi-user: brings a cached page up to date with the storage (see TZDBPageManager).
  void Synchronize();

  // The table and its state under which the page was last known to be current, per session
  // (index SessionID + 2). The table is part of the promise: table states of different tables
  // count independently, and a page freed by one table may be given to another (a restructured,
  // dropped or created table in another process). Session identifiers below -2 raise 20186.
  bool GetTableState(int32_t session_id, int32_t& table_id, int32_t& table_state) const;
  void SetTableState(int32_t session_id, int32_t table_id, int32_t table_state);

 private:
  friend class TZDBPageManager;
  friend class TZDBSortedPageList;

  TZDBPageManager* LPageManager;
  int32_t FPageNo;
  uint8_t* FPageBuffer = nullptr;
  ZDBMemPtr FOwnedBuffer;  // set when FOwnBuffer
  int64_t FBufferSize = 0;
  bool FOwnBuffer = true;
  bool FIsDirty = false;
  int32_t FUseCount = 0;
  TZDBSortedPageList* FParentList = nullptr;
  // Neighbours in the parent list's use order.
  TZDBPage* FLRUPrev = nullptr;
  TZDBPage* FLRUNext = nullptr;
  int32_t FSessionID;
  bool FReloaded = false;
  bool FEncryptionEnabled = true;
  // A changed page written to its session's spill (TZDBPageSpill): its slot there. The buffer
  // is nil while the page lives only in the spill.
  int64_t FSpillSlot = -1;
  std::vector<TZDBPageTableStateInfo> FTableStates;
};

// Base of typed page views (B-tree pages and others). Does not own the page.
class TZDBPageController {
 public:
  explicit TZDBPageController(TZDBPage* page = nullptr) : LPage(page) {}
  virtual ~TZDBPageController() = default;

  TZDBPage* Page() const { return LPage; }
  void SetPage(TZDBPage* page) { LPage = page; }

  int32_t PageNo() const { return LPage->PageNo(); }
  uint8_t* PageBuffer() const { return LPage->PageBuffer(); }
  bool OwnBuffer() const { return LPage->OwnBuffer(); }
  bool IsDirty() const { return LPage->IsDirty(); }
  void SetIsDirty(bool dirty) { LPage->SetIsDirty(dirty); }
  int32_t UseCount() const { return LPage->UseCount(); }
  TZDBPageManager* PageManager() const { return LPage->PageManager(); }
  uint16_t PageSize() const { return LPage->GetPageSize(); }
  uint8_t* PageData() const { return LPage->PageData(); }
  uint16_t PageDataSize() const { return LPage->PageDataSize(); }
  void EnlargePageBuffer(int64_t new_size) { LPage->EnlargePageBuffer(new_size); }

 protected:
  TZDBPage* LPage;
};

}  // namespace veltra
