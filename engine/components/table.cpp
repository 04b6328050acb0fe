/*
 * Implements the table component, a dataset over one stored table read through a local cursor made
 * on the database's engine session. Opening builds the cursor, reads the index definitions,
 * selects the current index and allocates the key buffers; closing frees the buffers. Key work
 * uses the dataset's SetKey state: one of three key buffers (lookup, range start, range end) is
 * filled through the fields and posted, then GotoKey, GotoNearest or ApplyRange copy it into the
 * cursor. Table management uses short-lived cursors of its own, opened exclusively under a
 * database hold. Restructuring combines these operations with renames and a record copy.
 */
#include "engine/components/table.h"

#include <algorithm>
#include <cstring>

#include "engine/components/database_hold.h"
#include "engine/components/engine_error.h"
#include "engine/core/data_types.h"
#include "engine/core/scope_guard.h"
#include "engine/core/variant.h"
#include "engine/core/zdb_exception.h"
#include "engine/local/local_cursor.h"
#include "engine/local/local_session.h"
#include "engine/tables/database_open_settings.h"
#include "engine/tables/field_def.h"
#include "platform/data/db_error.h"
#include "platform/data/fields.h"
#include "platform/os/env.h"
#include "platform/os/guid.h"
#include "platform/text/collation.h"
#include "platform/text/format.h"

