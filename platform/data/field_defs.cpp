/*
 * Holds a dataset's field definitions in order, each numbered from 1 by its position, and turns
 * each one into a default field through CreateFieldOfType and the dataset's TFields. Names are
 * matched without regard to case and must be unique. Bad indexes and missing names raise database
 * errors. Update fills the list through the dataset only once, until Clear or Assign marks it
 * stale again.
 */
#include "platform/data/field_defs.h"

#include "platform/data/data_set.h"
#include "platform/data/db_error.h"
#include "platform/data/fields.h"
#include "platform/text/collation.h"

namespace veltra {

TField* TFieldDef::CreateField(TDataSet* dataset) const {
  std::unique_ptr<TField> field = CreateFieldOfType(DataType, Size);
  // A type with no field class raises here, so the lines below never see a null field.
  if (field == nullptr) DatabaseErrorFmt(data_texts::kFieldTypeUnsupported, {Name}, dataset);
  field->SetFieldName(Name);
  field->SetRequired(Required());
  field->SetReadOnly((Attributes & faReadonly) != 0);
  field->SetVisible((Attributes & faHiddenCol) == 0);
  field->SetFieldNo(FieldNo);
  // Only the internal-calc flag changes the kind; every other definition keeps the field's default
  // kind.
  if (InternalCalcField) field->SetFieldKind(fkInternalCalc);
  field->SetDefaultField(true);
  return dataset->Fields().Add(std::move(field));
}

TFieldDef* TFieldDefs::Add(const std::string& name, TFieldType data_type, int32_t size,
                           bool required) {
  if (IndexOf(name) >= 0) DatabaseErrorFmt(data_texts::kDuplicateFieldName, {name}, LDataSet);
  TFieldDef* def = AddFieldDef();
  def->Name = name;
  def->DataType = data_type;
  def->Size = size;
  def->SetRequired(required);
  return def;
}

TFieldDef* TFieldDefs::AddFieldDef() {
  FItems.push_back(std::make_unique<TFieldDef>());
  // The number is the new definition's 1-based position, so the third one added gets FieldNo 3.
  FItems.back()->FieldNo = static_cast<int32_t>(FItems.size());
  return FItems.back().get();
}

void TFieldDefs::Delete(int index) {
  if (index < 0 || index >= Count()) DatabaseError(data_texts::kFieldIndexError, LDataSet);
  FItems.erase(FItems.begin() + index);
  // Renumbers after the erase so that numbers stay equal to positions: deleting index 0 of three
  // definitions turns 2 and 3 into 1 and 2.
  for (size_t i = 0; i < FItems.size(); ++i) FItems[i]->FieldNo = static_cast<int32_t>(i + 1);
}

void TFieldDefs::Clear() {
  FItems.clear();
  FUpdated = false;
}

TFieldDef* TFieldDefs::Items(int index) const {
  if (index < 0 || index >= Count()) DatabaseError(data_texts::kFieldIndexError, LDataSet);
  return FItems[static_cast<size_t>(index)].get();
}

int TFieldDefs::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (SameText(FItems[i]->Name, name)) return static_cast<int>(i);
  }
  return -1;
}

TFieldDef* TFieldDefs::FindDef(std::string_view name) const {
  int i = IndexOf(name);
  return i < 0 ? nullptr : FItems[static_cast<size_t>(i)].get();
}

TFieldDef* TFieldDefs::Find(std::string_view name) const {
  TFieldDef* def = FindDef(name);
  if (def == nullptr) DatabaseErrorFmt(data_texts::kFieldNotFound, {name}, LDataSet);
  return def;
}

void TFieldDefs::Assign(const TFieldDefs& source) {
  if (&source == this) return;
  FItems.clear();
  // Each definition is copied rather than shared, and its FieldNo comes along unchanged.
  for (const auto& def : source.FItems) FItems.push_back(std::make_unique<TFieldDef>(*def));
  FUpdated = false;
}

void TFieldDefs::Update() {
  if (!FUpdated && LDataSet != nullptr) {
    LDataSet->InitFieldDefs();
    FUpdated = true;
  }
}

}  // namespace veltra
