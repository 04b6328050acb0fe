/*
 * Manages B-tree index pages as views over pages of the engine page manager: a fixed header (root
 * and leaf flags, left and right links, entry count, key prefix size, among others) followed by
 * fixed-size entries of key then reference. Page objects come from a per-thread pool and are
 * attached to a manager page by AddIndexPage or GetIndexPage; PutIndexPage hands the manager page
 * back and returns the object to the pool. The entry methods shift, copy and bound-check raw entry
 * bytes. The tree operations pick the leaf or node controller by the page's leaf flag on each call
 * and forward to it.
 */
#include "engine/index/btree_page.h"

#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/zdb_exception.h"
#include "engine/index/btree_page_format.h"

namespace veltra {

using namespace btree_format;

namespace {

// Shared thrower for position, copy, size and page-kind errors; the message is the same for all of
// them, and only the code tells the cases apart.
[[noreturn]] void RaiseInternal(int32_t code) { throw EZDBException(code, "Internal index error"); }

// Page objects live for one step of an operation and a walk takes one per step: each thread
// keeps a few released ones for reuse instead of allocating one every time.
class TPageObjectPool {
 public:
  // Objects on the free list are owned by it and deleted when the thread's pool is destroyed at
  // thread exit.
  ~TPageObjectPool() {
    for (TZDBBTreePage* p : FFree) delete p;
  }
  // Reuses the object given back most recently and retargets it to this manager and key
  // description, since a pooled object may have served another tree.
  std::unique_ptr<TZDBBTreePage> Take(TZDBPageManager* PageManager, TZDBBTreeKeyRef* KeyRef) {
    if (FFree.empty()) return std::make_unique<TZDBBTreePage>(PageManager, KeyRef);
    std::unique_ptr<TZDBBTreePage> page(FFree.back());
    FFree.pop_back();
    page->Retarget(PageManager, KeyRef);
    return page;
  }
  // Must not throw because PutIndexPage, called from the noexcept putter, relies on it. At most
  // kKept objects are kept; past that, or when the vector cannot grow, the object is deleted.
  void Give(TZDBBTreePage* Page) noexcept {
    if (FFree.size() >= kKept) {
      delete Page;
      return;
    }
    try {
      FFree.push_back(Page);
    } catch (...) {
      // The list only saves allocations: a page it has no room to keep is simply freed.
      delete Page;
    }
  }

