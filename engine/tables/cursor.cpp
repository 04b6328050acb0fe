/*
 * Gives one cursor its view of a table: it copies the table's field and index definitions, lays
 * out its record buffers, moves through the records, reads and writes field values, and holds the
 * restrictions that decide which records the view shows. A full record buffer holds the memory
 * record, then a 6-byte record identifier (bookmark), a flag byte, and the calculated-fields area;
 * key buffers stop after the identifier. Open must come first, because it registers with the table
 * data and sizes every buffer. Navigation, counts, record numbers and searches first take any
 * changed definitions and then defer to the table data or to Search. Each method that changes the
 * index or the restriction also clears the record bitmap and the kept view step, so the next step
 * searches again.
 */
#include "engine/tables/cursor.h"

#include <algorithm>
#include <cstring>

#include "engine/core/extended.h"
#include "engine/core/zdb_exception.h"
#include "engine/tables/base_record_manager.h"
#include "engine/tables/field_manager.h"
#include "engine/tables/index.h"
#include "engine/tables/index_manager.h"
#include "engine/tables/record_layout.h"
#include "engine/tables/table_data.h"

namespace veltra {

TZDBCursor::TZDBCursor() = default;

TZDBCursor::~TZDBCursor() {
  try {
    Close();
  } catch (...) {
    // A cursor going away must not throw; the table data outlives its cursors.
  }
}

// --- Opening ---------------------------------------------------------------------------------

void TZDBCursor::Open(TZDBTableData* TableData) {
  if (TableData == nullptr) throw EZDBException(10015, "Nil pointer occured");
  // Closing first means a reopened cursor leaves its previous table before LTableData is replaced;
  // on a closed cursor Close returns at once.
  Close();
  LTableData = TableData;
  FTableName = TableData->TableName();
  // The cursor starts before the first record with no current record, so a first Next reads the
  // first record.
  FirstPosition = true;
  LastPosition = false;
  CurrentRecordID = kNoPageItem;
  // A stored table loads its definitions when its first cursor opens it: register first, then
  // take the layout.
  TableData->OpenTable(this);
  try {
    TakeLayout(TableData);
  } catch (...) {
    // The registration is undone when taking the layout fails; FIsOpen stays false, so a later
    // Close does not call CloseTable a second time.
    TableData->CloseTable(this);
    throw;
  }
  FIsOpen = true;
}

void TZDBCursor::TakeLayout(TZDBTableData* TableData) {
  // SyncDefinitions compares against this to see changes made after the cursor took its copies.
  FDefinitionVersion = TableData->DefinitionVersion();
  FFieldDefs.Assign(TableData->FieldManager()->FieldDefs());
  FVisibleFieldDefs.Assign(FFieldDefs);
  // Visible field i starts out showing table field i; ApplyProjection later replaces these
  // references.
  for (int32_t i = 0; i < FVisibleFieldDefs.Count(); ++i)
    FVisibleFieldDefs.GetFieldDef(i)->SetFieldNoReference(i);
  FIndexDefs.Assign(TableData->IndexManager()->IndexDefs());
  // This runs before the offsets below, which are derived from FRecordSize.
  TableData->InitCursorRecordLayout(this);
  // The memory record, then the record identifier (bookmark) and its flag byte.
  FBookmarkOffset = FKeyOffset = FRecordSize;
  FKeyBufferSize = FBookmarkOffset + 6;
  FCalculatedFieldsOffset = FBookmarkOffset + 7;
  FRecordBufferSize = FCalculatedFieldsOffset;
  // Both record buffers get the current size; SetCalculatedFieldsSize allocates them again when
  // the dataset asks for more room.
  FCurrentRecordBuffer = AllocateRecordBuffer();
  FEditRecordBuffer = AllocateRecordBuffer();
  FKeyBuffer = AllocateKeyRecordBuffer();
  // The key buffer starts with every field NULL.
  InternalInitKeyBuffer(KeyBuffer());
}

void TZDBCursor::Close() {
  if (!FIsOpen) return;
  // The flag is cleared before CloseTable, so if CloseTable throws, the destructor's Close does
  // not try again.
  FIsOpen = false;
  // The kept view plan and its walk buffer belong to the table's current state and are dropped
  // with the registration.
  FViewStep.Reset();
  FViewStep.Record.reset();
  LTableData->CloseTable(this);
}

void TZDBCursor::SetCalculatedFieldsSize(int32_t Size) {
  // A negative size counts as 0. Example: offset 47 and Size 12 give 59-byte record buffers.
  FRecordBufferSize = FCalculatedFieldsOffset + std::max(Size, 0);
  ZDBMemPtr current = AllocateRecordBuffer();
  // Only the record, identifier and flag are carried over, so the current record survives; the new
  // edit buffer starts afresh and loses its old contents.
  std::memcpy(current.get(), CurrentRecordBuffer(), static_cast<size_t>(FCalculatedFieldsOffset));
  FCurrentRecordBuffer = std::move(current);
  FEditRecordBuffer = AllocateRecordBuffer();
}

// --- Layout and buffers ----------------------------------------------------------------------

ZDBMemPtr TZDBCursor::AllocateRecordBuffer() const { return NewRecordBuffer(FRecordBufferSize); }

ZDBMemPtr TZDBCursor::AllocateKeyRecordBuffer() const { return NewRecordBuffer(FKeyBufferSize); }

void TZDBCursor::InternalInitKeyBuffer(uint8_t* RecordBuffer) const {
  std::memset(RecordBuffer, 0, static_cast<size_t>(FKeyBufferSize));
  // Null flags are set for each table field, so a fresh key buffer has no key values and a zero
  // identifier.
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) SetNullFlag(RecordBuffer, i, true);
}

