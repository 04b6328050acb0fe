#include "engine/disk/disk_blob_manager.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "engine/core/memory_manager.h"
#include "engine/core/scope_guard.h"
#include "engine/core/stream_helpers.h"
#include "engine/core/temporary_stream.h"
#include "engine/core/zdb_exception.h"
#include "engine/tables/base_record_manager.h"
#include "engine/tables/field_manager.h"
#include "engine/tables/record_layout.h"
#include "platform/os/endian.h"

namespace veltra {

namespace {

// Bytes moved at a time between a value's stream and another stream.
constexpr int64_t kStreamPiece = 65536;

// A large BLOB's first page.
constexpr int32_t kNumBlocksOffset = 2;
constexpr int32_t kDataSizeOffset = 6;
constexpr int32_t kUncompressedSizeOffset = 14;
constexpr int32_t kListPageNoOffset = 22;
constexpr int32_t kListOffsetOffset = 26;
constexpr int32_t kListCountOffset = 28;
// Bytes of one page number in a page list.
constexpr int32_t kListEntrySize = 4;
// What a small value costs on a page beyond its bytes: its entry header, and the page's count.
constexpr int32_t kSmallEntryOverhead = TZDBSmallBlobPage::kEntryHeaderSize;
constexpr int32_t kSmallPageOverhead = TZDBSmallBlobPage::kBlobCountSize + kSmallEntryOverhead;

TZDBStoredBlobKind OtherKind(TZDBStoredBlobKind kind) {
  return kind == TZDBStoredBlobKind::sbkLarge ? TZDBStoredBlobKind::sbkSmall
                                              : TZDBStoredBlobKind::sbkLarge;
}

}  // namespace

// A large BLOB as its first page and page list describe it, checked.
struct TZDBDiskBlobManager::TLargeLayout {
  int32_t NumBlocks = 0;
  int64_t DataSize = 0;
  int64_t UncompressedSize = 0;
  std::vector<int32_t> DataPages;  // in data order, the first page first
  std::vector<int32_t> ListPages;  // pages holding the page list, in list order
};

// What deleting one stored value takes, found out before anything changes.
struct TZDBDiskBlobManager::TDeletePlan {
  TZDBStoredBlobKind Kind = TZDBStoredBlobKind::sbkSmall;
  TZDBPageItemID ID;
  int32_t Share = 0;           // small: the entry's share of its page
  std::vector<int32_t> Pages;  // large: every page of the value, each once
};

struct TZDBDiskBlobManager::TFieldWrite {
  uint8_t* Slot = nullptr;
  TZDBDiskBLOBCache* Entry = nullptr;
  TZDBPageItemID Old;
  TZDBPageItemID New;
  bool Store = false;
  bool Written = false;
};

// --- Life --------------------------------------------------------------------------------------

TZDBDiskBlobManager::TZDBDiskBlobManager(TZDBPageManager* PageManager,
                                         TZDBBaseFieldManager* FieldManager,
                                         TZDBBaseRecordManager* RecordManager)
    : LPageManager(PageManager),
      LFieldManager(FieldManager),
      LRecordManager(RecordManager),
      FBlobPageIndex(std::make_unique<TZDBBTreeBlobPageIndex>(PageManager)) {}

TZDBDiskBlobManager::~TZDBDiskBlobManager() = default;

void TZDBDiskBlobManager::CheckBlobCacheReleased() const {
  if (!FBlobCacheList.empty()) throw EZDBException(20150, "Blob cache not released");
}

// --- Metadata ----------------------------------------------------------------------------------

void TZDBDiskBlobManager::LoadMetadata(TZDBStream& Stream) {
  uint8_t raw[4];
  ReadFromStream(raw, sizeof raw, Stream, 20524);
  const int32_t root = LoadLE<int32_t>(raw);
  if (root < -1) throw EZDBException(20529, "Invalid blob page index root. PageNo=%d", {root});
  FBlobPageIndex->OpenIndex(root);
}

void TZDBDiskBlobManager::SaveMetadata(TZDBStream& Stream) const {
  uint8_t raw[4];
  StoreLE<int32_t>(raw, FBlobPageIndex->RootPageNo());
  WriteToStream(raw, sizeof raw, Stream, 20528);
}

void TZDBDiskBlobManager::CreateBlobPageIndex(int32_t SessionID) {
  FBlobPageIndex->CreateIndex(SessionID);
}

// --- Slots and cache entries -------------------------------------------------------------------

TZDBPageItemID TZDBDiskBlobManager::ReadSlotID(const uint8_t* Slot) {
  return TZDBPageItemID{LoadLE<int32_t>(Slot), LoadLE<uint16_t>(Slot + 4)};
}

void TZDBDiskBlobManager::WriteSlotID(uint8_t* Slot, const TZDBPageItemID& ID) {
  StoreLE<int32_t>(Slot, ID.PageNo);
  StoreLE<uint16_t>(Slot + 4, ID.PageItemNo);
}

const TZDBFieldDef& TZDBDiskBlobManager::BlobField(int32_t FieldNo) const {
  const TZDBFieldDefs& defs = LFieldManager->FieldDefs();
  if (FieldNo < 0 || FieldNo >= defs.GetCount() || !defs.GetFieldDef(FieldNo)->IsBlob())
    throw EZDBException(20523, "Field #%d is not a BLOB field", {FieldNo});
  return *defs.GetFieldDef(FieldNo);
}

uint8_t* TZDBDiskBlobManager::SlotOf(uint8_t* RecordBuffer, int32_t FieldNo) const {
  return RecordBuffer + BlobField(FieldNo).MemoryOffset();
}

TZDBDiskBLOBCache* TZDBDiskBlobManager::FindCacheEntry(const uint8_t* RecordBuffer,
                                                       int32_t FieldNo) const {
  const uint8_t* slot = RecordBuffer + BlobField(FieldNo).MemoryOffset();
  const uint32_t ref = LoadLE<uint32_t>(slot + kCacheRefOffset);
  if (ref == 0) return nullptr;
  auto it = FBlobCacheList.find(ref);
  return it == FBlobCacheList.end() ? nullptr : it->second.get();
}

uint32_t TZDBDiskBlobManager::NewCacheRef() {
  // References count upwards and are not given again before the counter wraps, so a
  // reference left behind in a copied record buffer names nothing rather than a newer entry.
  for (;;) {
    const uint32_t ref = FNextCacheRef++;
    if (FNextCacheRef == 0) FNextCacheRef = 1;
    if (ref != 0 && FBlobCacheList.count(ref) == 0) return ref;
  }
}

TZDBDiskBLOBCache* TZDBDiskBlobManager::AttachEntry(uint8_t* Slot,
                                                    std::unique_ptr<TZDBDiskBLOBCache> Entry) {
  const uint32_t ref = NewCacheRef();
  TZDBDiskBLOBCache* raw = Entry.get();
  FBlobCacheList.emplace(ref, std::move(Entry));
  StoreLE<uint32_t>(Slot + kCacheRefOffset, ref);
  return raw;
}

uint32_t TZDBDiskBlobManager::CacheRefOf(const uint8_t* RecordBuffer, int32_t FieldNo) const {
  return LoadLE<uint32_t>(RecordBuffer + BlobField(FieldNo).MemoryOffset() + kCacheRefOffset);
}

bool TZDBDiskBlobManager::RenumberEntry(uint8_t* RecordBuffer, int32_t FieldNo,
                                        uint32_t Ref) noexcept {
  try {
    uint8_t* slot = SlotOf(RecordBuffer, FieldNo);
    const uint32_t now = LoadLE<uint32_t>(slot + kCacheRefOffset);
    if (now == Ref) return true;
    if (Ref == 0 || FBlobCacheList.count(Ref) != 0) return false;
    auto it = FBlobCacheList.find(now);
    if (it == FBlobCacheList.end()) return false;
    // Room first (the only step that can fail), so that the entry moves without a rehash.
    FBlobCacheList.reserve(FBlobCacheList.size() + 1);
    it = FBlobCacheList.find(now);
    FBlobCacheList.emplace(Ref, std::move(it->second));
    FBlobCacheList.erase(it);
    StoreLE<uint32_t>(slot + kCacheRefOffset, Ref);
    return true;
  } catch (...) {
    // Only the map's memory can fail here: the entry keeps the reference it has.
    return false;
  }
}

void TZDBDiskBlobManager::FreeEntry(uint8_t* Slot, bool Force) noexcept {
  const uint32_t ref = LoadLE<uint32_t>(Slot + kCacheRefOffset);
  if (ref == 0) return;
  auto it = FBlobCacheList.find(ref);
  if (it == FBlobCacheList.end()) return;
  if (it->second->Modified && !Force) return;
  FBlobCacheList.erase(it);
  StoreLE<uint32_t>(Slot + kCacheRefOffset, 0);
}

void TZDBDiskBlobManager::ClearBlobInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo,
                                                  bool ForceClear) {
  if (RecordBuffer == nullptr) return;
  FreeEntry(SlotOf(RecordBuffer, FieldNo), ForceClear);
}