 private:
  static constexpr size_t kKept = 32;
  std::vector<TZDBBTreePage*> FFree;
};

// One pool per thread, so taking and giving need no lock; an object put back on a thread other
// than the one that took it joins that thread's pool.
TPageObjectPool& PagePool() {
  thread_local TPageObjectPool pool;
  return pool;
}

}  // namespace

// Releasing a page object through this puts its manager page back and pools the object instead of
// deleting it.
void TZDBBTreePagePutter::operator()(TZDBBTreePage* Page) const noexcept {
  TZDBBTreePage::PutIndexPage(Page);
}

// Both controllers point at this object; which one serves a call is decided each time by the leaf
// flag.
TZDBBTreePage::TZDBBTreePage(TZDBPageManager* PageManager, TZDBBTreeKeyRef* KeyRef)
    : LPageManager(PageManager), LKeyRef(KeyRef), FLeafController(this), FNodeController(this) {}

TZDBBTreePage::~TZDBBTreePage() = default;

// Takes the larger of a leaf entry (key + reference) and a node entry (key + child page number)
// and rejects key descriptions that leave too few entries per page. The key size must also fit the
// 16-bit key prefix field of the header.
void TZDBBTreePage::CheckKeyRefFitsPage(const TZDBBTreeKeyRef& KeyRef, int32_t PageDataSize) {
  int32_t leaf = KeyRef.ShortKeySize() + KeyRef.ReferenceSize();
  int32_t node = KeyRef.ShortKeySize() + kNodeReferenceSize;
  int32_t largest = leaf > node ? leaf : node;
  if (KeyRef.ShortKeySize() <= 0 || KeyRef.ShortKeySize() > 0xFFFF ||
      MaxEntries(PageDataSize, largest) < kMinEntriesPerPage)
    throw EZDBException(20023,
                        "Index key too large. A page of %d bytes holds fewer than %d entries "
                        "of %d bytes",
                        {PageDataSize, kMinEntriesPerPage, largest});
}

// --- Page manager access ---------------------------------------------------------------------

TZDBBTreePagePtr TZDBBTreePage::AddIndexPage(int32_t SessionID) const {
  // The object stays under unique_ptr until the manager page is attached, so a failing AddPage
  // deletes it. Init then writes an empty header with no links.
  std::unique_ptr<TZDBBTreePage> page = PagePool().Take(LPageManager, LKeyRef);
  page->Attach(LPageManager->AddPage(SessionID, ptTableIndex));
  TZDBBTreePagePtr result(page.release());
  result->Init();
  return result;
}

// Each page read from the manager is validated before use, so a damaged header raises 20026 here
// rather than in the middle of a descent.
TZDBBTreePagePtr TZDBBTreePage::GetIndexPage(int32_t SessionID, int32_t PageNo) const {
  std::unique_ptr<TZDBBTreePage> page = PagePool().Take(LPageManager, LKeyRef);
  page->Attach(LPageManager->GetPage(SessionID, PageNo, ptTableIndex, true));
  TZDBBTreePagePtr result(page.release());
  result->Validate();
  return result;
}

// Null is accepted. The manager page goes back first, then the detached object goes to the pool.
void TZDBBTreePage::PutIndexPage(TZDBBTreePage* Page) {
  if (Page == nullptr) return;
  if (Page->Page() != nullptr) Page->LPageManager->PutPage(Page->Page());
  Page->SetPage(nullptr);
  PagePool().Give(Page);
}

void TZDBBTreePage::RemoveIndexPage(int32_t SessionID, int32_t PageNo) const {
  LPageManager->RemovePage(SessionID, PageNo);
}

// --- Header ----------------------------------------------------------------------------------

void TZDBBTreePage::Attach(TZDBPage* aPage) {
  // Header and data sizes are read from the manager on each attach, because a pooled object may
  // last have served a manager with other sizes.
  SetPage(aPage);
  FPageHeaderSize = LPageManager->PageHeaderSize();
  FPageDataSize = LPageManager->PageDataSize();
}

// Header fields sit at fixed offsets in the page data and each setter marks the page dirty. Counts
// and prefix sizes are 16-bit, so stored values wrap above 65535.
bool TZDBBTreePage::IsRoot() const { return Data()[kIsRoot] != 0; }
void TZDBBTreePage::SetIsRoot(bool Value) {
  Data()[kIsRoot] = Value ? 1 : 0;
  MarkDirty();
}
bool TZDBBTreePage::IsLeaf() const { return Data()[kIsLeaf] != 0; }
void TZDBBTreePage::SetIsLeaf(bool Value) {
  Data()[kIsLeaf] = Value ? 1 : 0;
  MarkDirty();
}
int32_t TZDBBTreePage::LeftPageNo() const { return LoadI32(Data() + kLeftPageNo); }
void TZDBBTreePage::SetLeftPageNo(int32_t Value) {
  StoreI32(Data() + kLeftPageNo, Value);
  MarkDirty();
}
int32_t TZDBBTreePage::RightPageNo() const { return LoadI32(Data() + kRightPageNo); }
void TZDBBTreePage::SetRightPageNo(int32_t Value) {
  StoreI32(Data() + kRightPageNo, Value);
  MarkDirty();
}
bool TZDBBTreePage::HasKeys() const { return Data()[kHasKeys] != 0; }
void TZDBBTreePage::SetHasKeys(bool Value) {
  Data()[kHasKeys] = Value ? 1 : 0;
  MarkDirty();
}
bool TZDBBTreePage::HasSuffixes() const { return Data()[kHasSuffixes] != 0; }
void TZDBBTreePage::SetHasSuffixes(bool Value) {
  Data()[kHasSuffixes] = Value ? 1 : 0;
  MarkDirty();
}
int32_t TZDBBTreePage::KeyPrefixSize() const { return LoadU16(Data() + kKeyPrefixSize); }
void TZDBBTreePage::SetKeyPrefixSize(int32_t Value) {
  StoreU16(Data() + kKeyPrefixSize, static_cast<uint16_t>(Value));
  MarkDirty();
}
int32_t TZDBBTreePage::EntryCount() const { return LoadU16(Data() + kEntryCount); }
void TZDBBTreePage::SetEntryCount(int32_t Value) {
  StoreU16(Data() + kEntryCount, static_cast<uint16_t>(Value));
  MarkDirty();
}
int32_t TZDBBTreePage::PagePrefixSize() const { return LoadU16(Data() + kPagePrefixSize); }
void TZDBBTreePage::SetPagePrefixSize(int32_t Value) {
  StoreU16(Data() + kPagePrefixSize, static_cast<uint16_t>(Value));
  MarkDirty();
}

// Leaf references have the key owner's size; node references are child page numbers of
// kNodeReferenceSize bytes.
int32_t TZDBBTreePage::ReferenceSize() const {
  return IsLeaf() ? LKeyRef->ReferenceSize() : kNodeReferenceSize;
}

// With a key prefix of 8, a leaf reference of 6 and no suffixes, entries are 14 bytes.
int32_t TZDBBTreePage::EntrySize() const {
  return KeyPrefixSize() + ReferenceSize() + (HasSuffixes() ? kSuffixPtrSize : 0);
}

int32_t TZDBBTreePage::EntriesOffset() const { return kHeaderSize + PagePrefixSize(); }

// Counts the whole entries between the entries offset and the end of the data. With 4000 bytes of
// room and 14-byte entries that is 285 (4000 / 14, rounded down); the result is 0 when either size
// is not positive.
int32_t TZDBBTreePage::MaxEntryCount() const {
  int32_t es = EntrySize();
  int32_t room = PageDataSize() - EntriesOffset();
  return es <= 0 || room <= 0 ? 0 : room / es;
}

// Zeroes the header only and leaves the entry bytes untouched. Links of -1 mean no left or right
// neighbour, which Validate accepts.
void TZDBBTreePage::Init() {
  uint8_t* d = Data();
  std::memset(d, 0, kHeaderSize);
  StoreI32(d + kLeftPageNo, -1);
  StoreI32(d + kRightPageNo, -1);
  MarkDirty();
}

// A new root is an empty leaf whose key prefix is the full short key size, the only size Validate
// accepts. Init has already marked the page dirty.
void TZDBBTreePage::InitAsRoot() {
  Init();
  uint8_t* d = Data();
  d[kIsRoot] = 1;
  d[kIsLeaf] = 1;
  d[kHasKeys] = 1;
  StoreU16(d + kKeyPrefixSize, static_cast<uint16_t>(LKeyRef->ShortKeySize()));
}

// Checks the raw header before any accessor relies on it. Flags must be 0 or 1, suffixes and page
// prefix unused, and links -1 or another page, never both the same page. The counted entries must
// fit: 200 entries of 14 bytes need kHeaderSize + 2800 bytes.
void TZDBBTreePage::Validate() const {
  const uint8_t* d = Data();
  int32_t page_no = PageNo();
  // The entry size is 64-bit so that the fit check cannot overflow on a damaged count of up to
  // 65535.
  int64_t entry_size = static_cast<int64_t>(LoadU16(d + kKeyPrefixSize)) +
                       (d[kIsLeaf] ? LKeyRef->ReferenceSize() : kNodeReferenceSize);
  int32_t left = LoadI32(d + kLeftPageNo);
  int32_t right = LoadI32(d + kRightPageNo);
  bool ok = d[kIsRoot] <= 1 && d[kIsLeaf] <= 1 && d[kHasSuffixes] == 0 &&
            LoadU16(d + kPagePrefixSize) == 0 &&
            LoadU16(d + kKeyPrefixSize) == LKeyRef->ShortKeySize() && left >= -1 && right >= -1 &&
            left != page_no && right != page_no && (left == -1 || left != right) &&
            kHeaderSize + LoadU16(d + kEntryCount) * entry_size <= PageDataSize();
  if (!ok) throw EZDBException(20026, "Index error: damaged index page. PageNo=%d", {page_no});
}

// --- Entries ---------------------------------------------------------------------------------

uint8_t* TZDBBTreePage::EntryPtr(int32_t Position) const {
  // No bounds check here; the callers check against EntryCount, or against EntryCount + 1 when
  // inserting.
  return Data() + EntriesOffset() + static_cast<int64_t>(Position) * EntrySize();
}

// Valid positions run from 0 to Limit - 1.
void TZDBBTreePage::CheckPosition(int32_t Position, int32_t Limit) const {
  if (Position < 0 || Position >= Limit) RaiseInternal(20048);
}

uint8_t* TZDBBTreePage::GetPKey(int32_t KeyPosition) const {
  CheckPosition(KeyPosition, EntryCount());
  return EntryPtr(KeyPosition);
}

uint8_t* TZDBBTreePage::GetPReference(int32_t RefPosition) const {
  CheckPosition(RefPosition, EntryCount());
  return EntryPtr(RefPosition) + KeyPrefixSize();
}

void TZDBBTreePage::UpdateKey(int32_t Position, const uint8_t* Key) {
  std::memmove(GetPKey(Position), Key, KeyPrefixSize());
  MarkDirty();
}

void TZDBBTreePage::UpdateReference(int32_t Position, const uint8_t* Reference) {
  std::memmove(GetPReference(Position), Reference, ReferenceSize());
  MarkDirty();
}

// Refuses negative child numbers and a page naming itself, either of which would send a descent to
// no page or back into the same page.
int32_t TZDBBTreePage::ChildPageNo(int32_t Position) const {
  int32_t child = LoadI32(GetPReference(Position));
  if (child < 0 || child == PageNo())
    throw EZDBException(20035, "Index error: invalid child page number. PageNo=%d EntryNo=%d",
                        {PageNo(), Position});
  return child;
}

// Position may range from 0 to EntryCount; later entries shift right by one.
void TZDBBTreePage::InsertEntry(int32_t Position, const uint8_t* Key, const uint8_t* Reference) {
  const int32_t n = EntryCount();
  const int32_t es = EntrySize();
  CheckPosition(Position, n + 1);
  // The entry count is stored in 16 bits, so 65535 entries is the limit.
  if (n >= 0xFFFF) RaiseInternal(20049);
  int64_t needed = EntriesOffset() + static_cast<int64_t>(n + 1) * es;
  // If the data area is exactly full, the next entry goes into a buffer enlarged by one entry and
  // IsOverflown then answers true; a second extra entry raises 20049.
  if (needed > PageDataSize()) {
    // Room for one entry past the page: the caller splits the page before it is written.
    if (needed > static_cast<int64_t>(PageDataSize()) + es) RaiseInternal(20049);
    EnlargePageBuffer(PageSize() + es);
  }
  uint8_t* at = EntryPtr(Position);
  std::memmove(at + es, at, static_cast<size_t>(n - Position) * es);
  // The slot is zeroed first, so a null Key or Reference leaves its part as zero bytes.
  std::memset(at, 0, es);
  if (Key != nullptr) std::memcpy(at, Key, KeyPrefixSize());
  if (Reference != nullptr) std::memcpy(at + KeyPrefixSize(), Reference, ReferenceSize());
  SetEntryCount(n + 1);
}

void TZDBBTreePage::RemoveEntry(int32_t Position) {
  const int32_t n = EntryCount();
  // An empty page raises its own error (20025) rather than the position error.
  if (n == 0) throw EZDBException(20025, "Index error: page is empty");
  CheckPosition(Position, n);
  const int32_t es = EntrySize();
  uint8_t* at = EntryPtr(Position);
  std::memmove(at, at + es, static_cast<size_t>(n - 1 - Position) * es);
  // The freed last slot is zeroed so that no stale entry bytes remain past EntryCount.
  std::memset(EntryPtr(n - 1), 0, es);
  SetEntryCount(n - 1);
}

// Can only be true in the state InsertEntry allows, one entry beyond the data area.
bool TZDBBTreePage::IsOverflown() const {
  return EntriesOffset() + static_cast<int64_t>(EntryCount()) * EntrySize() > PageDataSize();
}

// Underfull means Count entries take less than half the room for entries. With 4000 bytes of room
// and 14-byte entries, 142 entries (1988 bytes) are underfull and 143 (2002 bytes) are not.
bool TZDBBTreePage::IsUnderfullWith(int32_t Count) const {
  return static_cast<int64_t>(Count) * EntrySize() <
         (PageDataSize() - PagePrefixSize() - kHeaderSize) / 2;
}

// Clears every byte past the last entry up to the end of the data, then marks the page dirty.
void TZDBBTreePage::ZeroUnusedArea() {
  int64_t used = EntriesOffset() + static_cast<int64_t>(EntryCount()) * EntrySize();
  if (used < PageDataSize())
    std::memset(Data() + used, 0, static_cast<size_t>(PageDataSize() - used));
  MarkDirty();
}

// Asks whether Count entries of this page's size fit without the one-entry allowance that
// InsertEntry grants.
bool TZDBBTreePage::Fits(int32_t Count) const {
  return EntriesOffset() + static_cast<int64_t>(Count) * EntrySize() <= PageDataSize();
}

// This page takes Source's header and page prefix together with Count entries from StartNo, so its
// flags, links and key prefix size come from Source as well.
void TZDBBTreePage::CopyFrom(const TZDBBTreePage& Source, int32_t StartNo, int32_t Count) {
  if (StartNo < 0 || Count < 0 || StartNo + Count > Source.EntryCount()) RaiseInternal(20050);
  const int32_t header = Source.EntriesOffset();
  const int32_t es = Source.EntrySize();
  if (header + static_cast<int64_t>(Count) * es > PageDataSize()) RaiseInternal(20050);
  const uint8_t* from = Source.EntryPtr(StartNo);
  // memmove keeps this correct when Source is this page, since a range is then moved down in
  // place.
  std::memmove(Data(), Source.Data(), header);
  std::memmove(Data() + header, from, static_cast<size_t>(Count) * es);
  SetEntryCount(Count);
}

// Appends at the end. Both pages must have the same entry size, and the result must fit without
// the overflow allowance.
void TZDBBTreePage::AppendFrom(const TZDBBTreePage& Source, int32_t StartNo, int32_t Count) {
  const int32_t n = EntryCount();
  const int32_t es = EntrySize();
  if (StartNo < 0 || Count < 0 || StartNo + Count > Source.EntryCount() ||
      Source.EntrySize() != es || !Fits(n + Count))
    RaiseInternal(20050);
  std::memmove(EntryPtr(n), Source.EntryPtr(StartNo), static_cast<size_t>(Count) * es);
  SetEntryCount(n + Count);
}

void TZDBBTreePage::InsertFrom(const TZDBBTreePage& Source, int32_t StartNo, int32_t Count) {
  const int32_t n = EntryCount();
  const int32_t es = EntrySize();
  if (StartNo < 0 || Count < 0 || StartNo + Count > Source.EntryCount() ||
      Source.EntrySize() != es || !Fits(n + Count))
    RaiseInternal(20050);
  // The existing entries first move right by Count, then Source's entries fill the front ahead of
  // them.
  std::memmove(EntryPtr(Count), EntryPtr(0), static_cast<size_t>(n) * es);
  std::memmove(EntryPtr(0), Source.EntryPtr(StartNo), static_cast<size_t>(Count) * es);
  SetEntryCount(n + Count);
}

// --- Tree operations -------------------------------------------------------------------------

TZDBBTreePageController& TZDBBTreePage::Controller() {
  // The choice is made on each call, so a page whose leaf flag changes is served by the other
  // controller from the next call on.
  if (IsLeaf()) return FLeafController;
  return FNodeController;
}

bool TZDBBTreePage::InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                    TZDBKeyPath& KeyPath) {
  return Controller().InsertLeafEntry(SessionID, Key, Reference, KeyPath);
}

