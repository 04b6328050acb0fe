/*
 * Keeps a B-tree index over a table's records: each leaf entry pairs a record's short key with a
 * reference to the record, and the class serves inserts, deletes, uniqueness probes, navigation,
 * record numbers, distinct filtering and key-range searches through the tree (FTree) and the key
 * reference (FKeyRef). Prepare must run, through CreateIndex or OpenIndex, before the methods that
 * use the tree or the shared key buffer, and CheckTree guards the operations that need a root.
 * Three caches carry a stamp of session, table state, change count, change generation and root
 * page: the probe CanInsertRecord keeps for InsertRecord, the references of the last leaf read,
 * and the per-leaf entry counts behind record numbers. A cache is used only while its stamp still
 * matches; otherwise the tree is searched again.
 */
#include "engine/tables/record_index.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/zdb_exception.h"
#include "engine/index/btree_page_format.h"
#include "engine/tables/base_cursor.h"
#include "engine/tables/base_record_manager.h"
#include "engine/tables/database_data.h"
#include "engine/tables/index_manager.h"
#include "engine/tables/record_bitmap.h"
#include "engine/tables/table_data.h"

namespace veltra {

namespace {

// Sets the key reference's compared column count for one operation and puts it back, also
// when the operation fails.
class TCompareCountScope {
 public:
  // A Count of zero, a negative one or one above PartCount means all key parts; e.g. with 3 parts,
  // Count 0 or 5 becomes 3.
  TCompareCountScope(TZDBRecordKeyRef& KeyRef, int32_t Count)
      : FKeyRef(KeyRef), FSaved(KeyRef.CompareFieldCount()) {
    if (Count <= 0 || Count > KeyRef.PartCount()) Count = KeyRef.PartCount();
    KeyRef.SetCompareFieldCount(Count);
  }
  // Puts back the count in force before and clears any partial compare a search set, also when the
  // operation left by an exception.
  ~TCompareCountScope() {
    FKeyRef.SetCompareFieldCount(FSaved);
    FKeyRef.ResetPartialCompare();
  }
  TCompareCountScope(const TCompareCountScope&) = delete;
  TCompareCountScope& operator=(const TCompareCountScope&) = delete;

