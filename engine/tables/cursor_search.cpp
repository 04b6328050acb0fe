// The restricted search of a cursor: gathers the conditions of the view and of the request,
// merges the index conditions, chooses between a full scan and an index range scan by a page
// cost estimate, runs it and either answers the first passing record in the cursor's order,
// marks every passing record in the cursor's bitmap, or collects them all (for a statement that
// changes them). Runs under the table data's lock.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/core/zdb_exception.h"
#include "engine/tables/base_record_manager.h"
#include "engine/tables/cursor.h"
#include "engine/tables/database_data.h"
#include "engine/tables/field_manager.h"
#include "engine/tables/index_manager.h"
#include "engine/tables/physical_scan.h"
#include "engine/tables/record_index.h"
#include "engine/tables/record_layout.h"
#include "engine/tables/table_data.h"

namespace veltra {

namespace {

struct TScanContext {
  TZDBCursor* Cursor = nullptr;
  TZDBTableData* Table = nullptr;
  TZDBBaseRecordManager* Records = nullptr;
  TZDBBaseIndexManager* Indexes = nullptr;
  int32_t Session = 0;
  TZDBScanSearchConditionArray* Conditions = nullptr;
  int32_t Start = -1;
  int32_t End = -1;
  const TZDBSearchRequest* Request = nullptr;
  TZDBRecordBitmap* Bitmap = nullptr;  // when filling
  bool CheckDistinct = false;          // a non-filling search on a DISTINCT view
  ZDBMemPtr Record;
  // Where a walk in the cursor's index stands (a full scan in index order fills it).
  TZDBIndexPositionCache* Position = nullptr;
  // The index the last bound comparison opened: a walk compares every record with the same
  // bound, and opening the index by its identifier is a search of the open list.
  int32_t BoundIndexID = -1;
  TZDBIndex* BoundIndex = nullptr;
  TZDBBTreeRecordIndex* BoundBTree = nullptr;
  // The records the chosen index range is estimated to hold (0 when none was estimated).
  int64_t RangeEstimate = 0;
};

bool Meets(TZDBSearchCondition Condition, int32_t Cmp) {
  switch (Condition) {
    case scEqual:
      return Cmp == 0;
    case scLower:
      return Cmp < 0;
    case scGreater:
      return Cmp > 0;
    case scLowerEqual:
      return Cmp <= 0;
    case scGreaterEqual:
      return Cmp >= 0;
    default:
      return true;
  }
}

// Restores the key reference's partial lengths whatever happens.
class TPartialScope {
 public:
  TPartialScope(TZDBBTreeRecordIndex* Index, const uint8_t* Key, bool Partial)
      : LIndex(Partial ? Index : nullptr) {
    if (LIndex != nullptr) LIndex->KeyRef().SetPartialCompare(Key, true);
  }
  ~TPartialScope() {
    if (LIndex != nullptr) LIndex->KeyRef().ResetPartialCompare();
  }
  TPartialScope(const TPartialScope&) = delete;
  TPartialScope& operator=(const TPartialScope&) = delete;

