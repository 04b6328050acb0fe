#include "engine/disk/disk_record_manager.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/core/scope_guard.h"
#include "engine/core/stream_helpers.h"
#include "engine/core/zdb_exception.h"
#include "engine/index/btree.h"
#include "engine/index/btree_page.h"
#include "engine/storage/free_space_manager.h"
#include "platform/os/endian.h"

namespace veltra {

namespace {

// Error codes of the steps of the index that the record manager walks itself.
constexpr int32_t kReadKeyEmptyPath = 20103;
constexpr int32_t kNextEmptyPath = 20099;
constexpr int32_t kNextMissingPage = 20100;

[[noreturn]] void RaiseDamagedIndex(int32_t PageNo) {
  throw EZDBException(20311, "Record page index is damaged. PageNo=%d", {PageNo});
}

// The page number held by the leaf entry a path ends on.
int32_t KeyAt(TZDBBTree& Tree, int32_t SessionID, const TZDBKeyPath& Path) {
  TZDBBTreePagePtr leaf = Tree.GetLeafPage(SessionID, Path, kReadKeyEmptyPath);
  return LoadI32(leaf->GetPKey(Path.Items[Path.Count - 1].EntryNo));
}

// Every page of a tree and the keys of its leaves, walked from the root. False when anything
// is off: a page that is not an index page, a page reached twice, a level that is too deep, or
// a leaf below the root without entries (nothing would show whose tree it is).
bool CollectTreePages(TZDBBTree& Tree, int32_t SessionID, int32_t PageNo, int32_t Depth,
                      std::set<int32_t>& Pages, std::vector<int32_t>& LeafKeys) {
  if (Depth >= TZDBKeyPath::kMaxLevels || !Pages.insert(PageNo).second) return false;
  TZDBBTreePagePtr page = Tree.GetPage(SessionID, PageNo);
  const int32_t n = page->EntryCount();
  if (page->IsLeaf()) {
    if (n == 0 && Depth > 0) return false;
    for (int32_t i = 0; i < n; ++i) LeafKeys.push_back(LoadI32(page->GetPKey(i)));
    return true;
  }
  std::vector<int32_t> children;
  children.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) children.push_back(page->ChildPageNo(i));
  page.reset();
  for (int32_t child : children)
    if (!CollectTreePages(Tree, SessionID, child, Depth + 1, Pages, LeafKeys)) return false;
  return n > 0;
}

}  // namespace

TZDBDiskRecordManager::TZDBDiskRecordManager(TZDBDiskPageManager* PageManager,
                                             TZDBBaseFieldManager* FieldManager, int32_t TableID)
    : FRecordPageIndex(std::make_unique<TZDBBTreeRecordPageIndex>(PageManager)),
      LPageManager(PageManager),
      LFieldManager(FieldManager),
      FTableID(TableID) {
  // Record numbers of a stored table (page x records per page + slot) always have gaps: pages
  // of other tables and free slots lie between them, so "every bit set" never means "every
  // record".
  NoteRecordDeleted();
}

TZDBDiskRecordManager::~TZDBDiskRecordManager() = default;

void TZDBDiskRecordManager::Init(int32_t RecordBufferSize, int32_t DiskRecordBufferSize) {
  if (RecordBufferSize < 1 || DiskRecordBufferSize < 1)
    throw EZDBException(20304, "Invalid record size = %d",
                        {std::min(RecordBufferSize, DiskRecordBufferSize)});
  const int32_t n =
      TZDBSmallRecordPage::MaxRecordsOnPage(LPageManager->PageDataSize(), DiskRecordBufferSize);
  if (n == 0)
    throw EZDBException(20174,
                        "Cannot create table. Record is too large to fit in current database "
                        "page. Please increase page size of database file or decrease record "
                        "size");
  const TZDBSmallRecordPage::TLayout layout = TZDBSmallRecordPage::MakeLayout(
      LPageManager->PageHeaderSize(), LPageManager->PageDataSize(), DiskRecordBufferSize, n);
  FTempDiskRecordBuffer.reset(ZDBMemoryManager().AllocMem(DiskRecordBufferSize));
  FLayout = layout;
  FRecordBufferSize = RecordBufferSize;
  FDiskRecordBufferSize = DiskRecordBufferSize;
  FMaxRecordsOnPage = n;
  FRecordPageIndex->SetMaxRecordsOnPage(n);
  FRecordCount = 0;
  FTableState = 0;
  // The state starts over: a page copy made before must not match it again.
  FRun = TZDBRunPage{};
}

