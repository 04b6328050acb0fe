// TZDBBTreeRecordIndex: a record index kept in a B-tree of index pages (page type 12). Leaf
// entries are a record key (TZDBRecordKeyRef) and the record's 6-byte identifier, so equal
// keys are ordered by record and every entry has one place. It navigates in index order
// (reusing the cursor's cached position while the table is unchanged), answers key searches,
// range estimates and duplicate checks, keeps its entries in step with the records, and
// numbers records in index order. Record numbers use per-leaf entry counts kept in memory
// (built by one walk of the leaf level, valid for one session, table state and tree state),
// so a record number costs a descent rather than a walk of every leaf to its left; the walked
// numbering is kept as the reference it must agree with. Owned by the table's index manager;
// pages come from the manager's page manager for this index. Every call is made under the
// database lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/index/btree.h"
#include "engine/tables/index.h"
#include "engine/tables/record_key_ref.h"

namespace veltra {

class TZDBTableData;
class TZDBPageManager;

class TZDBBTreeRecordIndex : public TZDBIndex {
 public:
  explicit TZDBBTreeRecordIndex(TZDBBaseIndexManager* aIndexManager);
  ~TZDBBTreeRecordIndex() override;

  void CreateIndex(TZDBBaseCursor* Cursor, TZDBIndexDef& aIndexDef) override;
  void DropIndex(int32_t SessionID) override;
  void EmptyIndex(int32_t SessionID) override;
  void OpenIndex(const TZDBIndexDef& aIndexDef) override;
  void RebuildTemporaryIndex(TZDBBaseCursor* Cursor) override;
  void GetRecordBuffer(int32_t SessionID, TZDBNavigationInfo& NavigationInfo,
                       TZDBIndexPositionCache* IndexPositionCache, int32_t TableState) override;
  void GetClosestRecordBuffer(int32_t SessionID, TZDBNavigationInfo& NavigationInfo,
                              TZDBIndexPositionCache* IndexPositionCache,
                              int32_t TableState) override;
  bool GetIndexPosition(int32_t SessionID, const TZDBPageItemID& RecordID,
                        const uint8_t* RecordBuffer, TZDBKeyPath& IndexPosition) override;
  bool GetIndexPositionNear(int32_t SessionID, const TZDBPageItemID& RecordID,
                            const uint8_t* RecordBuffer, TZDBKeyPath& IndexPosition) override;
  int32_t CompareRecordPositionsInIndex(const TZDBKeyPath* RecordPosition1,
                                        const TZDBKeyPath* RecordPosition2) override;
  // 1-based number of the record in index order; -1 when it is not in the index.
  int64_t GetRecNoByRecordID(int32_t SessionID, const TZDBPageItemID& RecordID,
                             const uint8_t* RecordBuffer) override;
  // The RecNo-th record in index order: 20074 for an empty index, 20075 for a number below 1
  // or past the last entry.
  TZDBPageItemID GetRecordIDByRecNo(int32_t SessionID, int64_t RecNo) override;
  void ApplyDistinctToRecordBitmap(int32_t SessionID, TZDBRecordBitmap* Bitmap,
                                   int32_t DistinctFieldCount) override;
  bool FindRecord(int32_t SessionID, bool Restart, bool GoForward,
                  const TZDBKeySearchCondition* StartScanCondition,
                  const TZDBKeySearchCondition* EndScanCondition, const uint8_t* RecordBuffer,
                  TZDBPageItemID& RecordID, TZDBIndexSearchInfo* SearchInfo) override;
  // The records of the range that FindRecord walks forward from a restart with the same
  // conditions, appended to IDs in index order: one descent to each bound, then every leaf
  // page of the range taken once for all its entries (no key compared on the way). Adds
  // nothing when a bound finds no entry.
  void CollectRange(int32_t SessionID, const TZDBKeySearchCondition& StartScanCondition,
                    const TZDBKeySearchCondition* EndScanCondition,
                    std::vector<TZDBPageItemID>& IDs);
  int32_t CompareRecordBuffersByIndex(const uint8_t* Buffer1, const uint8_t* Buffer2,
                                      int32_t IndexFieldCount) override;
  int32_t CompareConditions(TZDBSearchCondition Condition1,
                            TZDBSearchCondition Condition2) override;
  int64_t GetApproxRangeRecordCount(int32_t SessionID, int64_t TableRecordCount,
                                    const TZDBKeySearchCondition& RangeCondition1,
                                    const TZDBKeySearchCondition& RangeCondition2) override;
  bool CanInsertRecord(int32_t SessionID, const uint8_t* RecordBuffer) override;
  bool CanUpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer,
                       const uint8_t* NewRecordBuffer) override;
  void InsertRecord(TZDBBaseCursor* Cursor) override;
  void DeleteRecord(TZDBBaseCursor* Cursor) override;
  void UpdateRecord(TZDBBaseCursor* Cursor, bool BeforeNewRecordIsStored) override;
  int32_t GetMaxEntriesPerPage() override;
  void GetRecordIDByIndexPosition(int32_t SessionID, const TZDBKeyPath& IndexPos,
                                  TZDBPageItemID& RecordID) override;

