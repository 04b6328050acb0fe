// Env: the engine's only door to the operating system. Files (open with access and share
// modes, positional read and write, size, truncate, data sync, byte-range locks), file names
// (exists, delete, rename, attributes), temporary files, free disk space and free memory,
// the tick clock and sleeps under the timing scale, and GUIDs. No engine file calls the system
// directly; tests replace the process-wide default with a wrapper that injects failures and
// records writes (fault_injection_env.h).
//
// Thread-safety: every Env is safe for concurrent use from many threads without external
// locking. A File may be used from several threads at once for Read, Write, GetSize,
// Truncate, Sync and the lock calls; Close must not race with any other call on the same File.
//
// Errors: every call that can fail returns an OsStatus (errno and its text); none raises. An
// expected outcome (a lock held by someone else, end of file) is not an error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/guid.h"
#include "platform/os/os_status.h"

namespace veltra {

// What this handle may do with the file.
enum class FileAccess { kRead, kReadWrite };

// What other handles (in this or another process) may do with the file while this handle is
// open. Emulated with open-file-description locks on reserved bytes past any data
// (kShareLockBase...), so every handle that opens the file through an Env takes part; a
// program that opens the file without an Env is not stopped.
//   kExclusive: no other handle may open the file at all.
//   kDenyWrite: other handles may open it for reading only.
//   kDenyNone:  others may read and write.
// An open is refused with kErrSharingViolation when either side's share mode forbids the
// other's access (the rules of the desktop platform's share flags). Two conflicting opens that
// race may both be refused; two conflicting opens never both succeed.
enum class FileShare { kExclusive, kDenyWrite, kDenyNone };

enum class FileCreation {
  kOpenExisting,  // the file must exist (ENOENT otherwise)
  kCreateNew,     // the file must not exist (EEXIST otherwise)
  kCreateAlways,  // create, or empty an existing file (only after the share check passed)
  kOpenAlways,    // open, creating an empty file when missing
};

struct FileOpenOptions {
  FileAccess access = FileAccess::kRead;
  FileShare share = FileShare::kDenyNone;
  FileCreation creation = FileCreation::kOpenExisting;
  unsigned permissions = 0666;  // mode bits of a new file, before the umask
  bool sequential = false;      // hint that the file is mostly read front to back
  // Refuse to open through a symbolic link at the last component of the path (ELOOP): for
  // side files at a fixed name that another account could plant a link at.
  bool no_follow = false;
};

// Locks of user ranges must lie below this offset; the bytes from here on are the share-mode
// bytes (presence, writers, deny-writers).
inline constexpr int64_t kShareLockBase = int64_t{1} << 62;

struct LockRange {
  int64_t offset = 0;
  int64_t length = 0;
  friend bool operator==(const LockRange&, const LockRange&) = default;
};

// One piece of a vectored read or write: `size` bytes at `data`.
struct FileSlice {
  void* data = nullptr;
  size_t size = 0;
};

struct FileAttributes {
  bool exists = false;
  bool is_directory = false;
  // The owner's write bit is clear. Decided from the mode bits alone (not from access(),
  // which a privileged process bypasses); it says what the file's owner intends.
  bool read_only = false;
  int64_t size = 0;
  unsigned mode = 0;  // st_mode
  bool is_regular = false;
  int64_t owner = -1;  // st_uid
  int64_t group = -1;  // st_gid
  int64_t links = 0;   // st_nlink
};

// An open file: one open file description of its own (never shared with another File, never
// inherited by a child process), so its byte-range locks belong to this handle alone.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // Closes the handle if still open (an error is ignored; call Close to see it). Every lock
  // held through this handle is released.
  virtual ~File() = default;

  // The name the file was opened by ("" for an anonymous temporary file).
  virtual const std::string& Path() const = 0;
  virtual FileAccess Access() const = 0;

  // Reads up to `count` bytes at `offset` into `buffer`, looping over partial reads and EINTR.
  // OK with *bytes_read == count, or OK with fewer at end of file (the rest of `buffer` is not
  // touched). On error *bytes_read holds what was read before it. REQUIRES offset >= 0.
  virtual OsStatus Read(int64_t offset, void* buffer, size_t count, size_t* bytes_read) = 0;

  // Writes `count` bytes at `offset`, looping over partial writes and EINTR; the file grows as
  // needed. OK with *bytes_written == count when all bytes were written. On error (EIO,
  // ENOSPC, EBADF for a read-only handle, ...) *bytes_written holds what reached the file
  // before it. OK with *bytes_written < count is possible when the system accepted no more
  // bytes without reporting an error: callers must check the count. REQUIRES offset >= 0.
  virtual OsStatus Write(int64_t offset, const void* buffer, size_t count,
                         size_t* bytes_written) = 0;