void TZDBDiskBlobManager::ClearBlobsCacheInRecordBuffer(uint8_t* RecordBuffer) noexcept {
  if (RecordBuffer == nullptr) return;
  const TZDBFieldDefs& defs = LFieldManager->FieldDefs();
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TZDBFieldDef* f = defs.GetFieldDef(i);
    if (f->IsBlob()) FreeEntry(RecordBuffer + f->MemoryOffset(), false);
  }
}

void TZDBDiskBlobManager::ClearModifiedBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer) noexcept {
  if (RecordBuffer == nullptr) return;
  const TZDBFieldDefs& defs = LFieldManager->FieldDefs();
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TZDBFieldDef* f = defs.GetFieldDef(i);
    if (f->IsBlob()) FreeEntry(RecordBuffer + f->MemoryOffset(), true);
  }
}

TZDBPageHolder TZDBDiskBlobManager::GetBlobPage(int32_t SessionID, int32_t PageNo) {
  TZDBPageHolder page(LPageManager, LPageManager->GetPage(SessionID, PageNo, ptTableBlob, true));
  // The page manager checks the type of a page it reads from the file; a page it already
  // holds in its cache is checked here, so that a damaged reference never reads or frees a
  // page of another kind.
  if (LPageManager->PageHeaderSize() > 0 && !LPageManager->IgnoreCRCErrors())
    CheckPageType(page->PageType(), ptTableBlob, 20533);
  return page;
}

// --- Kinds of stored values --------------------------------------------------------------------

bool TZDBDiskBlobManager::IsSmallBlob(int64_t StoredSize) const {
  return StoredSize + kSmallPageOverhead < LPageManager->PageDataSize();
}

bool TZDBDiskBlobManager::LooksLarge(int32_t SessionID, int32_t PageNo) noexcept {
  try {
    TZDBPageHolder page = GetBlobPage(SessionID, PageNo);
    const uint8_t* data = page->PageData();
    const int64_t size = LoadLE<int64_t>(data + kDataSizeOffset);
    const int64_t count = LoadLE<int32_t>(data + kListCountOffset);
    const int64_t d = page->PageDataSize();
    return (count - 2) * d < size && size < count * d;
  } catch (...) {
    // Only a guess of which form to read first: the small form is read next, and when the
    // page cannot be read that read raises the page's error (with its cause) itself.
    return false;
  }
}

TZDBStoredBlobKind TZDBDiskBlobManager::StoredValueKind(int32_t SessionID,
                                                        const TZDBPageItemID& ID) {
  if (ID.PageItemNo == kLargeBlobItemNo) return TZDBStoredBlobKind::sbkLarge;
  if (ID.PageItemNo != kEitherKindItemNo) return TZDBStoredBlobKind::sbkSmall;
  return LooksLarge(SessionID, ID.PageNo) ? TZDBStoredBlobKind::sbkLarge
                                          : TZDBStoredBlobKind::sbkSmall;
}

