/*
 * Stream form and copying of table constraint definitions. Not-null and check definitions share a
 * column part: schema, table and column object identifiers, then the three names with one-byte
 * sizes. Check adds a minimum and a maximum variant after it. Unique and primary-key definitions
 * store names with four-byte sizes, an index reference and a column list. Each stored field has
 * its own write and read error code. The collection writes a count, then a type byte before each
 * definition, and recreates definitions by that type when loading or assigning.
 */
#include "engine/tables/constraint_def.h"

#include "engine/core/zdb_exception.h"
#include "engine/tables/def_stream.h"

namespace veltra {

namespace {

// Error codes for the type byte that precedes each definition in the collection's stream.
constexpr int32_t kWriteConstraintType = 10219, kReadConstraintType = 10220;

// Items of the not-null and check forms (write / read).
constexpr TZDBConstraintDefColumn::Codes kNotNullWrite{10240, 10241, 10242, 10243, 10244,
                                                       10245, 10246, 10247, 10248};
constexpr TZDBConstraintDefColumn::Codes kNotNullRead{10249, 10250, 10251, 10252, 10253,
                                                      10254, 10255, 10256, 10257};
constexpr TZDBConstraintDefColumn::Codes kCheckWrite{10227, 10228, 10229, 10221, 10222,
                                                     10223, 10224, 10225, 10226};
constexpr TZDBConstraintDefColumn::Codes kCheckRead{10230, 10231, 10232, 10233, 10234,
                                                    10235, 10236, 10237, 10238};

// Items of the unique and primary-key form (write / read).
constexpr int32_t kWriteUSchemaID = 30313, kReadUSchemaID = 30303;
constexpr int32_t kWriteUTableID = 30314, kReadUTableID = 30304;
constexpr int32_t kWriteUIndexID = 30318, kReadUIndexID = 30317;
constexpr int32_t kWriteUSchemaLen = 30315, kWriteUSchemaName = 30316;
constexpr int32_t kReadUSchemaLen = 30305, kReadUSchemaName = 30306;
constexpr int32_t kWriteUTableLen = 30317, kWriteUTableName = 30318;
constexpr int32_t kReadUTableLen = 30307, kReadUTableName = 30308;
constexpr int32_t kWriteUIndexLen = 30323, kWriteUIndexName = 30324;
constexpr int32_t kReadUIndexLen = 30321, kReadUIndexName = 30322;
constexpr int32_t kWriteUColumnCount = 30319, kReadUColumnCount = 30309;
constexpr int32_t kWriteUColumnID = 30320, kWriteUColumnLen = 30321, kWriteUColumnName = 30322;
constexpr int32_t kReadUColumnID = 30310, kReadUColumnLen = 30311, kReadUColumnName = 30312;

// Smallest stored unique column: identifier, size, length byte.
constexpr int64_t kMinStoredUniqueColumn = 4 + 4 + 1;

// Names longer than kMaxDefNameLength are cut; shorter names are kept unchanged. All the name
// setters and AddColumn go through it.
std::string CutName(std::string_view name) {
  return std::string(name.substr(0, kMaxDefNameLength));
}

// A short string stored with its size first: N = length + 1, then the N bytes of the length
// byte and the characters. A 255-character name has N = 256, which does not fit the one-byte
// size: it is written as 0, and 0 (never a real N) is read back as 256.
void WriteSizedShortString(TZDBStream& stream, const std::string& s, bool wide_size,
                           int32_t size_code, int32_t data_code) {
  // Example: "ABC" gives n = 4 and the bytes 0x03 'A' 'B' 'C'.
  const int32_t n = static_cast<int32_t>(s.size()) + 1;
  if (wide_size) {
    DefWriteI32(stream, n, size_code);
  } else {
    // Only the low byte is written, which turns 256 into 0.
    DefWriteU8(stream, static_cast<uint8_t>(n & 0xFF), size_code);
  }
  std::string bytes(1, static_cast<char>(s.size()));
  bytes += s;
  DefWriteBytes(stream, bytes.data(), n, data_code);
}

std::string ReadSizedShortString(TZDBStream& stream, bool wide_size, int32_t size_code,
                                 int32_t data_code) {
  int32_t n;
  if (wide_size) {
    n = DefReadI32(stream, size_code);
    // The wide form accepts only sizes 1 to 256; anything else is reported through DefRequire
    // under the size code.
    if (n < 1 || n > 256) DefRequire(stream, -1, size_code);
  } else {
    n = DefReadU8(stream, size_code);
    if (n == 0) n = 256;
  }
  std::string bytes(static_cast<size_t>(n), '\0');
  DefReadBytes(stream, bytes.data(), n, data_code);
  // The length byte must agree with the size before it.
  if (static_cast<uint8_t>(bytes[0]) != n - 1) DefRequire(stream, -1, data_code);
  // Drops the length byte and leaves just the characters.
  return bytes.substr(1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Not-null and check constraints

void TZDBConstraintDefColumn::SetTableSchemaName(std::string_view name) {
  FTableSchemaName = CutName(name);
}
void TZDBConstraintDefColumn::SetTableName(std::string_view name) { FTableName = CutName(name); }
void TZDBConstraintDefColumn::SetColumnName(std::string_view name) { FColumnName = CutName(name); }

// A source of another kind has only its base part copied.
void TZDBConstraintDefColumn::Assign(const TZDBMetaObjectDef& source) {
  if (&source == this) return;
  TZDBMetaObjectDef::Assign(source);
  const auto* src = dynamic_cast<const TZDBConstraintDefColumn*>(&source);
  if (src == nullptr) return;
  FTableSchemaName = src->FTableSchemaName;
  FTableSchemaObjectID = src->FTableSchemaObjectID;
  FTableName = src->FTableName;
  FTableObjectID = src->FTableObjectID;
  FColumnName = src->FColumnName;
  FColumnObjectID = src->FColumnObjectID;
}

// Identifiers come before names; LoadColumnPart reads them in the same order.
void TZDBConstraintDefColumn::SaveColumnPart(TZDBStream& stream, const Codes& codes) const {
  TZDBMetaObjectDef::SaveToStream(stream);
  DefWriteI32(stream, FTableSchemaObjectID, codes.schema_id);
  DefWriteI32(stream, FTableObjectID, codes.table_id);
  DefWriteI32(stream, FColumnObjectID, codes.column_id);
  WriteSizedShortString(stream, FTableSchemaName, false, codes.schema_len, codes.schema_name);
  WriteSizedShortString(stream, FTableName, false, codes.table_len, codes.table_name);
  WriteSizedShortString(stream, FColumnName, false, codes.column_len, codes.column_name);
}

void TZDBConstraintDefColumn::LoadColumnPart(TZDBStream& stream, const Codes& codes) {
  TZDBMetaObjectDef::LoadFromStream(stream);
  FTableSchemaObjectID = DefReadI32(stream, codes.schema_id);
  FTableObjectID = DefReadI32(stream, codes.table_id);
  FColumnObjectID = DefReadI32(stream, codes.column_id);
  FTableSchemaName = ReadSizedShortString(stream, false, codes.schema_len, codes.schema_name);
  FTableName = ReadSizedShortString(stream, false, codes.table_len, codes.table_name);
  FColumnName = ReadSizedShortString(stream, false, codes.column_len, codes.column_name);
}

// Not-null stores nothing beyond the column part.
void TZDBConstraintDefNotNull::SaveToStream(TZDBStream& stream) const {
  SaveColumnPart(stream, kNotNullWrite);
}

void TZDBConstraintDefNotNull::LoadFromStream(TZDBStream& stream) {
  LoadColumnPart(stream, kNotNullRead);
}

// Both bounds start as owned variants of unknown type, so Assign and the stream methods never meet
// a null pointer.
TZDBConstraintDefCheck::TZDBConstraintDefCheck()
    : TZDBConstraintDefColumn(ctCheck),
      FMinValue(std::make_unique<TZDBVariant>(bftUnknown)),
      FMaxValue(std::make_unique<TZDBVariant>(bftUnknown)) {}

TZDBConstraintDefCheck::~TZDBConstraintDefCheck() = default;

void TZDBConstraintDefCheck::Assign(const TZDBMetaObjectDef& source) {
  if (&source == this) return;
  TZDBConstraintDefColumn::Assign(source);
  const auto* src = dynamic_cast<const TZDBConstraintDefCheck*>(&source);
  if (src == nullptr) return;
  FMinValue->Assign(*src->FMinValue, true);
  FMaxValue->Assign(*src->FMaxValue, true);
}

// The two bounds follow the column part, minimum first.
void TZDBConstraintDefCheck::SaveToStream(TZDBStream& stream) const {
  SaveColumnPart(stream, kCheckWrite);
  FMinValue->SaveToStream(stream);
  FMaxValue->SaveToStream(stream);
}

void TZDBConstraintDefCheck::LoadFromStream(TZDBStream& stream) {
  LoadColumnPart(stream, kCheckRead);
  FMinValue->LoadFromStream(stream);
  FMaxValue->LoadFromStream(stream);
}

// ---------------------------------------------------------------------------------------------
// Unique and primary-key constraints

void TZDBConstraintDefUnique::SetTableSchemaName(std::string_view name) {
  FTableSchemaName = CutName(name);
}
void TZDBConstraintDefUnique::SetTableName(std::string_view name) { FTableName = CutName(name); }
void TZDBConstraintDefUnique::SetIndexName(std::string_view name) { FIndexName = CutName(name); }

// Columns keep the order they were added in; duplicates are not checked.
void TZDBConstraintDefUnique::AddColumn(std::string_view name, int32_t object_id) {
  FColumns.push_back({CutName(name), object_id});
}

// Unique copies its own fields straight over the base part and shares no column part with not-null
// and check.
void TZDBConstraintDefUnique::Assign(const TZDBMetaObjectDef& source) {
  if (&source == this) return;
  TZDBMetaObjectDef::Assign(source);
  const auto* src = dynamic_cast<const TZDBConstraintDefUnique*>(&source);
  if (src == nullptr) return;
  FTableSchemaName = src->FTableSchemaName;
  FTableSchemaObjectID = src->FTableSchemaObjectID;
  FTableName = src->FTableName;
  FTableObjectID = src->FTableObjectID;
  FIndexName = src->FIndexName;
  FIndexObjectID = src->FIndexObjectID;
  FColumns = src->FColumns;
}

// Unlike the column part, sizes here are four-byte values.
void TZDBConstraintDefUnique::SaveToStream(TZDBStream& stream) const {
  TZDBMetaObjectDef::SaveToStream(stream);
  DefWriteI32(stream, FTableSchemaObjectID, kWriteUSchemaID);
  DefWriteI32(stream, FTableObjectID, kWriteUTableID);
  DefWriteI32(stream, FIndexObjectID, kWriteUIndexID);
  WriteSizedShortString(stream, FTableSchemaName, true, kWriteUSchemaLen, kWriteUSchemaName);
  WriteSizedShortString(stream, FTableName, true, kWriteUTableLen, kWriteUTableName);
  WriteSizedShortString(stream, FIndexName, true, kWriteUIndexLen, kWriteUIndexName);
  DefWriteI32(stream, static_cast<int32_t>(FColumns.size()), kWriteUColumnCount);
  for (const TZDBConstraintColumn& column : FColumns) {
    DefWriteI32(stream, column.ColumnObjectID, kWriteUColumnID);
    WriteSizedShortString(stream, column.ColumnName, true, kWriteUColumnLen, kWriteUColumnName);
  }
}

void TZDBConstraintDefUnique::LoadFromStream(TZDBStream& stream) {
  TZDBMetaObjectDef::LoadFromStream(stream);
  FTableSchemaObjectID = DefReadI32(stream, kReadUSchemaID);
  FTableObjectID = DefReadI32(stream, kReadUTableID);
  FIndexObjectID = DefReadI32(stream, kReadUIndexID);
  FTableSchemaName = ReadSizedShortString(stream, true, kReadUSchemaLen, kReadUSchemaName);
  FTableName = ReadSizedShortString(stream, true, kReadUTableLen, kReadUTableName);
  FIndexName = ReadSizedShortString(stream, true, kReadUIndexLen, kReadUIndexName);
  int32_t count = DefReadI32(stream, kReadUColumnCount);
  // Each stored column takes at least 9 bytes. Example: 90 bytes left allow at most 10 columns, so
  // a count of 11 is reported through DefRequire with 99 as the size needed.
  if (count < 0 || count > DefRemaining(stream) / kMinStoredUniqueColumn) {
    DefRequire(stream, count < 0 ? -1 : int64_t{count} * kMinStoredUniqueColumn, kReadUColumnCount);
  }
  std::vector<TZDBConstraintColumn> columns(static_cast<size_t>(count));
  for (TZDBConstraintColumn& column : columns) {
    column.ColumnObjectID = DefReadI32(stream, kReadUColumnID);
    column.ColumnName = ReadSizedShortString(stream, true, kReadUColumnLen, kReadUColumnName);
  }
  // FColumns is replaced only after every column has been read.
  FColumns = std::move(columns);
}

// ---------------------------------------------------------------------------------------------
// TZDBConstraintDefs

std::unique_ptr<TZDBConstraintDef> TZDBConstraintDefs::CreateByType(TZDBConstraintType type,
                                                                    int32_t code) {
  // Primary keys get TZDBConstraintDefPrimary; any other type raises the caller's code.
  switch (type) {
    case ctPK:
      return std::make_unique<TZDBConstraintDefPrimary>();
    case ctUnique:
      return std::make_unique<TZDBConstraintDefUnique>();
    case ctNotNull:
      return std::make_unique<TZDBConstraintDefNotNull>();
    case ctCheck:
      return std::make_unique<TZDBConstraintDefCheck>();
    default:
      throw EZDBException(code, "Not implemented yet");
  }
}

// Accepts any constraint definition kind, so GetConstraintDef's static_cast matches what the
// collection admits.
bool TZDBConstraintDefs::IsOwnKind(const TZDBMetaObjectDef& def) const {
  return dynamic_cast<const TZDBConstraintDef*>(&def) != nullptr;
}

TZDBConstraintDef* TZDBConstraintDefs::GetConstraintDef(int32_t index) const {
  return static_cast<TZDBConstraintDef*>(GetDef(index));
}

// The collection owns the new definition; the pointer returned stays valid as long as the
// collection holds it.
TZDBConstraintDefNotNull* TZDBConstraintDefs::AddNotNull() {
  return static_cast<TZDBConstraintDefNotNull*>(
      InternalAdd(std::make_unique<TZDBConstraintDefNotNull>()));
}

TZDBConstraintDefCheck* TZDBConstraintDefs::AddCheck() {
  return static_cast<TZDBConstraintDefCheck*>(
      InternalAdd(std::make_unique<TZDBConstraintDefCheck>()));
}

TZDBConstraintDefPrimary* TZDBConstraintDefs::AddPK() {
  return static_cast<TZDBConstraintDefPrimary*>(
      InternalAdd(std::make_unique<TZDBConstraintDefPrimary>()));
}

TZDBConstraintDefUnique* TZDBConstraintDefs::AddUnique() {
  return static_cast<TZDBConstraintDefUnique*>(
      InternalAdd(std::make_unique<TZDBConstraintDefUnique>()));
}

// Each definition is preceded by its type byte, which LoadItem reads to choose the class.
void TZDBConstraintDefs::SaveToStream(TZDBStream& stream) const {
  DefWriteI32(stream, GetCount(), 10158);
  for (const auto& item : FDefsList) {
    const auto& def = static_cast<const TZDBConstraintDef&>(*item);
    DefWriteU8(stream, def.ConstraintType(), kWriteConstraintType);
    def.SaveToStream(stream);
  }
}

void TZDBConstraintDefs::LoadItem(TZDBStream& stream) {
  uint8_t type = DefReadU8(stream, kReadConstraintType);
  // The type is checked before CreateByType, so its default branch is never reached from here.
  if (type != ctPK && type != ctUnique && type != ctNotNull && type != ctCheck) {
    throw EZDBException(30316, "Unknown Constraint Type: '%d'", {static_cast<int>(type)});
  }
  auto def = CreateByType(static_cast<TZDBConstraintType>(type), 30316);
  def->LoadFromStream(stream);
  InternalAdd(std::move(def));
}

void TZDBConstraintDefs::AssignItem(const TZDBMetaObjectDef& source_def) {
  const auto& source = static_cast<const TZDBConstraintDef&>(source_def);
  // The copy is created with the source's type, so Assign's dynamic_cast finds the full kind and
  // copies every field.
  InternalAdd(CreateByType(source.ConstraintType(), 30035))->Assign(source);
}

}  // namespace veltra
