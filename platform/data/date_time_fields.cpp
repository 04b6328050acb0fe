/*
 * Converts between date-time field values and the native buffers their datasets keep, and between
 * TSQLTimeStamp parts and TDateTime. Every getter and setter of TDateTimeField goes through
 * GetValue and DoSetAsDateTime, which choose the native layout by data type. TSQLTimeStampField
 * overrides just those two, so text, float and variant access reach the timestamp layout through
 * them.
 */
#include "platform/data/date_time_fields.h"

#include <cstring>

#include "platform/text/date_text.h"
#include "platform/text/exception.h"

namespace veltra {

namespace {
// Empty text, or text made only of spaces and control characters, counts as blank.
bool IsBlank(const std::string& s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) > ' ') return false;
  }
  return true;
}
}  // namespace

bool TDateTimeField::GetValue(TDateTime& value) const {
  // Zeroed and sized for the widest native form; date and time values use only its first four
  // bytes.
  uint8_t buffer[8] = {};
  if (!GetData(buffer)) return false;
  if (FDataType == ftDate) {
    int32_t d;
    std::memcpy(&d, buffer, 4);
    value = NativeDateToDateTime(d);
  } else if (FDataType == ftTime) {
    int32_t t;
    std::memcpy(&t, buffer, 4);
    value = NativeTimeToDateTime(t);
  } else {
    double v;
    std::memcpy(&v, buffer, 8);
    value = NativeDateTimeToDateTime(v);
  }
  return true;
}

int32_t TDateTimeField::DefaultWidth() const {
  // Widths in characters by data type; timestamp fields take the 19 of the default branch.
  return FDataType == ftDate ? 10 : (FDataType == ftTime ? 8 : 19);
}

std::string TDateTimeField::GetText(bool display_text) const {
  TDateTime v;
  // A null value gives empty text. DisplayFormat applies only to display text; edit text always
  // uses the plain conversion for the data type.
  if (!GetValue(v)) return std::string();
  if (display_text && !FDisplayFormat.empty()) return FormatDateTime(FDisplayFormat, v);
  switch (FDataType) {
    case ftDate:
      return DateToStr(v);
    case ftTime:
      return TimeToStr(v);
    default:
      return DateTimeToStr(v);
  }
}

void TDateTimeField::DoSetAsString(const std::string& value) {
  // Blank input clears the field instead of being parsed.
  if (IsBlank(value)) {
    Clear();
    return;
  }
  switch (FDataType) {
    case ftDate:
      DoSetAsDateTime(StrToDate(value));
      break;
    case ftTime:
      DoSetAsDateTime(StrToTime(value));
      break;
    default:
      DoSetAsDateTime(StrToDateTime(value));
      break;
  }
}

TDateTime TDateTimeField::GetAsDateTime() const {
  TDateTime v;
  // A null field reads as 0.0.
  return GetValue(v) ? v : 0.0;
}

void TDateTimeField::DoSetAsDateTime(TDateTime value) {
  if (FDataType == ftDate) {
    int32_t d = DateTimeToNativeDate(value);
    SetData(&d);
  } else if (FDataType == ftTime) {
    int32_t t = DateTimeToNativeTime(value);
    SetData(&t);
  } else {
    double v = DateTimeToNativeDateTime(value);
    SetData(&v);
  }
}

void TDateTimeField::DoSetAsVariant(const Variant& value) {
  // Text variants are parsed like typed text, so blank text clears the field. Every other kind is
  // taken as a TDateTime number.
  if (value.VarType() == varString || value.VarType() == varUString ||
      value.VarType() == varOleStr) {
    DoSetAsString(value.AsString());
  } else {
    DoSetAsDateTime(value.AsDouble());
  }
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& value) {
  // A timestamp whose year, month and day are all zero is a bare time: 12:00:00 gives 0.5.
  // Fractions are passed on as milliseconds.
  if (value.Year == 0 && value.Month == 0 && value.Day == 0) {
    return EncodeTime(value.Hour, value.Minute, value.Second, static_cast<int>(value.Fractions));
  }
  return ComposeDateTime(
      EncodeDate(value.Year, value.Month, value.Day),
      EncodeTime(value.Hour, value.Minute, value.Second, static_cast<int>(value.Fractions)));
}

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value) {
  TSQLTimeStamp ts;
  int y, m, d, h, n, s, ms;
  // A date that DecodeDate cannot split raises EConvertError rather than storing parts.
  if (!DecodeDate(value, y, m, d)) throw EConvertError("Invalid argument to date encode");
  DecodeTime(value, h, n, s, ms);
  ts.Year = static_cast<int16_t>(y);
  ts.Month = static_cast<uint16_t>(m);
  ts.Day = static_cast<uint16_t>(d);
  ts.Hour = static_cast<uint16_t>(h);
  ts.Minute = static_cast<uint16_t>(n);
  ts.Second = static_cast<uint16_t>(s);
  ts.Fractions = static_cast<uint32_t>(ms);
  return ts;
}

bool TSQLTimeStampField::GetValue(TDateTime& value) const {
  TSQLTimeStamp ts;
  if (!GetData(&ts)) return false;
  value = SQLTimeStampToDateTime(ts);
  return true;
}

void TSQLTimeStampField::DoSetAsDateTime(TDateTime value) {
  TSQLTimeStamp ts = DateTimeToSQLTimeStamp(value);
  SetData(&ts);
}

}  // namespace veltra
