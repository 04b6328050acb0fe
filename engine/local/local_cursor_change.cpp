// The local cursor's change of a record in the page fetch that reads it, for a statement that
// changes the records it found by identifier.
#include "engine/core/zdb_exception.h"
#include "engine/disk/disk_table_data.h"
#include "engine/local/local_cursor.h"
#include "engine/tables/constraint_manager.h"
#include "engine/tables/record_changer.h"
#include "engine/tables/table_data.h"

namespace veltra {

namespace {

// The caller's change, then the checks a post makes of the new record (its constraints
// against the record as stored). A failed check declines the change and keeps its message.
class TCheckedChange : public TZDBRecordChanger {
 public:
  TCheckedChange(TZDBLocalCursor& Cursor, TZDBTableData& Table, TZDBRecordChanger& Changer,
                 const TZDBPageItemID& ID, std::string& Message)
      : FCursor(Cursor), FTable(Table), FChanger(Changer), FID(ID), FMessage(Message) {}
  bool Change(uint8_t* Record) override {
    if (!FChanger.Change(Record)) return false;
    try {
      FTable.ConstraintManager()->CheckConstraints(FCursor.SessionID(), Record,
                                                   FCursor.EditRecordBuffer(), false, FID, true,
                                                   true);
    } catch (const Exception& e) {
      FMessage = e.Message();
      Failed = true;
      return false;
    }
    return true;
  }
  bool Failed = false;

 private:
  TZDBLocalCursor& FCursor;
  TZDBTableData& FTable;
  TZDBRecordChanger& FChanger;
  const TZDBPageItemID& FID;
  std::string& FMessage;
};

}  // namespace

bool TZDBLocalCursor::CanChangeRecordInPlace() {
  OpenTableData(20624);
  // The fields as the table has them now, before asking whether it has BLOB fields.
  SyncDefinitions();
  return SingleUserPlainTable();
}

bool TZDBLocalCursor::ChangeRecordAt(const TZDBPageItemID& ID, TZDBRecordChanger& Changer) {
  TZDBTableData* table = OpenTableData(20624);
  CheckWritable();
  FErrorCode = 0;
  FErrorMessage.clear();
  FReadStamp.Valid = false;
  FEditStamp.Valid = false;
  FCurrentRecordFresh = false;
  TZDBTableLock lock(table);
  ForgetDeletedCurrentRecord();
  TCheckedChange change(*this, *table, Changer, ID, FErrorMessage);
  bool found = false;
  const bool stored = DiskTable()->ChangeRecordByID(this, ID, change, found);
  if (!found) return false;
  SetBookmark(CurrentRecordBuffer(), ID);
  if (change.Failed)
    FErrorCode = kLocalCheckFailed;
  else if (!stored)
    FErrorCode = kLocalUpdateFailed;
  // The buffer holds the record as stored (or as it stayed): what a read would give.
  FCurrentRecordFresh = FErrorCode == 0 && !IsViewRestricted();
  return true;
}

}  // namespace veltra