 private:
  TZDBBTreeRecordIndex* LIndex;
};

int32_t CompareWithKey(TScanContext& C, const TZDBScanSearchCondition& Cond,
                       const uint8_t* Record) {
  if (C.BoundIndex == nullptr || C.BoundIndexID != Cond.IndexID) {
    C.BoundIndex = C.Indexes->OpenIndex(Cond.IndexID);
    C.BoundBTree = C.BoundIndex->AsBTree();
    C.BoundIndexID = Cond.IndexID;
  }
  // A key of one integer column compares straight from the two records (a partial compare
  // only changes text columns).
  if (C.BoundBTree != nullptr && C.BoundBTree->KeyRef().IsSingleInt32Key())
    return C.BoundBTree->KeyRef().CompareRecordBuffers(Record, Cond.KeyRecordBuffer());
  TPartialScope partial(C.BoundBTree, Cond.KeyRecordBuffer(), Cond.PartialCompare);
  return C.BoundIndex->CompareRecordBuffersByIndex(Record, Cond.KeyRecordBuffer(),
                                                   Cond.KeyFieldCount);
}

// The conditions not guaranteed by the scan, then the dataset callback.
bool PassesRemaining(TScanContext& C, const uint8_t* Record, const TZDBPageItemID& RecordID) {
  ++C.Cursor->FLastSearchStats.RecordsTested;
  for (int32_t i = 0; i < C.Conditions->Count(); ++i) {
    if (i == C.Start || i == C.End) continue;
    const TZDBScanSearchCondition& c = *C.Conditions->Items(i);
    if (c.IsIndexCondition()) {
      if (c.Condition != scNone && !Meets(c.Condition, CompareWithKey(C, c, Record))) return false;
    } else if (c.Expression != nullptr && !c.Expression->Evaluate(C.Cursor, Record)) {
      return false;
    }
  }
  if (C.Cursor->FilterRecord) {
    ZDBMemPtr temp = C.Cursor->AllocateRecordBuffer();
    std::memcpy(temp.get(), Record, static_cast<size_t>(C.Cursor->BookmarkOffset()));
    C.Cursor->SetBookmark(Bytes(temp), RecordID);
    if (!C.Cursor->FilterRecord(Bytes(temp))) return false;
  }
  if (C.CheckDistinct) {
    TZDBRecordBitmap& bitmap = *C.Cursor->FRecordBitmap;
    TZDBKeyPath pos;
    TZDBIndex* index = C.Indexes->OpenIndex(C.Cursor->FIndexID);
    if (!index->GetIndexPosition(C.Session, RecordID, Record, pos) ||
        !bitmap.IsRecordVisible(C.Cursor->FIndexID, pos))
      return false;
  }
  return true;
}

bool ReadRecord(TScanContext& C, const TZDBPageItemID& RecordID, uint8_t* Buffer) {
  TZDBNavigationInfo nav;
  nav.GetRecordMode = grmCurrent;
  nav.RecordID = RecordID;
  nav.RecordBuffer = Buffer;
  C.Records->GetRecordBuffer(C.Session, nav);
  return nav.GetRecordResult == grrOK;
}

void ShowInBitmap(TScanContext& C, const TZDBPageItemID& RecordID, const uint8_t* Record,
                  const TZDBKeyPath* KnownPosition) {
  TZDBRecordBitmap& bitmap = *C.Bitmap;
  if (!bitmap.IndexBased()) {
    bitmap.ShowRecord(RecordID);
    return;
  }
  if (KnownPosition != nullptr) {
    bitmap.ShowRecord(bitmap.IndexID(), *KnownPosition, RecordID);
    return;
  }
  TZDBKeyPath pos;
  if (!C.Indexes->OpenIndex(bitmap.IndexID())->GetIndexPosition(C.Session, RecordID, Record, pos))
    throw EZDBException(10386, "Cannot find record position in index %d, RecordID = %d %d",
                        {bitmap.IndexID(), RecordID.PageNo, int32_t{RecordID.PageItemNo}});
  bitmap.ShowRecord(bitmap.IndexID(), pos, RecordID);
}

// Step through the table in the cursor's order, testing every record.
bool FullScan(TScanContext& C, TZDBPageItemID& Found) {
  TZDBCursor& cur = *C.Cursor;
  const TZDBSearchRequest& r = *C.Request;
  if (C.Bitmap != nullptr && C.Conditions->Count() == 0 && !cur.FilterRecord &&
      !C.Bitmap->IndexBased() && C.Bitmap->ShowAllRecords(C.Session))
    return C.Bitmap->GetRecordCount() > 0;
  uint8_t* record = Bytes(C.Record);
  TZDBNavigationInfo nav;
  nav.IndexID = cur.FIndexID;
  nav.RecordBuffer = record;
  if (r.Restart || cur.FirstPosition || cur.LastPosition) {
    nav.FirstPosition = r.GoForward;
    nav.LastPosition = !r.GoForward;
  } else {
    nav.RecordID = cur.CurrentRecordID;
    if (!ReadRecord(C, nav.RecordID, record)) return false;
  }
  TZDBIndexPositionCache local_cache;
  TZDBIndexPositionCache& cache = C.Position != nullptr ? *C.Position : local_cache;
  bool any = false;
  for (;;) {
    nav.GetRecordMode = r.GoForward ? grmNext : grmPrior;
    if (nav.IndexID != -1)
      C.Indexes->GetRecordBuffer(C.Session, nav, &cache, C.Records->TableState());
    else
      C.Records->GetRecordBuffer(C.Session, nav);
    if (nav.GetRecordResult != grrOK) break;
    if (!PassesRemaining(C, record, nav.RecordID)) continue;
    any = true;
    if (C.Bitmap == nullptr) {
      Found = nav.RecordID;
      return true;
    }
    const bool same_index = nav.IndexID != -1 && cache.IndexID == nav.IndexID &&
                            C.Bitmap->IndexBased() && C.Bitmap->IndexID() == nav.IndexID;
    ShowInBitmap(C, nav.RecordID, record, same_index ? &cache.Position : nullptr);
  }
  return any;
}

// FindRecord over the cursor's own index: candidates come in the cursor's order.
bool OwnIndexScan(TScanContext& C, TZDBPageItemID& Found) {
  TZDBCursor& cur = *C.Cursor;
  const TZDBSearchRequest& r = *C.Request;
  TZDBIndex* index = C.Indexes->OpenIndex(cur.FIndexID);
  const TZDBScanSearchCondition& s = *C.Conditions->Items(C.Start);
  const TZDBKeySearchCondition start = s.KeyCondition();
  TZDBKeySearchCondition end;
  if (C.End != -1) end = C.Conditions->Items(C.End)->KeyCondition();
  std::unique_ptr<TZDBIndexSearchInfo> info = index->CreateSearchInfo();
  uint8_t* record = Bytes(C.Record);
  bool restart = r.Restart || cur.FirstPosition || cur.LastPosition;
  TZDBPageItemID id = cur.CurrentRecordID;
  if (!restart && !ReadRecord(C, id, record)) return false;
  bool any = false;
  while (index->FindRecord(C.Session, restart, r.GoForward, &start, C.End != -1 ? &end : nullptr,
                           record, id, info.get())) {
    restart = false;
    if (!ReadRecord(C, id, record)) continue;
    if (!PassesRemaining(C, record, id)) continue;
    any = true;
    if (C.Bitmap == nullptr) {
      Found = id;
      if (C.Position != nullptr) {
        C.Position->IndexID = cur.FIndexID;
        C.Position->RecordID = id;
        C.Position->TableState = C.Records->TableState();
        C.Position->ChangeGeneration = C.Table->DatabaseData()->ChangeGeneration();
        C.Position->Position.Assign(info->Position);
      }
      return true;
    }
    ShowInBitmap(C, id, record, C.Bitmap->IndexBased() ? &info->Position : nullptr);
  }
  return any;
}

// The whole matching range of another index; the passing record nearest the current position
// in the cursor's order is the answer.
bool OtherIndexScan(TScanContext& C, TZDBPageItemID& Found) {
  TZDBCursor& cur = *C.Cursor;
  const TZDBSearchRequest& r = *C.Request;
  const TZDBScanSearchCondition& s = *C.Conditions->Items(C.Start);
  TZDBIndex* index = C.Indexes->OpenIndex(s.IndexID);
  TZDBIndex* order = cur.FIndexID != -1 ? C.Indexes->OpenIndex(cur.FIndexID) : nullptr;
  const TZDBKeySearchCondition start = s.KeyCondition();
  TZDBKeySearchCondition end;
  if (C.End != -1) end = C.Conditions->Items(C.End)->KeyCondition();
  const bool restart = r.Restart || cur.FirstPosition || cur.LastPosition;
  uint8_t* record = Bytes(C.Record);
  // A fill of a bitmap in the cursor's order keeps the matches as a list, sorted once at the
  // end, instead of finding each one's place in the cursor's index; the bitmap then answers.
  bool listing = C.Bitmap != nullptr && order != nullptr && C.Bitmap->IndexBased() &&
                 C.Bitmap->IndexID() == cur.FIndexID && C.Bitmap->BeginMatches(C.Session);
  bool listed = false;

  // The current record's place in the cursor's order, found when first needed.
  TZDBKeyPath current_pos;
  bool have_current_pos = restart || order == nullptr;
  auto find_current_pos = [&] {
    have_current_pos = true;
    ZDBMemPtr cur_record(ZDBMemoryManager().AllocMem(std::max(C.Records->RecordBufferSize(), 1)));
    if (!ReadRecord(C, cur.CurrentRecordID, Bytes(cur_record)) ||
        !order->GetIndexPosition(C.Session, cur.CurrentRecordID, Bytes(cur_record), current_pos))
      throw EZDBException(
          10387, "Cannot find record position in index %d, RecordID = %d %d",
          {cur.FIndexID, cur.CurrentRecordID.PageNo, int32_t{cur.CurrentRecordID.PageItemNo}});
  };
  if (!listing && !have_current_pos) find_current_pos();
  // Only a unique index holds at most one record per key: elsewhere the whole equal range
  // must be visited.
  const TZDBIndexDef& def = index->IndexDef();
  const bool single_match = s.Condition == scEqual && !s.PartialCompare && C.End == -1 &&
                            def.ColumnCount() == 1 && (def.Unique() || def.Primary()) &&
                            C.Bitmap == nullptr;

  std::unique_ptr<TZDBIndexSearchInfo> info = index->CreateSearchInfo();
  bool have_best = false;
  TZDBPageItemID best;
  TZDBKeyPath best_pos;
  TZDBPageItemID id;
  bool first = true;
  // The place of each match in the cursor's order, starting from the one before: matches of
  // an equal key come in record order, which in a table filled in key order is key order.
  TZDBKeyPath pos;
  const int32_t state = C.Records->TableState();
  const uint64_t generation = C.Table->DatabaseData()->ChangeGeneration();
  while (index->FindRecord(C.Session, first, true, &start, C.End != -1 ? &end : nullptr, record, id,
                           info.get())) {
    first = false;
    if (!ReadRecord(C, id, record)) continue;
    if (!PassesRemaining(C, record, id)) continue;
    if (listing) {
      if (C.Bitmap->AddMatch(id, record)) {
        listed = true;
        continue;
      }
      // Too many to keep: the rest by their places.
      C.Bitmap->MatchesToBits();
      listing = false;
      if (!have_current_pos) find_current_pos();
    }
    // A filter callback may have changed the table: the last place is then no hint.
    if (C.Records->TableState() != state ||
        C.Table->DatabaseData()->ChangeGeneration() != generation)
      pos.Clear();
    if (order != nullptr && !order->GetIndexPositionNear(C.Session, id, record, pos))
      throw EZDBException(10415, "Cannot find record position in index %d, RecordID = %d %d",
                          {cur.FIndexID, id.PageNo, int32_t{id.PageItemNo}});
    if (C.Bitmap != nullptr)
      ShowInBitmap(C, id, record, C.Bitmap->IndexBased() && order != nullptr ? &pos : nullptr);
    // Is it after (before, going backward) the current record, and nearer than the best?
    auto cmp = [&](const TZDBPageItemID& a, const TZDBKeyPath& pa, const TZDBPageItemID& b,
                   const TZDBKeyPath& pb) {
      return order != nullptr ? order->CompareRecordPositionsInIndex(&pa, &pb)
                              : C.Records->CompareRecordID(a, b);
    };
    const int32_t dir = r.GoForward ? 1 : -1;
    if (!restart && dir * cmp(id, pos, cur.CurrentRecordID, current_pos) <= 0) continue;
    if (!have_best || dir * cmp(id, pos, best, best_pos) < 0) {
      have_best = true;
      best = id;
      best_pos = pos;
    }
    if (single_match) break;
  }
  if (listing) C.Bitmap->FinishMatches();
  if (have_best) Found = best;
  // A listed match may be the answer: the bitmap's step decides.
  return have_best || listed;
}

// --- Collecting every visible record (TZDBCursor::CollectViewRecords) ----------------------

// Whether a record must be read to decide whether it passes, once the scan guarantees the
// chosen bounds: some other condition, an expression with an operand left to evaluate, or
// the dataset's callback.
bool RecordsNeedTesting(const TScanContext& C) {
  if (C.Cursor->FilterRecord || C.CheckDistinct) return true;
  for (int32_t i = 0; i < C.Conditions->Count(); ++i) {
    if (i == C.Start || i == C.End) continue;
    const TZDBScanSearchCondition& c = *C.Conditions->Items(i);
    if (c.IsIndexCondition() ? c.Condition != scNone
                             : c.Expression != nullptr && c.Expression->ReadsRecord())
      return true;
  }
  return false;
}

// The test PassesRemaining makes, compiled once for a whole pass when every condition left
// is an expression that compiles (comparisons of integer fields with constants); else empty.
class TRemainingTest {
 public:
  explicit TRemainingTest(TScanContext& C) {
    if (C.Cursor->FilterRecord || C.CheckDistinct) return;
    for (int32_t i = 0; i < C.Conditions->Count(); ++i) {
      if (i == C.Start || i == C.End) continue;
      const TZDBScanSearchCondition& c = *C.Conditions->Items(i);
      if (c.IsIndexCondition()) {
        if (c.Condition == scNone) continue;
        FParts.clear();
        return;
      }
      if (c.Expression == nullptr) continue;
      std::unique_ptr<TZDBRecordPredicate> p = c.Expression->CompilePredicate(C.Cursor);
      if (!p) {
        FParts.clear();
        return;
      }
      FParts.push_back(std::move(p));
    }
    FCompiled = true;
  }
  bool Compiled() const { return FCompiled; }
  bool ReadsRecord() const {
    for (const auto& p : FParts)
      if (p->ReadsRecord()) return true;
    return false;
  }
  // Forgets what the index range C.Start .. C.End guarantees of every record it holds, where
  // that is plain: a forward walk of an ascending first column bounded below by a non-NULL
  // key (so holding no NULL there).
  void DropImpliedByRange(TScanContext& C) {
    const TZDBScanSearchCondition& s = *C.Conditions->Items(C.Start);
    const TZDBScanSearchCondition* e = C.End != -1 ? C.Conditions->Items(C.End) : nullptr;
    if (!C.Request->GoForward || s.PartialCompare || s.KeyFieldCount != 1 ||
        (e != nullptr && (e->PartialCompare || e->KeyFieldCount != 1 || e->IndexID != s.IndexID)))
      return;
    const TZDBIndexDef& def = C.Indexes->OpenIndex(s.IndexID)->IndexDef();
    if (def.ColumnCount() < 1 || def.GetIndexColumn(0).Descending) return;
    const TZDBFieldDefs& fields = C.Cursor->FieldDefs();
    const TZDBFieldDef* column = fields.GetFieldDefByName(def.GetIndexColumn(0).FieldName);
    int32_t field_no = -1;
    for (int32_t i = 0; i < fields.Count() && field_no == -1; ++i)
      if (fields.GetFieldDef(i) == column) field_no = i;
    if (field_no == -1) return;
    const bool lower = s.Condition == scGreater || s.Condition == scGreaterEqual;
    if (!lower && s.Condition != scEqual) return;
    const uint8_t* high = nullptr;
    bool high_inclusive = true;
    if (s.Condition == scEqual) {
      high = s.KeyRecordBuffer();
    } else if (e != nullptr && (e->Condition == scLower || e->Condition == scLowerEqual)) {
      high = e->KeyRecordBuffer();
      high_inclusive = e->Condition == scLowerEqual;
    }
    for (const auto& p : FParts)
      p->DropImpliedByRange(field_no, s.KeyRecordBuffer(), s.Condition != scGreater, high,
                            high_inclusive);
  }
  bool Passes(TScanContext& C, const uint8_t* Record) const {
    ++C.Cursor->FLastSearchStats.RecordsTested;
    for (const auto& p : FParts)
      if (!p->Passes(Record)) return false;
    return true;
  }
  // The same test on records as the table stores them; false when a part has no such form.
  bool ForStoredRecords(std::vector<std::unique_ptr<TZDBRecordPredicate>>& Parts) const {
    for (const auto& p : FParts) {
      Parts.push_back(p->ForStoredRecords());
      if (!Parts.back()) return false;
    }
    return true;
  }

