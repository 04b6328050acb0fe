/*
 * Fills and copies component-level field and index definitions. Each collection keeps its items in
 * a vector of unique_ptr and hands out raw pointers to them. Every item is created through
 * AddFieldDef or AddIndexDef, so it starts from the constructor's defaults before the Add
 * overloads or the Assign methods overwrite it. Name lookups ignore case through SameText.
 */
#include "engine/components/adv_field_defs.h"

#include <algorithm>

#include "engine/tables/field_def.h"
#include "platform/data/field_defs.h"
#include "platform/text/collation.h"

namespace veltra {

// Reads the defaults from a freshly built table field definition, so a new definition starts with
// the autoincrement and BLOB settings the table level gives, not the header's initializers.
TZDBAdvFieldDef::TZDBAdvFieldDef() {
  const TZDBFieldDef fresh;
  AutoincIncrement = fresh.AutoincIncrement();
  AutoincInitialValue = fresh.AutoincInitialValue();
  AutoincMinValue = fresh.AutoincMinValue();
  AutoincMaxValue = fresh.AutoincMaxValue();
  AutoincCycled = fresh.AutoincCycled();
  BLOBCompressionAlgorithm = fresh.BLOBCompressionAlgorithm();
  BLOBCompressionMode = fresh.BLOBCompressionMode();
  BLOBBlockSize = fresh.BLOBBlockSize();
}

void TZDBAdvFieldDef::Assign(const TZDBAdvFieldDef& Source) {
  if (&Source == this) return;
  Name = Source.Name;
  ObjectID = Source.ObjectID;
  DataType = Source.DataType;
  Required = Source.Required;
  Size = Source.Size;
  // Assign is called on this object's own variant objects, so each definition keeps owning its
  // three values.
  FDefaultValue->Assign(*Source.FDefaultValue);
  FMinValue->Assign(*Source.FMinValue);
  FMaxValue->Assign(*Source.FMaxValue);
  AutoincIncrement = Source.AutoincIncrement;
  AutoincInitialValue = Source.AutoincInitialValue;
  AutoincMinValue = Source.AutoincMinValue;
  AutoincMaxValue = Source.AutoincMaxValue;
  AutoincCycled = Source.AutoincCycled;
  BLOBCompressionAlgorithm = Source.BLOBCompressionAlgorithm;
  BLOBCompressionMode = Source.BLOBCompressionMode;
  BLOBBlockSize = Source.BLOBBlockSize;
}

// Required, MinValue and MaxValue are not set here; they keep what the object held before.
void TZDBAdvFieldDef::AssignFromFieldDef(const TZDBFieldDef& Source) {
  Name = Source.Name();
  ObjectID = Source.ObjectID();
  DataType = Source.AdvancedFieldType();
  Size = Source.FieldSize();
  FDefaultValue->Assign(Source.DefaultValue());
  AutoincIncrement = Source.AutoincIncrement();
  AutoincInitialValue = Source.AutoincInitialValue();
  AutoincMinValue = Source.AutoincMinValue();
  AutoincMaxValue = Source.AutoincMaxValue();
  AutoincCycled = Source.AutoincCycled();
  BLOBCompressionAlgorithm = Source.BLOBCompressionAlgorithm();
  BLOBCompressionMode = Source.BLOBCompressionMode();
  BLOBBlockSize = Source.BLOBBlockSize();
}

// There is no check for an existing name: with duplicates, Find and DeleteFieldDef act on the
// first match in order.
TZDBAdvFieldDef* TZDBAdvFieldDefs::Add(const std::string& Name, TZDBAdvancedFieldType DataType,
                                       int32_t Size, bool Required,
                                       TZDBCompressionAlgorithm BLOBCompressionAlgorithm,
                                       uint8_t BLOBCompressionMode) {
  TZDBAdvFieldDef* def = AddFieldDef();
  def->Name = Name;
  def->DataType = DataType;
  def->Size = Size;
  def->Required = Required;
  def->BLOBCompressionAlgorithm = BLOBCompressionAlgorithm;
  def->BLOBCompressionMode = BLOBCompressionMode;
  return def;
}

TZDBAdvFieldDef* TZDBAdvFieldDefs::AddFieldDef() {
  FItems.push_back(std::make_unique<TZDBAdvFieldDef>());
  return FItems.back().get();
}

void TZDBAdvFieldDefs::DeleteFieldDef(const std::string& FieldName) {
  auto it = std::find_if(FItems.begin(), FItems.end(),
                         [&](const auto& d) { return SameText(d->Name, FieldName); });
  // Erasing destroys the definition, so pointers to it returned earlier by Add, Find or Items no
  // longer point to a live object.
  if (it != FItems.end()) FItems.erase(it);
}

TZDBAdvFieldDef* TZDBAdvFieldDefs::Find(const std::string& Name) const {
  for (const auto& d : FItems)
    if (SameText(d->Name, Name)) return d.get();
  return nullptr;
}

void TZDBAdvFieldDefs::Assign(const TZDBAdvFieldDefs& Source) {
  // Without this guard, clearing FItems would destroy the very items about to be copied.
  if (&Source == this) return;
  FItems.clear();
  for (const auto& d : Source.FItems) AddFieldDef()->Assign(*d);
}

// Appends without clearing, so existing definitions stay; default, min, max and autoincrement keep
// the constructor's values.
void TZDBAdvFieldDefs::AddFrom(const TFieldDefs& Source) {
  for (int i = 0; i < Source.Count(); ++i) {
    const TFieldDef& fd = *Source[i];
    TZDBAdvFieldDef* a = AddFieldDef();
    a->Name = fd.Name;
    a->DataType = fd.DataType == ftUnknown ? aftUnknown : FieldTypeToAdvancedFieldType(fd.DataType);
    a->Size = fd.Size;
    a->Required = fd.Required();
  }
}

TZDBAdvIndexDef* TZDBAdvIndexDefs::AddIndexDef() {
  FItems.push_back(std::make_unique<TZDBAdvIndexDef>());
  return FItems.back().get();
}

TZDBAdvIndexDef* TZDBAdvIndexDefs::Add(const std::string& Name, const std::string& Fields,
                                       uint8_t Options) {
  TZDBAdvIndexDef* def = AddIndexDef();
  def->Name = Name;
  def->Fields = Fields;
  def->Options = Options;
  return def;
}

void TZDBAdvIndexDefs::Assign(const TZDBAdvIndexDefs& Source) {
  if (&Source == this) return;
  FItems.clear();
  // Copies the whole struct, including DescFields and CaseInsFields, which Add leaves empty.
  for (const auto& d : Source.FItems) *AddIndexDef() = *d;
}

}  // namespace veltra