namespace veltra {

namespace {

// Whether a field default is text that the engine evaluates as an expression.
bool IsExpressionDefault(const TZDBVariant& Value) {
  // A null or non-text default is never an expression.
  if (Value.IsNull() || !IsBaseStringType(Value.DataType())) return false;
  // A throwaway field definition parses the text; DefaultValueExpr is non-null only when
  // SetDefaultValue recognised an expression.
  TZDBFieldDef probe;
  probe.SetDefaultValue(Value);
  return probe.DefaultValueExpr() != nullptr;
}

constexpr const char* kMissingTableName = "Missing TableName property";

std::string Trimmed(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  // Bytes up to space, control characters included, count as blank. Because of the unsigned cast,
  // bytes above 127 are kept.
  return s.substr(b, e - b);
}

bool ListHas(const std::vector<std::string>& list, const std::string& name) {
  for (const std::string& n : list)
    if (SameText(n, name)) return true;
  return false;
}

}  // namespace

TZDBTable::TZDBTable(TComponent* owner) : TZDBDataSet(owner) {
  // The detail follows the master by setting a range on its current index, and drops that range
  // when the master link is disabled.
  FMasterLink.OnMasterChange = [this](TMasterDataLink*) { MasterChanged(); };
  FMasterLink.OnMasterDisable = [this](TMasterDataLink*) {
    if (Active()) CancelRange();
  };
}

TZDBTable::~TZDBTable() {
  // A destructor cannot raise.
  BestEffort([&] { Close(); });
}

// --- Settings ----------------------------------------------------------------------------------

void TZDBTable::SetTableName(const std::string& Value) {
  CheckInactive();
  FTableName = Value;
  // Index definitions belong to the old table; they are cleared and marked not updated so they are
  // read again.
  FIndexDefs.Clear();
  FIndexDefs.SetUpdated(false);
}

void TZDBTable::SetExclusive(bool Value) {
  CheckInactive();
  FExclusive = Value;
}

void TZDBTable::SetTemporary(bool Value) {
  CheckInactive();
  // Setting the flag moves the table to the temporary database; clearing it leaves DatabaseName as
  // it is.
  if (Value) SetDatabaseName(kTemporaryDatabaseName);
  FTemporary = Value;
}

void TZDBTable::CheckTableName() const {
  // A name of only blanks counts as missing.
  if (Trimmed(FTableName).empty()) DatabaseError(kMissingTableName, this);
}

void TZDBTable::CheckNotInTransaction(int32_t Code, const char* Operation) {
  if (Database() != nullptr && Database()->InTransaction())
    throw EZDBException(Code, "Cannot perform '%s' operation on a database in transaction",
                        {Operation});
}

// --- The cursor ----------------------------------------------------------------------------------

std::unique_ptr<TZDBLocalCursor> TZDBTable::NewOperationCursor() {
  TZDBDatabase* db = Database();
  // Raises 10061 when there is no database or no engine session.
  if (db == nullptr || db->Handle() == nullptr) throw EZDBException(10061, "Nil pointer occured");
  auto c = std::make_unique<TZDBLocalCursor>(db->Handle());
  c->FTableName = FTableName;
  c->FInMemory = InMemory();
  c->FTemporary = FTemporary;
  // Temporary files are off for an in-memory table, or when the table or its database disables
  // them.
  c->FDisableTempFiles = InMemory() || FDisableTempFiles || db->DisableTempFiles();
  return c;
}

std::unique_ptr<TZDBLocalCursor> TZDBTable::CreateHandle() {
  CheckTableName();
  TZDBDatabase* db = Database();
  std::unique_ptr<TZDBLocalCursor> c = NewOperationCursor();
  c->FExclusive = FExclusive;
  // The cursor is read-only when either the table or its database is.
  c->FReadOnly = ReadOnly() || db->ReadOnly();
  if (!InMemory() && !db->Temporary()) c->FDisableTempFiles = db->DisableTempFiles();
  c->OpenTableByFieldDefs();
  return c;
}

void TZDBTable::AfterHandleOpened() {
  // The index definitions come first, because ApplyIndexToHandle looks the index name up in them.
  // The key buffers follow, made by the cursor once the index is chosen.
  UpdateIndexDefs();
  ApplyIndexToHandle();
  AllocKeyBuffers();
  if (FMasterLink.Active() && !FMasterLink.Fields().empty()) {
    // The detail opens on the master's current record (the framework positions it after).
    std::vector<Variant> values;
    for (TField* f : FMasterLink.Fields()) values.push_back(f->Value());
    // Only as many master values are used as the index has fields; for example, 3 master fields on
    // a 2-field index use the first 2.
    const size_t n = std::min(values.size(), FIndexFieldMap.size());
    TZDBLocalCursor* c = Handle();
    // Start and end get the same values, so the range holds exactly the records equal to the
    // master on those fields.
    for (int which : {kiRangeStart, kiRangeEnd}) {
      TKeyBuffer& k = FKeyBuffers[which];
      for (size_t i = 0; i < n; ++i) {
        TZDBVariant v;
        // An empty or null master value stays a null key value.
        if (!values[i].IsEmptyOrNull()) v.SetAsVariant(values[i]);
        // FIndexFieldMap holds 1-based field numbers, while the cursor takes 0-based ones.
        c->SetFieldValue(v, FIndexFieldMap[i] - 1, true, Bytes(k.Data));
      }
      k.FieldCount = static_cast<int32_t>(n);
      k.Modified = true;
    }
    // The range goes straight to the cursor, not through ApplyRange, so FRangeApplied and the
    // applied copies stay unset and nothing repositions here.
    c->ApplyRange(Bytes(FKeyBuffers[kiRangeStart].Data), Bytes(FKeyBuffers[kiRangeEnd].Data),
                  static_cast<int32_t>(n), static_cast<int32_t>(n), false, false);
  }
}

void TZDBTable::MasterChanged() {
  if (!Active()) return;
  std::vector<Variant> values;
  for (TField* f : FMasterLink.Fields()) values.push_back(f->Value());
  // Master values beyond the index's fields are dropped.
  if (values.size() > FIndexFieldMap.size()) values.resize(FIndexFieldMap.size());
  // SetRange posts both bounds, applies them and moves to the first record in range.
  SetRange(values, values);
}

void TZDBTable::InternalClose() {
  // FreeKeyBuffers also drops the applied-range state, so a reopened table starts without a range.
  FreeKeyBuffers();
  TZDBDataSet::InternalClose();
}

void TZDBTable::InternalInitFieldDefs() { TZDBDataSet::InternalInitFieldDefs(); }

void TZDBTable::InternalSetFieldData(TField* field, TRecordBuffer record, const void* buffer) {
  if (State() == dsSetKey) {
    bool in_index = false;
    // In SetKey state only fields of the current index may be written; any other field raises
    // 20019.
    for (int16_t no : FIndexFieldMap) in_index = in_index || no == field->FieldNo();
    if (!in_index)
      throw EZDBException(20019, "Field %s is not in the current index", {field->FieldName()});
  }
  TZDBDataSet::InternalSetFieldData(field, record, buffer);
}

void TZDBTable::UpdateIndexDefs() {
  // When open, the definitions come from the table's own cursor.
  if (Handle() != nullptr) {
    FillIndexDefs(Handle());
    return;
  }
  // Closed: the table's definitions through a cursor of its own, when there is a table to ask.
  if (Trimmed(FTableName).empty() || DatabaseName().empty()) return;
  // Closed, and with both names set: the hold keeps the database open while a temporary read-only
  // cursor is asked, and the cursor is freed at the end of the scope.
  TZDBDatabaseHold hold(this, kDBFlagIndexDefs);
  std::unique_ptr<TZDBLocalCursor> c = NewOperationCursor();
  c->FReadOnly = true;
  c->OpenTableByFieldDefs();
  FillIndexDefs(c.get());
}

void TZDBTable::FillIndexDefs(TZDBLocalCursor* Cursor) {
  FIndexDefs.Clear();
  const TZDBIndexDefs& defs = Cursor->IndexDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TZDBIndexDef& d = *defs.GetIndexDef(i);
    // Temporary indexes do not appear among the component's definitions.
    if (d.Temporary()) continue;
    std::string fields;
    std::string desc;
    std::string caseins;
    for (int32_t k = 0; k < d.ColumnCount(); ++k) {
      const TZDBIndexColumn& col = d.GetIndexColumn(k);
      // For example, columns A and B with B descending give Fields "A;B" and DescFields "B".
      fields += (k > 0 ? ";" : "") + col.FieldName;
      if (col.Descending) desc += (desc.empty() ? "" : ";") + col.FieldName;
      if (col.CaseInsensitive) caseins += (caseins.empty() ? "" : ";") + col.FieldName;
    }
    TIndexOptions options = 0;
    if (d.Primary()) options |= ixPrimary;
    if (d.Unique()) options |= ixUnique;
    TIndexDef* def = FIndexDefs.Add(d.Name(), fields, options);
    def->DescFields = desc;
    def->CaseInsFields = caseins;
  }
  FIndexDefs.SetUpdated(true);
}

// --- Index selection ----------------------------------------------------------------------------

void TZDBTable::SetIndexName(const std::string& Value) { SetIndex(Value, false); }

void TZDBTable::SetIndexFieldNames(const std::string& Value) { SetIndex(Value, true); }

