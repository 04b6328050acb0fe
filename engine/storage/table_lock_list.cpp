/*
 * Keeps one session's locks as a vector of items, each keyed by lock kind and locks-file first
 * page. AddLock counts repeated requests on one item, and RemoveLock counts them down and erases
 * the item at zero. RestoreLock puts back an erased item. Every lookup is a linear scan through
 * FindLock.
 */
#include "engine/storage/table_lock_list.h"

#include <algorithm>

#include "engine/core/zdb_exception.h"

namespace veltra {

void TZDBTableLockList::AddLock(TZDBLockType lock_type, int32_t locks_file_page_no,
                                bool has_physical_lock, bool is_xirw_after_sirw_allowed,
                                const TZDBPageItemID& record_id) {
  // A repeat of a kind and table only raises the count: the flags and record identifier passed
  // this time are not stored.
  const int i = FindLock(lock_type, locks_file_page_no);
  if (i >= 0) {
    ++FLockList[static_cast<size_t>(i)].Count;
    return;
  }
  TZDBTableLockItem item;
  item.LockType = lock_type;
  item.LocksFilePageNo = locks_file_page_no;
  item.Count = 1;
  item.HasPhysicalLock = has_physical_lock;
  item.IsXIRWAfterSIRWAllowed = is_xirw_after_sirw_allowed;
  item.RecordID = record_id;
  FLockList.push_back(item);
}

void TZDBTableLockList::RemoveLock(TZDBLockType lock_type, int32_t locks_file_page_no,
                                   bool& has_physical_lock, bool ignore_count) {
  const int i = FindLock(lock_type, locks_file_page_no);
  if (i < 0) throw EZDBException(20202, "Cannot remove table lock. Lock not found");
  TZDBTableLockItem& item = FLockList[static_cast<size_t>(i)];
  // Example: a count of 2 becomes 1, the item stays and false is reported. A count of 1 becomes 0,
  // so the item goes and its physical flag is reported. With ignore_count the item goes whatever
  // its count.
  --item.Count;
  if (item.Count <= 0 || ignore_count) {
    has_physical_lock = item.HasPhysicalLock;
    // Erasing shifts every later item down by one index, so indexes taken before this call no
    // longer match those items.
    FLockList.erase(FLockList.begin() + i);
  } else {
    has_physical_lock = false;
  }
}

void TZDBTableLockList::RestoreLock(size_t index, const TZDBTableLockItem& item) {
  // An index past the end is clamped to Count(), so the item is appended rather than inserted out
  // of range.
  FLockList.insert(FLockList.begin() + static_cast<std::ptrdiff_t>(std::min(index, Count())), item);
}

int TZDBTableLockList::FindLock(TZDBLockType lock_type, int32_t locks_file_page_no) const {
  for (size_t i = 0; i < FLockList.size(); ++i) {
    // AddLock never creates a second item for one kind and table, so the first match is the only
    // one.
    if (FLockList[i].LockType == lock_type && FLockList[i].LocksFilePageNo == locks_file_page_no) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool TZDBTableLockList::LockExists(TZDBLockType lock_type, int32_t locks_file_page_no) const {
  return FindLock(lock_type, locks_file_page_no) >= 0;
}

bool TZDBTableLockList::LockExists(TZDBLockType lock_type, int32_t locks_file_page_no,
                                   bool is_xirw_after_sirw_allowed) const {
  const int i = FindLock(lock_type, locks_file_page_no);
  return i >= 0 &&
         FLockList[static_cast<size_t>(i)].IsXIRWAfterSIRWAllowed == is_xirw_after_sirw_allowed;
}

bool TZDBTableLockList::StrongerLockExists(TZDBLockType lock_type,
                                           int32_t locks_file_page_no) const {
  for (const auto& item : FLockList) {
    // Items of other tables, of the same kind, and record items are skipped, so only other
    // table-lock kinds on this table are compared.
    if (item.LocksFilePageNo != locks_file_page_no || item.LockType == lock_type ||
        item.LockType == ltU) {
      continue;
    }
    if (ZDBLockAtLeastAsStrong(item.LockType, lock_type)) return true;
  }
  return false;
}

void TZDBTableLockList::SetPhysicalLock(size_t item_no) {
  // at() throws std::out_of_range for an item number at or past Count().
  FLockList.at(item_no).HasPhysicalLock = true;
}

bool TZDBTableLockList::IsWeakerNonPhysicalLock(size_t item_no, TZDBLockType lock_type) const {
  const TZDBTableLockItem& item = FLockList.at(item_no);
  // True only when the item lacks its physical byte and the asked kind dominates the item's kind.
  return !item.HasPhysicalLock && ZDBLockAtLeastAsStrong(lock_type, item.LockType);
}

void TZDBTableLockList::CheckNoLocks() const {
  if (!FLockList.empty()) throw EZDBException(20201, "Some table locks still exist");
}

}  // namespace veltra