void TZDBCursor::SetBookmark(uint8_t* RecordBuffer, const TZDBPageItemID& RecordID,
                             uint8_t Flag) const {
  // Example: PageNo 258 and PageItemNo 5 are stored as bytes 02 01 00 00 05 00, then the flag.
  // Only 16 bits of the item number are kept.
  uint8_t* p = RecordBuffer + FBookmarkOffset;
  // A negative page number is stored by its bit pattern; GetBookmark's cast back to int32 restores
  // it.
  const uint32_t page = static_cast<uint32_t>(RecordID.PageNo);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(page >> (8 * i));
  p[4] = static_cast<uint8_t>(RecordID.PageItemNo);
  p[5] = static_cast<uint8_t>(RecordID.PageItemNo >> 8);
  p[6] = Flag;
}

TZDBPageItemID TZDBCursor::GetBookmark(const uint8_t* RecordBuffer) const {
  const uint8_t* p = RecordBuffer + FBookmarkOffset;
  uint32_t page = 0;
  // The bytes are reassembled in the same little-endian order, so the identifier reads the same on
  // any host byte order.
  for (int i = 0; i < 4; ++i) page |= uint32_t{p[i]} << (8 * i);
  return TZDBPageItemID{static_cast<int32_t>(page), static_cast<uint16_t>(p[4] | (p[5] << 8))};
}

uint8_t TZDBCursor::GetBookmarkFlag(const uint8_t* RecordBuffer) const {
  // Only full record buffers have this byte; key buffers end just before it.
  return RecordBuffer[FBookmarkOffset + 6];
}

// --- Navigation ------------------------------------------------------------------------------

void TZDBCursor::SyncDefinitions() {
  // This check runs without the lock, so the common unchanged case costs nothing. The version is
  // stored under the lock before the copies are refreshed.
  if (LTableData == nullptr || FDefinitionVersion == LTableData->DefinitionVersion()) return;
  TZDBTableLock lock(LTableData);
  FDefinitionVersion = LTableData->DefinitionVersion();
  TakeChangedDefinitions();
}

void TZDBCursor::TakeChangedDefinitions() {
  VELTRA_ASSERT_LOCK_HELD(LTableData->LockHeldByThisThread());
  // Fields keep their numbers when renamed: only names change, in the table's list and in the
  // visible fields that show them under the table's name (not under an alias).
  const TZDBFieldDefs& table_fields = LTableData->FieldManager()->FieldDefs();
  // Only the fields both lists share are compared; fields added or removed are not taken here.
  const int32_t count = std::min(FFieldDefs.Count(), table_fields.Count());
  for (int32_t i = 0; i < count; ++i) {
    TZDBFieldDef* mine = FFieldDefs.GetFieldDef(i);
    const std::string& name = table_fields.GetFieldDef(i)->Name();
    if (mine->Name() == name) continue;
    // The visible fields are updated while mine still has its old name, because the match needs
    // that old name. An aliased field keeps its alias.
    for (int32_t v = 0; v < FVisibleFieldDefs.Count(); ++v) {
      TZDBFieldDef* visible = FVisibleFieldDefs.GetFieldDef(v);
      if (visible->FieldNoReference() == i && visible->Name() == mine->Name())
        visible->SetName(name);
    }
    mine->SetName(name);
  }
  FIndexDefs.Assign(LTableData->IndexManager()->IndexDefs());
  // An index dropped under the cursor leaves it in natural order.
  if (FIndexID != -1 && FIndexDefs.GetDefNumberByObjectId(FIndexID) < 0) {
    FIndexID = -1;
    FIndexName.clear();
    FIndexPositionCache.Invalidate();
    DisableRecordBitmap();
  }
}

