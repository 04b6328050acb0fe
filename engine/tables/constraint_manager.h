// TZDBBaseConstraintManager: the constraints of one table (primary key, unique, not-null and
// check), their links to the table's fields and indexes by object identifier, their automatic
// names, and the check of a record against them before it is inserted or updated. Owns the
// constraint definitions; the table data is not owned. The check works from a plan of where
// each constraint's columns lie in the record, made again whenever the constraint or field
// definitions change (their change stamps). Every call is made under the database lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/page_header.h"
#include "engine/tables/constraint_def.h"

namespace veltra {

class TZDBTableData;
class TZDBIndexDef;
class TZDBFieldDef;
class TZDBFieldDefs;
class TZDBStream;

class TZDBBaseConstraintManager {
 public:
  explicit TZDBBaseConstraintManager(TZDBTableData* aTableData);
  TZDBBaseConstraintManager(const TZDBBaseConstraintManager&) = delete;
  TZDBBaseConstraintManager& operator=(const TZDBBaseConstraintManager&) = delete;
  virtual ~TZDBBaseConstraintManager();

  TZDBConstraintDefs& ConstraintDefs() { return *FConstraintDefs; }
  const TZDBConstraintDefs& ConstraintDefs() const { return *FConstraintDefs; }
  TZDBTableData* TableData() const { return FTableData; }

  void LoadMetadata(TZDBStream& Stream);
  void SaveMetadata(TZDBStream& Stream) const;

  // Checks the new record against every constraint in list order and stops at the first
  // violation: primary key (all key columns NULL, then duplicates) and unique (duplicates)
  // only with CheckUniqueIndexes, then not-null and check constraints. A violation raises
  // (RaiseException) or answers false.
  bool CheckConstraints(int32_t SessionID, const uint8_t* NewRecordBuffer,
                        const uint8_t* OldRecordBuffer, bool ToInsert,
                        const TZDBPageItemID& CurrentRecordID, bool RaiseException,
                        bool CheckUniqueIndexes);

  // Resolves the names a constraint uses (index, columns) to object identifiers.
  void LinkObjectId(TZDBConstraintDef& ConstraintDef);
  void LinkObjectIds();
  // Names every unnamed not-null and check constraint "$C_NotNull$<table>$<column>" or
  // "$C_Check$<table>$<column>", adding a random number while the name is taken.
  void FillConstraintAutoNames();
  // The constraint a primary or unique index brings ("C_PK" or "C_Unique" followed by "$" and
  // each column name); nothing for other indexes.
  void AddConstraintFromIndex(const TZDBIndexDef& IndexDef);
  // Deletes the first unique or primary-key constraint made for the index.
  void DeleteConstraintForIndexID(int32_t IndexObjectID);
  // Renames the constraint columns that name FieldName (ignoring case).
  void RenameField(const std::string& FieldName, const std::string& NewFieldName);

 private:
  // A column of a constraint as the record holds it; FieldNo -1 when no field has the
  // column's identifier (the check raises then, where it meets the column).
  struct TPlannedColumn {
    int32_t ObjectID = -1;
    int32_t FieldNo = -1;
    int32_t Offset = 0;
    int32_t Size = 0;
    const TZDBFieldDef* Field = nullptr;
  };
  // One constraint of the check, in list order: a unique or primary key's columns are
  // Columns[FirstColumn .. FirstColumn + ColumnCount), a not-null or check constraint's one
  // column is Columns[FirstColumn].
  struct TPlannedConstraint {
    TZDBConstraintDef* Def = nullptr;
    int32_t FirstColumn = 0;
    int32_t ColumnCount = 0;
  };
  struct TCheckPlan {
    bool Valid = false;
    uint64_t ConstraintsStamp = 0;
    uint64_t FieldsStamp = 0;
    std::vector<TPlannedConstraint> Constraints;
    std::vector<TPlannedColumn> Columns;
  };
  // Makes FPlan for the definitions as they are now (the check calls it when either list's
  // stamp is not the plan's).
  void MakeCheckPlan(const TZDBFieldDefs& Fields);

  std::unique_ptr<TZDBConstraintDefs> FConstraintDefs;
  TZDBTableData* FTableData;
  TCheckPlan FPlan;
};

}  // namespace veltra
