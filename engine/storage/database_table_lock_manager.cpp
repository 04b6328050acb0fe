#include "engine/storage/database_table_lock_manager.h"

#include <random>

#include "engine/core/scope_guard.h"
#include "engine/core/zdb_exception.h"
#include "engine/storage/database_file.h"
#include "engine/storage/disk_page_manager.h"
#include "platform/os/env.h"

namespace veltra {

// NOTES ON THE DESIGN OF THE LOCKS
//
// 1. In a process two locks guard a database, always taken in this order: the database's
//    lock (TZDBDatabaseData::CSect, one recursive mutex for every table of the database: record
//    counts, indexes, BLOBs, navigation, the list of tables), then this manager's FCSect (the
//    per-session lists of table and record locks). Above both, the components' session lock
//    (ZDBSessionCSect) and the local database list's lock are taken before the database's.
// 2. No thread sleeps holding FCSect or the database's lock: every retry loop here (LockTable,
//    UnlockTable, LockRecord) leaves every level of both through SleepOutsideSection and takes
//    them again, so other threads of the process move on (and can release what the sleeper
//    waits for) while one waits. After a sleep the loops look at the session's lock list
//    again, since another thread of the same session may have changed it meanwhile.
// 3. Across processes, only exclusive non-waiting byte locks in the database file, in this
//    order: a table's locks-file lock (TFileLockScope) before that table's lock bytes; the
//    sessions-file lock before a session byte; the database-header byte (commits, page
//    allocation) is taken alone (disk_page_manager.cpp). The system drops them when a process
//    ends, so no lock outlives a crash.
// 4. A lock is counted per session and kind; a lock covered by a stronger one of the same
//    session is kept without its byte (not physical) and made physical when the stronger one
//    goes (UnlockTable), so other processes always see every lock a session needs.
// 5. Record locks: one per session and table (LockRecord), its byte and the record's
//    identifier in the session's slot of the locks file, so other processes can tell which
//    record is locked (IsRecordLocked).
// 6. Waiters are served in order (TZDBTableLockWait): a session that waits for ltS, ltSIRW,
//    ltXIRW or ltRW announces how long it has waited on a wait byte of the table (lock-only
//    offsets past every page); a session that holds nothing but ltIS lets a longer waiter whose
//    kind its grant would keep out go first. Without it a session that gives a table lock back
//    and asks again at once wins over every sleeping waiter, round after round. Sessions that
//    hold other locks never yield: the waiters may be waiting for them to finish. A commit's
//    ltRW is announced as the longest wait there is: it only waits for the reads in progress.
//    (By wait time alone, readers that came after it but reached its class of wait, which
//    doubles with the time, went ahead; under load a commit then missed its window.)
// 7. A session leaves with no locks: ReleaseSessionLocks gives back whatever it still holds.
//    A lock that cannot be given back keeps the session's byte in the sessions file taken
//    (TZDBDiskDatabaseData::DisconnectSession), so no later session inherits its list.

// Codes of this file beyond the ones of the lock protocol:
//   20252  a session identifier outside 0 .. the manager's session count - 1

// --- Critical section ------------------------------------------------------------------------

// Holds the section for a scope (or nothing, when the caller holds it or needs none).
class TZDBDatabaseTableLockManager::TSectionGuard {
 public:
  TSectionGuard(TZDBRecursiveLock& section, bool enter) : LSection(enter ? &section : nullptr) {
    if (LSection != nullptr) LSection->lock();
  }
  ~TSectionGuard() {
    if (LSection != nullptr) LSection->unlock();
  }
  TSectionGuard(const TSectionGuard&) = delete;
  TSectionGuard& operator=(const TSectionGuard&) = delete;