void TZDBTable::SetIndex(const std::string& Name, bool FieldsIndex) {
  // An open table changes index only in browse state.
  if (Active()) CheckBrowseMode();
  // An empty field list is handled as an index name: it selects the physical order.
  FFieldsIndex = FieldsIndex && !Name.empty();
  if (FieldsIndex) {
    FIndexFieldNames = Name;
    FIndexName.clear();
  } else {
    FIndexName = Name;
    FIndexFieldNames.clear();
  }
  // When closed the choice is only stored, and AfterHandleOpened applies it on open.
  if (!Active()) return;
  ApplyIndexToHandle();
  Resync(0);
}

void TZDBTable::ApplyIndexToHandle() {
  TZDBLocalCursor* c = CheckHandle(10062);
  std::string name = FIndexName;
  // Field names are resolved to the name of the index definition that matches them.
  if (FFieldsIndex) name = FIndexDefs.FindIndexForFields(FIndexFieldNames)->Name;
  // A name the table has no index of is refused, not taken as the physical order.
  if (!name.empty() && c->IndexDefs().GetIndexDefByName(name) == nullptr)
    throw EZDBException(10325, "Cannot find index %s", {name});
  // An empty name selects the physical order.
  c->SetIndexName(name);
  ReadIndexFieldMap();
  // Keys and ranges belong to the previous index.
  if (c->IsRangeApplied()) c->ResetRange();
  // Range and keys belonged to the previous index, so they are dropped.
  FRangeApplied = false;
  FAppliedStart.reset();
  FAppliedEnd.reset();
  // The buffers are remade only when they already exist; on open, AfterHandleOpened allocates them
  // itself right after this.
  if (FKeyBuffers[0].Data != nullptr) AllocKeyBuffers();
}

// --- Table management --------------------------------------------------------------------------

bool TZDBTable::Exists() {
  // An open table exists without asking the engine.
  if (Active()) return true;
  // Without a table name or database name, the answer is false and the engine is not asked.
  if (Trimmed(FTableName).empty() || DatabaseName().empty()) return false;
  TZDBDatabaseHold hold(this, kDBFlagTableOperation);
  return Database()->Handle()->TableExists(FTableName);
}