 private:
  TZDBRecordKeyRef& FKeyRef;
  int32_t FSaved;
};

}  // namespace

TZDBBTreeRecordIndex::TZDBBTreeRecordIndex(TZDBBaseIndexManager* aIndexManager)
    : TZDBIndex(aIndexManager) {}

TZDBBTreeRecordIndex::~TZDBBTreeRecordIndex() = default;

TZDBTableData* TZDBBTreeRecordIndex::TableData() const { return FIndexManager->TableData(); }

// The page manager is chosen by this index's definition, so FIndexDef must be set before Prepare
// builds the tree.
TZDBPageManager* TZDBBTreeRecordIndex::PageManager() const {
  return FIndexManager->GetPageManager(FIndexDef);
}

// Reads 0 when the table has no database data.
uint64_t TZDBBTreeRecordIndex::ChangeGeneration() const {
  TZDBDatabaseData* db = TableData()->DatabaseData();
  return db ? db->ChangeGeneration() : 0;
}

// Caches compare this stamp with the one they were filled under to decide whether what they hold
// still describes the tree.
TZDBBTreeRecordIndex::TLeafStamp TZDBBTreeRecordIndex::CurrentStamp(int32_t SessionID) const {
  return {SessionID, CurrentTableState(), FChangeCount, ChangeGeneration(), FIndexDef.RootPageNo()};
}

// Reads 0 when the table has no record manager.
int32_t TZDBBTreeRecordIndex::CurrentTableState() const {
  TZDBBaseRecordManager* rm = TableData()->RecordManager();
  return rm ? rm->TableState() : 0;
}

// Sets the key reference from the definition, then builds the tree on the definition's root page
// and the one short-key buffer KeyOf fills; the leaf-count, leaf-reference and append-point caches
// are dropped, as they may describe another tree.
void TZDBBTreeRecordIndex::Prepare() {
  FKeyRef.Assign(FIndexDef, TableData());
  FKeyRef.SetReferenceSize(kRecordReferenceSize);
  FKeyRef.SetFillsAppendedPages(true);
  FTree = std::make_unique<TZDBBTree>(PageManager(), &FKeyRef, FIndexDef.RootPageNo());
  FKey = FKeyRef.AllocShortKeyBuffer();
  FLeafCounts.Valid = false;
  FLeafReferences.PageNo = -1;
  FAppend.Valid = false;
  Changed();
}

// Throws with the caller's code when Prepare has not built the tree or the root is negative, as
// after DropIndex.
void TZDBBTreeRecordIndex::CheckTree(int32_t Code) const {
  if (!FTree || FIndexDef.RootPageNo() < 0) throw EZDBException(Code, "Invalid page number");
}

// Writes into the single FKey buffer: the pointer returned is overwritten by the next KeyOf, so a
// caller never holds two keys from it at once.
const uint8_t* TZDBBTreeRecordIndex::KeyOf(const uint8_t* RecordBuffer) {
  FKeyRef.MakeShortKeyFromRecordBuffer(RecordBuffer, Bytes(FKey));
  return Bytes(FKey);
}

// --- Creating and dropping --------------------------------------------------------------------

void TZDBBTreeRecordIndex::CreateIndex(TZDBBaseCursor* Cursor, TZDBIndexDef& aIndexDef) {
  // The root is cleared before Prepare so the tree starts with none; CreateRoot then makes one,
  // and its number goes to both FIndexDef and the caller's definition.
  TZDBIndex::CreateIndex(Cursor, aIndexDef);
  FIndexDef.SetRootPageNo(-1);
  Prepare();
  const int32_t session = Cursor ? Cursor->SessionID() : kEngineSessionID;
  const int32_t root = FTree->CreateRoot(session);
  FIndexDef.SetRootPageNo(root);
  aIndexDef.SetRootPageNo(root);
  // Without a cursor the index stays empty.
  if (Cursor == nullptr) return;
  // Fill the tree from every record, read in physical order.
  TZDBBaseRecordManager* rm = TableData()->RecordManager();
  // The buffer has at least one byte even when the record manager reports a size of zero.
  ZDBMemPtr record(ZDBMemoryManager().AllocMem(std::max(rm->RecordBufferSize(), 1)));
  TZDBNavigationInfo nav;
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  nav.RecordBuffer = Bytes(record);
  uint8_t ref[kRecordReferenceSize];
  for (;;) {
    rm->GetRecordBuffer(session, nav);
    // Any result other than grrOK ends the fill, end of table and errors alike.
    if (nav.GetRecordResult != grrOK) break;
    StoreRecordReference(ref, nav.RecordID);
    // Records come in physical order, so each usually follows the entries of its key.
    if (ProbesByPlace())
      FTree->InsertLeafEntryAfterEqualKeys(session, KeyOf(Bytes(record)), ref);
    else
      FTree->InsertLeafEntry(session, KeyOf(Bytes(record)), ref);
    // Only the first read starts from the table's first position; later reads step on from the
    // last record read.
    nav.FirstPosition = false;
    nav.LastPosition = false;
    nav.GetRecordMode = grmNext;
  }
  Changed();
}

void TZDBBTreeRecordIndex::OpenIndex(const TZDBIndexDef& aIndexDef) {
  TZDBIndex::OpenIndex(aIndexDef);
  Prepare();
}

// The root is then -1, so CheckTree throws for this index until CreateIndex or OpenIndex sets a
// root again.
void TZDBBTreeRecordIndex::DropIndex(int32_t SessionID) {
  CheckTree(20119);
  FTree->DropTree(SessionID);
  FIndexDef.SetRootPageNo(-1);
  Changed();
}

// Unlike DropIndex the root page stays, so the index can take new entries at once.
void TZDBBTreeRecordIndex::EmptyIndex(int32_t SessionID) {
  CheckTree(20120);
  FTree->EmptyTree(SessionID);
  Changed();
}

// The definition is copied after the drop, so the copy's root is -1 and CreateIndex builds a fresh
// tree filled from the cursor's table; the copy itself is discarded afterwards.
void TZDBBTreeRecordIndex::RebuildTemporaryIndex(TZDBBaseCursor* Cursor) {
  DropIndex(Cursor ? Cursor->SessionID() : kEngineSessionID);
  TZDBIndexDef def;
  def.Assign(FIndexDef);
  CreateIndex(Cursor, def);
}

// --- Changing entries ------------------------------------------------------------------------

void TZDBBTreeRecordIndex::InsertRecord(TZDBBaseCursor* Cursor) {
  CheckTree(20127);
  uint8_t ref[kRecordReferenceSize];
  StoreRecordReference(ref, Cursor->CurrentRecordID);
  const int32_t session = Cursor->SessionID();
  const uint8_t* key = KeyOf(Cursor->CurrentRecordBuffer());
  // This stamp and the probe's both have TableState zeroed, so a change of table state alone
  // between CanInsertRecord and here does not spoil the probe.
  TLeafStamp stamp = CurrentStamp(session);
  stamp.TableState = 0;
  // Example: CanInsertRecord probed key K at place P; an insert of K under the same stamp goes
  // straight to P, while a different key or a changed root page makes it search the tree.
  const bool probed = FProbed.Valid && FProbed.Stamp == stamp &&
                      std::memcmp(FProbed.Key.data(), key, FProbed.Key.size()) == 0;
  // The probe and the append point are dropped before the tree changes, so a failure during the
  // insert cannot leave them pointing at a stale place.
  FProbed.Valid = false;
  FAppend.Valid = false;
  Changed();
  if (probed) {
    // Only when the insert at the remembered place succeeds is that place kept as the append point
    // for the next probe.
    if (FTree->InsertLeafEntryAt(session, FProbed.Place, key, ref))
      KeepAppendPoint(session, key, ref, FProbed.Place);
  } else if (ProbesByPlace())
    FTree->InsertLeafEntryAfterEqualKeys(session, key, ref);
  else
    FTree->InsertLeafEntry(session, key, ref);
}

void TZDBBTreeRecordIndex::DeleteRecord(TZDBBaseCursor* Cursor) {
  CheckTree(20489);
  uint8_t ref[kRecordReferenceSize];
  StoreRecordReference(ref, Cursor->CurrentRecordID);
  const uint8_t* key = KeyOf(Cursor->CurrentRecordBuffer());
  bool deleted = false;
  // Unique and primary indexes whose keys hold whole values delete through DeleteUniqueEntry;
  // other indexes note the change and delete by key and reference, which also tells apart entries
  // with equal keys.
  if ((FIndexDef.Unique() || FIndexDef.Primary()) && ProbesByPlace()) {
    // Notes the change itself, after checking the leaf it remembers.
    deleted = DeleteUniqueEntry(Cursor->SessionID(), key, ref);
  } else {
    Changed();
    deleted = FTree->DeleteLeafEntry(Cursor->SessionID(), key, ref);
  }
  // A missing entry means index and table disagree; it is raised rather than ignored.
  if (!deleted) throw EZDBException(20027, "Index error: cannot delete entry. Entry not found");
}

void TZDBBTreeRecordIndex::UpdateRecord(TZDBBaseCursor* Cursor, bool BeforeNewRecordIsStored) {
  CheckTree(20490);
  // Nothing is done when the key bytes are the same or the key compares equal over all parts, so
  // an update that leaves the indexed columns alone costs no tree work.
  if (FKeyRef.SameKeyBytes(Cursor->EditRecordBuffer(), Cursor->CurrentRecordBuffer()) ||
      CompareRecordBuffersByIndex(Cursor->EditRecordBuffer(), Cursor->CurrentRecordBuffer(),
                                  FKeyRef.PartCount()) == 0)
    return;
  uint8_t ref[kRecordReferenceSize];
  StoreRecordReference(ref, Cursor->CurrentRecordID);
  Changed();
  // The call before the record is stored removes the entry keyed from the edit buffer; the call
  // after inserts the entry keyed from the current buffer, both under the same record reference,
  // so the pair of calls moves the entry.
  if (BeforeNewRecordIsStored) {
    if (!FTree->DeleteLeafEntry(Cursor->SessionID(), KeyOf(Cursor->EditRecordBuffer()), ref))
      throw EZDBException(20250, "Index error: cannot delete entry. Entry not found");
  } else {
    FTree->InsertLeafEntry(Cursor->SessionID(), KeyOf(Cursor->CurrentRecordBuffer()), ref);
  }
}

bool TZDBBTreeRecordIndex::ProbesByPlace() const {
  // A column stored cut in the keys may tie on its stored prefix where the values differ: the
  // probe then needs the search that reads whole values.
  for (const TZDBKeyPart& part : FKeyRef.Parts)
    if (part.AddedSize != 0) return false;
  // Only then may equal stored keys be taken as equal values, which the place-based probe, insert
  // and delete rely on.
  return true;
}

bool TZDBBTreeRecordIndex::CanInsertRecord(int32_t SessionID, const uint8_t* RecordBuffer) {
  // Non-unique indexes accept any key.
  if (!FIndexDef.Unique() && !FIndexDef.Primary()) return true;
  CheckTree(20126);
  // The search compares every key part, whatever count a caller left set.
  TCompareCountScope scope(FKeyRef, FKeyRef.PartCount());
  // The probe is dropped first, so a refusal or an exception leaves none for InsertRecord.
  FProbed.Valid = false;
  const uint8_t* key = KeyOf(RecordBuffer);
  if (!ProbesByPlace()) {
    TZDBKeyPath path;
    // With cut columns an equal search decides, and no place is kept for InsertRecord.
    return !FTree->FindByCondition(SessionID, true, key, scEqual, path);
  }
  // When the key falls after the kept append point its place comes from there without a tree
  // search; otherwise FindKeyPlace finds the place and answers true when the key is already
  // stored, which refuses the insert.
  if (!PlaceAfterAppendPoint(SessionID, key, FProbed.Place) &&
      FTree->FindKeyPlace(SessionID, key, FProbed.Place))
    return false;
  // Key, place and stamp are kept so the InsertRecord that follows can insert at that place.
  FProbed.Key.assign(key, key + FKeyRef.ShortKeySize());
  FProbed.Stamp = CurrentStamp(SessionID);
  FProbed.Stamp.TableState = 0;
  FProbed.Valid = true;
  return true;
}

bool TZDBBTreeRecordIndex::CanUpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer,
                                           const uint8_t* NewRecordBuffer) {
  // An unchanged key cannot clash with itself; a changed one is probed as a new insert, which also
  // leaves a probe for the insert that follows.
  if (FKeyRef.SameKeyBytes(OldRecordBuffer, NewRecordBuffer) ||
      CompareRecordBuffersByIndex(OldRecordBuffer, NewRecordBuffer, FKeyRef.PartCount()) == 0)
    return true;
  return CanInsertRecord(SessionID, NewRecordBuffer);
}