 private:
  bool FCompiled = false;
  std::vector<std::unique_ptr<TZDBRecordPredicate>> FParts;
};

// Every one of the parts passes.
class TAllOf : public TZDBRecordPredicate {
 public:
  std::vector<std::unique_ptr<TZDBRecordPredicate>> Parts;
  bool Passes(const uint8_t* Record) const override {
    for (const auto& p : Parts)
      if (!p->Passes(Record)) return false;
    return true;
  }
};

// The compiled test made on the stored records where they lie on their pages, when the
// table's kind can do that: records that fail it are never decoded. False (nothing
// collected) when the test or the kind cannot.
bool CollectStored(TScanContext& C, const TRemainingTest& Test, std::vector<TZDBPageItemID>& IDs) {
  TAllOf stored;
  if (!Test.ForStoredRecords(stored.Parts)) return false;
  // One part is tested straight.
  const TZDBRecordPredicate& test =
      stored.Parts.size() == 1 ? *stored.Parts.front() : static_cast<TZDBRecordPredicate&>(stored);
  TZDBNavigationInfo nav;
  nav.IndexID = -1;
  nav.FirstPosition = true;
  int32_t tested = C.Records->CollectStoredAhead(C.Session, nav, test, IDs);
  if (tested < 0) return false;
  for (; tested > 0; tested = C.Records->CollectStoredAhead(C.Session, nav, test, IDs))
    C.Cursor->FLastSearchStats.RecordsTested += tested;
  return true;
}

// No index bounds the view: the table's records page by page in physical order (one fetch
// and check per page), each tested where the page's copy lies. The search holds the table's
// lock for the whole pass, so no record read ahead can go stale.
void CollectPhysical(TScanContext& C, std::vector<TZDBPageItemID>& IDs) {
  const TRemainingTest compiled(C);
  if (compiled.Compiled() && CollectStored(C, compiled, IDs)) return;
  TZDBPhysicalScan scan(C.Records, C.Session, true);
  TZDBPageItemID id;
  while (const uint8_t* values = scan.Next(id))
    if (compiled.Compiled() ? compiled.Passes(C, values) : PassesRemaining(C, values, id))
      IDs.push_back(id);
}

// An index range: one descent to each end, then steps along the leaves (the end recognised by
// its place in the tree, so no key is compared per entry); a record is read only when
// something is left to test on it, and with nothing to test a B-tree index hands over each
// leaf's references at once. The identifiers come in index order.
void CollectRange(TScanContext& C, std::vector<TZDBPageItemID>& IDs) {
  const TZDBScanSearchCondition& s = *C.Conditions->Items(C.Start);
  TZDBIndex* index = C.Indexes->OpenIndex(s.IndexID);
  const TZDBKeySearchCondition start = s.KeyCondition();
  TZDBKeySearchCondition end;
  if (C.End != -1) end = C.Conditions->Items(C.End)->KeyCondition();
  TRemainingTest compiled(C);
  if (compiled.Compiled()) compiled.DropImpliedByRange(C);
  const bool test = compiled.Compiled() ? compiled.ReadsRecord() : RecordsNeedTesting(C);
  // Room for the estimated count at once: growing the list step by step moves it through
  // ever larger fresh blocks.
  if (C.RangeEstimate > 0)
    IDs.reserve(IDs.size() + static_cast<size_t>(C.RangeEstimate + C.RangeEstimate / 16 + 16));
  if (!test) {
    if (TZDBBTreeRecordIndex* btree = index->AsBTree()) {
      btree->CollectRange(C.Session, start, C.End != -1 ? &end : nullptr, IDs);
      return;
    }
  }
  std::unique_ptr<TZDBIndexSearchInfo> info = index->CreateSearchInfo();
  uint8_t* record = Bytes(C.Record);
  TZDBPageItemID id;
  bool first = true;
  while (index->FindRecord(C.Session, first, true, &start, C.End != -1 ? &end : nullptr, record, id,
                           info.get())) {
    first = false;
    if (test &&
        (!ReadRecord(C, id, record) ||
         !(compiled.Compiled() ? compiled.Passes(C, record) : PassesRemaining(C, record, id))))
      continue;
    IDs.push_back(id);
  }
}

int32_t PageDataSizeOf(TScanContext& C, const TZDBIndexDef& Def) {
  TZDBPageManager* pm = C.Indexes->GetPageManager(Def);
  if (pm == nullptr) pm = C.Table->PageManager();
  return pm != nullptr ? pm->PageDataSize() : 0;
}

bool IsUsableIndex(TScanContext& C, int32_t IndexID) {
  const TZDBMetaObjectDef* d = C.Indexes->IndexDefs().GetDefByObjectId(IndexID);
  if (d == nullptr) return false;
  const auto* def = static_cast<const TZDBIndexDef*>(d);
  return !def->Temporary() || def->SessionID() == C.Session;
}

// Chooses the start (and end) condition of an index scan, or none for a full scan.
void ChooseScan(TScanContext& C) {
  TZDBCursor& cur = *C.Cursor;
  TZDBScanSearchConditionArray& list = *C.Conditions;
  std::vector<int32_t> index_conds;
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TZDBScanSearchCondition& c = *list.Items(i);
    if (c.IsIndexCondition() && c.Condition != scNone && IsUsableIndex(C, c.IndexID))
      index_conds.push_back(i);
  }
  if (index_conds.empty()) return;

