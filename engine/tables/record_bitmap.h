// TZDBRecordBitmap: the records a cursor's restricted view (filter, range, distinct) shows,
// as one bit per record. Bits are numbered by record identifier (the table kind maps
// identifiers to bit numbers) or, for a cursor with an index, by index position (the key
// path read as a number, see TZDBKeyPath::GetBitmapRecNoByIndexPosition); such numbers are
// 64-bit and sparse, which the bits array stores without a dense allocation. The bitmap is
// valid for the table state it was built under. An index-based bitmap may instead be filled
// as a list of matches (see BeginMatches): the bits are then worked out from the list only
// when a caller asks for them. Owned by its cursor; the table data is not owned. Every call
// is made under the database lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/index/key_path.h"
#include "engine/storage/page_header.h"
#include "engine/tables/bits_array.h"

namespace veltra {

class TZDBTableData;
class TZDBIndex;

class TZDBRecordBitmap {
 public:
  // A null table data raises 10425.
  explicit TZDBRecordBitmap(TZDBTableData* aTableData);
  TZDBRecordBitmap(const TZDBRecordBitmap&) = delete;
  TZDBRecordBitmap& operator=(const TZDBRecordBitmap&) = delete;

  // Inactive, no bits.
  void Clear();
  // Clears the bits and prepares a new view under the current table state: numbered by the
  // positions of index IndexID, or by record identifier when IndexID is -1. Not active until
  // the caller has filled it (SetActive).
  void Reset(int32_t IndexID);
  void SetSize(int64_t BitCount) {
    ForgetRecords();
    FBitmap.SetSize(BitCount);
  }
  int64_t GetSize() const { return FBitmap.Size(); }
  void SetAllBits() {
    ForgetRecords();
    FBitmap.SetAllBits();
  }
  // Shows every record of the table when that can be done by setting every bit: record
  // numbering, and no record deleted since the table was created or emptied (so every bit
  // number up to the bitmap size is a live record). Otherwise does nothing and answers false.
  bool ShowAllRecords(int32_t SessionID);

  // The table state differs from the one the bitmap was built under.
  bool Outdated() const;
  bool Active() const { return FActive; }
  void SetActive(bool Value) { FActive = Value; }
  bool IndexBased() const { return FIndexBased; }
  int32_t IndexID() const { return FIndexID; }
  int32_t TableState() const { return FTableState; }
  const TZDBBitsArray& Bits() const {
    BitsNeeded();
    return FBitmap;
  }

  // Number of records shown.
  int64_t GetRecordCount() const {
    return FMatchForm && !FBitsBuilt ? static_cast<int64_t>(FMatchIDs.size())
                                     : FBitmap.NonZeroBitCount();
  }

  // 1-based rank of the record among those shown; -1 when its bit lies beyond the bitmap
  // (or, for a shown-or-not question, the record is hidden: see IsRecordVisible).
  int64_t GetRecNoByRecordID(const TZDBPageItemID& RecordID) const;
  int64_t GetRecNoByIndexPos(int32_t IndexID, const TZDBKeyPath& IndexPos) const;
  // The RecNo-th shown record (1-based); 10428 when there is none.
  TZDBPageItemID GetRecordIDByRecNo(int64_t RecNo) const;
  void GetIndexPosByRecNo(int32_t IndexID, int64_t RecNo, TZDBKeyPath& IndexPos) const;

  bool IsRecordVisible(const TZDBPageItemID& RecordID) const;
  bool IsRecordVisible(int32_t IndexID, const TZDBKeyPath& IndexPos) const;

  // Sets or clears a record's bit, growing the bitmap when needed. On an index-based bitmap
  // a record identifier says nothing about the position, so the bitmap is cleared instead
  // and must be built again.
  void ShowRecord(const TZDBPageItemID& RecordID);
  void HideRecord(const TZDBPageItemID& RecordID);
  void ShowRecord(int32_t IndexID, const TZDBKeyPath& IndexPos);
  void HideRecord(int32_t IndexID, const TZDBKeyPath& IndexPos);
  // Shows the record at the position and, while the bitmap is being filled after Reset,
  // remembers which record the bit stands for (see RecordOfBit).
  void ShowRecord(int32_t IndexID, const TZDBKeyPath& IndexPos, const TZDBPageItemID& RecordID);

  // The record the fill showed at an index-based bit, so that a step along the bitmap names
  // its record without a descent of the index. Known only while the bits are as the fill
  // after Reset left them and neither the table state nor the database's applied changes
  // have moved since; false otherwise.
  bool RecordOfBit(int64_t BitNo, TZDBPageItemID& RecordID) const;
  // The bit of the record RecordOfBit answered last, under the same conditions.
  bool BitOfLastRecord(const TZDBPageItemID& RecordID, int64_t& BitNo) const;

