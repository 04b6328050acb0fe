/*
 * Checks records against a table's constraints and keeps the constraint definitions tied to the
 * table's fields and indexes. Loading and saving pass straight through to the constraint list.
 * LinkObjectId turns the names a constraint stores into object identifiers and bumps the list's
 * change stamp. CheckConstraints rebuilds its column plan whenever either the constraint stamp or
 * the field stamp differs from the plan's, then walks the constraints in list order.
 * AddConstraintFromIndex builds a primary-key or unique definition from an index and links it at
 * once, removing it again if linking fails.
 */
#include "engine/tables/constraint_manager.h"

#include <cstring>
#include <random>
#include <string>

#include "engine/core/variant.h"
#include "engine/core/zdb_exception.h"
#include "engine/tables/database_data.h"
#include "engine/tables/field_manager.h"
#include "engine/tables/index_manager.h"
#include "engine/tables/record_layout.h"
#include "engine/tables/table_data.h"

namespace veltra {

namespace {

// The field with the identifier, or `code` "Field #%d not found".
const TZDBFieldDef& FieldByID(TZDBTableData* TableData, int32_t ObjectID, int32_t code) {
  const TZDBFieldDefs& fields = TableData->FieldManager()->FieldDefs();
  const int32_t no = fields.GetDefNumberByObjectId(ObjectID);
  // A negative number means no field carries the identifier; the caller passes the error code so
  // each constraint kind reports its own number.
  if (no < 0) throw EZDBException(code, "Field #%d not found", {ObjectID});
  return *fields.GetFieldDef(no);
}

// The field's value in a record buffer as a typed value (null when its flag is set).
void FieldValue(const uint8_t* Record, const TZDBFieldDef& Field, int32_t FieldNo,
                TZDBVariant& Value) {
  // The null flag decides first: a null field yields an empty variant of the field's base type
  // rather than whatever bytes lie at its offset.
  if (IsNullFlagSet(Record, FieldNo)) {
    Value.Clear(Field.BaseFieldType());
    return;
  }
  Value.SetData(Record + Field.MemoryOffset(), Field.MemoryDataSize(), Field.BaseFieldType());
}

// Draws from 0 to 65534 inclusive, so the suffix has at most five digits. The generator is
// thread_local and seeded once per thread, so threads never share its state.
uint32_t RandomBelow65535() {
  static thread_local std::minstd_rand generator{std::random_device{}()};
  return std::uniform_int_distribution<uint32_t>(0, 65534)(generator);
}

}  // namespace

// The constraint list starts empty and the plan starts invalid, so the first check builds it.
TZDBBaseConstraintManager::TZDBBaseConstraintManager(TZDBTableData* aTableData)
    : FConstraintDefs(std::make_unique<TZDBConstraintDefs>()), FTableData(aTableData) {}

TZDBBaseConstraintManager::~TZDBBaseConstraintManager() = default;

void TZDBBaseConstraintManager::LoadMetadata(TZDBStream& Stream) {
  FConstraintDefs->LoadFromStream(Stream);
}

void TZDBBaseConstraintManager::SaveMetadata(TZDBStream& Stream) const {
  FConstraintDefs->SaveToStream(Stream);
}

void TZDBBaseConstraintManager::MakeCheckPlan(const TZDBFieldDefs& Fields) {
  // Valid is set false before clearing and true only at the end, so a plan left half-built is
  // never used.
  FPlan.Valid = false;
  FPlan.Constraints.clear();
  FPlan.Columns.clear();
  auto plan_column = [&](int32_t ObjectID) {
    TPlannedColumn column;
    column.ObjectID = ObjectID;
    // A column with no matching field keeps FieldNo -1. Planning never fails on a stale link; the
    // check raises only when it reaches that constraint.
    column.FieldNo = Fields.GetDefNumberByObjectId(ObjectID);
    if (column.FieldNo >= 0) {
      column.Field = Fields.GetFieldDef(column.FieldNo);
      column.Offset = column.Field->MemoryOffset();
      column.Size = column.Field->MemoryDataSize();
    }
    FPlan.Columns.push_back(column);
  };
  for (int32_t i = 0; i < FConstraintDefs->Count(); ++i) {
    TZDBConstraintDef* def = FConstraintDefs->GetConstraintDef(i);
    TPlannedConstraint planned;
    planned.Def = def;
    // Example: a primary key on two columns, then a not-null constraint. The key gets FirstColumn
    // 0 and ColumnCount 2; the not-null gets FirstColumn 2 and ColumnCount 1.
    planned.FirstColumn = static_cast<int32_t>(FPlan.Columns.size());
    switch (def->ConstraintType()) {
      case ctPK:
      case ctUnique:
        for (const TZDBConstraintColumn& column :
             static_cast<TZDBConstraintDefUnique*>(def)->Columns())
          plan_column(column.ColumnObjectID);
        break;
      case ctNotNull:
      case ctCheck:
        plan_column(static_cast<TZDBConstraintDefColumn*>(def)->ColumnObjectID());
        break;
      // Other types get an entry with no columns; the check raises 30036 when it reaches one.
      default:
        break;
    }
    planned.ColumnCount = static_cast<int32_t>(FPlan.Columns.size()) - planned.FirstColumn;
    FPlan.Constraints.push_back(planned);
  }
  // The stamps are what CheckConstraints compares to tell that this plan has gone stale.
  FPlan.ConstraintsStamp = FConstraintDefs->ChangeStamp();
  FPlan.FieldsStamp = Fields.ChangeStamp();
  FPlan.Valid = true;
}

bool TZDBBaseConstraintManager::CheckConstraints(int32_t SessionID, const uint8_t* NewRecordBuffer,
                                                 const uint8_t* OldRecordBuffer, bool ToInsert,
                                                 const TZDBPageItemID& CurrentRecordID,
                                                 bool RaiseException, bool CheckUniqueIndexes) {
  const TZDBFieldDefs& fields = FTableData->FieldManager()->FieldDefs();
  // Rebuilding happens before the loop, so the plan and its Columns vector do not change while the
  // pointers taken below are in use.
  if (!FPlan.Valid || FPlan.ConstraintsStamp != FConstraintDefs->ChangeStamp() ||
      FPlan.FieldsStamp != fields.ChangeStamp())
    MakeCheckPlan(fields);
  const TCheckPlan& plan = FPlan;
  for (const TPlannedConstraint& planned : plan.Constraints) {
    TZDBConstraintDef* def = planned.Def;
    const TPlannedColumn* columns = plan.Columns.data() + planned.FirstColumn;
    switch (def->ConstraintType()) {
      case ctPK:
      case ctUnique: {
        if (!CheckUniqueIndexes) break;
        auto* unique = static_cast<TZDBConstraintDefUnique*>(def);
        bool all_null = true;
        // An edit that leaves every column of the key as it was (the same null flags and the
        // same bytes) keeps the record's own entry: no other record can hold the key.
        bool unchanged = !ToInsert && OldRecordBuffer != nullptr;
        for (int32_t c = 0; c < planned.ColumnCount; ++c) {
          const TPlannedColumn& column = columns[c];
          // A primary-key column with no field raises 30329. For a unique constraint, a missing
          // field counts as non-null and changed, so the duplicate test through the index still
          // runs.
          if (column.FieldNo < 0) {
            if (def->ConstraintType() == ctPK)
              throw EZDBException(30329, "Field #%d not found", {column.ObjectID});
            unchanged = all_null = false;
            continue;
          }
          const bool null = IsNullFlagSet(NewRecordBuffer, column.FieldNo);
          if (!null) all_null = false;
          // Bytes are compared only when both flags are clear; two nulls count as the same.
          if (unchanged &&
              (null != IsNullFlagSet(OldRecordBuffer, column.FieldNo) ||
               (!null && !SameValueBytes(NewRecordBuffer + column.Offset,
                                         OldRecordBuffer + column.Offset, column.Size))))
            unchanged = false;
        }
        // Only a key whose columns are all null fails here. Example: key (a,b) with a null and b =
        // 5 passes on to the duplicate test. Column names for the message come from looking the
        // fields up again, which raises 30329 if one is gone.
        if (def->ConstraintType() == ctPK && all_null) {
          if (!RaiseException) return false;
          std::string names;
          for (const TZDBConstraintColumn& column : unique->Columns()) {
            if (!names.empty()) names += ",";
            names += FieldByID(FTableData, column.ColumnObjectID, 30329).Name();
          }
          throw EZDBException(30330, "Constraint '%s' violated. Value in field '%s' cannot be null",
                              {def->Name(), names});
        }
        // This comes after the all-null test, so an unchanged all-null primary key still raises
        // 30330.
        if (unchanged) break;
        // The duplicate search is left to the table data. It gets the index identifier, both
        // buffers, the insert flag and the current record's identifier.
        if (FTableData->IsUniqueConstraintFailed(SessionID, unique->IndexObjectID(),
                                                 NewRecordBuffer, OldRecordBuffer, ToInsert,
                                                 CurrentRecordID)) {
          if (!RaiseException) return false;
          if (def->ConstraintType() == ctPK)
            throw EZDBException(30319, "Primary Key constraint '%s' violated. Duplicate found.",
                                {def->Name()});
          throw EZDBException(30320, "Constraint unique '%s' violated. Duplicate found.",
                              {def->Name()});
        }
        break;
      }
      case ctNotNull: {
        const TPlannedColumn& column = columns[0];
        if (column.FieldNo < 0)
          throw EZDBException(30024, "Field #%d not found", {column.ObjectID});
        if (IsNullFlagSet(NewRecordBuffer, column.FieldNo)) {
          if (!RaiseException) return false;
          throw EZDBException(30026, "Constraint '%s' violated. Value in field '%s' cannot be null",
                              {def->Name(), column.Field->Name()});
        }
        break;
      }
      case ctCheck: {
        auto* check = static_cast<TZDBConstraintDefCheck*>(def);
        const TPlannedColumn& column = columns[0];
        if (column.FieldNo < 0)
          throw EZDBException(30028, "Field #%d not found", {column.ObjectID});
        // A null value never violates a check constraint; only a not-null constraint rejects
        // nulls.
        if (IsNullFlagSet(NewRecordBuffer, column.FieldNo)) break;
        const TZDBFieldDef& field = *column.Field;
        TZDBVariant value;
        FieldValue(NewRecordBuffer, field, column.FieldNo, value);
        const TZDBVariant& min = check->MinValue();
        const TZDBVariant& max = check->MaxValue();
        // Both bounds are inclusive. Example: min 10 and value 7 makes min compare greater, so
        // 30029 is raised; a value of 10 passes.
        if (!min.IsNull() && min.Compare(value) == cmprGreater) {
          if (!RaiseException) return false;
          throw EZDBException(
              30029, "Constraint '%s' violated. Value in field '%s' cannot be lower than '%s'",
              {def->Name(), field.Name(), min.AsAnsiString()});
        }
        if (!max.IsNull() && max.Compare(value) == cmprLower) {
          if (!RaiseException) return false;
          throw EZDBException(
              30030, "Constraint '%s' violated. Value in field '%s' cannot be greater than '%s'",
              {def->Name(), field.Name(), max.AsAnsiString()});
        }
        break;
      }
      default:
        // Foreign keys and unknown types end the check with an exception, whatever RaiseException
        // says.
        throw EZDBException(30036, "Not implemented yet");
    }
  }
  return true;
}

void TZDBBaseConstraintManager::LinkObjectId(TZDBConstraintDef& ConstraintDef) {
  // The links change in place: a check plan made from the old ones must not stand.
  FConstraintDefs->NoteChanged();
  const TZDBFieldDefs& fields = FTableData->FieldManager()->FieldDefs();
  switch (ConstraintDef.ConstraintType()) {
    case ctPK:
    case ctUnique: {
      const bool pk = ConstraintDef.ConstraintType() == ctPK;
      auto& unique = static_cast<TZDBConstraintDefUnique&>(ConstraintDef);
      // The index is found by name. The primary-key and unique cases raise different codes
      // (30325/30326, 30331/30332).
      const TZDBIndexDef* index =
          FTableData->IndexManager()->IndexDefs().GetIndexDefByName(unique.IndexName());
      if (index == nullptr)
        throw EZDBException(pk ? 30325 : 30326, "Index '%s' not found", {unique.IndexName()});
      for (TZDBConstraintColumn& column : unique.Columns()) {
        const TZDBFieldDef* field = fields.GetFieldDefByName(column.ColumnName);
        if (field == nullptr)
          throw EZDBException(pk ? 30331 : 30332, "Field '%s' not found", {column.ColumnName});
        column.ColumnObjectID = field->ObjectID();
      }
      // The index identifier is written only after every column has resolved, but columns resolved
      // before a failing one keep their new identifiers.
      unique.SetIndexObjectID(index->ObjectID());
      break;
    }
    case ctNotNull:
    case ctCheck: {
      auto& column = static_cast<TZDBConstraintDefColumn&>(ConstraintDef);
      const TZDBFieldDef* field = fields.GetFieldDefByName(column.ColumnName());
      if (field == nullptr)
        throw EZDBException(30027, "Field '%s' not found", {column.ColumnName()});
      column.SetColumnObjectID(field->ObjectID());
      break;
    }
    default:
      throw EZDBException(30037, "Not implemented yet");
  }
}

void TZDBBaseConstraintManager::LinkObjectIds() {
  // Stops at the first constraint that fails to link; those before it keep their new identifiers.
  for (int32_t i = 0; i < FConstraintDefs->Count(); ++i)
    LinkObjectId(*FConstraintDefs->GetConstraintDef(i));
}

void TZDBBaseConstraintManager::FillConstraintAutoNames() {
  for (int32_t i = 0; i < FConstraintDefs->Count(); ++i) {
    TZDBConstraintDef* def = FConstraintDefs->GetConstraintDef(i);
    // Constraints that already have a name are left alone.
    if (!def->Name().empty()) continue;
    std::string kind;
    if (def->ConstraintType() == ctNotNull) {
      kind = "C_NotNull";
    } else if (def->ConstraintType() == ctCheck) {
      kind = "C_Check";
    } else {
      // Unnamed primary-key or unique constraints raise 30038; AddConstraintFromIndex always names
      // the ones it creates.
      throw EZDBException(30038, "Not implemented yet");
    }
    const auto* column = static_cast<const TZDBConstraintDefColumn*>(def);
    const std::string base =
        "$" + kind + "$" + FTableData->TableName() + "$" + column->ColumnName();
    std::string name = base;
    // Retries with a fresh random suffix until no constraint has the name. Example: if
    // "$C_Check$T$Qty" is taken, "$C_Check$T$Qty" plus the number drawn is tried next.
    while (FConstraintDefs->GetDefByName(name) != nullptr)
      name = base + std::to_string(RandomBelow65535());
    def->SetName(name);
  }
}

void TZDBBaseConstraintManager::AddConstraintFromIndex(const TZDBIndexDef& IndexDef) {
  // An index that is neither primary nor unique adds nothing.
  if (!IndexDef.Primary() && !IndexDef.Unique()) return;
  TZDBConstraintDefUnique* def =
      IndexDef.Primary() ? FConstraintDefs->AddPK() : FConstraintDefs->AddUnique();
  std::string name = IndexDef.Primary() ? "C_PK" : "C_Unique";
  for (int32_t c = 0; c < IndexDef.ColumnCount(); ++c) {
    const std::string& column = IndexDef.GetIndexColumn(c).FieldName;
    name += "$" + column;
    // Identifier -1 marks each column as unlinked until LinkObjectId below resolves it by name.
    def->AddColumn(column, -1);
  }
  def->SetName(name);
  def->SetIndexName(IndexDef.Name());
  def->SetTableName(FTableData->TableName());
  def->SetObjectID(FTableData->DatabaseData()->GetNewObjectId());
  try {
    LinkObjectId(*def);
  } catch (...) {
    // Deletes the entry at the end of the list, the one just added, so a failed link leaves the
    // list as it was before the call.
    FConstraintDefs->Delete(FConstraintDefs->Count() - 1);
    throw;
  }
}

void TZDBBaseConstraintManager::DeleteConstraintForIndexID(int32_t IndexObjectID) {
  for (int32_t i = 0; i < FConstraintDefs->Count(); ++i) {
    TZDBConstraintDef* def = FConstraintDefs->GetConstraintDef(i);
    if ((def->ConstraintType() == ctPK || def->ConstraintType() == ctUnique) &&
        static_cast<TZDBConstraintDefUnique*>(def)->IndexObjectID() == IndexObjectID) {
      FConstraintDefs->Delete(i);
      // Only the first matching constraint is deleted, even if more than one refers to the index.
      return;
    }
  }
}

// Only names change here; identifiers stay as they are, and the new names take effect at the next
// LinkObjectId.
void TZDBBaseConstraintManager::RenameField(const std::string& FieldName,
                                            const std::string& NewFieldName) {
  for (int32_t i = 0; i < FConstraintDefs->Count(); ++i) {
    TZDBConstraintDef* def = FConstraintDefs->GetConstraintDef(i);
    if (def->ConstraintType() == ctPK || def->ConstraintType() == ctUnique) {
      for (TZDBConstraintColumn& column : static_cast<TZDBConstraintDefUnique*>(def)->Columns())
        if (SameDefName(column.ColumnName, FieldName)) column.ColumnName = NewFieldName;
    } else if (def->ConstraintType() == ctNotNull || def->ConstraintType() == ctCheck) {
      auto* column = static_cast<TZDBConstraintDefColumn*>(def);
      if (SameDefName(column->ColumnName(), FieldName)) column->SetColumnName(NewFieldName);
    }
  }
}

}  // namespace veltra