  // An equality on a one-column unique, primary or autoincrement index.
  for (int32_t i : index_conds) {
    const TZDBScanSearchCondition& c = *list.Items(i);
    if (c.Condition != scEqual) continue;
    const TZDBIndexDef& def = C.Indexes->OpenIndex(c.IndexID)->IndexDef();
    if (def.ColumnCount() != 1) continue;
    const TZDBFieldDef* field = cur.FieldDefs().GetFieldDefByName(def.GetIndexColumn(0).FieldName);
    if (def.Unique() || def.Primary() || (field != nullptr && field->IsAutoinc())) {
      C.Start = i;
      return;
    }
  }
  if (index_conds.size() == 1 && list.Items(index_conds[0])->IndexID == cur.FIndexID) {
    C.Start = index_conds[0];
    return;
  }
  // A caller that seeks one key's range knows it narrow: estimating it (two more descents of
  // the index) would cost as much as reading it.
  if (C.Request->PreferEquality)
    for (int32_t i : index_conds)
      if (list.Items(i)->Condition == scEqual) {
        C.Start = i;
        return;
      }

  // Page costs.
  const int64_t record_count = C.Records->RecordCount();
  const double record_size = cur.FieldDefs().GetDiskRecordBufferSize();
  double best_cost = static_cast<double>(record_count);
  int32_t page_size = 0;
  for (size_t k = 0; k < index_conds.size(); ++k) {
    const int32_t i = index_conds[k];
    const TZDBScanSearchCondition& c = *list.Items(i);
    // A lower and an upper bound side by side make one range; an equality is a range of its
    // own, which another bound as its end would widen.
    auto lower = [](TZDBSearchCondition s) { return s == scGreater || s == scGreaterEqual; };
    auto upper = [](TZDBSearchCondition s) { return s == scLower || s == scLowerEqual; };
    const bool pair = k + 1 < index_conds.size() && index_conds[k + 1] == i + 1 &&
                      list.Items(i + 1)->IndexID == c.IndexID &&
                      ((lower(c.Condition) && upper(list.Items(i + 1)->Condition)) ||
                       (upper(c.Condition) && lower(list.Items(i + 1)->Condition)));
    const int32_t j = pair ? i + 1 : -1;
    TZDBIndex* index = C.Indexes->OpenIndex(c.IndexID);
    auto* btree = index->AsBTree();
    const int32_t p = PageDataSizeOf(C, index->IndexDef());
    if (btree == nullptr || p == 0) continue;
    page_size = p;
    const TZDBKeySearchCondition r1 = c.KeyCondition();
    const TZDBKeySearchCondition r2 = j != -1 ? list.Items(j)->KeyCondition() : r1;
    const double n =
        static_cast<double>(index->GetApproxRangeRecordCount(C.Session, record_count, r1, r2));
    const double entry = btree->KeyRef().ShortKeySize() + btree->KeyRef().ReferenceSize();
    double cost = n * entry / p;
    bool must_test = static_cast<bool>(cur.FilterRecord);
    for (int32_t o = 0; o < list.Count() && !must_test; ++o)
      if (o != i && o != j && !list.Items(o)->CreatedFromExpression) must_test = true;
    const bool other_order = cur.FIndexID != c.IndexID;
    if (must_test || other_order) cost += n * record_size / p;
    if (other_order && cur.FIndexID != -1) cost += n * entry / p;
    if (cost < best_cost) {
      best_cost = cost;
      C.Start = i;
      C.End = j;
      C.RangeEstimate = static_cast<int64_t>(n);
    }
  }
  if (C.Start != -1 && page_size != 0) {
    int64_t r = record_count;
    if (!C.Request->Restart && !cur.FirstPosition && !cur.LastPosition)
      r = record_count - C.Records->GetApproximateRecNo(C.Session, cur.CurrentRecordID);
    const double full = cur.FIndexID == -1 ? r * record_size / page_size : static_cast<double>(r);
    if (full < best_cost) {
      C.Start = C.End = -1;
      C.RangeEstimate = 0;
    }
  }
}

}  // namespace