// An IndexFieldCount of zero or less, or above the part count, compares all parts; the old count
// is put back on return.
int32_t TZDBBTreeRecordIndex::CompareRecordBuffersByIndex(const uint8_t* Buffer1,
                                                          const uint8_t* Buffer2,
                                                          int32_t IndexFieldCount) {
  TCompareCountScope scope(FKeyRef, IndexFieldCount);
  return FKeyRef.CompareRecordBuffers(Buffer1, Buffer2);
}

// Integer division: a page data size of 4000 with 40 bytes per key plus node reference gives 100
// entries.
int32_t TZDBBTreeRecordIndex::GetMaxEntriesPerPage() {
  return PageManager()->PageDataSize() /
         (FKeyRef.ShortKeySize() + btree_format::kNodeReferenceSize);
}

// --- Positions and navigation ----------------------------------------------------------------

bool TZDBBTreeRecordIndex::GetIndexPosition(int32_t SessionID, const TZDBPageItemID& RecordID,
                                            const uint8_t* RecordBuffer,
                                            TZDBKeyPath& IndexPosition) {
  CheckTree(20124);
  IndexPosition.Clear();
  uint8_t ref[kRecordReferenceSize];
  StoreRecordReference(ref, RecordID);
  // Both key and record reference must match, so among records with equal keys this finds the
  // record's own entry.
  return FTree->FindEntry(SessionID, KeyOf(RecordBuffer), ref, IndexPosition);
}

bool TZDBBTreeRecordIndex::GetIndexPositionNear(int32_t SessionID, const TZDBPageItemID& RecordID,
                                                const uint8_t* RecordBuffer,
                                                TZDBKeyPath& IndexPosition) {
  CheckTree(20124);
  uint8_t ref[kRecordReferenceSize];
  StoreRecordReference(ref, RecordID);
  // The path is passed as it stands, not cleared as in GetIndexPosition, so FindEntryFrom gets the
  // position the caller already holds.
  return FTree->FindEntryFrom(SessionID, KeyOf(RecordBuffer), ref, IndexPosition);
}

int32_t TZDBBTreeRecordIndex::CompareRecordPositionsInIndex(const TZDBKeyPath* RecordPosition1,
                                                            const TZDBKeyPath* RecordPosition2) {
  if (RecordPosition1 == nullptr) throw EZDBException(10384, "Nil pointer occured");
  if (RecordPosition2 == nullptr) throw EZDBException(10385, "Nil pointer occured");
  return RecordPosition1->Compare(*RecordPosition2);
}

// Uses the current stamp, so leaf references filled under another stamp are not reused.
TZDBPageItemID TZDBBTreeRecordIndex::ReferenceAt(int32_t SessionID, const TZDBKeyPath& Position) {
  return ReferenceAt(SessionID, Position, CurrentStamp(SessionID));
}

TZDBPageItemID TZDBBTreeRecordIndex::ReferenceAt(int32_t SessionID, const TZDBKeyPath& Position,
                                                 const TLeafStamp& stamp) {
  // FLeafReferences holds the references of one leaf, tagged with its page and stamp; Filled tells
  // whether Ids holds them yet.
  TLeafReferences& lr = FLeafReferences;
  // A path outside 1..kMaxLevels levels skips the cache and is read from the tree directly.
  const bool in_range = Position.Count > 0 && Position.Count <= TZDBKeyPath::kMaxLevels;
  if (in_range) {
    const TZDBKeyPathItem& item = Position.Items[Position.Count - 1];
    const bool same = lr.PageNo == item.PageNo && lr.Stamp == stamp;
    // Example: walking a 50-entry leaf, the first entry reads one reference, the second fills Ids
    // with all 50, and entries 3 to 50 come from Ids without reading the page.
    if (same && lr.Filled) {
      // An entry number outside the filled leaf is refused before indexing Ids.
      if (item.EntryNo < 0 || item.EntryNo >= static_cast<int32_t>(lr.Ids.size()))
        throw EZDBException(20068, "Index error: invalid position");
      return lr.Ids[static_cast<size_t>(item.EntryNo)];
    }
    TZDBBTreePagePtr leaf = FTree->GetLeafPage(SessionID, Position, 20068);
    if (!same) {
      // A first visit: a lookup reads one reference; only a second entry of the same leaf
      // (a walk) pays for reading all of them.
      lr.PageNo = item.PageNo;
      lr.Filled = false;
      lr.Stamp = stamp;
      return LoadRecordReference(leaf->GetPReference(item.EntryNo));
    }
    const int32_t count = leaf->EntryCount();
    lr.Ids.resize(static_cast<size_t>(count));
    // Entries are of one size: the references lie a fixed stride apart.
    if (count > 0) {
      const uint8_t* ref = leaf->GetPReference(0);
      const size_t stride = static_cast<size_t>(leaf->EntrySize());
      for (int32_t i = 0; i < count; ++i, ref += stride)
        lr.Ids[static_cast<size_t>(i)] = LoadRecordReference(ref);
    }
    lr.Filled = true;
    return lr.Ids[static_cast<size_t>(item.EntryNo)];
  }
  TZDBBTreePagePtr leaf = FTree->GetLeafPage(SessionID, Position, 20068);
  return LoadRecordReference(leaf->GetPReference(Position.Items[Position.Count - 1].EntryNo));
}