// --- Persistent state ------------------------------------------------------------------------

void TZDBDiskRecordManager::SaveMostUpdated(uint8_t* Buf, int64_t Size, int64_t& Offset) const {
  if (Offset < 0 || Offset > Size || Size - Offset < kMostUpdatedSize)
    throw EZDBException(20305, "Record data does not fit. Offset = %d, Size = %d", {Offset, Size});
  StoreI32(Buf + Offset, FTableState);
  // The count never exceeds 32 bits: AddRecord refuses the record that would pass it.
  StoreU32(Buf + Offset + 4, static_cast<uint32_t>(FRecordCount));
  Offset += kMostUpdatedSize;
}

void TZDBDiskRecordManager::LoadMostUpdated(const uint8_t* Buf, int64_t Size, int64_t& Offset) {
  if (Offset < 0 || Offset > Size || Size - Offset < kMostUpdatedSize)
    throw EZDBException(20306, "Invalid record data. Offset = %d, Size = %d", {Offset, Size});
  FTableState = LoadI32(Buf + Offset);
  FRecordCount = static_cast<int64_t>(LoadU32(Buf + Offset + 4));
  Offset += kMostUpdatedSize;
}

void TZDBDiskRecordManager::SaveMetadata(TZDBStream& Stream) const {
  uint8_t root[4];
  StoreI32(root, FRecordPageIndex->RootPageNo());
  WriteToStream(root, 4, Stream, 20307);
}

void TZDBDiskRecordManager::LoadMetadata(TZDBStream& Stream) {
  uint8_t root[4];
  ReadFromStream(root, 4, Stream, 20308);
  FRecordPageIndex->OpenIndex(LoadI32(root));
}

void TZDBDiskRecordManager::CreateRecordPageIndex(int32_t SessionID) {
  FRecordPageIndex->CreateIndex(SessionID);
}

// --- Pages -----------------------------------------------------------------------------------

TZDBPageHolder TZDBDiskRecordManager::TakeChangePageSlow(int32_t SessionID, int32_t PageNo) {
  if (PageNo < 0 || LPageManager->IsMapPage(PageNo)) return {};
  TZDBPageHolder page(LPageManager, LPageManager->GetPage(SessionID, PageNo, ptTableRecord));
  if (!IsValidRecordPage(page.get())) return {};
  return page;
}

TZDBPageHolder TZDBDiskRecordManager::TakeNavigationPageSlow(int32_t SessionID, int32_t PageNo) {
  if (PageNo < 0 || LPageManager->IsMapPage(PageNo)) return {};
  try {
    return TZDBPageHolder(LPageManager, LPageManager->GetPage(SessionID, PageNo, kAnyPageType));
  } catch (const EZDBException& e) {
    // A page past the end of the file: freed by another process and cut off with the file.
    if (e.NativeError() == 20299) return {};
    throw;
  }
}

bool TZDBDiskRecordManager::NextIndexedPage(int32_t SessionID, int32_t PageNo,
                                            int32_t& NextPageNo) {
  uint8_t key[4];
  StoreI32(key, PageNo);
  TZDBKeyPath path;
  TZDBBTree& tree = FRecordPageIndex->Tree();
  if (!tree.FindByCondition(SessionID, true, key, scGreater, path)) return false;
  NextPageNo = KeyAt(tree, SessionID, path);
  if (NextPageNo <= PageNo) RaiseDamagedIndex(NextPageNo);
  return true;
}

