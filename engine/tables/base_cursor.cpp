/*
 * Allocates the cursor's record buffers and fills its record bitmap by one physical scan of the
 * table. It also delegates visible-record searches and view tests to the table data, and remembers
 * a deleted current record's values until the cursor moves.
 */
#include "engine/tables/base_cursor.h"

#include <algorithm>
#include <cstring>

#include "engine/tables/base_record_manager.h"
#include "engine/tables/index_manager.h"
#include "engine/tables/table_data.h"

namespace veltra {

void TZDBBaseCursor::AllocateRecordBuffers(int32_t RecordSize) {
  // Example: a RecordSize of 100 gives two buffers of 107 bytes.
  FRecordBufferSize = RecordSize + 7;  // the record, its identifier and the bookmark flag
  FCurrentRecordBuffer.reset(ZDBMemoryManager().AllocMem(FRecordBufferSize));
  FEditRecordBuffer.reset(ZDBMemoryManager().AllocMem(FRecordBufferSize));
}

void TZDBBaseCursor::BuildRecordBitmap(TZDBTableData* TableData) {
  TZDBRecordBitmap& bitmap = *FRecordBitmap;
  // When ShowAllRecords reports true for the session, the scan below is skipped.
  if (bitmap.ShowAllRecords(SessionID())) return;
  // Record by record, in physical order, each at its bit or its index position.
  TZDBBaseRecordManager* rm = TableData->RecordManager();
  ZDBMemPtr record(
      ZDBMemoryManager().AllocMem(rm->RecordBufferSize() > 0 ? rm->RecordBufferSize() : 1));
  TZDBNavigationInfo nav;
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  nav.RecordBuffer = Bytes(record);
  TZDBIndex* index =
      bitmap.IndexBased() ? TableData->IndexManager()->OpenIndex(bitmap.IndexID()) : nullptr;
  for (;;) {
    rm->GetRecordBuffer(SessionID(), nav);
    if (nav.GetRecordResult != grrOK) break;
    if (index != nullptr) {
      TZDBKeyPath pos;
      if (index->GetIndexPosition(SessionID(), nav.RecordID, Bytes(record), pos))
        bitmap.ShowRecord(bitmap.IndexID(), pos);
    } else {
      bitmap.ShowRecord(nav.RecordID);
    }
    // After the first read, GetRecordBuffer continues from the record nav now holds instead of
    // starting over.
    nav.FirstPosition = false;
    nav.GetRecordMode = grmNext;
  }
}

bool TZDBBaseCursor::FindVisibleRecord(TZDBTableData* TableData, bool Restart, bool GoForward,
                                       TZDBPageItemID& Found) {
  VELTRA_ASSERT_LOCK_HELD(TableData->LockHeldByThisThread());
  // The bitmap is refreshed first, so the search never walks a bitmap that is out of date.
  TableData->RefreshRecordBitmap(this);
  return TableData->FindInRecordBitmap(this, Restart, GoForward, Found);
}

const uint8_t* TZDBBaseCursor::FoundRecordValues(const TZDBPageItemID&) const { return nullptr; }

bool TZDBBaseCursor::IsRecordInView(TZDBTableData* TableData, const uint8_t* RecordBuffer,
                                    const TZDBPageItemID& RecordID) {
  TableData->RefreshRecordBitmap(this);
  const TZDBRecordBitmap& bitmap = *FRecordBitmap;
  // An index-based view needs the record to have a position in the index and that position to be
  // visible. The && stops at a missing position.
  if (!bitmap.IndexBased()) return bitmap.IsRecordVisible(RecordID);
  TZDBKeyPath pos;
  return TableData->IndexManager()
             ->OpenIndex(bitmap.IndexID())
             ->GetIndexPosition(SessionID(), RecordID, RecordBuffer, pos) &&
         bitmap.IsRecordVisible(bitmap.IndexID(), pos);
}

TZDBCursorPosition TZDBBaseCursor::SavePosition() const {
  return TZDBCursorPosition{FirstPosition, LastPosition, CurrentRecordID};
}

void TZDBBaseCursor::RestorePosition(const TZDBCursorPosition& Pos) {
  FirstPosition = Pos.FirstPosition;
  LastPosition = Pos.LastPosition;
  CurrentRecordID = Pos.CurrentRecordID;
}

void TZDBBaseCursor::NoteCurrentRecordDeleted(const uint8_t* Values, int32_t Size) {
  // At least one byte is allocated even for a Size of 0.
  FDeletedRecordValues.reset(ZDBMemoryManager().AllocMem(std::max(Size, 1)));
  std::memcpy(FDeletedRecordValues.get(), Values, static_cast<size_t>(Size));
  FDeletedRecordID = CurrentRecordID;
}

const uint8_t* TZDBBaseCursor::DeletedCurrentRecordValues() const {
  // Null once the cursor has moved, meaning a position flag is set or it stands on another record,
  // or when nothing was noted.
  if (!FDeletedRecordValues || FirstPosition || LastPosition ||
      !(CurrentRecordID == FDeletedRecordID))
    return nullptr;
  return Bytes(FDeletedRecordValues);
}

}  // namespace veltra