// --- Writing values ----------------------------------------------------------------------------

TZDBPageItemID TZDBDiskBlobManager::StoreValue(int32_t SessionID, const TZDBDiskBLOBCache& Value) {
  if (!IsSmallBlob(Value.DataSize())) return WriteLarge(SessionID, Value);
  if (!Value.BlobStream) return WriteSmall(SessionID, Value);
  // A small value shares a page from memory.
  TZDBDiskBLOBCache copy;
  copy.NumBlocks = Value.NumBlocks;
  copy.UncompressedSize = Value.UncompressedSize;
  copy.Modified = Value.Modified;
  LoadStreamBytes(*Value.BlobStream, copy);
  return WriteSmall(SessionID, copy);
}

void TZDBDiskBlobManager::LoadStreamBytes(TZDBStream& Stream, TZDBDiskBLOBCache& Value) {
  const int64_t size = Stream.Size();
  Value.BlobData.reset();
  if (size > 0) {
    ZDBMemPtr bytes(ZDBMemoryManager().GetMem(size));
    Stream.SetPosition(0);
    ReadFromStream(bytes.get(), size, Stream, 20531);
    Value.BlobData = std::move(bytes);
  }
}

TZDBPageItemID TZDBDiskBlobManager::WriteSmall(int32_t SessionID, const TZDBDiskBLOBCache& Value) {
  const int32_t need = static_cast<int32_t>(Value.DataSize()) + kSmallEntryOverhead;
  int32_t page_no = -1;
  const bool found = FBlobPageIndex->FindPageForNewBlob(SessionID, need, page_no);
  TZDBPageHolder page =
      found ? GetBlobPage(SessionID, page_no)
            : TZDBPageHolder(LPageManager, LPageManager->AddPage(SessionID, ptTableBlob));
  page_no = page->PageNo();
  TZDBSmallBlobPage view(page.get());
  if (!found) view.InitEmpty();
  const int32_t end = view.EndOfEntries();
  if (static_cast<int64_t>(end) + need > view.PageDataSize()) {
    throw EZDBException(20290,
                        "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, "
                        "PageDataSize=%d, SizeInBlobPageIndex=%d",
                        {static_cast<int32_t>(view.BlobCount()), end, need,
                         static_cast<int32_t>(view.PageDataSize()),
                         FBlobPageIndex->GetBlobPageAllocatedSpace(SessionID, page_no)});
  }
  uint16_t id = 0;
  view.AddBlob(Value, id);
  try {
    FBlobPageIndex->AddBlob(SessionID, need, page_no);
  } catch (...) {
    // The page and the index stay in step: the entry goes again (and a page made for it).
    // The store's error is the one reported.
    BestEffort([&] {
      int32_t share = 0;
      view.DeleteBlob(id, share);
      page.Reset();
      if (!found) LPageManager->RemovePage(SessionID, page_no);
    });
    throw;
  }
  return TZDBPageItemID{page_no, id};
}

TZDBPageItemID TZDBDiskBlobManager::WriteLarge(int32_t SessionID, const TZDBDiskBLOBCache& Value) {
  const int64_t d = LPageManager->PageDataSize();
  const int64_t size = Value.DataSize();
  // The bytes come in order, from memory or, piece by piece, from the value's stream.
  const uint8_t* src = Value.Data();
  if (Value.BlobStream) Value.BlobStream->SetPosition(0);
  auto take = [&](uint8_t* to, int64_t from, int64_t n) {
    if (Value.BlobStream)
      ReadFromStream(to, n, *Value.BlobStream, 20531);
    else
      std::memcpy(to, src + from, static_cast<size_t>(n));
  };
  std::vector<int32_t> added;
  try {
    TZDBPageHolder first(LPageManager, LPageManager->AddPage(SessionID, ptTableBlob));
    added.push_back(first->PageNo());
    uint8_t* head = first->PageData();
    std::memset(head, 0, static_cast<size_t>(d));
    StoreLE<int32_t>(head + kNumBlocksOffset, Value.NumBlocks);
    StoreLE<int64_t>(head + kDataSizeOffset, size);
    StoreLE<int64_t>(head + kUncompressedSizeOffset, Value.UncompressedSize);

    // Data: the first page from offset 32, every further page from offset 0.
    TZDBPage* current = first.get();
    TZDBPageHolder current_holder;  // the current page when it is not the first one
    auto next_page = [&]() {
      TZDBPageHolder next(LPageManager, LPageManager->AddPage(SessionID, ptTableBlob));
      added.push_back(next->PageNo());
      std::memset(next->PageData(), 0, static_cast<size_t>(d));
      return next;
    };
    int64_t copied = std::min<int64_t>(size, d - kLargeDataOffset);
    if (copied > 0) take(head + kLargeDataOffset, 0, copied);
    int64_t end = kLargeDataOffset + copied;
    std::vector<int32_t> data_pages{first->PageNo()};
    while (copied < size) {
      current->SetIsDirty(true);
      current_holder = next_page();
      current = current_holder.get();
      data_pages.push_back(current->PageNo());
      const int64_t n = std::min<int64_t>(size - copied, d);
      take(current->PageData(), copied, n);
      copied += n;
      end = n;
    }
    current->SetIsDirty(true);

    // The page list: in the slack of the last data page, or from a page of its own when that
    // page is full; further list pages are linked through NextPageNo.
    if (end == d) {
      current_holder = next_page();
      current = current_holder.get();
      end = 0;
    }
    const int32_t list_page_no = current->PageNo();
    const uint16_t list_offset = static_cast<uint16_t>(end);
    size_t listed = 0;
    int64_t offset = end;
    for (;;) {
      const size_t fit = static_cast<size_t>((d - offset) / kListEntrySize);
      const size_t take = std::min(fit, data_pages.size() - listed);
      for (size_t k = 0; k < take; ++k)
        StoreLE<int32_t>(current->PageData() + offset + kListEntrySize * static_cast<int64_t>(k),
                         data_pages[listed + k]);
      listed += take;
      current->SetIsDirty(true);
      if (listed == data_pages.size()) break;
      TZDBPageHolder next = next_page();
      current->SetNextPageNo(next->PageNo());
      current_holder = std::move(next);
      current = current_holder.get();
      offset = 0;
    }
    current_holder.Reset();

    StoreLE<int32_t>(head + kListPageNoOffset, list_page_no);
    StoreLE<uint16_t>(head + kListOffsetOffset, list_offset);
    StoreLE<int32_t>(head + kListCountOffset, static_cast<int32_t>(data_pages.size()));
    first->SetIsDirty(true);
    return TZDBPageItemID{first->PageNo(), kLargeBlobItemNo};
  } catch (...) {
    // Nothing refers to the pages written so far: they are given back with the session.
    for (int32_t page_no : added) {
      // The store's error is the one reported.
      BestEffort([&] { LPageManager->RemovePage(SessionID, page_no); });
    }
    throw;
  }
}

