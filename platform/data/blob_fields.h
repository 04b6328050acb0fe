// Byte and large-object fields: `TBytesField` (Size raw bytes), `TVarBytesField` (a 16-bit
// length and up to Size bytes), and the BLOB fields `TBlobField`, `TGraphicField`, `TMemoField`
// (8-bit text), `TWideMemoField` (UTF-16 text, little-endian bytes). BLOB values do not travel
// in native buffers: the dataset hands their whole content over (TDataSet::GetBlobData /
// SetBlobData). An empty BLOB is null.
#pragma once

#include "platform/data/field.h"

namespace veltra {

class TBytesField : public TField {
 public:
  explicit TBytesField(int32_t size = 16) : TBytesField(ftBytes, size) {}
  int32_t DataSize() const override { return FDataType == ftVarBytes ? FSize + 2 : FSize; }

 protected:
  TBytesField(TFieldType data_type, int32_t size) : TField(data_type, size) {}
  std::string GetAsString() const override;
  void DoSetAsString(const std::string& value) override;
  Variant GetAsVariant() const override { return Variant::FromString(GetAsString()); }
  void DoSetAsVariant(const Variant& value) override { DoSetAsString(value.AsString()); }
};

class TVarBytesField : public TBytesField {
 public:
  explicit TVarBytesField(int32_t size = 16) : TBytesField(ftVarBytes, size) {}
};

class TBlobField : public TField {
 public:
  explicit TBlobField(TFieldType data_type = ftBlob) : TField(data_type, 0) {}
  int32_t DataSize() const override { return 0; }
  bool IsBlob() const override { return true; }
  void Clear() override;

 protected:
  std::string GetText(bool display_text) const override;
  std::string GetAsString() const override;
  void DoSetAsString(const std::string& value) override;
  Variant GetAsVariant() const override { return Variant::FromString(GetAsString()); }
  void DoSetAsVariant(const Variant& value) override { DoSetAsString(value.AsString()); }
  // The marker a grid shows instead of the content.
  virtual std::string Marker() const { return "BLOB"; }
};

class TGraphicField : public TBlobField {
 public:
  TGraphicField() : TBlobField(ftGraphic) {}

 protected:
  std::string Marker() const override { return "GRAPHIC"; }
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TFieldType data_type = ftMemo) : TBlobField(data_type) {}

 protected:
  std::string Marker() const override { return "MEMO"; }
  std::string GetText(bool display_text) const override;
};

class TWideMemoField : public TBlobField {
 public:
  TWideMemoField() : TBlobField(ftWideMemo) {}

 protected:
  std::string Marker() const override { return "WIDEMEMO"; }
  std::string GetText(bool display_text) const override;
  std::string GetAsString() const override;
  void DoSetAsString(const std::string& value) override;
  std::u16string GetAsWideString() const override;
  void DoSetAsWideString(const std::u16string& value) override;
  Variant GetAsVariant() const override { return Variant::FromUString(GetAsWideString()); }
  void DoSetAsVariant(const Variant& value) override { DoSetAsWideString(value.AsUString()); }
};

}  // namespace veltra
