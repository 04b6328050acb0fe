// TZDBTableLocksFile: the lock bytes of one stored table, a direct internal file of page type
// 7 (shared with every process at once). For N sessions it holds 12 x N bytes: for each lock
// kind k = IS .. RW (0..4) the byte k*N + s held by session s while it holds that kind; the
// record lock byte 5*N + s; and at 6*N + 6*s the 6-byte identifier of the record session s
// locks. The file's own lock (first byte of its start page) serialises every change of these
// bytes across processes and is also the exclusive table lock itself. Beside them, lock-only
// wait bytes far past any page of the database file (kWaitLockBase; never read or written)
// tell which sessions wait for which kind, and for how long (TZDBTableLockWait). Owns its
// internal file object, not the page manager; used under the lock manager's critical section.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/storage/internal_db_direct_access_file.h"
#include "engine/storage/lock_type.h"
#include "engine/storage/page_header.h"

namespace veltra {

class TZDBDiskPageManager;

class TZDBTableLocksFile {
 public:
  // Bytes per session: one per lock kind IS .. RW, the record lock byte, the 6-byte slot.
  static constexpr int32_t kBytesPerSession = 12;
  static constexpr int32_t kRecordLockKind = ltU;
  static constexpr int32_t kRecordSlotOffsetKinds = 6;
  static constexpr int32_t kRecordSlotSize = 6;
  // Largest session count a file may be created with.
  static constexpr int32_t kMaxSessionCount = 65535;

  explicit TZDBTableLocksFile(TZDBDiskPageManager* page_manager);
  TZDBTableLocksFile(const TZDBTableLocksFile&) = delete;
  TZDBTableLocksFile& operator=(const TZDBTableLocksFile&) = delete;

  // A new file for `max_session_count` sessions (pages added in the engine's session);
  // returns its first page. 20251 for a count below 1 or above kMaxSessionCount.
  int32_t CreateFile(int32_t max_session_count);
  // Removes the file's pages in the engine's session and closes the object.
  void DeleteFile();
  // Opens the file at `start_page_no`; N is its stored size div 12. 20251 (the file left
  // closed) for a size that is no multiple of 12 or an N below 1 or above kMaxSessionCount.
  void OpenFile(int32_t start_page_no);
  void CloseFile();
  // First page; 10483 when closed.
  int32_t StartPageNo() const;
  bool IsOpened() const { return FHandle->IsOpened(); }
  int32_t MaxSessionCount() const { return FMaxSessionCount; }

  // Locks the session's byte of the kind. False for ltX, which has no byte (the file lock is
  // its physical form), and when the byte cannot be had. 10489 when closed, 20200 for a
  // session identifier outside 0 .. N - 1.
  bool LockTable(int32_t session_id, TZDBLockType lock_type);
  // Releases the byte; false for ltX and when this process does not hold it. 10494 / 10484.
  bool UnlockTable(int32_t session_id, TZDBLockType lock_type);
  // Whether another session holds the kind's byte (false for ltX). 10490 / 10485.
  bool IsTableLockedByAnyOtherSession(int32_t session_id, TZDBLockType lock_type);
  // Whether no other session holds a kind that excludes `lock_type`. With
  // `allow_xirw_after_sirw` a request for ltXIRW is not stopped by other sessions' ltSIRW.
  bool IsTableLockAllowed(int32_t session_id, TZDBLockType lock_type, bool allow_xirw_after_sirw);
  // Locks the session's record byte and writes `record_id` into its slot (the byte is given
  // back when the slot cannot be written). 10491 / 10486.
  bool LockRecord(int32_t session_id, const TZDBPageItemID& record_id);
  // Releases the record byte. 10492 / 10487.
  bool UnlockRecord(int32_t session_id, const TZDBPageItemID& record_id);
  // Whether another session holds its record byte with `record_id` in its slot. 10493 / 10488.
  bool IsRecordLockedByAnyOtherSession(int32_t session_id, const TZDBPageItemID& record_id);
  // The file lock (never waited for). 20156 when closed.
  bool LockFile();
  bool UnlockFile();

  // Waits. Only ltS, ltSIRW, ltXIRW and ltRW are waited for in order: ltIS and ltX are taken
  // when a table is opened, where waiting in line behind writers would gain nothing.
  static constexpr int64_t kWaitLockBase = int64_t{1} << 61;
  static constexpr int64_t kWaitBytesPerTable = int64_t{1} << 24;
  static bool IsOrderedKind(TZDBLockType lock_type) {
    return lock_type >= ltS && lock_type <= ltRW;
  }
  // Absolute offset in the database file of the byte session `session_id` holds while it waits
  // for `lock_type` (an ordered kind) in `wait_class`.
  int64_t WaitByteOffset(int32_t session_id, TZDBLockType lock_type, int wait_class) const;
  // Whether a session waits, in a class above `wait_class`, for a kind that a grant of
  // `lock_type` would keep out (the asking session's own byte is never above its class).
  // 10483 when closed.
  bool IsLongerWaiterPresent(TZDBLockType lock_type, int wait_class);

  // Content positions (for tests and diagnostics).
  int32_t LockBytePosition(int32_t session_id, int32_t kind) const {
    return kind * FMaxSessionCount + session_id;
  }
  int32_t RecordSlotPosition(int32_t session_id) const {
    return kRecordSlotOffsetKinds * FMaxSessionCount + kRecordSlotSize * session_id;
  }

 private:
  void CheckOpened(int32_t code) const;
  void CheckSessionID(int32_t session_id, int32_t code) const;
  // Whether a byte of kind `kind` of a session other than `session_id` is locked.
  bool OtherSessionHolds(int32_t session_id, int32_t kind);
  TZDBPageItemID ReadRecordSlot(int32_t session_id);

  TZDBDiskPageManager* LPageManager;
  std::unique_ptr<TZDBInternalDBDirectAccessFile> FHandle;
  int32_t FMaxSessionCount = 0;
};

}  // namespace veltra
