/*
 * Keeps the records a view shows as bits numbered by record identifier, through the table data's
 * mapping, or by index position, through the key path and the index's entries per page. An
 * index-based bitmap also keeps a bit-to-record map, valid while the table state and database
 * change generation stay as Reset stored them. A fill may instead collect matches with their
 * values (BeginMatches, AddMatch, FinishMatches); BitsNeeded turns the sorted list into bits on
 * the first bit-level question.
 */
#include "engine/tables/record_bitmap.h"

#include <algorithm>
#include <cstring>

#include "engine/core/zdb_exception.h"
#include "engine/tables/base_record_manager.h"
#include "engine/tables/database_data.h"
#include "engine/tables/index.h"
#include "engine/tables/index_manager.h"
#include "engine/tables/record_index.h"
#include "engine/tables/table_data.h"

namespace veltra {

namespace {

// Record references in the order an index stores equal keys.
int32_t CompareReference(const TZDBPageItemID& A, const TZDBPageItemID& B) {
  if (A.PageNo != B.PageNo) return A.PageNo < B.PageNo ? -1 : 1;
  if (A.PageItemNo != B.PageItemNo) return A.PageItemNo < B.PageItemNo ? -1 : 1;
  return 0;
}

}  // namespace

TZDBRecordBitmap::TZDBRecordBitmap(TZDBTableData* aTableData) : FTableData(aTableData) {
  if (aTableData == nullptr) throw EZDBException(10425, "Nil pointer occured");
}

void TZDBRecordBitmap::Clear() {
  DropMatches();
  FRecordsKnown = false;
  FRecordOfBit.clear();
  FLastBit = -1;
  FActive = false;
  FBitmap.SetSize(0);
  FBitmap.ClearAllBits();
}

void TZDBRecordBitmap::Reset(int32_t IndexID) {
  Clear();
  FIndexBased = IndexID != -1;
  FIndexID = IndexID;
  FTableState = FTableData->RecordManager()->TableState();
  // Only an index-based bitmap keeps the bit-to-record map; a record-numbered bit names its record
  // directly through BitNoToRecordID.
  FRecordsKnown = FIndexBased;
  const TZDBDatabaseData* db = FTableData->DatabaseData();
  // Stored so that RecordsKnown and Outdated notice another session's commit, which leaves the
  // table state alone; without a database the generation counts as 0.
  FRecordsGeneration = db != nullptr ? db->ChangeGeneration() : 0;
}

void TZDBRecordBitmap::ForgetRecords() {
  // The bits are about to change or be read as the whole truth: the list becomes bits first.
  BitsNeeded();
  // Dropping the list keeps the bits BitsNeeded just built; the map goes too, as the bits may no
  // longer be what the fill recorded.
  DropMatches();
  FRecordsKnown = false;
  FRecordOfBit.clear();
  FLastBit = -1;
}

bool TZDBRecordBitmap::SameGeneration() const {
  const TZDBDatabaseData* db = FTableData->DatabaseData();
  return (db != nullptr ? db->ChangeGeneration() : 0) == FRecordsGeneration;
}

bool TZDBRecordBitmap::RecordsKnown() const {
  // All three must hold: the map was filled since Reset, and neither this table's state nor the
  // database's change generation has moved.
  return FRecordsKnown && FTableData->RecordManager()->TableState() == FTableState &&
         SameGeneration();
}

bool TZDBRecordBitmap::RecordOfBit(int64_t BitNo, TZDBPageItemID& RecordID) const {
  if (!RecordsKnown()) return false;
  const auto it = FRecordOfBit.find(BitNo);
  if (it == FRecordOfBit.end()) return false;
  RecordID = it->second;
  FLastRecord = RecordID;
  FLastBit = BitNo;
  return true;
}

bool TZDBRecordBitmap::BitOfLastRecord(const TZDBPageItemID& RecordID, int64_t& BitNo) const {
  if (FLastBit < 0 || !(FLastRecord == RecordID) || !RecordsKnown()) return false;
  BitNo = FLastBit;
  return true;
}

bool TZDBRecordBitmap::ShowAllRecords(int32_t SessionID) {
  ForgetRecords();
  // An index-based bitmap numbers bits by key path, and a deleted record leaves a hole among
  // record bit numbers, so neither can set every bit blindly.
  if (FIndexBased || FTableData->RecordManager()->RecordsDeleted()) return false;
  FBitmap.SetSize(FTableData->GetBitmapSize(SessionID));
  FBitmap.SetAllBits();
  return true;
}

bool TZDBRecordBitmap::Outdated() const {
  if (FTableData->RecordManager()->TableState() != FTableState) return true;
  // A list whose bits were never worked out holds nothing once its records may have changed.
  return FMatchForm && !FBitsBuilt && !SameGeneration();
}

TZDBIndex* TZDBRecordBitmap::Index(int32_t IndexID) const {
  return FTableData->IndexManager()->OpenIndex(IndexID);
}

int64_t TZDBRecordBitmap::BitNoOf(int32_t IndexID, const TZDBKeyPath& IndexPos) const {
  return IndexPos.GetBitmapRecNoByIndexPosition(Index(IndexID)->GetMaxEntriesPerPage());
}

void TZDBRecordBitmap::PositionOf(int32_t IndexID, int64_t BitNo, TZDBKeyPath& IndexPos) const {
  IndexPos.FillItemsByBitmapRecNo(BitNo, Index(IndexID)->GetMaxEntriesPerPage());
}

void TZDBRecordBitmap::SetBitGrowing(int64_t BitNo, bool Value) {
  if (BitNo < 0) return;
  if (BitNo >= FBitmap.Size()) {
    // Bits beyond the size already read as hidden (the visibility and rank lookups check the
    // size), so clearing one needs no growth; setting bit 15 of a 10-bit map grows it to 16 bits.
    if (!Value) return;
    FBitmap.SetSize(BitNo + 1);
  }
  FBitmap.SetBit(BitNo, Value);
}

int64_t TZDBRecordBitmap::GetRecNoByRecordID(const TZDBPageItemID& RecordID) const {
  const int64_t bit = FTableData->RecordIDToBitNo(RecordID);
  if (bit < 0 || bit >= FBitmap.Size()) return -1;
  // The bits array gives a 0-based position among set bits; +1 makes the 1-based rank, and
  // GetRecordIDByRecNo undoes it with RecNo - 1.
  return FBitmap.GetBitPositionByBitNo(bit) + 1;
}

int64_t TZDBRecordBitmap::GetRecNoByIndexPos(int32_t IndexID, const TZDBKeyPath& IndexPos) const {
  // A pending match list becomes bits before any position-based question is answered.
  BitsNeeded();
  const int64_t bit = BitNoOf(IndexID, IndexPos);
  if (bit < 0 || bit >= FBitmap.Size()) return -1;
  return FBitmap.GetBitPositionByBitNo(bit) + 1;
}

TZDBPageItemID TZDBRecordBitmap::GetRecordIDByRecNo(int64_t RecNo) const {
  return FTableData->BitNoToRecordID(FBitmap.GetBitNoByBitPosition(RecNo - 1));
}

void TZDBRecordBitmap::GetIndexPosByRecNo(int32_t IndexID, int64_t RecNo,
                                          TZDBKeyPath& IndexPos) const {
  BitsNeeded();
  PositionOf(IndexID, FBitmap.GetBitNoByBitPosition(RecNo - 1), IndexPos);
}

bool TZDBRecordBitmap::IsRecordVisible(const TZDBPageItemID& RecordID) const {
  const int64_t bit = FTableData->RecordIDToBitNo(RecordID);
  return bit >= 0 && bit < FBitmap.Size() && FBitmap.GetBit(bit);
}

bool TZDBRecordBitmap::IsRecordVisible(int32_t IndexID, const TZDBKeyPath& IndexPos) const {
  BitsNeeded();
  const int64_t bit = BitNoOf(IndexID, IndexPos);
  return bit >= 0 && bit < FBitmap.Size() && FBitmap.GetBit(bit);
}

void TZDBRecordBitmap::ShowRecord(const TZDBPageItemID& RecordID) {
  ForgetRecords();
  if (FIndexBased) {
    Clear();
    return;
  }
  SetBitGrowing(FTableData->RecordIDToBitNo(RecordID), true);
}

void TZDBRecordBitmap::HideRecord(const TZDBPageItemID& RecordID) {
  ForgetRecords();
  if (FIndexBased) {
    Clear();
    return;
  }
  SetBitGrowing(FTableData->RecordIDToBitNo(RecordID), false);
}

void TZDBRecordBitmap::ShowRecord(int32_t IndexID, const TZDBKeyPath& IndexPos) {
  ForgetRecords();
  SetBitGrowing(BitNoOf(IndexID, IndexPos), true);
}

void TZDBRecordBitmap::HideRecord(int32_t IndexID, const TZDBKeyPath& IndexPos) {
  ForgetRecords();
  SetBitGrowing(BitNoOf(IndexID, IndexPos), false);
}

void TZDBRecordBitmap::ShowRecord(int32_t IndexID, const TZDBKeyPath& IndexPos,
                                  const TZDBPageItemID& RecordID) {
  // The match list would disagree with the bit about to be set; ForgetRecords turns it into bits
  // and drops it, ending the bit-to-record map as well.
  if (FMatchForm) ForgetRecords();
  const int64_t bit = BitNoOf(IndexID, IndexPos);
  // Only the bitmap's own index numbers its bits.
  if (IndexID != FIndexID || bit < 0) ForgetRecords();
  SetBitGrowing(bit, true);
  // The map entry is written only while the fill after Reset is still the bits' sole source.
  if (FRecordsKnown) FRecordOfBit[bit] = RecordID;
}

bool TZDBRecordBitmap::FindRecord(bool Restart, bool GoForward, const TZDBPageItemID& CurRecordID,
                                  TZDBPageItemID& FoundRecordID) const {
  const int64_t cur = Restart ? -1 : FTableData->RecordIDToBitNo(CurRecordID);
  int64_t found;
  if (!FBitmap.Find(Restart, GoForward, cur, found)) return false;
  FoundRecordID = FTableData->BitNoToRecordID(found);
  return true;
}

bool TZDBRecordBitmap::FindRecord(bool Restart, bool GoForward, const TZDBKeyPath* CurIndexPos,
                                  TZDBKeyPath& FoundRecordIndexPos, int32_t IndexID) const {
  BitsNeeded();
  const bool restart = Restart || CurIndexPos == nullptr;
  const int64_t cur = restart ? -1 : BitNoOf(IndexID, *CurIndexPos);
  int64_t found;
  if (!FBitmap.Find(restart, GoForward, cur, found)) return false;
  PositionOf(IndexID, found, FoundRecordIndexPos);
  return true;
}

// --- Filling as a list of matches ------------------------------------------------------------

bool TZDBRecordBitmap::BeginMatches(int32_t SessionID) {
  // Only right after Reset of an index-based bitmap: not yet active, no bits and no map entries.
  if (!FIndexBased || FActive || FBitmap.Size() != 0 || !FRecordOfBit.empty()) return false;
  TZDBIndex* index = Index(FIndexID);
  if (index == nullptr || index->AsBTree() == nullptr) return false;
  DropMatches();
  FMatchForm = true;
  FBitsBuilt = false;
  FMatchSession = SessionID;
  // Each match keeps a full record buffer; a negative buffer size counts as zero.
  FMatchSize = static_cast<size_t>(std::max(FTableData->RecordManager()->RecordBufferSize(), 0));
  return true;
}

bool TZDBRecordBitmap::AddMatch(const TZDBPageItemID& RecordID, const uint8_t* Values) {
  if (!FMatchForm) return false;
  // Checked before adding, so the kept values never pass the budget: with 100-byte records and the
  // default 16 MiB the 167773rd match is refused.
  if (FMatchValues.size() + FMatchSize > MatchValuesBudget.load(std::memory_order_relaxed))
    return false;
  FMatchIDs.push_back(RecordID);
  FMatchValues.insert(FMatchValues.end(), Values, Values + FMatchSize);
  return true;
}

void TZDBRecordBitmap::FinishMatches() {
  if (!FMatchForm) return;
  const size_t n = FMatchIDs.size();
  FMatchOrder.resize(n);
  // Sorting a permutation of match numbers leaves identifiers and values where AddMatch put them,
  // so ValuesOf(k) still finds match k.
  for (size_t i = 0; i < n; ++i) FMatchOrder[i] = static_cast<uint32_t>(i);
  TZDBIndex* index = Index(FIndexID);
  TZDBBTreeRecordIndex* btree = index->AsBTree();
  // A key of one integer column compares inline (the general comparison sets up and resets
  // the compared column count each time).
  const bool int_key = btree != nullptr && btree->KeyRef().IsSingleInt32Key();
  auto before = [&](uint32_t A, uint32_t B) {
    if (int_key) {
      const int32_t c = btree->KeyRef().CompareRecordBuffers(ValuesOf(A), ValuesOf(B));
      // Equal keys fall back to the record reference, as CompareMatch does, so both paths give the
      // same order.
      return c != 0 ? c < 0 : CompareReference(FMatchIDs[A], FMatchIDs[B]) < 0;
    }
    return CompareMatch(index, A, ValuesOf(B), FMatchIDs[B]) < 0;
  };
  // Matches met in key order (records stored in key order) need no sort.
  if (!std::is_sorted(FMatchOrder.begin(), FMatchOrder.end(), before))
    std::sort(FMatchOrder.begin(), FMatchOrder.end(), before);
  FLastMatch = SIZE_MAX;
}

void TZDBRecordBitmap::MatchesToBits() {
  // Sorted first so BitsNeeded walks in index order; DropMatches then ends the list form and
  // leaves the bits it built.
  FinishMatches();
  BitsNeeded();
  DropMatches();
}

void TZDBRecordBitmap::DropMatches() {
  FMatchForm = false;
  FBitsBuilt = false;
  FMatchIDs.clear();
  FMatchValues.clear();
  FMatchOrder.clear();
  FLastMatch = SIZE_MAX;
}

int32_t TZDBRecordBitmap::CompareMatch(TZDBIndex* Index, size_t K, const uint8_t* Values,
                                       const TZDBPageItemID& RecordID) const {
  const int32_t c =
      Index->CompareRecordBuffersByIndex(ValuesOf(K), Values, Index->IndexDef().ColumnCount());
  return c != 0 ? c : CompareReference(FMatchIDs[K], RecordID);
}

void TZDBRecordBitmap::BitsNeeded() const {
  if (!FMatchForm || FBitsBuilt) return;
  FBitsBuilt = true;
  TZDBIndex* index = Index(FIndexID);
  // FRecordOfBit and SetBitGrowing are not const, so building the cache from a const query goes
  // through this cast.
  auto* self = const_cast<TZDBRecordBitmap*>(this);
  // In index order each place is found from the one before.
  TZDBKeyPath pos;
  for (size_t i = 0; i < FMatchOrder.size(); ++i) {
    const uint32_t k = FMatchOrder[i];
    const TZDBPageItemID& id = FMatchIDs[k];
    // Raises 10386 when the index has no entry for the record with those values.
    if (!index->GetIndexPositionNear(FMatchSession, id, ValuesOf(k), pos))
      throw EZDBException(10386, "Cannot find record position in index %d, RecordID = %d %d",
                          {FIndexID, id.PageNo, int32_t{id.PageItemNo}});
    const int64_t bit = BitNoOf(FIndexID, pos);
    self->SetBitGrowing(bit, true);
    // The map is filled only while Reset's RecordsKnown setting has not since been dropped.
    if (FRecordsKnown && bit >= 0) self->FRecordOfBit[bit] = id;
  }
}

bool TZDBRecordBitmap::HasMatches() const {
  // FinishMatches sizes FMatchOrder to the identifiers, so an AddMatch after it makes the sizes
  // differ and the list does not hold until FinishMatches runs again.
  return FMatchForm && RecordsKnown() && FMatchOrder.size() == FMatchIDs.size();
}

bool TZDBRecordBitmap::StandsOnMatch(const TZDBPageItemID& RecordID) const {
  // The index check comes first; HasMatches, which reads the table and database counters, last.
  return FLastMatch < FMatchOrder.size() && FMatchIDs[FMatchOrder[FLastMatch]] == RecordID &&
         HasMatches();
}

bool TZDBRecordBitmap::FindMatch(bool Restart, bool GoForward, const TZDBPageItemID& CurRecordID,
                                 const uint8_t* CurValues, TZDBPageItemID& Found) const {
  const size_t n = FMatchOrder.size();
  size_t at;
  if (Restart) {
    if (n == 0) return false;
    at = GoForward ? 0 : n - 1;
  } else if (StandsOnMatch(CurRecordID)) {
    return StepFromMatch(GoForward, Found);
  } else {
    if (CurValues == nullptr) throw EZDBException(10425, "Nil pointer occured");
    // The first match after the current record, or the last before it.
    TZDBIndex* index = Index(FIndexID);
    const auto first_after =
        std::partition_point(FMatchOrder.begin(), FMatchOrder.end(), [&](uint32_t K) {
          const int32_t c = CompareMatch(index, K, CurValues, CurRecordID);
          return GoForward ? c <= 0 : c < 0;
        });
    const size_t p = static_cast<size_t>(first_after - FMatchOrder.begin());
    if (GoForward ? p >= n : p == 0) return false;
    at = GoForward ? p : p - 1;
  }
  FLastMatch = at;
  Found = FMatchIDs[FMatchOrder[at]];
  return true;
}

bool TZDBRecordBitmap::StepFromMatch(bool GoForward, TZDBPageItemID& Found) const {
  const size_t n = FMatchOrder.size();
  // FLastMatch of SIZE_MAX (no step yet) fails the first test; at either end of the list the
  // answer is false and the place does not move.
  if (FLastMatch >= n || (GoForward ? FLastMatch + 1 >= n : FLastMatch == 0)) return false;
  FLastMatch = GoForward ? FLastMatch + 1 : FLastMatch - 1;
  Found = FMatchIDs[FMatchOrder[FLastMatch]];
  return true;
}

const uint8_t* TZDBRecordBitmap::MatchValues(const TZDBPageItemID& RecordID) const {
  return StandsOnMatch(RecordID) ? ValuesOf(FMatchOrder[FLastMatch]) : nullptr;
}

}  // namespace veltra
