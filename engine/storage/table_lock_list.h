// TZDBTableLockList: the table and record locks one session holds, as the lock manager keeps
// them in memory: per table (named by its locks file's first page) and kind, a count and
// whether the session holds the physical lock byte or is covered by a stronger lock it
// holds. Record locks are items of kind ltU carrying the locked record. Owned by the lock
// manager, one per session slot; used under the manager's critical section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/storage/lock_type.h"
#include "engine/storage/page_header.h"

namespace veltra {

struct TZDBTableLockItem {
  TZDBLockType LockType = ltIS;
  int32_t LocksFilePageNo = -1;
  int32_t Count = 0;
  bool HasPhysicalLock = false;
  bool IsXIRWAfterSIRWAllowed = false;
  // ltU items: the record the session locks (written into the locks file's slot whenever the
  // lock becomes physical).
  TZDBPageItemID RecordID;

  friend bool operator==(const TZDBTableLockItem&, const TZDBTableLockItem&) = default;
};

class TZDBTableLockList {
 public:
  TZDBTableLockList() = default;
  TZDBTableLockList(const TZDBTableLockList&) = delete;
  TZDBTableLockList& operator=(const TZDBTableLockList&) = delete;

  // Counts one more lock of an existing item of the kind and table (its flags stay), or
  // appends an item with count 1.
  void AddLock(TZDBLockType lock_type, int32_t locks_file_page_no, bool has_physical_lock,
               bool is_xirw_after_sirw_allowed, const TZDBPageItemID& record_id = {});
  // Counts one lock less; when the count reaches 0, or `ignore_count` is set, removes the
  // item and sets `has_physical_lock` to its flag (else to false). 20202 when there is no
  // such item.
  void RemoveLock(TZDBLockType lock_type, int32_t locks_file_page_no, bool& has_physical_lock,
                  bool ignore_count);
  // Puts an item removed by RemoveLock back at `index` (clamped), exactly as it was.
  void RestoreLock(size_t index, const TZDBTableLockItem& item);
  // Index of the item of the kind and table, -1 when none.
  int FindLock(TZDBLockType lock_type, int32_t locks_file_page_no) const;
  bool LockExists(TZDBLockType lock_type, int32_t locks_file_page_no) const;
  // The same, also requiring the item's XIRW-after-SIRW flag to be `is_xirw_after_sirw_allowed`.
  bool LockExists(TZDBLockType lock_type, int32_t locks_file_page_no,
                  bool is_xirw_after_sirw_allowed) const;
  // Whether the session holds, on the table, a table lock of another kind at least as strong
  // as `lock_type`. Record lock items (ltU) never count: a record lock is released on its own
  // and cannot keep a table lock in force.
  bool StrongerLockExists(TZDBLockType lock_type, int32_t locks_file_page_no) const;
  void SetPhysicalLock(size_t item_no);
  // The item has no physical lock and `lock_type` is at least as strong as its kind.
  bool IsWeakerNonPhysicalLock(size_t item_no, TZDBLockType lock_type) const;
  // Raises 20201 when the list still holds items.
  void CheckNoLocks() const;

  const std::vector<TZDBTableLockItem>& Items() const { return FLockList; }
  size_t Count() const { return FLockList.size(); }
  const TZDBTableLockItem& Item(size_t item_no) const { return FLockList.at(item_no); }

 private:
  std::vector<TZDBTableLockItem> FLockList;
};

}  // namespace veltra
