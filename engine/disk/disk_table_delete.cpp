// TZDBDiskTableData::DeleteRecordByID: the delete of a statement that deletes records it found
// by identifier, with the record read in the page fetch of its delete.
#include "engine/core/zdb_exception.h"
#include "engine/disk/disk_record_manager.h"
#include "engine/disk/disk_table_data.h"
#include "engine/tables/base_cursor.h"
#include "engine/tables/index_changes.h"
#include "engine/tables/index_manager.h"

namespace veltra {

namespace {

// The index entries go once the record is read; Done says they went.
class TIndexEntriesOut : public TZDBDiskRecordManager::TBeforeRemoval {
 public:
  TIndexEntriesOut(TZDBBaseIndexManager& Indexes, TZDBBaseCursor* Cursor)
      : FIndexes(Indexes), LCursor(Cursor) {}
  void Run() override {
    DeleteFromIndexes(FIndexes, LCursor);
    Done = true;
  }
  bool Done = false;

 private:
  TZDBBaseIndexManager& FIndexes;
  TZDBBaseCursor* LCursor;
};

}  // namespace

bool TZDBDiskTableData::DeleteRecordByID(TZDBBaseCursor* Cursor, const TZDBPageItemID& ID,
                                         bool& Found) {
  TZDBTableLock lock(this);
  Found = false;
  if (!FRecordManager) throw EZDBException(20137, "Nil pointer occured");
  const auto [session, in_transaction, batch] = BeginRecordEdit(Cursor, 20563);
  // As a read of the record before the delete would (shared lock and fresh state of a
  // multi-user file; nothing for a single-user one).
  TZDBTableRead read(this, Cursor, roGetRecordBuffer);
  if (!read.Ok()) return false;
  StandOnRecordByID(Cursor, ID);
  TZDBDiskRecordManager* records = DiskRecordManager();
  records->SetFileExclusive(!MultiUser());
  TIndexEntriesOut entries(*FIndexManager, Cursor);
  try {
    try {
      Found = records->DeleteReadRecord(session, ID, Cursor->CurrentRecordBuffer(), entries);
    } catch (...) {
      if (entries.Done) InsertIntoIndexes(*FIndexManager, Cursor);
      throw;
    }
    if (!Found) return false;
    NoteCountersChanged(session);
    if (!batch) ApplyChanges(session, in_transaction);
  } catch (...) {
    DiscardEdit(session, in_transaction, batch);
    throw;
  }
  MoveToDeleteNeighbour(Cursor, false, TZDBCursorPosition{});
  return true;
}

}  // namespace veltra