// --- Reading values ----------------------------------------------------------------------------

void TZDBDiskBlobManager::ReadSmall(int32_t SessionID, const TZDBPageItemID& ID,
                                    TZDBDiskBLOBCache& Value) {
  TZDBPageHolder page = GetBlobPage(SessionID, ID.PageNo);
  TZDBSmallBlobPage(page.get()).ReadBlob(Value, ID.PageItemNo);
}

TZDBDiskBlobManager::TLargeLayout TZDBDiskBlobManager::ReadLargeLayout(int32_t SessionID,
                                                                       int32_t PageNo) {
  const int64_t d = LPageManager->PageDataSize();
  TLargeLayout layout;
  int32_t list_page_no = 0;
  int64_t list_offset = 0;
  int64_t list_count = 0;
  {
    TZDBPageHolder first = GetBlobPage(SessionID, PageNo);
    const uint8_t* head = first->PageData();
    layout.NumBlocks = LoadLE<int32_t>(head + kNumBlocksOffset);
    layout.DataSize = LoadLE<int64_t>(head + kDataSizeOffset);
    layout.UncompressedSize = LoadLE<int64_t>(head + kUncompressedSizeOffset);
    list_page_no = LoadLE<int32_t>(head + kListPageNoOffset);
    list_offset = LoadLE<uint16_t>(head + kListOffsetOffset);
    list_count = LoadLE<int32_t>(head + kListCountOffset);
  }
  // The sizes decide everything else: a large value does not fit a shared page, fits one
  // memory block, has ceil((S + 32) / D) data pages, and its list starts right after its last
  // byte (or at offset 0 of a page of its own when the last data page is full).
  const int64_t size = layout.DataSize;
  const bool sane = !IsSmallBlob(size) && size <= TZDBMemoryManager::kMaxBlockSize;
  const int64_t pages = sane ? (size + kLargeDataOffset + d - 1) / d : 0;
  const int64_t fill = sane ? size + kLargeDataOffset - (pages - 1) * d : 0;
  const int64_t expected_offset = fill == d ? 0 : fill;
  if (!sane || list_count != pages || list_offset != expected_offset || list_page_no < 0) {
    throw EZDBException(20525,
                        "Invalid large blob. PageNo=%d, DataSize=%d, PageListCount=%d, "
                        "PageListPageNo=%d, PageListOffset=%d",
                        {PageNo, size, list_count, list_page_no, list_offset});
  }

  // The page list; a chain longer than the count needs is a loop.
  const int64_t per_page = d / kListEntrySize;
  const size_t max_list_pages = static_cast<size_t>(pages / per_page + 2);
  std::unordered_set<int32_t> data_set;
  layout.DataPages.reserve(static_cast<size_t>(pages));
  int32_t page_no = list_page_no;
  int64_t offset = list_offset;
  for (;;) {
    if (page_no < 0 || layout.ListPages.size() >= max_list_pages) {
      throw EZDBException(20526,
                          "Invalid large blob page list. PageNo=%d, ListPageNo=%d, "
                          "PagesListed=%d, PageListCount=%d",
                          {PageNo, page_no, static_cast<int64_t>(layout.DataPages.size()), pages});
    }
    TZDBPageHolder list_page = GetBlobPage(SessionID, page_no);
    layout.ListPages.push_back(page_no);
    const int64_t take = std::min<int64_t>((d - offset) / kListEntrySize,
                                           pages - static_cast<int64_t>(layout.DataPages.size()));
    for (int64_t k = 0; k < take; ++k) {
      const int32_t n = LoadLE<int32_t>(list_page->PageData() + offset + kListEntrySize * k);
      const int64_t index = static_cast<int64_t>(layout.DataPages.size());
      if (n < 0 || (index == 0 && n != PageNo) || !data_set.insert(n).second) {
        throw EZDBException(20527,
                            "Invalid page number in large blob page list. PageNo=%d, Index=%d, "
                            "DataPageNo=%d",
                            {PageNo, index, n});
      }
      layout.DataPages.push_back(n);
    }
    if (static_cast<int64_t>(layout.DataPages.size()) == pages) break;
    page_no = list_page->NextPageNo();
    offset = 0;
  }
  // Only the first list page may hold data: it must be the last data page when the list
  // starts inside one. No list page may appear twice.
  std::unordered_set<int32_t> list_set;
  for (size_t i = 0; i < layout.ListPages.size(); ++i) {
    const int32_t p = layout.ListPages[i];
    const bool shares_last_data_page = i == 0 && expected_offset != 0;
    const bool bad = shares_last_data_page ? p != layout.DataPages.back() : data_set.count(p) != 0;
    if (bad || !list_set.insert(p).second) {
      throw EZDBException(20526,
                          "Invalid large blob page list. PageNo=%d, ListPageNo=%d, "
                          "PagesListed=%d, PageListCount=%d",
                          {PageNo, p, static_cast<int64_t>(layout.DataPages.size()), pages});
    }
  }
  return layout;
}

