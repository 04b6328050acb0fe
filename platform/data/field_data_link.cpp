/*
 * Binds a control's link to one field of its dataset by name. UpdateField looks the field up again
 * whenever the name, the active state or the layout changes. OnDataChange tells the control to
 * reload, and OnUpdateData asks it for its pending value. FModified is cleared each time the
 * control reloads or hands its value over.
 */
#include "platform/data/field_data_link.h"

#include "platform/data/data_set.h"

namespace veltra {

void TFieldDataLink::SetFieldName(const std::string& name) {
  if (name == FFieldName) return;
  FFieldName = name;
  UpdateField();
}

bool TFieldDataLink::CanModify() const {
  return !ReadOnly() && LField != nullptr && LField->CanModify();
}

void TFieldDataLink::Reset() { RecordChanged(nullptr); }

void TFieldDataLink::UpdateField() {
  TField* field = nullptr;
  if (Active() && !FFieldName.empty()) field = DataSet()->FindField(FFieldName);
  if (field != LField) {
    LField = field;
    FModified = false;
    if (OnDataChange) OnDataChange(this);
  }
}

void TFieldDataLink::ActiveChanged() {
  UpdateField();
  if (OnActiveChange) OnActiveChange(this);
}

void TFieldDataLink::EditingChanged() {
  if (OnEditingChange) OnEditingChange(this);
}

void TFieldDataLink::LayoutChanged() { UpdateField(); }

void TFieldDataLink::RecordChanged(TField* field) {
  // A null field means the whole record changed, so every link reloads; otherwise only the link
  // showing that field reloads.
  if (field == nullptr || field == LField) {
    FModified = false;
    if (OnDataChange) OnDataChange(this);
  }
}

void TFieldDataLink::UpdateData() {
  if (FModified && LField != nullptr) {
    if (OnUpdateData) OnUpdateData(this);
    FModified = false;
  }
}

}  // namespace veltra