bool TZDBBTreePage::DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                    TZDBKeyPath& KeyPath) {
  return Controller().DeleteLeafEntry(SessionID, Key, Reference, KeyPath);
}

void TZDBBTreePage::InsertNodeEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                    TZDBKeyPath& KeyPath) {
  // Node-only operations raise internal errors (20020 here, 20024 below) for a leaf page instead
  // of choosing a controller.
  if (IsLeaf()) RaiseInternal(20020);
  FNodeController.InsertNodeEntry(SessionID, Key, Reference, KeyPath);
}

void TZDBBTreePage::DeleteNodeEntry(int32_t SessionID, TZDBKeyPath& KeyPath, bool MergeWithLeft,
                                    const uint8_t* MergedFirstKey) {
  if (IsLeaf()) RaiseInternal(20024);
  FNodeController.DeleteNodeEntry(SessionID, KeyPath, MergeWithLeft, MergedFirstKey);
}

void TZDBBTreePage::FreeAllPages(int32_t SessionID, bool KeepRootPage) {
  // The walk starts at this page with an empty path; the other overload continues a path the
  // caller already holds.
  TZDBKeyPath path;
  Controller().FreeAllPages(SessionID, KeepRootPage, path);
}

void TZDBBTreePage::FreeAllPages(int32_t SessionID, bool KeepRootPage, TZDBKeyPath& KeyPath) {
  Controller().FreeAllPages(SessionID, KeepRootPage, KeyPath);
}