  // The numbering by a walk of the leaf chain (one page read per leaf to the left or up to the
  // record), which the cached numbering reproduces.
  int64_t WalkRecNoByRecordID(int32_t SessionID, const TZDBPageItemID& RecordID,
                              const uint8_t* RecordBuffer);
  TZDBPageItemID WalkRecordIDByRecNo(int32_t SessionID, int64_t RecNo);
  // Entries of the tree as the session sees it.
  int64_t EntryCount(int32_t SessionID);

  TZDBRecordKeyRef& KeyRef() { return FKeyRef; }
  // One navigation step from a kept position the caller has found to be the current record's
  // under TableState and ChangeGeneration (the table state and the database's count of
  // applied changes as they are now): the position moves on (back) where it lies and the
  // record it reaches is read into NavigationInfo.RecordBuffer, as GetRecordBuffer answers the
  // same step. At either end the position stays the current record's.
  void StepKeptPosition(int32_t SessionID, TZDBNavigationInfo& NavigationInfo,
                        TZDBIndexPositionCache& Cache, int32_t TableState,
                        uint64_t ChangeGeneration);
  // Moves a kept position (valid for the table state and the database's changes as they are)
  // on or back, entry by entry, until Accept takes the record an entry names (the records are
  // not read; Accept must not touch the table), and names it. Each leaf page is taken once for
  // all its entries. False at either end, or when the position is not valid; the cache then
  // says nothing.
  bool StepPositionUntil(int32_t SessionID, TZDBIndexPositionCache& Cache, int32_t TableState,
                         bool GoForward, const std::function<bool(const TZDBPageItemID&)>& Accept,
                         TZDBPageItemID& RecordID);
  // Fills in the pages of a position given by entry numbers (as a bitmap names it) and names
  // the record its leaf entry refers to; false, with the path's pages unsure, when the numbers
  // do not lead to a leaf entry.
  bool RecordIDAtEntryNumbers(int32_t SessionID, TZDBKeyPath& Position, TZDBPageItemID& RecordID);
  TZDBBTree* Tree() const { return FTree.get(); }
  TZDBBTreeRecordIndex* AsBTree() override { return this; }
  // Times the per-leaf counts were built (for tests and benchmarks).
  int64_t LeafCountBuilds() const { return FLeafCounts.Builds; }

 private:
  // What cached leaf information was read under: it is trusted while all of it is unchanged.
  struct TLeafStamp {
    int32_t SessionID = 0;
    int32_t TableState = 0;
    uint64_t ChangeCount = 0;
    uint64_t ChangeGeneration = 0;
    int32_t RootPageNo = -1;
    bool operator==(const TLeafStamp&) const = default;
  };
  // Per-leaf entry counts in leaf order with the entries before each leaf.
  struct TLeafCounts {
    bool Valid = false;
    TLeafStamp Stamp;
    std::vector<int32_t> PageNos;
    std::vector<int64_t> Before;  // one more item than PageNos: the total last
    std::unordered_map<int32_t, int32_t> IndexOfPage;
    int64_t Builds = 0;
  };
  // The record references of the leaf a walk stands on, read once when a second entry of the
  // same leaf is asked for, so that stepping along a leaf fetches no index page. Valid under
  // the same conditions as the per-leaf counts.
  struct TLeafReferences {
    int32_t PageNo = -1;
    bool Filled = false;
    TLeafStamp Stamp;
    std::vector<TZDBPageItemID> Ids;
  };