bool TZDBCursor::Search(const TZDBSearchRequest& Request, TZDBPageItemID& Found) {
  TZDBTableData* table = TableData();
  TZDBTableLock lock(table);
  FLastSearchStats = TZDBSearchStats{};
  TZDBBaseRecordManager* records = table->RecordManager();
  TZDBBaseIndexManager* indexes = table->IndexManager();
  if (records == nullptr) throw EZDBException(10015, "Nil pointer occured");
  if (indexes == nullptr) throw EZDBException(10016, "Nil pointer occured");
  if (records->RecordCount() == 0) return false;

  const bool restart = Request.Restart || FirstPosition || LastPosition;
  // A plain step of the view's navigation (no condition of its own).
  const bool step = Request.Navigation && !Request.FillBitmap && Request.KeyCondition == nullptr &&
                    Request.SearchExpression == nullptr;
  const bool distinct = IsDistinctApplied() && FIndexID != -1;
  // A bitmap that already holds the view answers a step directly.
  if (step && FRecordBitmap && FRecordBitmap->Active() && !FRecordBitmap->Outdated() &&
      FRecordBitmap->IndexID() == FIndexID) {
    FLastSearchStats.FromBitmap = true;
    if (Request.PlanOnly) return false;
    return table->FindInRecordBitmap(this, restart, Request.GoForward, Found);
  }

  TScanContext c;
  c.Cursor = this;
  c.Table = table;
  c.Records = records;
  c.Indexes = indexes;
  c.Session = SessionID();
  c.Request = &Request;
  if (Request.FillBitmap) {
    if (!FRecordBitmap) FRecordBitmap = std::make_unique<TZDBRecordBitmap>(table);
    c.Bitmap = FRecordBitmap.get();
  } else if (distinct && !Request.Navigation) {
    // Which record stands for its group is the bitmap's answer.
    table->RefreshRecordBitmap(this);
    c.CheckDistinct = true;
  }
  c.Record.reset(ZDBMemoryManager().AllocMem(std::max(records->RecordBufferSize(), 1)));

  auto owned_conditions = std::make_unique<TZDBScanSearchConditionArray>();
  TZDBScanSearchConditionArray& conditions = *owned_conditions;
  c.Conditions = &conditions;
  if (Request.KeyCondition != nullptr) conditions.AddCondition(*Request.KeyCondition);
  if (Request.SearchExpression != nullptr) conditions.AddExpression(Request.SearchExpression);
  if (FFilterExpression) conditions.AddExpression(FFilterExpression.get());
  if (FSQLFilterExpression) conditions.AddExpression(FSQLFilterExpression.get());
  auto add_bound = [&](uint8_t* key, int32_t count, TZDBSearchCondition op) {
    TZDBScanSearchCondition bound;
    bound.IndexID = FIndexID;
    bound.Condition = op;
    bound.KeyFieldCount = count;
    bound.SetExternalKeyRecordBuffer(key, FKeyBufferSize);
    conditions.AddCondition(bound);
  };
  if (FIndexID != -1) {
    if (FRangeStartBuffer && FRangeStartKeyFieldCount > 0)
      add_bound(Bytes(FRangeStartBuffer), FRangeStartKeyFieldCount,
                FRangeStartExclusive ? scGreater : scGreaterEqual);
    if (FRangeEndBuffer && FRangeEndKeyFieldCount > 0)
      add_bound(Bytes(FRangeEndBuffer), FRangeEndKeyFieldCount,
                FRangeEndExclusive ? scLower : scLowerEqual);
  }
  // A DISTINCT step skips the rest of the current record's group.
  ZDBMemPtr group_key;
  if (step && distinct && !restart) {
    group_key = AllocateKeyRecordBuffer();
    if (!ReadRecord(c, CurrentRecordID, Bytes(c.Record))) return false;
    std::memcpy(group_key.get(), c.Record.get(),
                static_cast<size_t>(std::min(records->RecordBufferSize(), FKeyBufferSize)));
    add_bound(Bytes(group_key), FDistinctFieldCount, Request.GoForward ? scGreater : scLower);
  }
  conditions.CreateIndexScanConditionsFromExpressions(indexes->IndexDefs(), this);
  const bool consistent = conditions.MergeIndexConditions(
      [indexes](int32_t IndexID, const uint8_t* K1, const uint8_t* K2, int32_t N) {
        return indexes->OpenIndex(IndexID)->CompareRecordBuffersByIndex(K1, K2, N);
      });
  if (!consistent) {
    FLastSearchStats.Contradiction = true;
    return false;
  }

  ChooseScan(c);
  if (c.Start != -1 && c.End != -1) {
    // The bound met first in the scan direction starts the scan.
    TZDBIndex* index = indexes->OpenIndex(conditions.Items(c.Start)->IndexID);
    const int32_t order = index->CompareConditions(conditions.Items(c.Start)->Condition,
                                                   conditions.Items(c.End)->Condition);
    if (Request.GoForward ? order > 0 : order < 0) std::swap(c.Start, c.End);
  }
  conditions.RemoveUnusedConditionsCreatedFromExpressions(c.Start, c.End);
  if (c.Start >= conditions.Count())
    throw EZDBException(10382, "Invalid condition number = %d, count = %d",
                        {c.Start, conditions.Count()});
  FLastSearchStats.ScanIndexID = c.Start != -1 ? conditions.Items(c.Start)->IndexID : -1;
  if (Request.PlanOnly || (Request.CollectIndexedOnly && c.Start == -1)) return false;
  const bool other_index = c.Start != -1 && conditions.Items(c.Start)->IndexID != FIndexID;
  // A step over another index visits every match of the view anyway (unless a DISTINCT step
  // bounds it to the groups after the current one): it keeps them all in the bitmap, answers
  // from it, and the following steps walk the bitmap.
  const bool fill_on_the_way = step && other_index && !group_key;
  if (fill_on_the_way) {
    if (!FRecordBitmap) FRecordBitmap = std::make_unique<TZDBRecordBitmap>(table);
    FRecordBitmap->Reset(FIndexID);
    c.Bitmap = FRecordBitmap.get();
  }

  // A plain step that walks the cursor's own order keeps its plan and its place for the
  // steps after it.
  const bool keep_plan = step && !IsDistinctApplied() && !fill_on_the_way && !other_index;
  FViewStep.Reset();
  if (keep_plan) c.Position = &FViewStep.Position;

  bool found;
  {
    TZDBExtractedConditionsGuard extracted(conditions, c.Start, c.End);
    if (Request.Collect != nullptr) {
      const size_t before = Request.Collect->size();
      if (c.Start == -1)
        CollectPhysical(c, *Request.Collect);
      else
        CollectRange(c, *Request.Collect);
      found = Request.Collect->size() > before;
    } else if (c.Start == -1)
      found = FullScan(c, Found);
    else if (!other_index)
      found = OwnIndexScan(c, Found);
    else
      found = OtherIndexScan(c, Found);
  }
  if (c.Bitmap != nullptr) {
    c.Bitmap->SetActive(true);
    if (IsDistinctApplied() && c.Bitmap->IndexBased())
      indexes->OpenIndex(c.Bitmap->IndexID())
          ->ApplyDistinctToRecordBitmap(c.Session, c.Bitmap, FDistinctFieldCount);
  }
  if (keep_plan && found) {
    FViewStep.Conditions = std::move(owned_conditions);
    FViewStep.Start = c.Start;
    FViewStep.End = c.End;
    FViewStep.ScanIndexID = FLastSearchStats.ScanIndexID;
    FViewStep.IndexID = FIndexID;
    FViewStep.RecordID = Found;
    FViewStep.TableState = records->TableState();
    FViewStep.ChangeGeneration = table->DatabaseData()->ChangeGeneration();
    FViewStep.Filter = FFilterExpression.get();
    FViewStep.SQLFilter = FSQLFilterExpression.get();
    FViewStep.RangeStart = FRangeStartBuffer.get();
    FViewStep.RangeEnd = FRangeEndBuffer.get();
    FViewStep.HasFilterRecord = static_cast<bool>(FilterRecord);
    for (int32_t dir = 0; dir < 2; ++dir) {
      int32_t n = 0;
      for (const int32_t b : {c.Start, c.End}) {
        if (b == -1) continue;
        const TZDBSearchCondition cond = conditions.Items(b)->Condition;
        const bool lower = cond == scGreater || cond == scGreaterEqual;
        const bool upper = cond == scLower || cond == scLowerEqual;
        if (FIndexID != -1 && (dir == 0 ? lower : upper)) continue;
        FViewStep.Ahead[dir][n++] = b;
      }
      for (; n < 2; ++n) FViewStep.Ahead[dir][n] = -1;
    }
    // What PassesRemaining would test besides the bounds.
    bool tests = static_cast<bool>(FilterRecord);
    for (int32_t i = 0; i < conditions.Count() && !tests; ++i) {
      if (i == c.Start || i == c.End) continue;
      const TZDBScanSearchCondition& cond = *conditions.Items(i);
      tests = cond.IsIndexCondition() ? cond.Condition != scNone : cond.Expression != nullptr;
    }
    FViewStep.TestsRemaining = tests;
  }
  if (fill_on_the_way) {
    // The bitmap now names the answer, thinned to one record per group under DISTINCT.
    FLastSearchStats.FromBitmap = true;
    return found && table->FindInRecordBitmap(this, restart, Request.GoForward, Found);
  }
  if (found && step && distinct && !Request.GoForward) {
    // Going backward the search meets the last visible record of the group; the group shows
    // its first one, as going forward and the bitmap do.
    if (!ReadRecord(c, Found, Bytes(c.Record))) return false;
    if (!group_key) group_key = AllocateKeyRecordBuffer();
    std::memcpy(group_key.get(), c.Record.get(),
                static_cast<size_t>(std::min(records->RecordBufferSize(), FKeyBufferSize)));
    TZDBScanSearchCondition group;
    group.IndexID = FIndexID;
    group.Condition = scEqual;
    group.KeyFieldCount = FDistinctFieldCount;
    group.SetExternalKeyRecordBuffer(Bytes(group_key), FKeyBufferSize);
    TZDBSearchRequest first;
    first.Navigation = true;
    first.KeyCondition = &group;
    const TZDBPageItemID last_of_group = Found;
    if (!Search(first, Found)) Found = last_of_group;
    return true;
  }
  return found;
}