bool TZDBBTreeRecordIndex::StepPositionUntil(
    int32_t SessionID, TZDBIndexPositionCache& Cache, int32_t TableState, bool GoForward,
    const std::function<bool(const TZDBPageItemID&)>& Accept, TZDBPageItemID& RecordID) {
  CheckTree(20123);
  // The kept position is used only while it belongs to this index and was taken under the given
  // table state and the current change generation; otherwise the cache is dropped and the caller
  // must find the position another way.
  if (Cache.IndexID != FIndexDef.ObjectID() || Cache.TableState != TableState ||
      Cache.ChangeGeneration != ChangeGeneration() || Cache.Position.Count <= 0) {
    Cache.Invalidate();
    return false;
  }
  TZDBKeyPath path;
  // A copy is moved, so the cache keeps its old position until an entry is accepted.
  path.Assign(Cache.Position);
  TZDBBTreePagePtr leaf;
  int32_t leaf_no = -1;
  for (;;) {
    const bool moved = GoForward ? FTree->NextPosition(SessionID, path, 20069, 20070)
                                 : FTree->PriorPosition(SessionID, path, 20069, 20071);
    // Past either end of the index the cache is dropped.
    if (!moved) {
      Cache.Invalidate();
      return false;
    }
    const TZDBKeyPathItem& item = path.Items[path.Count - 1];
    // The leaf is fetched again only when the step crosses to another page; the old one is
    // released first, so at most one leaf is held.
    if (item.PageNo != leaf_no) {
      leaf.reset();
      leaf = FTree->GetLeafPage(SessionID, path, 20068);
      leaf_no = item.PageNo;
    } else if (item.EntryNo >= leaf->EntryCount()) {
      throw EZDBException(20068, "Index error: invalid position");
    }
    const TZDBPageItemID id = LoadRecordReference(leaf->GetPReference(item.EntryNo));
    // Rejected entries are passed over; the loop steps on until Accept takes one or the index
    // ends.
    if (!Accept(id)) continue;
    Cache.Position.Assign(path);
    Cache.RecordID = id;
    RecordID = id;
    return true;
  }
}

void TZDBBTreeRecordIndex::StepKeptPosition(int32_t SessionID, TZDBNavigationInfo& NavigationInfo,
                                            TZDBIndexPositionCache& Cache, int32_t TableState,
                                            uint64_t Generation) {
  if (NavigationInfo.GetRecordMode == grmCurrent)
    throw EZDBException(20053, "Invalid 'get record' mode for index: grmCurrent");
  CheckTree(20123);
  const bool forward = NavigationInfo.GetRecordMode == grmNext;
  TZDBKeyPath& path = Cache.Position;
  // Not trusted while it moves: a step that fails leaves it unused.
  Cache.IndexID = -1;
  bool moved;
  // The leaf level of the kept path, or null when the path's depth is out of range.
  TZDBKeyPathItem* leaf = path.Count > 0 && path.Count <= TZDBKeyPath::kMaxLevels
                              ? &path.Items[path.Count - 1]
                              : nullptr;
  // Along the leaf the step is an entry number; past its ends the tree moves the path.
  if (leaf != nullptr && (forward ? leaf->EntryNo < leaf->EntryCount - 1 : leaf->EntryNo >= 1)) {
    // Example: with EntryCount 10, EntryNo 8 steps forward to 9 here, while at EntryNo 9
    // NextPosition moves the path to the next leaf.
    leaf->EntryNo += forward ? 1 : -1;
    moved = true;
  } else {
    moved = forward ? FTree->NextPosition(SessionID, path, 20069, 20070)
                    : FTree->PriorPosition(SessionID, path, 20069, 20071);
  }
  // At either end the cache is made usable again for this index, and the answer is EOF or BOF with
  // the flag of that end set.
  if (!moved) {
    Cache.IndexID = FIndexDef.ObjectID();
    NavigationInfo.GetRecordResult = forward ? grrEOF : grrBOF;
    NavigationInfo.LastPosition = forward;
    NavigationInfo.FirstPosition = !forward;
    return;
  }
  // Built from the caller's TableState and Generation; ReferenceAt stores this stamp with the
  // leaf, so the next step in the same leaf can match it.
  const TLeafStamp stamp{SessionID, TableState, FChangeCount, Generation, FIndexDef.RootPageNo()};
  NavigationInfo.GetRecordResult = grrOK;
  NavigationInfo.FirstPosition = false;
  NavigationInfo.LastPosition = false;
  // Along a leaf whose references are at hand the entry names its record directly.
  const TLeafReferences& lr = FLeafReferences;
  const TZDBKeyPathItem& item = path.Items[path.Count - 1];
  if (lr.Filled && lr.PageNo == item.PageNo && item.EntryNo >= 0 &&
      item.EntryNo < static_cast<int32_t>(lr.Ids.size()) && lr.Stamp == stamp)
    NavigationInfo.RecordID = lr.Ids[static_cast<size_t>(item.EntryNo)];
  else
    NavigationInfo.RecordID = ReferenceAt(SessionID, path, stamp);
  // The record is read as grmCurrent at the chosen RecordID, and the caller's mode is put back so
  // the next call steps the same way.
  const TZDBGetRecordMode mode = NavigationInfo.GetRecordMode;
  NavigationInfo.GetRecordMode = grmCurrent;
  TableData()->RecordManager()->ReadRecordInRun(SessionID, NavigationInfo, Generation);
  NavigationInfo.GetRecordMode = mode;
  // The cache is made valid again only after the record is read, with the state it was read under.
  Cache.IndexID = FIndexDef.ObjectID();
  Cache.TableState = TableState;
  Cache.ChangeGeneration = Generation;
  Cache.RecordID = NavigationInfo.RecordID;
}

void TZDBBTreeRecordIndex::AnswerAt(int32_t SessionID, TZDBNavigationInfo& NavigationInfo,
                                    const TZDBKeyPath& Position,
                                    TZDBIndexPositionCache* IndexPositionCache,
                                    int32_t TableState) {
  NavigationInfo.GetRecordResult = grrOK;
  NavigationInfo.FirstPosition = false;
  NavigationInfo.LastPosition = false;
  // The reference is read under the current stamp.
  NavigationInfo.RecordID = ReferenceAt(SessionID, Position);
  const TZDBGetRecordMode mode = NavigationInfo.GetRecordMode;
  NavigationInfo.GetRecordMode = grmCurrent;
  TableData()->RecordManager()->ReadRecordInRun(SessionID, NavigationInfo, ChangeGeneration());
  NavigationInfo.GetRecordMode = mode;
  // The cache takes a copy of Position, so later moves of the caller's path do not change it.
  if (IndexPositionCache != nullptr) {
    IndexPositionCache->IndexID = FIndexDef.ObjectID();
    IndexPositionCache->TableState = TableState;
    IndexPositionCache->ChangeGeneration = ChangeGeneration();
    IndexPositionCache->RecordID = NavigationInfo.RecordID;
    IndexPositionCache->Position.Assign(Position);
  }
}

