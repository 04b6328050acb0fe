// TZDBKeyPath: a position in a B-tree, one item (page, entry, entry count) per level from the
// root down. Created and owned by whoever asks for a position; it names pages by number only,
// so it outlives the pages it names and goes stale when the tree changes (its users
// revalidate it). Also numbers positions for index-ordered record bitmaps.
#pragma once

#include <cstdint>

namespace veltra {

struct TZDBKeyPathItem {
  int32_t PageNo = -1;
  int32_t EntryNo = 0;     // 0-based entry within that page
  int32_t EntryCount = 0;  // the page's entry count when the item was recorded
};

enum TZDBKeyPathPosition { kppUnknown, kppOnKey, kppBeforeKey, kppAfterKey, kppBOF, kppEOF };

class TZDBKeyPath {
 public:
  // A tree has at most this many levels; a deeper descent means a damaged tree.
  static constexpr int32_t kMaxLevels = 32;

  TZDBKeyPathItem Items[kMaxLevels];
  int32_t Count = 0;   // items in use; item 0 is the root
  int32_t ItemNo = 0;  // the current level; after a descent it equals Count
  TZDBKeyPathPosition PositionType = kppUnknown;
  int32_t IndexState = 0;

  void Clear() {
    Count = 0;
    ItemNo = 0;
  }
  void Assign(const TZDBKeyPath& aKeyPath);
  // Stores the item at ItemNo, then ItemNo and Count grow by one. A 33rd level raises 20036.
  void AddItem(int32_t aPageNo, int32_t aEntryNo, int32_t aEntryCount);
  void DeleteLastItem();
  void IncLevel() { ++ItemNo; }
  void DecLevel() { --ItemNo; }
  bool PageExists(int32_t aPageNo) const;
  // Orders two paths into the same tree by entry numbers: -1, 0, 1. Paths of different depth
  // raise 20051, different pages on one level 20052.
  int32_t Compare(const TZDBKeyPath& aKeyPath) const;

  // PageNo of Items[ItemNo]; reading or writing outside the items raises 20036.
  int32_t CurrentPageNo() const;
  void SetCurrentPageNo(int32_t aPageNo);

  // The position as a fraction in [0, 1): entry numbers read as digits of mixed radix
  // (the entry counts), the root most significant.
  double GetApproxRecNoInPercents() const;
  // The position as a number whose digits in base MaxEntriesPerPage + 1 are EntryNo + 1 of each
  // level, root most significant (the bit number of an index-ordered record bitmap). A number
  // that does not fit 63 bits raises 20046.
  int64_t GetBitmapRecNoByIndexPosition(int32_t MaxEntriesPerPage) const;
  // The inverse: entry numbers from the digits of RecordNo; PageNo -1, EntryCount 0, ItemNo 0.
  void FillItemsByBitmapRecNo(int64_t RecordNo, int32_t MaxEntriesPerPage);
};

}  // namespace veltra