void TZDBTable::CreateTable() {
  CheckInactive();
  CheckTableName();
  // The component-level definitions, or when there are none the platform's.
  if (AdvFieldDefs().Count() == 0) {
    AdvFieldDefs().AddFrom(FieldDefs());
  }
  for (int i = 0; i < AdvFieldDefs().Count(); ++i) {
    TZDBAdvFieldDef& a = *AdvFieldDefs().Items(i);
    const TZDBBaseFieldType base = AdvancedToBaseFieldType(a.DataType);
    // Default, minimum and maximum are converted to the field's base type, and empty text becomes
    // a typed null. For example, on an integer field, min "" becomes a null integer and max "10"
    // becomes 10.
    for (TZDBVariant* v : {&a.DefaultValue(), &a.MinValue(), &a.MaxValue()}) {
      const bool empty_text =
          !v->IsNull() && IsBaseStringType(v->DataType()) && v->AsAnsiString().empty();
      // A default given as an expression (CURRENT_DATE, NOW, a quoted literal) is text that
      // is evaluated when a record is created; cast to a date or a number now it would be
      // lost.
      if (v == &a.DefaultValue() && !empty_text && !IsBaseStringType(base) &&
          IsExpressionDefault(*v))
        continue;
      if (v->IsNull() || empty_text)
        v->Clear(base);
      else
        v->SetDataType(base);
    }
    // GUID fields get a fixed size of 38; only string and byte types keep the size given, and all
    // others get 0.
    if (a.DataType == aftGuid)
      a.Size = 38;
    else if (!IsAdvancedStringType(a.DataType) && !IsAdvancedBytesType(a.DataType))
      a.Size = 0;
  }
  // The platform FieldDefs are rebuilt from the advanced ones, so both describe the same fields.
  FieldDefs().Clear();
  for (int i = 0; i < AdvFieldDefs().Count(); ++i) {
    const TZDBAdvFieldDef& a = *AdvFieldDefs().Items(i);
    FieldDefs().Add(a.Name, AdvancedFieldTypeToFieldType(a.DataType), a.Size, a.Required);
  }

  TZDBFieldDefs fields;
  TZDBIndexDefs indexes;
  TZDBConstraintDefs constraints;
  for (int i = 0; i < AdvFieldDefs().Count(); ++i) {
    const TZDBAdvFieldDef& a = *AdvFieldDefs().Items(i);
    // The field number in the error is 1-based.
    if (Trimmed(a.Name).empty())
      throw EZDBException(30499, "Missing field name. FieldNo=%d, table '%s'", {i + 1, FTableName});
    const TZDBAdvancedFieldType type = a.DataType;
    const bool sized = IsAdvancedStringType(type) || IsAdvancedBytesType(type);
    // For example, a string field of size 0 raises 30453.
    if (sized && a.Size <= 0)
      throw EZDBException(30453, "Cannot create table '%s' with field: %s %s(%d)",
                          {FTableName, a.Name, AdvancedFieldTypeName(type), a.Size});
    // The compression mode is checked only when a compression algorithm is chosen.
    if (IsAdvancedBlobType(type) && a.BLOBCompressionAlgorithm != acaNone &&
        (a.BLOBCompressionMode < 1 || a.BLOBCompressionMode > 9))
      throw EZDBException(20257,
                          "Invalid BlobCompressionMode (must be in 1..9 range) for blob field "
                          "'%s'. Cannot create table '%s'",
                          {a.Name, FTableName});
    TZDBFieldDef* def = fields.AddCreated();
    def->SetName(a.Name);
    def->SetFieldDefDataType(type, a.Size);
    if (!a.DefaultValue().IsNull()) def->SetDefaultValue(a.DefaultValue());
    def->SetAutoincIncrement(a.AutoincIncrement);
    def->SetAutoincInitialValue(a.AutoincInitialValue);
    def->SetAutoincMinValue(a.AutoincMinValue);
    def->SetAutoincMaxValue(a.AutoincMaxValue);
    def->SetAutoincCycled(a.AutoincCycled);
    def->SetBLOBCompressionAlgorithm(a.BLOBCompressionAlgorithm);
    def->SetBLOBCompressionMode(a.BLOBCompressionMode);
    if (a.BLOBBlockSize > 0) def->SetBLOBBlockSize(a.BLOBBlockSize);
    // Autoincrement fields get their values from the engine, so only other required fields get a
    // NOT NULL constraint.
    if (a.Required && !IsAdvancedAutoIncType(type)) constraints.AddNotNull()->SetColumnName(a.Name);
    // One check constraint carries both bounds, and either bound may be null.
    if (!a.MinValue().IsNull() || !a.MaxValue().IsNull()) {
      TZDBConstraintDefCheck* check = constraints.AddCheck();
      check->SetColumnName(a.Name);
      check->MinValue().Assign(a.MinValue());
      check->MaxValue().Assign(a.MaxValue());
    }
  }
  // With no advanced index definitions, the component's index definitions are used.
  if (AdvIndexDefs().Count() == 0) {
    for (int i = 0; i < FIndexDefs.Count(); ++i) {
      const TIndexDef& id = *FIndexDefs[i];
      TZDBAdvIndexDef* a = AdvIndexDefs().Add(id.Name, id.Fields, id.Options);
      a->DescFields = id.DescFields;
      a->CaseInsFields = id.CaseInsFields;
    }
  }
  for (int i = 0; i < AdvIndexDefs().Count(); ++i) {
    const TZDBAdvIndexDef& id = *AdvIndexDefs().Items(i);
    const std::vector<std::string> cols = SplitFieldNames(id.Fields);
    const std::vector<std::string> desc = SplitFieldNames(id.DescFields);
    const std::vector<std::string> caseins = SplitFieldNames(id.CaseInsFields);
    TZDBIndexDef* def = indexes.AddCreated();
    def->SetName(id.Name);
    // A primary index is always unique as well.
    def->SetUnique((id.Options & (ixUnique | ixPrimary)) != 0);
    def->SetPrimary((id.Options & ixPrimary) != 0);
    def->SetColumnCount(static_cast<int32_t>(cols.size()));
    for (size_t k = 0; k < cols.size(); ++k) {
      TZDBIndexColumn& c = def->GetIndexColumn(static_cast<int32_t>(k));
      c.FieldName = cols[k];
      // A column is descending when the whole index is, or when it is named in DescFields; the
      // case flag works the same way.
      c.Descending = (id.Options & ixDescending) != 0 || ListHas(desc, cols[k]);
      c.CaseInsensitive = (id.Options & ixCaseInsensitive) != 0 || ListHas(caseins, cols[k]);
      const TZDBFieldDef* f = fields.GetFieldDefByName(cols[k]);
      // Only string-like columns keep a size of their own; other columns index 20 bytes.
      c.MaxIndexedSize = f != nullptr && IsAdvancedStringType(f->AdvancedFieldType()) ? 0 : 20;
    }
    // Primary and unique indexes are enforced through constraints tied to them.
    if ((id.Options & (ixUnique | ixPrimary)) != 0) {
      const bool primary = (id.Options & ixPrimary) != 0;
      TZDBConstraintDefUnique* u = primary ? constraints.AddPK() : constraints.AddUnique();
      // For example, a primary index on ID and Code gives the constraint "C_PK$ID$Code".
      std::string name = primary ? "C_PK" : "C_Unique";
      for (const std::string& col : cols) {
        name += "$" + col;
        u->AddColumn(col, -1);
      }
      u->SetName(name);
      u->SetIndexName(id.Name);
    }
  }
  // All definitions are built and checked first, so an error in them raises before the database is
  // touched.
  TZDBDatabaseHold hold(this, kDBFlagTableOperation);
  CheckNotInTransaction(20182, "CreateTable");
  std::unique_ptr<TZDBLocalCursor> c = NewOperationCursor();
  // The table is created through an exclusive cursor.
  c->FExclusive = true;
  c->CreateTable(fields, indexes, constraints);
}

void TZDBTable::DeleteTable() {
  // Unlike the other operations, deleting closes an open table instead of refusing it.
  if (Active()) Close();
  CheckTableName();
  TZDBDatabaseHold hold(this, kDBFlagTableOperation);
  CheckNotInTransaction(20183, "DeleteTable");
  std::unique_ptr<TZDBLocalCursor> c = NewOperationCursor();
  c->FExclusive = true;
  c->DeleteTable();
}

void TZDBTable::EmptyTable() {
  CheckInactive();
  CheckTableName();
  TZDBDatabaseHold hold(this, kDBFlagTableOperation);
  std::unique_ptr<TZDBLocalCursor> c = NewOperationCursor();
  c->FExclusive = true;
  c->EmptyTable();
}

void TZDBTable::RenameTable(const std::string& NewTableName) {
  CheckInactive();
  CheckTableName();
  TZDBDatabaseHold hold(this, kDBFlagTableOperation);
  CheckNotInTransaction(20181, "RenameTable");
  std::unique_ptr<TZDBLocalCursor> c = NewOperationCursor();
  c->FExclusive = true;
  c->RenameTable(NewTableName);
  // The component follows the new name only after the rename succeeded.
  FTableName = NewTableName;
}

