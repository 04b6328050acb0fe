// TZDBDataSet's moves and deletes by record identifier, for statements that change the
// records they found.
#include <cstring>

#include "engine/components/data_set.h"
#include "engine/core/zdb_exception.h"
#include "engine/local/local_cursor.h"

namespace veltra {

void TZDBDataSet::GotoRecordID(const TZDBPageItemID& ID) {
  TZDBLocalCursor* c = CheckHandle(10047);
  ShowReadRecord([&](TRecordBuffer buffer) {
    if (!c->ReadRecordAt(ID)) return false;
    // What GetRecord gives after reading the current record.
    c->SetBookmark(c->CurrentRecordBuffer(), c->CurrentRecordID);
    std::memcpy(buffer, c->CurrentRecordBuffer(), static_cast<size_t>(c->CalculatedFieldsOffset()));
    c->SetBookmark(buffer, c->CurrentRecordID, 0);
    GetCalcFields(buffer);
    return true;
  });
}

void TZDBDataSet::DeleteRecordID(const TZDBPageItemID& ID) {
  DeleteNamedRecord([&] {
    if (LHandle == nullptr) throw EZDBException(10068, "Dataset is not opened");
    if (FReadOnly) throw EZDBException(10069, "Dataset is in read only mode");
    FWrittenRecordFresh = false;
    LHandle->DeleteRecordAt(ID);
    CheckCursorError();
  });
}

}  // namespace veltra
