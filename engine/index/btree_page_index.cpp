/*
 * Maps page numbers to 16-bit counters in a B-tree whose keys are signed 32-bit page numbers and
 * whose references are 2-byte counters. TZDBPageKeyRef describes that key and compares keys as
 * integers, and TZDBBTreePageIndex wraps a TZDBBTree built over it. The index creates, opens,
 * empties or drops the tree, and reads, adds to, lowers or sets counters, either through a key
 * path the caller already holds or after a fresh search. FindPageWithRoom finds an entry whose
 * counter can take an amount and remembers the rightmost leaf in FLastLeaf, keyed by session, root
 * and the page manager's change generation, so a later call can skip the descent. WalkEntries
 * follows leaf sibling links and checks that the keys are strictly ordered.
 */
#include "engine/index/btree_page_index.h"

#include <climits>

#include "engine/core/zdb_exception.h"
#include "engine/index/btree_page_format.h"

namespace veltra {

using btree_format::LoadI32;
using btree_format::LoadU16;
using btree_format::StoreI32;
using btree_format::StoreU16;

namespace {

// The largest counter value; counters are stored as u16, so this is their full range.
constexpr int32_t kMaxCounter = 0xFFFF;

// Error codes of stepping and reading positions.
constexpr int32_t kNextEmptyPath = 20099;
constexpr int32_t kNextMissingPage = 20100;
constexpr int32_t kPriorEmptyPath = 20101;
constexpr int32_t kPriorMissingPage = 20102;
constexpr int32_t kReadCounterEmptyPath = 20107;
constexpr int32_t kWriteCounterEmptyPath = 20108;

// Raised when a stored key is negative, when keys are out of order, or when sibling links
// disagree.
[[noreturn]] void RaiseDamaged(int32_t PageNo) {
  throw EZDBException(20080, "Index error: damaged page index. PageNo=%d", {PageNo});
}

}  // namespace

// --- Key reference -----------------------------------------------------------------------------

TZDBPageKeyRef::TZDBPageKeyRef() {
  // One 4-byte part makes each key a whole page number; FReferenceSize 2 holds the counter that
  // LoadU16 reads back.
  SetPartCount(1);
  TZDBKeyPart& part = Parts[0];
  part.ShortSize = 4;
  part.FullSize = 4;
  part.DataType = 7;  // signed 32-bit integer
  FShortKeySize = 4;
  FFullKeySize = 4;
  FReferenceSize = 2;
  FKeyIsReference = false;
  FCompareFieldCount = 1;
  FSingleInt32Key = true;
  FSingleInt32NullFlag = false;
}

// Short and full sizes are both 4, so the extra arguments are ignored and the whole key is
// compared.
int32_t TZDBPageKeyRef::CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2, bool,
                                         int32_t, const uint8_t*, const uint8_t*) {
  return CompareFullKeys(KeyBuffer1, KeyBuffer2);
}

int32_t TZDBPageKeyRef::CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) {
  int32_t a = LoadI32(KeyBuffer1);
  int32_t b = LoadI32(KeyBuffer2);
  // The keys are compared as numbers, not as bytes: 256 is stored as 00 01 00 00 and 1 as 01 00 00
  // 00, so a bytewise compare would put 256 first.
  return a < b ? -1 : (a > b ? 1 : 0);
}

// --- Index -------------------------------------------------------------------------------------

TZDBBTreePageIndex::TZDBBTreePageIndex(TZDBPageManager* PageManager)
    : LPageManager(PageManager), FKeyRef(std::make_unique<TZDBPageKeyRef>()) {
  // FKeyRef is set in the initialiser list, so the tree receives a live key reference.
  FTree = std::make_unique<TZDBBTree>(PageManager, FKeyRef.get(), -1);
}

TZDBBTreePageIndex::~TZDBBTreePageIndex() = default;

// Each lifecycle call drops the remembered leaf and counts a structure change before it touches
// the tree, so the cache is already gone if the tree call throws.
void TZDBBTreePageIndex::CreateIndex(int32_t SessionID) {
  ForgetLastLeaf();
  ++FStructureChanges;
  FTree->CreateRoot(SessionID);
}

void TZDBBTreePageIndex::OpenIndex(int32_t RootPageNo) {
  ForgetLastLeaf();
  ++FStructureChanges;
  FTree->SetRootPageNo(RootPageNo);
}

void TZDBBTreePageIndex::EmptyIndex(int32_t SessionID) {
  ForgetLastLeaf();
  ++FStructureChanges;
  // A negative root page number means no tree is attached.
  if (RootPageNo() < 0) throw EZDBException(20083, "Index error: invalid page number");
  FTree->EmptyTree(SessionID);
}