void TZDBBTreeRecordIndex::GetRecordBuffer(int32_t SessionID, TZDBNavigationInfo& NavigationInfo,
                                           TZDBIndexPositionCache* IndexPositionCache,
                                           int32_t TableState) {
  if (NavigationInfo.GetRecordMode == grmCurrent)
    throw EZDBException(20053, "Invalid 'get record' mode for index: grmCurrent");
  CheckTree(20123);
  const bool forward = NavigationInfo.GetRecordMode == grmNext;
  // FirstPosition or LastPosition set means start at that end rather than step from the current
  // record.
  const bool at_end = NavigationInfo.FirstPosition || NavigationInfo.LastPosition;
  const uint64_t generation = ChangeGeneration();
  if (!at_end && IndexPositionCache != nullptr &&
      IndexPositionCache->IndexID == FIndexDef.ObjectID() &&
      IndexPositionCache->RecordID == NavigationInfo.RecordID &&
      IndexPositionCache->TableState == TableState &&
      IndexPositionCache->ChangeGeneration == generation &&
      IndexPositionCache->Position.Count > 0) {
    // The kept position is stepped where it lies (a path is a few hundred bytes to set up and
    // copy).
    StepKeptPosition(SessionID, NavigationInfo, *IndexPositionCache, TableState, generation);
    return;
  }
  TZDBKeyPath path;
  if (at_end) {
    // FirstPosition wins when both flags are set; the mode does not choose the end.
    const bool found = NavigationInfo.FirstPosition ? FTree->GetFirstPosition(SessionID, path)
                                                    : FTree->GetLastPosition(SessionID, path);
    // An empty index answers grrError, not EOF or BOF.
    if (!found) {
      NavigationInfo.GetRecordResult = grrError;
      return;
    }
  } else {
    // The current record's place, found from its values.
    if (!GetIndexPosition(SessionID, NavigationInfo.RecordID, NavigationInfo.RecordBuffer, path)) {
      // A current record with no entry in the index also answers grrError.
      NavigationInfo.GetRecordResult = grrError;
      return;
    }
    const bool moved = forward ? FTree->NextPosition(SessionID, path, 20069, 20070)
                               : FTree->PriorPosition(SessionID, path, 20069, 20071);
    // Stepping past the end answers EOF, past the start BOF, with the flag of that end set.
    if (!moved) {
      NavigationInfo.GetRecordResult = forward ? grrEOF : grrBOF;
      NavigationInfo.LastPosition = forward;
      NavigationInfo.FirstPosition = !forward;
      return;
    }
  }
  AnswerAt(SessionID, NavigationInfo, path, IndexPositionCache, TableState);
}

void TZDBBTreeRecordIndex::GetClosestRecordBuffer(int32_t SessionID,
                                                  TZDBNavigationInfo& NavigationInfo,
                                                  TZDBIndexPositionCache* IndexPositionCache,
                                                  int32_t TableState) {
  CheckTree(20293);
  const bool forward = NavigationInfo.GetRecordMode == grmNext;
  // The record is gone; its key and reference still say where it stood, also among records
  // with the same key.
  TZDBKeyPath path;
  TCompareCountScope scope(FKeyRef, FKeyRef.PartCount());
  uint8_t ref[kRecordReferenceSize];
  StoreRecordReference(ref, NavigationInfo.RecordID);
  // The search runs in the mode's direction: forward for grmNext, backward for any other mode.
  const bool found =
      FTree->FindNearestEntry(SessionID, KeyOf(NavigationInfo.RecordBuffer), ref, forward, path);
  // No entry that way gives EOF or BOF.
  if (!found) {
    NavigationInfo.GetRecordResult = forward ? grrEOF : grrBOF;
    NavigationInfo.LastPosition = forward;
    NavigationInfo.FirstPosition = !forward;
    return;
  }
  AnswerAt(SessionID, NavigationInfo, path, IndexPositionCache, TableState);
}

bool TZDBBTreeRecordIndex::RecordIDAtEntryNumbers(int32_t SessionID, TZDBKeyPath& Position,
                                                  TZDBPageItemID& RecordID) {
  CheckTree(20487);
  // False when the entry numbers name no path in the tree; RecordID is then left as it was.
  if (!FTree->FillPathByEntryNumbers(SessionID, Position)) return false;
  // One reference: entries a bitmap names are seldom neighbours, so the leaf's references are
  // not all read as for a walk.
  TZDBBTreePagePtr leaf = FTree->GetLeafPage(SessionID, Position, 20068);
  RecordID = LoadRecordReference(leaf->GetPReference(Position.Items[Position.Count - 1].EntryNo));
  return true;
}

void TZDBBTreeRecordIndex::GetRecordIDByIndexPosition(int32_t SessionID,
                                                      const TZDBKeyPath& IndexPos,
                                                      TZDBPageItemID& RecordID) {
  CheckTree(20487);
  if (IndexPos.Count <= 0 || IndexPos.Count > TZDBKeyPath::kMaxLevels)
    throw EZDBException(20068, "Index error: invalid position");
  // Only the path's entry numbers are used; page numbers are taken from the tree itself, starting
  // at the root.
  TZDBBTreePagePtr page = FTree->GetRootPage(SessionID);
  // Example: a two-level path with entries 3 and 7 reads child 3 of the root, then the reference
  // of entry 7 in that leaf.
  for (int32_t level = 0;; ++level) {
    const int32_t entry = IndexPos.Items[level].EntryNo;
    // Each level's entry must lie within its page; a leaf must be the path's last level and an
    // inner page must have a level after it, else the position is refused.
    if (entry < 0 || entry >= page->EntryCount())
      throw EZDBException(20068, "Index error: invalid position");
    if (page->IsLeaf()) {
      if (level != IndexPos.Count - 1) throw EZDBException(20068, "Index error: invalid position");
      RecordID = LoadRecordReference(page->GetPReference(entry));
      return;
    }
    if (level + 1 >= IndexPos.Count) throw EZDBException(20068, "Index error: invalid position");
    const int32_t child = page->ChildPageNo(entry);
    page = FTree->GetPage(SessionID, child);
  }
}

// --- Record numbers --------------------------------------------------------------------------