 private:
  TZDBRecursiveLock* LSection;
};

// The locks-file lock for a scope: taken here (and released when the scope ends, also by an
// exception), or already held by the session as its ltX lock (and then left alone).
class TZDBDatabaseTableLockManager::TFileLockScope {
 public:
  TFileLockScope(TZDBDatabaseTableLockManager& manager, TZDBTableLocksFile& file)
      : LManager(manager), LFile(file) {}
  ~TFileLockScope() {
    if (FOwned) {
      try {
        LFile.UnlockFile();
      } catch (...) {
        // The file object was closed under the scope; the lock went with its handle's use.
      }
    }
  }
  TFileLockScope(const TFileLockScope&) = delete;
  TFileLockScope& operator=(const TFileLockScope&) = delete;

  // One attempt.
  bool TryOnce() {
    FOwned = LFile.LockFile();
    return FOwned;
  }
  // Up to `count` attempts `delay_ms` apart, sleeping outside the critical section; at once
  // when `already_held`.
  bool Acquire(int32_t count, int32_t delay_ms, bool already_held) {
    if (already_held) return true;
    for (int32_t i = 0; i < count; ++i) {
      if (i > 0) LManager.SleepOutsideSection(delay_ms);
      if (TryOnce()) return true;
    }
    return false;
  }
  // The lock stays held after the scope (it became the table's ltX lock).
  void Keep() { FOwned = false; }

