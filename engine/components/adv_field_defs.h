// TZDBAdvFieldDefs: the component-level field definitions of an engine dataset: the engine's
// declared type of each field and what the platform's field definitions cannot say (default,
// minimum and maximum values, autoincrement sequence, BLOB compression). CreateTable builds the
// table from them when there are any; an open dataset describes its table's fields in them.
// The collection owns its definitions. Used from the application's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/compression.h"
#include "engine/core/data_types.h"
#include "engine/core/variant.h"

namespace veltra {

class TFieldDefs;

class TZDBFieldDef;

class TZDBAdvFieldDef {
 public:
  // Autoincrement and BLOB settings start as the engine's defaults for a new field.
  TZDBAdvFieldDef();
  void Assign(const TZDBAdvFieldDef& Source);
  // Takes everything a table field definition says.
  void AssignFromFieldDef(const TZDBFieldDef& Source);

  std::string Name;
  int32_t ObjectID = -1;
  TZDBAdvancedFieldType DataType = aftUnknown;
  bool Required = false;
  int32_t Size = 0;
  TZDBVariant& DefaultValue() { return *FDefaultValue; }
  const TZDBVariant& DefaultValue() const { return *FDefaultValue; }
  TZDBVariant& MinValue() { return *FMinValue; }
  const TZDBVariant& MinValue() const { return *FMinValue; }
  TZDBVariant& MaxValue() { return *FMaxValue; }
  const TZDBVariant& MaxValue() const { return *FMaxValue; }
  int64_t AutoincIncrement = 1;
  // The sequence's starting point: the first value given is one increment after it.
  int64_t AutoincInitialValue = 0;
  int64_t AutoincMinValue = 0;
  int64_t AutoincMaxValue = 0;
  bool AutoincCycled = false;
  TZDBCompressionAlgorithm BLOBCompressionAlgorithm = acaNone;
  uint8_t BLOBCompressionMode = 0;
  int32_t BLOBBlockSize = 0;

 private:
  std::unique_ptr<TZDBVariant> FDefaultValue = std::make_unique<TZDBVariant>();
  std::unique_ptr<TZDBVariant> FMinValue = std::make_unique<TZDBVariant>();
  std::unique_ptr<TZDBVariant> FMaxValue = std::make_unique<TZDBVariant>();
};

class TZDBAdvFieldDefs {
 public:
  TZDBAdvFieldDef* Add(const std::string& Name, TZDBAdvancedFieldType DataType, int32_t Size = 0,
                       bool Required = false,
                       TZDBCompressionAlgorithm BLOBCompressionAlgorithm = acaNone,
                       uint8_t BLOBCompressionMode = 0);
  TZDBAdvFieldDef* AddFieldDef();
  // Nothing happens for an unknown name.
  void DeleteFieldDef(const std::string& FieldName);
  // By name, ignoring case; null when none.
  TZDBAdvFieldDef* Find(const std::string& Name) const;
  void Clear() { FItems.clear(); }
  TZDBAdvFieldDef* Items(int Index) const { return FItems[static_cast<size_t>(Index)].get(); }
  int Count() const { return static_cast<int>(FItems.size()); }
  void Assign(const TZDBAdvFieldDefs& Source);
  // Appends one definition per platform field definition: name, type, size and required.
  void AddFrom(const TFieldDefs& Source);

 private:
  std::vector<std::unique_ptr<TZDBAdvFieldDef>> FItems;
};

// The component-level index definitions: name, fields ("A;B"), options (the platform's index
// options), descending and case-insensitive fields.
struct TZDBAdvIndexDef {
  std::string Name;
  std::string Fields;
  uint8_t Options = 0;
  std::string DescFields;
  std::string CaseInsFields;
};

class TZDBAdvIndexDefs {
 public:
  TZDBAdvIndexDef* AddIndexDef();
  TZDBAdvIndexDef* Add(const std::string& Name, const std::string& Fields, uint8_t Options);
  void Clear() { FItems.clear(); }
  TZDBAdvIndexDef* Items(int Index) const { return FItems[static_cast<size_t>(Index)].get(); }
  int Count() const { return static_cast<int>(FItems.size()); }
  void Assign(const TZDBAdvIndexDefs& Source);

 private:
  std::vector<std::unique_ptr<TZDBAdvIndexDef>> FItems;
};

}  // namespace veltra