TZDBGetRecordResult TZDBCursor::GetRecordBuffer(TZDBGetRecordMode Mode) {
  // One level of the table lock for the whole step: the position and the buffer are set
  // under it (see First).
  TZDBTableLock lock(LTableData);
  // Definitions are refreshed under the same lock as the read, so the read uses the table's
  // current fields and indexes.
  SyncDefinitions();
  const TZDBGetRecordResult r = LTableData->GetRecordBufferLocked(this, Mode);
  // The identifier is written only after a successful read, so the buffer's trailing bytes name
  // the record it holds.
  if (r == grrOK) SetBookmark(CurrentRecordBuffer(), CurrentRecordID);
  return r;
}

// The position is set under the table lock: a delete by another cursor of the process looks
// at every cursor's position (see TZDBTableData::MoveToDeleteNeighbour).
bool TZDBCursor::First() {
  TZDBTableLock lock(LTableData);
  FirstPosition = true;
  LastPosition = false;
  // From the before-first edge, grmNext reads the first record of the view; Last mirrors this from
  // the after-last edge.
  return GetRecordBuffer(grmNext) == grrOK;
}

bool TZDBCursor::Last() {
  TZDBTableLock lock(LTableData);
  FirstPosition = false;
  LastPosition = true;
  return GetRecordBuffer(grmPrior) == grrOK;
}

// Next and Prior rely on the lock that GetRecordBuffer takes itself.
bool TZDBCursor::Next() { return GetRecordBuffer(grmNext) == grrOK; }

bool TZDBCursor::Prior() { return GetRecordBuffer(grmPrior) == grrOK; }

bool TZDBCursor::GotoBookmark(const TZDBPageItemID& RecordID) {
  TZDBTableLock lock(LTableData);
  const TZDBCursorPosition saved = SavePosition();
  // Both edge flags are cleared so that grmCurrent reads exactly RecordID. The save and restore
  // run under the same lock as the read.
  CurrentRecordID = RecordID;
  FirstPosition = LastPosition = false;
  if (GetRecordBuffer(grmCurrent) == grrOK) return true;
  RestorePosition(saved);
  return false;
}

int64_t TZDBCursor::GetRecordCount() {
  SyncDefinitions();
  return LTableData->GetRecordCount(this);
}

void TZDBCursor::SetRecNo(int64_t RecNo) {
  SyncDefinitions();
  LTableData->SetRecNo(this, RecNo);
  // The identifier is written only when SetRecNo left the cursor on a record rather than at an
  // edge.
  if (!FirstPosition && !LastPosition) SetBookmark(CurrentRecordBuffer(), CurrentRecordID);
}

int64_t TZDBCursor::GetRecNo() {
  SyncDefinitions();
  return LTableData->GetRecNo(this);
}

// Reads CurrentRecordID straight through the record manager, with no view test and no definition
// refresh. Locate calls it under its lock for a record Search has already accepted.
bool TZDBCursor::ReadAndMark() {
  TZDBNavigationInfo nav;
  nav.GetRecordMode = grmCurrent;
  nav.RecordID = CurrentRecordID;
  nav.RecordBuffer = CurrentRecordBuffer();
  LTableData->RecordManager()->GetRecordBuffer(SessionID(), nav);
  if (nav.GetRecordResult != grrOK) return false;
  SetBookmark(CurrentRecordBuffer(), CurrentRecordID);
  return true;
}

// --- Fields ----------------------------------------------------------------------------------

void TZDBCursor::SetIndexName(const std::string& Name) {
  FIndexName = Name;
  // The index list is copied fresh, so a name can match an index made after the cursor's copies
  // were taken.
  if (LTableData != nullptr) FIndexDefs.Assign(LTableData->IndexManager()->IndexDefs());
  const TZDBIndexDef* def = Name.empty() ? nullptr : FIndexDefs.GetIndexDefByName(Name);
  // An unknown name keeps FIndexName as given but leaves FIndexID at -1, which means natural
  // order.
  FIndexID = def != nullptr ? def->ObjectID() : -1;
  // Positions cached under the previous order no longer apply.
  FIndexPositionCache.Invalidate();
  DisableRecordBitmap();
}