void TZDBBTreePageIndex::DropIndex(int32_t SessionID) {
  ForgetLastLeaf();
  ++FStructureChanges;
  if (RootPageNo() < 0) throw EZDBException(20084, "Index error: invalid page number");
  FTree->DropTree(SessionID);
}

// NoRootCode lets each caller raise its own error code. When the result is false, Path is the
// place where AddToPage inserts the missing key.
bool TZDBBTreePageIndex::FindPage(int32_t SessionID, int32_t PageNo, TZDBKeyPath& Path,
                                  int32_t NoRootCode) {
  if (RootPageNo() < 0) throw EZDBException(NoRootCode, "Index error: invalid page number");
  uint8_t key[4];
  StoreI32(key, PageNo);
  // Page numbers are unique keys compared whole: one descent finds the entry.
  return FTree->FindKeyPlace(SessionID, key, Path);
}

bool TZDBBTreePageIndex::FirstPosition(int32_t SessionID, TZDBKeyPath& Path, int32_t NoRootCode) {
  if (RootPageNo() < 0) throw EZDBException(NoRootCode, "Index error: invalid page number");
  return FTree->GetFirstPosition(SessionID, Path);
}

bool TZDBBTreePageIndex::LastPosition(int32_t SessionID, TZDBKeyPath& Path, int32_t NoRootCode) {
  if (RootPageNo() < 0) throw EZDBException(NoRootCode, "Index error: invalid page number");
  return FTree->GetLastPosition(SessionID, Path);
}

// Stepping uses fixed error codes for an empty path and for a missing page.
bool TZDBBTreePageIndex::NextPosition(int32_t SessionID, TZDBKeyPath& Path) {
  return FTree->NextPosition(SessionID, Path, kNextEmptyPath, kNextMissingPage);
}

bool TZDBBTreePageIndex::PriorPosition(int32_t SessionID, TZDBKeyPath& Path) {
  return FTree->PriorPosition(SessionID, Path, kPriorEmptyPath, kPriorMissingPage);
}

int32_t TZDBBTreePageIndex::ReadKey(int32_t SessionID, const TZDBKeyPath& Path,
                                    int32_t EmptyPathCode) {
  TZDBBTreePagePtr leaf = FTree->GetLeafPage(SessionID, Path, EmptyPathCode);
  // The last path item is the leaf level; a negative key there means the page is damaged.
  int32_t page_no = LoadI32(leaf->GetPKey(Path.Items[Path.Count - 1].EntryNo));
  if (page_no < 0) RaiseDamaged(leaf->PageNo());
  return page_no;
}

int32_t TZDBBTreePageIndex::ReadCounter(int32_t SessionID, const TZDBKeyPath& Path,
                                        int32_t EmptyPathCode) {
  TZDBBTreePagePtr leaf = FTree->GetLeafPage(SessionID, Path, EmptyPathCode);
  return LoadU16(leaf->GetPReference(Path.Items[Path.Count - 1].EntryNo));
}

void TZDBBTreePageIndex::WriteCounter(int32_t SessionID, const TZDBKeyPath& Path, int32_t Value,
                                      int32_t EmptyPathCode) {
  TZDBBTreePagePtr leaf = FTree->GetLeafPage(SessionID, Path, EmptyPathCode);
  uint8_t counter[2];
  // Only the low 16 bits of Value are kept, so callers keep it within 0 .. kMaxCounter.
  StoreU16(counter, static_cast<uint16_t>(Value));
  leaf->UpdateReference(Path.Items[Path.Count - 1].EntryNo, counter);
}