template <class F>
auto TZDBTable::WithTableCursor(F Operation) {
  // An open table runs the operation on its own cursor, without taking exclusive access.
  if (Handle() != nullptr) return Operation(Handle());
  CheckTableName();
  TZDBDatabaseHold hold(this, kDBFlagIndexDefs);
  std::unique_ptr<TZDBLocalCursor> c = NewOperationCursor();
  // A closed table is opened exclusively just for the operation, and the cursor is freed on
  // return.
  c->FExclusive = true;
  try {
    c->OpenTableByFieldDefs();
  } catch (const EZDBException& e) {
    // 20626: another cursor of the process has the table open.
    if (e.NativeError() == 20626)
      throw EZDBException(20642,
                          "Cannot access table '%s' in exclusive mode. Table is open by another "
                          "user",
                          {FTableName});
    // Any other open error passes on unchanged.
    throw;
  }
  return Operation(c.get());
}

void TZDBTable::AddIndex(const std::string& Name, const std::string& Fields, TIndexOptions Options,
                         const std::string& DescFields, const std::string& CaseInsFields) {
  // A blank index name raises 20640 before anything is opened.
  if (Trimmed(Name).empty()) throw EZDBException(20640, "Invalid index name '%s'", {Name});
  if (Active()) CheckBrowseMode();
  WithTableCursor([&](TZDBLocalCursor* c) {
    // The transaction check runs inside the operation, once a cursor is available.
    CheckNotInTransaction(20182, "AddIndex");
    const std::vector<std::string> cols = SplitFieldNames(Fields);
    const std::vector<std::string> desc = SplitFieldNames(DescFields);
    const std::vector<std::string> caseins = SplitFieldNames(CaseInsFields);
    TZDBIndexDef def;
    def.SetName(Name);
    def.SetUnique((Options & (ixUnique | ixPrimary)) != 0);
    def.SetPrimary((Options & ixPrimary) != 0);
    def.SetColumnCount(static_cast<int32_t>(cols.size()));
    for (size_t k = 0; k < cols.size(); ++k) {
      // Each field must exist in the table, and its stored spelling is used in the index.
      const TZDBFieldDef* f = c->FieldDefs().GetFieldDefByName(cols[k]);
      if (f == nullptr) throw EZDBException(20641, "Cannot find index field '%s'", {cols[k]});
      TZDBIndexColumn& col = def.GetIndexColumn(static_cast<int32_t>(k));
      col.FieldName = f->Name();
      col.Descending = (Options & ixDescending) != 0 || ListHas(desc, cols[k]);
      col.CaseInsensitive = (Options & ixCaseInsensitive) != 0 || ListHas(caseins, cols[k]);
      // The same 20-byte rule for non-string columns applies as in CreateTable.
      col.MaxIndexedSize = IsAdvancedStringType(f->AdvancedFieldType()) ? 0 : 20;
    }
    c->AddIndex(def);
  });
  // An open table reloads its index definitions; a closed one reads them on its next open.
  if (Active()) UpdateIndexDefs();
}

void TZDBTable::DeleteIndex(const std::string& Name) {
  if (Active()) CheckBrowseMode();
  WithTableCursor([&](TZDBLocalCursor* c) {
    CheckNotInTransaction(20182, "DeleteIndex");
    // The order of an index that goes becomes the physical one.
    if (SameText(c->IndexName(), Name)) c->SetIndexName("");
    c->DeleteIndex(Name);
  });
  if (!Active()) return;
  // Only a match on FIndexName is cleared here.
  if (SameText(FIndexName, Name)) {
    FIndexName.clear();
    FFieldsIndex = false;
  }
  UpdateIndexDefs();
  ReadIndexFieldMap();
  // Resync reloads the records in the order now in effect.
  Resync(0);
}

void TZDBTable::RenameField(const std::string& FieldName, const std::string& NewFieldName) {
  WithTableCursor([&](TZDBLocalCursor* c) {
    CheckNotInTransaction(20182, "RenameField");
    c->RenameField(FieldName, NewFieldName);
  });
}

std::string TZDBTable::FindOrCreateIndex(const std::vector<std::string>& FieldNamesList,
                                         const std::vector<std::string>& AscDescList,
                                         const std::vector<std::string>& CaseSensitivityList,
                                         bool& IsCreated) {
  return WithTableCursor([&](TZDBLocalCursor* c) {
    return c->FindOrCreateIndex(FieldNamesList, AscDescList, CaseSensitivityList, IsCreated);
  });
}

bool TZDBTable::IndexExists(const std::vector<std::string>& FieldNamesList,
                            const std::vector<std::string>& AscDescList,
                            const std::vector<std::string>& CaseSensitivityList) {
  return WithTableCursor([&](TZDBLocalCursor* c) {
    return c->IndexExists(FieldNamesList, AscDescList, CaseSensitivityList);
  });
}