bool TZDBDiskRecordManager::PriorIndexedPage(int32_t SessionID, int32_t PageNo,
                                             int32_t& PriorPageNo) {
  uint8_t key[4];
  StoreI32(key, PageNo);
  TZDBKeyPath path;
  TZDBBTree& tree = FRecordPageIndex->Tree();
  if (!tree.FindByCondition(SessionID, false, key, scLower, path)) return false;
  PriorPageNo = KeyAt(tree, SessionID, path);
  if (PriorPageNo >= PageNo || PriorPageNo < 0) RaiseDamagedIndex(PriorPageNo);
  return true;
}

std::vector<int32_t> TZDBDiskRecordManager::IndexedPages(int32_t SessionID) {
  std::vector<int32_t> pages;
  TZDBBTree& tree = FRecordPageIndex->Tree();
  TZDBKeyPath path;
  if (!tree.GetFirstPosition(SessionID, path)) return pages;
  do {
    const int32_t page_no = KeyAt(tree, SessionID, path);
    // Strictly ascending keys also bound the walk: a damaged link cannot make it loop.
    if (page_no < 0 || (!pages.empty() && page_no <= pages.back())) RaiseDamagedIndex(page_no);
    pages.push_back(page_no);
  } while (tree.NextPosition(SessionID, path, kNextEmptyPath, kNextMissingPage));
  return pages;
}

// --- Changes ---------------------------------------------------------------------------------

bool TZDBDiskRecordManager::Empty(int32_t SessionID) {
  const std::vector<int32_t> listed = IndexedPages(SessionID);
  // A damaged index may list pages that are not this table's: those are not freed.
  std::vector<int32_t> pages;
  pages.reserve(listed.size());
  for (int32_t page_no : listed) {
    TZDBPageHolder page = TakeNavigationPage(SessionID, page_no);
    if (page && IsValidRecordPage(page.get())) pages.push_back(page_no);
  }
  // The index first: when it fails, no page has been given back yet.
  FRecordPageIndex->EmptyIndex(SessionID);
  for (int32_t page_no : pages) LPageManager->RemovePage(SessionID, page_no);
  FRecordCount = 0;
  // Moved on rather than back to 0: another process that saw an earlier state must not take
  // the emptied table for the one it knew.
  IncTableState();
  return true;
}

void TZDBDiskRecordManager::Delete(int32_t SessionID) {
  Empty(SessionID);
  FRecordPageIndex->DropIndex(SessionID);
}