int64_t TZDBBTreeRecordIndex::WalkRecNoByRecordID(int32_t SessionID, const TZDBPageItemID& RecordID,
                                                  const uint8_t* RecordBuffer) {
  TZDBKeyPath path;
  // -1 when the record has no entry in the index.
  if (!GetIndexPosition(SessionID, RecordID, RecordBuffer, path)) return -1;
  const TZDBKeyPathItem& leaf = path.Items[path.Count - 1];
  // Record numbers count from 1: the entry's place in its leaf plus the entries of all leaves to
  // its left. Example: entry 4 after leaves of 100 and 80 entries gives 5 + 100 + 80 = 185.
  int64_t result = leaf.EntryNo + 1;
  int32_t left = FTree->GetPage(SessionID, leaf.PageNo)->LeftPageNo();
  int64_t guard = 0;
  while (left != -1) {
    TZDBBTreePagePtr page = FTree->GetPage(SessionID, left);
    result += page->EntryCount();
    left = page->LeftPageNo();
    // The guard stops a leaf chain that loops instead of ending at -1.
    if (++guard > INT32_MAX) throw EZDBException(20491, "Index error: broken leaf chain");
  }
  return result;
}

TZDBPageItemID TZDBBTreeRecordIndex::WalkRecordIDByRecNo(int32_t SessionID, int64_t RecNo) {
  TZDBKeyPath path;
  if (!FTree->GetFirstPosition(SessionID, path))
    throw EZDBException(20074, "Cannot retrieve record from empty index");
  // RecNo below 1 is refused with the same code as one past the end.
  if (RecNo < 1) throw EZDBException(20075, "Cannot set RecNo greater than RecordCount");
  int32_t page_no = path.Items[path.Count - 1].PageNo;
  int64_t before = 0;
  int64_t guard = 0;
  while (page_no != -1) {
    TZDBBTreePagePtr page = FTree->GetPage(SessionID, page_no);
    // Example: leaves of 100 and 80 entries and RecNo 150: the first leaf holds 1 to 100, so the
    // walk goes on with 100 before; the second holds 101 to 180, and its entry 150 - 100 - 1 = 49
    // is read.
    if (RecNo <= before + page->EntryCount())
      return LoadRecordReference(page->GetPReference(static_cast<int32_t>(RecNo - before - 1)));
    before += page->EntryCount();
    page_no = page->RightPageNo();
    if (++guard > INT32_MAX) throw EZDBException(20492, "Index error: broken leaf chain");
  }
  // The chain ended before RecNo was reached.
  throw EZDBException(20075, "Cannot set RecNo greater than RecordCount");
}

void TZDBBTreeRecordIndex::BuildLeafCounts(int32_t SessionID) {
  TLeafCounts& lc = FLeafCounts;
  // Marked invalid first, so an exception during the walk leaves no half-built counts in use.
  lc.Valid = false;
  lc.PageNos.clear();
  lc.Before.clear();
  lc.IndexOfPage.clear();
  TZDBKeyPath path;
  int64_t total = 0;
  if (FTree->GetFirstPosition(SessionID, path)) {
    int32_t page_no = path.Items[path.Count - 1].PageNo;
    int32_t expected_left = -1;
    while (page_no != -1) {
      TZDBBTreePagePtr page = FTree->GetPage(SessionID, page_no);
      // Each page must be a leaf, link back to the page before it and not have been seen before; a
      // repeat or a broken link raises instead of looping.
      if (!page->IsLeaf() || page->LeftPageNo() != expected_left ||
          !lc.IndexOfPage.emplace(page_no, static_cast<int32_t>(lc.PageNos.size())).second)
        throw EZDBException(20482, "Index error: broken leaf chain");
      lc.PageNos.push_back(page_no);
      // Before holds the entries on all leaves left of each leaf. Example: leaves of 3, 5 and 2
      // entries give Before = {0, 3, 8, 10}.
      lc.Before.push_back(total);
      total += page->EntryCount();
      expected_left = page_no;
      page_no = page->RightPageNo();
    }
  }
  // The closing total makes Before one longer than PageNos, so Before.back() is the entry count, 0
  // for an empty tree.
  lc.Before.push_back(total);
  lc.Stamp = CurrentStamp(SessionID);
  lc.Valid = true;
  ++lc.Builds;
}

TZDBBTreeRecordIndex::TLeafCounts& TZDBBTreeRecordIndex::LeafCounts(int32_t SessionID) {
  const TLeafCounts& lc = FLeafCounts;
  // Rebuilt when never built, marked invalid, or built under a stamp that no longer matches.
  if (!lc.Valid || !(lc.Stamp == CurrentStamp(SessionID))) BuildLeafCounts(SessionID);
  return FLeafCounts;
}

int64_t TZDBBTreeRecordIndex::GetRecNoByRecordID(int32_t SessionID, const TZDBPageItemID& RecordID,
                                                 const uint8_t* RecordBuffer) {
  TZDBKeyPath path;
  if (!GetIndexPosition(SessionID, RecordID, RecordBuffer, path)) return -1;
  const TZDBKeyPathItem& leaf = path.Items[path.Count - 1];
  // A mismatch on the first attempt marks the counts invalid and the second rebuilds them; a
  // mismatch after a fresh build raises.
  for (int attempt = 0; attempt < 2; ++attempt) {
    TLeafCounts& lc = LeafCounts(SessionID);
    auto it = lc.IndexOfPage.find(leaf.PageNo);
    // The leaf must be known with the entry count the descent just saw; otherwise the counts
    // are stale in a way the stamps did not show, and are built again.
    if (it != lc.IndexOfPage.end() &&
        lc.Before[it->second + 1] - lc.Before[it->second] == leaf.EntryCount)
      return lc.Before[it->second] + leaf.EntryNo + 1;
    lc.Valid = false;
  }
  throw EZDBException(20493, "Index error: broken leaf chain");
}

TZDBPageItemID TZDBBTreeRecordIndex::GetRecordIDByRecNo(int32_t SessionID, int64_t RecNo) {
  CheckTree(20486);
  for (int attempt = 0; attempt < 2; ++attempt) {
    TLeafCounts& lc = LeafCounts(SessionID);
    const int64_t total = lc.Before.back();
    // An empty index raises before RecNo is checked.
    if (total == 0) throw EZDBException(20074, "Cannot retrieve record from empty index");
    if (RecNo < 1 || RecNo > total)
      throw EZDBException(20075, "Cannot set RecNo greater than RecordCount");
    // The last leaf with fewer entries before it than RecNo.
    auto it = std::upper_bound(lc.Before.begin(), lc.Before.end() - 1, RecNo - 1);
    // Example: Before = {0, 3, 8, 10} and RecNo 6: upper_bound over {0, 3, 8} for 5 finds 8, so
    // idx is 1 and entry 6 - 3 - 1 = 2 of the second leaf is read; RecNo 3 looks for 2, finds 3,
    // and reads entry 2 of the first leaf.
    const size_t idx = static_cast<size_t>(it - lc.Before.begin()) - 1;
    const int64_t count = lc.Before[idx + 1] - lc.Before[idx];
    TZDBBTreePagePtr page = FTree->GetPage(SessionID, lc.PageNos[idx]);
    // The page must still be a leaf with the counted entries; otherwise the counts are stale
    // though the stamp matched, and the second attempt rebuilds them.
    if (page->IsLeaf() && page->EntryCount() == count)
      return LoadRecordReference(
          page->GetPReference(static_cast<int32_t>(RecNo - lc.Before[idx] - 1)));
    lc.Valid = false;
  }
  throw EZDBException(20494, "Index error: broken leaf chain");
}

