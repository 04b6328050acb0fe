// `TFieldDefs`: the description of a dataset's physical fields (name, type, size, required),
// from which the dataset creates its default fields when it opens; `TIndexDefs` (index_defs.h)
// does the same for indexes. The dataset owns its definitions; Update asks it to fill them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/field_type.h"

namespace veltra {

class TDataSet;
class TField;

enum TFieldAttributeFlag : uint8_t {
  faHiddenCol = 1,
  faReadonly = 2,
  faRequired = 4,
  faLink = 8,
  faUnNamed = 16,
  faFixed = 32,
};
using TFieldAttributes = uint8_t;

class TFieldDef {
 public:
  TFieldDef() = default;
  TFieldDef(std::string name, TFieldType data_type, int32_t size, bool required)
      : Name(std::move(name)), DataType(data_type), Size(size) {
    SetRequired(required);
  }

  bool Required() const { return (Attributes & faRequired) != 0; }
  void SetRequired(bool value) {
    Attributes = value ? (Attributes | faRequired) : (Attributes & ~faRequired);
  }
  // Makes the field of this definition in `dataset` (a default field); raises for a type
  // without a field class.
  TField* CreateField(TDataSet* dataset) const;

  std::string Name;
  TFieldType DataType = ftUnknown;
  int32_t Size = 0;
  int32_t Precision = 0;
  int32_t FieldNo = 0;  // 1-based; set by Add
  TFieldAttributes Attributes = 0;
  bool InternalCalcField = false;
};

class TFieldDefs {
 public:
  explicit TFieldDefs(TDataSet* dataset) : LDataSet(dataset) {}

  TFieldDef* Add(const std::string& name, TFieldType data_type, int32_t size = 0,
                 bool required = false);
  TFieldDef* AddFieldDef();
  void Delete(int index);
  void Clear();
  int Count() const { return static_cast<int>(FItems.size()); }
  TFieldDef* Items(int index) const;
  TFieldDef* operator[](int index) const { return Items(index); }
  int IndexOf(std::string_view name) const;
  TFieldDef* FindDef(std::string_view name) const;  // null when missing
  TFieldDef* Find(std::string_view name) const;     // raises "Field '%s' not found"
  void Assign(const TFieldDefs& source);
  // Has the dataset describe its fields again (TDataSet::InitFieldDefs), unless up to date.
  void Update();
  bool Updated() const { return FUpdated; }
  void SetUpdated(bool value) { FUpdated = value; }

 private:
  TDataSet* LDataSet;
  std::vector<std::unique_ptr<TFieldDef>> FItems;
  bool FUpdated = false;
};

}  // namespace veltra