void TZDBDiskBlobManager::ReadLarge(int32_t SessionID, int32_t PageNo, TZDBDiskBLOBCache& Value) {
  const TLargeLayout layout = ReadLargeLayout(SessionID, PageNo);
  const int64_t d = LPageManager->PageDataSize();
  ZDBMemPtr bytes(ZDBMemoryManager().GetMem(layout.DataSize));
  int64_t copied = 0;
  for (size_t i = 0; i < layout.DataPages.size(); ++i) {
    TZDBPageHolder page = GetBlobPage(SessionID, layout.DataPages[i]);
    const int64_t from = i == 0 ? kLargeDataOffset : 0;
    const int64_t n = std::min(layout.DataSize - copied, d - from);
    std::memcpy(Bytes(bytes) + copied, page->PageData() + from, static_cast<size_t>(n));
    copied += n;
  }
  Value.NumBlocks = layout.NumBlocks;
  Value.UncompressedSize = layout.UncompressedSize;
  Value.Modified = false;
  Value.BlobData = std::move(bytes);
}

void TZDBDiskBlobManager::CopyLargeToStream(int32_t SessionID, int32_t PageNo, TZDBStream& Stream,
                                            int32_t& NumBlocks, int64_t& UncompressedSize) {
  const TLargeLayout layout = ReadLargeLayout(SessionID, PageNo);
  const int64_t d = LPageManager->PageDataSize();
  int64_t copied = 0;
  for (size_t i = 0; i < layout.DataPages.size(); ++i) {
    TZDBPageHolder page = GetBlobPage(SessionID, layout.DataPages[i]);
    const int64_t from = i == 0 ? kLargeDataOffset : 0;
    const int64_t n = std::min(layout.DataSize - copied, d - from);
    WriteToStream(page->PageData() + from, n, Stream, 20532);
    copied += n;
  }
  NumBlocks = layout.NumBlocks;
  UncompressedSize = layout.UncompressedSize;
}

void TZDBDiskBlobManager::ReadStoredValue(int32_t SessionID, const TZDBPageItemID& ID,
                                          TZDBDiskBLOBCache& Value) {
  if (ID.PageNo < 0) throw EZDBException(20535, "Invalid BLOB page number %d", {ID.PageNo});
  auto read = [&](TZDBStoredBlobKind kind) {
    TZDBDiskBLOBCache v;
    if (kind == TZDBStoredBlobKind::sbkLarge)
      ReadLarge(SessionID, ID.PageNo, v);
    else
      ReadSmall(SessionID, ID, v);
    Value = std::move(v);
  };
  const TZDBStoredBlobKind kind = StoredValueKind(SessionID, ID);
  if (ID.PageItemNo != kEitherKindItemNo) {
    read(kind);
    return;
  }
  try {
    read(kind);
  } catch (const std::exception&) {
    read(OtherKind(kind));
  }
}

// --- Deleting values ---------------------------------------------------------------------------

TZDBDiskBlobManager::TDeletePlan TZDBDiskBlobManager::PlanSmallDelete(int32_t SessionID,
                                                                      const TZDBPageItemID& ID) {
  TDeletePlan plan;
  plan.Kind = TZDBStoredBlobKind::sbkSmall;
  plan.ID = ID;
  TZDBPageHolder page = GetBlobPage(SessionID, ID.PageNo);
  TZDBSmallBlobPage view(page.get());
  plan.Share = view.BlobShare(ID.PageItemNo);
  const bool last = view.BlobCount() == 1;
  const int32_t counter = FBlobPageIndex->GetBlobPageAllocatedSpace(SessionID, ID.PageNo);
  // The index must be able to give the share back, and must lose the page with its last entry.
  if (counter < plan.Share || (last && counter != plan.Share)) {
    throw EZDBException(20536,
                        "Blob page index does not match blob page. PageNo=%d, BlobCount=%d, "
                        "BlobSize=%d, SizeInBlobPageIndex=%d",
                        {ID.PageNo, static_cast<int32_t>(view.BlobCount()), plan.Share, counter});
  }
  return plan;
}

TZDBDiskBlobManager::TDeletePlan TZDBDiskBlobManager::PlanLargeDelete(int32_t SessionID,
                                                                      int32_t PageNo) {
  TDeletePlan plan;
  plan.Kind = TZDBStoredBlobKind::sbkLarge;
  plan.ID = TZDBPageItemID{PageNo, kLargeBlobItemNo};
  TLargeLayout layout = ReadLargeLayout(SessionID, PageNo);
  // Every data page must be a blob page before any is given back: a damaged list must never
  // free a page that belongs to something else.
  for (size_t i = 1; i < layout.DataPages.size(); ++i) {
    TZDBPageHolder page = GetBlobPage(SessionID, layout.DataPages[i]);
  }
  plan.Pages = std::move(layout.DataPages);
  for (int32_t p : layout.ListPages)
    if (p != plan.Pages.back()) plan.Pages.push_back(p);
  return plan;
}

TZDBDiskBlobManager::TDeletePlan TZDBDiskBlobManager::PlanDelete(int32_t SessionID,
                                                                 const TZDBPageItemID& ID) {
  if (ID.PageNo < 0) throw EZDBException(20535, "Invalid BLOB page number %d", {ID.PageNo});
  auto plan = [&](TZDBStoredBlobKind kind) {
    return kind == TZDBStoredBlobKind::sbkLarge ? PlanLargeDelete(SessionID, ID.PageNo)
                                                : PlanSmallDelete(SessionID, ID);
  };
  const TZDBStoredBlobKind kind = StoredValueKind(SessionID, ID);
  if (ID.PageItemNo != kEitherKindItemNo) return plan(kind);
  try {
    return plan(kind);
  } catch (const std::exception&) {
    return plan(OtherKind(kind));
  }
}