namespace {

// The scan context of a kept walk's step, for the tests that need one.
TScanContext& SetUpStepContext(TScanContext& c, TZDBSearchRequest& Request, TZDBCursor* Cursor,
                               TZDBTableData* Table, bool GoForward) {
  const TZDBViewStep& s = Cursor->ViewStep();
  Request.Navigation = true;
  Request.Restart = false;
  Request.GoForward = GoForward;
  c.Cursor = Cursor;
  c.Table = Table;
  c.Records = Table->RecordManager();
  c.Indexes = Table->IndexManager();
  c.Session = Cursor->SessionID();
  c.Request = &Request;
  c.Conditions = s.Conditions.get();
  c.Start = s.Start;
  c.End = s.End;
  if (Cursor->FIndexID != -1) {
    c.BoundIndexID = Cursor->FIndexID;
    c.BoundIndex = c.Indexes->OpenIndex(Cursor->FIndexID);
    c.BoundBTree = c.BoundIndex->AsBTree();
  }
  return c;
}

}  // namespace

bool TZDBCursor::ViewStepMatchesView() const {
  const TZDBViewStep& s = FViewStep;
  return s.Conditions != nullptr && !IsDistinctApplied() && s.IndexID == FIndexID &&
         s.Filter == FFilterExpression.get() && s.SQLFilter == FSQLFilterExpression.get() &&
         s.RangeStart == FRangeStartBuffer.get() && s.RangeEnd == FRangeEndBuffer.get() &&
         s.HasFilterRecord == static_cast<bool>(FilterRecord);
}

