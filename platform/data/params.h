// `TParams`: the parameter collection of a dataset that runs a statement: each `TParam` has a
// name, a field type, a direction, a value (a Variant) and whether the caller set it (Bound).
// `ParseSQL` finds the parameter markers of an SQL text (":name", ":'quoted name'",
// ":\"quoted name\"", ":[bracketed name]") outside quoted text, optionally creates the
// parameters, and answers the text with each marker replaced by "?". "::" stands for a colon.
// The collection owns its parameters. Single-threaded.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/date_utils.h"
#include "platform/text/field_type.h"
#include "platform/text/variant.h"

namespace veltra {

class TField;

enum TParamType : uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam {
 public:
  TParam() = default;
  TParam(std::string name, TFieldType data_type, TParamType param_type)
      : Name(std::move(name)), DataType(data_type), ParamType(param_type) {}

  bool IsNull() const { return FValue.IsEmptyOrNull(); }
  // Back to no value (the type stays).
  void Clear();
  const Variant& Value() const { return FValue; }
  // Takes the value; an untyped parameter takes the type the variant stands for.
  void SetValue(const Variant& value);

  // Setters type an untyped parameter (string, integer, float ...) and mark it bound.
  void SetAsString(const std::string& value);
  void SetAsWideString(const std::u16string& value);
  void SetAsMemo(const std::string& value);
  void SetAsBlob(const std::string& bytes);
  void SetAsInteger(int32_t value);
  void SetAsSmallint(int16_t value);
  void SetAsLargeInt(int64_t value);
  void SetAsFloat(double value);
  void SetAsCurrency(double value);
  void SetAsBoolean(bool value);
  void SetAsDate(TDateTime value);
  void SetAsTime(TDateTime value);
  void SetAsDateTime(TDateTime value);
  // Reads with the Variant's conversions; null reads as "" / 0 / false.
  std::string AsString() const;
  std::u16string AsWideString() const;
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  double AsFloat() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const { return AsFloat(); }

  // Name, type and value of a field (of the current record).
  void AssignField(const TField* field);
  void AssignFieldValue(const TField* field, const Variant& value);

  std::string Name;
  TFieldType DataType = ftUnknown;
  TParamType ParamType = ptUnknown;
  // Set explicitly by the caller (a master dataset does not overwrite it).
  bool Bound = false;

 private:
  void Set(TFieldType type, const Variant& value);

  Variant FValue;
};

class TParams {
 public:
  TParams() = default;
  TParams(const TParams& other) { Assign(other); }
  TParams& operator=(const TParams& other) {
    Assign(other);
    return *this;
  }

  TParam* CreateParam(TFieldType data_type, const std::string& name, TParamType param_type);
  void Clear() { FItems.clear(); }
  int Count() const { return static_cast<int>(FItems.size()); }
  TParam* Items(int index) const;
  TParam* operator[](int index) const { return Items(index); }
  int IndexOf(std::string_view name) const;
  // Names compare without regard to case; the first match wins.
  TParam* FindParam(std::string_view name) const;
  // Raises EDatabaseError "Parameter '%s' not found".
  TParam* ParamByName(std::string_view name) const;
  void Assign(const TParams& source);
  // Every parameter of this list takes the value, type and Bound of the source's parameter of
  // the same name, where there is one.
  void AssignValues(const TParams& source);
  bool IsEqual(const TParams& other) const;

  // The text with markers replaced by "?"; with `do_create` the list is rebuilt from the
  // markers in order (a name that repeats gives one parameter), as input parameters.
  std::string ParseSQL(std::string_view sql, bool do_create);

 private:
  std::vector<std::unique_ptr<TParam>> FItems;
};

}  // namespace veltra
