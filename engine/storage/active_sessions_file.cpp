#include "engine/storage/active_sessions_file.h"

#include "engine/core/zdb_exception.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/page_header.h"

namespace veltra {

// Codes of this file beyond the ones of the sessions protocol:
//   20207  CreateFile with a session count below 1 or above kMaxSessionCount, or OpenFile of a
//          file whose count is so
//   20228  SingleUserConnect could not get the file lock
//   20239  MultiUserConnect could not get the file lock

TZDBActiveSessionsFile::TZDBActiveSessionsFile(TZDBDiskPageManager* page_manager)
    : LPageManager(page_manager),
      FHandle(std::make_unique<TZDBInternalDBDirectAccessFile>(page_manager, ptActiveSessionList)) {
}

int32_t TZDBActiveSessionsFile::CreateFile(int32_t max_session_count) {
  if (max_session_count < 1 || max_session_count > kMaxSessionCount) {
    throw EZDBException(20207, "Invalid maximum number of sessions: %d", {max_session_count});
  }
  FHandle->CreateFile(max_session_count);
  FMaxSessionCount = max_session_count;
  return FHandle->StartPageNo();
}

void TZDBActiveSessionsFile::OpenFile(int32_t start_page_no) {
  FHandle->OpenFile(start_page_no);
  // The count comes from the file: a damaged one must not size the lists built on it.
  const int32_t count = FHandle->GetSize();
  if (count < 1 || count > kMaxSessionCount) {
    CloseFile();
    throw EZDBException(20207, "Invalid maximum number of sessions: %d", {count});
  }
  FMaxSessionCount = count;
}

void TZDBActiveSessionsFile::CloseFile() {
  FHandle = std::make_unique<TZDBInternalDBDirectAccessFile>(LPageManager, ptActiveSessionList);
  FMaxSessionCount = 0;
}

bool TZDBActiveSessionsFile::LockFileWaiting() {
  return ZDBRetryLoop(
      kFileLockTryCount, kFileLockDelayMS, [this] { return FHandle->LockFile(); },
      LPageManager->DatabaseFile()->GetEnv());
}

int32_t TZDBActiveSessionsFile::MultiUserConnect() {
  if (!LPageManager->MultiUser()) return 0;
  // Without the file lock a single-user process could find every byte free and take them all
  // while this scan runs: give up instead of scanning unprotected.
  if (!LockFileWaiting()) throw EZDBException(20239, "Cannot lock sessions file");
  int32_t session_id = -1;
  try {
    for (int32_t i = 0; i < FMaxSessionCount; ++i) {
      if (FHandle->LockByte(i)) {
        session_id = i;
        break;
      }
    }
  } catch (...) {
    if (session_id >= 0) FHandle->UnlockByte(session_id);
    FHandle->UnlockFile();
    throw;
  }
  if (session_id < 0) {
    FHandle->UnlockFile();
    throw EZDBException(20094,
                        "Cannot connect session. Maximum connections quantity exceeded or "
                        "database is open in single-user mode");
  }
  if (!FHandle->UnlockFile()) {
    // The caller gets no identifier, so the byte must not stay held.
    FHandle->UnlockByte(session_id);
    throw EZDBException(20093, "Cannot unlock sessions file");
  }
  return session_id;
}

void TZDBActiveSessionsFile::MultiUserDisconnect(int32_t session_id) {
  if (!LPageManager->MultiUser()) return;
  const bool file_locked = LockFileWaiting();
  bool released = false;
  try {
    released = session_id >= 0 && session_id < FMaxSessionCount && FHandle->UnlockByte(session_id);
  } catch (...) {
    if (file_locked) FHandle->UnlockFile();
    throw;
  }
  const bool file_unlocked = !file_locked || FHandle->UnlockFile();
  if (!released) throw EZDBException(20095, "Cannot disconnect session");
  if (!file_unlocked) throw EZDBException(20096, "Cannot unlock sessions file");
}

bool TZDBActiveSessionsFile::SingleUserConnect() {
  if (!LockFileWaiting()) throw EZDBException(20228, "Cannot lock sessions file");
  bool connected = false;
  try {
    // Every byte under one lock per page of the file (not a system call per byte), all or
    // nothing: a byte taken meanwhile by a process that ignored the file lock fails it whole.
    connected = FMaxSessionCount > 0 && !FHandle->IsRegionLocked(0, FMaxSessionCount) &&
                FHandle->LockRegion(0, FMaxSessionCount);
  } catch (...) {
    FHandle->UnlockFile();
    throw;
  }
  if (!FHandle->UnlockFile()) {
    if (connected) FHandle->UnlockRegion(0, FMaxSessionCount);
    throw EZDBException(20240, "Cannot unlock sessions file");
  }
  return connected;
}

void TZDBActiveSessionsFile::SingleUserDisconnect() {
  // As for a multi-user disconnect, the bytes go back even without the file lock.
  const bool file_locked = LockFileWaiting();
  try {
    if (FMaxSessionCount > 0) FHandle->UnlockRegion(0, FMaxSessionCount);
  } catch (...) {
    if (file_locked) FHandle->UnlockFile();
    throw;
  }
  if (file_locked && !FHandle->UnlockFile()) {
    throw EZDBException(20241, "Cannot unlock sessions file");
  }
}

}  // namespace veltra