int64_t TZDBBTreeRecordIndex::EntryCount(int32_t SessionID) {
  CheckTree(20488);
  // Read from the leaf counts, rebuilt first when stale.
  return LeafCounts(SessionID).Before.back();
}

// --- Distinct --------------------------------------------------------------------------------

void TZDBBTreeRecordIndex::ApplyDistinctToRecordBitmap(int32_t SessionID, TZDBRecordBitmap* Bitmap,
                                                       int32_t DistinctFieldCount) {
  if (Bitmap == nullptr) throw EZDBException(20076, "Pointer is nil");
  CheckTree(20485);
  // Entries are duplicates when their first DistinctFieldCount key parts compare equal; zero or
  // too many means all parts.
  TCompareCountScope scope(FKeyRef, DistinctFieldCount);
  TZDBKeyPath path;
  // An empty index leaves the bitmap as it is.
  if (!FTree->GetFirstPosition(SessionID, path)) return;
  const int32_t id = FIndexDef.ObjectID();
  std::vector<uint8_t> rep_key(static_cast<size_t>(FKeyRef.ShortKeySize()));
  uint8_t rep_ref[kRecordReferenceSize];
  std::vector<uint8_t> key(static_cast<size_t>(FKeyRef.ShortKeySize()));
  uint8_t ref[kRecordReferenceSize];
  bool have_rep = false;
  do {
    // continue in this do-while still runs NextPosition, so an entry already hidden is passed over
    // and never becomes the representative.
    if (!Bitmap->IsRecordVisible(id, path)) continue;
    {
      // Key and reference are copied out so the leaf is released before comparing and hiding.
      TZDBBTreePagePtr leaf = FTree->GetLeafPage(SessionID, path, 20068);
      const int32_t e = path.Items[path.Count - 1].EntryNo;
      std::memcpy(key.data(), leaf->GetPKey(e), key.size());
      std::memcpy(ref, leaf->GetPReference(e), kRecordReferenceSize);
    }
    // Entries come in key order, so equal keys are neighbours: of visible keys A, A, B, B, B the
    // first A and the first B stay and the rest are hidden.
    if (have_rep &&
        FKeyRef.CompareShortKeys(key.data(), rep_key.data(), true, SessionID, ref, rep_ref) == 0) {
      Bitmap->HideRecord(id, path);
    } else {
      rep_key = key;
      std::memcpy(rep_ref, ref, kRecordReferenceSize);
      have_rep = true;
    }
  } while (FTree->NextPosition(SessionID, path, 20069, 20070));
}

// --- Key searches ----------------------------------------------------------------------------

bool TZDBBTreeRecordIndex::FindByKey(int32_t SessionID, const TZDBKeySearchCondition& Condition,
                                     TZDBSearchCondition Operator, int32_t KeyFieldCount,
                                     bool PartialCompare, bool First, TZDBKeyPath& Position) {
  // Only scNone may search without key values.
  if (Condition.KeyRecordBuffer == nullptr && Operator != scNone)
    throw EZDBException(20483, "Index error: key search without key values");
  TCompareCountScope scope(FKeyRef, KeyFieldCount);
  const uint8_t* key = nullptr;
  if (Condition.KeyRecordBuffer != nullptr) {
    key = KeyOf(Condition.KeyRecordBuffer);
    // The partial setting holds only for this search; the scope clears it on return.
    FKeyRef.SetPartialCompare(Condition.KeyRecordBuffer, PartialCompare);
  }
  return FTree->FindByCondition(SessionID, First, key, Operator, Position);
}

bool TZDBBTreeRecordIndex::FindRecord(int32_t SessionID, bool Restart, bool GoForward,
                                      const TZDBKeySearchCondition* StartScanCondition,
                                      const TZDBKeySearchCondition* EndScanCondition,
                                      const uint8_t* RecordBuffer, TZDBPageItemID& RecordID,
                                      TZDBIndexSearchInfo* SearchInfo) {
  if (SearchInfo == nullptr) throw EZDBException(20077, "Pointer is nil");
  // Restart is allowed only before the search has started, so a restart always comes with a first
  // call.
  if (Restart && SearchInfo->Started) throw EZDBException(20078, "Index error: invalid params");
  CheckTree(20484);
  const bool first_call = !SearchInfo->Started;
  TZDBKeyPath& position = SearchInfo->Position;
  // A restart returns the entry it finds; every other call moves one entry from where it starts.
  bool step = !Restart;
  if (Restart || first_call) {
    if (StartScanCondition != nullptr) {
      // The start condition is searched with First set to the scan direction.
      if (!FindByKey(SessionID, *StartScanCondition, StartScanCondition->Condition,
                     StartScanCondition->KeyFieldCount, StartScanCondition->PartialCompare,
                     GoForward, position))
        return false;
      // On a first call that is not a restart, the scan goes on from the caller's current record.
      if (!Restart) {
        TZDBKeyPath current;
        if (!GetIndexPosition(SessionID, RecordID, RecordBuffer, current)) return false;
        const int32_t cmp = current.Compare(position);
        if (GoForward ? cmp < 0 : cmp > 0) {
          // The current record lies before the found entry: step back once so that the step
          // below lands on it (or do not step when the found entry is the first one).
          TZDBKeyPath back;
          back.Assign(position);
          const bool moved = GoForward ? FTree->PriorPosition(SessionID, back, 20069, 20071)
                                       : FTree->NextPosition(SessionID, back, 20069, 20070);
          if (moved)
            position.Assign(back);
          else
            step = false;
        } else {
          // The current record is at or past the found entry: the step below moves past it.
          position.Assign(current);
        }
      }
    } else if (Restart) {
      // With no start condition a restart begins at the end the direction starts from, and that
      // entry is returned.
      if (!(GoForward ? FTree->GetFirstPosition(SessionID, position)
                      : FTree->GetLastPosition(SessionID, position)))
        return false;
    } else {
      // Otherwise the scan continues from the current record's entry.
      if (!GetIndexPosition(SessionID, RecordID, RecordBuffer, position)) return false;
    }
    // The end bound is found once, on the first call, by searching the end condition (or the start
    // one) against the scan direction, with the start condition's PartialCompare.
    if (first_call && StartScanCondition != nullptr) {
      const TZDBKeySearchCondition& end =
          EndScanCondition != nullptr ? *EndScanCondition : *StartScanCondition;
      auto end_position = std::make_unique<TZDBKeyPath>();
      // No entry matching the end bound means the scan answers false and does not start.
      if (!FindByKey(SessionID, end, end.Condition, end.KeyFieldCount,
                     StartScanCondition->PartialCompare, !GoForward, *end_position))
        return false;
      SearchInfo->EndPosition = std::move(end_position);
    }
  }
  if (step) {
    const bool moved = GoForward ? FTree->NextPosition(SessionID, position, 20069, 20070)
                                 : FTree->PriorPosition(SessionID, position, 20069, 20071);
    // No entry left in that direction ends the scan.
    if (!moved) return false;
  }
  if (SearchInfo->EndPosition) {
    const int32_t cmp = CompareRecordPositionsInIndex(&position, SearchInfo->EndPosition.get());
    // An entry beyond the end bound in the scan direction ends the scan.
    if (GoForward ? cmp > 0 : cmp < 0) return false;
  }
  RecordID = ReferenceAt(SessionID, position);
  // Started is set only on a call that answers a record, so a first call that finds nothing can be
  // made again.
  if (first_call) {
    SearchInfo->Direction = GoForward;
    SearchInfo->Started = true;
  }
  return true;
}