bool TZDBTable::RestructureTable(std::string& Log) {
  CheckInactive();
  CheckTableName();
  // The name is kept because each RenameTable changes FTableName.
  const std::string name = FTableName;
  // The old fields as they were, to match the new ones by object identity.
  std::vector<std::pair<int32_t, std::string>> old_fields;
  // The table is opened only to read its current field definitions with their ObjectIDs.
  Open();
  for (int i = 0; i < AdvFieldDefs().Count(); ++i)
    old_fields.emplace_back(AdvFieldDefs().Items(i)->ObjectID, AdvFieldDefs().Items(i)->Name);
  Close();
  // The old table steps aside under a generated name first: renaming takes it exclusively, so
  // nobody else can write to it while its records are copied, and it touches only the list of
  // tables, never the table's own pages. The new table is built under a generated name too and
  // takes the table's name only once every record has reached it.
  const std::string guid = GUIDToString(Env::Default()->NewGuid());
  const std::string fresh_name = "NEW_" + name + "_" + guid;
  const std::string old_name = "OLD_" + name + "_" + guid;
  // When this first rename fails, nothing else has happened yet and the error passes on.
  RenameTable(old_name);
  // Gives the old table its name back; if even that fails the error names where the data is.
  auto restore_old = [&] {
    try {
      RenameTable(name);
    } catch (const Exception& e) {
      throw EZDBException(30347, "Restructure table error: '%s'",
                          {Format("the data of table '%s' remains in table '%s': %s",
                                  {name, old_name, e.Message()})});
    }
  };
  // The new table is a local component without an owner.
  TZDBTable fresh;
  fresh.SetSessionName(SessionName());
  fresh.SetDatabaseName(DatabaseName());
  fresh.FTemporary = FTemporary;
  fresh.SetTableName(fresh_name);
  fresh.AdvFieldDefs().Assign(FRestructureFieldDefs);
  fresh.AdvIndexDefs().Assign(FRestructureIndexDefs);
  try {
    fresh.CreateTable();
  } catch (const Exception& e) {
    Log += Format("Error restructuring table. Cannot create table due to error: %s\r\n",
                  {e.Message()});
    restore_old();
    const auto* engine = dynamic_cast<const EZDBException*>(&e);
    // A transaction error from CreateTable (20182) is raised as 20180 for RestructureTable; any
    // other create error returns false with a log entry.
    if (engine != nullptr && engine->NativeError() == 20182)
      throw EZDBException(20180, "Cannot perform '%s' operation on a database in transaction",
                          {"RestructureTable"});
    return false;
  }
  bool copied = true;
  bool lossless = true;
  try {
    Open();
    fresh.Open();
    const bool filtered = Filtered();
    // Filtering is turned off so that every record is copied; the setting is restored afterwards.
    SetFiltered(false);
    // The source field of each new field: same object, else same name.
    std::vector<TField*> sources;
    for (int i = 0; i < fresh.FieldCount(); ++i) {
      // A definition with ObjectID 0 or more is matched to an old field with the same ObjectID.
      // For example, old field "Nm" with ObjectID 5 feeds new field "Name" with ObjectID 5.
      const TZDBAdvFieldDef* def = FRestructureFieldDefs.Find(fresh.Fields()[i]->FieldName());
      std::string source_name = fresh.Fields()[i]->FieldName();
      if (def != nullptr && def->ObjectID >= 0)
        for (const auto& [id, old_field] : old_fields)
          if (id == def->ObjectID) source_name = old_field;
      // FindField gives null for a new field without a source, and CopyRecords receives that null.
      sources.push_back(FindField(source_name));
    }
    BeginProgress(pkRestructure);
    bool ran = false;
    {
      // Progress ends even when CopyRecords raises.
      TScopeGuard end([&] {
        // The window or event closes whatever the copy raised.
        BestEffort([&] { EndProgress(pkRestructure); });
      });
      bool stopped = false;
      ran = CopyRecords(*this, fresh, sources, name, Log, false, pkRestructure, 0, 100, stopped,
                        lossless);
    }
    SetFiltered(filtered);
    fresh.Close();
    Close();
    // A copy stopped early, or a record or value not copied whole, keeps the old table.
    copied = ran && lossless;
  } catch (const Exception& e) {
    copied = false;
    Log += e.Message() + "\r\n";
    // The copy's error is already in the log; closing is best effort.
    BestEffort([&] {
      fresh.Close();
      Close();
    });
  }
  // Drops the incomplete new table; a failure leaves only that generated table behind.
  auto drop_fresh = [&] {
    try {
      fresh.DeleteTable();
    } catch (const Exception& e) {
      Log += Format("Error restructuring table. Cannot delete table due to error: %s\r\n",
                    {e.Message()});
      Log += Format("The incomplete table '%s' remains.\r\n", {fresh_name});
    }
  };
  if (copied) {
    try {
      // The new table takes the name only after the copy is complete.
      fresh.RenameTable(name);
    } catch (const Exception& e) {
      Log += Format("Error restructuring table. Cannot rename table due to error: %s\r\n",
                    {e.Message()});
      copied = false;
    }
  }
  if (!copied) {
    // When restore_old raises 30347, drop_fresh is not reached and the new table stays under its
    // generated name as well.
    restore_old();
    drop_fresh();
    return false;
  }
  // The restructured table holds every record under the table's name; the old copy goes.
  try {
    // FTableName is still the old copy's generated name here, so this drops the old table.
    DeleteTable();
  } catch (const Exception& e) {
    // The old copy stays behind as an ordinary table under its generated name, which the log
    // reports so that it can be deleted; the user's data is complete under the table's name.
    Log += Format("Error restructuring table. Cannot delete table due to error: %s\r\n",
                  {e.Message()});
    Log += Format("The old table remains as '%s'.\r\n", {old_name});
    // The component points at the restructured table even though false is returned.
    FTableName = name;
    return false;
  }
  FTableName = name;
  return true;
}

// --- Keys and ranges -----------------------------------------------------------------------------