bool TZDBDiskRecordManager::AddRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                                      TZDBPageItemID& RecordID) {
  if (FRecordCount >= kMaxRecordCount)
    throw EZDBException(20309, "Cannot add record. The table already holds %d records",
                        {FRecordCount});
  // Every step below either cannot fail or is undone when a later one fails. A page with room
  // is claimed in the index as it is found (its counter raised on the index leaf in hand; given
  // back when the record cannot go there); a new page gets its index entry once the record is
  // on it (undone by clearing the record's bit and giving the page back); the table's counters
  // change only once both are done.
  uint8_t* disk = Bytes(FTempDiskRecordBuffer);
  LFieldManager->MemRecordBufferToDiskRecordBuffer(RecordBuffer, disk);
  int32_t page_no = -1;
  TZDBPageHolder page;
  bool new_page = false;
  if (FRecordPageIndex->TakeRoomForNewRecord(SessionID, page_no)) {
    try {
      page = TakeChangePage(SessionID, page_no);
    } catch (...) {
      // The page's error is the one reported.
      BestEffort([&] { FRecordPageIndex->GiveBackRoom(SessionID, page_no); });
      throw;
    }
    if (!page) {
      // The index lists a page that is not this table's.
      FRecordPageIndex->GiveBackRoom(SessionID, page_no);
      return false;
    }
  } else {
    page = TZDBPageHolder(LPageManager, LPageManager->AddPage(SessionID, ptTableRecord));
    page->SetObjectID(FTableID);
    page_no = page->PageNo();
    new_page = true;
  }
  // Called while the error of a later step is raised: that error is the one reported. A
  // room that cannot be given back leaves the page counted one record fuller than it is; a
  // new page that cannot be removed stays among the session's new pages, and cancelling
  // gives it back.
  auto give_back = [&]() noexcept {
    page.Reset();
    if (!new_page)
      BestEffort([&] { FRecordPageIndex->GiveBackRoom(SessionID, page_no); });
    else
      BestEffort([&] { LPageManager->RemovePage(SessionID, page_no); });
  };
  TZDBPageItemID id;
  try {
    TZDBSmallRecordPage view = View(page.get());
    view.AddRecord(disk, id);
    if (new_page) {
      try {
        FRecordPageIndex->AddRecord(SessionID, page_no, 1);
      } catch (...) {
        view.DeleteRecord(id);
        throw;
      }
    }
  } catch (...) {
    give_back();
    throw;
  }
  ++FRecordCount;
  IncTableState();
  RecordID = id;
  return true;
}

bool TZDBDiskRecordManager::UpdateRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                                         TZDBPageItemID RecordID) {
  TZDBPageHolder page = TakeChangePage(SessionID, RecordID.PageNo);
  if (!page) return false;
  uint8_t* disk = Bytes(FTempDiskRecordBuffer);
  LFieldManager->MemRecordBufferToDiskRecordBuffer(RecordBuffer, disk);
  if (!View(page.get()).UpdateRecord(disk, RecordID)) return false;
  IncTableState();
  return true;
}

bool TZDBDiskRecordManager::DeleteRecord(int32_t SessionID, TZDBPageItemID& RecordID) {
  TZDBPageHolder page = TakeChangePage(SessionID, RecordID.PageNo);
  if (!page) return false;
  TZDBSmallRecordPage view = View(page.get());
  if (!view.IsRecordPresent(RecordID)) return false;
  RemoveFromPage(SessionID, page, view, RecordID);
  return true;
}

bool TZDBDiskRecordManager::ReadHeldRecord(int32_t SessionID, const TZDBPageItemID& RecordID,
                                           uint8_t* RecordBuffer, TZDBPageHolder& Page,
                                           std::optional<TZDBSmallRecordPage>& View) {
  // Found where a read of the current record finds it.
  if (FRecordCount == 0) return false;
  Page = TakeNavigationPage(SessionID, RecordID.PageNo);
  if (!Page || !IsValidRecordPage(Page.get())) return false;
  View.emplace(this->View(Page.get()));
  if (!View->IsRecordPresent(RecordID)) return false;
  const uint8_t* disk = View->RecordData(RecordID);
  if (disk == nullptr) throw EZDBException(20145, "Record not found");
  LFieldManager->DiskRecordBufferToMemRecordBuffer(disk, RecordBuffer);
  return true;
}

bool TZDBDiskRecordManager::DeleteReadRecord(int32_t SessionID, const TZDBPageItemID& RecordID,
                                             uint8_t* RecordBuffer, TBeforeRemoval& Before) {
  TZDBPageHolder page;
  std::optional<TZDBSmallRecordPage> view;
  if (!ReadHeldRecord(SessionID, RecordID, RecordBuffer, page, view)) return false;
  Before.Run();
  RemoveFromPage(SessionID, page, *view, RecordID);
  return true;
}

