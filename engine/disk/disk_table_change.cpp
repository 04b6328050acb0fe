// TZDBDiskTableData::ChangeRecordByID: the change of a statement that changes records it found
// by identifier, with the record read in the page fetch of its change.
#include <cstring>

#include "engine/core/zdb_exception.h"
#include "engine/disk/disk_record_manager.h"
#include "engine/disk/disk_table_data.h"
#include "engine/tables/base_cursor.h"
#include "engine/tables/index_changes.h"
#include "engine/tables/index_manager.h"
#include "engine/tables/record_changer.h"

namespace veltra {

namespace {

// Between the read and the write of the record: the record as stored becomes the edit's old
// values, the caller's change runs, and the index keys it changes leave their indexes (before
// the record is written, as an update does). OldKeysOut says they left.
class TChangeStep : public TZDBRecordChanger {
 public:
  TChangeStep(TZDBBaseIndexManager& Indexes, TZDBBaseCursor* Cursor, TZDBRecordChanger& Changer,
              size_t Size)
      : FIndexes(Indexes), LCursor(Cursor), FChanger(Changer), FSize(Size) {}
  bool Change(uint8_t* Record) override {
    std::memcpy(LCursor->EditRecordBuffer(), Record, FSize);
    if (!FChanger.Change(Record)) return false;
    KeysChange = UpdateChangesIndexKeys(FIndexes, LCursor);
    if (KeysChange) {
      UpdateIndexesBefore(FIndexes, LCursor);
      OldKeysOut = true;
    }
    return true;
  }
  bool KeysChange = false;
  bool OldKeysOut = false;

 private:
  TZDBBaseIndexManager& FIndexes;
  TZDBBaseCursor* LCursor;
  TZDBRecordChanger& FChanger;
  size_t FSize;
};

}  // namespace

bool TZDBDiskTableData::ChangeRecordByID(TZDBBaseCursor* Cursor, const TZDBPageItemID& ID,
                                         TZDBRecordChanger& Changer, bool& Found) {
  TZDBTableLock lock(this);
  Found = false;
  if (!FRecordManager) throw EZDBException(20138, "Nil pointer occured");
  if (Cursor->CurrentRecordBuffer() == nullptr) throw EZDBException(20139, "Nil pointer occured");
  const auto [session, in_transaction, batch] = BeginRecordEdit(Cursor, 20562);
  // As a read of the record before the change would (shared lock and fresh state of a
  // multi-user file; nothing for a single-user one).
  TZDBTableRead read(this, Cursor, roGetRecordBuffer);
  if (!read.Ok()) return false;
  StandOnRecordByID(Cursor, ID);
  TZDBDiskRecordManager* records = DiskRecordManager();
  TChangeStep step(*FIndexManager, Cursor, Changer,
                   static_cast<size_t>(FRecordManager->RecordBufferSize()));
  bool written = false;   // the record page holds the new record
  bool new_keys = false;  // the new keys are in the indexes
  try {
    bool stored = false;
    Found = records->ChangeReadRecord(session, ID, Cursor->CurrentRecordBuffer(), step, stored);
    if (!Found) return false;
    if (!stored) {
      // Declined or not stored: the page is as it was, the old keys go back in.
      TakeBackUpdate(Cursor, session, nullptr, false, false, step.OldKeysOut);
      return false;
    }
    written = true;
    if (step.KeysChange)
      UpdateIndexesAfter(*FIndexManager, Cursor);
    else
      NoteIndexesUpdated(*FIndexManager);
    new_keys = step.KeysChange;
    NoteCountersChanged(session);
    if (!batch) ApplyChanges(session, in_transaction);
  } catch (...) {
    // Inside a transaction or a batch the session's other changes stay: this record's go back
    // by hand (a failed UpdateIndexesAfter has taken its own entries out again); otherwise
    // cancelling the session's changes takes them back.
    if (in_transaction || batch) {
      TakeBackUpdate(Cursor, session, Cursor->EditRecordBuffer(), new_keys, written,
                     step.OldKeysOut);
    }
    DiscardEdit(session, in_transaction, batch);
    throw;
  }
  return true;
}

}  // namespace veltra