TZDBViewStepResult TZDBCursor::ContinueViewStep(TZDBTableData* Table, bool GoForward, TZDBPageItemID& Found) {
  TZDBViewStep& s = FViewStep;
  if (!ViewStepMatchesView()) return TZDBViewStepResult::Untrusted;
  TZDBBaseRecordManager* records = Table->RecordManager();
  TZDBBaseIndexManager* indexes = Table->IndexManager();
  if (records == nullptr || indexes == nullptr) return TZDBViewStepResult::Untrusted;
  const int32_t state = records->TableState();
  const uint64_t generation = Table->DatabaseData()->ChangeGeneration();
  if (!(s.RecordID == CurrentRecordID) || DeletedCurrentRecordValues() != nullptr) return TZDBViewStepResult::Untrusted;
  // A bitmap that holds the view answers steps, as a search would let it.
  if (FRecordBitmap && FRecordBitmap->Active() && !FRecordBitmap->Outdated() &&
      FRecordBitmap->IndexID() == FIndexID)
    return TZDBViewStepResult::Untrusted;
  // The kept position is the current record's while the table is unchanged.
  const bool unchanged = s.TableState == state && s.ChangeGeneration == generation;
  // A step along the list of passing records keeps no index position.
  const bool on_list = unchanged && s.Passing && s.Passing->StandsOnMatch(CurrentRecordID);
  if (unchanged && FIndexID != -1 && !on_list &&
      (s.Position.IndexID != FIndexID || !(s.Position.RecordID == CurrentRecordID) ||
       s.Position.TableState != state || s.Position.ChangeGeneration != generation ||
       s.Position.Position.Count == 0))
    return TZDBViewStepResult::Untrusted;

  FLastSearchStats = TZDBSearchStats{};
  FLastSearchStats.ScanIndexID = s.ScanIndexID;
  const int32_t session = SessionID();
  if (!s.Record)
    s.Record.reset(ZDBMemoryManager().AllocMem(std::max(records->RecordBufferSize(), 1)));
  uint8_t* record = Bytes(s.Record);
  TZDBIndex* own_index = FIndexID != -1 ? indexes->OpenIndex(FIndexID) : nullptr;
  TZDBBTreeRecordIndex* btree = own_index != nullptr ? own_index->AsBTree() : nullptr;
  // The scan context of the general tests, set up only when a step needs one (most steps of a
  // range walk test an integer bound and nothing else).
  TZDBSearchRequest request;
  std::optional<TScanContext> scan;
  auto context = [&scan, &request, this, Table, GoForward]() -> TScanContext& {
    return scan ? *scan : SetUpStepContext(scan.emplace(), request, this, Table, GoForward);
  };
  // A key of one integer column compares straight from the two records.
  const bool int_bounds = btree != nullptr && btree->KeyRef().IsSingleInt32Key();
  auto meets_bound = [&](int32_t b, const uint8_t* Record) {
    const TZDBScanSearchCondition& bound = *s.Conditions->Items(b);
    const int32_t cmp = int_bounds && bound.IndexID == FIndexID
                            ? btree->KeyRef().CompareRecordBuffers(Record, bound.KeyRecordBuffer())
                            : CompareWithKey(context(), bound, Record);
    return Meets(bound.Condition, cmp);
  };

  // The table changed since the last step: the walk goes on from the current record when it
  // is still there and still inside the scan's bounds (its place in the index is found
  // again from its values); otherwise a search decides.
  if (!unchanged) {
    if (!ReadRecord(context(), CurrentRecordID, record)) return TZDBViewStepResult::Untrusted;
    for (const int32_t b : {s.Start, s.End})
      if (b != -1 && !meets_bound(b, record)) return TZDBViewStepResult::Untrusted;
    s.Position.Invalidate();
    s.TableState = state;
    s.ChangeGeneration = generation;
    s.Passing.reset();
    s.Tested = 0;
  }
  // A walk of the whole index that tests records (see TZDBViewStep::Passing).
  const bool whole_walk = btree != nullptr && s.Start == -1 && s.End == -1 &&
                          (s.Conditions->Count() > 0 || static_cast<bool>(FilterRecord));
  const int32_t* ahead = s.Ahead[GoForward ? 0 : 1];

  TZDBNavigationInfo nav;
  nav.IndexID = FIndexID;
  nav.RecordID = CurrentRecordID;
  nav.RecordBuffer = record;
  for (;;) {
    if (whole_walk && !s.Passing && s.Tested >= MarkPassingAfter.load(std::memory_order_relaxed)) {
      // The passing records with their values, sorted into the cursor's order, while they
      // fit the budget; past it, marks by record.
      auto list = std::make_unique<TZDBRecordBitmap>(Table);
      list->Reset(FIndexID);
      bool listing = list->BeginMatches(session);
      std::vector<TZDBPageItemID> ids;
      // The lock is held for the whole pass: the scan may read a page's records in one go.
      TZDBPhysicalScan pass(records, session, true);
      TZDBPageItemID id;
      // The conditions compiled once for the pass when they all compile.
      TScanContext& c = context();
      const TRemainingTest compiled(c);
      while (const uint8_t* values = pass.Next(id)) {
        if (!(compiled.Compiled() ? compiled.Passes(c, values) : PassesRemaining(c, values, id)))
          continue;
        if (listing && !list->AddMatch(id, values)) listing = false;
        ids.push_back(id);
      }
      if (listing) list->FinishMatches();
      // (A filter callback that changed the table leaves the list stale: marks then.)
      if (listing && list->HasMatches()) {
        s.Passing = std::move(list);
      } else {
        auto passing = std::make_unique<TZDBRecordBitmap>(Table);
        passing->Reset(-1);
        for (const TZDBPageItemID& r : ids) passing->ShowRecord(r);
        s.Passing = std::move(passing);
      }
    }
    if (s.Passing && s.Passing->IndexBased()) {
      // Along the list of passing records; the current record, unless a step of the list
      // answered it, is placed among them by its values.
      const TZDBRecordBitmap& list = *s.Passing;
      TZDBPageItemID id;
      bool found;
      if (list.StandsOnMatch(nav.RecordID)) {
        found = list.StepFromMatch(GoForward, id);
      } else {
        if (!ReadRecord(context(), nav.RecordID, record)) return TZDBViewStepResult::Untrusted;
        found = list.FindMatch(false, GoForward, nav.RecordID, record, id);
      }
      if (!found) break;
      std::memcpy(record, list.MatchValues(id), static_cast<size_t>(records->RecordBufferSize()));
      s.RecordID = id;
      Found = id;
      FFoundInViewStep = true;
      FFoundRecordID = Found;
      return TZDBViewStepResult::Found;
    }
    const bool kept = s.Position.IndexID == FIndexID && s.Position.RecordID == nav.RecordID &&
                      s.Position.TableState == state && s.Position.ChangeGeneration == generation &&
                      s.Position.Position.Count > 0;
    if (s.Passing && kept) {
      // Entries by reference; only the records the marks name are read.
      TZDBPageItemID id;
      const TZDBRecordBitmap& passing = *s.Passing;
      if (!btree->StepPositionUntil(
              session, s.Position, state, GoForward,
              [&passing](const TZDBPageItemID& r) { return passing.IsRecordVisible(r); }, id))
        break;
      nav.RecordID = id;
      if (!ReadRecord(context(), id, record)) return TZDBViewStepResult::Untrusted;
      s.RecordID = id;
      Found = id;
      FFoundInViewStep = true;
      FFoundRecordID = Found;
      return TZDBViewStepResult::Found;
    }
    nav.GetRecordMode = GoForward ? grmNext : grmPrior;
    nav.FirstPosition = nav.LastPosition = false;
    if (btree != nullptr && kept)
      btree->StepKeptPosition(session, nav, s.Position, state, generation);
    else if (FIndexID != -1)
      indexes->GetRecordBuffer(session, nav, &s.Position, state);
    else
      records->GetRecordBuffer(session, nav);
    if (nav.GetRecordResult != grrOK) break;
    // The bounds of a scan on the cursor's own index hold for a run of entries: the first
    // entry outside them ends the walk.
    if ((ahead[0] != -1 && !meets_bound(ahead[0], record)) ||
        (ahead[1] != -1 && !meets_bound(ahead[1], record)))
      break;
    ++s.Tested;
    if (s.TestsRemaining) {
      if (!PassesRemaining(context(), record, nav.RecordID)) {
        // A callback that changed the table leaves the kept state behind: a search decides.
        if (FilterRecord && (records->TableState() != state ||
                             Table->DatabaseData()->ChangeGeneration() != generation))
          return TZDBViewStepResult::Untrusted;
        continue;
      }
    } else {
      ++FLastSearchStats.RecordsTested;
    }
    s.RecordID = nav.RecordID;
    Found = nav.RecordID;
    FFoundInViewStep = true;
    FFoundRecordID = Found;
    return TZDBViewStepResult::Found;
  }
  s.Reset();
  return TZDBViewStepResult::NoMore;
}

