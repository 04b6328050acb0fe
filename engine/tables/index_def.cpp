/*
 * Implements index definitions: copying one from another, building columns from name lists, and
 * the stream form. That form holds the head, type, flags, column count, root page and then each
 * column, in one fixed order. Reading sends any bad value to DefRequire and checks the column
 * count against the bytes left before making any column. The list writes only non-temporary
 * definitions and finds the first index whose leading columns fit the requested names, directions
 * and case handling.
 */
#include "engine/tables/index_def.h"

#include "engine/core/zdb_exception.h"
#include "engine/tables/def_stream.h"
#include "engine/tables/field_def.h"
#include "platform/text/format.h"

namespace veltra {

namespace {

// Stream codes (write / read).
constexpr int32_t kWriteIndexCount = 10343;
// Every stored value has one code for writing and a different one for reading; each DefWrite or
// DefRead call passes the code of its own value.
constexpr int32_t kWriteIndexType = 10344, kReadIndexType = 10349;
constexpr int32_t kWriteUnique = 10345, kReadUnique = 10350;
constexpr int32_t kWritePrimary = 10346, kReadPrimary = 10351;
constexpr int32_t kWriteColumnCount = 10347, kReadColumnCount = 10352;
constexpr int32_t kWriteRootPageNo = 10348, kReadRootPageNo = 10353;
constexpr int32_t kWriteColumnNameLength = 10354, kReadColumnNameLength = 10358;
constexpr int32_t kWriteColumnName = 10355, kReadColumnName = 10359;
constexpr int32_t kWriteDescending = 10356, kReadDescending = 10360;
constexpr int32_t kWriteCaseInsensitive = 10357, kReadCaseInsensitive = 10361;
constexpr int32_t kWriteMaxIndexedSize = 20169, kReadMaxIndexedSize = 20168;

// Smallest stored column: name length, no name, two flags, MaxIndexedSize.
constexpr int64_t kMinStoredColumnSize = 1 + 1 + 1 + 4;

// Rejects negative positions before the cast to size_t; with three columns, index 3 or -1 raises
// "List index out of bounds".
void CheckColumnIndex(int32_t index, size_t count) {
  if (index < 0 || static_cast<size_t>(index) >= count) {
    throw Exception(Format("List index out of bounds (%d)", {index}));
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TZDBIndexDef

void TZDBIndexDef::Assign(const TZDBMetaObjectDef& source) {
  if (&source == this) return;
  TZDBMetaObjectDef::Assign(source);
  // A source of another kind gives only what the base Assign copies; the index fields here keep
  // their own values.
  const auto* src = dynamic_cast<const TZDBIndexDef*>(&source);
  if (src == nullptr) return;
  FIndexType = src->FIndexType;
  FColumns = src->FColumns;
  FUnique = src->FUnique;
  FPrimary = src->FPrimary;
  FRootPageNo = src->FRootPageNo;
  FTemporary = src->FTemporary;
  FSessionID = src->FSessionID;
  FTableState = src->FTableState;
  FNeedRebuild = src->FNeedRebuild;
}

void TZDBIndexDef::SetColumnCount(int32_t count) {
  // A negative count empties the list; growing keeps the existing columns in front and adds
  // default ones with MaxIndexedSize 0.
  if (count < 0) count = 0;
  FColumns.resize(static_cast<size_t>(count));
}

TZDBIndexColumn& TZDBIndexDef::GetIndexColumn(int32_t index) {
  CheckColumnIndex(index, FColumns.size());
  return FColumns[static_cast<size_t>(index)];
}

const TZDBIndexColumn& TZDBIndexDef::GetIndexColumn(int32_t index) const {
  CheckColumnIndex(index, FColumns.size());
  return FColumns[static_cast<size_t>(index)];
}

void TZDBIndexDef::AssignByNames(const std::vector<std::string>& field_names,
                                 const std::vector<std::string>& asc_desc_list,
                                 const std::vector<std::string>& case_sensitivity_list) {
  // Both length checks come before the clear, so a mismatch leaves the current columns as they
  // were.
  if (field_names.size() != asc_desc_list.size()) {
    throw EZDBException(10278, "Error - different list lengths. L1 = %d, L2 = %d",
                        {field_names.size(), asc_desc_list.size()});
  }
  if (field_names.size() != case_sensitivity_list.size()) {
    throw EZDBException(10279, "Error - different list lengths. L1 = %d, L2 = %d",
                        {field_names.size(), case_sensitivity_list.size()});
  }
  FColumns.clear();
  FColumns.reserve(field_names.size());
  for (size_t i = 0; i < field_names.size(); ++i) {
    TZDBIndexColumn column;
    column.FieldName = field_names[i];
    // The comparisons are exact: "desc" or any other entry gives an ascending, case-sensitive
    // column.
    column.Descending = asc_desc_list[i] == kIndexDesc;
    column.CaseInsensitive = case_sensitivity_list[i] == kIndexNoCase;
    column.MaxIndexedSize = 20;
    FColumns.push_back(std::move(column));
  }
}

void TZDBIndexDef::SaveToStream(TZDBStream& stream) const {
  TZDBMetaObjectDef::SaveToStream(stream);
  // This order must match the reads in LoadFromStream: after the head come type, unique, primary,
  // column count and root page, then per column name length, name, two flags and MaxIndexedSize.
  DefWriteU8(stream, FIndexType, kWriteIndexType);
  DefWriteU8(stream, FUnique ? 1 : 0, kWriteUnique);
  DefWriteU8(stream, FPrimary ? 1 : 0, kWritePrimary);
  DefWriteI32(stream, ColumnCount(), kWriteColumnCount);
  DefWriteI32(stream, FRootPageNo, kWriteRootPageNo);
  for (const TZDBIndexColumn& column : FColumns) {
    // The length has one byte: a longer name could not be read back, so it is refused
    // instead of being written damaged.
    if (column.FieldName.size() > kMaxDefNameLength) {
      DefRefuseWrite(stream, static_cast<int64_t>(column.FieldName.size()), kWriteColumnNameLength);
    }
    DefWriteU8(stream, static_cast<uint8_t>(column.FieldName.size()), kWriteColumnNameLength);
    DefWriteBytes(stream, column.FieldName.data(), static_cast<int64_t>(column.FieldName.size()),
                  kWriteColumnName);
    DefWriteU8(stream, column.Descending ? 1 : 0, kWriteDescending);
    DefWriteU8(stream, column.CaseInsensitive ? 1 : 0, kWriteCaseInsensitive);
    DefWriteI32(stream, column.MaxIndexedSize, kWriteMaxIndexedSize);
  }
}

void TZDBIndexDef::LoadFromStream(TZDBStream& stream) {
  TZDBMetaObjectDef::LoadFromStream(stream);
  uint8_t type = DefReadU8(stream, kReadIndexType);
  // Only itBTree (0) and itAnotherOne (1) are accepted; a stored type of 2 goes to DefRequire with
  // -1.
  if (type > itAnotherOne) DefRequire(stream, -1, kReadIndexType);
  FIndexType = static_cast<TZDBIndexType>(type);
  FUnique = DefReadU8(stream, kReadUnique) != 0;
  FPrimary = DefReadU8(stream, kReadPrimary) != 0;
  int32_t count = DefReadI32(stream, kReadColumnCount);
  FRootPageNo = DefReadI32(stream, kReadRootPageNo);
  // The columns must fit in what is left of the stream before any is made.
  if (count < 0 || count > DefRemaining(stream) / kMinStoredColumnSize) {
    DefRequire(stream, count < 0 ? -1 : int64_t{count} * kMinStoredColumnSize, kReadColumnCount);
  }
  // Columns are built in a local vector and moved in at the end, so a failed read leaves FColumns
  // as it was, though the type, flags and root page are already replaced.
  std::vector<TZDBIndexColumn> columns(static_cast<size_t>(count));
  for (TZDBIndexColumn& column : columns) {
    uint8_t length = DefReadU8(stream, kReadColumnNameLength);
    column.FieldName.assign(length, '\0');
    DefReadBytes(stream, column.FieldName.data(), length, kReadColumnName);
    column.Descending = DefReadU8(stream, kReadDescending) != 0;
    column.CaseInsensitive = DefReadU8(stream, kReadCaseInsensitive) != 0;
    column.MaxIndexedSize = DefReadI32(stream, kReadMaxIndexedSize);
    if (column.MaxIndexedSize < 0) DefRequire(stream, -1, kReadMaxIndexedSize);
  }
  FColumns = std::move(columns);
  // SessionID, TableState and NeedRebuild are not stored and keep their values; only non-temporary
  // definitions are written, so a loaded one is not temporary.
  FTemporary = false;
}

// ---------------------------------------------------------------------------------------------
// TZDBIndexDefs

bool TZDBIndexDefs::IsOwnKind(const TZDBMetaObjectDef& def) const {
  return dynamic_cast<const TZDBIndexDef*>(&def) != nullptr;
}

TZDBMetaObjectDef* TZDBIndexDefs::InternalAddCreated() {
  return InternalAdd(std::make_unique<TZDBIndexDef>());
}

TZDBIndexDef* TZDBIndexDefs::AddCreated() {
  // InternalAddCreated makes a TZDBIndexDef, so the cast returns that same object as its own type.
  return static_cast<TZDBIndexDef*>(InternalAddCreated());
}

TZDBIndexDef* TZDBIndexDefs::GetIndexDef(int32_t index) const {
  return static_cast<TZDBIndexDef*>(GetDef(index));
}

void TZDBIndexDefs::SetIndexDef(int32_t index, std::unique_ptr<TZDBIndexDef> def) {
  SetDef(index, std::move(def));
}

TZDBIndexDef* TZDBIndexDefs::GetIndexDefByName(std::string_view name) const {
  return static_cast<TZDBIndexDef*>(GetDefByName(name));
}

void TZDBIndexDefs::SaveToStream(TZDBStream& stream) const {
  // Two passes: the count precedes the definitions, and both passes skip temporary ones so they
  // agree; a list of three with one temporary writes 2 and then two definitions.
  int32_t stored = 0;
  for (const auto& def : FDefsList) {
    if (!static_cast<const TZDBIndexDef&>(*def).Temporary()) ++stored;
  }
  DefWriteI32(stream, stored, kWriteIndexCount);
  for (const auto& def : FDefsList) {
    if (!static_cast<const TZDBIndexDef&>(*def).Temporary()) def->SaveToStream(stream);
  }
}

int32_t TZDBIndexDefs::FindIndex(const std::vector<std::string>* field_names,
                                 const std::vector<std::string>* asc_desc_list,
                                 const std::vector<std::string>* case_sensitivity_list,
                                 int32_t session_id, const TZDBFieldDefs& field_defs) const {
  if (field_names == nullptr) throw EZDBException(10389, "Nil pointer occured");
  if (asc_desc_list == nullptr) throw EZDBException(10390, "Nil pointer occured");
  if (case_sensitivity_list == nullptr) throw EZDBException(10391, "Nil pointer occured");
  if (field_names->size() != asc_desc_list->size()) {
    throw EZDBException(10276, "Error - different list lengths. L1 = %d, L2 = %d",
                        {field_names->size(), asc_desc_list->size()});
  }
  if (field_names->size() != case_sensitivity_list->size()) {
    throw EZDBException(10277, "Error - different list lengths. L1 = %d, L2 = %d",
                        {field_names->size(), case_sensitivity_list->size()});
  }
  const size_t wanted = field_names->size();
  for (const auto& item : FDefsList) {
    const auto& def = static_cast<const TZDBIndexDef&>(*item);
    // An index with fewer columns than requested is skipped; more are allowed, so a request for
    // (A) matches an index on (A, B).
    if (static_cast<size_t>(def.ColumnCount()) < wanted) continue;
    // A temporary index of the asking session stays a candidate.
    if (def.Temporary() && def.SessionID() != session_id) continue;
    bool matches = true;
    for (size_t i = 0; i < wanted && matches; ++i) {
      const TZDBIndexColumn& column = def.GetIndexColumn(static_cast<int32_t>(i));
      const std::string& name = (*field_names)[i];
      const std::string& direction = (*asc_desc_list)[i];
      const std::string& case_entry = (*case_sensitivity_list)[i];
      if (!SameDefName(column.FieldName, name)) {
        matches = false;
      } else if (direction == kIndexAsc && column.Descending) {
        matches = false;
      } else if (direction == kIndexDesc && !column.Descending) {
        matches = false;
      } else if (case_entry == kIndexNoCase && !column.CaseInsensitive) {
        matches = false;
      } else if (case_entry == kIndexCase && column.CaseInsensitive) {
        // A case-insensitive column fails "CASE" only for a known field of a base string type; an
        // unknown name or another type leaves it matching.
        const TZDBFieldDef* field = field_defs.GetFieldDefByName(name);
        if (field != nullptr && IsBaseStringType(field->BaseFieldType())) matches = false;
      }
    }
    // The first match in list order wins, returned as its ObjectID rather than its position.
    if (matches) return def.ObjectID();
  }
  return -1;
}

}  // namespace veltra