void TZDBDiskRecordManager::RemoveFromPage(int32_t SessionID, TZDBPageHolder& Page,
                                           TZDBSmallRecordPage& View,
                                           const TZDBPageItemID& RecordID) {
  if (FRecordCount <= 0)
    throw EZDBException(20310, "Invalid record count %d. The table's stored data is damaged",
                        {FRecordCount});
  const int32_t remaining = View.GetRecordCount() - 1;
  // The index first: when it fails, the page has not changed.
  FRecordPageIndex->DeleteRecord(SessionID, RecordID.PageNo, remaining, FFileExclusive);
  View.DeleteRecord(RecordID);
  --FRecordCount;
  IncTableState();
  if (remaining == 0) {
    Page.Reset();
    LPageManager->RemovePage(SessionID, RecordID.PageNo);
  }
}

// --- Navigation ------------------------------------------------------------------------------

void TZDBDiskRecordManager::AnswerRecord(const TZDBSmallRecordPage& Page,
                                         const TZDBPageItemID& RecordID, TZDBNavigationInfo& Nav,
                                         int32_t ErrorCode) {
  if (Nav.RecordBuffer != nullptr) {
    const uint8_t* disk = Page.RecordData(RecordID);
    if (disk == nullptr) throw EZDBException(ErrorCode, "Record not found");
    LFieldManager->DiskRecordBufferToMemRecordBuffer(disk, Nav.RecordBuffer);
  }
  AnswerFound(RecordID, Nav);
}

void TZDBDiskRecordManager::AnswerRecordData(const uint8_t* Disk, const TZDBPageItemID& RecordID,
                                             TZDBNavigationInfo& Nav) {
  if (Nav.RecordBuffer != nullptr)
    LFieldManager->DiskRecordBufferToMemRecordBuffer(Disk, Nav.RecordBuffer);
  AnswerFound(RecordID, Nav);
}

void TZDBDiskRecordManager::AnswerFound(const TZDBPageItemID& RecordID, TZDBNavigationInfo& Nav) {
  Nav.RecordID = RecordID;
  Nav.FirstPosition = false;
  Nav.LastPosition = false;
  Nav.GetRecordResult = grrOK;
}

void TZDBDiskRecordManager::AnswerEnd(TZDBNavigationInfo& Nav, TZDBGetRecordResult Result) {
  Nav.GetRecordResult = Result;
  Nav.SetEndPosition();
}

void TZDBDiskRecordManager::AnswerFirst(int32_t SessionID, TZDBNavigationInfo& Nav) {
  int32_t page_no = -1;
  if (!FRecordPageIndex->GetFirstRecordPage(SessionID, page_no)) return AnswerEnd(Nav, grrError);
  TZDBPageHolder page = TakeNavigationPage(SessionID, page_no);
  if (!page || !IsValidRecordPage(page.get())) return AnswerEnd(Nav, grrError);
  TZDBSmallRecordPage view = View(page.get());
  TZDBPageItemID id;
  view.GetFirstRecordID(id);
  AnswerRecord(view, id, Nav, 20146);
}

void TZDBDiskRecordManager::AnswerLast(int32_t SessionID, TZDBNavigationInfo& Nav) {
  int32_t page_no = -1;
  if (!FRecordPageIndex->GetLastRecordPage(SessionID, page_no)) return AnswerEnd(Nav, grrError);
  TZDBPageHolder page = TakeNavigationPage(SessionID, page_no);
  if (!page || !IsValidRecordPage(page.get())) return AnswerEnd(Nav, grrError);
  TZDBSmallRecordPage view = View(page.get());
  TZDBPageItemID id;
  view.GetLastRecordID(id);
  AnswerRecord(view, id, Nav, 20148);
}

