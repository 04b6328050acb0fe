// TZDBIndex: the base of a table's index objects (the B-tree record index is the one kind).
// It keeps its own copy of the index definition and answers what cursors, constraint checks
// and the planner ask of an index: order, positions, navigation, record numbers, key searches,
// range estimates, duplicate checks and the maintenance of its entries. Owned by the table's
// index manager while open; every call is made under the database lock.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/index/btree_controller.h"
#include "engine/index/key_path.h"
#include "engine/storage/page_header.h"
#include "engine/tables/index_def.h"
#include "engine/tables/navigation_info.h"

namespace veltra {

class TZDBBaseIndexManager;
class TZDBBaseCursor;
class TZDBRecordBitmap;

// The key part of a scan condition: the operator, a key record buffer (record layout) holding
// the key values, how many leading index columns it uses, and whether string columns compare
// only the length of the value in the key (partial key).
struct TZDBKeySearchCondition {
  TZDBSearchCondition Condition = scNone;
  const uint8_t* KeyRecordBuffer = nullptr;
  int32_t KeyFieldCount = 0;
  bool PartialCompare = false;
};

// The state of one FindRecord scan.
struct TZDBIndexSearchInfo {
  bool Direction = true;  // the direction of the first search
  bool Started = false;
  std::unique_ptr<TZDBKeyPath> EndPosition;
  TZDBKeyPath Position;
};

class TZDBBTreeRecordIndex;

class TZDBIndex {
 public:
  explicit TZDBIndex(TZDBBaseIndexManager* aIndexManager);
  TZDBIndex(const TZDBIndex&) = delete;
  TZDBIndex& operator=(const TZDBIndex&) = delete;
  virtual ~TZDBIndex();

  TZDBIndexDef& IndexDef() { return FIndexDef; }
  const TZDBIndexDef& IndexDef() const { return FIndexDef; }
  // The index as a B-tree index, or null for another kind (one call where a cast costs a walk
  // of the type information on every step).
  virtual TZDBBTreeRecordIndex* AsBTree() { return nullptr; }
  TZDBBaseIndexManager* IndexManager() const { return FIndexManager; }

  // The base replaces the definition with a copy of aIndexDef.
  virtual void CreateIndex(TZDBBaseCursor* Cursor, TZDBIndexDef& aIndexDef);
  virtual void DropIndex(int32_t SessionID) = 0;
  virtual void EmptyIndex(int32_t SessionID) = 0;
  virtual void OpenIndex(const TZDBIndexDef& aIndexDef);
  virtual void RebuildTemporaryIndex(TZDBBaseCursor* Cursor) = 0;
  virtual void GetRecordBuffer(int32_t SessionID, TZDBNavigationInfo& NavigationInfo,
                               TZDBIndexPositionCache* IndexPositionCache, int32_t TableState) = 0;
  virtual void GetClosestRecordBuffer(int32_t SessionID, TZDBNavigationInfo& NavigationInfo,
                                      TZDBIndexPositionCache* IndexPositionCache,
                                      int32_t TableState) = 0;
  virtual std::unique_ptr<TZDBKeyPath> CreateIndexPosition();
  virtual bool GetIndexPosition(int32_t SessionID, const TZDBPageItemID& RecordID,
                                const uint8_t* RecordBuffer, TZDBKeyPath& IndexPosition) = 0;
  // GetIndexPosition where IndexPosition is empty or holds the place of another record that
  // this index found while the table has not changed since; a kind may start from there.
  virtual bool GetIndexPositionNear(int32_t SessionID, const TZDBPageItemID& RecordID,
                                    const uint8_t* RecordBuffer, TZDBKeyPath& IndexPosition) {
    return GetIndexPosition(SessionID, RecordID, RecordBuffer, IndexPosition);
  }
  virtual int32_t CompareRecordPositionsInIndex(const TZDBKeyPath* RecordPosition1,
                                                const TZDBKeyPath* RecordPosition2) = 0;
  virtual int64_t GetRecNoByRecordID(int32_t SessionID, const TZDBPageItemID& RecordID,
                                     const uint8_t* RecordBuffer) = 0;
  virtual TZDBPageItemID GetRecordIDByRecNo(int32_t SessionID, int64_t RecNo) = 0;
  virtual void ApplyDistinctToRecordBitmap(int32_t SessionID, TZDBRecordBitmap* Bitmap,
                                           int32_t DistinctFieldCount) = 0;
  virtual std::unique_ptr<TZDBIndexSearchInfo> CreateSearchInfo();
  virtual bool FindRecord(int32_t SessionID, bool Restart, bool GoForward,
                          const TZDBKeySearchCondition* StartScanCondition,
                          const TZDBKeySearchCondition* EndScanCondition,
                          const uint8_t* RecordBuffer, TZDBPageItemID& RecordID,
                          TZDBIndexSearchInfo* SearchInfo) = 0;
  virtual int32_t CompareRecordBuffersByIndex(const uint8_t* Buffer1, const uint8_t* Buffer2,
                                              int32_t IndexFieldCount) = 0;
  virtual int32_t CompareConditions(TZDBSearchCondition Condition1,
                                    TZDBSearchCondition Condition2) = 0;
  virtual int64_t GetApproxRangeRecordCount(int32_t SessionID, int64_t TableRecordCount,
                                            const TZDBKeySearchCondition& RangeCondition1,
                                            const TZDBKeySearchCondition& RangeCondition2) = 0;
  virtual bool CanInsertRecord(int32_t SessionID, const uint8_t* RecordBuffer) = 0;
  virtual bool CanUpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer,
                               const uint8_t* NewRecordBuffer) = 0;
  virtual void InsertRecord(TZDBBaseCursor* Cursor) = 0;
  virtual void DeleteRecord(TZDBBaseCursor* Cursor) = 0;
  virtual void UpdateRecord(TZDBBaseCursor* Cursor, bool BeforeNewRecordIsStored) = 0;
  virtual int32_t GetMaxEntriesPerPage() = 0;
  virtual void GetRecordIDByIndexPosition(int32_t SessionID, const TZDBKeyPath& IndexPos,
                                          TZDBPageItemID& RecordID) = 0;

 protected:
  TZDBIndexDef FIndexDef;
  TZDBBaseIndexManager* FIndexManager;
};

}  // namespace veltra
