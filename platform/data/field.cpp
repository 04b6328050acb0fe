/*
 * Implements the base field: its structural setters, its text and variant entry points, its data
 * access, and the conversions between TDateTime and the native date, time and date-time numbers.
 * Reads go through GetData, which serves the value from one of three places. While browsing with a
 * direct layout it reads the active record buffer; while OnValidate runs it reads the proposed
 * value; otherwise it asks the dataset's GetFieldData. Writes go through SetData to the dataset's
 * SetFieldData. Typed accessors that a subclass does not override raise a field access error.
 */
#include "platform/data/field.h"

#include <cmath>
#include <cstring>

#include "platform/data/data_set.h"
#include "platform/data/db_error.h"
#include "platform/data/fields.h"
#include "platform/text/code_page.h"

namespace veltra {

namespace {
constexpr double kMSecsPerDay = 86400000.0;
}

TField::TField(TFieldType data_type, int32_t size) : FDataType(data_type), FSize(size) {}

TField::~TField() = default;

void TField::SetFieldName(const std::string& name) {
  // Name, size and kind can change only while the field has no dataset or its dataset is closed.
  if (LDataSet != nullptr && LDataSet->Active()) DatabaseError(data_texts::kDataSetOpen, LDataSet);
  FFieldName = name;
}

void TField::SetSize(int32_t size) {
  if (LDataSet != nullptr && LDataSet->Active()) DatabaseError(data_texts::kDataSetOpen, LDataSet);
  FSize = size;
}

void TField::SetFieldKind(TFieldKind kind) {
  if (LDataSet != nullptr && LDataSet->Active()) DatabaseError(data_texts::kDataSetOpen, LDataSet);
  FFieldKind = kind;
}

// Gives -1 for a field that belongs to no field list.
int TField::Index() const { return LFields != nullptr ? LFields->IndexOf(this) : -1; }

void TField::SetText(const std::string& text) {
  // An OnSetText handler replaces the default parsing entirely; DoSetText is not called then.
  if (OnSetText) {
    OnSetText(this, text);
  } else {
    DoSetText(text);
  }
}

std::string TField::GetTextWithEvent(bool display_text) const {
  // OnGetText replaces the default text, and the handler starts from an empty string.
  if (OnGetText) {
    std::string text;
    OnGetText(const_cast<TField*>(this), text, display_text);
    return text;
  }
  return GetText(display_text);
}

std::string TField::GetText(bool) const { return IsNull() ? std::string() : GetAsString(); }

// GetData with a null buffer only probes for a value without copying anything.
bool TField::IsNull() const { return !GetData(nullptr); }

Variant TField::AsVariant() const {
  if (IsNull()) return Variant::Null();
  return GetAsVariant();
}

void TField::SetAsVariant(const Variant& value) {
  // An empty or null variant clears the field rather than reaching the typed setter.
  if (value.IsEmptyOrNull()) {
    Clear();
  } else {
    DoSetAsVariant(value);
  }
}

bool TField::CanModify() const {
  // Read-only fields, fields without a dataset, and calculated, lookup or aggregate fields are
  // never modifiable. All other fields defer to the dataset.
  if (FReadOnly || LDataSet == nullptr) return false;
  if (FFieldKind != fkData && FFieldKind != fkInternalCalc) return false;
  return LDataSet->CanModify();
}

void TField::FocusControl() {
  if (LDataSet != nullptr) LDataSet->DataEvent(deFocusControl, this);
}

void TField::SetLookupDataSet(TDataSet* dataset) {
  LLookupDataSet = dataset;
  if (LDataSet != nullptr && dataset != nullptr) LDataSet->FreeNotification(dataset);
}

void TField::LearnDirectLayout() const {
  TDataSet::TDirectFieldLayout layout;
  // Caches the layout against the dataset's stamp, so a later stamp change makes GetData learn it
  // again. An offset of -1 marks a field that is read through GetFieldData.
  FDirectStamp = LDataSet->FieldLayoutStamp();
  const bool direct = FFieldKind == fkData && LDataSet->GetDirectFieldLayout(this, layout);
  FDirectOffset = direct ? layout.Offset : -1;
  FDirectSize = layout.Size;
  FDirectNullByte = layout.NullByte;
  FDirectNullMask = layout.NullMask;
}

bool TField::GetData(void* buffer) const {
  if (LDataSet == nullptr) DatabaseErrorFmt(data_texts::kNoDataSet, {DisplayName()});
  // Browsing a dataset that keeps the value in its record buffer: read it there.
  if (!FValidating && LDataSet->State() == dsBrowse) {
    if (FDirectStamp != LDataSet->FieldLayoutStamp()) LearnDirectLayout();
    if (FDirectOffset >= 0) {
      // An empty dataset has no active record, so the field reads as null.
      if (LDataSet->IsEmpty()) return false;
      const uint8_t* record = LDataSet->ActiveBuffer();
      // The record keeps a null flag as a bit: NullMask is tested in the byte at NullByte, and a
      // set bit means null.
      if ((record[FDirectNullByte] & FDirectNullMask) != 0) return false;
      if (buffer != nullptr)
        std::memcpy(buffer, record + FDirectOffset, static_cast<size_t>(FDirectSize));
      return true;
    }
  }
  // While OnValidate runs, reads return the proposed value; a null proposed buffer reads as null.
  if (FValidating) {
    if (FValidateBuffer == nullptr) return false;
    if (buffer != nullptr) std::memcpy(buffer, FValidateBuffer, static_cast<size_t>(DataSize()));
    return true;
  }
  return LDataSet->GetFieldData(const_cast<TField*>(this), buffer);
}

void TField::SetData(const void* buffer) {
  if (LDataSet == nullptr) DatabaseErrorFmt(data_texts::kNoDataSet, {DisplayName()});
  LDataSet->SetFieldData(this, buffer);
}

void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  // Blob values are not exchanged through native buffers: their handler reads the old value.
  if (IsBlob()) {
    OnValidate(this);
    return;
  }
  // The proposed value is exposed through GetData only for the handler's duration. The flags are
  // reset on both the normal and the exceptional path, so later reads return the stored value
  // again.
  FValidateBuffer = buffer;
  FValidating = true;
  try {
    OnValidate(this);
  } catch (...) {
    FValidating = false;
    FValidateBuffer = nullptr;
    throw;
  }
  FValidating = false;
  FValidateBuffer = nullptr;
}

