// TZDBDatabaseFile: the engine's gateway to the one operating-system file of a database:
// open and create with access and share modes, positional reads and writes, size, flush,
// byte-range locks, recovery from a broken handle and the search for the database signature
// inside a larger file. It owns its file handle (through the OS layer, platform/os/env.h) and
// turns every system failure into an EZDBException. No lock of its own: one object serves one
// open database and is used under that database's lock.
// The fixed area's codecs and layout are in database_file_header.h.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/database_file_header.h"
#include "platform/os/env.h"

namespace veltra {

enum TZDBAccessMode : int32_t { amReadOnly = 0, amReadWrite = 1 };
enum TZDBShareMode : int32_t { smExclusive = 0, smShareDenyNone = 1, smShareDenyWrite = 2 };

// Design-time mode: set by the components when one of them is created inside a visual
// designer; never cleared. This build has no designer, so it stays false unless set.
bool DesignTimeMode();
void SetDesignTimeMode(bool on);

// ---------------------------------------------------------------------------------------
// TZDBDatabaseFile
// ---------------------------------------------------------------------------------------

class TZDBDatabaseFile {
 public:
  // FILE_ATTRIBUTE_NORMAL with FILE_FLAG_SEQUENTIAL_SCAN, as the file format's creator passed;
  // the sequential flag becomes a read-ahead hint.
  static constexpr uint32_t kDefaultAttrFlags = 0x08000080u;
  static constexpr int kReopenAttempts = 3;
  static constexpr int64_t kReopenDelayMs = 1000;  // under the timing scale

  // Closed, invalid handle, amReadWrite. `env` (not owned) defaults to Env::Default().
  explicit TZDBDatabaseFile(Env* env = nullptr);
  // Closes the file if open; an error while closing is swallowed.
  ~TZDBDatabaseFile();
  TZDBDatabaseFile(const TZDBDatabaseFile&) = delete;
  TZDBDatabaseFile& operator=(const TZDBDatabaseFile&) = delete;

  // Creates a new, empty file (an existing one is emptied, a read-only one made writable
  // first) and opens it read-write, exclusive. An existing file that another handle has open
  // is left alone and the creation fails (30361), as the desktop platform's sharing rules do.
  void CreateAndOpenFile(const std::string& FileName);
  // Opens an existing file. Raises 30366/30367 for an unknown mode, 30364 when refused.
  void OpenFile(const std::string& FileName, TZDBAccessMode AccessMode, TZDBShareMode ShareMode);
  // Closes the handle; every lock held through it is released. 30365 when the system reports
  // an error; the handle is gone then too (the object is closed).
  void CloseFile();
  // Nested open and close of design-time mode: the first opens the file again by its stored
  // name and modes, nested ones only count, the close that brings the count to 0 closes.
  void OpenFileForDesignTime();
  void CloseFileForDesignTime();
  // Repairs a broken handle: true at once when the handle answers a size query; otherwise up
  // to three attempts to open the file again by name with the stored modes, sleeping 1000 ms
  // (timing scale) between two failed attempts. The byte-range locks held through the old
  // handle are taken again through the new one; an attempt where that fails counts as failed
  // (exclusion must not be lost silently). True when the handle is valid at the end.
  bool ReopenDatabaseFile();

  // Reads Count bytes at Position. Returns the bytes read; fewer than Count only at end of
  // file, and then the rest of the buffer is set to zero (no stale bytes from an earlier
  // use). A failure, after the retries, raises ErrorCode with "Cannot Read from file: ...".
  // The file position ends after the bytes read.
  int64_t ReadBuffer(void* Buffer, int64_t Count, int64_t Position, int32_t ErrorCode);
  // The same without raising: false on failure. A short read at end of file succeeds and the
  // rest of the buffer is set to zero, as above. The system's reason for the last failure is
  // kept for the caller's error (LastReadError).
  bool ReadBuffer(void* Buffer, int64_t Count, int64_t Position);
  // "ErrorCode:<errno>. ErrorMessage: <system text>" of the last failed Boolean read.
  const std::string& LastReadError() const { return FLastReadError; }
  // Writes Count bytes at Position; a failure, or fewer bytes written than asked, raises
  // ErrorCode with "Cannot Write to file: ..." after the retries.
  void WriteBuffer(const void* Buffer, int64_t Count, int64_t Position, int32_t ErrorCode);
  // The vectored forms: the slices, in order, as one run of bytes from Position, with the
  // same retries and errors as ReadBuffer / WriteBuffer (a retry does the whole run again).
  // ReadBuffers returns the bytes read; at end of file the slices past them are set to zero.
  int64_t ReadBuffers(const FileSlice* Slices, size_t Count, int64_t Position, int32_t ErrorCode);
  void WriteBuffers(const FileSlice* Slices, size_t Count, int64_t Position, int32_t ErrorCode);
  // Forces written data to the device (fdatasync). A failure raises 30379 at once: it is
  // never retried, since a second sync after a failed one can succeed although data was lost.
  void FlushFileBuffers();