void TZDBCursor::RenameField(const std::string& FieldName, const std::string& NewFieldName) {
  TZDBFieldDef* def = FFieldDefs.GetFieldDefByName(FieldName);
  if (def == nullptr) throw EZDBException(30345, "Field '%s' not found", {FieldName});
  const TZDBFieldDef* other = FFieldDefs.GetFieldDefByName(NewFieldName);
  // Renaming a field to its own name is allowed, because the lookup then finds the same
  // definition.
  if (other != nullptr && other != def)
    throw EZDBException(30346, "Cannot rename field '%s'. Field '%s' already exists",
                        {FieldName, NewFieldName});
  // The number is taken by the old name before the rename makes that name unknown.
  const int32_t field_no = FFieldDefs.GetDefNumberByName(FieldName);
  def->SetName(NewFieldName);
  for (int32_t i = 0; i < FVisibleFieldDefs.Count(); ++i) {
    TZDBFieldDef* v = FVisibleFieldDefs.GetFieldDef(i);
    // A visible field follows the rename only when it shows this table field under the old name,
    // meaning it is the one a lookup by the old name finds. Aliased copies keep their names. Only
    // the cursor's copies change, not the table's.
    if (v->FieldNoReference() == field_no && v->Name().size() == FieldName.size() &&
        FVisibleFieldDefs.GetFieldDefByName(FieldName) == v)
      v->SetName(NewFieldName);
  }
}

void TZDBCursor::RaiseInvalidFieldNo(int32_t FieldNo, int32_t FieldCount, int32_t Code) {
  throw EZDBException(Code, "Invalid field number - FieldNo = %d, FieldCount = %d",
                      {FieldNo, FieldCount});
}

bool TZDBCursor::GetFieldData(int32_t FieldNo, void* Buffer, const uint8_t* RecordBuffer) const {
  // Field numbers from the dataset address visible fields. The value and its null flag are found
  // through the table field that the visible field refers to.
  const int32_t ref = VisibleField(FieldNo, 10005).FieldNoReference();
  const TZDBFieldDef& f = TableField(ref, 10005);
  const uint8_t* rec = RecordBuffer != nullptr ? RecordBuffer : CurrentRecordBuffer();
  if (rec == nullptr) throw EZDBException(10003, "Nil pointer occured");
  if (IsNullFlagSet(rec, ref)) return false;
  // With no buffer, the call only reports whether the field has a value. BLOB data is not kept in
  // the memory record.
  if (Buffer == nullptr || f.IsBlob()) return true;
  // The value must lie inside the memory record, before the identifier bytes.
  if (f.MemoryOffset() < 0 || f.MemoryOffset() + f.MemoryDataSize() > FBookmarkOffset)
    throw EZDBException(10002,
                        "Error getting field data - FieldNo = %d, MemoryOffset = %d, "
                        "MemoryDataSize = %d",
                        {FieldNo, f.MemoryOffset(), f.MemoryDataSize()});
  const uint8_t* src = rec + f.MemoryOffset();
  // The caller's buffer must take the widened sizes: 2 bytes for aftShortint, and 8 for
  // aftCardinal, aftSingle and aftExtended. Example: a stored byte 0xFF becomes int8 -1, then
  // int16 -1.
  switch (f.AdvancedFieldType()) {
    case aftShortint: {
      const int16_t v = static_cast<int8_t>(src[0]);
      std::memcpy(Buffer, &v, sizeof v);
      break;
    }
    case aftCardinal: {
      uint32_t u;
      std::memcpy(&u, src, 4);
      const int64_t v = u;
      std::memcpy(Buffer, &v, sizeof v);
      break;
    }
    case aftSingle: {
      float s;
      std::memcpy(&s, src, 4);
      const double v = s;
      std::memcpy(Buffer, &v, sizeof v);
      break;
    }
    case aftExtended: {
      // The 10-byte extended value is narrowed to double, so digits beyond double precision are
      // lost.
      const double v = static_cast<double>(BytesToExtended(src));
      std::memcpy(Buffer, &v, sizeof v);
      break;
    }
    default:
      std::memcpy(Buffer, src, static_cast<size_t>(f.MemoryDataSize()));
  }
  return true;
}

