// `TField`: one column of a dataset as the application sees it: its name, type and size, its
// kind (data, calculated, lookup), presentation (label, width, visibility, display and edit
// text) and the typed accessors AsString, AsInteger, AsFloat, AsDateTime, AsBoolean, AsVariant.
// A field holds no value: it reads and writes its dataset's active record buffer through the
// dataset (GetFieldData / SetFieldData) in the field type's native form (see DataSize of each
// class); while the dataset browses, a value the dataset keeps unconverted in its buffer is
// read there directly (TDataSet::GetDirectFieldLayout). Fields belong to their dataset's
// TFields; the lookup dataset is not owned.
#pragma once

#include <cstdint>
#include <string>

#include "platform/data/data_set_types.h"
#include "platform/text/date_utils.h"
#include "platform/text/field_type.h"
#include "platform/text/variant.h"

namespace veltra {

class TFields;

class TField {
 public:
  TField(TFieldType data_type, int32_t size);
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;
  virtual ~TField();

  // --- Identity -------------------------------------------------------------------------------
  TDataSet* DataSet() const { return LDataSet; }
  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(const std::string& name);
  TFieldType DataType() const { return FDataType; }
  // Characters of strings, bytes of byte fields, 0 for fixed-size types.
  int32_t Size() const { return FSize; }
  void SetSize(int32_t size);
  // 1-based number of the data field in the dataset's record; 0 for calculated fields.
  int32_t FieldNo() const { return FFieldNo; }
  void SetFieldNo(int32_t field_no) { FFieldNo = field_no; }
  // Position in the dataset's field list.
  int Index() const;
  TFieldKind FieldKind() const { return FFieldKind; }
  void SetFieldKind(TFieldKind kind);
  bool Calculated() const { return FFieldKind == fkCalculated; }
  bool Lookup() const { return FFieldKind == fkLookup; }
  // Offset of the value in the dataset's calculated-field area (calculated and lookup fields).
  int32_t Offset() const { return FOffset; }
  void SetOffset(int32_t offset) { FOffset = offset; }
  // Bytes of the native value exchanged with the dataset.
  virtual int32_t DataSize() const = 0;
  virtual bool IsBlob() const { return false; }
  // Created by the dataset from its field definitions (freed again when it closes).
  bool DefaultField() const { return FDefaultField; }
  void SetDefaultField(bool value) { FDefaultField = value; }