void TZDBDiskBlobManager::ExecuteDelete(int32_t SessionID, const TDeletePlan& Plan) {
  if (Plan.Kind == TZDBStoredBlobKind::sbkLarge) {
    for (int32_t p : Plan.Pages) LPageManager->RemovePage(SessionID, p);
    return;
  }
  const int32_t page_no = Plan.ID.PageNo;
  int32_t share = 0;
  bool empty = false;
  {
    TZDBPageHolder page = GetBlobPage(SessionID, page_no);
    TZDBSmallBlobPage view(page.get());
    view.DeleteBlob(Plan.ID.PageItemNo, share);
    empty = view.BlobCount() == 0;
  }
  if (empty) LPageManager->RemovePage(SessionID, page_no);
  FBlobPageIndex->DeleteBlob(SessionID, share, page_no);
}

void TZDBDiskBlobManager::DeleteStoredValue(int32_t SessionID, const TZDBPageItemID& ID) {
  ExecuteDelete(SessionID, PlanDelete(SessionID, ID));
}

void TZDBDiskBlobManager::UndoStore(int32_t SessionID, const TZDBPageItemID& ID) noexcept {
  // An undo must not raise: a value it fails to delete is only left allocated.
  BestEffort([&] { DeleteStoredValue(SessionID, ID); });
}

// --- Record buffers ----------------------------------------------------------------------------

void TZDBDiskBlobManager::ReadBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo) {
  uint8_t* slot = SlotOf(RecordBuffer, FieldNo);
  if (FindCacheEntry(RecordBuffer, FieldNo) != nullptr) return;
  const TZDBPageItemID id = ReadSlotID(slot);
  if (!HasStoredValue(id)) return;
  // The entry joins the list only once it is read whole.
  auto entry = std::make_unique<TZDBDiskBLOBCache>();
  ReadStoredValue(SessionID, id, *entry);
  AttachEntry(slot, std::move(entry));
}

void TZDBDiskBlobManager::WriteFields(int32_t SessionID, uint8_t* RecordBuffer,
                                      const std::vector<int32_t>& Fields) {
  std::vector<TFieldWrite> writes;
  for (int32_t field_no : Fields) {
    TZDBDiskBLOBCache* entry = FindCacheEntry(RecordBuffer, field_no);
    if (entry == nullptr || !entry->Modified) continue;
    TFieldWrite w;
    w.Slot = SlotOf(RecordBuffer, field_no);
    w.Entry = entry;
    w.Old = ReadSlotID(w.Slot);
    // A NULL field stores nothing: its slot is never read, and deleting the record's values
    // passes it by, so a value stored for it would never be given back.
    w.Store = entry->UncompressedSize > 0 && !IsNullFlagSet(RecordBuffer, field_no);
    writes.push_back(w);
  }
  if (writes.empty()) return;
  auto undo_new_values = [&]() noexcept {
    for (const TFieldWrite& w : writes)
      if (w.Written) UndoStore(SessionID, w.New);
  };
  // 1. Every new value is stored before anything it replaces is touched.
  try {
    for (TFieldWrite& w : writes) {
      if (!w.Store) continue;
      w.New = StoreValue(SessionID, *w.Entry);
      w.Written = true;
    }
  } catch (...) {
    undo_new_values();
    throw;
  }
  // 2. The replaced values: every one is checked before the first is deleted.
  try {
    std::vector<TDeletePlan> plans;
    std::vector<TZDBPageItemID> planned;
    for (const TFieldWrite& w : writes) {
      if (!HasStoredValue(w.Old)) continue;
      if (std::find(planned.begin(), planned.end(), w.Old) != planned.end()) continue;
      planned.push_back(w.Old);
      plans.push_back(PlanDelete(SessionID, w.Old));
    }
    for (const TDeletePlan& plan : plans) ExecuteDelete(SessionID, plan);
  } catch (...) {
    undo_new_values();
    throw;
  }
  // 3. The slots name the new values and the entries are done with.
  for (TFieldWrite& w : writes) {
    if (w.Written)
      WriteSlotID(w.Slot, w.New);
    else if (HasStoredValue(w.Old))
      WriteSlotID(w.Slot, kNoPageItem);
    w.Entry->Modified = false;
    FreeEntry(w.Slot, false);
  }
}

void TZDBDiskBlobManager::WriteBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo) {
  BlobField(FieldNo);
  WriteFields(SessionID, RecordBuffer, {FieldNo});
}

void TZDBDiskBlobManager::WriteBlobs(int32_t SessionID, uint8_t* RecordBuffer) {
  std::vector<int32_t> fields;
  const TZDBFieldDefs& defs = LFieldManager->FieldDefs();
  for (int32_t i = 0; i < defs.GetCount(); ++i)
    if (defs.GetFieldDef(i)->IsBlob()) fields.push_back(i);
  WriteFields(SessionID, RecordBuffer, fields);
}

void TZDBDiskBlobManager::DeleteBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo) {
  uint8_t* slot = SlotOf(RecordBuffer, FieldNo);
  if (IsNullFlagSet(RecordBuffer, FieldNo)) return;
  const TZDBPageItemID id = ReadSlotID(slot);
  if (HasStoredValue(id)) DeleteStoredValue(SessionID, id);
  if (TZDBDiskBLOBCache* entry = FindCacheEntry(RecordBuffer, FieldNo)) entry->Modified = false;
}

void TZDBDiskBlobManager::DeleteBlobs(int32_t SessionID, uint8_t* RecordBuffer) {
  const TZDBFieldDefs& defs = LFieldManager->FieldDefs();
  std::vector<int32_t> fields;
  std::vector<TDeletePlan> plans;
  std::vector<TZDBPageItemID> planned;
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TZDBFieldDef* f = defs.GetFieldDef(i);
    if (!f->IsBlob() || IsNullFlagSet(RecordBuffer, i)) continue;
    fields.push_back(i);
    const TZDBPageItemID id = ReadSlotID(RecordBuffer + f->MemoryOffset());
    if (!HasStoredValue(id) || std::find(planned.begin(), planned.end(), id) != planned.end())
      continue;
    planned.push_back(id);
    plans.push_back(PlanDelete(SessionID, id));
  }
  for (const TDeletePlan& plan : plans) ExecuteDelete(SessionID, plan);
  for (int32_t i : fields)
    if (TZDBDiskBLOBCache* entry = FindCacheEntry(RecordBuffer, i)) entry->Modified = false;
}

