// TZDBDiskTableData::ChangeRecordByID: the change of a statement that changes records it found
// by identifier, with the record read in the page fetch of its change.
#include <cstring>
#include <utility>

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
  CheckWritable(20562);
  const int32_t session = Cursor->SessionID();
  WriteOtherSessionsCounters(session);
  const bool in_transaction = InTransaction(Cursor);
  const bool batch = Cursor->FBatchUpdate;
  // As a read of the record before the change would (shared lock and fresh state of a
  // multi-user file; nothing for a single-user one).
  TZDBTableRead read(this, Cursor, roGetRecordBuffer);
  if (!read.Ok()) return false;
  if (MultiUser()) {
    LoadMostUpdated(session);
    SynchronizeTemporaryIndexes(session);
  }
  Cursor->CurrentRecordID = ID;
  Cursor->FirstPosition = false;
  Cursor->LastPosition = false;
  Cursor->FIndexPositionCache.Invalidate();
  TZDBDiskRecordManager* records = DiskRecordManager();
  TChangeStep step(*FIndexManager, Cursor, Changer,
                   static_cast<size_t>(FRecordManager->RecordBufferSize()));
  // The old keys go back in when the record is not stored after all (a failure of that undo
  // must not replace the error being raised).
  auto old_keys_back = [&] {
    if (!step.OldKeysOut) return;
    step.OldKeysOut = false;
    try {
      UndoUpdateIndexesBefore(*FIndexManager, Cursor);
    } catch (...) {
    }
  };
  bool written = false;   // the record page holds the new record
  bool new_keys = false;  // the new keys are in the indexes
  try {
    bool stored = false;
    try {
      Found = records->ChangeReadRecord(session, ID, Cursor->CurrentRecordBuffer(), step, stored);
    } catch (...) {
      old_keys_back();
      throw;
    }
    if (!Found) return false;
    if (!stored) {
      old_keys_back();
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
    // by hand (a failed UpdateIndexesAfter has taken its own entries out again).
    if ((in_transaction || batch) && written) {
      if (new_keys) {
        // The new keys out: with the buffers exchanged, removing "old" keys removes them.
        std::swap(Cursor->FCurrentRecordBuffer, Cursor->FEditRecordBuffer);
        try {
          UpdateIndexesBefore(*FIndexManager, Cursor);
        } catch (...) {  // a failure here must not replace the error being raised
        }
        std::swap(Cursor->FCurrentRecordBuffer, Cursor->FEditRecordBuffer);
      }
      try {
        records->UpdateRecord(session, Cursor->EditRecordBuffer(), ID);
      } catch (...) {  // a failure here must not replace the error being raised
      }
      old_keys_back();
    }
    DiscardEdit(session, in_transaction, batch);
    throw;
  }
  return true;
}

}  // namespace veltra