void TField::Change() {
  if (OnChange) OnChange(this);
}

void TField::AccessError(const char* type_name) const {
  DatabaseErrorFmt(data_texts::kFieldAccess, {DisplayName(), type_name});
}

void TField::RangeError(const std::string& value, const std::string& min,
                        const std::string& max) const {
  DatabaseErrorFmt(data_texts::kFieldRange, {value, DisplayName(), min, max});
}

// Accessors a subclass does not override raise a field access error that names the requested type.
// Wide-string and large-integer access fall back to the string and integer accessors.
std::string TField::GetAsString() const { AccessError("String"); }
void TField::DoSetAsString(const std::string&) { AccessError("String"); }
std::u16string TField::GetAsWideString() const { return AnsiToWide(GetAsString()); }
void TField::DoSetAsWideString(const std::u16string& value) { DoSetAsString(WideToAnsi(value)); }
int32_t TField::GetAsInteger() const { AccessError("Integer"); }
void TField::DoSetAsInteger(int32_t) { AccessError("Integer"); }
int64_t TField::GetAsLargeInt() const { return GetAsInteger(); }
void TField::DoSetAsLargeInt(int64_t value) {
  // Values beyond the int32 range are refused: 3000000000 raises an access error for LargeInt
  // instead of wrapping.
  if (value < INT32_MIN || value > INT32_MAX) AccessError("LargeInt");
  DoSetAsInteger(static_cast<int32_t>(value));
}
double TField::GetAsFloat() const { AccessError("Float"); }
void TField::DoSetAsFloat(double) { AccessError("Float"); }
TDateTime TField::GetAsDateTime() const { AccessError("DateTime"); }
void TField::DoSetAsDateTime(TDateTime) { AccessError("DateTime"); }
bool TField::GetAsBoolean() const { AccessError("Boolean"); }
void TField::DoSetAsBoolean(bool) { AccessError("Boolean"); }
Variant TField::GetAsVariant() const { AccessError("Variant"); }
void TField::DoSetAsVariant(const Variant&) { AccessError("Variant"); }

int32_t DateTimeToNativeDate(TDateTime value) {
  // Truncates toward zero, so -1.5 and -1.2 both give day -1 before kDateDelta shifts it to the
  // native day numbering. Non-finite or out-of-int32 results raise EConvertError.
  double days = std::trunc(value) + kDateDelta;
  if (!std::isfinite(days) || days < INT32_MIN || days > INT32_MAX) {
    throw EConvertError("Invalid argument to date encode");
  }
  return static_cast<int32_t>(days);
}

int32_t DateTimeToNativeTime(TDateTime value) {
  if (!std::isfinite(value)) throw EConvertError("Invalid argument to time encode");
  // Uses the absolute fraction, so 2.75 and -2.75 both give 0.75 * 86400000 = 64800000
  // milliseconds.
  double frac = std::fabs(value - std::trunc(value));
  auto ms = static_cast<int32_t>(std::llround(frac * kMSecsPerDay));
  // Rounding can reach a full day for fractions just under 1; the result is then held at the day's
  // last millisecond.
  return ms >= kMSecsPerDayInt ? kMSecsPerDayInt - 1 : ms;
}

double DateTimeToNativeDateTime(TDateTime value) {
  return static_cast<double>(DateTimeToNativeDate(value)) * kMSecsPerDay +
         DateTimeToNativeTime(value);
}

TDateTime NativeDateToDateTime(int32_t day_number) {
  return static_cast<double>(day_number) - kDateDelta;
}

// 43200000 milliseconds gives 0.5, which is noon.
TDateTime NativeTimeToDateTime(int32_t msecs) { return msecs / kMSecsPerDay; }

TDateTime NativeDateTimeToDateTime(double value) {
  // Floor keeps the millisecond part non-negative: 5 * 86400000 + 43200000 splits into day 5 and
  // 43200000 ms, which is the fraction 0.5.
  double days = std::floor(value / kMSecsPerDay);
  double ms = value - days * kMSecsPerDay;
  return ComposeDateTime(days - kDateDelta, ms / kMSecsPerDay);
}

}  // namespace veltra
