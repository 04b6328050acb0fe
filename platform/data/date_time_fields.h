// Date and time fields: `TDateTimeField` (native double: day number * 86400000 + milliseconds),
// `TDateField` (native int32 day number, 1 January 0001 is day 1), `TTimeField` (native int32
// milliseconds since midnight) and `TSQLTimeStampField` (native TSQLTimeStamp). Text is read and
// written with the process-wide (Italian) settings: short date, long time; DisplayFormat is a
// FormatDateTime pattern used for display text only. A null value reads as 0 (30/12/1899).
#pragma once

#include "platform/data/field.h"

namespace veltra {

class TDateTimeField : public TField {
 public:
  TDateTimeField() : TDateTimeField(ftDateTime) {}
  int32_t DataSize() const override { return FDataType == ftDateTime ? 8 : 4; }
  const std::string& DisplayFormat() const { return FDisplayFormat; }
  void SetDisplayFormat(const std::string& value) { FDisplayFormat = value; }

 protected:
  explicit TDateTimeField(TFieldType data_type) : TField(data_type, 0) {}
  virtual bool GetValue(TDateTime& value) const;
  int32_t DefaultWidth() const override;
  std::string GetText(bool display_text) const override;
  std::string GetAsString() const override { return GetText(false); }
  void DoSetAsString(const std::string& value) override;
  double GetAsFloat() const override { return GetAsDateTime(); }
  void DoSetAsFloat(double value) override { DoSetAsDateTime(value); }
  TDateTime GetAsDateTime() const override;
  void DoSetAsDateTime(TDateTime value) override;
  Variant GetAsVariant() const override { return Variant::FromDate(GetAsDateTime()); }
  void DoSetAsVariant(const Variant& value) override;

 private:
  std::string FDisplayFormat;
};

class TDateField : public TDateTimeField {
 public:
  TDateField() : TDateTimeField(ftDate) {}
};

class TTimeField : public TDateTimeField {
 public:
  TTimeField() : TDateTimeField(ftTime) {}
};

// A date-time by its parts; Fractions are milliseconds.
struct TSQLTimeStamp {
  int16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint32_t Fractions = 0;
};
// Raise EConvertError for a date or time that does not exist.
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& value);
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value);

class TSQLTimeStampField : public TDateTimeField {
 public:
  TSQLTimeStampField() : TDateTimeField(ftTimeStamp) {}
  int32_t DataSize() const override { return static_cast<int32_t>(sizeof(TSQLTimeStamp)); }

 protected:
  bool GetValue(TDateTime& value) const override;
  void DoSetAsDateTime(TDateTime value) override;
};

}  // namespace veltra
