// TZDBDatabaseTableLockManager: the table and record locks of every session of one database
// in this process. It keeps one lock list per session identifier and decides when a lock
// needs a physical lock byte in the table's locks file (a lock already covered by a stronger
// one the session holds does not). Retries sleep under the timing scale and never inside the
// manager's critical section: every level the sleeping thread holds is released for the sleep
// and taken again after it. Lock order: the database's lock, then this critical section, then
// a table's locks-file lock, then its bytes. Owns the lock lists, not the page manager.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/recursive_lock.h"
#include "engine/storage/lock_type.h"
#include "engine/storage/page_header.h"
#include "engine/storage/table_lock_list.h"
#include "engine/storage/table_lock_wait.h"
#include "engine/storage/table_locks_file.h"

namespace veltra {

class Env;
class TZDBDiskPageManager;

class TZDBDatabaseTableLockManager {
 public:
  // Waits for a locks-file lock while releasing a lock (up to 90 seconds, timing scale).
  static constexpr int32_t kFileLockTryCount = 4500;
  static constexpr int32_t kFileLockDelayMS = 20;
  // Attempts and delay of the table locks taken around a commit: each attempt sleeps under
  // kCommitLockDelayMS, so a commit waits at most 10 seconds (timing scale) for the readers of
  // its tables, no longer than an SQL statement waits for any lock. Readers let a waiting
  // commit go first, so it waits only for the reads in progress when it came.
  static constexpr int32_t kCommitLockTryCount = 100;
  static constexpr int32_t kCommitLockDelayMS = 100;

  // One lock list per session identifier 0 .. max_session_count - 1.
  TZDBDatabaseTableLockManager(int32_t max_session_count, TZDBDiskPageManager* page_manager);
  TZDBDatabaseTableLockManager(const TZDBDatabaseTableLockManager&) = delete;
  TZDBDatabaseTableLockManager& operator=(const TZDBDatabaseTableLockManager&) = delete;

  // Every call below raises 20252 for a session identifier outside 0 .. max - 1 and 10483
  // for a closed locks file.

  // Takes a table lock: true at once in an exclusively opened database; a second ltSIRW is
  // refused, any other kind already held is counted; a kind covered by a stronger lock of the
  // session is granted without a byte; otherwise up to `try_count` attempts under the locks
  // file's lock, sleeping a random delay_ms/2 .. delay_ms - 1 ms between them. ltX keeps the
  // locks-file lock as its physical form. `no_thread_lock`: the caller holds the critical
  // section already (or needs none). 20203 when an allowed byte is refused.
  // Waits for ltS, ltSIRW, ltXIRW and ltRW are served in order: a call of several attempts
  // waits in line on its own; a caller that retries single attempts itself passes one `wait`
  // for its whole loop (without one, a single attempt neither waits in line nor lets anyone
  // go first). A session that holds no lock but ltIS lets a session that has waited longer
  // for a kind this grant would keep out go first; a session holding other locks never does
  // (the waiters may be waiting for it).
  bool LockTable(int32_t session_id, TZDBLockType lock_type, TZDBTableLocksFile& file,
                 int32_t try_count, int32_t delay_ms, bool no_thread_lock,
                 bool allow_xirw_after_sirw, TZDBTableLockWait* wait = nullptr);
  // Releases a table lock (true at once in an exclusively opened database; true without a
  // lock when `ignore_if_no_lock`). When the session's last lock of the kind goes and it was
  // physical, the weaker locks it covered get their own bytes first. False when the lock
  // could not be released; the session's lock list is then as it was before the call. 20202
  // when the session holds no such lock, 20204 when the byte turns out not to be held (the
  // lock is forgotten).
  bool UnlockTable(int32_t session_id, TZDBLockType lock_type, TZDBTableLocksFile& file,
                   bool ignore_if_no_lock, bool ignore_count);
  // Locks one record of the table for the session (at most one per table: a second is
  // refused). Under ltX, or ltXIRW without the XIRW-after-SIRW permission, no other session
  // can edit the table and no byte is needed. Otherwise up to `try_count` attempts, and not
  // longer than try_count x delay_ms (tick count), `delay_ms` apart. 20205 when the byte of a
  // record nobody else locks is refused.
  bool LockRecord(int32_t session_id, TZDBTableLocksFile& file, const TZDBPageItemID& record_id,
                  int32_t try_count, int32_t delay_ms);
  // Releases the session's record lock on the table; false without one, or when the locks
  // file's lock cannot be had (the lock then stays). 20206 when the byte turns out not to be
  // held (the lock is forgotten).
  bool UnlockRecord(int32_t session_id, TZDBTableLocksFile& file, const TZDBPageItemID& record_id);
  // Whether another session locks the record.
  bool IsRecordLocked(int32_t session_id, TZDBTableLocksFile& file,
                      const TZDBPageItemID& record_id);
  // Before a commit: ltRW on every table the session holds ltXIRW on (kCommitLockTryCount
  // attempts, waiting ahead of the table's readers). On
  // a failure every ltRW of the session is released again and false returned; 20234 when one
  // cannot be released.
  bool AddRWLocksBeforeCommit(int32_t session_id);
  // After a commit or at a rollback: the session keeps ltSIRW on every table where it locks a
  // record (false, and nothing else changed, when that cannot be had); then every ltXIRW and
  // ltRW of the session is released whatever its count. False when one of them could not be
  // released (it stays in the list).
  bool ClearTransactionLocks(int32_t session_id);
  // Releases every lock of the kind the session holds, whatever its count; false when one
  // could not be released (it stays in the list).
  bool ReleaseLocksOfKind(int32_t session_id, TZDBLockType lock_type);
  // A session leaves: every lock it still holds (record locks first) is released whatever its
  // count. True when the session's list is empty afterwards; false when a lock could not be
  // released (it stays in the list, its byte held).
  bool ReleaseSessionLocks(int32_t session_id);

