// TZDBBaseCursor: the state of a cursor that the table object reads and writes while it
// serves it: the table and index it uses, its session, its position (current record, first
// and last position), its record buffers, its restricted view (record bitmap) and its index
// position cache. The full cursor (field access, filters, ranges, searches) derives from it.
// A cursor owns its buffers, bitmap and cache; the session is not owned. A cursor is used by
// one thread at a time; the table object takes the database lock around its work.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/memory_manager.h"
#include "engine/storage/page_header.h"
#include "engine/storage/page_manager.h"
#include "engine/tables/database_session.h"
#include "engine/tables/navigation_info.h"
#include "engine/tables/record_bitmap.h"

namespace veltra {

class TZDBTableData;

// A saved cursor position.
struct TZDBCursorPosition {
  bool FirstPosition = true;
  bool LastPosition = false;
  TZDBPageItemID CurrentRecordID;
};

class TZDBBaseCursor {
 public:
  TZDBBaseCursor() = default;
  TZDBBaseCursor(const TZDBBaseCursor&) = delete;
  TZDBBaseCursor& operator=(const TZDBBaseCursor&) = delete;
  virtual ~TZDBBaseCursor() = default;

  // The session's identifier, or the engine's own session (-2) without a session.
  int32_t SessionID() const { return FSession ? FSession->SessionID() : kEngineSessionID; }
  TZDBDatabaseSession* Session() const { return FSession; }

  // Record buffers of FRecordBufferSize bytes (the memory record, then 7 bytes of bookmark).
  uint8_t* CurrentRecordBuffer() const { return Bytes(FCurrentRecordBuffer); }
  uint8_t* EditRecordBuffer() const { return Bytes(FEditRecordBuffer); }
  // Allocates both buffers, zero-filled, for a memory record of RecordSize bytes.
  void AllocateRecordBuffers(int32_t RecordSize);

  bool IsIndexApplied() const { return FIndexID != -1; }
  // True when a filter, range or distinct restricts the records the cursor shows.
  virtual bool IsViewRestricted() const { return false; }
  // Fills the record bitmap (already reset by the caller: cleared, stamped, numbered by the
  // cursor's index or by record) with the records the view shows, and marks it active. The
  // base shows every record of the table.
  virtual void BuildRecordBitmap(TZDBTableData* TableData);
  // The next (prior) record of the restricted view after the current one, or the first
  // (last) when Restart. The base walks the record bitmap, built again when outdated.
  virtual bool FindVisibleRecord(TZDBTableData* TableData, bool Restart, bool GoForward,
                                 TZDBPageItemID& Found);
  // The values of the record the last FindVisibleRecord found, when it read them on the way
  // (the caller copies them instead of reading the record again); null otherwise. Valid only
  // under the same hold of the table's lock.
  virtual const uint8_t* FoundRecordValues(const TZDBPageItemID& Found) const;
  // The view test of one record of a restricted view. The base has no test of its own: its
  // record bitmap decides.
  virtual bool IsRecordInView(TZDBTableData* TableData, const uint8_t* RecordBuffer,
                              const TZDBPageItemID& RecordID);

  TZDBCursorPosition SavePosition() const;
  void RestorePosition(const TZDBCursorPosition& Pos);

  // Another cursor deleted the record this one stands on. Stored tables give a freed slot to
  // the next new record, so until this cursor moves or reads its record again, its steps go
  // on from the deleted record's place (its values are kept), not from what the slot holds.
  void NoteCurrentRecordDeleted(const uint8_t* Values, int32_t Size);
  // The deleted record's values while the cursor still stands on it; null otherwise.
  const uint8_t* DeletedCurrentRecordValues() const;
  void ForgetDeletedCurrentRecord() { FDeletedRecordValues.reset(); }

  // Identity and mode.
  std::string FTableName;
  int32_t FIndexID = -1;
  bool FTemporary = false;
  bool FIsDesignMode = false;
  // Open modes a stored table honours: exclusive access, no temporary files for its
  // temporary indexes, loading with repair.
  bool FExclusive = false;
  bool FDisableTempFiles = false;
  bool FIsRepairing = false;
  // The cursor holds its table lock (multi-user stored tables); edits do not apply their page
  // changes one by one while in a batch update.
  bool FTableLockedByCursor = false;
  bool FBatchUpdate = false;
  TZDBDatabaseSession* FSession = nullptr;  // not owned

  // Position and buffers.
  ZDBMemPtr FCurrentRecordBuffer;
  ZDBMemPtr FEditRecordBuffer;
  TZDBPageItemID CurrentRecordID;
  // The current record as stored, read by the cursor under the table lock it holds across an
  // update or delete (to check that nobody changed the record): the table takes the old values
  // from it instead of reading the record again, and may write over it. Null: the table reads
  // the record itself. Set only for the duration of one such call.
  uint8_t* FStoredRecordValues = nullptr;
  // Set by a caller that does not use where the cursor stands after a delete (a statement
  // deleting the records it found): the table then looks for no neighbour, and the cursor
  // stands before the first record afterwards. Set only for the duration of one delete.
  bool FSkipDeleteNeighbour = false;
  int32_t CurrentIndexID = -1;
  bool FirstPosition = true;
  bool LastPosition = false;
  // See NoteCurrentRecordDeleted.
  TZDBPageItemID FDeletedRecordID;
  ZDBMemPtr FDeletedRecordValues;

  // Services.
  std::unique_ptr<TZDBRecordBitmap> FRecordBitmap;
  TZDBIndexPositionCache FIndexPositionCache;

  // Layout (set by the table's InitCursorRecordLayout).
  int32_t FRecordSize = 0;
  int32_t FRecordBufferSize = 0;
  int32_t FFieldValuesOffset = 0;
};

}  // namespace veltra