// Mirrors the raw-copy path of GetFieldData but returns false instead of throwing. A type added to
// GetFieldData's conversions must be added to this switch too.
bool TZDBCursor::DirectFieldLayout(int32_t FieldNo, int32_t& Offset, int32_t& Size,
                                   int32_t& NullFieldNo) const {
  if (FieldNo < 0 || FieldNo >= FVisibleFieldDefs.Count()) return false;
  const int32_t ref = FVisibleFieldDefs.GetFieldDef(FieldNo)->FieldNoReference();
  if (ref < 0 || ref >= FFieldDefs.Count()) return false;
  const TZDBFieldDef& f = *FFieldDefs.GetFieldDef(ref);
  if (f.IsBlob() || f.MemoryOffset() < 0 || f.MemoryOffset() + f.MemoryDataSize() > FBookmarkOffset)
    return false;
  switch (f.AdvancedFieldType()) {
    case aftShortint:
    case aftCardinal:
    case aftSingle:
    case aftExtended:
      return false;
    default:
      break;
  }
  Offset = f.MemoryOffset();
  Size = f.MemoryDataSize();
  NullFieldNo = ref;
  return true;
}

void TZDBCursor::SetFieldData(int32_t FieldNo, const void* Buffer, uint8_t* RecordBuffer) {
  const int32_t ref = VisibleField(FieldNo, 10006).FieldNoReference();
  const TZDBFieldDef& f = TableField(ref, 10004);
  uint8_t* rec = RecordBuffer != nullptr ? RecordBuffer : CurrentRecordBuffer();
  if (rec == nullptr) throw EZDBException(10001, "Nil pointer occured");
  const TZDBBaseFieldType base = f.BaseFieldType();
  // GUID fields count as text: an empty GUID string is stored as NULL like any empty string.
  const bool text = IsBaseStringType(base) || f.AdvancedFieldType() == aftGuid;
  const bool wide = IsBaseWideStringType(base);
  bool empty = Buffer == nullptr;
  if (!empty && text) {
    if (wide) {
      char16_t first;
      std::memcpy(&first, Buffer, sizeof first);
      // A wide string is empty when its first 16-bit unit is zero. The unit is copied out because
      // the caller's buffer need not be aligned.
      empty = first == 0;
    } else {
      empty = *static_cast<const char*>(Buffer) == 0;
    }
  }
  if (empty) {
    SetNullFlag(rec, ref, true);
    return;
  }
  // The null flag is cleared even for a BLOB, whose data is not written here.
  SetNullFlag(rec, ref, false);
  if (f.IsBlob()) return;
  switch (f.AdvancedFieldType()) {
    // Each conversion reverses GetFieldData: int16 is truncated to int8, int64 to uint32, and
    // double to float or to 10-byte extended. Example: an int16 of 300 is stored as int8 44.
    case aftShortint: {
      int16_t v;
      std::memcpy(&v, Buffer, sizeof v);
      const int8_t b = static_cast<int8_t>(v);
      WriteFieldData(rec, f, &b, 1);
      return;
    }
    case aftCardinal: {
      int64_t v;
      std::memcpy(&v, Buffer, sizeof v);
      const uint32_t u = static_cast<uint32_t>(v);
      WriteFieldData(rec, f, &u, 4);
      return;
    }
    case aftSingle: {
      double v;
      std::memcpy(&v, Buffer, sizeof v);
      const float s = static_cast<float>(v);
      WriteFieldData(rec, f, &s, 4);
      return;
    }
    case aftExtended: {
      double v;
      std::memcpy(&v, Buffer, sizeof v);
      uint8_t x[10];
      ExtendedToBytes(static_cast<long double>(v), x);
      WriteFieldData(rec, f, x, 10);
      return;
    }
    default:
      break;
  }
  // The copy length is counted in bytes, and for wide text one unit is 2 bytes.
  int64_t size = f.MemoryDataSize();
  if (text) {
    // Never read past the caller's terminator.
    if (wide) {
      const auto* s = static_cast<const char16_t*>(Buffer);
      int64_t n = 0;
      while (n * 2 < size && s[n] != 0) ++n;
      // Example: a 20-byte wide field given "ab" gives n = 2 and copies 6 bytes, terminator
      // included.
      size = std::min(size, (n + 1) * 2);
    } else {
      const auto* s = static_cast<const char*>(Buffer);
      int64_t n = 0;
      while (n < size && s[n] != 0) ++n;
      // Example: a 10-byte field given "abc" copies 4 bytes. A 12-character string copies 10 bytes
      // and no terminator.
      size = std::min(size, n + 1);
    }
  }
  WriteFieldData(rec, f, Buffer, size);
}

