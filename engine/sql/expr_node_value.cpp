/*
 * Evaluates the leaf nodes: constants and references to a field of a cursor's record. A constant
 * holds its value directly, and one bound to a parameter reloads it from that source through
 * RefreshFromParam. A field node must first be bound with AssignCursor, which finds the name on
 * the query's cursor or on the outer query's cursor and caches the field's number, offset, sizes
 * and types. AssignCursorBuffer may then point the node at a given record buffer, and GetDataValue
 * reads the field from that buffer or, when none is set, from the cursor's current record.
 */
#include "engine/sql/expr_node_value.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/memory_stream.h"
#include "engine/core/value_convert.h"
#include "engine/core/zdb_exception.h"
#include "engine/sql/value_refresh.h"
#include "engine/tables/cursor.h"
#include "engine/tables/field_def.h"
#include "engine/tables/record_layout.h"
#include "engine/tables/table_blob_stream.h"
#include "engine/tables/table_data.h"

namespace veltra {

// --- TZDBExprNodeConst -----------------------------------------------------------------------

TZDBExprNodeConst::TZDBExprNodeConst(const TZDBVariant& Constant) { Value.Assign(Constant, true); }

std::unique_ptr<TZDBExprNodeConst> TZDBExprNodeConst::Null(TZDBBaseFieldType Type) {
  auto node = std::make_unique<TZDBExprNodeConst>();
  node->Value.Clear(Type);
  return node;
}

void TZDBExprNodeConst::RefreshFromParam() {
  // Without a parameter source the constant keeps the value it has.
  if (ParamSource) RefreshValue(Value, *ParamSource);
}

std::unique_ptr<TZDBExprNode> TZDBExprNodeConst::Clone() const {
  auto node = std::make_unique<TZDBExprNodeConst>(Value);
  // A NULL constant is cleared again with its own type, so the clone is a NULL of the same type.
  if (Value.IsNull()) node->Value.Clear(Value.DataType());
  node->ParamSource = ParamSource;
  CopyBaseTo(*node);
  return node;
}

TZDBAdvancedFieldType TZDBExprNodeConst::GetDataType() {
  TZDBBaseFieldType t = Value.DataType();
  // A constant with an unknown type reports integer, which gives type merging a type to start
  // from.
  if (t == bftUnknown) t = bftSignedInt32;
  return BaseToAdvancedFieldType(t);
}

int32_t TZDBExprNodeConst::GetDataSize() {
  // Strings report their length, with a negative length read as 0. BLOBs report their byte count,
  // or 0 when NULL. Byte types report their data size, and all other types report the fixed size
  // of their base type.
  if (Value.IsStringDataType()) return std::max(Value.StrLen(), 0);
  if (Value.IsBlobDataType()) return Value.IsNull() ? 0 : Value.DataSize();
  const TZDBBaseFieldType t = Value.DataType() == bftUnknown ? bftSignedInt32 : Value.DataType();
  if (t == bftBytes || t == bftVarBytes) return Value.DataSize();
  return BaseFieldTypeDataSize(t);
}

// --- TZDBExprNodeField -----------------------------------------------------------------------

TZDBExprNodeField::TZDBExprNodeField(std::string TableName, std::string FieldName)
    : FTableName(std::move(TableName)), FFieldName(std::move(FieldName)) {}

std::unique_ptr<TZDBExprNode> TZDBExprNodeField::Clone() const {
  auto node = std::make_unique<TZDBExprNodeField>(FTableName, FFieldName);
  CopyBaseTo(*node);
  // The binding is copied too, so the clone reads the same cursor and buffer without another
  // AssignCursor.
  node->FFieldNameInAO = FFieldNameInAO;
  node->FScanOnlyVisibleFieldsInAO = FScanOnlyVisibleFieldsInAO;
  node->LCursor = LCursor;
  node->LRecordBuffer = LRecordBuffer;
  node->FFieldNo = FFieldNo;
  node->FFieldOffsetInBuffer = FFieldOffsetInBuffer;
  node->FFieldMemorySize = FFieldMemorySize;
  node->FFieldType = FFieldType;
  node->FBaseFieldType = FBaseFieldType;
  node->FFieldSize = FFieldSize;
  node->FFieldPrecision = FFieldPrecision;
  node->FGetFromParent = FGetFromParent;
  return node;
}

namespace {

// The table field number of `Name` on the cursor: its fields, then its visible fields (the
// field they refer to); -1 when neither has it.
int32_t FindField(const TZDBCursor& Cursor, const std::string& Name) {
  if (Name.empty()) return -1;
  // Example: a name found only among the visible fields is mapped through FieldNoReference to the
  // table field, and a reference outside FieldDefs counts as not found.
  int32_t no = Cursor.FieldDefs().GetDefNumberByName(Name);
  if (no >= 0) return no;
  no = Cursor.VisibleFieldDefs().GetDefNumberByName(Name);
  if (no >= 0) {
    const int32_t ref = Cursor.VisibleFieldDefs().GetFieldDef(no)->FieldNoReference();
    if (ref >= 0 && ref < Cursor.FieldDefs().Count()) return ref;
  }
  return -1;
}

int32_t FindFieldOrAOName(const TZDBCursor& Cursor, const std::string& Name,
                          const std::string& NameInAO) {
  const int32_t no = FindField(Cursor, Name);
  // FFieldNameInAO is tried only when the plain name is not found.
  return no >= 0 ? no : FindField(Cursor, NameInAO);
}

}  // namespace

void TZDBExprNodeField::AssignCursor(TZDBCursor* Cursor, TZDBCursor* ParentCursor) {
  // The node needs a cursor, or a parent cursor when it reads the outer query; with neither it
  // raises 30202.
  if (Cursor == nullptr && !(FGetFromParent && ParentCursor != nullptr))
    throw EZDBException(30202, "Value is Null");
  TZDBCursor* target = nullptr;
  int32_t no = -1;
  // Order of lookup: a node already marked for the outer query looks only at the parent cursor.
  // Any other node looks at its own cursor first and then falls back to the parent.
  if (FGetFromParent && ParentCursor != nullptr) {
    no = FindFieldOrAOName(*ParentCursor, FFieldName, FFieldNameInAO);
    if (no >= 0) target = ParentCursor;
  }
  if (target == nullptr && Cursor != nullptr && !FGetFromParent) {
    no = FindFieldOrAOName(*Cursor, FFieldName, FFieldNameInAO);
    if (no >= 0) target = Cursor;
  }
  if (target == nullptr && !FGetFromParent && ParentCursor != nullptr) {
    // A name the cursor does not have is the outer query's (a correlated reference).
    no = FindFieldOrAOName(*ParentCursor, FFieldName, FFieldNameInAO);
    if (no >= 0) {
      target = ParentCursor;
      // Once marked, the node is fed the outer query's buffers by AssignCursorBuffer from then on.
      FGetFromParent = true;
    }
  }
  if (target == nullptr) throw EZDBException(30115, "Field '%s' not found", {FFieldName});
  const TZDBFieldDef& def = *target->FieldDefs().GetFieldDef(no);
  LCursor = target;
  // Binding again drops any earlier buffer, so reads go to the cursor's current record until
  // AssignCursorBuffer sets a new one.
  LRecordBuffer = nullptr;
  FFieldNo = no;
  FFieldOffsetInBuffer = def.MemoryOffset();
  FFieldMemorySize = def.MemoryDataSize();
  FFieldType = def.AdvancedFieldType();
  FBaseFieldType = def.BaseFieldType();
  FFieldSize = def.FieldSize();
  FFieldPrecision = 0;
}

void TZDBExprNodeField::AssignCursorBuffer(const uint8_t* Buffer, bool ApplyToParentQueryFields) {
  // A field of the outer query takes a buffer only when ApplyToParentQueryFields is true, and the
  // query's own fields only when it is false, so one pass over the tree gives each side its own
  // record.
  if (FGetFromParent == ApplyToParentQueryFields) LRecordBuffer = Buffer;
}

const TZDBFieldDef& TZDBExprNodeField::FieldDef() const {
  if (LCursor == nullptr) throw EZDBException(20054, "Pointer is nil");
  return *LCursor->FieldDefs().GetFieldDef(FFieldNo);
}

TZDBVariant& TZDBExprNodeField::GetDataValue() {
  // AssignCursor must have been called, and there must be a record to read.
  if (LCursor == nullptr) throw EZDBException(30196, "Dataset and AO not assigned");
  const uint8_t* rec = LRecordBuffer != nullptr ? LRecordBuffer : LCursor->CurrentRecordBuffer();
  if (rec == nullptr) throw EZDBException(30196, "Dataset and AO not assigned");
  if (IsNullFlagSet(rec, FFieldNo)) {
    Value.Clear(FBaseFieldType);
    return Value;
  }
  if (FBaseFieldType == bftClob || FBaseFieldType == bftWideClob || FBaseFieldType == bftBlob) {
    // The value is read whole through a stream over the stored chain of this record.
    TZDBTableData* table = LCursor->TableData();
    TZDBPartialTemporaryBLOBDescriptor stored;
    ZDBMemPtr chain;
    table->GetDirectBlobData(LCursor, FFieldNo, rec, stored, chain);
    // With no stored size or an empty chain, the field reads as NULL.
    if (stored.UncompressedSize <= 0 || !chain) {
      Value.Clear(FBaseFieldType);
      return Value;
    }
    const TZDBFieldDef& def = FieldDef();
    auto data = std::make_unique<TZDBMemoryStream>();
    // The stored chain is wrapped in a stream together with the field's block size and compression
    // settings, and the value is then read from that stream.
    data->Write(chain.get(), stored.CompressedSize);
    data->SetPosition(0);
    TZDBBLOBDescriptor descriptor;
    descriptor.BlockSize = def.BLOBBlockSize();
    descriptor.CompressionAlgorithm = def.BLOBCompressionAlgorithm();
    descriptor.CompressionMode = def.BLOBCompressionMode();
    descriptor.NumBlocks = stored.NumBlocks;
    descriptor.UncompressedSize = stored.UncompressedSize;
    TZDBTableBLOBStream stream(std::move(data), descriptor, false, LCursor, bomRead, FFieldNo);
    const int64_t size = stream.Size();
    // Values are sized in int32_t, so a stream longer than INT32_MAX raises 30054; an empty stream
    // reads as NULL.
    if (size <= 0 || size > INT32_MAX) {
      if (size > INT32_MAX) throw EZDBException(30054, "Cannot copy data into new memory");
      Value.Clear(FBaseFieldType);
      return Value;
    }
    // The stored size is not trusted for the allocation: the bytes are read in pieces and
    // the value holds exactly what the stream gave.
    std::string bytes;
    // The reserve is capped at 1 MiB and reads go in 16 KiB pieces; a read that returns 0 or less
    // ends the loop early.
    bytes.reserve(static_cast<size_t>(std::min<int64_t>(size, 1 << 20)));
    char piece[16384];
    stream.SetPosition(0);
    while (static_cast<int64_t>(bytes.size()) < size) {
      const int64_t want =
          std::min<int64_t>(sizeof piece, size - static_cast<int64_t>(bytes.size()));
      const int64_t got = stream.Read(piece, want);
      if (got <= 0) break;
      bytes.append(piece, static_cast<size_t>(got));
    }
    // If nothing could be read, the field reads as NULL.
    if (bytes.empty()) {
      Value.Clear(FBaseFieldType);
      return Value;
    }
    Value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), FBaseFieldType, true);
    return Value;
  }
  // Fixed-size fields are copied straight from the record, using the offset and memory size cached
  // by AssignCursor.
  Value.SetData(rec + FFieldOffsetInBuffer, FFieldMemorySize, FBaseFieldType, true);
  return Value;
}