void TZDBTable::AllocKeyBuffers() {
  TZDBLocalCursor* c = CheckHandle(10063);
  for (TKeyBuffer& k : FKeyBuffers) {
    // Each of the three key slots gets a fresh, initialised buffer from the cursor.
    k.Data = c->AllocateKeyRecordBuffer();
    c->InternalInitKeyBuffer(Bytes(k.Data));
    k.Modified = false;
    k.Exclusive = false;
    k.FieldCount = 0;
  }
  // The editing pointer and saved copy referred to the previous buffers, so they are dropped.
  FKeyBuffer = nullptr;
  FKeySaved.reset();
}

void TZDBTable::FreeKeyBuffers() {
  for (TKeyBuffer& k : FKeyBuffers) k.Data.reset();
  FKeyBuffer = nullptr;
  FKeySaved.reset();
  FAppliedStart.reset();
  FAppliedEnd.reset();
  FRangeApplied = false;
}

TRecordBuffer TZDBTable::GetActiveRecordBuffer() {
  // In SetKey state, fields read and write the key buffer being edited.
  if (State() == dsSetKey) return FKeyBuffer != nullptr ? Bytes(FKeyBuffer->Data) : nullptr;
  return TZDBDataSet::GetActiveRecordBuffer();
}

void TZDBTable::EnterKeyState(TKeyIndex Index, bool Clear) {
  CheckBrowseMode();
  TZDBLocalCursor* c = CheckHandle(10064);
  TKeyBuffer& k = FKeyBuffers[Index];
  const size_t size = static_cast<size_t>(c->KeyBufferSize());
  // A copy of the buffer is taken on entry so that Cancel can restore it.
  FKeySaved = c->AllocateKeyRecordBuffer();
  std::memcpy(Bytes(FKeySaved), Bytes(k.Data), size);
  // SetKey and SetRange start from an empty key, while EditKey and EditRange keep the values
  // already there.
  if (Clear) {
    c->InternalInitKeyBuffer(Bytes(k.Data));
    k.Modified = false;
    k.Exclusive = false;
    k.FieldCount = 0;
  }
  FKeyIndex = Index;
  FKeyBuffer = &k;
  SetState(dsSetKey);
  DataEvent(deDataSetChange, intptr_t{0});
}

void TZDBTable::SetKey() { EnterKeyState(kiLookup, true); }
void TZDBTable::EditKey() { EnterKeyState(kiLookup, false); }
void TZDBTable::SetRangeStart() { EnterKeyState(kiRangeStart, true); }
void TZDBTable::SetRangeEnd() { EnterKeyState(kiRangeEnd, true); }
void TZDBTable::EditRangeStart() { EnterKeyState(kiRangeStart, false); }
void TZDBTable::EditRangeEnd() { EnterKeyState(kiRangeEnd, false); }

bool TZDBTable::KeyExclusive() const {
  // Outside SetKey, the value comes from the buffer of the last key index used.
  return FKeyBuffer != nullptr ? FKeyBuffer->Exclusive : FKeyBuffers[FKeyIndex].Exclusive;
}

void TZDBTable::SetKeyExclusive(bool Value) {
  if (State() != dsSetKey || FKeyBuffer == nullptr)
    DatabaseError("Dataset not in SetKey mode", this);
  FKeyBuffer->Exclusive = Value;
}

int32_t TZDBTable::KeyFieldCount() const {
  return FKeyBuffer != nullptr ? FKeyBuffer->FieldCount : FKeyBuffers[FKeyIndex].FieldCount;
}

void TZDBTable::SetKeyFieldCount(int32_t Value) {
  if (State() != dsSetKey || FKeyBuffer == nullptr)
    DatabaseError("Dataset not in SetKey mode", this);
  FKeyBuffer->FieldCount = Value;
}

void TZDBTable::Post() {
  if (State() != dsSetKey) {
    TZDBDataSet::Post();
    return;
  }
  // UpdateRecord writes pending field edits into the key buffer.
  UpdateRecord();
  // ApplyRange passes only modified bounds to the cursor.
  FKeyBuffer->Modified = true;
  FKeyBuffer = nullptr;
  FKeySaved.reset();
  SetState(dsBrowse);
  DataEvent(deDataSetChange, intptr_t{0});
}

void TZDBTable::Cancel() {
  if (State() != dsSetKey) {
    TZDBDataSet::Cancel();
    return;
  }
  TZDBLocalCursor* c = CheckHandle(10065);
  // The key buffer goes back to its contents on entry to SetKey.
  if (FKeySaved != nullptr)
    std::memcpy(Bytes(FKeyBuffer->Data), Bytes(FKeySaved), static_cast<size_t>(c->KeyBufferSize()));
  FKeyBuffer = nullptr;
  FKeySaved.reset();
  SetState(dsBrowse);
  DataEvent(deDataSetChange, intptr_t{0});
}

void TZDBTable::SetKeyValues(const std::vector<Variant>& Values) {
  // Giving more values than the index has fields raises 20019, and the message carries the count.
  if (Values.size() > FIndexFieldMap.size())
    throw EZDBException(20019, "Field %s is not in the current index",
                        {std::to_string(Values.size())});
  for (size_t i = 0; i < Values.size(); ++i) {
    TField* f = Fields().FieldByNumber(FIndexFieldMap[i]);
    if (f == nullptr) throw EZDBException(10066, "Nil pointer occured");
    f->SetValue(Values[i]);
  }
  // Values are matched to index fields from the first one. For example, one value on a two-field
  // index searches on the first field only.
  FKeyBuffer->FieldCount = static_cast<int32_t>(Values.size());
}

