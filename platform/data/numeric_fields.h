// Number and truth fields: `TIntegerField` with `TSmallintField`, `TWordField` and
// `TAutoIncField` (native int32, int16, uint16, int32), `TLargeintField` (int64), `TFloatField`
// `TCurrencyField` and `TBCDField` (double), `TBooleanField` (int16, 0 false, other values true).
// Integer fields refuse values outside their type's range and, when MinValue or MaxValue is
// set, outside those bounds; float fields check MinValue/MaxValue when either is set. Text
// uses the process-wide (Italian) format settings; DisplayFormat and EditFormat are FormatFloat
// patterns. A null number reads as 0 and a null truth value as false.
#pragma once

#include "platform/data/field.h"

namespace veltra {

class TNumericField : public TField {
 public:
  using TField::TField;
  const std::string& DisplayFormat() const { return FDisplayFormat; }
  void SetDisplayFormat(const std::string& value) { FDisplayFormat = value; }
  const std::string& EditFormat() const { return FEditFormat; }
  void SetEditFormat(const std::string& value) { FEditFormat = value; }

 protected:
  // The pattern for the text asked for: the display format for display text or when no edit
  // format is set, else the edit format.
  const std::string& FormatFor(bool display_text) const {
    return display_text || FEditFormat.empty() ? FDisplayFormat : FEditFormat;
  }

 private:
  std::string FDisplayFormat;
  std::string FEditFormat;
};

class TIntegerField : public TNumericField {
 public:
  TIntegerField() : TIntegerField(ftInteger) {}
  int32_t DataSize() const override;
  int32_t MinValue() const { return FMinValue; }
  void SetMinValue(int32_t value) { FMinValue = value; }
  int32_t MaxValue() const { return FMaxValue; }
  void SetMaxValue(int32_t value) { FMaxValue = value; }

 protected:
  explicit TIntegerField(TFieldType data_type);
  bool GetValue(int32_t& value) const;
  void CheckRange(int64_t value) const;
  std::string GetText(bool display_text) const override;
  std::string GetAsString() const override;
  void DoSetAsString(const std::string& value) override;
  int32_t GetAsInteger() const override;
  void DoSetAsInteger(int32_t value) override;
  int64_t GetAsLargeInt() const override;
  void DoSetAsLargeInt(int64_t value) override;
  double GetAsFloat() const override;
  void DoSetAsFloat(double value) override;
  Variant GetAsVariant() const override;
  void DoSetAsVariant(const Variant& value) override;

 private:
  int32_t FMinValue = 0;
  int32_t FMaxValue = 0;
  int64_t FMinRange;
  int64_t FMaxRange;
};

class TSmallintField : public TIntegerField {
 public:
  TSmallintField() : TIntegerField(ftSmallint) {}
};

class TWordField : public TIntegerField {
 public:
  TWordField() : TIntegerField(ftWord) {}
};

class TAutoIncField : public TIntegerField {
 public:
  TAutoIncField() : TIntegerField(ftAutoInc) {}
};

class TLargeintField : public TNumericField {
 public:
  TLargeintField() : TNumericField(ftLargeint, 0) {}
  int32_t DataSize() const override { return 8; }
  int64_t MinValue() const { return FMinValue; }
  void SetMinValue(int64_t value) { FMinValue = value; }
  int64_t MaxValue() const { return FMaxValue; }
  void SetMaxValue(int64_t value) { FMaxValue = value; }

 protected:
  int32_t DefaultWidth() const override { return 15; }
  bool GetValue(int64_t& value) const;
  void CheckRange(int64_t value) const;
  std::string GetText(bool display_text) const override;
  std::string GetAsString() const override;
  void DoSetAsString(const std::string& value) override;
  int32_t GetAsInteger() const override;
  void DoSetAsInteger(int32_t value) override;
  int64_t GetAsLargeInt() const override;
  void DoSetAsLargeInt(int64_t value) override;
  double GetAsFloat() const override;
  void DoSetAsFloat(double value) override;
  Variant GetAsVariant() const override;
  void DoSetAsVariant(const Variant& value) override;

 private:
  int64_t FMinValue = 0;
  int64_t FMaxValue = 0;
};

class TFloatField : public TNumericField {
 public:
  TFloatField() : TFloatField(ftFloat) {}
  int32_t DataSize() const override { return 8; }
  // Significant digits of the text written without a format (2 to 15).
  int Precision() const { return FPrecision; }
  void SetPrecision(int value);
  // Text without a format is written as currency (display) or with the currency decimals.
  bool Currency() const { return FCurrency; }
  void SetCurrency(bool value) { FCurrency = value; }
  double MinValue() const { return FMinValue; }
  void SetMinValue(double value) { FMinValue = value; }
  double MaxValue() const { return FMaxValue; }
  void SetMaxValue(double value) { FMaxValue = value; }

 protected:
  explicit TFloatField(TFieldType data_type);
  bool GetValue(double& value) const;
  void CheckRange(double value) const;
  std::string GetText(bool display_text) const override;
  std::string GetAsString() const override;
  void DoSetAsString(const std::string& value) override;
  int32_t GetAsInteger() const override;
  void DoSetAsInteger(int32_t value) override;
  int64_t GetAsLargeInt() const override;
  void DoSetAsLargeInt(int64_t value) override;
  double GetAsFloat() const override;
  void DoSetAsFloat(double value) override;
  Variant GetAsVariant() const override;
  void DoSetAsVariant(const Variant& value) override;

 private:
  int FPrecision = 15;
  bool FCurrency = false;
  double FMinValue = 0;
  double FMaxValue = 0;
};

class TCurrencyField : public TFloatField {
 public:
  TCurrencyField();

 protected:
  Variant GetAsVariant() const override;
};

// A decimal number with Size decimals (the engine keeps such values as doubles); setting a value
// rounds it to Size decimals.
class TBCDField : public TFloatField {
 public:
  explicit TBCDField(int32_t size = 4) : TFloatField(ftBCD) { FSize = size; }

 protected:
  void DoSetAsFloat(double value) override;
};

class TBooleanField : public TField {
 public:
  TBooleanField() : TField(ftBoolean, 0) {}
  int32_t DataSize() const override { return 2; }
  // "true text;false text"; empty means "True;False".
  const std::string& DisplayValues() const { return FDisplayValues; }
  void SetDisplayValues(const std::string& value);

 protected:
  int32_t DefaultWidth() const override;
  std::string GetAsString() const override;
  void DoSetAsString(const std::string& value) override;
  int32_t GetAsInteger() const override;
  void DoSetAsInteger(int32_t value) override;
  bool GetAsBoolean() const override;
  void DoSetAsBoolean(bool value) override;
  Variant GetAsVariant() const override;
  void DoSetAsVariant(const Variant& value) override;

 private:
  std::string FDisplayValues;
  std::string FTextTrue = "True";
  std::string FTextFalse = "False";
};

}  // namespace veltra