void TZDBCursor::ClearStringFieldsGarbage(uint8_t* RecordBuffer) const {
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    const TZDBFieldDef& f = *FFieldDefs.GetFieldDef(i);
    // Only the base string types are cleaned; GUID fields are left as they are.
    if (!IsBaseStringType(f.BaseFieldType())) continue;
    uint8_t* p = RecordBuffer + f.MemoryOffset();
    const int32_t size = f.MemoryDataSize();
    // A NULL string field is zeroed whole.
    if (IsNullFlagSet(RecordBuffer, i)) {
      std::memset(p, 0, static_cast<size_t>(size));
      continue;
    }
    const int32_t unit = IsBaseWideStringType(f.BaseFieldType()) ? 2 : 1;
    int32_t end = 0;
    while (end + unit <= size && !(p[end] == 0 && (unit == 1 || p[end + 1] == 0))) end += unit;
    // The terminator unit is kept and the rest is zeroed. Example: size 10 holding "abc" zeroes
    // bytes 4 to 9. A string with no terminator is left untouched.
    if (end + unit < size) std::memset(p + end + unit, 0, static_cast<size_t>(size - end - unit));
  }
}

void TZDBCursor::GetFieldValue(TZDBVariant& Value, int32_t FieldNo, bool DirectAccess,
                               const uint8_t* RecordBuffer) const {
  // With DirectAccess, FieldNo is already a table field number and no projection applies.
  const int32_t ref = DirectAccess ? FieldNo : VisibleField(FieldNo, 10317).FieldNoReference();
  const TZDBFieldDef& f = TableField(ref, DirectAccess ? 20191 : 10317);
  const uint8_t* rec = RecordBuffer != nullptr ? RecordBuffer : CurrentRecordBuffer();
  if (IsNullFlagSet(rec, ref)) {
    Value.Clear(bftUnknown);
    return;
  }
  // The variant takes the raw stored bytes in the field's base type, without GetFieldData's
  // conversions.
  Value.SetData(rec + f.MemoryOffset(), f.MemoryDataSize(), f.BaseFieldType());
}

void TZDBCursor::SetFieldValue(const TZDBVariant& Value, int32_t FieldNo, bool DirectAccess,
                               uint8_t* RecordBuffer) {
  const int32_t ref = DirectAccess ? FieldNo : VisibleField(FieldNo, 20193).FieldNoReference();
  const TZDBFieldDef& f = TableField(ref, DirectAccess ? 20192 : 20193);
  uint8_t* rec = RecordBuffer != nullptr ? RecordBuffer : CurrentRecordBuffer();
  if (Value.IsNull()) {
    SetNullFlag(rec, ref, true);
    return;
  }
  // Example: a variant already of the field's base type is written directly.
  if (Value.DataType() == f.BaseFieldType()) {
    // Already of the field's type: no converted copy is needed.
    SetNullFlag(rec, ref, false);
    WriteFieldData(rec, f, Value.pData(), Value.DataSize());
    return;
  }
  TZDBVariant v;
  v.Assign(Value);
  // The null flag changes only after the cast, so a cast that throws leaves the record as it was.
  v.Cast(f.BaseFieldType());
  SetNullFlag(rec, ref, false);
  WriteFieldData(rec, f, v.pData(), v.DataSize());
}

void TZDBCursor::ApplyProjection(const std::vector<std::string>& FieldNamesList,
                                 const std::vector<std::string>& AliasList) {
  // Each name needs an alias slot; an empty alias keeps the table's field name.
  if (FieldNamesList.size() != AliasList.size())
    throw EZDBException(
        10321, "Error - different list lengths. L1 = %d, L2 = %d",
        {static_cast<int64_t>(FieldNamesList.size()), static_cast<int64_t>(AliasList.size())});
  if (FieldNamesList.empty())
    throw EZDBException(10322, "No fields were specified while setting projection");
  // The new list is built apart from FVisibleFieldDefs, so an unknown name (10323) leaves the
  // current projection unchanged.
  TZDBFieldDefs visible;
  for (size_t i = 0; i < FieldNamesList.size(); ++i) {
    const int32_t no = FFieldDefs.GetDefNumberByName(FieldNamesList[i]);
    if (no < 0) throw EZDBException(10323, "Cannot find field %s", {FieldNamesList[i]});
    std::string name = AliasList[i].empty() ? FFieldDefs.GetFieldDef(no)->Name() : AliasList[i];
    if (!AliasList[i].empty()) {
      // Only aliased names are made unique, and only against earlier entries. Example: aliases A,
      // A, A become A, A_1, A_2; names without an alias are taken unchecked.
      for (int k = 1; visible.GetFieldDefByName(name) != nullptr; ++k)
        name = AliasList[i] + "_" + std::to_string(k);
    }
    TZDBFieldDef* copy = visible.AddCreated();
    copy->Assign(*FFieldDefs.GetFieldDef(no));
    copy->SetName(name);
    copy->SetFieldNoReference(no);
  }
  FVisibleFieldDefs.Assign(visible);
  // Assign may not carry the references across: set them again.
  for (int32_t i = 0; i < FVisibleFieldDefs.Count(); ++i)
    FVisibleFieldDefs.GetFieldDef(i)->SetFieldNoReference(
        visible.GetFieldDef(i)->FieldNoReference());
}

