// TZDBRecordKeyRef: the keys of a record index. A key is made from a record buffer: per index
// column a null-flag byte (1 = NULL) and the column's value bytes as in the record, or, when
// the column keeps fewer bytes in keys (MaxIndexedSize), that many bytes followed by two zero
// bytes. Keys compare column by column with the engine's value comparison (text through the
// collation module, so the order is the same on every machine): NULL first (last in a
// descending column), two NULLs equal. When two stored prefixes tie and either may have been
// cut, the full values are taken from the records (read through the table's record manager)
// so that order and uniqueness are exact. Owned by its index; its temporary settings
// (compared column count, partial lengths, the last record buffer) live for one operation
// under the database lock.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/memory_manager.h"
#include "engine/index/btree_key_ref.h"
#include "engine/storage/page_header.h"
#include "engine/tables/record_layout.h"

namespace veltra {

class TZDBTableData;
class TZDBIndexDef;

// Bytes of a record reference in a leaf entry: the record identifier's page number (32-bit)
// and item number (16-bit), little-endian.
inline constexpr uint16_t kRecordReferenceSize = 6;
void StoreRecordReference(uint8_t* Reference, const TZDBPageItemID& RecordID);
TZDBPageItemID LoadRecordReference(const uint8_t* Reference);

class TZDBRecordKeyRef : public TZDBBTreeKeyRef {
 public:
  TZDBRecordKeyRef() = default;

  void SetPartCount(int32_t Value) override;

  // Builds the parts from the index definition and the table's fields. A table without field
  // manager raises 20044, without field definitions 20045; a column naming no field 20043; a
  // BLOB column 20295.
  void Assign(const TZDBIndexDef& IndexDef, TZDBTableData* aTableData);

  // KeyBuffer holds ShortKeySize / FullKeySize bytes. Making a short key remembers the record
  // buffer (LRecordBuffer), which stands in for the record of a key without a reference.
  void MakeShortKeyFromRecordBuffer(const uint8_t* RecordBuffer, uint8_t* KeyBuffer);
  void MakeFullKeyFromRecordBuffer(const uint8_t* RecordBuffer, uint8_t* KeyBuffer) const;

  int32_t CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2,
                           bool MayUseFullKeys, int32_t SessionID, const uint8_t* Reference1,
                           const uint8_t* Reference2) override;
  int32_t CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) override;
  // The same order as comparing the full keys made from two record buffers, read from the
  // records' value areas without building the keys.
  int32_t CompareRecordBuffers(const uint8_t* RecordBuffer1, const uint8_t* RecordBuffer2) const;

  // True when every part of the key has the same null flag in both records and, where not
  // NULL, the same value bytes: the keys made from them are then equal, and no comparison is
  // needed. False says nothing (equal texts may differ in the bytes after their end).
  bool SameKeyBytes(const uint8_t* RecordBuffer1, const uint8_t* RecordBuffer2) const {
    for (const TZDBKeyPart& part : Parts) {
      const bool null1 = IsNullFlagSet(RecordBuffer1, part.FieldNo);
      if (null1 != IsNullFlagSet(RecordBuffer2, part.FieldNo)) return false;
      if (null1) continue;
      if (!SameValueBytes(RecordBuffer1 + part.OffsetInRecordBuffer,
                          RecordBuffer2 + part.OffsetInRecordBuffer, part.FullSize - 1))
        return false;
    }
    return true;
  }

  // With PartialCompare, every non-NULL string column of RecordBuffer compares only as many
  // characters as its value there has; every other column (and all of them without
  // PartialCompare) compares whole values.
  void SetPartialCompare(const uint8_t* RecordBuffer, bool PartialCompare);
  void ResetPartialCompare();

  const uint8_t* RecordBuffer() const { return LRecordBuffer; }
  void SetRecordBuffer(const uint8_t* RecordBuffer) { LRecordBuffer = RecordBuffer; }
  TZDBTableData* TableData() const { return LTableData; }
  const std::vector<int32_t>& CompareLengths() const { return FCompareLengths; }
  // Records read to resolve ties of cut prefixes (for tests and diagnostics).
  int64_t FullKeyReads() const { return FFullKeyReads; }

 private:
  // Compares one part's values (neither NULL); `size` is the bytes of each value area.
  int32_t CompareValues(const TZDBKeyPart& Part, const uint8_t* Value1, const uint8_t* Value2,
                        int32_t Size, int32_t Length) const;
  // True when the part's stored prefix holds no end of text, i.e. the value may go on.
  bool MayBeCut(int32_t PartNo, const uint8_t* Value) const;
  // Full key of the record a reference names (20170 when it cannot be read).
  void FullKeyOfReference(int32_t SessionID, const uint8_t* Reference, uint8_t* FullKey);
  int32_t CompareByFullKeys(int32_t SessionID, const uint8_t* Reference1,
                            const uint8_t* Reference2);

  const uint8_t* LRecordBuffer = nullptr;
  TZDBTableData* LTableData = nullptr;
  std::vector<int32_t> FCompareLengths;
  // Value bytes a short key keeps of each part (whole characters for 16-bit text).
  std::vector<int32_t> FStoredSizes;
  ZDBMemPtr FFullKey1;
  ZDBMemPtr FFullKey2;
  ZDBMemPtr FRecord;
  int32_t FRecordSize = 0;
  int64_t FFullKeyReads = 0;
};

}  // namespace veltra
