/*
 * Wraps one database file behind positional reads and writes, size and flush calls, byte-range
 * locks and a signature search, and turns each failed OsStatus into an EZDBException with a code
 * from the table below. Most public operations first check the open or closed state, then make one
 * attempt through FHandle. On failure most of them call ReopenDatabaseFile, which reopens the file
 * by its stored name and modes and takes the old handle's locks again, and then try again.
 * FPosition is kept by this object, not by the system: each read or write sets it to its start and
 * moves it past the bytes transferred. FBaseOffset is set by FindSignature and reset to 0 by each
 * open.
 */
#include "engine/storage/database_file.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "engine/core/memory_manager.h"
#include "engine/core/zdb_exception.h"
#include "platform/os/endian.h"

namespace veltra {

// Native error codes of this file. Codes 30361-30379 are the file's own; these report
// failures of the system and of bad input beyond the basic open, read and write errors:
//   30362  LockByte: the system failed (not a conflict) even after the retry
//   30363  IsRegionLocked: the system could not answer the lock test
//   30368  ReadFixedArea: the file is too short to hold the fixed area at the base offset
//   30369  ValidateFixedArea: the fixed area holds values no database file can have
//   30375  FindSignature: reading a window of the file failed
//   30378  IsByteLocked: the system could not answer the lock test
//   30380  ReadFixedArea: reading the fixed area failed
namespace {

constexpr int32_t kErrCreateFile = 30361;
constexpr int32_t kErrLockFailed = 30362;
constexpr int32_t kErrRegionLockTest = 30363;
constexpr int32_t kErrOpenFile = 30364;
constexpr int32_t kErrCloseFile = 30365;
constexpr int32_t kErrAccessMode = 30366;
constexpr int32_t kErrShareMode = 30367;
constexpr int32_t kErrFileTooShort = 30368;
constexpr int32_t kErrInvalidFixedArea = 30369;
constexpr int32_t kErrTruncate = 30370;
constexpr int32_t kErrGetSize = 30371;
constexpr int32_t kErrSetPosition = 30372;
constexpr int32_t kErrGetPosition = 30373;
constexpr int32_t kErrBlankName = 30374;
constexpr int32_t kErrSignatureRead = 30375;
constexpr int32_t kErrClosed = 30376;
constexpr int32_t kErrOpened = 30377;
constexpr int32_t kErrByteLockTest = 30378;
constexpr int32_t kErrFlush = 30379;
constexpr int32_t kErrFixedAreaRead = 30380;

constexpr char kMsgAccessMode[] = "Unknown Access mode: '%d'";
constexpr char kMsgShareMode[] = "Unknown Share mode: '%d'";
constexpr char kMsgClosed[] = "Cannot perform this operation (%s) on a closed file";
constexpr char kMsgOpened[] = "Cannot perform this operation (%s) on a opened file";
constexpr char kMsgBlankName[] = "Cannot create file with blank FileName";
constexpr char kMsgCreate[] = "Cannot create file: '%s' Error code: %d. ErrorMessage: %s";
constexpr char kMsgOpen[] = "Cannot open file:'%s' Error code: %d. ErrorMessage: %s";
constexpr char kMsgClose[] = "Cannot close file:'%s' Error code: %d. ErrorMessage: %s";
constexpr char kMsgSetPosition[] =
    "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %d";
constexpr char kMsgGetPosition[] =
    "Cannot Get File Position. FileName='%s' ErrorCode:%d. ErrorMessage: %s";
constexpr char kMsgTruncate[] =
    "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s";
constexpr char kMsgGetSize[] =
    "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s";
constexpr char kMsgFlush[] =
    "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s";
constexpr char kMsgRead[] =
    "Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
    "ErrorCode:%d. ErrorMessage: %s";
constexpr char kMsgWrite[] =
    "Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
    "ErrorCode:%d. ErrorMessage: %s";
constexpr char kMsgLock[] =
    "Cannot lock file: '%s' Offset = %d, Count = %d. ErrorCode:%d. ErrorMessage: %s";
constexpr char kMsgLockTest[] =
    "Cannot test lock of file: '%s' Offset = %d, Count = %d. ErrorCode:%d. ErrorMessage: %s";
constexpr char kMsgTooShort[] =
    "Database file '%s' is too short: %d bytes, a database at offset %d needs at least %d";
constexpr char kMsgInvalidFixedArea[] = "Invalid database header in file '%s' at offset %d: %s";

// Shared by every object in the process; relaxed loads and stores only keep the flag itself free
// of data races.
std::atomic<bool> g_design_time_mode{false};

// The status used whenever FHandle is null, as it is after a reopen that failed, so such calls
// fail through the normal error path instead of dereferencing null.
OsStatus BadHandle() { return OsStatus::FromErrno(EBADF); }

}  // namespace

bool DesignTimeMode() { return g_design_time_mode.load(std::memory_order_relaxed); }
void SetDesignTimeMode(bool on) { g_design_time_mode.store(on, std::memory_order_relaxed); }

// --- TZDBDatabaseFile: life cycle ----------------------------------------------------------

TZDBDatabaseFile::TZDBDatabaseFile(Env* env) : LEnv(env != nullptr ? env : Env::Default()) {}

TZDBDatabaseFile::~TZDBDatabaseFile() {
  if (FHandle) FHandle->Close();  // an error while closing cannot be reported from here
}

// These guards run before any system call, so an operation in the wrong state raises 30376 or
// 30377 without touching the file; the operation name only fills the message.
void TZDBDatabaseFile::CheckOpened(const char* operation) const {
  if (!FIsOpened) throw EZDBException(kErrClosed, kMsgClosed, {operation});
}

void TZDBDatabaseFile::CheckClosed(const char* operation) const {
  if (FIsOpened) throw EZDBException(kErrOpened, kMsgOpened, {operation});
}

// Builds the options from the stored fields, so callers set FFileName, FAccessMode and FShareMode
// first; ReopenDatabaseFile depends on them still matching the first open. A share mode other than
// the two named maps to kDenyNone.
OsStatus TZDBDatabaseFile::OpenHandle(FileCreation creation, std::unique_ptr<File>* handle) {
  FileOpenOptions o;
  o.access = FAccessMode == amReadWrite ? FileAccess::kReadWrite : FileAccess::kRead;
  o.share = FShareMode == smExclusive        ? FileShare::kExclusive
            : FShareMode == smShareDenyWrite ? FileShare::kDenyWrite
                                             : FileShare::kDenyNone;
  o.creation = creation;
  // The bit that kDefaultAttrFlags carries as its sequential-scan flag becomes the read-ahead
  // hint; with the default flags it is set.
  o.sequential = (FAttrFlags & 0x08000000u) != 0;
  return LEnv->OpenFile(FFileName, o, handle);
}

void TZDBDatabaseFile::CreateAndOpenFile(const std::string& FileName) {
  CheckClosed("CreateFile");
  if (FileName.empty()) throw EZDBException(kErrBlankName, kMsgBlankName);
  // A read-only file is made writable so it can be replaced. It is emptied in place rather
  // than unlinked: unlinking would pull the file from under another process that has it
  // open, which then goes on writing into a file nobody can reach. The exclusive open below
  // is refused instead while anyone else has it open.
  FileAttributes attributes;
  if (LEnv->GetFileAttributes(FileName, &attributes).IsOk() && attributes.exists &&
      attributes.read_only) {
    LEnv->SetFileReadOnly(FileName, false);
  }
  // Set before the open because OpenHandle reads them; if the open throws they stay set while
  // FIsOpened stays false.
  FFileName = FileName;
  FAccessMode = amReadWrite;
  FShareMode = smExclusive;
  std::unique_ptr<File> handle;
  // kCreateAlways together with the exclusive share mode set above: an existing file is emptied,
  // and the open is refused while another handle has it open.
  OsStatus s = OpenHandle(FileCreation::kCreateAlways, &handle);
  if (!s.IsOk())
    throw EZDBException(kErrCreateFile, kMsgCreate, {FFileName, s.ErrorCode(), s.ErrorText()});
  FHandle = std::move(handle);
  FIsOpened = true;
  FPosition = 0;
  FBaseOffset = 0;
  // A fresh handle holds no locks, so ranges left over from an earlier broken handle are dropped.
  FLocksToRestore.clear();
}

void TZDBDatabaseFile::OpenFile(const std::string& FileName, TZDBAccessMode AccessMode,
                                TZDBShareMode ShareMode) {
  CheckClosed("OpenFile");
  // The enums have int32_t as base, so a cast integer can carry any value; it is refused before
  // any field changes.
  if (AccessMode != amReadOnly && AccessMode != amReadWrite)
    throw EZDBException(kErrAccessMode, kMsgAccessMode, {static_cast<int>(AccessMode)});
  if (ShareMode != smExclusive && ShareMode != smShareDenyNone && ShareMode != smShareDenyWrite)
    throw EZDBException(kErrShareMode, kMsgShareMode, {static_cast<int>(ShareMode)});
  FFileName = FileName;
  FAccessMode = AccessMode;
  FShareMode = ShareMode;
  std::unique_ptr<File> handle;
  OsStatus s = OpenHandle(FileCreation::kOpenExisting, &handle);
  if (!s.IsOk())
    throw EZDBException(kErrOpenFile, kMsgOpen, {FFileName, s.ErrorCode(), s.ErrorText()});
  FHandle = std::move(handle);
  FIsOpened = true;
  FPosition = 0;
  FBaseOffset = 0;
  FLocksToRestore.clear();
}

void TZDBDatabaseFile::CloseFile() {
  CheckOpened("CloseFile");
  // A null handle, left by a reopen that failed, counts as a clean close.
  OsStatus s = FHandle ? FHandle->Close() : OsStatus::Ok();
  // The handle is released whatever the system said: close is never retried.
  FHandle.reset();
  FIsOpened = false;
  FLocksToRestore.clear();
  // Raised only after the state is reset, so the object is closed whether or not this throws.
  if (!s.IsOk())
    throw EZDBException(kErrCloseFile, kMsgClose, {FFileName, s.ErrorCode(), s.ErrorText()});
}

void TZDBDatabaseFile::OpenFileForDesignTime() {
  // The count rises only after OpenFile returns, so a failing first open leaves it at 0 and the
  // next call tries to open again.
  if (FDesignOpenCount == 0) OpenFile(FFileName, FAccessMode, FShareMode);
  ++FDesignOpenCount;
}

void TZDBDatabaseFile::CloseFileForDesignTime() {
  // An unmatched close is ignored instead of taking the count below zero.
  if (FDesignOpenCount == 0) return;
  --FDesignOpenCount;
  // FIsOpened is tested because the file may have been closed directly in between, and CloseFile
  // would raise then.
  if (FDesignOpenCount == 0 && FIsOpened) CloseFile();
}

bool TZDBDatabaseFile::ReopenDatabaseFile() {
  if (!FIsOpened) return false;
  int64_t size = 0;
  // A handle that answers a size query counts as healthy and nothing is reopened, even when the
  // failure that led here was of another kind.
  if (FHandle && FHandle->GetSize(&size).IsOk()) return true;
  if (FHandle) {
    // The ranges are captured before closing, because closing the handle releases them.
    FLocksToRestore = FHandle->HeldLocks();
    FHandle->Close();
    FHandle.reset();
  }
  // With kReopenAttempts 3, attempts 1 and 2 sleep kReopenDelayMs after failing and attempt 3
  // returns false at once, so there are at most two sleeps. On failure FHandle stays null and
  // FLocksToRestore is kept, so a later call tries those ranges again.
  for (int attempt = 1;; ++attempt) {
    std::unique_ptr<File> handle;
    if (OpenHandle(FileCreation::kOpenExisting, &handle).IsOk()) {
      bool all_locked = true;
      for (const LockRange& r : FLocksToRestore) {
        bool granted = false;
        // A refused lock fails the attempt just like a system error: the new handle is closed and
        // the next attempt takes every range again.
        if (!handle->Lock(r.offset, r.length, &granted).IsOk() || !granted) {
          all_locked = false;
          break;
        }
      }
      if (all_locked) {
        FHandle = std::move(handle);
        FLocksToRestore.clear();
        return true;
      }
      handle->Close();
    }
    if (attempt >= kReopenAttempts) return false;
    LEnv->SleepMilliseconds(kReopenDelayMs);
  }
}

// --- Reading and writing -------------------------------------------------------------------

int64_t TZDBDatabaseFile::SizeForMessage() {
  // -1 marks an unknown size in messages; these are built after a failure, when the size query may
  // fail as well.
  int64_t size = -1;
  if (FHandle && !FHandle->GetSize(&size).IsOk()) size = -1;
  return size;
}

OsStatus TZDBDatabaseFile::ReadOnce(void* Buffer, int64_t Count, int64_t Position, int64_t* got) {
  *got = 0;
  // Checked before FPosition changes, so a refused read leaves the position where it was.
  if (Position < 0 || Count < 0) return OsStatus::FromErrno(EINVAL, "Seek");
  FPosition = Position;
  if (!FHandle) return BadHandle();
  size_t n = 0;
  OsStatus s = FHandle->Read(Position, Buffer, static_cast<size_t>(Count), &n);
  *got = static_cast<int64_t>(n);
  // Set even on failure, so after a partial read the position lies past the bytes that did arrive.
  FPosition = Position + *got;
  return s;
}

bool TZDBDatabaseFile::ReadBuffer(void* Buffer, int64_t Count, int64_t Position) {
  CheckOpened("ReadBuffer");
  int64_t got = 0;
  OsStatus s = ReadOnce(Buffer, Count, Position, &got);
  // A single reopen and retry; unlike ReadBuffers, there is no second try before the reopen.
  if (!s.IsOk() && ReopenDatabaseFile()) s = ReadOnce(Buffer, Count, Position, &got);
  if (!s.IsOk()) {
    FLastReadError =
        "ErrorCode:" + std::to_string(s.ErrorCode()) + ". ErrorMessage: " + s.ErrorText();
    return false;
  }
  // Past the end of the file the bytes read as zeros, never as what the buffer held before.
  if (got < Count)
    std::memset(static_cast<uint8_t*>(Buffer) + got, 0, static_cast<size_t>(Count - got));
  // For example, Count 100 starting 40 bytes before the end gives got 40, zeroes bytes 40 to 99,
  // and still returns true.
  return true;
}

int64_t TZDBDatabaseFile::ReadBuffer(void* Buffer, int64_t Count, int64_t Position,
                                     int32_t ErrorCode) {
  CheckOpened("ReadBuffer");
  // Refused here because the size_t cast below would turn a negative Count into a huge length.
  if (Count < 0) {
    const OsStatus s = OsStatus::FromErrno(EINVAL, "Seek");
    throw EZDBException(
        ErrorCode, kMsgRead,
        {FFileName, Position, Count, FPosition, SizeForMessage(), s.ErrorCode(), s.ErrorText()});
  }
  const FileSlice slice{Buffer, static_cast<size_t>(Count)};
  // Delegates to the vectored read with one slice, so both forms get the same retries and zero
  // fill.
  return ReadBuffers(&slice, 1, Position, ErrorCode);
}

void TZDBDatabaseFile::WriteBuffer(const void* Buffer, int64_t Count, int64_t Position,
                                   int32_t ErrorCode) {
  CheckOpened("WriteBuffer");
  if (Count < 0) {
    // A negative Position raises its own positioning error here first; otherwise the position
    // moves to Position before the write error is raised.
    SetPositionOrRaise(Position, ErrorCode);
    const OsStatus s = OsStatus::FromErrno(EINVAL, "WriteBuffer");
    throw EZDBException(
        ErrorCode, kMsgWrite,
        {FFileName, Position, Count, FPosition, SizeForMessage(), s.ErrorCode(), s.ErrorText()});
  }
  // A slice only names the bytes; the write does not change them.
  const FileSlice slice{const_cast<void*>(Buffer), static_cast<size_t>(Count)};
  WriteBuffers(&slice, 1, Position, ErrorCode);
}

int64_t TZDBDatabaseFile::ReadBuffers(const FileSlice* Slices, size_t Count, int64_t Position,
                                      int32_t ErrorCode) {
  CheckOpened("ReadBuffers");
  int64_t total = 0;
  // total only feeds the error message; ReadV takes the slices themselves.
  for (size_t i = 0; i < Count; ++i) total += static_cast<int64_t>(Slices[i].size);
  size_t got = 0;
  auto once = [&]() {
    // Reset on each try, so a failed retry never reports bytes counted by the try before it.
    got = 0;
    if (Position < 0) return OsStatus::FromErrno(EINVAL, "Seek");
    FPosition = Position;
    if (!FHandle) return BadHandle();
    OsStatus s = FHandle->ReadV(Position, Slices, Count, &got);
    FPosition = Position + static_cast<int64_t>(got);
    return s;
  };
  auto attempt = [&]() {
    // Each attempt tries twice without reopening; with the reopen below, one call can reach the
    // system four times.
    OsStatus s = once();
    if (!s.IsOk()) s = once();
    return s;
  };
  OsStatus s = attempt();
  if (!s.IsOk() && ReopenDatabaseFile()) s = attempt();
  if (!s.IsOk()) {
    throw EZDBException(
        ErrorCode, kMsgRead,
        {FFileName, Position, total, FPosition, SizeForMessage(), s.ErrorCode(), s.ErrorText()});
  }
  // The slices past the end of the file hold zeros, never bytes of an earlier use.
  size_t at = 0;
  // For example, with slices of 10 and 20 bytes and got 15, slice 0 is whole; slice 1 starts at
  // 10, keeps 5 bytes and has bytes 5 to 19 zeroed.
  for (size_t i = 0; i < Count; ++i) {
    const size_t size = Slices[i].size;
    if (at + size > got) {
      // keep is 0 for a slice that lies wholly past the end, so all of it is zeroed.
      const size_t keep = got > at ? got - at : 0;
      std::memset(static_cast<uint8_t*>(Slices[i].data) + keep, 0, size - keep);
    }
    at += size;
  }
  return static_cast<int64_t>(got);
}

void TZDBDatabaseFile::WriteBuffers(const FileSlice* Slices, size_t Count, int64_t Position,
                                    int32_t ErrorCode) {
  CheckOpened("WriteBuffers");
  int64_t total = 0;
  for (size_t i = 0; i < Count; ++i) total += static_cast<int64_t>(Slices[i].size);
  // Unlike reads, a write tries once before the reopen and once after it.
  auto attempt = [&]() {
    // A negative Position raises from inside the attempt with the caller's ErrorCode, so it is
    // never retried.
    SetPositionOrRaise(Position, ErrorCode);
    if (!FHandle) return BadHandle();
    size_t written = 0;
    OsStatus s = FHandle->WriteV(Position, Slices, Count, &written);
    FPosition = Position + static_cast<int64_t>(written);
    // A short write is turned into EIO so that it too triggers the reopen and retry; for example,
    // 4096 asked and 1024 written gives "Only 1024 of 4096 bytes were written".
    if (s.IsOk() && static_cast<int64_t>(written) != total) {
      s = OsStatus::WithText(EIO, "Only " + std::to_string(written) + " of " +
                                      std::to_string(total) + " bytes were written");
    }
    return s;
  };
  OsStatus s = attempt();
  if (!s.IsOk() && ReopenDatabaseFile()) s = attempt();
  if (!s.IsOk()) {
    throw EZDBException(
        ErrorCode, kMsgWrite,
        {FFileName, Position, total, FPosition, SizeForMessage(), s.ErrorCode(), s.ErrorText()});
  }
}

void TZDBDatabaseFile::FlushFileBuffers() {
  CheckOpened("FlushFileBuffers");
  OsStatus s = FHandle ? FHandle->Sync() : BadHandle();
  if (!s.IsOk())
    throw EZDBException(kErrFlush, kMsgFlush, {FFileName, s.ErrorCode(), s.ErrorText()});
}

// --- Position and size ---------------------------------------------------------------------

void TZDBDatabaseFile::SetPositionOrRaise(int64_t Position, int32_t error_code) {
  if (Position < 0) {
    // An error_code of 0 means the caller supplies none, and 30372 is used.
    throw EZDBException(error_code != 0 ? error_code : kErrSetPosition, kMsgSetPosition,
                        {Position, FFileName, FPosition, SizeForMessage()});
  }
  FPosition = Position;
}

void TZDBDatabaseFile::SetPosition(int64_t Position) {
  CheckOpened("SetPosition");
  SetPositionOrRaise(Position, 0);
}

int64_t TZDBDatabaseFile::GetPosition() {
  CheckOpened("GetPosition");
  // Positional I/O keeps the position here; it is never negative (SetPositionOrRaise).
  if (FPosition < 0) {
    OsStatus s = OsStatus::FromErrno(EINVAL);
    throw EZDBException(kErrGetPosition, kMsgGetPosition,
                        {FFileName, s.ErrorCode(), s.ErrorText()});
  }
  return FPosition;
}

void TZDBDatabaseFile::SetSize(int64_t NewSize) {
  CheckOpened("SetSize");
  // Refuses a negative size with 30372 before truncating; the position stays at NewSize even when
  // the truncation then fails.
  SetPositionOrRaise(NewSize, 0);
  auto attempt = [&]() { return FHandle ? FHandle->Truncate(NewSize) : BadHandle(); };
  OsStatus s = attempt();
  if (!s.IsOk() && ReopenDatabaseFile()) s = attempt();
  if (!s.IsOk()) {
    throw EZDBException(kErrTruncate, kMsgTruncate,
                        {FFileName, NewSize, s.ErrorCode(), s.ErrorText()});
  }
}

int64_t TZDBDatabaseFile::GetSize() {
  CheckOpened("GetSize");
  int64_t size = 0;
  auto attempt = [&]() { return FHandle ? FHandle->GetSize(&size) : BadHandle(); };
  OsStatus s = attempt();
  if (!s.IsOk() && ReopenDatabaseFile()) s = attempt();
  if (!s.IsOk())
    throw EZDBException(kErrGetSize, kMsgGetSize, {FFileName, s.ErrorCode(), s.ErrorText()});
  return size;
}

FileAttributes TZDBDatabaseFile::Attributes() {
  CheckOpened("GetAttributes");
  FileAttributes attributes;
  // Any failure gives default-constructed attributes instead of an exception.
  if (!FHandle || !FHandle->Stat(&attributes).IsOk()) attributes = FileAttributes();
  return attributes;
}

// --- Byte-range locks ----------------------------------------------------------------------

int64_t TZDBDatabaseFile::LockHolder(int64_t Offset, int64_t Count) {
  int64_t pid = 0;
  // Never raises: a closed file, no handle, an empty range or a failed query all give 0.
  if (!FIsOpened || !FHandle || Count <= 0 || !FHandle->LockHolder(Offset, Count, &pid).IsOk()) {
    return 0;
  }
  return pid;
}

bool TZDBDatabaseFile::LockByte(int64_t Offset, int64_t Count) {
  CheckOpened("LockByte");
  // An empty range is refused without asking the system.
  if (Count <= 0) return false;
  bool granted = false;
  auto attempt = [&]() {
    granted = false;
    OsStatus s = FHandle ? FHandle->Lock(Offset, Count, &granted) : BadHandle();
    // Set on a system failure; it is cleared only when a reopen succeeds, just before the second
    // try.
    if (!s.IsOk()) FWasCriticalError = true;
    return s;
  };
  OsStatus s = attempt();
  if (s.IsOk() && granted) return true;
  // A refused lock also reaches this point; for a healthy handle ReopenDatabaseFile returns true
  // at once, so a conflict is simply tried a second time.
  if (ReopenDatabaseFile()) {
    FWasCriticalError = false;
    s = attempt();
    if (s.IsOk() && granted) return true;
  }
  // A failing system is not a conflict: say so instead of granting a lock nobody holds.
  if (!s.IsOk()) {
    throw EZDBException(kErrLockFailed, kMsgLock,
                        {FFileName, Offset, Count, s.ErrorCode(), s.ErrorText()});
  }
  // Reached on a plain conflict: the system answered but did not grant the lock.
  return false;
}

bool TZDBDatabaseFile::UnlockByte(int64_t Offset, int64_t Count) {
  CheckOpened("UnlockByte");
  // Returns before the Count check, so even an empty range reports released in design-time mode.
  if (DesignTimeMode()) return true;
  if (Count <= 0) return false;
  bool released = false;
  auto attempt = [&]() {
    released = false;
    OsStatus s = FHandle ? FHandle->Unlock(Offset, Count, &released) : BadHandle();
    if (!s.IsOk()) FWasCriticalError = true;
    return s;
  };
  OsStatus s = attempt();
  if (s.IsOk()) return released;  // not held: nothing a reopen could change
  if (ReopenDatabaseFile()) {
    FWasCriticalError = false;
    s = attempt();
  }
  return s.IsOk() && released;
}

// Shared by IsByteLocked and IsRegionLocked, which have already checked the open state and supply
// the error code.
bool TZDBDatabaseFile::RegionLocked(int64_t Offset, int64_t Count, int32_t error_code) {
  bool locked = false;
  auto attempt = [&]() {
    return FHandle ? FHandle->IsLocked(Offset, Count, &locked) : BadHandle();
  };
  OsStatus s = attempt();
  if (!s.IsOk() && ReopenDatabaseFile()) s = attempt();
  if (!s.IsOk()) {
    throw EZDBException(error_code, kMsgLockTest,
                        {FFileName, Offset, Count, s.ErrorCode(), s.ErrorText()});
  }
  return locked;
}

bool TZDBDatabaseFile::IsByteLocked(int64_t Offset) {
  CheckOpened("IsByteLocked");
  return RegionLocked(Offset, 1, kErrByteLockTest);
}

bool TZDBDatabaseFile::IsRegionLocked(int64_t Offset, int64_t Count) {
  CheckOpened("IsRegionLocked");
  if (Count <= 0) return false;
  return RegionLocked(Offset, Count, kErrRegionLockTest);
}

// --- Signature search ----------------------------------------------------------------------

bool TZDBDatabaseFile::Qualifies(const uint8_t* bytes) {
  // bytes must hold the signature plus the two bytes after it, which must equal kZDBDBHeaderSize.
  return std::memcmp(bytes, kZDBSignature.data(), kZDBSignatureSize) == 0 &&
         LoadI16(bytes + kZDBSignatureSize) == kZDBDBHeaderSize;
}

bool TZDBDatabaseFile::FindSignature(int64_t& Offset) {
  CheckOpened("FindSignature");
  // Restores FPosition on every exit, including the exceptions that ReadBuffer and GetSize raise,
  // because the reads below move it.
  struct RestorePosition {
    TZDBDatabaseFile* file;
    int64_t saved;
    ~RestorePosition() { file->FPosition = saved; }
  } restore{this, FPosition};

  uint8_t head[kZDBSignatureCheckSize] = {};
  // The Boolean read is used so that a failure here falls through to the full scan instead of
  // raising.
  if (ReadBuffer(head, sizeof head, 0) && Qualifies(head)) {
    Offset = 0;
    FBaseOffset = 0;
    return true;
  }
  const int64_t size = GetSize();
  ZDBMemPtr window(ZDBMemoryManager().GetMem(kZDBSignatureWindow));
  const uint8_t* bytes = Bytes(window);
  // Consecutive windows overlap by the check size - 1 bytes, so every position whose whole
  // check (signature and the 2 bytes after it) fits in the file is examined in some window.
  const int64_t overlap = kZDBSignatureCheckSize - 1;
  // With window W and check size C, the windows start at 0, W-C+1, 2(W-C+1) and so on, so a match
  // that begins in the last C-1 bytes of one window is seen whole at the front of the next.
  for (int64_t start = 0; start < size; start += kZDBSignatureWindow - overlap) {
    int64_t length = std::min(kZDBSignatureWindow, size - start);
    ReadBuffer(window.get(), length, start, kErrSignatureRead);
    // Positions whose check would run past length are skipped; the overlap brings them back in the
    // next window.
    for (int64_t i = 0; i + kZDBSignatureCheckSize <= length; ++i) {
      // Comparing the first byte first avoids the full Qualifies call at most positions.
      if (bytes[i] == static_cast<uint8_t>(kZDBSignature[0]) && Qualifies(bytes + i)) {
        Offset = start + i;
        FBaseOffset = Offset;
        return true;
      }
    }
    // Stops once a window reaches the end; otherwise the step could start one more window inside
    // bytes already scanned.
    if (start + length >= size) break;
  }
  return false;
}

// --- The fixed area ------------------------------------------------------------------------

TZDBFixedArea TZDBDatabaseFile::ReadFixedArea(int64_t base) {
  CheckOpened("ReadFixedArea");
  int64_t size = GetSize();
  // For example, a file of 1000 bytes with base 900 leaves 100 bytes, so it raises unless
  // kZDBFixedAreaSize is 100 or less.
  if (base < 0 || base > size || size - base < kZDBFixedAreaSize) {
    throw EZDBException(kErrFileTooShort, kMsgTooShort,
                        {FFileName, size, base, static_cast<int64_t>(kZDBFixedAreaSize)});
  }
  uint8_t bytes[kZDBFixedAreaSize];
  // Uses its own code 30380, so a failed read is told apart from a file that is too short.
  ReadBuffer(bytes, kZDBFixedAreaSize, base, kErrFixedAreaRead);
  return TZDBFixedArea::Decode(bytes);
}

void TZDBDatabaseFile::ValidateFixedArea(const TZDBFixedArea& area, int64_t base) {
  const TZDBDBHeader& h = area.DBHeader;
  std::string problem;
  // Only the first problem found is reported; the file-size test needs a GetSize and runs only
  // when every field test has passed.
  if (!h.HasSignature()) {
    problem = "no database signature";
  } else if (h.HeaderSize != kZDBDBHeaderSize) {
    problem = "header size " + std::to_string(h.HeaderSize);
  } else if (!std::isfinite(h.Version)) {
    problem = "version is not a number";
  } else if (h.PageSize < kZDBMinPageSize) {
    problem = "page size " + std::to_string(h.PageSize);
  } else if (h.PageCountInExtent == 0) {
    problem = "no pages per extent";
  } else if (h.TotalPageCount < 0) {
    problem = "page count " + std::to_string(h.TotalPageCount);
  } else if (h.LastUsedPageNo < -1) {
    problem = "last used page " + std::to_string(h.LastUsedPageNo);
  } else if (area.CryptoHeader.CryptoHeaderSize != kZDBCryptoHeaderSize) {
    problem = "crypto header size " + std::to_string(area.CryptoHeader.CryptoHeaderSize);
  } else if (h.IsEncrypted() && area.CryptoHeader.CryptoAlgorithm > 7) {
    problem = "cipher " + std::to_string(area.CryptoHeader.CryptoAlgorithm);
  } else if (area.LockedBytes.LockedByteSize < TZDBLockedBytes::kDBHeaderByteOffset + 1) {
    problem = "locked-bytes size " + std::to_string(area.LockedBytes.LockedByteSize);
  } else {
    TZDBFixedAreaLayout layout =
        TZDBFixedAreaLayout::For(base, h.HeaderSize, area.LockedBytes.LockedByteSize);
    int64_t size = GetSize();
    // FirstPage, computed from base, header size and locked-bytes size, may equal the file size,
    // as in a file that has no pages yet, but must not lie past it.
    if (layout.FirstPage > size) {
      problem = "the header area ends at " + std::to_string(layout.FirstPage) +
                ", past the end of the file (" + std::to_string(size) + " bytes)";
    }
  }
  if (!problem.empty())
    throw EZDBException(kErrInvalidFixedArea, kMsgInvalidFixedArea, {FFileName, base, problem});
}

}  // namespace veltra
