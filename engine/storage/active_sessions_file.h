// TZDBActiveSessionsFile: the sessions file of a database, one lock byte per possible session
// (a direct internal file of page type 5, so its bytes are shared with every process at
// once). A connected multi-user session holds the byte of its identifier; a process in
// single-user mode holds them all. The byte values are never read. The file's own lock (first
// byte of its start page) serialises every scan of the bytes across processes. Owns its
// internal file object, not the page manager; used under the database's lock.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/storage/internal_db_direct_access_file.h"

namespace veltra {

class TZDBDiskPageManager;

class TZDBActiveSessionsFile {
 public:
  // Attempts and delay of every wait for the file lock (up to 90 seconds, timing scale).
  static constexpr int32_t kFileLockTryCount = 4500;
  static constexpr int32_t kFileLockDelayMS = 20;

  explicit TZDBActiveSessionsFile(TZDBDiskPageManager* page_manager);
  TZDBActiveSessionsFile(const TZDBActiveSessionsFile&) = delete;
  TZDBActiveSessionsFile& operator=(const TZDBActiveSessionsFile&) = delete;

  // A new file of `max_session_count` bytes, its pages added in the engine's session; returns
  // its first page. 20207 for a count below 1 or above kMaxSessionCount.
  int32_t CreateFile(int32_t max_session_count);
  // Opens the file at `start_page_no`; the session count is its stored size. 20207 (the file
  // left closed) for a stored count below 1 or above kMaxSessionCount.
  void OpenFile(int32_t start_page_no);
  // Forgets the file (bytes still held stay held until the database file is closed).
  void CloseFile();

  // Multi-user: locks the first free session byte and returns its index, the session
  // identifier. Returns 0 without touching the file when the database is not multi-user.
  // 20239 when the file lock cannot be had (the bytes are never scanned unprotected), 20094
  // when every byte is held, 20093 when the file lock cannot be released (the session byte is
  // then given back).
  int32_t MultiUserConnect();
  // Multi-user: releases the session's byte. 20095 when this process does not hold it, 20096
  // when the file lock cannot be released. The byte is released even when the file lock could
  // not be had: giving back a byte needs no protection, and keeping it would lose the slot.
  void MultiUserDisconnect(int32_t session_id);
  // Single-user: when no byte is held by anyone, locks them all and reports true; otherwise
  // false (the caller then opens the database read-only). 20228 when the file lock cannot be
  // had, 20240 when it cannot be released (the bytes are then given back).
  bool SingleUserConnect();
  // Single-user: releases every byte this process holds. 20241 when the file lock cannot be
  // released.
  void SingleUserDisconnect();

  int32_t MaxSessionCount() const { return FMaxSessionCount; }
  int32_t StartPageNo() const { return FHandle->StartPageNo(); }
  bool IsOpened() const { return FHandle->IsOpened(); }

  // Largest session count a file may be created with.
  static constexpr int32_t kMaxSessionCount = 65535;

 private:
  // Takes the file lock through the retry loop; false when it cannot be had.
  bool LockFileWaiting();

  TZDBDiskPageManager* LPageManager;
  std::unique_ptr<TZDBInternalDBDirectAccessFile> FHandle;
  int32_t FMaxSessionCount = 0;
};

}  // namespace veltra