void TZDBTable::PostKeyValues(const std::vector<Variant>& Values) {
  try {
    // On failure the SetKey state is cancelled, so the buffer is restored and the dataset returns
    // to browse.
    SetKeyValues(Values);
  } catch (...) {
    Cancel();
    throw;
  }
  Post();
}

bool TZDBTable::GotoKey() {
  CheckBrowseMode();
  TZDBLocalCursor* c = CheckHandle(10067);
  TKeyBuffer& k = FKeyBuffers[kiLookup];
  std::memcpy(c->KeyBuffer(), Bytes(k.Data), static_cast<size_t>(c->KeyBufferSize()));
  c->SetKeyFieldCount(k.FieldCount);
  // The position is saved so that a failed search leaves the current record in place.
  const TZDBCursorPosition saved = c->SavePosition();
  if (!c->FindKey(scEqual)) {
    c->RestorePosition(saved);
    return false;
  }
  DoBeforeScroll();
  // Records are reloaded around the found one, between the scroll events.
  Resync(rmExact | rmCenter);
  DoAfterScroll();
  return true;
}

void TZDBTable::GotoNearest() {
  CheckBrowseMode();
  TZDBLocalCursor* c = CheckHandle(10070);
  TKeyBuffer& k = FKeyBuffers[kiLookup];
  std::memcpy(c->KeyBuffer(), Bytes(k.Data), static_cast<size_t>(c->KeyBufferSize()));
  c->SetKeyFieldCount(k.FieldCount);
  // An exclusive key seeks the first key strictly greater, otherwise greater or equal; when there
  // is none, the last record is taken.
  if (!c->FindKey(k.Exclusive ? scGreater : scGreaterEqual)) {
    Last();
    return;
  }
  DoBeforeScroll();
  Resync(rmCenter);
  DoAfterScroll();
}

bool TZDBTable::FindKey(const std::vector<Variant>& KeyValues) {
  SetKey();
  PostKeyValues(KeyValues);
  return GotoKey();
}

void TZDBTable::FindNearest(const std::vector<Variant>& KeyValues) {
  SetKey();
  PostKeyValues(KeyValues);
  GotoNearest();
}

void TZDBTable::SetRange(const std::vector<Variant>& StartValues,
                         const std::vector<Variant>& EndValues) {
  SetRangeStart();
  PostKeyValues(StartValues);
  SetRangeEnd();
  PostKeyValues(EndValues);
  ApplyRange();
}

void TZDBTable::FirstUnderSharedLock() {
  TZDBLocalCursor* c = CheckHandle(10071);
  // When the shared lock cannot be had within the cursor's read-lock tries, First still runs and
  // nothing is unlocked.
  const bool locked =
      c->LockTable(ltS, TZDBLocalCursor::kReadLockTries, TZDBLocalCursor::kReadLockDelayMS, true);
  try {
    First();
  } catch (...) {
    if (locked) c->UnlockTable(ltS, true);
    throw;
  }
  if (locked) c->UnlockTable(ltS, true);
}

void TZDBTable::ApplyRange() {
  CheckBrowseMode();
  TZDBLocalCursor* c = CheckHandle(10072);
  const size_t size = static_cast<size_t>(c->KeyBufferSize());
  const TKeyBuffer& start = FKeyBuffers[kiRangeStart];
  const TKeyBuffer& end = FKeyBuffers[kiRangeEnd];
  auto same = [&](const ZDBMemPtr& applied, const TKeyBuffer& k) {
    return applied != nullptr && std::memcmp(Bytes(applied), Bytes(k.Data), size) == 0;
  };
  // Both bounds are compared byte by byte with the applied copies; the same range again does
  // nothing and does not reposition.
  if (FRangeApplied && same(FAppliedStart, start) && same(FAppliedEnd, end)) return;
  // An unposted bound is passed as null, which leaves the range open at that end.
  c->ApplyRange(start.Modified ? Bytes(start.Data) : nullptr,
                end.Modified ? Bytes(end.Data) : nullptr, start.FieldCount, end.FieldCount,
                start.Exclusive, end.Exclusive);
  // The applied copies are kept so that re-applying the same range can be recognised.
  FAppliedStart = c->AllocateKeyRecordBuffer();
  std::memcpy(Bytes(FAppliedStart), Bytes(start.Data), size);
  FAppliedEnd = c->AllocateKeyRecordBuffer();
  std::memcpy(Bytes(FAppliedEnd), Bytes(end.Data), size);
  FRangeApplied = true;
  FirstUnderSharedLock();
}

void TZDBTable::CancelRange() {
  CheckBrowseMode();
  TZDBLocalCursor* c = CheckHandle(10074);
  // The component's range state is cleared even when the cursor has no range, and nothing else is
  // done then.
  FRangeApplied = false;
  FAppliedStart.reset();
  FAppliedEnd.reset();
  if (!c->IsRangeApplied()) return;
  c->ResetRange();
  // The records are reloaded under a shared lock, as in FirstUnderSharedLock.
  const bool locked =
      c->LockTable(ltS, TZDBLocalCursor::kReadLockTries, TZDBLocalCursor::kReadLockDelayMS, true);
  try {
    Resync(0);
  } catch (...) {
    if (locked) c->UnlockTable(ltS, true);
    throw;
  }
  if (locked) c->UnlockTable(ltS, true);
}

}  // namespace veltra