  // Exclusive, non-waiting lock of Count bytes at Offset (absolute), held by this object's
  // handle. False when another handle holds an overlapping lock, when this handle already
  // holds one there, or for Count <= 0. A system failure (not a conflict) that persists after
  // the retry raises 30362: a lock is never reported as granted unless the system granted it.
  bool LockByte(int64_t Offset, int64_t Count);
  // Releases a lock taken with LockByte with the same Offset and Count; false when this
  // handle holds no such lock or the system fails. Never raises for a refused unlock. In
  // design-time mode it always reports true.
  bool UnlockByte(int64_t Offset, int64_t Count);
  // True when any of the bytes is locked, by another handle or by this object. Asks the
  // system and this handle's table; never takes a lock. A system failure raises 30378
  // (IsByteLocked) or 30363 (IsRegionLocked). Count <= 0 gives false.
  bool IsByteLocked(int64_t Offset);
  bool IsRegionLocked(int64_t Offset, int64_t Count);

  // Finds the base offset B: 0 when the file starts with the signature followed by the
  // header size 76; otherwise the first position in the file where that is found. Sets
  // BaseOffset() and Offset when found; otherwise both stay as they were and the result is
  // false. The file position is restored, also when an error interrupts the search.
  bool FindSignature(int64_t& Offset);

  // Position and size. The position is this object's own (reads and writes are positional);
  // SetPosition to a negative value raises 30372. GetPosition cannot fail (so 30373 is never
  // raised with positional I/O). SetSize grows or shrinks the file and sets the position
  // there (30370); GetSize raises 30371.
  void SetPosition(int64_t Position);
  int64_t GetPosition();
  void SetSize(int64_t NewSize);
  int64_t GetSize();

  // Reads the fixed area of the database at `base`. A file too short to hold it raises 30368;
  // the bytes are decoded but not judged (see ValidateFixedArea).
  TZDBFixedArea ReadFixedArea(int64_t base);
  // Raises 30369 when the fixed area read from this file cannot be a database: a wrong
  // signature or header size, a page size below kZDBMinPageSize, no pages per extent, a
  // negative page count, a last used page below -1, a version that is not a number, a crypto
  // header size other than 280, an unknown cipher in an encrypted file, a locked-bytes block
  // too small to hold its lock bytes, or a fixed area that runs past the end of the file.
  // (The page manager may check the signature and crypto header size first to raise its own
  // codes for them.)
  void ValidateFixedArea(const TZDBFixedArea& area, int64_t base);

  // Owner, group and permissions of the open file (fstat); exists = false when the system
  // cannot say.
  FileAttributes Attributes();
  // The process id of whoever else holds a lock on a byte of the range (0: nobody, or it
  // cannot be told). For messages.
  int64_t LockHolder(int64_t Offset, int64_t Count);

  const std::string& FileName() const { return FFileName; }
  TZDBAccessMode AccessMode() const { return FAccessMode; }
  TZDBShareMode ShareMode() const { return FShareMode; }
  uint32_t AttrFlags() const { return FAttrFlags; }
  bool IsOpened() const { return FIsOpened; }
  bool HandleValid() const { return FHandle != nullptr; }
  bool WasCriticalError() const { return FWasCriticalError; }
  int32_t DesignOpenCount() const { return FDesignOpenCount; }
  // B of the database in this file: 0, or what FindSignature found. Layout() places the
  // fixed area, lock bytes and pages at B.
  int64_t BaseOffset() const { return FBaseOffset; }
  void SetBaseOffset(int64_t base) { FBaseOffset = base; }
  TZDBFixedAreaLayout Layout() const { return TZDBFixedAreaLayout::For(FBaseOffset); }
  Env* GetEnv() const { return LEnv; }

 private:
  void CheckOpened(const char* operation) const;
  void CheckClosed(const char* operation) const;
  OsStatus OpenHandle(FileCreation creation, std::unique_ptr<File>* handle);
  // One read attempt: reads what it can; bytes read in *got.
  OsStatus ReadOnce(void* Buffer, int64_t Count, int64_t Position, int64_t* got);
  // Sets the position or raises `error_code` (30372 when 0) with the positioning message.
  void SetPositionOrRaise(int64_t Position, int32_t error_code);
  int64_t SizeForMessage();
  bool RegionLocked(int64_t Offset, int64_t Count, int32_t error_code);
  // Whether the 18 bytes at `position` are the signature followed by header size 76.
  static bool Qualifies(const uint8_t* bytes);

  Env* LEnv;
  std::string FFileName;
  std::string FLastReadError;
  TZDBAccessMode FAccessMode = amReadWrite;
  TZDBShareMode FShareMode = smExclusive;
  uint32_t FAttrFlags = kDefaultAttrFlags;
  std::unique_ptr<File> FHandle;  // null: the invalid-handle value
  bool FIsOpened = false;
  int32_t FDesignOpenCount = 0;
  bool FWasCriticalError = false;
  int64_t FPosition = 0;
  int64_t FBaseOffset = 0;
  // Locks held through a handle that broke, to be taken again by ReopenDatabaseFile.
  std::vector<LockRange> FLocksToRestore;
};

}  // namespace veltra