void TZDBBTreePageIndex::AddToPage(int32_t SessionID, int32_t PageNo, int32_t Amount,
                                   const TZDBKeyPath* Known) {
  TZDBKeyPath path;
  if (RootPageNo() < 0) throw EZDBException(20118, "Index error: invalid page number");
  if (PageNo < 0) throw EZDBException(20091, "Invalid page number %d", {PageNo});
  // Amount is checked before any page is read, so an out-of-range value changes nothing.
  if (Amount < 0 || Amount > kMaxCounter)
    throw EZDBException(20081, "Cannot add data item to page. Counter out of range. PageNo=%d",
                        {PageNo});
  // Counters are read and written through the path's leaf only: a leaf that still holds the
  // page's entry at the known place stands for the search.
  bool known = false;
  // The known path is trusted only if its leaf still holds PageNo at that entry; any mismatch
  // falls back to the search below.
  if (Known != nullptr && Known->Count > 0 && Known->Count <= TZDBKeyPath::kMaxLevels) {
    const TZDBKeyPathItem& item = Known->Items[Known->Count - 1];
    TZDBBTreePagePtr leaf = FTree->GetPage(SessionID, item.PageNo);
    known = leaf->IsLeaf() && item.EntryNo >= 0 && item.EntryNo < leaf->EntryCount() &&
            LoadI32(leaf->GetPKey(item.EntryNo)) == PageNo;
    if (known) {
      AddToCounter(*leaf, item.EntryNo, PageNo, Amount);
      return;
    }
  }
  if (!FindPage(SessionID, PageNo, path, 20118)) {
    if (Amount == 0) return;  // a page with nothing on it is not indexed
    uint8_t key[4];
    uint8_t counter[2];
    StoreI32(key, PageNo);
    StoreU16(counter, static_cast<uint16_t>(Amount));
    // Inserting may split pages, so it is counted as a structure change; the new counter starts at
    // Amount.
    ++FStructureChanges;
    FTree->InsertLeafEntryAt(SessionID, path, key, counter);
    return;
  }
  TZDBBTreePagePtr leaf = FTree->GetLeafPage(SessionID, path, kReadCounterEmptyPath);
  AddToCounter(*leaf, path.Items[path.Count - 1].EntryNo, PageNo, Amount);
}

void TZDBBTreePageIndex::AddToCounter(TZDBBTreePage& Leaf, int32_t Entry, int32_t PageNo,
                                      int32_t Amount) {
  const int32_t current = LoadU16(Leaf.GetPReference(Entry));
  // The room check runs before the overflow check: with current 65000 and Amount 600 that
  // CanAddToPage accepts, the sum 65600 exceeds 65535 and raises 20081.
  if (!CanAddToPage(current, Amount))
    throw EZDBException(20106, "Cannot add data item to page. Page is full");
  if (current + Amount > kMaxCounter)
    throw EZDBException(20081, "Cannot add data item to page. Counter out of range. PageNo=%d",
                        {PageNo});
  uint8_t counter[2];
  StoreU16(counter, static_cast<uint16_t>(current + Amount));
  Leaf.UpdateReference(Entry, counter);
}

bool TZDBBTreePageIndex::LowerCounterAt(int32_t SessionID, int32_t PageNo, int32_t Amount,
                                        const TZDBKeyPath& Known) {
  // Works only through a known path; a stale or malformed path returns false and changes nothing.
  if (Known.Count <= 0 || Known.Count > TZDBKeyPath::kMaxLevels) return false;
  const TZDBKeyPathItem& item = Known.Items[Known.Count - 1];
  TZDBBTreePagePtr leaf = FTree->GetPage(SessionID, item.PageNo);
  if (!leaf->IsLeaf() || item.EntryNo < 0 || item.EntryNo >= leaf->EntryCount() ||
      LoadI32(leaf->GetPKey(item.EntryNo)) != PageNo)
    return false;
  const int32_t current = LoadU16(leaf->GetPReference(item.EntryNo));
  // A counter is never lowered to zero or below here: current 3 with Amount 3 returns false and
  // leaves the entry as it is.
  if (current <= Amount) return false;
  uint8_t counter[2];
  StoreU16(counter, static_cast<uint16_t>(current - Amount));
  leaf->UpdateReference(item.EntryNo, counter);
  return true;
}

void TZDBBTreePageIndex::SetPageCounter(int32_t SessionID, int32_t PageNo, int32_t NewCounter,
                                        const TZDBKeyPath& Path) {
  ForgetLastLeaf();
  // A nonzero counter is rewritten in place; zero removes the entry.
  if (NewCounter != 0) {
    WriteCounter(SessionID, Path, NewCounter, kWriteCounterEmptyPath);
    return;
  }
  uint8_t key[4];
  uint8_t counter[2];
  StoreI32(key, PageNo);
  // Deletion matches on both key and reference, so the current counter is read first to build the
  // reference.
  StoreU16(counter, static_cast<uint16_t>(ReadCounter(SessionID, Path, kReadCounterEmptyPath)));
  ++FStructureChanges;
  if (!FTree->DeleteLeafEntry(SessionID, key, counter)) RaiseDamaged(PageNo);
}

