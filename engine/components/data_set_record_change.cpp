// TZDBDataSet's change of records by identifier in one pass of the cursor, for statements
// that change the records they found and whose data set nothing observes.
#include <cstring>

#include "engine/components/data_set.h"
#include "engine/core/text_cut_watch.h"
#include "engine/core/zdb_exception.h"
#include "engine/local/local_cursor.h"
#include "engine/tables/record_changer.h"
#include "engine/tables/record_layout.h"
#include "platform/data/db_error.h"
#include "platform/data/field.h"

namespace veltra {

bool TZDBDataSet::BeginRecordChanges() {
  // Texts cut to their fields are told only on the way through SetFieldValue.
  if (State() != dsBrowse || LHandle == nullptr || !GetCanModify() || !Unobserved() ||
      LHandle->TableHasBlobFields() || ZDBWatchingTextCuts())
    return false;
  // The fields Post would check for a value, found once for the pass.
  FRequiredChangeFields.clear();
  const TZDBFieldDefs& visible = LHandle->VisibleFieldDefs();
  for (int i = 0; i < Fields().Count(); ++i) {
    TField* field = Fields()[i];
    if (!field->Required() || field->ReadOnly() || field->FieldKind() != fkData) continue;
    const int32_t no = field->FieldNo() - 1;
    if (no < 0 || no >= visible.Count()) return false;
    FRequiredChangeFields.emplace_back(visible.GetFieldDef(no)->FieldNoReference(), field);
  }
  EmptyWindow();
  return true;
}

const uint8_t* TZDBDataSet::BeginRecordChange(const TZDBPageItemID& ID) {
  TZDBLocalCursor* c = LHandle;
  // The edit begins on the record as read (Edit's copy of the active record is this one).
  if (!c->ReadRecordForEdit(ID)) DatabaseError(data_texts::kRecordNotFound, this);
  CheckCursorError();
  return c->CurrentRecordBuffer();
}

bool TZDBDataSet::SetChangedInteger(int64_t Value, TZDBBaseFieldType Type, int32_t FieldNo) {
  TZDBLocalCursor* c = LHandle;
  const TZDBFieldDefs& visible = c->VisibleFieldDefs();
  if (FieldNo < 0 || FieldNo >= visible.Count()) return false;
  const int32_t ref = visible.GetFieldDef(FieldNo)->FieldNoReference();
  if (ref < 0 || ref >= c->FieldDefs().Count()) return false;
  const TZDBFieldDef& field = *c->FieldDefs().GetFieldDef(ref);
  if (field.BaseFieldType() != Type) return false;
  uint8_t* record = c->CurrentRecordBuffer();
  if (Type == bftSignedInt32 && field.MemoryDataSize() == 4) {
    const auto v = static_cast<int32_t>(Value);
    std::memcpy(record + field.MemoryOffset(), &v, 4);
  } else if (Type == bftSignedInt64 && field.MemoryDataSize() == 8) {
    std::memcpy(record + field.MemoryOffset(), &Value, 8);
  } else {
    return false;
  }
  SetNullFlag(record, ref, false);
  return true;
}

void TZDBDataSet::PostRecordChange() {
  TZDBLocalCursor* c = LHandle;
  const uint8_t* record = c->CurrentRecordBuffer();
  for (const auto& [no, field] : FRequiredChangeFields)
    if (IsNullFlagSet(record, no))
      DatabaseErrorFmt(data_texts::kFieldRequired, {field->DisplayName()}, this);
  c->InternalPost(false);
  CheckCursorError();
}

void TZDBDataSet::CancelRecordChange() {
  if (LHandle == nullptr) return;
  LHandle->InternalCancel(false);
}

namespace {

// The caller's change, then the test Post makes of the fields that must have a value.
class TRequiredFieldsChange : public TZDBRecordChanger {
 public:
  TRequiredFieldsChange(TZDBDataSet& DataSet, TZDBRecordChanger& Changer,
                        const std::vector<std::pair<int32_t, TField*>>& Required)
      : FDataSet(DataSet), FChanger(Changer), FRequired(Required) {}
  bool Change(uint8_t* Record) override {
    if (!FChanger.Change(Record)) return false;
    for (const auto& [no, field] : FRequired)
      if (IsNullFlagSet(Record, no))
        DatabaseErrorFmt(data_texts::kFieldRequired, {field->DisplayName()}, &FDataSet);
    return true;
  }

 private:
  TZDBDataSet& FDataSet;
  TZDBRecordChanger& FChanger;
  const std::vector<std::pair<int32_t, TField*>>& FRequired;
};

}  // namespace

void TZDBDataSet::ChangeRecord(const TZDBPageItemID& ID, TZDBRecordChanger& Changer) {
  TZDBLocalCursor* c = LHandle;
  if (c->CanChangeRecordInPlace()) {
    TRequiredFieldsChange change(*this, Changer, FRequiredChangeFields);
    if (!c->ChangeRecordAt(ID, change)) DatabaseError(data_texts::kRecordNotFound, this);
    CheckCursorError();
    return;
  }
  // A multi-user file: the record is locked and read again as an edit does, then posted.
  uint8_t* record = const_cast<uint8_t*>(BeginRecordChange(ID));
  try {
    if (Changer.Change(record))
      PostRecordChange();
    else
      CancelRecordChange();
  } catch (...) {
    CancelRecordChange();
    throw;
  }
}

}  // namespace veltra
