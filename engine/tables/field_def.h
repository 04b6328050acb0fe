// TZDBFieldDef and TZDBFieldDefs: the definition of one field of a table (declared and storage
// type, declared size, the sizes and offsets of its value in record buffers and stored
// records, default value, BLOB compression, autoincrement settings) and the list of a table's
// fields, which lays the fields out in records (RecalcFieldOffsets). A definition owns its
// default value and the expression built from it. Plain values without a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/core/compression.h"
#include "engine/core/data_types.h"
#include "engine/core/variant.h"
#include "engine/tables/default_value_expr.h"
#include "engine/tables/meta_object_def.h"

namespace veltra {

// Largest declared size of a string or byte field: keeps (size + 1) * 2 within 32 bits.
inline constexpr int32_t kMaxFieldSize = 0x3FFFFFFE;
// Bytes of a BLOB slot in a stored record (in a record buffer the slot has 10).
inline constexpr int32_t kDiskBlobSlotSize = 6;
inline constexpr int32_t kDefaultBLOBBlockSize = 102400;

class TZDBFieldDef : public TZDBMetaObjectDef {
 public:
  TZDBFieldDef();
  ~TZDBFieldDef() override;

  // Takes every field of a field definition except DefaultValueExpr, which is rebuilt
  // (only the head of another kind).
  void Assign(const TZDBMetaObjectDef& source) override;
  void LoadFromStream(TZDBStream& stream) override;
  void SaveToStream(TZDBStream& stream) const override;

  // Stores the declared type and size, derives the storage type and computes the sizes.
  // A declared type without storage type raises 30007; a string or byte size below 0 or
  // above kMaxFieldSize raises 30420.
  void SetFieldDefDataType(TZDBAdvancedFieldType advanced_type, int32_t field_size);

  TZDBBaseFieldType BaseFieldType() const { return FBaseFieldType; }
  TZDBAdvancedFieldType AdvancedFieldType() const { return FAdvancedFieldType; }
  int32_t FieldSize() const { return FFieldSize; }
  int32_t DiskDataSize() const { return FDiskDataSize; }
  int32_t MemoryDataSize() const { return FMemoryDataSize; }
  int32_t DiskOffset() const { return FDiskOffset; }
  void SetDiskOffset(int32_t offset) { FDiskOffset = offset; }
  int32_t MemoryOffset() const { return FMemoryOffset; }
  void SetMemoryOffset(int32_t offset) { FMemoryOffset = offset; }
  int32_t FieldNoReference() const { return FFieldNoReference; }
  void SetFieldNoReference(int32_t field_no) { FFieldNoReference = field_no; }

  const TZDBVariant& DefaultValue() const { return *FDefaultValue; }
  // Copies `value` and rebuilds DefaultValueExpr.
  void SetDefaultValue(const TZDBVariant& value);
  TZDBDefaultValueExpr* DefaultValueExpr() const { return FDefaultValueExpr.get(); }
  // Drops the expression and builds it again from the default: only for a non-null string
  // default whose text parses as an expression that yields a value whose text differs.
  void RebuildDefaultValueExpr();

  TZDBCompressionAlgorithm BLOBCompressionAlgorithm() const { return FBLOBCompressionAlgorithm; }
  void SetBLOBCompressionAlgorithm(TZDBCompressionAlgorithm a) { FBLOBCompressionAlgorithm = a; }
  uint8_t BLOBCompressionMode() const { return FBLOBCompressionMode; }
  void SetBLOBCompressionMode(uint8_t mode) { FBLOBCompressionMode = mode; }
  int32_t BLOBBlockSize() const { return FBLOBBlockSize; }
  void SetBLOBBlockSize(int32_t size) { FBLOBBlockSize = size; }

  int64_t AutoincIncrement() const { return FAutoincIncrement; }
  void SetAutoincIncrement(int64_t v) { FAutoincIncrement = v; }
  int64_t AutoincInitialValue() const { return FAutoincInitialValue; }
  void SetAutoincInitialValue(int64_t v) { FAutoincInitialValue = v; }
  int64_t AutoincMinValue() const { return FAutoincMinValue; }
  void SetAutoincMinValue(int64_t v) { FAutoincMinValue = v; }
  int64_t AutoincMaxValue() const { return FAutoincMaxValue; }
  void SetAutoincMaxValue(int64_t v) { FAutoincMaxValue = v; }
  bool AutoincCycled() const { return FAutoincCycled; }
  void SetAutoincCycled(bool v) { FAutoincCycled = v; }

  bool IsAutoinc() const { return IsAdvancedAutoIncType(FAdvancedFieldType); }
  bool IsBlob() const { return IsBaseBlobType(FBaseFieldType); }

 private:
  // MemoryDataSize from the storage type and size; DiskDataSize 6 for BLOBs, else the same.
  void RecalcDataSizes();

  TZDBBaseFieldType FBaseFieldType = bftUnknown;
  TZDBAdvancedFieldType FAdvancedFieldType = aftUnknown;
  int32_t FFieldSize = 0;
  int32_t FDiskDataSize = 0;
  int32_t FMemoryDataSize = 0;
  int32_t FDiskOffset = 0;
  int32_t FMemoryOffset = 0;
  int32_t FFieldNoReference = 0;
  std::unique_ptr<TZDBVariant> FDefaultValue;
  std::unique_ptr<TZDBDefaultValueExpr> FDefaultValueExpr;
  TZDBCompressionAlgorithm FBLOBCompressionAlgorithm = acaNone;
  uint8_t FBLOBCompressionMode = 0;
  int32_t FBLOBBlockSize = kDefaultBLOBBlockSize;
  int64_t FAutoincIncrement = 1;
  int64_t FAutoincInitialValue = 0;
  int64_t FAutoincMinValue = 0;
  int64_t FAutoincMaxValue = INT64_MAX;
  bool FAutoincCycled = false;
};

class TZDBFieldDefs : public TZDBMetaObjectDefs {
 public:
  TZDBMetaObjectDef* InternalAddCreated() override;
  TZDBFieldDef* AddCreated();
  TZDBFieldDef* GetFieldDef(int32_t index) const {
    return static_cast<TZDBFieldDef*>(GetDef(index));
  }
  TZDBFieldDef* GetFieldDefByName(std::string_view name) const;

  // Lays the fields out: null flags first (one bit per field), then every field at the next
  // offset, memory and disk forms alike. A record larger than 2^31 - 1 bytes raises 30419.
  virtual void RecalcFieldOffsets();
  // ceil(n / 8) + the sum of MemoryDataSize / DiskDataSize.
  int32_t GetMemoryRecordBufferSize() const;
  int32_t GetDiskRecordBufferSize() const;
  int32_t NullFlagsSize() const;

 protected:
  const char* ClassName() const override { return "TZDBFieldDefs"; }
  bool IsOwnKind(const TZDBMetaObjectDef& def) const override;
  // Head (5), types and size (6), autoincrement settings (33), a null default (2).
  int64_t MinStoredItemSize() const override { return 5 + 6 + 33 + 2; }
};

}  // namespace veltra