// --- Restriction -----------------------------------------------------------------------------

void TZDBCursor::ApplyRange(const uint8_t* StartBuffer, const uint8_t* EndBuffer,
                            int32_t StartKeyFieldCount, int32_t EndKeyFieldCount,
                            bool StartExclusive, bool EndExclusive) {
  auto copy = [this](const uint8_t* src) {
    // A null pointer stays null and means an open end of the range.
    if (src == nullptr) return ZDBMemPtr();
    ZDBMemPtr p = AllocateKeyRecordBuffer();
    // Exactly FKeyBufferSize bytes are copied, so a source must be a key buffer of this cursor's
    // layout. The caller may reuse its buffers afterwards.
    std::memcpy(p.get(), src, static_cast<size_t>(FKeyBufferSize));
    return p;
  };
  FRangeStartBuffer = copy(StartBuffer);
  FRangeEndBuffer = copy(EndBuffer);
  FRangeStartKeyFieldCount = StartKeyFieldCount;
  FRangeEndKeyFieldCount = EndKeyFieldCount;
  FRangeStartExclusive = StartExclusive;
  FRangeEndExclusive = EndExclusive;
  DisableRecordBitmap();
}

void TZDBCursor::ResetRange() {
  FRangeStartBuffer.reset();
  FRangeEndBuffer.reset();
  // The exclusive flags are left as they are; they matter only with a buffer set.
  FRangeStartKeyFieldCount = FRangeEndKeyFieldCount = 0;
  DisableRecordBitmap();
}

void TZDBCursor::ActivateFilters(std::unique_ptr<TZDBCursorExpression> FilterExpression) {
  FFilterExpression = std::move(FilterExpression);
  DisableRecordBitmap();
}

void TZDBCursor::DeactivateFilters() {
  FFilterExpression.reset();
  DisableRecordBitmap();
}

void TZDBCursor::SetSQLFilter(std::unique_ptr<TZDBCursorExpression> FilterExpression,
                              TZDBBaseCursor* ParentCursor) {
  // The expression is bound before it is stored, so it is never held unbound. A null expression
  // simply removes the SQL filter.
  if (FilterExpression) FilterExpression->Bind(this, ParentCursor);
  FSQLFilterExpression = std::move(FilterExpression);
  DisableRecordBitmap();
}

void TZDBCursor::ApplyDistinct(int32_t DistinctFieldCount) {
  // A negative count is treated as 0, which removes DISTINCT.
  FDistinctFieldCount = std::max(DistinctFieldCount, 0);
  DisableRecordBitmap();
}

void TZDBCursor::ApplyDistinct(const std::vector<std::string>& FieldNamesList,
                               const std::vector<std::string>& AscDescList,
                               const std::vector<std::string>& CaseSensitivityList) {
  TZDBTableLock lock(LTableData);
  bool created = false;  // a made index is the session's temporary index
  const std::string name = LTableData->FindOrCreateIndex(this, FieldNamesList, AscDescList,
                                                         CaseSensitivityList, created);
  // Switching the index comes before the count, so DISTINCT groups by the leading columns of the
  // new index.
  SetIndexName(name);
  FDistinctFieldCount = static_cast<int32_t>(FieldNamesList.size());
  DisableRecordBitmap();
}

void TZDBCursor::DisableRecordBitmap() {
  // The kept view step is dropped with the bitmap, so the next step plans afresh under the changed
  // view.
  if (FRecordBitmap) FRecordBitmap->Clear();
  FViewStep.Reset();
}

bool TZDBCursor::IsRecordInView(TZDBTableData*, const uint8_t* RecordBuffer,
                                const TZDBPageItemID& RecordID) {
  // The table data argument is ignored; the test always runs against this cursor's own table and
  // index.
  return IsRecordInView(RecordBuffer, RecordID);
}