void TZDBDiskRecordManager::GetRecordBuffer(int32_t SessionID, TZDBNavigationInfo& Nav) {
  if (FRecordCount == 0) return AnswerEnd(Nav, grrEOF);
  const TZDBGetRecordMode mode = Nav.GetRecordMode;
  if (FSkipDamaged && mode == grmNext) return NextSkippingDamage(SessionID, Nav);
  if (Nav.FirstPosition) {
    if (mode == grmNext) return AnswerFirst(SessionID, Nav);
    return AnswerEnd(Nav, mode == grmPrior ? grrBOF : grrError);
  }
  if (Nav.LastPosition) {
    if (mode == grmPrior) return AnswerLast(SessionID, Nav);
    return AnswerEnd(Nav, mode == grmNext ? grrEOF : grrError);
  }

  const TZDBPageItemID from = Nav.RecordID;
  TZDBPageHolder page = TakeNavigationPage(SessionID, from.PageNo);
  const bool valid = page && IsValidRecordPage(page.get());
  if (!valid) {
    // The page is gone (freed, or reused by another process): nothing follows it, and the
    // record before it is the table's last.
    page.Reset();
    if (mode == grmNext) return AnswerEnd(Nav, grrEOF);
    if (mode == grmPrior) return AnswerLast(SessionID, Nav);
    return AnswerEnd(Nav, grrError);
  }
  TZDBSmallRecordPage view = View(page.get());
  TZDBPageItemID id = from;
  if (mode == grmCurrent) {
    if (!view.IsRecordPresent(from)) return AnswerEnd(Nav, grrError);
    return AnswerRecord(view, from, Nav, 20145);
  }
  if (mode == grmNext) {
    if (view.GetNextRecordID(id)) return AnswerRecord(view, id, Nav, 20145);
    page.Reset();
    int32_t next = -1;
    // By key, so that a page that has just left the index (its last record deleted in this
    // session) still leads on to the pages after it.
    if (!NextIndexedPage(SessionID, from.PageNo, next)) return AnswerEnd(Nav, grrEOF);
    TZDBPageHolder next_page(LPageManager, LPageManager->GetPage(SessionID, next, ptTableRecord));
    if (!IsValidRecordPage(next_page.get())) throw EZDBException(20146, "Record not found");
    TZDBSmallRecordPage next_view = View(next_page.get());
    next_view.GetFirstRecordID(id);
    return AnswerRecord(next_view, id, Nav, 20146);
  }
  if (view.GetPriorRecordID(id)) return AnswerRecord(view, id, Nav, 20147);
  page.Reset();
  int32_t prior = -1;
  if (!PriorIndexedPage(SessionID, from.PageNo, prior)) return AnswerEnd(Nav, grrBOF);
  TZDBPageHolder prior_page(LPageManager, LPageManager->GetPage(SessionID, prior, ptTableRecord));
  if (!IsValidRecordPage(prior_page.get())) throw EZDBException(20148, "Record not found");
  TZDBSmallRecordPage prior_view = View(prior_page.get());
  prior_view.GetLastRecordID(id);
  AnswerRecord(prior_view, id, Nav, 20148);
}

void TZDBDiskRecordManager::ReadRecordInRun(int32_t SessionID, TZDBNavigationInfo& Nav,
                                            uint64_t ChangeGeneration) {
  const TZDBPageItemID id = Nav.RecordID;
  if (FRecordCount == 0 || FSkipDamaged || Nav.GetRecordMode != grmCurrent || Nav.FirstPosition ||
      Nav.LastPosition)
    return GetRecordBuffer(SessionID, Nav);
  TZDBRunPage& run = FRun;
  const bool same_page = run.SessionID == SessionID && run.PageNo == id.PageNo &&
                         run.TableState == FTableState && run.ChangeGeneration == ChangeGeneration;
  if (same_page && run.View) {
    // One look at the slot: absent, the step answers an error as a read of the page would.
    const uint8_t* disk = run.View->RecordData(id);
    if (disk == nullptr) return AnswerEnd(Nav, grrError);
    return AnswerRecordData(disk, id, Nav);
  }
  if (!same_page) {
    run.View.reset();
    run.SessionID = SessionID;
    run.PageNo = id.PageNo;
    run.TableState = FTableState;
    run.ChangeGeneration = ChangeGeneration;
    run.Reads = 0;
  }
  // The first reads of a page read it in place: a walk whose records lie apart meets two of
  // them on one page now and then, and a copy would not pay for itself.
  if (++run.Reads < kRunCopyAfterReads) return GetRecordBuffer(SessionID, Nav);
  // The rest of the run reads from a copy.
  {
    TZDBPageHolder page = TakeNavigationPage(SessionID, id.PageNo);
    if (!page || !IsValidRecordPage(page.get())) {
      page.Reset();
      return GetRecordBuffer(SessionID, Nav);
    }
    if (!run.Copy) {
      run.Copy = std::make_unique<TZDBPage>(LPageManager, id.PageNo, SessionID);
      run.Copy->AllocPageBuffer();
    }
    std::memcpy(run.Copy->PageBuffer(), page->PageBuffer(),
                static_cast<size_t>(LPageManager->PageSize()));
  }
  run.View.emplace(View(run.Copy.get()));
  if (!run.View->IsRecordPresent(id)) return AnswerEnd(Nav, grrError);
  AnswerRecord(*run.View, id, Nav, 20145);
}

