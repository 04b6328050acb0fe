// TZDBBTreeKeyRef: what a B-tree needs to know about its keys and references: their sizes and
// how two keys compare. The tree itself treats keys and references as opaque bytes; its owner
// (a record index, a page index) derives from this class and supplies the comparisons. Owned by
// the index object that uses it; not thread-safe (callers hold the database lock).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/memory_manager.h"
#include "platform/os/endian.h"

namespace veltra {

// One part (column) of a key.
struct TZDBKeyPart {
  int32_t OffsetInShortKeyBuffer = 0;
  int32_t OffsetInFullKeyBuffer = 0;
  int32_t OffsetInRecordBuffer = 0;
  int32_t FieldNo = 0;
  int32_t ShortSize = 0;  // bytes in a short key, null-flag byte included
  int32_t FullSize = 0;   // bytes in a full key, null-flag byte included
  int32_t AddedSize = 0;  // 2 when the part is stored truncated in short keys
  uint8_t DataType = 0;   // base field type of the column
  bool Descending = false;
  bool CaseInsensitive = false;
};

// Owner of a key buffer taken from the engine memory manager.
using TZDBKeyBuffer = ZDBMemPtr;

class TZDBBTreeKeyRef {
 public:
  TZDBBTreeKeyRef() = default;
  TZDBBTreeKeyRef(const TZDBBTreeKeyRef&) = delete;
  TZDBBTreeKeyRef& operator=(const TZDBBTreeKeyRef&) = delete;
  virtual ~TZDBBTreeKeyRef() = default;

  int32_t PartCount() const { return static_cast<int32_t>(Parts.size()); }
  virtual void SetPartCount(int32_t value) { Parts.resize(value < 0 ? 0 : value); }

  // Compares two keys as stored in index pages (negative, zero, positive). A comparison that
  // cannot be decided on the stored bytes alone may use the full keys of the referenced
  // records when MayUseFullKeys is set; references may be null.
  virtual int32_t CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2,
                                   bool MayUseFullKeys, int32_t SessionID,
                                   const uint8_t* Reference1, const uint8_t* Reference2) = 0;
  virtual int32_t CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) = 0;

  // A key of one 32-bit signed integer column orders as that integer: the tree compares such
  // keys inline instead of through CompareShortKeys, which answers the same. With a null flag
  // the key is a null-flag byte (1 = NULL, first in the order) and the value as stored in
  // memory; without, the value alone, little-endian.
  bool IsSingleInt32Key() const { return FSingleInt32Key && FCompareFieldCount > 0; }
  int32_t CompareSingleInt32Keys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) const {
    if (!FSingleInt32NullFlag) {
      const int32_t x = LoadI32(KeyBuffer1);
      const int32_t y = LoadI32(KeyBuffer2);
      return FSingleInt32Descending ? (y < x ? -1 : (x < y ? 1 : 0))
                                    : (x < y ? -1 : (y < x ? 1 : 0));
    }
    int32_t c;
    if ((KeyBuffer1[0] | KeyBuffer2[0]) != 0) {
      c = KeyBuffer1[0] != 0 && KeyBuffer2[0] != 0 ? 0 : (KeyBuffer1[0] != 0 ? -1 : 1);
    } else {
      int32_t x, y;
      std::memcpy(&x, KeyBuffer1 + 1, sizeof x);
      std::memcpy(&y, KeyBuffer2 + 1, sizeof y);
      c = x < y ? -1 : (y < x ? 1 : 0);
    }
    return FSingleInt32Descending ? -c : c;
  }

  // Where a single-integer key lies in the order CompareSingleInt32Keys gives: two keys
  // compare as their ranks do (NULL below every value, the order turned for a descending key).
  int64_t SingleInt32Rank(const uint8_t* KeyBuffer) const {
    int64_t base;
    if (!FSingleInt32NullFlag) {
      base = LoadI32(KeyBuffer);
    } else if (KeyBuffer[0] != 0) {
      base = -(int64_t{1} << 33);
    } else {
      int32_t x;
      std::memcpy(&x, KeyBuffer + 1, sizeof x);
      base = x;
    }
    return FSingleInt32Descending ? -base : base;
  }

  int32_t ShortKeySize() const { return FShortKeySize; }
  int32_t FullKeySize() const { return FFullKeySize; }
  uint16_t ReferenceSize() const { return FReferenceSize; }
  void SetReferenceSize(uint16_t value) { FReferenceSize = value; }
  bool KeyIsReference() const { return FKeyIsReference; }
  int32_t CompareFieldCount() const { return FCompareFieldCount; }
  void SetCompareFieldCount(int32_t value) { FCompareFieldCount = value; }
  // The tree splits the last page of a level unevenly when an entry is added at its end (the
  // page keeps all but that entry), so keys that arrive in ascending order fill their pages.
  // Off by default: the tree then always splits in the middle.
  bool FillsAppendedPages() const { return FFillsAppendedPages; }
  void SetFillsAppendedPages(bool value) { FFillsAppendedPages = value; }

  // Zero-filled buffers of ShortKeySize / FullKeySize bytes (at least one byte).
  TZDBKeyBuffer AllocShortKeyBuffer() const;
  TZDBKeyBuffer AllocFullKeyBuffer() const;
  static void FreeAndNilKeyBuffer(TZDBKeyBuffer& Buffer) { Buffer.reset(); }

  // Orders two references: 6-byte references are record identifiers (signed 32-bit page
  // number, then unsigned 16-bit item number); any other size compares as unsigned bytes.
  // Answers -1, 0 or 1.
  static int32_t CompareReferences(const uint8_t* Reference1, const uint8_t* Reference2,
                                   uint16_t Size);

  std::vector<TZDBKeyPart> Parts;

 protected:
  int32_t FShortKeySize = 0;
  int32_t FFullKeySize = 0;
  uint16_t FReferenceSize = 0;
  bool FKeyIsReference = false;
  int32_t FCompareFieldCount = 0;
  bool FFillsAppendedPages = false;
  // Set by the owner when its keys have the shape IsSingleInt32Key describes.
  bool FSingleInt32Key = false;
  bool FSingleInt32NullFlag = true;
  bool FSingleInt32Descending = false;
};

}  // namespace veltra
