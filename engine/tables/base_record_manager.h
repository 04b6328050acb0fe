// TZDBBaseRecordManager: the record storage of one table, whatever the storage kind (stored
// pages, memory, temporary storage). It adds, changes, deletes and reads records of the
// memory record layout and answers navigation in physical order. The table state is a
// counter that moves whenever the records a session can see change; cursors, temporary
// indexes, bitmaps and cached record numbers compare it to find out they are stale. Owned by
// its table data; every call is made under the database lock.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/recursive_lock.h"
#include "engine/storage/page_header.h"
#include "engine/tables/navigation_info.h"

namespace veltra {

class TZDBRecordPredicate;

class TZDBBaseRecordManager {
 public:
  TZDBBaseRecordManager() = default;
  TZDBBaseRecordManager(const TZDBBaseRecordManager&) = delete;
  TZDBBaseRecordManager& operator=(const TZDBBaseRecordManager&) = delete;
  virtual ~TZDBBaseRecordManager() = default;

  // Removes every record.
  virtual bool Empty(int32_t SessionID) = 0;
  // Stores a copy of the record and answers its identifier.
  virtual bool AddRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                         TZDBPageItemID& RecordID) = 0;
  virtual bool UpdateRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                            TZDBPageItemID RecordID) = 0;
  virtual bool DeleteRecord(int32_t SessionID, TZDBPageItemID& RecordID) = 0;
  // Current mode copies the record NavigationInfo.RecordID names (grrError when there is no
  // such record); next and prior step in physical order from it, or from the first / last
  // position when the request says so.
  virtual void GetRecordBuffer(int32_t SessionID, TZDBNavigationInfo& NavigationInfo) = 0;
  // GetRecordBuffer in current mode for a walk that reads records one after another (in key
  // order, say), where runs of them share a page. A kind may answer from its own copy of the
  // page of the records read just before, made while the table state and ChangeGeneration (the
  // database's count of applied and cancelled changes) were what they are now: together they
  // move with every change the session can see. The default reads the record.
  virtual void ReadRecordInRun(int32_t SessionID, TZDBNavigationInfo& NavigationInfo,
                               uint64_t ChangeGeneration);
  // The records after NavigationInfo's position in physical order (after the first position
  // when it says so), as many as the kind reads in one go: the default reads one, a stored
  // table the rest of the record's page or, when nothing of it is left, the whole next page.
  // Their identifiers go to IDs and their values (memory layout, RecordBufferSize() bytes
  // apart) to Values, both replaced; NavigationInfo moves to the last of them. Answers how
  // many were read, 0 at the end (or where a record step would fail). The caller holds the
  // lock until it has used them.
  virtual int32_t ReadRecordsAhead(int32_t SessionID, TZDBNavigationInfo& NavigationInfo,
                                   std::vector<TZDBPageItemID>& IDs, std::vector<uint8_t>& Values);
  // ReadRecordsAhead for a pass that only wants the identifiers of the records that pass
  // Test, where Test reads records as the kind stores them (each field at its DiskOffset, the
  // null flags first): the records are tested where they lie, without being copied into
  // record buffers. The passing identifiers are appended to IDs; answers how many records were
  // tested, 0 at the end. -1 when the kind cannot test its stored records (the default).
  virtual int32_t CollectStoredAhead(int32_t SessionID, TZDBNavigationInfo& NavigationInfo,
                                     const TZDBRecordPredicate& Test,
                                     std::vector<TZDBPageItemID>& IDs) {
    (void)SessionID, (void)NavigationInfo, (void)Test, (void)IDs;
    return -1;
  }
  // Physical order of two records: -1, 0, 1 (by page, then item).
  virtual int32_t CompareRecordID(const TZDBPageItemID& RecordID1, const TZDBPageItemID& RecordID2);
  // 1-based position of the record in physical order, exact or estimated by the kind.
  virtual int64_t GetApproximateRecNo(int32_t SessionID, const TZDBPageItemID& RecordID) = 0;

  int64_t RecordCount() const { return FRecordCount; }
  int32_t TableState() const { return FTableState; }
  // Moves the table state on (wrapping, never to -1, which means "never built").
  void IncTableState();
  int32_t RecordBufferSize() const { return FRecordBufferSize; }
  void SetRecordBufferSize(int32_t size) { FRecordBufferSize = size; }
  // True once a record was deleted since the table was created or emptied: record numbers of
  // the kind may then have gaps, so "every bit set" no longer means "every record".
  bool RecordsDeleted() const { return FRecordsDeleted; }
  // The lock the callers of the reads ahead hold (the owning table data's), so that the
  // contract can be checked where it matters; none is checked while none is set.
  void SetOwnerLock(const TZDBRecursiveLock* Lock) { LOwnerLock = Lock; }
  bool OwnerLockHeld() const { return LOwnerLock == nullptr || LOwnerLock->HeldByThisThread(); }

 protected:
  // Kinds call these from their own operations.
  void NoteRecordDeleted() { FRecordsDeleted = true; }
  void NoteEmptied() { FRecordsDeleted = false; }

  int64_t FRecordCount = 0;
  int32_t FTableState = 0;
  int32_t FRecordBufferSize = 0;
  bool FRecordsDeleted = false;
  const TZDBRecursiveLock* LOwnerLock = nullptr;
};

}  // namespace veltra