const uint8_t* TZDBCursor::FoundRecordValues(const TZDBPageItemID& Found) const {
  VELTRA_ASSERT_LOCK_HELD(LTableData == nullptr || LTableData->LockHeldByThisThread());
  if (FFoundInViewStep && FFoundRecordID == Found && FViewStep.Record)
    return Bytes(FViewStep.Record);
  // A step along the bitmap's list of matches kept the values the fill read.
  return FRecordBitmap && FRecordBitmap->Active() && FRecordBitmap->IndexID() == FIndexID
             ? FRecordBitmap->MatchValues(Found)
             : nullptr;
}

bool TZDBCursor::FindVisibleRecord(TZDBTableData* Table, bool Restart, bool GoForward,
                                   TZDBPageItemID& Found) {
  VELTRA_ASSERT_LOCK_HELD(Table->LockHeldByThisThread());
  FFoundInViewStep = false;
  const bool from_end = Restart || FirstPosition || LastPosition;
  if (!from_end) {
    // The current record is the match of the bitmap's list the last step answered: while the
    // list holds, the record is still there and the next match is the answer.
    if (FRecordBitmap && FRecordBitmap->Active() && FRecordBitmap->IndexID() == FIndexID &&
        DeletedCurrentRecordValues() == nullptr && FRecordBitmap->StandsOnMatch(CurrentRecordID)) {
      FLastSearchStats = TZDBSearchStats{};
      FLastSearchStats.FromBitmap = true;
      return FRecordBitmap->StepFromMatch(GoForward, Found);
    }
    const TZDBViewStepResult walked = ContinueViewStep(Table, GoForward, Found);
    if (walked != TZDBViewStepResult::Untrusted) return walked == TZDBViewStepResult::Found;
    // A bitmap of record numbers that holds the view (built under the table's present state,
    // so the current record is still there) names the next record from the current one's
    // number, as the search would: no need to read the current record first.
    if (FRecordBitmap && FRecordBitmap->Active() && !FRecordBitmap->IndexBased() &&
        FRecordBitmap->IndexID() == FIndexID && !FRecordBitmap->Outdated() &&
        DeletedCurrentRecordValues() == nullptr && Table->RecordManager()->RecordCount() > 0) {
      FLastSearchStats = TZDBSearchStats{};
      FLastSearchStats.FromBitmap = true;
      return Table->FindInRecordBitmap(this, false, GoForward, Found);
    }
  }
  TZDBSearchRequest request;
  request.Navigation = true;
  request.Restart = Restart;
  request.GoForward = GoForward;
  if (from_end) return Search(request, Found);
  TZDBBaseRecordManager* records = Table->RecordManager();
  const int32_t session = SessionID();
  ZDBMemPtr record(ZDBMemoryManager().AllocMem(std::max(records->RecordBufferSize(), 1)));
  const uint8_t* deleted_values = DeletedCurrentRecordValues();
  if (deleted_values == nullptr) {
    TZDBNavigationInfo nav;
    nav.GetRecordMode = grmCurrent;
    nav.RecordID = CurrentRecordID;
    nav.RecordBuffer = Bytes(record);
    records->GetRecordBuffer(session, nav);
    if (nav.GetRecordResult == grrOK) return Search(request, Found);
  }

  // The current record is gone (deleted through another cursor, its slot perhaps given to a
  // new record since): its neighbour in the cursor's order, found from the deleted record's
  // values (else the values the cursor last read), stands in for it.
  const size_t values = static_cast<size_t>(std::min(records->RecordBufferSize(), FRecordSize));
  std::memcpy(record.get(), deleted_values != nullptr ? deleted_values : CurrentRecordBuffer(),
              values);
  TZDBNavigationInfo nav;
  nav.GetRecordMode = GoForward ? grmNext : grmPrior;
  nav.IndexID = FIndexID;
  nav.RecordID = CurrentRecordID;
  nav.RecordBuffer = Bytes(record);
  nav.FirstPosition = nav.LastPosition = false;
  nav.StartRecordDeleted = true;
  if (FIndexID != -1) {
    TZDBIndexPositionCache cache;
    Table->IndexManager()->GetRecordBuffer(session, nav, &cache, records->TableState());
  } else {
    records->GetRecordBuffer(session, nav);
  }
  if (nav.GetRecordResult != grrOK) return false;
  const TZDBPageItemID neighbour = nav.RecordID;
  const TZDBCursorPosition saved = SavePosition();
  CurrentRecordID = neighbour;
  const bool distinct = IsDistinctApplied() && FIndexID != -1;
  if (!distinct) {
    // The neighbour itself, when the view shows it; else the step goes on from it.
    if (IsRecordInView(Bytes(record), neighbour)) {
      Found = neighbour;
    } else if (!Search(request, Found)) {
      RestorePosition(saved);
      return false;
    }
    return true;
  }
  // Under DISTINCT the neighbour's group shows its first visible record, unless the walk has
  // already passed it; then the step goes on past the group.
  TZDBIndex* index = Table->IndexManager()->OpenIndex(FIndexID);
  ZDBMemPtr group_key = AllocateKeyRecordBuffer();
  std::memcpy(group_key.get(), record.get(), std::min(values, static_cast<size_t>(FKeyBufferSize)));
  TZDBScanSearchCondition group;
  group.IndexID = FIndexID;
  group.Condition = scEqual;
  group.KeyFieldCount = FDistinctFieldCount;
  group.SetExternalKeyRecordBuffer(Bytes(group_key), FKeyBufferSize);
  TZDBSearchRequest first;
  first.Navigation = true;
  first.KeyCondition = &group;
  TZDBPageItemID shown;
  if (Search(first, shown)) {
    ZDBMemPtr shown_record(ZDBMemoryManager().AllocMem(std::max(records->RecordBufferSize(), 1)));
    TZDBNavigationInfo read;
    read.GetRecordMode = grmCurrent;
    read.RecordID = shown;
    read.RecordBuffer = Bytes(shown_record);
    records->GetRecordBuffer(session, read);
    TZDBKeyPath shown_pos, neighbour_pos;
    if (read.GetRecordResult == grrOK &&
        index->GetIndexPosition(session, shown, Bytes(shown_record), shown_pos) &&
        index->GetIndexPosition(session, neighbour, Bytes(record), neighbour_pos)) {
      const int32_t cmp = index->CompareRecordPositionsInIndex(&shown_pos, &neighbour_pos);
      if (GoForward ? cmp >= 0 : cmp <= 0) {
        Found = shown;
        return true;
      }
    }
  }
  if (!Search(request, Found)) {
    RestorePosition(saved);
    return false;
  }
  return true;
}

}  // namespace veltra
