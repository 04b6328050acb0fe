// `TFieldDataLink`: the link of a control that shows and edits one field (an edit box, a lookup
// combo): it finds the field by name when the dataset opens or changes its layout, tells the
// control to reload when the record or that field changes, and asks it for its value
// (OnUpdateData) when the dataset posts, if the control marked itself Modified. The control
// owns the link; the field belongs to the dataset and is looked up again on every change.
#pragma once

#include <functional>
#include <string>

#include "platform/data/data_link.h"

namespace veltra {

class TFieldDataLink : public TDataLink {
 public:
  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(const std::string& name);
  // The field shown, or null (closed dataset, no such field).
  TField* Field() const { return LField; }
  // The control may write: the link is not read-only and the field can be modified.
  bool CanModify() const;
  // The control's value differs from the field's; cleared when the field is reloaded or written.
  bool IsModified() const { return FModified; }
  void Modified() { FModified = true; }
  // Drops the control's pending value: the control reloads from the field.
  void Reset();

  std::function<void(TFieldDataLink* link)> OnDataChange;
  std::function<void(TFieldDataLink* link)> OnEditingChange;
  std::function<void(TFieldDataLink* link)> OnUpdateData;
  std::function<void(TFieldDataLink* link)> OnActiveChange;

 protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;
  void UpdateData() override;

 private:
  void UpdateField();

  std::string FFieldName;
  TField* LField = nullptr;
  bool FModified = false;
};

}  // namespace veltra