bool TZDBCursor::IsRecordInView(const uint8_t* RecordBuffer, const TZDBPageItemID& RecordID) {
  // Without a cursor index the range is not tested here. A bound with a key field count of 0 is
  // ignored too.
  if (IsRangeApplied() && FIndexID != -1) {
    TZDBIndex* index = LTableData->IndexManager()->OpenIndex(FIndexID);
    if (FRangeStartBuffer && FRangeStartKeyFieldCount > 0) {
      const int32_t c = index->CompareRecordBuffersByIndex(RecordBuffer, Bytes(FRangeStartBuffer),
                                                           FRangeStartKeyFieldCount);
      // The comparison is record against bound over the leading key columns. Example: with an
      // exclusive start of 10, a record keyed 10 gives c = 0 and is rejected; with an inclusive
      // start it passes.
      if (FRangeStartExclusive ? c <= 0 : c < 0) return false;
    }
    if (FRangeEndBuffer && FRangeEndKeyFieldCount > 0) {
      const int32_t c = index->CompareRecordBuffersByIndex(RecordBuffer, Bytes(FRangeEndBuffer),
                                                           FRangeEndKeyFieldCount);
      if (FRangeEndExclusive ? c >= 0 : c > 0) return false;
    }
  }
  // The tests run in this order and the first failure ends the check.
  if (FFilterExpression && !FFilterExpression->Evaluate(this, RecordBuffer)) return false;
  if (FSQLFilterExpression && !FSQLFilterExpression->Evaluate(this, RecordBuffer)) return false;
  if (FilterRecord) {
    // The callback gets a cursor-sized copy holding the record and its identifier (flag 0), so it
    // can read the record's bookmark. The calculated-fields area is not copied.
    ZDBMemPtr temp = AllocateRecordBuffer();
    std::memcpy(temp.get(), RecordBuffer, static_cast<size_t>(FBookmarkOffset));
    SetBookmark(Bytes(temp), RecordID);
    if (!FilterRecord(Bytes(temp))) return false;
  }
  return true;
}

// --- Searches --------------------------------------------------------------------------------

bool TZDBCursor::Locate(TZDBCursorExpression* SearchExpression) {
  if (SearchExpression == nullptr) throw EZDBException(10272, "Nil pointer occured");
  // Definitions are refreshed before the lock; SyncDefinitions takes the lock itself when it must.
  SyncDefinitions();
  TZDBTableLock lock(LTableData);
  TZDBTableRead read(LTableData, this, roLocate);
  const TZDBCursorPosition saved = SavePosition();
  TZDBSearchRequest request;
  request.SearchExpression = SearchExpression;
  TZDBPageItemID found;
  if (Search(request, found)) {
    CurrentRecordID = found;
    FirstPosition = LastPosition = false;
    // Even when Search finds a record, a failed read restores the saved position.
    if (ReadAndMark()) return true;
  }
  RestorePosition(saved);
  return false;
}

bool TZDBCursor::FindKey(TZDBSearchCondition Condition) {
  SyncDefinitions();
  // The check follows the refresh, so an index dropped under the cursor makes this throw.
  if (FIndexID == -1)
    throw EZDBException(20258,
                        "No active index is set for Key search. Set Table.IndexName to the "
                        "index on search fields.");
  TZDBTableLock lock(LTableData);
  TZDBTableRead read(LTableData, this, roFindKey);
  TZDBScanSearchCondition key;
  key.IndexID = FIndexID;
  key.Condition = Condition;
  key.KeyFieldCount = FKeyFieldCount;
  // With no count set, the whole index key is sought. If the index is not found, 1 column is used.
  if (key.KeyFieldCount <= 0) {
    const TZDBIndexDef* def = LTableData->IndexManager()->IndexDefs().GetIndexDef(
        LTableData->IndexManager()->IndexDefs().GetDefNumberByObjectId(FIndexID));
    key.KeyFieldCount = def != nullptr ? def->ColumnCount() : 1;
  }
  // The key buffer is passed by pointer, not copied; it is the cursor's own and outlives the
  // search.
  key.SetExternalKeyRecordBuffer(KeyBuffer(), FKeyBufferSize);
  TZDBSearchRequest request;
  request.KeyCondition = &key;
  TZDBPageItemID found;
  if (!Search(request, found)) return false;
  // The record becomes current but is not read into the current buffer.
  CurrentRecordID = found;
  FirstPosition = LastPosition = false;
  ForgetDeletedCurrentRecord();
  return true;
}

void TZDBCursor::BuildRecordBitmap(TZDBTableData*) {
  // The default request scans the whole view forward from the start. Its result and the found
  // identifier are not used.
  TZDBSearchRequest request;
  request.FillBitmap = true;
  TZDBPageItemID found;
  Search(request, found);
}

}  // namespace veltra