int32_t TZDBDiskRecordManager::ReadRecordsAhead(int32_t SessionID, TZDBNavigationInfo& Nav,
                                                std::vector<TZDBPageItemID>& IDs,
                                                std::vector<uint8_t>& Values) {
  VELTRA_ASSERT_LOCK_HELD(OwnerLockHeld());
  if (FSkipDamaged) return TZDBBaseRecordManager::ReadRecordsAhead(SessionID, Nav, IDs, Values);
  IDs.clear();
  if (FRecordCount == 0 || Nav.LastPosition) return 0;
  TZDBPageItemID id;
  TZDBPageHolder page = PageAfter(SessionID, Nav, id);
  if (!page) return 0;
  const TZDBSmallRecordPage view = View(page.get());
  const size_t size = static_cast<size_t>(std::max(RecordBufferSize(), 1));
  Values.resize(size * static_cast<size_t>(std::max(FMaxRecordsOnPage, 1)));
  do {
    const uint8_t* disk = view.RecordData(id);
    if (disk == nullptr) throw EZDBException(20145, "Record not found");
    if (IDs.size() * size >= Values.size()) Values.resize(Values.size() + size);
    LFieldManager->DiskRecordBufferToMemRecordBuffer(disk, Values.data() + IDs.size() * size);
    IDs.push_back(id);
  } while (view.GetNextRecordID(id));
  Nav.RecordID = IDs.back();
  Nav.FirstPosition = false;
  Nav.LastPosition = false;
  Nav.GetRecordResult = grrOK;
  return static_cast<int32_t>(IDs.size());
}

int64_t TZDBDiskRecordManager::GetApproximateRecNo(int32_t, const TZDBPageItemID&) {
  return FRecordCount / 2;
}

void TZDBDiskRecordManager::SetRecNo(int32_t SessionID, int64_t RecNo, TZDBPageItemID& RecordID) {
  int32_t page_no = -1;
  int32_t rank = 0;
  FRecordPageIndex->GetRecordByRecNo(SessionID, RecNo - 1, page_no, rank);
  TZDBPageHolder page(LPageManager, LPageManager->GetPage(SessionID, page_no, ptTableRecord));
  View(page.get()).GetRecordID(rank, RecordID);
}

void TZDBDiskRecordManager::GetRecNo(int32_t SessionID, const TZDBPageItemID& RecordID,
                                     int64_t& RecNo) {
  int32_t rank = 0;
  {
    TZDBPageHolder page(LPageManager,
                        LPageManager->GetPage(SessionID, RecordID.PageNo, ptTableRecord));
    View(page.get()).GetRecNoOnPage(RecordID, rank);
  }
  int64_t before = 0;
  FRecordPageIndex->GetRecNoByRecord(SessionID, RecordID.PageNo, rank, before);
  RecNo = before + 1;
}