  // The database's lock, taken by callers before this manager's section: every sleep of a
  // retry releases all levels the sleeping thread holds of it too. Null: none.
  void SetOuterLock(TZDBRecursiveLock* Lock) { LOuterLock = Lock; }

  // Gives back the wait byte a wait announces (TZDBTableLockWait::End).
  void WithdrawWait(TZDBTableLockWait& wait);

  const TZDBTableLockList& SessionLockList(int32_t session_id) const;
  int32_t MaxSessionCount() const { return FMaxSessionCount; }
  // Raises 20201 when a session still holds locks (call before freeing the manager).
  void CheckNoLocks() const;

 private:
  class TSectionGuard;
  class TFileLockScope;
  enum class TRelease { kReleased, kNotReleased, kNotHeld };

  TZDBTableLockList& ListOf(int32_t session_id);
  void SleepOutsideSection(int64_t ms);
  // Whether the session holds ltX on the table: the locks-file lock is then its own already.
  static bool HoldsExclusive(const TZDBTableLockList& list, int32_t locks_file_page_no);
  // Gives a physical lock byte to every lock of the session on the table that `lock_type`
  // covered without one (the locks-file lock is held). False when one cannot be had.
  static bool MakeWeakerLocksPhysical(TZDBTableLockList& list, int32_t session_id,
                                      TZDBLockType lock_type, TZDBTableLocksFile& file,
                                      int32_t locks_file_page_no);
  // Whether the session must let a longer waiter go first: it holds no lock but ltIS and a
  // session waiting longer for a kind this grant would keep out is there.
  bool MustYield(const TZDBTableLockList& list, TZDBLockType lock_type, TZDBTableLocksFile& file,
                 int wait_class);
  // Announces (or moves) the session's wait byte to `wait_class`.
  void Announce(TZDBTableLockWait& wait, int32_t session_id, TZDBLockType lock_type,
                TZDBTableLocksFile& file, int wait_class);
  TRelease ReleasePhysicalTableLock(TZDBTableLockList& list, int32_t session_id,
                                    TZDBLockType lock_type, TZDBTableLocksFile& file,
                                    int32_t locks_file_page_no);
  bool TryLockRecordOnce(TZDBTableLockList& list, int32_t session_id, TZDBTableLocksFile& file,
                         int32_t locks_file_page_no, const TZDBPageItemID& record_id);
  // Releases every lock of the kind the session holds (ignoring counts); false when one stays.
  bool ReleaseAllOfKind(int32_t session_id, TZDBLockType lock_type);

  std::vector<std::unique_ptr<TZDBTableLockList>> FSessionLockList;
  int32_t FMaxSessionCount;
  TZDBRecursiveLock FCSect;
  TZDBRecursiveLock* LOuterLock = nullptr;
  TZDBDiskPageManager* LPageManager;
  Env* LEnv;
};

}  // namespace veltra