  // The next (or previous) shown record after the current one, or the first (last) with
  // Restart. False when there is none.
  bool FindRecord(bool Restart, bool GoForward, const TZDBPageItemID& CurRecordID,
                  TZDBPageItemID& FoundRecordID) const;
  bool FindRecord(bool Restart, bool GoForward, const TZDBKeyPath* CurIndexPos,
                  TZDBKeyPath& FoundRecordIndexPos, int32_t IndexID) const;

  // --- Filling as a list of matches ---------------------------------------------------------
  // A fill that meets the passing records out of the bitmap index's order (through another
  // index, or page by page in physical order) would have to find each one's place in the
  // bitmap's index. Instead it hands each record with its values to AddMatch; FinishMatches sorts
  // them into the bitmap index's order (key, then record reference, as the index orders its
  // entries). Steps then move along the list and take the kept values instead of reading the record
  // again. The list holds while the table state and the database's count of applied changes are
  // those of Reset; a list whose bits were never worked out is outdated once either moves. Bits are
  // worked out from the list (one place search per match) on the first question about them.
  //
  // Right after Reset of an index-based bitmap whose index is a B-tree: starts the list and
  // answers true; otherwise false (fill by positions).
  bool BeginMatches(int32_t SessionID);
  // Adds a passing record. False (nothing added) once the kept values would pass the memory
  // budget: the caller then turns the list into bits (MatchesToBits) or gives it up.
  bool AddMatch(const TZDBPageItemID& RecordID, const uint8_t* Values);
  void FinishMatches();
  // The matches so far become bits (with the records they stand for); the fill goes on by
  // positions.
  void MatchesToBits();
  // The list is there and still holds.
  bool HasMatches() const;
  // The record is the match a step answered last (with the list holding).
  bool StandsOnMatch(const TZDBPageItemID& RecordID) const;
  // The next (previous) match after the current record, or the first (last) with Restart.
  // CurValues are the current record's values; they may be null when StandsOnMatch holds for
  // it. Needs HasMatches.
  bool FindMatch(bool Restart, bool GoForward, const TZDBPageItemID& CurRecordID,
                 const uint8_t* CurValues, TZDBPageItemID& Found) const;
  // The next (previous) match after the one a step answered last; the caller has checked
  // StandsOnMatch for the current record.
  bool StepFromMatch(bool GoForward, TZDBPageItemID& Found) const;
  // The kept values of the match a step answered last, when that is the record and the list
  // holds; else null.
  const uint8_t* MatchValues(const TZDBPageItemID& RecordID) const;
  // Bytes of values a list keeps at most; past it the fill goes on by positions (tests lower
  // it to reach that path with few records; atomic, as bitmaps of several threads read it while
  // a test may set it).
  static inline std::atomic<size_t> MatchValuesBudget{size_t{16} << 20};

 private:
  TZDBIndex* Index(int32_t IndexID) const;
  int64_t BitNoOf(int32_t IndexID, const TZDBKeyPath& IndexPos) const;
  void PositionOf(int32_t IndexID, int64_t BitNo, TZDBKeyPath& IndexPos) const;
  void SetBitGrowing(int64_t BitNo, bool Value);
  void ForgetRecords();
  bool RecordsKnown() const;
  bool SameGeneration() const;
  void DropMatches();
  // Works the bits out of the list of matches, once.
  void BitsNeeded() const;
  // Order of match K against a record (values and identifier) in the bitmap's index.
  int32_t CompareMatch(TZDBIndex* Index, size_t K, const uint8_t* Values,
                       const TZDBPageItemID& RecordID) const;
  const uint8_t* ValuesOf(size_t K) const { return FMatchValues.data() + K * FMatchSize; }

  // Worked out from the list on demand, hence mutable.
  mutable TZDBBitsArray FBitmap;
  TZDBTableData* FTableData;
  bool FActive = false;
  bool FIndexBased = false;
  int32_t FIndexID = -1;
  int32_t FTableState = -1;
  // What RecordOfBit answers from, and the database's change count it holds for.
  std::unordered_map<int64_t, TZDBPageItemID> FRecordOfBit;
  bool FRecordsKnown = false;
  uint64_t FRecordsGeneration = 0;
  mutable TZDBPageItemID FLastRecord;
  mutable int64_t FLastBit = -1;
  // The list of matches: identifiers and values in the order they were added, and FMatchOrder,
  // their order in the index once FinishMatches has run.
  bool FMatchForm = false;
  mutable bool FBitsBuilt = false;
  int32_t FMatchSession = 0;
  size_t FMatchSize = 0;
  std::vector<TZDBPageItemID> FMatchIDs;
  std::vector<uint8_t> FMatchValues;
  std::vector<uint32_t> FMatchOrder;
  // Where in FMatchOrder the last step answered.
  mutable size_t FLastMatch = SIZE_MAX;
};

}  // namespace veltra