// --- Repair ----------------------------------------------------------------------------------

// The old index's pages are given back only when it is certain they are the old index's and
// nobody else's: the tree walks cleanly (every page an index page, none reached twice, levels
// intact), every page of it is marked in use (so the new index cannot have been given one of
// them), none of them is a page of the new index, it lists at least one page, and every page
// it lists is a record page of this table that the scan found. Otherwise its pages stay
// allocated: a few lost pages are better than freeing a page another table still uses.
void TZDBDiskRecordManager::RebuildRecordPageIndex(int32_t SessionID) {
  FLastRebuildFreedPageCount = 0;
  TZDBDatabaseFreeSpaceManager* fsm = LPageManager->FreeSpaceManager();
  if (fsm == nullptr) throw EZDBException(20313, "Error - database file is not opened.");

  // What the old index holds, read before the new one takes any page.
  std::set<int32_t> old_pages;
  std::vector<int32_t> old_keys;
  bool old_free = false;
  if (FRecordPageIndex->RootPageNo() >= 0) {
    try {
      TZDBBTree& old_tree = FRecordPageIndex->Tree();
      old_tree.CheckIntegrity(SessionID);
      old_free =
          CollectTreePages(old_tree, SessionID, old_tree.RootPageNo(), 0, old_pages, old_keys) &&
          !old_keys.empty();
      for (int32_t p : old_pages)
        if (!old_free || fsm->IsMapPage(p) || !fsm->GetPageUsageFromPFS(p)) old_free = false;
    } catch (const Exception&) {
      old_free = false;
    }
  }

  auto fresh = std::make_unique<TZDBBTreeRecordPageIndex>(LPageManager);
  fresh->SetMaxRecordsOnPage(FMaxRecordsOnPage);
  fresh->CreateIndex(SessionID);
  int64_t count = 0;
  std::vector<int32_t> found;
  const int32_t total = LPageManager->GetPageCount();
  for (int32_t p = 1; p < total; ++p) {
    if (fsm->IsMapPage(p)) continue;
    TZDBPageHolder page;
    try {
      page = TZDBPageHolder(LPageManager, LPageManager->GetPage(SessionID, p, kAnyPageType));
    } catch (const Exception&) {
      continue;  // a page that cannot be taken is not one of ours
    }
    if (page->PageType() != ptTableRecord || page->ObjectID() != FTableID ||
        !IsValidRecordPage(page.get()) || !fsm->GetPageUsageFromPFS(p))
      continue;
    const int32_t n = View(page.get()).GetRecordCount();
    page.Reset();
    if (n == 0) continue;
    if (count + n > kMaxRecordCount)
      throw EZDBException(20312, "Cannot repair table. It holds more than %d records",
                          {kMaxRecordCount});
    fresh->AddRecord(SessionID, p, n);
    count += n;
    found.push_back(p);
  }

  if (old_free) {
    for (int32_t key : old_keys)
      if (!std::binary_search(found.begin(), found.end(), key)) old_free = false;
  }
  if (old_free) {
    std::set<int32_t> new_pages;
    std::vector<int32_t> new_keys;
    if (!CollectTreePages(fresh->Tree(), SessionID, fresh->RootPageNo(), 0, new_pages, new_keys))
      old_free = false;
    for (int32_t p : new_pages)
      if (old_pages.count(p) != 0) old_free = false;
  }

  FRecordPageIndex = std::move(fresh);
  FRecordCount = count;
  IncTableState();
  if (old_free) {
    for (int32_t p : old_pages) LPageManager->RemovePage(SessionID, p);
    FLastRebuildFreedPageCount = static_cast<int32_t>(old_pages.size());
  }
}

void TZDBDiskRecordManager::ValidateRecordPageIndex(int32_t SessionID) {
  FRecordPageIndex->Validate(SessionID, FRecordCount);
}

}  // namespace veltra