void TZDBBTreePage::CheckIntegrity(int32_t SessionID, TZDBKeyPath& KeyPath,
                                   TZDBBTreeIntegrityState* State) {
  Controller().CheckIntegrity(SessionID, KeyPath, State);
}

bool TZDBBTreePage::FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                              TZDBKeyPath& Position) {
  return Controller().FindEntry(SessionID, Key, Reference, Position);
}

bool TZDBBTreePage::FindPlaceOfEntry(int32_t SessionID, const uint8_t* Key,
                                     const uint8_t* Reference, TZDBKeyPath& Position) {
  return Controller().FindPlaceOfEntry(SessionID, Key, Reference, Position);
}

bool TZDBBTreePage::GetFirstPosition(int32_t SessionID, TZDBKeyPath& Position) {
  return Controller().GetFirstPosition(SessionID, Position);
}

bool TZDBBTreePage::GetLastPosition(int32_t SessionID, TZDBKeyPath& Position) {
  return Controller().GetLastPosition(SessionID, Position);
}

bool TZDBBTreePage::FindByCondition(int32_t SessionID, bool First, const uint8_t* Key,
                                    TZDBSearchCondition Operator, TZDBKeyPath& Position) {
  return Controller().FindByCondition(SessionID, First, Key, Operator, Position);
}

void TZDBBTreePage::GetFirstKey(int32_t SessionID, uint8_t* Key) {
  Controller().GetFirstKey(SessionID, Key);
}

void TZDBBTreePage::GetLastKey(int32_t SessionID, uint8_t* Key) {
  Controller().GetLastKey(SessionID, Key);
}

void TZDBBTreePage::GetFirstEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) {
  Controller().GetFirstEntry(SessionID, Key, Reference);
}

void TZDBBTreePage::GetLastEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) {
  Controller().GetLastEntry(SessionID, Key, Reference);
}

}  // namespace veltra
