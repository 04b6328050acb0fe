/*
 * Operations on TZDBKeyPath's fixed array of per-level items: copying, growing and shrinking the
 * path, comparing two paths into one tree, and turning a position into numbers. Count bounds the
 * items in use and ItemNo the level being worked on. Each loop and index here is held to
 * kMaxLevels, so an out-of-range Count or ItemNo either raises 20036 or stops at the array's end.
 * The bitmap numbering and FillItemsByBitmapRecNo carry entry numbers only; page numbers cannot be
 * recovered from the number.
 */
#include "engine/index/key_path.h"

#include <algorithm>

#include "engine/core/zdb_exception.h"

namespace veltra {

void TZDBKeyPath::Assign(const TZDBKeyPath& aKeyPath) {
  if (&aKeyPath == this) return;
  // The levels in use (and the one a walk may be working on); the rest are never read.
  const int32_t used = std::clamp(std::max(aKeyPath.Count, aKeyPath.ItemNo + 1), 0, kMaxLevels);
  for (int32_t i = 0; i < used; ++i) Items[i] = aKeyPath.Items[i];
  Count = aKeyPath.Count;
  ItemNo = aKeyPath.ItemNo;
  PositionType = aKeyPath.PositionType;
  IndexState = aKeyPath.IndexState;
}

void TZDBKeyPath::AddItem(int32_t aPageNo, int32_t aEntryNo, int32_t aEntryCount) {
  if (ItemNo < 0 || ItemNo >= kMaxLevels)
    throw EZDBException(20036, "Index error: index tree deeper than %d levels", {kMaxLevels});
  Items[ItemNo].PageNo = aPageNo;
  Items[ItemNo].EntryNo = aEntryNo;
  Items[ItemNo].EntryCount = aEntryCount;
  ++ItemNo;
  ++Count;
}

void TZDBKeyPath::DeleteLastItem() {
  // Each value drops only while positive, so on an empty path both stay at 0.
  if (Count > 0) --Count;
  if (ItemNo > 0) --ItemNo;
}

bool TZDBKeyPath::PageExists(int32_t aPageNo) const {
  for (int32_t i = 0; i < Count && i < kMaxLevels; ++i)
    if (Items[i].PageNo == aPageNo) return true;
  return false;
}

int32_t TZDBKeyPath::Compare(const TZDBKeyPath& aKeyPath) const {
  // Depth is checked first, then pages level by level; the first level whose entries differ
  // decides. Entries (0, 2, 5) against (0, 3, 1) give -1 at level 1.
  if (Count != aKeyPath.Count) throw EZDBException(20051, "Invalid index key path");
  for (int32_t i = 0; i < Count && i < kMaxLevels; ++i) {
    if (Items[i].PageNo != aKeyPath.Items[i].PageNo)
      throw EZDBException(20052, "Invalid index key path");
    if (Items[i].EntryNo != aKeyPath.Items[i].EntryNo)
      return Items[i].EntryNo < aKeyPath.Items[i].EntryNo ? -1 : 1;
  }
  return 0;
}

int32_t TZDBKeyPath::CurrentPageNo() const {
  if (ItemNo < 0 || ItemNo >= kMaxLevels)
    throw EZDBException(20036, "Index error: index tree deeper than %d levels", {kMaxLevels});
  return Items[ItemNo].PageNo;
}

void TZDBKeyPath::SetCurrentPageNo(int32_t aPageNo) {
  if (ItemNo < 0 || ItemNo >= kMaxLevels)
    throw EZDBException(20036, "Index error: index tree deeper than %d levels", {kMaxLevels});
  Items[ItemNo].PageNo = aPageNo;
}

double TZDBKeyPath::GetApproxRecNoInPercents() const {
  // a is the product of the entry counts below each level, so deeper levels weigh less. For
  // entries 1 of 4 and 2 of 5: b = 2 + 1*5 = 7, a = 20, giving 0.35. Any EntryCount of 0 makes the
  // result 0.
  double a = 1.0;
  double b = 0.0;
  for (int32_t i = (Count < kMaxLevels ? Count : kMaxLevels) - 1; i >= 0; --i) {
    b += Items[i].EntryNo * a;
    a *= Items[i].EntryCount;
  }
  return a == 0.0 ? 0.0 : b / a;
}

int64_t TZDBKeyPath::GetBitmapRecNoByIndexPosition(int32_t MaxEntriesPerPage) const {
  // Digits are EntryNo + 1, so digit 0 never occurs and paths of different depth get different
  // numbers: with base 10, (0) gives 1 and (0, 0) gives 11, and entries 0 then 4 give 15.
  const int64_t base = static_cast<int64_t>(MaxEntriesPerPage) + 1;
  int64_t result = 0;
  for (int32_t i = 0; i < Count && i < kMaxLevels; ++i) {
    int64_t digit = static_cast<int64_t>(Items[i].EntryNo) + 1;
    // A digit outside 1 to MaxEntriesPerPage, a base below 2, or overflow of the signed 64-bit
    // multiply or add raises 20046.
    if (base < 2 || digit < 0 || digit >= base || __builtin_mul_overflow(result, base, &result) ||
        __builtin_add_overflow(result, digit, &result))
      throw EZDBException(20046, "Index error: position %d cannot be numbered in base %d",
                          {Items[i].EntryNo, base});
  }
  return result;
}

void TZDBKeyPath::FillItemsByBitmapRecNo(int64_t RecordNo, int32_t MaxEntriesPerPage) {
  Clear();
  const int64_t base = static_cast<int64_t>(MaxEntriesPerPage) + 1;
  // A number of zero or below, or a base below 2, leaves the path empty.
  if (RecordNo <= 0 || base < 2) return;
  int32_t digits = 0;
  // The digits are counted first, so the depth is checked before any item is written: 15 in base
  // 10 has 2 digits.
  for (int64_t v = RecordNo; v > 0; v /= base) ++digits;
  if (digits > kMaxLevels)
    throw EZDBException(20036, "Index error: index tree deeper than %d levels", {kMaxLevels});
  Count = digits;
  int64_t v = RecordNo;
  // Items are filled from the deepest level up: 15 in base 10 gives item 1 EntryNo 5 - 1 = 4 and
  // item 0 EntryNo 0.
  for (int32_t i = digits - 1; i >= 0; --i) {
    Items[i].PageNo = -1;
    Items[i].EntryNo = static_cast<int32_t>(v % base) - 1;
    Items[i].EntryCount = 0;
    v /= base;
  }
  ItemNo = 0;
}

}  // namespace veltra