  // The slices, in order, as one run of bytes from `offset`: ReadV fills them from the file as
  // Read fills one buffer (OK with fewer bytes than asked only at end of file; the slices past
  // what was read are not touched), WriteV writes them as Write writes one buffer. The counts
  // say how many bytes were read or written in all. The POSIX file makes one preadv/pwritev
  // call per up to IOV_MAX slices; this default makes one Read or Write call per slice (so a
  // wrapper that injects faults and records writes sees each slice as its own call).
  virtual OsStatus ReadV(int64_t offset, const FileSlice* slices, size_t count, size_t* bytes_read);
  virtual OsStatus WriteV(int64_t offset, const FileSlice* slices, size_t count,
                          size_t* bytes_written);

  // Current size in bytes (fstat).
  virtual OsStatus GetSize(int64_t* size) = 0;
  // Sets the size: shrinks, or grows with zero bytes (ftruncate).
  virtual OsStatus Truncate(int64_t size) = 0;
  // Forces the written data and the size to the device (fdatasync). After a failed Sync the
  // data written since the last successful Sync may be lost even if a later Sync succeeds:
  // callers must treat the failure as final, not retry it.
  virtual OsStatus Sync() = 0;
  // Closes the handle; later calls fail with EBADF. Every lock is released. The handle is
  // closed even when an error is reported (close is never retried).
  virtual OsStatus Close() = 0;

  // Byte-range locks: exclusive, never waited for, held by this handle (open file description)
  // until unlocked or the handle is closed, and dropped by the system when the process ends.
  // Two handles of one process conflict exactly like two processes. `length` > 0 and
  // offset + length <= kShareLockBase, else EINVAL.
  //
  // Lock: *granted = true when the range is now locked through this handle; false (with OK)
  // when another handle holds an overlapping lock, or when this handle already holds a lock
  // overlapping the range (a second lock of the same byte through the same handle is refused).
  // An error status means the system failed (not a conflict); nothing is locked then.
  virtual OsStatus Lock(int64_t offset, int64_t length, bool* granted) = 0;
  // Unlock: releases a range this handle holds, given exactly as it was locked.
  // *released = false (with OK) when this handle holds no lock of exactly that range; other
  // handles' locks are never touched.
  virtual OsStatus Unlock(int64_t offset, int64_t length, bool* released) = 0;
  // IsLocked: *locked = true when any byte of the range is locked, by another handle or by
  // this one. Asks the system (F_OFD_GETLK) and this handle's table; it never takes a lock.
  virtual OsStatus IsLocked(int64_t offset, int64_t length, bool* locked) = 0;
  // The ranges this handle holds, in offset order.
  virtual std::vector<LockRange> HeldLocks() const = 0;

  // The attributes of the open file itself (fstat), whatever its name points at now.
  // The default answers ENOSYS.
  virtual OsStatus Stat(FileAttributes* attributes);
  // Sets the permission bits (fchmod). The default answers ENOSYS.
  virtual OsStatus SetMode(unsigned mode);
  // Gives the file to another owner and/or group (fchown; -1 keeps one). The system allows a
  // privileged process any owner, others only a group they belong to. Default: ENOSYS.
  virtual OsStatus SetOwner(int64_t owner, int64_t group);
  // The process id of whoever holds a lock on a byte of the range through another handle,
  // or 0 when nobody does or the system does not say (*pid). For messages only: by the time
  // the caller reads it the holder may have gone. The default answers 0.
  virtual OsStatus LockHolder(int64_t offset, int64_t length, int64_t* pid);
};

class Env {
 public:
  Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  virtual ~Env() = default;

  // The process-wide Env every engine object uses unless given another: the POSIX Env, or
  // what SetDefault installed. Never null.
  static Env* Default();
  // The POSIX implementation; lives as long as the process.
  static Env* Posix();
  // Replaces the default (nullptr restores POSIX) and returns the previous one. For tests and
  // hosts; objects keep the Env they were created with. The caller keeps ownership.
  static Env* SetDefault(Env* env);

  // --- Files ---------------------------------------------------------------------------
  // Opens `path` as `options` say (O_CLOEXEC, share modes checked before anything is
  // truncated). On success *result is the open file; on failure it is reset and nothing was
  // created or changed unless the failure came after the creation (the status says which).
  virtual OsStatus OpenFile(const std::string& path, const FileOpenOptions& options,
                            std::unique_ptr<File>* result) = 0;
  // Removes the name (unlink). A process that has the file open keeps reading its data.
  virtual OsStatus DeleteFile(const std::string& path) = 0;
  // Renames atomically, replacing `to` if it exists.
  virtual OsStatus RenameFile(const std::string& from, const std::string& to) = 0;
  virtual bool FileExists(const std::string& path) = 0;
  // Attributes of `path`; OK with exists = false when there is no such file.
  virtual OsStatus GetFileAttributes(const std::string& path, FileAttributes* attributes) = 0;
  // read_only: clears every write bit; false: sets the owner's write bit.
  virtual OsStatus SetFileReadOnly(const std::string& path, bool read_only) = 0;
  // Makes the directory entries of `directory` durable (after a create, rename or delete).
  virtual OsStatus SyncDirectory(const std::string& directory) = 0;