 private:
  TZDBDatabaseTableLockManager& LManager;
  TZDBTableLocksFile& LFile;
  bool FOwned = false;
};

namespace {

// A random delay from delay_ms/2 to delay_ms - 1 (0 for delays below 2).
int64_t RandomDelay(int32_t delay_ms) {
  const int32_t d = delay_ms / 2;
  if (d <= 0) return 0;
  thread_local std::minstd_rand rng(std::random_device{}());
  return std::uniform_int_distribution<int32_t>(d, 2 * d - 1)(rng);
}

}  // namespace

// --- Manager ---------------------------------------------------------------------------------

TZDBDatabaseTableLockManager::TZDBDatabaseTableLockManager(int32_t max_session_count,
                                                           TZDBDiskPageManager* page_manager)
    : FMaxSessionCount(max_session_count < 0 ? 0 : max_session_count),
      LPageManager(page_manager),
      LEnv(page_manager->DatabaseFile()->GetEnv()) {
  FSessionLockList.reserve(static_cast<size_t>(FMaxSessionCount));
  for (int32_t i = 0; i < FMaxSessionCount; ++i) {
    FSessionLockList.push_back(std::make_unique<TZDBTableLockList>());
  }
}

TZDBTableLockList& TZDBDatabaseTableLockManager::ListOf(int32_t session_id) {
  if (session_id < 0 || session_id >= FMaxSessionCount) {
    throw EZDBException(20252, "Invalid session identifier %d. Number of sessions = %d",
                        {session_id, FMaxSessionCount});
  }
  return *FSessionLockList[static_cast<size_t>(session_id)];
}

const TZDBTableLockList& TZDBDatabaseTableLockManager::SessionLockList(int32_t session_id) const {
  return const_cast<TZDBDatabaseTableLockManager*>(this)->ListOf(session_id);
}

void TZDBDatabaseTableLockManager::CheckNoLocks() const {
  for (const auto& list : FSessionLockList) list->CheckNoLocks();
}

void TZDBDatabaseTableLockManager::SleepOutsideSection(int64_t ms) {
  // Own section first, then the database's: they are taken back in the reverse order, the
  // order every thread takes them in.
  const int depth = FCSect.ReleaseAll();
  {
    TZDBReleasedLock outer(LOuterLock);
    LEnv->SleepMilliseconds(ms);
  }
  FCSect.Reacquire(depth);
}

bool TZDBDatabaseTableLockManager::HoldsExclusive(const TZDBTableLockList& list,
                                                  int32_t locks_file_page_no) {
  const int i = list.FindLock(ltX, locks_file_page_no);
  return i >= 0 && list.Item(static_cast<size_t>(i)).HasPhysicalLock;
}

// --- Table locks -----------------------------------------------------------------------------

bool TZDBDatabaseTableLockManager::MustYield(const TZDBTableLockList& list, TZDBLockType lock_type,
                                             TZDBTableLocksFile& file, int wait_class) {
  for (const auto& item : list.Items()) {
    if (item.LockType != ltIS) return false;
  }
  return file.IsLongerWaiterPresent(lock_type, wait_class);
}

void TZDBDatabaseTableLockManager::Announce(TZDBTableLockWait& wait, int32_t session_id,
                                            TZDBLockType lock_type, TZDBTableLocksFile& file,
                                            int wait_class) {
  const int64_t offset = file.WaitByteOffset(session_id, lock_type, wait_class);
  if (offset == wait.FAnnouncedOffset) return;
  TZDBDatabaseFile* db_file = LPageManager->DatabaseFile();
  // The new class first, then the old one goes: the wait is never out of sight. A byte that
  // cannot be had leaves the older announcement (the wait only looks shorter).
  if (!db_file->LockByte(offset, 1)) return;
  if (wait.FAnnouncedOffset >= 0) db_file->UnlockByte(wait.FAnnouncedOffset, 1);
  wait.FAnnouncedOffset = offset;
  wait.LManager = this;
}

void TZDBDatabaseTableLockManager::WithdrawWait(TZDBTableLockWait& wait) {
  if (wait.FAnnouncedOffset < 0) return;
  TSectionGuard guard(FCSect, true);
  TZDBDatabaseFile* db_file = LPageManager->DatabaseFile();
  if (db_file != nullptr && db_file->IsOpened()) db_file->UnlockByte(wait.FAnnouncedOffset, 1);
  wait.FAnnouncedOffset = -1;
}

bool TZDBDatabaseTableLockManager::LockTable(int32_t session_id, TZDBLockType lock_type,
                                             TZDBTableLocksFile& file, int32_t try_count,
                                             int32_t delay_ms, bool no_thread_lock,
                                             bool allow_xirw_after_sirw, TZDBTableLockWait* wait) {
  if (LPageManager->Exclusive()) return true;
  TSectionGuard guard(FCSect, !no_thread_lock);
  TZDBTableLockList& list = ListOf(session_id);
  const int32_t table = file.StartPageNo();
  // A call of several attempts waits in line on its own (withdrawn when the call ends).
  TZDBTableLockWait own_wait;
  if (wait == nullptr && try_count > 1) wait = &own_wait;
  if (!TZDBTableLocksFile::IsOrderedKind(lock_type)) wait = nullptr;
  for (int32_t attempt = 0; attempt == 0 || attempt < try_count; ++attempt) {
    // Looked at again after every sleep: another thread of the session may have taken the
    // lock (or a stronger one) meanwhile.
    if (attempt > 0) SleepOutsideSection(RandomDelay(delay_ms));
    if (list.LockExists(lock_type, table)) {
      if (lock_type == ltSIRW) return false;
      list.AddLock(lock_type, table, false, allow_xirw_after_sirw);
      if (wait != nullptr) wait->End();
      return true;
    }
    if (list.StrongerLockExists(lock_type, table)) {
      list.AddLock(lock_type, table, false, allow_xirw_after_sirw);
      if (wait != nullptr) wait->End();
      return true;
    }
    if (attempt >= try_count) break;
    int wait_class = 0;
    if (wait != nullptr) {
      const int64_t now = LEnv->TickCount();
      if (wait->FStartTick < 0) wait->FStartTick = now;
      wait_class = wait->FForCommit ? TZDBTableLockWait::kClassCount - 1
                                    : TZDBTableLockWait::ClassOf(now - wait->FStartTick);
    }
    if (wait == nullptr || !MustYield(list, lock_type, file, wait_class)) {
      TFileLockScope file_lock(*this, file);
      if (file_lock.TryOnce() &&
          file.IsTableLockAllowed(session_id, lock_type, allow_xirw_after_sirw)) {
        if (lock_type != ltX && !file.LockTable(session_id, lock_type)) {
          throw EZDBException(20203, "Cannot set table lock");
        }
        try {
          list.AddLock(lock_type, table, true, allow_xirw_after_sirw);
        } catch (...) {
          if (lock_type != ltX) file.UnlockTable(session_id, lock_type);
          throw;
        }
        if (lock_type == ltX) file_lock.Keep();
        if (wait != nullptr) wait->End();
        return true;
      }
    }
    // Class 0 is never looked at (only longer waits make others yield).
    if (wait != nullptr && wait_class > 0) {
      Announce(*wait, session_id, lock_type, file, wait_class);
    }
  }
  return false;
}

bool TZDBDatabaseTableLockManager::MakeWeakerLocksPhysical(TZDBTableLockList& list,
                                                           int32_t session_id,
                                                           TZDBLockType lock_type,
                                                           TZDBTableLocksFile& file,
                                                           int32_t locks_file_page_no) {
  for (size_t i = 0; i < list.Count(); ++i) {
    const TZDBTableLockItem& item = list.Item(i);
    if (item.LocksFilePageNo != locks_file_page_no || !list.IsWeakerNonPhysicalLock(i, lock_type)) {
      continue;
    }
    // A record lock becomes physical with its record written into the slot, so that other
    // sessions see which record it protects.
    const bool locked = item.LockType == ltU   ? file.LockRecord(session_id, item.RecordID)
                        : item.LockType == ltX ? false
                                               : file.LockTable(session_id, item.LockType);
    if (!locked) return false;
    list.SetPhysicalLock(i);
  }
  return true;
}

TZDBDatabaseTableLockManager::TRelease TZDBDatabaseTableLockManager::ReleasePhysicalTableLock(
    TZDBTableLockList& list, int32_t session_id, TZDBLockType lock_type, TZDBTableLocksFile& file,
    int32_t locks_file_page_no) {
  if (lock_type == ltX) {
    // The locks-file lock is this lock: the covered locks get their bytes while it is held.
    if (!MakeWeakerLocksPhysical(list, session_id, lock_type, file, locks_file_page_no)) {
      return TRelease::kNotReleased;
    }
    return file.UnlockFile() ? TRelease::kReleased : TRelease::kNotHeld;
  }
  TFileLockScope file_lock(*this, file);
  if (!file_lock.Acquire(kFileLockTryCount, kFileLockDelayMS,
                         HoldsExclusive(list, locks_file_page_no))) {
    return TRelease::kNotReleased;
  }
  if (!MakeWeakerLocksPhysical(list, session_id, lock_type, file, locks_file_page_no)) {
    return TRelease::kNotReleased;
  }
  return file.UnlockTable(session_id, lock_type) ? TRelease::kReleased : TRelease::kNotHeld;
}

bool TZDBDatabaseTableLockManager::UnlockTable(int32_t session_id, TZDBLockType lock_type,
                                               TZDBTableLocksFile& file, bool ignore_if_no_lock,
                                               bool ignore_count) {
  if (LPageManager->Exclusive()) return true;
  TSectionGuard guard(FCSect, true);
  TZDBTableLockList& list = ListOf(session_id);
  const int32_t table = file.StartPageNo();
  const int index = list.FindLock(lock_type, table);
  if (index < 0 && ignore_if_no_lock) return true;
  const TZDBTableLockItem before =
      index >= 0 ? list.Item(static_cast<size_t>(index)) : TZDBTableLockItem{};
  bool physical = false;
  list.RemoveLock(lock_type, table, physical, ignore_count);
  if (!physical || list.LockExists(lock_type, table)) return true;
  TRelease result;
  try {
    result = ReleasePhysicalTableLock(list, session_id, lock_type, file, table);
  } catch (...) {
    // Nothing was given up: the session still holds the lock.
    list.RestoreLock(static_cast<size_t>(index), before);
    throw;
  }
  switch (result) {
    case TRelease::kReleased:
      return true;
    case TRelease::kNotHeld:
      throw EZDBException(20204, "Cannot unlock table");
    case TRelease::kNotReleased:
      break;
  }
  list.RestoreLock(static_cast<size_t>(index), before);
  return false;
}

// --- Record locks ----------------------------------------------------------------------------

bool TZDBDatabaseTableLockManager::TryLockRecordOnce(TZDBTableLockList& list, int32_t session_id,
                                                     TZDBTableLocksFile& file,
                                                     int32_t locks_file_page_no,
                                                     const TZDBPageItemID& record_id) {
  TFileLockScope file_lock(*this, file);
  if (!file_lock.TryOnce()) return false;
  if (file.IsRecordLockedByAnyOtherSession(session_id, record_id)) return false;
  if (!file.LockRecord(session_id, record_id)) throw EZDBException(20205, "Cannot lock record");
  try {
    list.AddLock(ltU, locks_file_page_no, true, false, record_id);
  } catch (...) {
    file.UnlockRecord(session_id, record_id);
    throw;
  }
  return true;
}

bool TZDBDatabaseTableLockManager::LockRecord(int32_t session_id, TZDBTableLocksFile& file,
                                              const TZDBPageItemID& record_id, int32_t try_count,
                                              int32_t delay_ms) {
  TSectionGuard guard(FCSect, true);
  TZDBTableLockList& list = ListOf(session_id);
  const int32_t table = file.StartPageNo();
  const int64_t start = LEnv->TickCount();
  const int64_t limit = int64_t{try_count} * delay_ms;
  for (int32_t attempt = 0; attempt == 0 || attempt < try_count; ++attempt) {
    // Looked at again after every sleep: another thread of the session may have locked a
    // record of the table or taken the table exclusively meanwhile.
    if (list.LockExists(ltU, table)) return false;
    if (list.LockExists(ltX, table) || list.LockExists(ltXIRW, table, false)) {
      list.AddLock(ltU, table, false, false, record_id);
      return true;
    }
    if (attempt >= try_count) break;
    if (TryLockRecordOnce(list, session_id, file, table, record_id)) return true;
    if (attempt + 1 >= try_count || LEnv->TickCount() - start >= limit) break;
    SleepOutsideSection(delay_ms);
  }
  return false;
}

bool TZDBDatabaseTableLockManager::UnlockRecord(int32_t session_id, TZDBTableLocksFile& file,
                                                const TZDBPageItemID& record_id) {
  TSectionGuard guard(FCSect, true);
  TZDBTableLockList& list = ListOf(session_id);
  const int32_t table = file.StartPageNo();
  const int index = list.FindLock(ltU, table);
  if (index < 0) return false;
  const TZDBTableLockItem before = list.Item(static_cast<size_t>(index));
  bool physical = false;
  list.RemoveLock(ltU, table, physical, true);
  if (!physical) return true;
  bool released = false;
  try {
    TFileLockScope file_lock(*this, file);
    if (file_lock.Acquire(kFileLockTryCount, kFileLockDelayMS, HoldsExclusive(list, table))) {
      if (!file.UnlockRecord(session_id, record_id)) {
        // This process does not hold the byte: the lock is gone, so is its item.
        released = true;
        throw EZDBException(20206, "Cannot unlock record");
      }
      released = true;
    }
  } catch (...) {
    if (!released) list.RestoreLock(static_cast<size_t>(index), before);
    throw;
  }
  if (!released) list.RestoreLock(static_cast<size_t>(index), before);
  return released;
}

bool TZDBDatabaseTableLockManager::IsRecordLocked(int32_t session_id, TZDBTableLocksFile& file,
                                                  const TZDBPageItemID& record_id) {
  TSectionGuard guard(FCSect, true);
  ListOf(session_id);
  return file.IsRecordLockedByAnyOtherSession(session_id, record_id);
}

// --- Transactions ----------------------------------------------------------------------------

bool TZDBDatabaseTableLockManager::ReleaseAllOfKind(int32_t session_id, TZDBLockType lock_type) {
  TZDBTableLockList& list = ListOf(session_id);
  std::vector<int32_t> tables;
  for (const auto& item : list.Items()) {
    if (item.LockType == lock_type) tables.push_back(item.LocksFilePageNo);
  }
  bool all = true;
  for (int32_t table : tables) {
    TZDBTableLocksFile file(LPageManager);
    file.OpenFile(table);
    if (!UnlockTable(session_id, lock_type, file, true, true)) all = false;
  }
  return all;
}

bool TZDBDatabaseTableLockManager::AddRWLocksBeforeCommit(int32_t session_id) {
  TSectionGuard guard(FCSect, true);
  TZDBTableLockList& list = ListOf(session_id);
  std::vector<int32_t> tables;
  for (const auto& item : list.Items()) {
    if (item.LockType == ltXIRW && !list.StrongerLockExists(ltRW, item.LocksFilePageNo)) {
      tables.push_back(item.LocksFilePageNo);
    }
  }
  bool granted = true;
  try {
    for (int32_t table : tables) {
      TZDBTableLocksFile file(LPageManager);
      file.OpenFile(table);
      // The readers of the table let the commit go first (TZDBTableLockWait).
      TZDBTableLockWait wait(true);
      if (!LockTable(session_id, ltRW, file, kCommitLockTryCount, kCommitLockDelayMS, true, true,
                     &wait)) {
        granted = false;
        break;
      }
    }
  } catch (...) {
    // Best effort: no half set of commit locks stays behind an error.
    // The error in flight is the one reported.
    BestEffort([&] { ReleaseAllOfKind(session_id, ltRW); });
    throw;
  }
  if (granted) return true;
  ReleaseAllOfKind(session_id, ltRW);
  for (const auto& item : list.Items()) {
    if (item.LockType == ltRW) throw EZDBException(20234, "Some table locks still exist");
  }
  return false;
}

bool TZDBDatabaseTableLockManager::ClearTransactionLocks(int32_t session_id) {
  TSectionGuard guard(FCSect, true);
  TZDBTableLockList& list = ListOf(session_id);
  std::vector<int32_t> record_tables;
  for (const auto& item : list.Items()) {
    if (item.LockType == ltU) record_tables.push_back(item.LocksFilePageNo);
  }
  for (int32_t table : record_tables) {
    if (list.LockExists(ltSIRW, table)) continue;
    TZDBTableLocksFile file(LPageManager);
    file.OpenFile(table);
    if (!LockTable(session_id, ltSIRW, file, kCommitLockTryCount, kCommitLockDelayMS, true, true)) {
      return false;
    }
  }
  const bool xirw_released = ReleaseAllOfKind(session_id, ltXIRW);
  const bool rw_released = ReleaseAllOfKind(session_id, ltRW);
  return xirw_released && rw_released;
}

bool TZDBDatabaseTableLockManager::ReleaseLocksOfKind(int32_t session_id, TZDBLockType lock_type) {
  TSectionGuard guard(FCSect, true);
  return ReleaseAllOfKind(session_id, lock_type);
}

bool TZDBDatabaseTableLockManager::ReleaseSessionLocks(int32_t session_id) {
  TSectionGuard guard(FCSect, true);
  TZDBTableLockList& list = ListOf(session_id);
  // Record locks first: their bytes are released under the table's file lock, which an ltX
  // of the same session would otherwise be holding for them.
  for (const TZDBLockType kind : {ltU, ltIS, ltS, ltSIRW, ltXIRW, ltRW, ltX}) {
    std::vector<TZDBTableLockItem> items;
    for (const auto& item : list.Items())
      if (item.LockType == kind) items.push_back(item);
    for (const TZDBTableLockItem& item : items) {
      TZDBTableLocksFile file(LPageManager);
      file.OpenFile(item.LocksFilePageNo);
      try {
        if (kind == ltU)
          UnlockRecord(session_id, file, item.RecordID);
        else
          UnlockTable(session_id, kind, file, true, true);
      } catch (const EZDBException&) {
        // 20204 / 20206: the byte was not held any more; the item is gone with it.
      }
    }
  }
  return list.Count() == 0;
}

}  // namespace veltra