void TZDBBTreeRecordIndex::CollectRange(int32_t SessionID,
                                        const TZDBKeySearchCondition& StartScanCondition,
                                        const TZDBKeySearchCondition* EndScanCondition,
                                        std::vector<TZDBPageItemID>& IDs) {
  CheckTree(20484);
  TZDBKeyPath position;
  // The range begins at the start condition's first match; none leaves IDs unchanged.
  if (!FindByKey(SessionID, StartScanCondition, StartScanCondition.Condition,
                 StartScanCondition.KeyFieldCount, StartScanCondition.PartialCompare, true,
                 position))
    return;
  const TZDBKeySearchCondition& bound =
      EndScanCondition != nullptr ? *EndScanCondition : StartScanCondition;
  TZDBKeyPath end;
  // It ends at the bound condition's last match, searched with the start's PartialCompare.
  if (!FindByKey(SessionID, bound, bound.Condition, bound.KeyFieldCount,
                 StartScanCondition.PartialCompare, false, end))
    return;
  if (position.Count <= 0 || position.Count > TZDBKeyPath::kMaxLevels)
    throw EZDBException(20068, "Index error: invalid position");
  // item is the leaf level of position; it is moved to the leaf's last entry for the check below
  // and then put back.
  TZDBKeyPathItem& item = position.Items[position.Count - 1];
  while (position.Compare(end) <= 0) {
    const int32_t first = item.EntryNo;
    // The whole rest of the leaf when its last entry is still within the range; else the
    // range ends on this leaf (the levels above are the same), at the end's entry.
    item.EntryNo = item.EntryCount - 1;
    const bool whole = position.Compare(end) <= 0;
    // Example: entries 0 to 9, first 6 and the end at entry 8 of this leaf: entry 9 compares past
    // the end, so entries 6 to 8 are read and collection stops.
    const int32_t last = whole ? item.EntryNo : end.Items[end.Count - 1].EntryNo;
    item.EntryNo = first;
    {
      TZDBBTreePagePtr leaf = FTree->GetLeafPage(SessionID, position, 20068);
      // The end's entry is checked against the leaf actually read.
      if (last >= leaf->EntryCount()) throw EZDBException(20068, "Index error: invalid position");
      // Entries are of one size: the references lie a fixed stride apart.
      const uint8_t* ref = leaf->GetPReference(first);
      const size_t stride = static_cast<size_t>(leaf->EntrySize());
      for (int32_t e = first; e <= last; ++e, ref += stride)
        IDs.push_back(LoadRecordReference(ref));
    }
    if (!whole) return;
    // Example: a leaf of 10 entries entered at 6 with the end on a later leaf: entries 6 to 9 are
    // read, EntryNo is set to 9 and NextPosition moves to the next leaf's first entry.
    item.EntryNo = last;
    // The index ends inside the range.
    if (!FTree->NextPosition(SessionID, position, 20069, 20070)) return;
  }
}

// Only the first condition decides: greater or greater-equal gives -1, lower or lower-equal gives
// 1, any other 0; the second argument is not read.
int32_t TZDBBTreeRecordIndex::CompareConditions(TZDBSearchCondition Condition1,
                                                TZDBSearchCondition) {
  if (Condition1 == scGreater || Condition1 == scGreaterEqual) return -1;
  if (Condition1 == scLower || Condition1 == scLowerEqual) return 1;
  return 0;
}

int64_t TZDBBTreeRecordIndex::GetApproxRangeRecordCount(
    int32_t SessionID, int64_t TableRecordCount, const TZDBKeySearchCondition& RangeCondition1,
    const TZDBKeySearchCondition& RangeCondition2) {
  CheckTree(20125);
  // RangeCondition1 is the low bound only when it is a greater-type condition; otherwise
  // RangeCondition2 is taken as low.
  const bool first_is_low =
      CompareConditions(RangeCondition1.Condition, RangeCondition2.Condition) < 0;
  const TZDBKeySearchCondition& low = first_is_low ? RangeCondition1 : RangeCondition2;
  const TZDBKeySearchCondition& high = first_is_low ? RangeCondition2 : RangeCondition1;
  TZDBKeyPath p1, p2;
  // The low bound's first match and the high bound's last match; either missing means no records.
  if (!FindByKey(SessionID, low, low.Condition, low.KeyFieldCount, false, true, p1)) return 0;
  if (!FindByKey(SessionID, high, high.Condition, high.KeyFieldCount, false, false, p2)) return 0;
  // Bounds that cross leave the range empty; bounds that meet hold at least one record.
  if (CompareRecordPositionsInIndex(&p1, &p2) > 0) return 0;
  // Example: positions differing by 0.15 with TableRecordCount 1000 give an estimate of 150.
  const double span = p2.GetApproxRecNoInPercents() - p1.GetApproxRecNoInPercents();
  const double estimate = std::nearbyint(span * static_cast<double>(TableRecordCount));
  // Meeting bounds hold a record, so an estimate of 1 or less, or not a number, answers 1; one
  // above the table's count is capped to it.
  if (!(estimate > 1)) return 1;
  if (estimate > static_cast<double>(TableRecordCount)) return TableRecordCount;
  return static_cast<int64_t>(estimate);
}

}  // namespace veltra
