/*
 * Implements one field's definition and the list of a table's fields. A definition's declared type
 * fixes its storage type, and with the declared size RecalcDataSizes derives the bytes its value
 * takes in a record buffer and in a stored record; the list's RecalcFieldOffsets then places every
 * field after the null flags. The definition owns its default value, and each path that changes it
 * (SetDefaultValue, Assign, LoadFromStream) ends by rebuilding the expression through the parser
 * set with SetDefaultValueExprParser. SaveToStream and LoadFromStream handle the same items in the
 * same order, and loading raises on any type, size or BLOB setting out of range.
 */
#include "engine/tables/field_def.h"

#include <atomic>

#include "engine/core/zdb_exception.h"
#include "engine/tables/def_stream.h"
#include "engine/tables/record_layout.h"

namespace veltra {

namespace {

// Stream codes (write / read).
constexpr int32_t kWriteBaseType = 10170, kReadBaseType = 10187;
constexpr int32_t kWriteAdvancedType = 10171, kReadAdvancedType = 10188;
constexpr int32_t kWriteFieldSize = 10172, kReadFieldSize = 10189;
constexpr int32_t kWriteBlobAlgorithm = 10175, kReadBlobAlgorithm = 10192;
constexpr int32_t kWriteBlobMode = 10176, kReadBlobMode = 10193;
constexpr int32_t kWriteBlobBlockSize = 10177, kReadBlobBlockSize = 10194;
constexpr int32_t kWriteAutoincIncrement = 30412, kReadAutoincIncrement = 30407;
constexpr int32_t kWriteAutoincInitial = 30413, kReadAutoincInitial = 30408;
constexpr int32_t kWriteAutoincMin = 30414, kReadAutoincMin = 30409;
constexpr int32_t kWriteAutoincMax = 30415, kReadAutoincMax = 30410;
constexpr int32_t kWriteAutoincCycled = 30416, kReadAutoincCycled = 30411;

// Held atomically, so a parser set on one thread is seen whole by any thread that reads it: either
// null or the full pointer, never a torn value.
std::atomic<TZDBDefaultValueExprParser> g_default_value_expr_parser{nullptr};

// Types whose size depends on the declared size.
bool IsSizedType(TZDBBaseFieldType type) {
  return IsBaseStringType(type) || type == bftBytes || type == bftVarBytes;
}

// Types that are not sized accept any size. A sized type needs 0 to kMaxFieldSize: a VarBytes
// field of size -1 is refused, while an integer field of size -1 passes.
bool IsValidFieldSize(TZDBBaseFieldType type, int32_t size) {
  return !IsSizedType(type) || (size >= 0 && size <= kMaxFieldSize);
}

}  // namespace

void SetDefaultValueExprParser(TZDBDefaultValueExprParser parser) {
  g_default_value_expr_parser.store(parser);
}

TZDBDefaultValueExprParser GetDefaultValueExprParser() {
  return g_default_value_expr_parser.load();
}

// ---------------------------------------------------------------------------------------------
// TZDBFieldDef

TZDBFieldDef::TZDBFieldDef() : FDefaultValue(std::make_unique<TZDBVariant>(bftUnknown)) {}

TZDBFieldDef::~TZDBFieldDef() = default;

void TZDBFieldDef::RecalcDataSizes() {
  FMemoryDataSize = BaseFieldTypeDataSize(FBaseFieldType, FFieldSize);
  FDiskDataSize = IsBaseBlobType(FBaseFieldType) ? kDiskBlobSlotSize : FMemoryDataSize;
}

// Both checks run before anything is stored, so a refused call leaves the definition as it was.
void TZDBFieldDef::SetFieldDefDataType(TZDBAdvancedFieldType advanced_type, int32_t field_size) {
  TZDBBaseFieldType base_type = AdvancedToBaseFieldType(advanced_type);
  if (base_type == bftUnknown) {
    throw EZDBException(30007, "Unsupported data type '%s'",
                        {AdvancedFieldTypeName(advanced_type)});
  }
  if (!IsValidFieldSize(base_type, field_size)) {
    throw EZDBException(30420, "Invalid field size %d for field '%s'", {field_size, FName});
  }
  FAdvancedFieldType = advanced_type;
  FBaseFieldType = base_type;
  FFieldSize = field_size;
  // Offsets are not touched here; the owning list's RecalcFieldOffsets must run again before
  // records use the new sizes.
  RecalcDataSizes();
}

void TZDBFieldDef::Assign(const TZDBMetaObjectDef& source) {
  // A definition assigned to itself is left alone, which also keeps SetDefaultValue from copying a
  // variant onto itself.
  if (&source == this) return;
  TZDBMetaObjectDef::Assign(source);
  const auto* src = dynamic_cast<const TZDBFieldDef*>(&source);
  if (src == nullptr) return;
  FBaseFieldType = src->FBaseFieldType;
  FAdvancedFieldType = src->FAdvancedFieldType;
  FFieldSize = src->FFieldSize;
  // Sizes and offsets are copied as stored in the source, not recomputed, so the copy matches the
  // source's layout.
  FDiskDataSize = src->FDiskDataSize;
  FMemoryDataSize = src->FMemoryDataSize;
  FDiskOffset = src->FDiskOffset;
  FMemoryOffset = src->FMemoryOffset;
  FFieldNoReference = src->FFieldNoReference;
  FBLOBCompressionAlgorithm = src->FBLOBCompressionAlgorithm;
  FBLOBCompressionMode = src->FBLOBCompressionMode;
  FBLOBBlockSize = src->FBLOBBlockSize;
  FAutoincIncrement = src->FAutoincIncrement;
  FAutoincInitialValue = src->FAutoincInitialValue;
  FAutoincMinValue = src->FAutoincMinValue;
  FAutoincMaxValue = src->FAutoincMaxValue;
  FAutoincCycled = src->FAutoincCycled;
  // Going through SetDefaultValue gives this definition its own expression built from the copied
  // default; the source's expression object is never shared.
  SetDefaultValue(*src->FDefaultValue);
}

void TZDBFieldDef::SetDefaultValue(const TZDBVariant& value) {
  // Passing this definition's own default skips the copy but still rebuilds the expression.
  if (&value != FDefaultValue.get()) FDefaultValue->Assign(value, true);
  RebuildDefaultValueExpr();
}

void TZDBFieldDef::RebuildDefaultValueExpr() {
  // Dropped first, so each early return below leaves the field with no expression and a plain
  // default.
  FDefaultValueExpr.reset();
  const TZDBVariant& value = *FDefaultValue;
  if (value.IsNull() || !IsBaseStringType(value.DataType())) return;
  TZDBDefaultValueExprParser parser = GetDefaultValueExprParser();
  // With no parser set, string defaults stay plain text.
  if (parser == nullptr) return;
  const std::string text = value.AsAnsiString();
  std::unique_ptr<TZDBDefaultValueExpr> expr = parser(text);
  if (expr == nullptr) return;
  // Only an expression that yields a value other than its own text (CURRENT_DATE does,
  // 123 or abc do not) is kept; one that fails to evaluate is not an expression default.
  try {
    TZDBVariant result(bftUnknown);
    expr->Evaluate(result);
    // Example: the text CURRENT_DATE evaluates to a date whose text differs, so it is kept; the
    // text 123 evaluates to 123, so it stays a plain value.
    if (result.IsNull() || result.AsAnsiString() == text) return;
  } catch (const Exception&) {
    return;
  }
  FDefaultValueExpr = std::move(expr);
}

void TZDBFieldDef::SaveToStream(TZDBStream& stream) const {
  // The order of items here must match LoadFromStream item for item; the three BLOB items are
  // written only for BLOB storage types, and loading reads them under the same test.
  TZDBMetaObjectDef::SaveToStream(stream);
  DefWriteU8(stream, FBaseFieldType, kWriteBaseType);
  DefWriteU8(stream, FAdvancedFieldType, kWriteAdvancedType);
  DefWriteI32(stream, FFieldSize, kWriteFieldSize);
  if (IsBaseBlobType(FBaseFieldType)) {
    DefWriteU8(stream, static_cast<uint8_t>(FBLOBCompressionAlgorithm), kWriteBlobAlgorithm);
    DefWriteU8(stream, FBLOBCompressionMode, kWriteBlobMode);
    DefWriteI32(stream, FBLOBBlockSize, kWriteBlobBlockSize);
  }
  DefWriteI64(stream, FAutoincIncrement, kWriteAutoincIncrement);
  DefWriteI64(stream, FAutoincInitialValue, kWriteAutoincInitial);
  DefWriteI64(stream, FAutoincMinValue, kWriteAutoincMin);
  DefWriteI64(stream, FAutoincMaxValue, kWriteAutoincMax);
  // Stored as a single 0 or 1 byte; loading takes any nonzero byte as true.
  DefWriteU8(stream, FAutoincCycled ? 1 : 0, kWriteAutoincCycled);
  FDefaultValue->SaveToStream(stream);
}

void TZDBFieldDef::LoadFromStream(TZDBStream& stream) {
  TZDBMetaObjectDef::LoadFromStream(stream);
  // Types and size are checked before they are used: a storage type that does not belong to
  // the declared type, or a size the layout cannot hold, is a damaged definition.
  uint8_t base = DefReadU8(stream, kReadBaseType);
  // A negative need always makes DefRequire raise, so this is how a bad value is reported with the
  // read code of the item it was read from.
  if (base >= kBaseFieldTypeCount) DefRequire(stream, -1, kReadBaseType);
  uint8_t advanced = DefReadU8(stream, kReadAdvancedType);
  // The declared type must map to exactly the storage type stored before it, and an unknown
  // storage type is refused even when the two agree.
  if (advanced >= kAdvancedFieldTypeCount ||
      AdvancedToBaseFieldType(static_cast<TZDBAdvancedFieldType>(advanced)) != base ||
      base == bftUnknown) {
    DefRequire(stream, -1, kReadAdvancedType);
  }
  FBaseFieldType = static_cast<TZDBBaseFieldType>(base);
  FAdvancedFieldType = static_cast<TZDBAdvancedFieldType>(advanced);
  FFieldSize = DefReadI32(stream, kReadFieldSize);
  if (!IsValidFieldSize(FBaseFieldType, FFieldSize)) DefRequire(stream, -1, kReadFieldSize);
  if (IsBaseBlobType(FBaseFieldType)) {
    uint8_t algorithm = DefReadU8(stream, kReadBlobAlgorithm);
    // Algorithm values above acaPPM and modes above 9 are refused; a block size of 0 passes here,
    // while BlobFieldsPresent refuses it later.
    if (algorithm > acaPPM) DefRequire(stream, -1, kReadBlobAlgorithm);
    FBLOBCompressionAlgorithm = static_cast<TZDBCompressionAlgorithm>(algorithm);
    FBLOBCompressionMode = DefReadU8(stream, kReadBlobMode);
    if (FBLOBCompressionMode > 9) DefRequire(stream, -1, kReadBlobMode);
    FBLOBBlockSize = DefReadI32(stream, kReadBlobBlockSize);
    if (FBLOBBlockSize < 0) DefRequire(stream, -1, kReadBlobBlockSize);
  }
  FAutoincIncrement = DefReadI64(stream, kReadAutoincIncrement);
  FAutoincInitialValue = DefReadI64(stream, kReadAutoincInitial);
  FAutoincMinValue = DefReadI64(stream, kReadAutoincMin);
  FAutoincMaxValue = DefReadI64(stream, kReadAutoincMax);
  FAutoincCycled = DefReadU8(stream, kReadAutoincCycled) != 0;
  FDefaultValueExpr.reset();
  // The default is cleared to the storage type just read before its stored form is loaded into it.
  FDefaultValue->Clear(FBaseFieldType);
  FDefaultValue->LoadFromStream(stream);
  // The expression comes from the loaded default, and the data sizes are computed last, once type
  // and size are final; offsets are left to the list.
  RebuildDefaultValueExpr();
  RecalcDataSizes();
}

// ---------------------------------------------------------------------------------------------
// TZDBFieldDefs

bool TZDBFieldDefs::IsOwnKind(const TZDBMetaObjectDef& def) const {
  // Lets the list tell field definitions from definitions of other kinds.
  return dynamic_cast<const TZDBFieldDef*>(&def) != nullptr;
}

TZDBMetaObjectDef* TZDBFieldDefs::InternalAddCreated() {
  // The new definition has an unknown type and zero sizes until SetFieldDefDataType is called on
  // it.
  return InternalAdd(std::make_unique<TZDBFieldDef>());
}

TZDBFieldDef* TZDBFieldDefs::AddCreated() {
  return static_cast<TZDBFieldDef*>(InternalAddCreated());
}

TZDBFieldDef* TZDBFieldDefs::GetFieldDefByName(std::string_view name) const {
  return static_cast<TZDBFieldDef*>(GetDefByName(name));
}

// One bit per field, rounded up to whole bytes: 10 fields take 2 bytes.
int32_t TZDBFieldDefs::NullFlagsSize() const { return NullFlagsByteCount(GetCount()); }

namespace {

int32_t CheckedRecordSize(int64_t size) {
  // Sums are built in 64 bits, so they cannot wrap before this check; 2^31 bytes raises 30419.
  if (size > INT32_MAX) {
    throw EZDBException(30419, "Record size too large: %d bytes", {size});
  }
  return static_cast<int32_t>(size);
}

}  // namespace

void TZDBFieldDefs::RecalcFieldOffsets() {
  // Marked changed first, which gives the list a new change stamp so a copy plan built on the old
  // offsets is no longer current.
  NoteChanged();
  int64_t memory_offset = NullFlagsSize();
  int64_t disk_offset = memory_offset;
  for (const auto& item : FDefsList) {
    auto& def = static_cast<TZDBFieldDef&>(*item);
    // Each field's start is checked as it is placed, and the two end totals are checked after the
    // loop, so the end of the last field is checked too.
    def.SetMemoryOffset(CheckedRecordSize(memory_offset));
    def.SetDiskOffset(CheckedRecordSize(disk_offset));
    memory_offset += def.MemoryDataSize();
    disk_offset += def.DiskDataSize();
  }
  CheckedRecordSize(memory_offset);
  CheckedRecordSize(disk_offset);
}

int32_t TZDBFieldDefs::GetMemoryRecordBufferSize() const {
  int64_t size = NullFlagsSize();
  // The same sum RecalcFieldOffsets walks, so the size equals the end offset of the last field in
  // the memory form.
  for (const auto& item : FDefsList) size += static_cast<TZDBFieldDef&>(*item).MemoryDataSize();
  return CheckedRecordSize(size);
}

int32_t TZDBFieldDefs::GetDiskRecordBufferSize() const {
  int64_t size = NullFlagsSize();
  for (const auto& item : FDefsList) size += static_cast<TZDBFieldDef&>(*item).DiskDataSize();
  return CheckedRecordSize(size);
}

}  // namespace veltra
