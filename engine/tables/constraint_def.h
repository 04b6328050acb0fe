// Constraint definitions of a table and their list: not-null and check constraints on one
// column, unique and primary-key constraints over the columns of an index. Object
// identifiers link a constraint to its table, column or index; names are kept alongside so
// that the identifiers can be resolved again. Foreign keys have no class and are refused.
// Plain values without a lock; the owning table serialises their use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/variant.h"
#include "engine/tables/meta_object_def.h"

namespace veltra {

enum TZDBConstraintType : uint8_t { ctPK = 0, ctFK = 1, ctUnique = 2, ctNotNull = 3, ctCheck = 4 };

class TZDBConstraintDef : public TZDBMetaObjectDef {
 public:
  explicit TZDBConstraintDef(TZDBConstraintType type) : FConstraintType(type) {}
  TZDBConstraintType ConstraintType() const { return FConstraintType; }

 private:
  TZDBConstraintType FConstraintType;
};

// Shared part of the not-null and check constraints: the table and the one column.
class TZDBConstraintDefColumn : public TZDBConstraintDef {
 public:
  using TZDBConstraintDef::TZDBConstraintDef;
  void Assign(const TZDBMetaObjectDef& source) override;

  const std::string& TableSchemaName() const { return FTableSchemaName; }
  void SetTableSchemaName(std::string_view name);
  int32_t TableSchemaObjectID() const { return FTableSchemaObjectID; }
  void SetTableSchemaObjectID(int32_t id) { FTableSchemaObjectID = id; }
  const std::string& TableName() const { return FTableName; }
  void SetTableName(std::string_view name);
  int32_t TableObjectID() const { return FTableObjectID; }
  void SetTableObjectID(int32_t id) { FTableObjectID = id; }
  const std::string& ColumnName() const { return FColumnName; }
  void SetColumnName(std::string_view name);
  int32_t ColumnObjectID() const { return FColumnObjectID; }
  void SetColumnObjectID(int32_t id) { FColumnObjectID = id; }

  // Native codes of each stored item of the column form (one set for writing, one for reading).
  struct Codes {
    int32_t schema_id, table_id, column_id;
    int32_t schema_len, schema_name, table_len, table_name, column_len, column_name;
  };

 protected:
  void SaveColumnPart(TZDBStream& stream, const Codes& codes) const;
  void LoadColumnPart(TZDBStream& stream, const Codes& codes);

 private:
  std::string FTableSchemaName;
  int32_t FTableSchemaObjectID = -1;
  std::string FTableName;
  int32_t FTableObjectID = -1;
  std::string FColumnName;
  int32_t FColumnObjectID = -1;
};

class TZDBConstraintDefNotNull : public TZDBConstraintDefColumn {
 public:
  TZDBConstraintDefNotNull() : TZDBConstraintDefColumn(ctNotNull) {}
  void LoadFromStream(TZDBStream& stream) override;
  void SaveToStream(TZDBStream& stream) const override;
};

// A column whose non-null values must lie between MinValue and MaxValue (a null bound is
// no bound).
class TZDBConstraintDefCheck : public TZDBConstraintDefColumn {
 public:
  TZDBConstraintDefCheck();
  ~TZDBConstraintDefCheck() override;
  void Assign(const TZDBMetaObjectDef& source) override;
  void LoadFromStream(TZDBStream& stream) override;
  void SaveToStream(TZDBStream& stream) const override;

  const TZDBVariant& MinValue() const { return *FMinValue; }
  TZDBVariant& MinValue() { return *FMinValue; }
  const TZDBVariant& MaxValue() const { return *FMaxValue; }
  TZDBVariant& MaxValue() { return *FMaxValue; }

 private:
  std::unique_ptr<TZDBVariant> FMinValue;
  std::unique_ptr<TZDBVariant> FMaxValue;
};

struct TZDBConstraintColumn {
  std::string ColumnName;  // at most 255 characters
  int32_t ColumnObjectID = -1;
};

class TZDBConstraintDefUnique : public TZDBConstraintDef {
 public:
  TZDBConstraintDefUnique() : TZDBConstraintDef(ctUnique) {}
  void Assign(const TZDBMetaObjectDef& source) override;
  void LoadFromStream(TZDBStream& stream) override;
  void SaveToStream(TZDBStream& stream) const override;

  const std::string& TableSchemaName() const { return FTableSchemaName; }
  void SetTableSchemaName(std::string_view name);
  int32_t TableSchemaObjectID() const { return FTableSchemaObjectID; }
  void SetTableSchemaObjectID(int32_t id) { FTableSchemaObjectID = id; }
  const std::string& TableName() const { return FTableName; }
  void SetTableName(std::string_view name);
  int32_t TableObjectID() const { return FTableObjectID; }
  void SetTableObjectID(int32_t id) { FTableObjectID = id; }
  const std::string& IndexName() const { return FIndexName; }
  void SetIndexName(std::string_view name);
  int32_t IndexObjectID() const { return FIndexObjectID; }
  void SetIndexObjectID(int32_t id) { FIndexObjectID = id; }
  std::vector<TZDBConstraintColumn>& Columns() { return FColumns; }
  const std::vector<TZDBConstraintColumn>& Columns() const { return FColumns; }
  // Appends a column (the name is cut to 255 characters).
  void AddColumn(std::string_view name, int32_t object_id);

 protected:
  explicit TZDBConstraintDefUnique(TZDBConstraintType type) : TZDBConstraintDef(type) {}

 private:
  std::string FTableSchemaName;
  int32_t FTableSchemaObjectID = -1;
  std::string FTableName;
  int32_t FTableObjectID = -1;
  std::string FIndexName;
  int32_t FIndexObjectID = -1;
  std::vector<TZDBConstraintColumn> FColumns;
};

class TZDBConstraintDefPrimary : public TZDBConstraintDefUnique {
 public:
  TZDBConstraintDefPrimary() : TZDBConstraintDefUnique(ctPK) {}
};

class TZDBConstraintDefs : public TZDBMetaObjectDefs {
 public:
  // Per constraint its type (1 byte), then its own form.
  void SaveToStream(TZDBStream& stream) const override;

  TZDBConstraintDef* GetConstraintDef(int32_t index) const;
  TZDBConstraintDefNotNull* AddNotNull();
  TZDBConstraintDefCheck* AddCheck();
  TZDBConstraintDefPrimary* AddPK();
  TZDBConstraintDefUnique* AddUnique();
  // A new, empty constraint of `type`; ctFK and unknown types raise `code` "Not implemented
  // yet".
  static std::unique_ptr<TZDBConstraintDef> CreateByType(TZDBConstraintType type, int32_t code);

 protected:
  const char* ClassName() const override { return "TZDBConstraintDefs"; }
  bool IsOwnKind(const TZDBMetaObjectDef& def) const override;
  // Reads the type byte and creates the class for it (30316 for any other type).
  void LoadItem(TZDBStream& stream) override;
  // Creates the copy by the source's type (30035 for any other).
  void AssignItem(const TZDBMetaObjectDef& source_def) override;
  // Type, head, three identifiers, three one-character-minimum names.
  int64_t MinStoredItemSize() const override { return 1 + 5 + 12 + 6; }
};

}  // namespace veltra
