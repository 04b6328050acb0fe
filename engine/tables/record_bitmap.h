// TZDBRecordBitmap: the records a cursor's restricted view (filter, range, distinct) shows,
// as one bit per record. Bits are numbered by record identifier (the table kind maps
// identifiers to bit numbers) or, for a cursor with an index, by index position (the key
// path read as a number, see TZDBKeyPath::GetBitmapRecNoByIndexPosition); such numbers are
// 64-bit and sparse, which the bits array stores without a dense allocation. The bitmap is
// valid for the table state it was built under. Owned by its cursor; the table data is not
// owned. Every call is made under the database lock.
#pragma once

#include <cstdint>
#include <unordered_map>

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
  const TZDBBitsArray& Bits() const { return FBitmap; }

  // Number of records shown.
  int64_t GetRecordCount() const { return FBitmap.NonZeroBitCount(); }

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

 private:
  TZDBIndex* Index(int32_t IndexID) const;
  int64_t BitNoOf(int32_t IndexID, const TZDBKeyPath& IndexPos) const;
  void PositionOf(int32_t IndexID, int64_t BitNo, TZDBKeyPath& IndexPos) const;
  void SetBitGrowing(int64_t BitNo, bool Value);
  void ForgetRecords();
  bool RecordsKnown() const;

  TZDBBitsArray FBitmap;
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
};

}  // namespace veltra