  // The leaf the last delete of a unique index removed its entry from by itself (no page
  // merged or freed), for the next delete: keys deleted in order mostly lie on the same leaf.
  // Trusted while the stamp (less the table state, which deleting the record moves) and the
  // page manager's changes generation are those after that removal, so that the page is still
  // a leaf of this tree; in a single-user database only.
  struct TDeleteLeaf {
    bool Valid = false;
    int32_t PageNo = -1;
    TLeafStamp Stamp;
    uint64_t PageGeneration = 0;
  };
  TDeleteLeaf FDeleteLeaf;
  // The delete of the entry (Key, Reference) of a unique index: on the remembered leaf when it
  // holds it, else by a descent; the leaf is remembered for the next delete.
  bool DeleteUniqueEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference);

  TZDBTableData* TableData() const;
  TZDBPageManager* PageManager() const;
  int32_t CurrentTableState() const;
  uint64_t ChangeGeneration() const;
  TLeafStamp CurrentStamp(int32_t SessionID) const;
  // Builds the key reference and the tree object for FIndexDef.
  void Prepare();
  void CheckTree(int32_t Code) const;
  // Short key of a record buffer in FKey.
  const uint8_t* KeyOf(const uint8_t* RecordBuffer);
  // FindByCondition with the condition's key, compared column count and partial setting,
  // restored afterwards.
  bool FindByKey(int32_t SessionID, const TZDBKeySearchCondition& Condition,
                 TZDBSearchCondition Operator, int32_t KeyFieldCount, bool PartialCompare,
                 bool First, TZDBKeyPath& Position);
  TZDBPageItemID ReferenceAt(int32_t SessionID, const TZDBKeyPath& Position);
  // The same under a stamp the caller has made.
  TZDBPageItemID ReferenceAt(int32_t SessionID, const TZDBKeyPath& Position,
                             const TLeafStamp& Stamp);
  // Answers a navigation request from the entry at Position (reads the record, fills the
  // cache).
  void AnswerAt(int32_t SessionID, TZDBNavigationInfo& NavigationInfo, const TZDBKeyPath& Position,
                TZDBIndexPositionCache* IndexPositionCache, int32_t TableState);
  void Changed() { ++FChangeCount; }
  TLeafCounts& LeafCounts(int32_t SessionID);
  void BuildLeafCounts(int32_t SessionID);

  // Where the last uniqueness probe found that its key goes, for the insert that follows it:
  // used only while the stamp (less the table state, which adding the record moves) and the
  // key are those of the probe, so the insert needs no second descent.
  struct TProbedPlace {
    bool Valid = false;
    TLeafStamp Stamp;
    std::vector<uint8_t> Key;
    TZDBKeyPath Place;
  };
  // Whether the probe may go by FindKeyPlace: no column is stored cut in the keys.
  bool ProbesByPlace() const;

  // The end of the tree's last leaf as this object's last insert left it (its entry went after
  // every other entry and the leaf did not split): the path to that entry and its key. The
  // stamp is taken after the insert, the table state included, and the page manager's changes
  // generation with it: while both stand, nobody has changed the tree since (another session,
  // process, rollback or commit moves one of them), so a larger key goes right after that
  // entry and a probe for it reads no page. Ascending unique keys (autoincrements, counters,
  // document numbers) take this way for all but the inserts that split the last leaf.
  struct TAppendPoint {
    bool Valid = false;
    TLeafStamp Stamp;
    uint64_t PageGeneration = 0;
    std::vector<uint8_t> Key;
    uint8_t Reference[kRecordReferenceSize] = {};
    TZDBKeyPath Path;
  };
  // Place is where Key goes when it sorts after the kept append point's entry; false (Place
  // untouched) when no append point stands or Key does not sort after it.
  bool PlaceAfterAppendPoint(int32_t SessionID, const uint8_t* Key, TZDBKeyPath& Place);
  // Keeps Place (as InsertLeafEntryAt left it after an append) for the next insert.
  void KeepAppendPoint(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                       const TZDBKeyPath& Place);
  TAppendPoint FAppend;

  TZDBRecordKeyRef FKeyRef;
  std::unique_ptr<TZDBBTree> FTree;
  TProbedPlace FProbed;
  TZDBKeyBuffer FKey;
  uint64_t FChangeCount = 0;
  TLeafCounts FLeafCounts;
  TLeafReferences FLeafReferences;
};

}  // namespace veltra