  // --- Temporary files -----------------------------------------------------------------
  // The directory for temporary files: $TMPDIR when set and non-empty, otherwise "/tmp".
  virtual std::string TempDirectory() = 0;
  // An anonymous read-write file in the temporary directory (mkstemp, then unlink at once):
  // it has no name and disappears when closed or when the process ends.
  virtual OsStatus OpenTempFile(std::unique_ptr<File>* result) = 0;
  // A new named file in the temporary directory, "<dir>/<prefix>XXXXXX" (mkstemp), opened
  // read-write with kDenyNone; *path receives its name. The caller deletes it.
  virtual OsStatus CreateTempFile(std::string_view prefix, std::string* path,
                                  std::unique_ptr<File>* result) = 0;
  // Bytes available to this process on the file system that holds `path` (statvfs).
  virtual OsStatus GetFreeDiskSpace(const std::string& path, int64_t* bytes) = 0;

  // --- Time ----------------------------------------------------------------------------
  // Microseconds of the steady clock (unscaled), for measuring.
  virtual int64_t NowMicros() = 0;
  // Milliseconds of the scaled steady clock: elapsed real time divided by the timing scale
  // (timing.h), so it is comparable with the delays and timeouts that SleepMilliseconds takes.
  virtual int64_t TickCount() = 0;
  // Sleeps `ms` milliseconds multiplied by the timing scale. ms <= 0 yields the processor.
  virtual void SleepMilliseconds(int64_t ms) = 0;

  // --- Identity, memory ------------------------------------------------------------------
  // A random version 4 GUID (getrandom).
  virtual TGUID NewGuid() = 0;
  // `size` bytes from the system's cryptographic random source (getrandom); an error when it
  // cannot give them (never a weaker substitute).
  virtual OsStatus RandomBytes(void* buffer, size_t size) = 0;
  // Physical memory this process can still use, in bytes: MemAvailable of /proc/meminfo,
  // capped by what is left under the cgroup's memory limit.
  virtual int64_t AvailableMemory() = 0;
};

// Forwards every call to another Env; a test Env overrides only what it changes.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* Target() const { return target_; }

  OsStatus OpenFile(const std::string& path, const FileOpenOptions& options,
                    std::unique_ptr<File>* result) override {
    return target_->OpenFile(path, options, result);
  }
  OsStatus DeleteFile(const std::string& path) override { return target_->DeleteFile(path); }
  OsStatus RenameFile(const std::string& from, const std::string& to) override {
    return target_->RenameFile(from, to);
  }
  bool FileExists(const std::string& path) override { return target_->FileExists(path); }
  OsStatus GetFileAttributes(const std::string& path, FileAttributes* attributes) override {
    return target_->GetFileAttributes(path, attributes);
  }
  OsStatus SetFileReadOnly(const std::string& path, bool read_only) override {
    return target_->SetFileReadOnly(path, read_only);
  }
  OsStatus SyncDirectory(const std::string& directory) override {
    return target_->SyncDirectory(directory);
  }
  std::string TempDirectory() override { return target_->TempDirectory(); }
  OsStatus OpenTempFile(std::unique_ptr<File>* result) override {
    return target_->OpenTempFile(result);
  }
  OsStatus CreateTempFile(std::string_view prefix, std::string* path,
                          std::unique_ptr<File>* result) override {
    return target_->CreateTempFile(prefix, path, result);
  }
  OsStatus GetFreeDiskSpace(const std::string& path, int64_t* bytes) override {
    return target_->GetFreeDiskSpace(path, bytes);
  }
  int64_t NowMicros() override { return target_->NowMicros(); }
  int64_t TickCount() override { return target_->TickCount(); }
  void SleepMilliseconds(int64_t ms) override { target_->SleepMilliseconds(ms); }
  TGUID NewGuid() override { return target_->NewGuid(); }
  OsStatus RandomBytes(void* buffer, size_t size) override {
    return target_->RandomBytes(buffer, size);
  }
  int64_t AvailableMemory() override { return target_->AvailableMemory(); }

 private:
  Env* target_;
};

// Installs an Env as the process default for its lifetime (for tests).
class ScopedDefaultEnv {
 public:
  explicit ScopedDefaultEnv(Env* env) : previous_(Env::SetDefault(env)) {}
  ~ScopedDefaultEnv() { Env::SetDefault(previous_); }
  ScopedDefaultEnv(const ScopedDefaultEnv&) = delete;
  ScopedDefaultEnv& operator=(const ScopedDefaultEnv&) = delete;

 private:
  Env* previous_;
};

}  // namespace veltra
