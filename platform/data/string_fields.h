// Text fields: `TStringField` (8-bit code page 1252 text, also fixed-length and the GUID field),
// `TWideStringField` (UTF-16 text). Native forms: Size characters and a terminating zero, of
// 8 or 16 bits. Text longer than Size is cut to Size. Numbers and dates read from text and
// written as text use the process-wide (Italian) format settings.
#pragma once

#include "platform/data/field.h"

namespace veltra {

class TStringField : public TField {
 public:
  explicit TStringField(int32_t size = 20, TFieldType data_type = ftString);
  int32_t DataSize() const override { return FSize + 1; }
  // Fixed-length text: trailing blanks are not part of the value read.
  bool FixedChar() const { return FDataType == ftFixedChar || FFixedChar; }
  void SetFixedChar(bool value) { FFixedChar = value; }

 protected:
  int32_t DefaultWidth() const override { return FSize; }
  std::string GetAsString() const override;
  void DoSetAsString(const std::string& value) override;
  int32_t GetAsInteger() const override;
  void DoSetAsInteger(int32_t value) override;
  int64_t GetAsLargeInt() const override;
  void DoSetAsLargeInt(int64_t value) override;
  double GetAsFloat() const override;
  void DoSetAsFloat(double value) override;
  TDateTime GetAsDateTime() const override;
  void DoSetAsDateTime(TDateTime value) override;
  bool GetAsBoolean() const override;
  void DoSetAsBoolean(bool value) override;
  Variant GetAsVariant() const override;
  void DoSetAsVariant(const Variant& value) override;

 private:
  bool FFixedChar = false;
};

// A GUID in its braced text form, 38 characters.
class TGuidField : public TStringField {
 public:
  TGuidField();
};

class TWideStringField : public TField {
 public:
  explicit TWideStringField(int32_t size = 20);
  int32_t DataSize() const override { return (FSize + 1) * 2; }

 protected:
  int32_t DefaultWidth() const override { return FSize; }
  std::string GetAsString() const override;
  void DoSetAsString(const std::string& value) override;
  std::u16string GetAsWideString() const override;
  void DoSetAsWideString(const std::u16string& value) override;
  int32_t GetAsInteger() const override;
  void DoSetAsInteger(int32_t value) override;
  int64_t GetAsLargeInt() const override;
  double GetAsFloat() const override;
  void DoSetAsFloat(double value) override;
  TDateTime GetAsDateTime() const override;
  void DoSetAsDateTime(TDateTime value) override;
  bool GetAsBoolean() const override;
  void DoSetAsBoolean(bool value) override;
  Variant GetAsVariant() const override;
  void DoSetAsVariant(const Variant& value) override;
};

}  // namespace veltra
