#include "engine/tables/record_bitmap.h"

#include "engine/core/zdb_exception.h"
#include "engine/tables/base_record_manager.h"
#include "engine/tables/database_data.h"
#include "engine/tables/index.h"
#include "engine/tables/index_manager.h"
#include "engine/tables/table_data.h"

namespace veltra {

TZDBRecordBitmap::TZDBRecordBitmap(TZDBTableData* aTableData) : FTableData(aTableData) {
  if (aTableData == nullptr) throw EZDBException(10425, "Nil pointer occured");
}

void TZDBRecordBitmap::Clear() {
  ForgetRecords();
  FActive = false;
  FBitmap.SetSize(0);
  FBitmap.ClearAllBits();
}

void TZDBRecordBitmap::Reset(int32_t IndexID) {
  Clear();
  FIndexBased = IndexID != -1;
  FIndexID = IndexID;
  FTableState = FTableData->RecordManager()->TableState();
  FRecordsKnown = FIndexBased;
  const TZDBDatabaseData* db = FTableData->DatabaseData();
  FRecordsGeneration = db != nullptr ? db->ChangeGeneration() : 0;
}

void TZDBRecordBitmap::ForgetRecords() {
  FRecordsKnown = false;
  FRecordOfBit.clear();
  FLastBit = -1;
}

bool TZDBRecordBitmap::RecordsKnown() const {
  if (!FRecordsKnown || Outdated()) return false;
  const TZDBDatabaseData* db = FTableData->DatabaseData();
  return (db != nullptr ? db->ChangeGeneration() : 0) == FRecordsGeneration;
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
  if (FIndexBased || FTableData->RecordManager()->RecordsDeleted()) return false;
  FBitmap.SetSize(FTableData->GetBitmapSize(SessionID));
  FBitmap.SetAllBits();
  return true;
}

bool TZDBRecordBitmap::Outdated() const {
  return FTableData->RecordManager()->TableState() != FTableState;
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
    if (!Value) return;
    FBitmap.SetSize(BitNo + 1);
  }
  FBitmap.SetBit(BitNo, Value);
}

int64_t TZDBRecordBitmap::GetRecNoByRecordID(const TZDBPageItemID& RecordID) const {
  const int64_t bit = FTableData->RecordIDToBitNo(RecordID);
  if (bit < 0 || bit >= FBitmap.Size()) return -1;
  return FBitmap.GetBitPositionByBitNo(bit) + 1;
}

int64_t TZDBRecordBitmap::GetRecNoByIndexPos(int32_t IndexID, const TZDBKeyPath& IndexPos) const {
  const int64_t bit = BitNoOf(IndexID, IndexPos);
  if (bit < 0 || bit >= FBitmap.Size()) return -1;
  return FBitmap.GetBitPositionByBitNo(bit) + 1;
}

TZDBPageItemID TZDBRecordBitmap::GetRecordIDByRecNo(int64_t RecNo) const {
  return FTableData->BitNoToRecordID(FBitmap.GetBitNoByBitPosition(RecNo - 1));
}

void TZDBRecordBitmap::GetIndexPosByRecNo(int32_t IndexID, int64_t RecNo,
                                          TZDBKeyPath& IndexPos) const {
  PositionOf(IndexID, FBitmap.GetBitNoByBitPosition(RecNo - 1), IndexPos);
}

bool TZDBRecordBitmap::IsRecordVisible(const TZDBPageItemID& RecordID) const {
  const int64_t bit = FTableData->RecordIDToBitNo(RecordID);
  return bit >= 0 && bit < FBitmap.Size() && FBitmap.GetBit(bit);
}

bool TZDBRecordBitmap::IsRecordVisible(int32_t IndexID, const TZDBKeyPath& IndexPos) const {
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
  const int64_t bit = BitNoOf(IndexID, IndexPos);
  // Only the bitmap's own index numbers its bits.
  if (IndexID != FIndexID || bit < 0) ForgetRecords();
  SetBitGrowing(bit, true);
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
  const bool restart = Restart || CurIndexPos == nullptr;
  const int64_t cur = restart ? -1 : BitNoOf(IndexID, *CurIndexPos);
  int64_t found;
  if (!FBitmap.Find(restart, GoForward, cur, found)) return false;
  PositionOf(IndexID, found, FoundRecordIndexPos);
  return true;
}

}  // namespace veltra