bool TZDBBTreePageIndex::FindPageWithRoom(int32_t SessionID, int32_t Amount, int32_t& PageNo,
                                          TZDBKeyPath* Found, bool Raise) {
  // The last leaf remembered: its last entry is the first one the search below examines.
  if (FLastLeaf.PageNo >= 0 && FLastLeaf.SessionID == SessionID &&
      FLastLeaf.RootPageNo == RootPageNo() &&
      FLastLeaf.Generation == LPageManager->ChangesGeneration()) {
    TZDBBTreePagePtr leaf = FTree->GetPage(SessionID, FLastLeaf.PageNo);
    const int32_t n = leaf->EntryCount();
    if (leaf->IsLeaf() && leaf->RightPageNo() == -1 && n > 0 &&
        CanAddToPage(LoadU16(leaf->GetPReference(n - 1)), Amount)) {
      PageNo = LoadI32(leaf->GetPKey(n - 1));
      if (PageNo < 0) RaiseDamaged(leaf->PageNo());
      if (Raise) AddToCounter(*leaf, n - 1, PageNo, Amount);
      // Found gets a one-level path that holds only the leaf, its last entry and its entry count.
      if (Found != nullptr) {
        Found->Clear();
        Found->AddItem(leaf->PageNo(), n - 1, n);
      }
      return true;
    }
  }
  // The remembered leaf is dropped before the full search; the search may set it again.
  ForgetLastLeaf();
  // Only the last and the first leaf page are examined: at most n - 1 entries of a leaf page of
  // n entries (one when n is 1), from its end inwards. The entries examined all lie on that one
  // leaf, which is read once.
  for (bool from_end : {true, false}) {
    TZDBKeyPath path;
    if (RootPageNo() < 0)
      throw EZDBException(from_end ? 20116 : 20115, "Index error: invalid page number");
    // The first pass takes the rightmost leaf and the second the leftmost one; a missing leaf ends
    // the whole search with false.
    TZDBBTreePagePtr leaf = FTree->EdgeLeaf(SessionID, !from_end, path);
    if (!leaf) return false;
    // A leaf is remembered only when it really is the rightmost one.
    if (from_end && leaf->RightPageNo() == -1)
      FLastLeaf = {leaf->PageNo(), SessionID, RootPageNo(), LPageManager->ChangesGeneration()};
    const int32_t n = path.Items[path.Count - 1].EntryCount;
    // For n = 5, four entries are tried: 4, 3, 2, 1 from the end, or 0, 1, 2, 3 from the start.
    // For n = 1, only entry 0 is tried.
    const int32_t examine = n > 1 ? n - 1 : 1;
    for (int32_t k = 0; k < examine; ++k) {
      const int32_t entry = from_end ? n - 1 - k : k;
      if (CanAddToPage(LoadU16(leaf->GetPReference(entry)), Amount)) {
        PageNo = LoadI32(leaf->GetPKey(entry));
        if (PageNo < 0) RaiseDamaged(leaf->PageNo());
        if (Raise) AddToCounter(*leaf, entry, PageNo, Amount);
        if (Found != nullptr) {
          // The descent path is kept, and only its leaf entry is replaced with the one found.
          path.Items[path.Count - 1].EntryNo = entry;
          Found->Assign(path);
        }
        return true;
      }
    }
  }
  return false;
}

void TZDBBTreePageIndex::WalkEntries(
    int32_t SessionID, const TZDBKeyPath& Start, bool Forward,
    const std::function<bool(int32_t PageNo, int32_t Counter)>& Visit) {
  TZDBBTreePagePtr page = FTree->GetLeafPage(SessionID, Start, kReadCounterEmptyPath);
  int32_t entry = Start.Items[Start.Count - 1].EntryNo;
  // The start value lies outside the key range and is held in int64, so a first key of 0 (forward)
  // or INT32_MAX (backward) passes the strict order check.
  int64_t previous = Forward ? -1 : static_cast<int64_t>(INT32_MAX) + 1;
  for (;;) {
    const int32_t n = page->EntryCount();
    // The walk visits entries in key order until Visit returns false or the leaf chain ends at -1.
    for (; Forward ? entry < n : entry >= 0; entry += Forward ? 1 : -1) {
      const int32_t page_no = LoadI32(page->GetPKey(entry));
      if (page_no < 0 || (Forward ? page_no <= previous : page_no >= previous))
        RaiseDamaged(page->PageNo());
      previous = page_no;
      if (!Visit(page_no, LoadU16(page->GetPReference(entry)))) return;
    }
    const int32_t next = Forward ? page->RightPageNo() : page->LeftPageNo();
    if (next == -1) return;
    TZDBBTreePagePtr neighbour = FTree->GetPage(SessionID, next);
    // The neighbour must be a non-empty leaf that links back to this page; otherwise 20080 is
    // raised instead of walking foreign pages.
    if (!neighbour->IsLeaf() || neighbour->EntryCount() == 0 ||
        (Forward ? neighbour->LeftPageNo() : neighbour->RightPageNo()) != page->PageNo())
      RaiseDamaged(next);
    page = std::move(neighbour);
    // Walking backward resumes at the new page's last entry.
    entry = Forward ? 0 : page->EntryCount() - 1;
  }
}

}  // namespace veltra