// --- The whole table ---------------------------------------------------------------------------

void TZDBDiskBlobManager::Empty(int32_t SessionID) {
  if (!LFieldManager->BlobFieldsPresent()) return;
  if (LRecordManager == nullptr) throw EZDBException(20537, "Nil pointer occured");
  const int32_t size = std::max({LRecordManager->RecordBufferSize(),
                                 LFieldManager->FieldDefs().GetMemoryRecordBufferSize(), 1});
  ZDBMemPtr record(ZDBMemoryManager().AllocMem(size));
  TZDBNavigationInfo nav;
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  nav.LastPosition = false;
  nav.IndexID = -1;
  nav.RecordBuffer = Bytes(record);
  for (;;) {
    LRecordManager->GetRecordBuffer(SessionID, nav);
    if (nav.GetRecordResult != grrOK) break;
    DeleteBlobs(SessionID, Bytes(record));
    nav.FirstPosition = false;
    nav.LastPosition = false;
    nav.GetRecordMode = grmNext;
  }
  FBlobPageIndex->EmptyIndex(SessionID);
}

void TZDBDiskBlobManager::Delete(int32_t SessionID) {
  if (!LFieldManager->BlobFieldsPresent()) return;
  Empty(SessionID);
  FBlobPageIndex->DropIndex(SessionID);
}

// --- Streams and direct copying ----------------------------------------------------------------

void TZDBDiskBlobManager::CopyBlobFromRecordBufferToStream(int32_t SessionID, uint8_t* RecordBuffer,
                                                           int32_t FieldNo,
                                                           TZDBBLOBDescriptor& BLOBDescriptor,
                                                           TZDBStream& Stream) {
  BlobField(FieldNo);
  if (IsNullFlagSet(RecordBuffer, FieldNo)) {
    BLOBDescriptor.NumBlocks = 0;
    BLOBDescriptor.UncompressedSize = 0;
    return;
  }
  TZDBDiskBLOBCache* entry = FindCacheEntry(RecordBuffer, FieldNo);
  if (entry == nullptr) {
    // A stored large value goes to the stream page by page, never whole in memory.
    const TZDBPageItemID id = ReadSlotID(SlotOf(RecordBuffer, FieldNo));
    if (HasStoredValue(id) && id.PageItemNo == kLargeBlobItemNo) {
      int32_t blocks = 0;
      int64_t plain = 0;
      CopyLargeToStream(SessionID, id.PageNo, Stream, blocks, plain);
      BLOBDescriptor.NumBlocks = blocks;
      BLOBDescriptor.UncompressedSize = plain;
      return;
    }
    ReadBlob(SessionID, RecordBuffer, FieldNo);
    entry = FindCacheEntry(RecordBuffer, FieldNo);
  }
  if (entry == nullptr) throw EZDBException(20162, "Cannot read BLOB field value");
  const int64_t size = entry->DataSize();
  // A value with a plain size has stored bytes; none would be written as an empty chain.
  if (size == 0 && entry->UncompressedSize > 0) throw EZDBException(20161, "Pointer is nil");
  if (size > 0 && entry->BlobStream) {
    TZDBStream& from = *entry->BlobStream;
    from.SetPosition(0);
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<int64_t>(size, kStreamPiece)));
    for (int64_t done = 0; done < size;) {
      const int64_t n = std::min<int64_t>(size - done, kStreamPiece);
      ReadFromStream(piece.data(), n, from, 20531);
      WriteToStream(piece.data(), n, Stream, 20532);
      done += n;
    }
  } else if (size > 0) {
    WriteToStream(entry->Data(), size, Stream, 20532);
  }
  BLOBDescriptor.NumBlocks = entry->NumBlocks;
  BLOBDescriptor.UncompressedSize = entry->UncompressedSize;
}

void TZDBDiskBlobManager::CopyBlobFromStreamToRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo,
                                                           TZDBTableBLOBStream& Stream) {
  uint8_t* slot = SlotOf(RecordBuffer, FieldNo);
  if (!Stream.Modified()) return;
  const TZDBBLOBDescriptor& descriptor = Stream.Compressed().BLOBDescriptor();
  if (descriptor.NumBlocks < 0 || descriptor.NumBlocks > INT32_MAX ||
      descriptor.UncompressedSize < 0) {
    throw EZDBException(
        20534,
        "Invalid BLOB descriptor. NumBlocks=%d, UncompressedSize=%d, "
        "CompressedSize=%d",
        {descriptor.NumBlocks, descriptor.UncompressedSize, Stream.Compressed().CompressedSize()});
  }
  // The new entry is complete before the old one goes, so a failure keeps the field as it was.
  auto entry = std::make_unique<TZDBDiskBLOBCache>();
  entry->NumBlocks = static_cast<int32_t>(descriptor.NumBlocks);
  entry->UncompressedSize = descriptor.UncompressedSize;
  entry->Modified = true;
  TZDBStream& data = Stream.Data();
  const int64_t size = data.Size();
  // A stored large value is read back only up to this size: a longer one is refused here,
  // before anything is stored, rather than written and found unreadable later.
  if (size > TZDBMemoryManager::kMaxBlockSize)
    throw EZDBException(20538, "BLOB value too large: %d bytes stored, at most %d",
                        {size, TZDBMemoryManager::kMaxBlockSize});
  if (!IsSmallBlob(size)) {
    // A large value keeps its bytes in the stream's scratch storage (a file once past 1 MB),
    // which the entry takes over: the closed stream does not use it again.
    entry->BlobStream = Stream.SharedData();
  } else if (size > 0) {
    const int64_t position = data.Position();
    ZDBMemPtr bytes(ZDBMemoryManager().GetMem(size));
    data.SetPosition(0);
    ReadFromStream(bytes.get(), size, data, 20531);
    data.SetPosition(position);
    entry->BlobData = std::move(bytes);
  }
  const bool is_null = Stream.Size() == 0;
  FreeEntry(slot, true);
  AttachEntry(slot, std::move(entry));
  SetNullFlag(RecordBuffer, FieldNo, is_null);
}

