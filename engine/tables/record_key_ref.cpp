/*
 * Builds and compares the keys of a record index from table records. Assign lays out each index
 * column as a part: a null flag byte followed by the value. Each part appears in a short key,
 * where long text or bytes may be cut to the column's indexed size, and in a full key that holds
 * the whole value. Assign must run before any key is made or compared. When two cut values tie on
 * their stored prefix, the comparison reads the records named by 6-byte references and compares
 * their full keys. Partial compare lengths, set from a search record, apply to every later
 * comparison until reset.
 */
#include "engine/tables/record_key_ref.h"

#include <algorithm>
#include <cstring>

#include "engine/core/value_convert.h"
#include "engine/core/zdb_exception.h"
#include "engine/tables/base_record_manager.h"
#include "engine/tables/field_manager.h"
#include "engine/tables/index_def.h"
#include "engine/tables/navigation_info.h"
#include "engine/tables/record_layout.h"
#include "engine/tables/table_data.h"
#include "platform/text/collation.h"

namespace veltra {

// Writes a record identifier as the 6-byte reference a leaf entry keeps: the page number's 32 bits
// little-endian, then the item number's low 16 bits. Page 0x00012345 with item 7 gives 45 23 01 00
// 07 00. Copying through an unsigned integer keeps a negative page number's bit pattern.
void StoreRecordReference(uint8_t* Reference, const TZDBPageItemID& RecordID) {
  uint32_t p;
  std::memcpy(&p, &RecordID.PageNo, 4);
  Reference[0] = static_cast<uint8_t>(p);
  Reference[1] = static_cast<uint8_t>(p >> 8);
  Reference[2] = static_cast<uint8_t>(p >> 16);
  Reference[3] = static_cast<uint8_t>(p >> 24);
  Reference[4] = static_cast<uint8_t>(RecordID.PageItemNo);
  Reference[5] = static_cast<uint8_t>(RecordID.PageItemNo >> 8);
}

// Reads the bytes back in the order StoreRecordReference writes them, so a stored reference loads
// as the same page and item.
TZDBPageItemID LoadRecordReference(const uint8_t* Reference) {
  const uint32_t p =
      static_cast<uint32_t>(Reference[0]) | static_cast<uint32_t>(Reference[1]) << 8 |
      static_cast<uint32_t>(Reference[2]) << 16 | static_cast<uint32_t>(Reference[3]) << 24;
  TZDBPageItemID id;
  std::memcpy(&id.PageNo, &p, 4);
  id.PageItemNo = static_cast<uint16_t>(Reference[4] | (Reference[5] << 8));
  return id;
}

namespace {

// Types whose values may be kept cut in keys: text and bytes, which end at a zero.
bool IsCuttableType(TZDBBaseFieldType t) { return IsBaseStringType(t) || t == bftBytes; }

// Both values are read through memcpy, so key bytes need no alignment. The result is -1, 0 or 1 by
// T's own order, signed or unsigned as T is.
template <typename T>
int32_t CompareAs(const uint8_t* a, const uint8_t* b) {
  T x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x < y ? -1 : (y < x ? 1 : 0);
}

}  // namespace

// Every part starts out comparing its whole value (length -1) with no stored size; Assign fills in
// the stored sizes.
void TZDBRecordKeyRef::SetPartCount(int32_t Value) {
  TZDBBTreeKeyRef::SetPartCount(Value);
  FCompareLengths.assign(Parts.size(), -1);
  FStoredSizes.assign(Parts.size(), 0);
}

// Each part's short and full offsets are the sum of the part sizes before it, in column order.
// Throws 20044 without table data or field manager, 20045 when there are no fields, 20043 for an
// unknown column and 20295 for a BLOB column. By the time of a throw, the part count and key sizes
// have already been reset.
void TZDBRecordKeyRef::Assign(const TZDBIndexDef& IndexDef, TZDBTableData* aTableData) {
  LTableData = aTableData;
  LRecordBuffer = nullptr;
  SetPartCount(IndexDef.ColumnCount());
  FCompareFieldCount = PartCount();
  FShortKeySize = 0;
  FFullKeySize = 0;
  if (aTableData == nullptr || aTableData->FieldManager() == nullptr)
    throw EZDBException(20044, "Pointer is nil");
  const TZDBFieldDefs& fields = aTableData->FieldManager()->FieldDefs();
  if (fields.Count() == 0) throw EZDBException(20045, "Pointer is nil");
  for (int32_t i = 0; i < PartCount(); ++i) {
    const TZDBIndexColumn& column = IndexDef.GetIndexColumn(i);
    TZDBKeyPart& part = Parts[i];
    part.OffsetInShortKeyBuffer = FShortKeySize;
    part.OffsetInFullKeyBuffer = FFullKeySize;
    const int32_t field_no = fields.GetDefNumberByName(column.FieldName);
    if (field_no < 0)
      throw EZDBException(20043, "Cannot find index field '%s'", {column.FieldName});
    const TZDBFieldDef* field = fields.GetFieldDef(field_no);
    if (field->IsBlob())
      throw EZDBException(
          20295,
          "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not supported yet, "
          "please use CAST(blob_field, string) function to convert BLOB field to a string "
          "expression before indexing.",
          {column.FieldName});
    part.OffsetInRecordBuffer = field->MemoryOffset();
    part.FieldNo = field_no;
    part.DataType = field->BaseFieldType();
    part.Descending = column.Descending;
    part.CaseInsensitive = column.CaseInsensitive;
    const int32_t data_size = field->MemoryDataSize();
    // One null flag byte plus the whole value as it lies in memory.
    part.FullSize = data_size + 1;
    // A column keeps a cut value when it asks for fewer bytes than the value has; a size of 0
    // or less asks for the whole value. Numbers, dates and the like are never cut.
    if (column.MaxIndexedSize > 0 && column.MaxIndexedSize < data_size &&
        IsCuttableType(field->BaseFieldType())) {
      // A 100-byte varchar indexed to 20 takes 1 flag byte, 20 stored bytes and 2 zero bytes, so
      // ShortSize is 23. A 16-bit text column asking for 21 bytes stores 20, so no half character
      // is kept.
      part.AddedSize = 2;
      part.ShortSize = column.MaxIndexedSize + 3;
      // 16-bit text keeps whole characters, so the two added zero bytes end it.
      FStoredSizes[i] = IsBaseWideStringType(field->BaseFieldType()) ? column.MaxIndexedSize & ~1
                                                                     : column.MaxIndexedSize;
    } else {
      part.AddedSize = 0;
      part.ShortSize = data_size + 1;
      FStoredSizes[i] = data_size;
    }
    FShortKeySize += part.ShortSize;
    FFullKeySize += part.FullSize;
  }
  FSingleInt32Key = false;
  FSingleInt32Descending = false;
  // One uncut 4-byte part (FullSize 5) of int32, date or time type lets every comparison skip the
  // part loop.
  if (PartCount() == 1 && Parts[0].AddedSize == 0 && Parts[0].FullSize == 5) {
    const auto type = static_cast<TZDBBaseFieldType>(Parts[0].DataType);
    FSingleInt32Key = type == bftSignedInt32 || type == bftDate || type == bftTime;
    FSingleInt32Descending = Parts[0].Descending;
  }
  // The record manager's buffer size is used when there is one, else the size from the field
  // definitions. FRecord gets at least 1 byte, so the allocation is never of size zero.
  FRecordSize = aTableData->RecordManager() ? aTableData->RecordManager()->RecordBufferSize() : 0;
  if (FRecordSize <= 0) FRecordSize = fields.GetMemoryRecordBufferSize();
  FFullKey1 = AllocFullKeyBuffer();
  FFullKey2 = AllocFullKeyBuffer();
  FRecord.reset(ZDBMemoryManager().AllocMem(FRecordSize > 0 ? FRecordSize : 1));
}

// A null part is flag 1 followed by zeros, so two nulls give identical bytes. RecordBuffer is
// remembered as the record behind this key, for a full-key comparison made without a first
// reference. It must therefore stay readable while such comparisons run.
void TZDBRecordKeyRef::MakeShortKeyFromRecordBuffer(const uint8_t* RecordBuffer,
                                                    uint8_t* KeyBuffer) {
  for (int32_t i = 0; i < PartCount(); ++i) {
    const TZDBKeyPart& part = Parts[i];
    uint8_t* p = KeyBuffer + part.OffsetInShortKeyBuffer;
    const int32_t room = part.ShortSize - 1;
    if (IsNullFlagSet(RecordBuffer, part.FieldNo)) {
      p[0] = 1;
      std::memset(p + 1, 0, static_cast<size_t>(room));
      continue;
    }
    p[0] = 0;
    const int32_t stored = FStoredSizes[i];
    const uint8_t* value = RecordBuffer + part.OffsetInRecordBuffer;
    // Numbers fill their part exactly: a copy of a known size, nothing to clear.
    if (stored == room && stored == 4) {
      std::memcpy(p + 1, value, 4);
    } else if (stored == room && stored == 8) {
      std::memcpy(p + 1, value, 8);
    } else {
      // Clearing first makes every byte past the stored size zero. This gives a cut part its two
      // ending zero bytes and ends shorter text in zeros.
      std::memset(p + 1, 0, static_cast<size_t>(room));
      std::memcpy(p + 1, value, static_cast<size_t>(stored));
    }
  }
  LRecordBuffer = RecordBuffer;
}

// Whole values, each behind its null flag; KeyBuffer must hold the full key size.
void TZDBRecordKeyRef::MakeFullKeyFromRecordBuffer(const uint8_t* RecordBuffer,
                                                   uint8_t* KeyBuffer) const {
  for (const TZDBKeyPart& part : Parts) {
    uint8_t* p = KeyBuffer + part.OffsetInFullKeyBuffer;
    if (IsNullFlagSet(RecordBuffer, part.FieldNo)) {
      p[0] = 1;
      std::memset(p + 1, 0, static_cast<size_t>(part.FullSize - 1));
    } else {
      p[0] = 0;
      std::memcpy(p + 1, RecordBuffer + part.OffsetInRecordBuffer,
                  static_cast<size_t>(part.FullSize - 1));
    }
  }
}

// Compares two non-null values of Size bytes. Length -1 compares the whole value; any other value
// is the partial length set by SetPartialCompare. Narrow text with no partial length goes through
// the stored-form collation over Size bytes. Results that fall through are folded to -1, 0 or 1.
int32_t TZDBRecordKeyRef::CompareValues(const TZDBKeyPart& Part, const uint8_t* Value1,
                                        const uint8_t* Value2, int32_t Size, int32_t Length) const {
  const auto type = static_cast<TZDBBaseFieldType>(Part.DataType);
  int c;
  switch (type) {
    case bftChar:
    case bftVarchar:
      if (Length < 0 && Size >= 0)
        return CollateCompareStored(reinterpret_cast<const char*>(Value1),
                                    reinterpret_cast<const char*>(Value2),
                                    static_cast<size_t>(Size), Part.CaseInsensitive);
      c = CollateCompare(AnsiTextOf(Value1, Size), AnsiTextOf(Value2, Size), Part.CaseInsensitive,
                         Length);
      break;
    case bftWideChar:
    case bftWideVarchar:
      c = CollateCompare(WideTextOf(Value1, Size), WideTextOf(Value2, Size), Part.CaseInsensitive,
                         Length);
      break;
    case bftSignedInt8:
      return CompareAs<int8_t>(Value1, Value2);
    case bftSignedInt16:
      return CompareAs<int16_t>(Value1, Value2);
    case bftSignedInt32:
    case bftDate:
    case bftTime:
      return CompareAs<int32_t>(Value1, Value2);
    case bftSignedInt64:
      return CompareAs<int64_t>(Value1, Value2);
    case bftUnsignedInt8:
      return CompareAs<uint8_t>(Value1, Value2);
    case bftUnsignedInt16:
      return CompareAs<uint16_t>(Value1, Value2);
    case bftUnsignedInt32:
      return CompareAs<uint32_t>(Value1, Value2);
    // The first 32-bit half decides, and the second breaks a tie.
    case bftDateTime: {
      const int32_t d = CompareAs<int32_t>(Value1, Value2);
      return d != 0 ? d : CompareAs<int32_t>(Value1 + 4, Value2 + 4);
    }
    case bftVarBytes:
      // No text rule applies to raw bytes: they order as unsigned bytes.
      c = std::memcmp(Value1, Value2, static_cast<size_t>(Size));
      break;
    default:
      return CompareValueDataInt(Value1, Size, Value2, Size, type, type, false, false, Length,
                                 Part.CaseInsensitive);
  }
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Whether a stored prefix may stand for a longer value. A zero byte within the stored bytes means
// the value ended before the cut, so the answer is false; wide text looks for a zero 16-bit unit
// at an even offset instead. With 20 stored bytes, "abc" then zeros gives false, while 20 non-zero
// bytes give true.
bool TZDBRecordKeyRef::MayBeCut(int32_t PartNo, const uint8_t* Value) const {
  const int32_t stored = FStoredSizes[PartNo];
  if (IsBaseWideStringType(static_cast<TZDBBaseFieldType>(Parts[PartNo].DataType))) {
    for (int32_t i = 0; i + 1 < stored; i += 2)
      if (Value[i] == 0 && Value[i + 1] == 0) return false;
    return true;
  }
  return std::memchr(Value, 0, static_cast<size_t>(stored)) == nullptr;
}

// Reads the record named by Reference into FRecord, replacing the one a previous call read, and
// makes its full key. Throws 20170 when the record cannot be read. FFullKeyReads counts the
// successful reads.
void TZDBRecordKeyRef::FullKeyOfReference(int32_t SessionID, const uint8_t* Reference,
                                          uint8_t* FullKey) {
  TZDBNavigationInfo nav;
  nav.GetRecordMode = grmCurrent;
  nav.RecordID = LoadRecordReference(Reference);
  nav.RecordBuffer = Bytes(FRecord);
  LTableData->RecordManager()->GetRecordBuffer(SessionID, nav);
  if (nav.GetRecordResult != grrOK) throw EZDBException(20170, "Cannot retrieve record for index");
  ++FFullKeyReads;
  MakeFullKeyFromRecordBuffer(Bytes(FRecord), FullKey);
}

// Side 1 comes from Reference1's record or, when Reference1 is null, from the buffer the last
// short key was made from; 20170 is thrown when there is neither. Side 2 always comes from
// Reference2. The whole full keys are compared, so later parts decide as well.
int32_t TZDBRecordKeyRef::CompareByFullKeys(int32_t SessionID, const uint8_t* Reference1,
                                            const uint8_t* Reference2) {
  if (Reference1 != nullptr) {
    FullKeyOfReference(SessionID, Reference1, Bytes(FFullKey1));
  } else {
    if (LRecordBuffer == nullptr) throw EZDBException(20170, "Cannot retrieve record for index");
    MakeFullKeyFromRecordBuffer(LRecordBuffer, Bytes(FFullKey1));
  }
  FullKeyOfReference(SessionID, Reference2, Bytes(FFullKey2));
  return CompareFullKeys(Bytes(FFullKey1), Bytes(FFullKey2));
}

// Parts are compared in order up to the compare field count. A null sorts before any value, and a
// descending part flips the result, nulls included. When MayUseFullKeys is false, a tie on a cut
// part ends the comparison as equal, and later parts are not looked at.
int32_t TZDBRecordKeyRef::CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2,
                                           bool MayUseFullKeys, int32_t SessionID,
                                           const uint8_t* Reference1, const uint8_t* Reference2) {
  if (IsSingleInt32Key()) return CompareSingleInt32Keys(KeyBuffer1, KeyBuffer2);
  const int32_t count = std::min(FCompareFieldCount, PartCount());
  for (int32_t i = 0; i < count; ++i) {
    const TZDBKeyPart& part = Parts[i];
    const uint8_t* p1 = KeyBuffer1 + part.OffsetInShortKeyBuffer;
    const uint8_t* p2 = KeyBuffer2 + part.OffsetInShortKeyBuffer;
    const bool null1 = p1[0] != 0;
    const bool null2 = p2[0] != 0;
    int32_t c;
    if (null1 || null2) {
      c = null1 && null2 ? 0 : (null1 ? -1 : 1);
    } else {
      // Any partial length is capped at the part's short size less its added bytes.
      const int32_t length = FCompareLengths[i] < 0
                                 ? -1
                                 : std::min(FCompareLengths[i], part.ShortSize - part.AddedSize);
      c = CompareValues(part, p1 + 1, p2 + 1, part.ShortSize - 1, length);
      if (c == 0 && part.AddedSize != 0) {
        // The stored prefixes tie; the values themselves may still differ past the cut.
        if (!MayUseFullKeys) return 0;
        const bool wide = IsBaseWideStringType(static_cast<TZDBBaseFieldType>(part.DataType));
        const int32_t stored_chars = wide ? FStoredSizes[i] / 2 : FStoredSizes[i];
        // A partial length within the stored characters needs only the prefix. For example,
        // searching 5 characters against 20 stored reads no record. Length -1 never counts as
        // deciding.
        const bool prefix_decides = length >= 0 && length <= stored_chars;
        // When neither value fills its stored bytes, the tie is between whole values. Records are
        // read only when both may run past the cut and a second reference exists. Two 30-character
        // values equal in their first 20 characters take this path.
        if (Reference2 != nullptr && !prefix_decides &&
            (MayBeCut(i, p1 + 1) || MayBeCut(i, p2 + 1)))
          return CompareByFullKeys(SessionID, Reference1, Reference2);
        // The tie stands, and the next part is compared.
        continue;
      }
    }
    if (part.Descending) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

// The same order over full keys: whole values, with no cut handling and no record reads.
int32_t TZDBRecordKeyRef::CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) {
  const int32_t count = std::min(FCompareFieldCount, PartCount());
  for (int32_t i = 0; i < count; ++i) {
    const TZDBKeyPart& part = Parts[i];
    const uint8_t* p1 = KeyBuffer1 + part.OffsetInFullKeyBuffer;
    const uint8_t* p2 = KeyBuffer2 + part.OffsetInFullKeyBuffer;
    const bool null1 = p1[0] != 0;
    const bool null2 = p2[0] != 0;
    int32_t c;
    if (null1 || null2) {
      c = null1 && null2 ? 0 : (null1 ? -1 : 1);
    } else {
      c = CompareValues(part, p1 + 1, p2 + 1, part.FullSize - 1, FCompareLengths[i]);
    }
    if (part.Descending) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

// The same order, read directly from two record buffers without building keys.
int32_t TZDBRecordKeyRef::CompareRecordBuffers(const uint8_t* RecordBuffer1,
                                               const uint8_t* RecordBuffer2) const {
  if (IsSingleInt32Key()) {
    // The one integer column, read where it lies in both records.
    const TZDBKeyPart& part = Parts[0];
    const bool null1 = IsNullFlagSet(RecordBuffer1, part.FieldNo);
    const bool null2 = IsNullFlagSet(RecordBuffer2, part.FieldNo);
    int32_t c;
    if (null1 || null2) {
      c = null1 && null2 ? 0 : (null1 ? -1 : 1);
    } else {
      int32_t x, y;
      std::memcpy(&x, RecordBuffer1 + part.OffsetInRecordBuffer, sizeof x);
      std::memcpy(&y, RecordBuffer2 + part.OffsetInRecordBuffer, sizeof y);
      c = x < y ? -1 : (y < x ? 1 : 0);
    }
    return part.Descending ? -c : c;
  }
  const int32_t count = std::min(FCompareFieldCount, PartCount());
  for (int32_t i = 0; i < count; ++i) {
    const TZDBKeyPart& part = Parts[i];
    const bool null1 = IsNullFlagSet(RecordBuffer1, part.FieldNo);
    const bool null2 = IsNullFlagSet(RecordBuffer2, part.FieldNo);
    int32_t c;
    if (null1 || null2) {
      c = null1 && null2 ? 0 : (null1 ? -1 : 1);
    } else {
      c = CompareValues(part, RecordBuffer1 + part.OffsetInRecordBuffer,
                        RecordBuffer2 + part.OffsetInRecordBuffer, part.FullSize - 1,
                        FCompareLengths[i]);
    }
    if (part.Descending) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

// A non-null string part of the search record gets its value's text length as its compare length.
// A search for "Sm" gives 2, so "Smith" compares as equal. Every other part, and every part when
// PartialCompare is false or RecordBuffer is null, gets -1. The lengths apply to every comparison
// until they are reset.
void TZDBRecordKeyRef::SetPartialCompare(const uint8_t* RecordBuffer, bool PartialCompare) {
  for (int32_t i = 0; i < PartCount(); ++i) {
    const TZDBKeyPart& part = Parts[i];
    const auto type = static_cast<TZDBBaseFieldType>(part.DataType);
    if (PartialCompare && RecordBuffer != nullptr && !IsNullFlagSet(RecordBuffer, part.FieldNo) &&
        IsBaseStringType(type)) {
      const uint8_t* v = RecordBuffer + part.OffsetInRecordBuffer;
      const int32_t size = part.FullSize - 1;
      FCompareLengths[i] = IsBaseWideStringType(type)
                               ? static_cast<int32_t>(WideTextOf(v, size).size())
                               : static_cast<int32_t>(AnsiTextOf(v, size).size());
    } else {
      FCompareLengths[i] = -1;
    }
  }
}

// All parts go back to comparing whole values.
void TZDBRecordKeyRef::ResetPartialCompare() {
  std::fill(FCompareLengths.begin(), FCompareLengths.end(), -1);
}

}  // namespace veltra