bool TZDBExprNodeField::AnsiTextInBuffer(std::string_view& Text, bool& IsNull) const {
  // False means the text cannot be read this way (the node is unbound, the field is not 8-bit
  // text, or there is no record), and the caller must use GetDataValue instead. True fills Text
  // and IsNull, with Text left empty for NULL.
  if (LCursor == nullptr || !IsBaseAnsiStringType(FBaseFieldType)) return false;
  const uint8_t* rec = LRecordBuffer != nullptr ? LRecordBuffer : LCursor->CurrentRecordBuffer();
  if (rec == nullptr) return false;
  IsNull = IsNullFlagSet(rec, FFieldNo);
  Text = IsNull ? std::string_view() : AnsiTextOf(rec + FFieldOffsetInBuffer, FFieldMemorySize);
  return true;
}

TZDBAdvancedFieldType TZDBExprNodeField::GetDataType() {
  // Raises 30284 when the node is unbound or its field type is unknown.
  if (LCursor == nullptr || FFieldType == aftUnknown) RaiseCannotDetermineType(30284);
  return FFieldType;
}

int32_t TZDBExprNodeField::GetDataSize() { return FFieldSize; }

int32_t TZDBExprNodeField::GetPrecision() { return FFieldPrecision; }

}  // namespace veltra