void TZDBDiskBlobManager::GetDirectBlobInfoFromRecordBuffer(
    int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo,
    TZDBPartialTemporaryBLOBDescriptor& BLOBDescriptor, const uint8_t*& pBlobData) {
  BlobField(FieldNo);
  BLOBDescriptor = TZDBPartialTemporaryBLOBDescriptor{};
  pBlobData = nullptr;
  if (IsNullFlagSet(RecordBuffer, FieldNo)) return;
  TZDBDiskBLOBCache* entry = FindCacheEntry(RecordBuffer, FieldNo);
  if (entry == nullptr) {
    ReadBlob(SessionID, RecordBuffer, FieldNo);
    entry = FindCacheEntry(RecordBuffer, FieldNo);
  }
  if (entry == nullptr) throw EZDBException(20291, "Cannot read BLOB field value");
  // A direct copy hands out the bytes in memory.
  if (entry->BlobStream) {
    LoadStreamBytes(*entry->BlobStream, *entry);
    entry->BlobStream.reset();
  }
  BLOBDescriptor.NumBlocks = entry->NumBlocks;
  BLOBDescriptor.UncompressedSize = entry->UncompressedSize;
  BLOBDescriptor.CompressedSize = entry->DataSize();
  pBlobData = entry->Data();
}

void TZDBDiskBlobManager::SetDirectBlobInfoFromRecordBuffer(
    int32_t, uint8_t* RecordBuffer, int32_t FieldNo,
    const TZDBPartialTemporaryBLOBDescriptor& BLOBDescriptor, const uint8_t* pBlobData) {
  uint8_t* slot = SlotOf(RecordBuffer, FieldNo);
  if (BLOBDescriptor.NumBlocks < 0 || BLOBDescriptor.UncompressedSize < 0 ||
      BLOBDescriptor.CompressedSize < 0 ||
      (BLOBDescriptor.CompressedSize > 0 && pBlobData == nullptr)) {
    throw EZDBException(
        20530,
        "Invalid BLOB descriptor. NumBlocks=%d, UncompressedSize=%d, "
        "CompressedSize=%d",
        {BLOBDescriptor.NumBlocks, BLOBDescriptor.UncompressedSize, BLOBDescriptor.CompressedSize});
  }
  auto entry = std::make_unique<TZDBDiskBLOBCache>();
  entry->NumBlocks = BLOBDescriptor.NumBlocks;
  entry->UncompressedSize = BLOBDescriptor.UncompressedSize;
  entry->Modified = true;
  if (BLOBDescriptor.CompressedSize > 0) {
    entry->BlobData.reset(ZDBMemoryManager().GetMem(BLOBDescriptor.CompressedSize));
    std::memcpy(entry->BlobData.get(), pBlobData,
                static_cast<size_t>(BLOBDescriptor.CompressedSize));
  }
  FreeEntry(slot, true);
  AttachEntry(slot, std::move(entry));
  SetNullFlag(RecordBuffer, FieldNo, BLOBDescriptor.CompressedSize == 0);
}

void TZDBDiskBlobManager::SetStreamBlobInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo,
                                                      int32_t NumBlocks, int64_t UncompressedSize,
                                                      std::shared_ptr<TZDBStream> Stream) {
  uint8_t* slot = SlotOf(RecordBuffer, FieldNo);
  auto entry = std::make_unique<TZDBDiskBLOBCache>();
  entry->NumBlocks = NumBlocks;
  entry->UncompressedSize = UncompressedSize;
  entry->Modified = true;
  const bool is_null = Stream == nullptr || Stream->Size() == 0;
  entry->BlobStream = std::move(Stream);
  FreeEntry(slot, true);
  AttachEntry(slot, std::move(entry));
  SetNullFlag(RecordBuffer, FieldNo, is_null);
}

std::unique_ptr<TZDBTableBLOBStream> TZDBDiskBlobManager::CreateBlobStream(
    int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo, TZDBBLOBOpenMode OpenMode,
    bool DisableTempFiles, TZDBBaseCursor* Cursor) {
  const TZDBFieldDef& field = BlobField(FieldNo);
  if (field.BLOBBlockSize() == 0)
    throw EZDBException(20149, "Stream block size = 0 is not allowed");
  TZDBBLOBDescriptor descriptor;
  descriptor.BlockSize = field.BLOBBlockSize();
  descriptor.CompressionAlgorithm = field.BLOBCompressionAlgorithm();
  descriptor.CompressionMode = field.BLOBCompressionMode();
  descriptor.StartPosition = 0;
  auto data = std::make_unique<TZDBTemporaryStream>(DisableTempFiles);
  // A large value of an encrypted database waits in its scratch file enciphered.
  data->SetEncryptFile(LPageManager->EncryptsScratch());
  if (OpenMode == bomWrite || RecordBuffer == nullptr || IsNullFlagSet(RecordBuffer, FieldNo)) {
    descriptor.NumBlocks = 0;
    descriptor.UncompressedSize = 0;
    return std::make_unique<TZDBTableBLOBStream>(std::move(data), descriptor, true, Cursor,
                                                 OpenMode, FieldNo);
  }
  try {
    CopyBlobFromRecordBufferToStream(SessionID, RecordBuffer, FieldNo, descriptor, *data);
    data->SetPosition(0);
    if (descriptor.UncompressedSize < 0) throw EZDBException(20248, "Invalid blob field size");
    return std::make_unique<TZDBTableBLOBStream>(std::move(data), descriptor, false, Cursor,
                                                 OpenMode, FieldNo);
  } catch (...) {
    // A value read for this stream is read again next time; a value the user gave and has
    // not stored yet stays.
    FreeEntry(SlotOf(RecordBuffer, FieldNo), false);
    throw;
  }
}

}  // namespace veltra