  // --- Presentation ---------------------------------------------------------------------------
  const std::string& DisplayLabel() const {
    return FDisplayLabel.empty() ? FFieldName : FDisplayLabel;
  }
  void SetDisplayLabel(const std::string& label) { FDisplayLabel = label; }
  const std::string& DisplayName() const { return DisplayLabel(); }
  // Characters a control shows; the type's default until set.
  int32_t DisplayWidth() const { return FDisplayWidth > 0 ? FDisplayWidth : DefaultWidth(); }
  void SetDisplayWidth(int32_t width) { FDisplayWidth = width; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool value) { FVisible = value; }
  bool Required() const { return FRequired; }
  void SetRequired(bool value) { FRequired = value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  // Edit text (what an editor shows) and display text (what a grid shows).
  std::string Text() const { return GetTextWithEvent(false); }
  std::string DisplayText() const { return GetTextWithEvent(true); }
  void SetText(const std::string& text);

  // --- Values ---------------------------------------------------------------------------------
  bool IsNull() const;
  virtual void Clear() { SetData(nullptr); }
  std::string AsString() const { return GetAsString(); }
  void SetAsString(const std::string& value) { DoSetAsString(value); }
  std::u16string AsWideString() const { return GetAsWideString(); }
  void SetAsWideString(const std::u16string& value) { DoSetAsWideString(value); }
  int32_t AsInteger() const { return GetAsInteger(); }
  void SetAsInteger(int32_t value) { DoSetAsInteger(value); }
  int64_t AsLargeInt() const { return GetAsLargeInt(); }
  void SetAsLargeInt(int64_t value) { DoSetAsLargeInt(value); }
  double AsFloat() const { return GetAsFloat(); }
  void SetAsFloat(double value) { DoSetAsFloat(value); }
  double AsCurrency() const { return GetAsCurrency(); }
  void SetAsCurrency(double value) { DoSetAsCurrency(value); }
  TDateTime AsDateTime() const { return GetAsDateTime(); }
  void SetAsDateTime(TDateTime value) { DoSetAsDateTime(value); }
  bool AsBoolean() const { return GetAsBoolean(); }
  void SetAsBoolean(bool value) { DoSetAsBoolean(value); }
  // Null and empty variants clear the field.
  Variant AsVariant() const;
  void SetAsVariant(const Variant& value);
  Variant Value() const { return AsVariant(); }
  void SetValue(const Variant& value) { SetAsVariant(value); }

  bool CanModify() const;
  void FocusControl();

  // --- Events ---------------------------------------------------------------------------------
  TFieldNotifyEvent OnChange;
  // Called with the proposed value readable through the field (raise to refuse it).
  TFieldNotifyEvent OnValidate;
  TFieldGetTextEvent OnGetText;
  TFieldSetTextEvent OnSetText;

  // --- Lookup fields --------------------------------------------------------------------------
  TDataSet* LookupDataSet() const { return LLookupDataSet; }
  void SetLookupDataSet(TDataSet* dataset);
  const std::string& KeyFields() const { return FKeyFields; }
  void SetKeyFields(const std::string& value) { FKeyFields = value; }
  const std::string& LookupKeyFields() const { return FLookupKeyFields; }
  void SetLookupKeyFields(const std::string& value) { FLookupKeyFields = value; }
  const std::string& LookupResultField() const { return FLookupResultField; }
  void SetLookupResultField(const std::string& value) { FLookupResultField = value; }

  // --- Record buffer protocol -----------------------------------------------------------------
  // Copies the native value into `buffer` (may be null: only asks whether there is one);
  // false when the value is null or there is no current record.
  bool GetData(void* buffer) const;
  // Writes the native value (null clears the field) through the dataset, which checks state,
  // read-only and OnValidate.
  void SetData(const void* buffer);
  // Runs OnValidate with `buffer` as the value the field reads meanwhile.
  void Validate(const void* buffer);
  // Runs OnChange (the dataset calls it after a value was written).
  void Change();

 protected:
  friend class TFields;
  friend class TDataSet;

  virtual int32_t DefaultWidth() const { return 10; }
  virtual std::string GetText(bool display_text) const;
  virtual void DoSetText(const std::string& text) { DoSetAsString(text); }

  virtual std::string GetAsString() const;
  virtual void DoSetAsString(const std::string& value);
  virtual std::u16string GetAsWideString() const;
  virtual void DoSetAsWideString(const std::u16string& value);
  virtual int32_t GetAsInteger() const;
  virtual void DoSetAsInteger(int32_t value);
  virtual int64_t GetAsLargeInt() const;
  virtual void DoSetAsLargeInt(int64_t value);
  virtual double GetAsFloat() const;
  virtual void DoSetAsFloat(double value);
  virtual double GetAsCurrency() const { return GetAsFloat(); }
  virtual void DoSetAsCurrency(double value) { DoSetAsFloat(value); }
  virtual TDateTime GetAsDateTime() const;
  virtual void DoSetAsDateTime(TDateTime value);
  virtual bool GetAsBoolean() const;
  virtual void DoSetAsBoolean(bool value);
  // Null already handled by AsVariant / SetAsVariant.
  virtual Variant GetAsVariant() const;
  virtual void DoSetAsVariant(const Variant& value);

  // Raise "Cannot access field ... as type ...".
  [[noreturn]] void AccessError(const char* type_name) const;
  // Raise the range error with the texts of the value and the bounds.
  [[noreturn]] void RangeError(const std::string& value, const std::string& min,
                               const std::string& max) const;

  TFieldType FDataType;
  int32_t FSize;

 private:
  std::string GetTextWithEvent(bool display_text) const;

  TDataSet* LDataSet = nullptr;
  TFields* LFields = nullptr;
  std::string FFieldName;
  std::string FDisplayLabel;
  int32_t FFieldNo = 0;
  int32_t FOffset = 0;
  int32_t FDisplayWidth = 0;
  TFieldKind FFieldKind = fkData;
  bool FRequired = false;
  bool FReadOnly = false;
  bool FVisible = true;
  bool FDefaultField = false;
  // While OnValidate runs the field reads the proposed value.
  const void* FValidateBuffer = nullptr;
  bool FValidating = false;
  // Where the value lies in the dataset's record buffers, as the dataset told it under
  // FDirectStamp (TDataSet::GetDirectFieldLayout); Offset -1 when it must ask the dataset.
  mutable uint32_t FDirectStamp = 0;
  mutable int32_t FDirectOffset = -1;
  mutable int32_t FDirectSize = 0;
  mutable int32_t FDirectNullByte = 0;
  mutable uint8_t FDirectNullMask = 0;
  // Asks the dataset for the layout under its present stamp.
  void LearnDirectLayout() const;
  TDataSet* LLookupDataSet = nullptr;
  std::string FKeyFields;
  std::string FLookupKeyFields;
  std::string FLookupResultField;
};

// Native forms of dates and times exchanged with a dataset: a date is the day number (1 January
// 0001 is day 1), a time the milliseconds since midnight, a date-time the double
// day number * 86400000 + milliseconds.
int32_t DateTimeToNativeDate(TDateTime value);
int32_t DateTimeToNativeTime(TDateTime value);
double DateTimeToNativeDateTime(TDateTime value);
TDateTime NativeDateToDateTime(int32_t day_number);
TDateTime NativeTimeToDateTime(int32_t msecs);
TDateTime NativeDateTimeToDateTime(double value);

}  // namespace veltra
