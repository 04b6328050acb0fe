#include "engine/storage/table_locks_file.h"

#include "engine/core/zdb_exception.h"
#include "engine/storage/database_file.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/table_lock_wait.h"
#include "platform/os/endian.h"

namespace veltra {

// Codes of this file beyond the ones of the locks file's own checks:
//   20251  CreateFile with a session count below 1 or above kMaxSessionCount, or OpenFile of a
//          file whose count is so (or whose size is no whole number of sessions)
//   10484  UnlockTable, 10485 IsTableLockedByAnyOtherSession, 10486 LockRecord,
//   10487  UnlockRecord, 10488 IsRecordLockedByAnyOtherSession: a session identifier outside
//          0 .. N - 1 (its bytes would be another kind's or another session's)

namespace {

const char* const kNilPointer = "Nil pointer occured";

}  // namespace

TZDBTableLocksFile::TZDBTableLocksFile(TZDBDiskPageManager* page_manager)
    : LPageManager(page_manager),
      FHandle(std::make_unique<TZDBInternalDBDirectAccessFile>(page_manager, ptTableLocks)) {}

void TZDBTableLocksFile::CheckOpened(int32_t code) const {
  if (!FHandle->IsOpened()) throw EZDBException(code, kNilPointer);
}

void TZDBTableLocksFile::CheckSessionID(int32_t session_id, int32_t code) const {
  if (session_id < 0 || session_id >= FMaxSessionCount) {
    if (code == 20200) {
      throw EZDBException(20200,
                          "Cannot set table lock. Try to repair database or to increase number "
                          "of allowed connections");
    }
    throw EZDBException(code, "Invalid session identifier %d. Number of sessions = %d",
                        {session_id, FMaxSessionCount});
  }
}

int32_t TZDBTableLocksFile::CreateFile(int32_t max_session_count) {
  if (max_session_count < 1 || max_session_count > kMaxSessionCount) {
    throw EZDBException(20251, "Invalid maximum number of sessions: %d", {max_session_count});
  }
  FHandle->CreateFile(kBytesPerSession * max_session_count);
  FMaxSessionCount = max_session_count;
  return FHandle->StartPageNo();
}

void TZDBTableLocksFile::DeleteFile() {
  FHandle->DeleteFile();
  FMaxSessionCount = 0;
}

void TZDBTableLocksFile::OpenFile(int32_t start_page_no) {
  FHandle->OpenFile(start_page_no);
  // The count comes from the file: a damaged one must not decide which bytes are scanned.
  const int32_t size = FHandle->GetSize();
  const int32_t count = size / kBytesPerSession;
  if (size % kBytesPerSession != 0 || count < 1 || count > kMaxSessionCount) {
    CloseFile();
    throw EZDBException(20251, "Invalid maximum number of sessions: %d", {count});
  }
  FMaxSessionCount = count;
}

void TZDBTableLocksFile::CloseFile() {
  FHandle = std::make_unique<TZDBInternalDBDirectAccessFile>(LPageManager, ptTableLocks);
  FMaxSessionCount = 0;
}

int32_t TZDBTableLocksFile::StartPageNo() const {
  CheckOpened(10483);
  return FHandle->StartPageNo();
}

bool TZDBTableLocksFile::LockTable(int32_t session_id, TZDBLockType lock_type) {
  CheckOpened(10489);
  CheckSessionID(session_id, 20200);
  if (lock_type == ltX) return false;
  return FHandle->LockByte(LockBytePosition(session_id, lock_type));
}

bool TZDBTableLocksFile::UnlockTable(int32_t session_id, TZDBLockType lock_type) {
  CheckOpened(10494);
  CheckSessionID(session_id, 10484);
  if (lock_type == ltX) return false;
  return FHandle->UnlockByte(LockBytePosition(session_id, lock_type));
}

bool TZDBTableLocksFile::OtherSessionHolds(int32_t session_id, int32_t kind) {
  const int32_t base = LockBytePosition(0, kind);
  return FHandle->IsRegionLocked(base, session_id) ||
         FHandle->IsRegionLocked(base + session_id + 1, FMaxSessionCount - session_id - 1);
}

bool TZDBTableLocksFile::IsTableLockedByAnyOtherSession(int32_t session_id,
                                                        TZDBLockType lock_type) {
  CheckOpened(10490);
  CheckSessionID(session_id, 10485);
  if (lock_type == ltX) return false;
  return OtherSessionHolds(session_id, lock_type);
}

bool TZDBTableLocksFile::IsTableLockAllowed(int32_t session_id, TZDBLockType lock_type,
                                            bool allow_xirw_after_sirw) {
  for (int kind = ltIS; kind <= ltX; ++kind) {
    const TZDBLockType held = static_cast<TZDBLockType>(kind);
    if (ZDBLockCompatible(held, lock_type)) continue;
    if (allow_xirw_after_sirw && lock_type == ltXIRW && held == ltSIRW) continue;
    if (IsTableLockedByAnyOtherSession(session_id, held)) return false;
  }
  return true;
}

bool TZDBTableLocksFile::LockRecord(int32_t session_id, const TZDBPageItemID& record_id) {
  CheckOpened(10491);
  CheckSessionID(session_id, 10486);
  const int32_t byte = LockBytePosition(session_id, kRecordLockKind);
  if (!FHandle->LockByte(byte)) return false;
  try {
    uint8_t slot[kRecordSlotSize];
    StoreI32(slot, record_id.PageNo);
    StoreU16(slot + 4, record_id.PageItemNo);
    FHandle->WriteBuffer(slot, kRecordSlotSize, RecordSlotPosition(session_id));
  } catch (...) {
    // A record byte with a stale slot would protect the wrong record.
    FHandle->UnlockByte(byte);
    throw;
  }
  return true;
}

bool TZDBTableLocksFile::UnlockRecord(int32_t session_id, const TZDBPageItemID& /*record_id*/) {
  CheckOpened(10492);
  CheckSessionID(session_id, 10487);
  return FHandle->UnlockByte(LockBytePosition(session_id, kRecordLockKind));
}

TZDBPageItemID TZDBTableLocksFile::ReadRecordSlot(int32_t session_id) {
  uint8_t slot[kRecordSlotSize] = {};
  FHandle->ReadBuffer(slot, kRecordSlotSize, RecordSlotPosition(session_id));
  return {LoadI32(slot), LoadU16(slot + 4)};
}

bool TZDBTableLocksFile::IsRecordLockedByAnyOtherSession(int32_t session_id,
                                                         const TZDBPageItemID& record_id) {
  CheckOpened(10493);
  CheckSessionID(session_id, 10488);
  if (!OtherSessionHolds(session_id, kRecordLockKind)) return false;
  for (int32_t other = 0; other < FMaxSessionCount; ++other) {
    if (other == session_id) continue;
    if (!FHandle->IsByteLocked(LockBytePosition(other, kRecordLockKind))) continue;
    if (ReadRecordSlot(other) == record_id) return true;
  }
  return false;
}

int64_t TZDBTableLocksFile::WaitByteOffset(int32_t session_id, TZDBLockType lock_type,
                                           int wait_class) const {
  // Per table: for each ordered kind and class, one byte per session.
  const int64_t group = lock_type - ltS;
  return kWaitLockBase + int64_t{StartPageNo()} * kWaitBytesPerTable +
         (group * TZDBTableLockWait::kClassCount + wait_class) * FMaxSessionCount + session_id;
}

bool TZDBTableLocksFile::IsLongerWaiterPresent(TZDBLockType lock_type, int wait_class) {
  CheckOpened(10483);
  if (wait_class + 1 >= TZDBTableLockWait::kClassCount) return false;
  TZDBDatabaseFile* file = LPageManager->DatabaseFile();
  for (int kind = ltS; kind <= ltRW; ++kind) {
    const TZDBLockType waited = static_cast<TZDBLockType>(kind);
    // A grant of lock_type keeps a waiter for `waited` out when the two cannot be held at
    // once; an ltSIRW does not keep out an ltXIRW allowed beside ltSIRW (every writer asks so).
    if (ZDBLockCompatible(lock_type, waited)) continue;
    if (lock_type == ltSIRW && waited == ltXIRW) continue;
    // The classes above wait_class of one kind are contiguous; the session's own byte in them
    // is not among them, since a session announces no class above the one it has reached.
    const int64_t from = WaitByteOffset(0, waited, wait_class + 1);
    const int64_t to = WaitByteOffset(0, waited, TZDBTableLockWait::kClassCount);
    if (file->IsRegionLocked(from, to - from)) return true;
  }
  return false;
}

bool TZDBTableLocksFile::LockFile() { return FHandle->LockFile(); }

bool TZDBTableLocksFile::UnlockFile() { return FHandle->UnlockFile(); }

}  // namespace veltra
