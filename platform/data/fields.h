// `TFields`: the fields of one dataset, in order; it owns them. Names are looked up without
// regard to case. Fields are added and removed only while the dataset is closed.
// `CreateFieldOfType` makes the field class that stands for a dataset field type.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/field.h"

namespace veltra {

class TFields {
 public:
  explicit TFields(TDataSet* dataset) : LDataSet(dataset) {}
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;
  ~TFields();

  // Takes the field into the dataset; a name already present raises "Duplicate field name".
  TField* Add(std::unique_ptr<TField> field);
  // Gives the field back to the caller (its dataset is cleared).
  std::unique_ptr<TField> Remove(TField* field);
  void Clear();
  // Frees the fields the dataset created by itself (DefaultField), keeps the others.
  void ClearDefaultFields();

  int Count() const { return static_cast<int>(FList.size()); }
  TField* Fields(int index) const;
  TField* operator[](int index) const { return Fields(index); }
  int IndexOf(const TField* field) const;
  TField* FindField(std::string_view name) const;
  // Raises "Field '%s' not found".
  TField* FieldByName(std::string_view name) const;
  // The data field with that 1-based number, or null.
  TField* FieldByNumber(int32_t field_no) const;
  std::vector<std::string> FieldNames() const;

 private:
  TDataSet* LDataSet;
  std::vector<std::unique_ptr<TField>> FList;
};

// The field class for a dataset field type (size: characters or bytes where the type has one);
// null for types without a field class (cursor, ADT, array, reference, dataset, interface ...).
std::unique_ptr<TField> CreateFieldOfType(TFieldType data_type, int32_t size);

// Splits "a;b;c" (blanks around names ignored, empty names skipped).
std::vector<std::string> SplitFieldNames(std::string_view names);

}  // namespace veltra
