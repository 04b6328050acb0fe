// The POSIX Env: files through open/pread/pwrite/ftruncate/fstat/fdatasync, byte-range locks
// as open-file-description locks (F_OFD_SETLK, F_OFD_GETLK), which belong to one open file
// description: two handles of one process conflict like two processes, closing another
// descriptor of the file drops nothing, and the system drops them when the process ends.
//
// Share modes are emulated with shared (read) OFD locks on four bytes at kShareLockBase:
//   +0 presence     every handle
//   +1 exclusive    handles opened kExclusive
//   +2 writer       handles opened with write access
//   +3 deny-write   handles opened kDenyWrite
// An opener first takes all of its own bytes, then asks F_OFD_GETLK whether another handle
// holds a byte it conflicts with (exclusive: presence; anyone: exclusive; a writer:
// deny-write; a deny-writer: writer). Since each side takes its bytes before looking, of two
// conflicting opens at least one sees the other: they may both be refused, never both granted.
// Only shared locks are used, so read-only handles take part too.
#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "platform/os/env.h"
#include "platform/os/free_memory.h"
#include "platform/os/timing.h"

namespace veltra {
namespace {

constexpr int64_t kPresenceByte = kShareLockBase + 0;
constexpr int64_t kExclusiveByte = kShareLockBase + 1;
constexpr int64_t kWriterByte = kShareLockBase + 2;
constexpr int64_t kDenyWriteByte = kShareLockBase + 3;

// One open-file-description lock call (`command` F_OFD_SETLK or F_OFD_GETLK) on the byte range,
// retried when a signal interrupts it; `fl` receives what the system answers.
int OfdLockCall(int fd, int command, short type, int64_t offset, int64_t length, struct flock* fl) {
  std::memset(fl, 0, sizeof *fl);
  fl->l_type = type;
  fl->l_whence = SEEK_SET;
  fl->l_start = offset;
  fl->l_len = length;
  int r;
  do {
    r = ::fcntl(fd, command, fl);
  } while (r < 0 && errno == EINTR);
  return r;
}

int OfdSetLock(int fd, short type, int64_t offset, int64_t length) {
  struct flock fl;
  return OfdLockCall(fd, F_OFD_SETLK, type, offset, length, &fl);
}

// Whether a handle other than this one holds a lock on any byte of the range: 1 yes, 0 no,
// -1 error (errno set). A write-lock probe conflicts with every lock of another handle.
int OfdOtherHolds(int fd, int64_t offset, int64_t length) {
  struct flock fl;
  if (OfdLockCall(fd, F_OFD_GETLK, F_WRLCK, offset, length, &fl) < 0) return -1;
  return fl.l_type != F_UNLCK ? 1 : 0;
}

void FillAttributes(const struct stat& st, FileAttributes* attributes) {
  attributes->exists = true;
  attributes->is_directory = S_ISDIR(st.st_mode);
  attributes->is_regular = S_ISREG(st.st_mode);
  attributes->read_only = (st.st_mode & S_IWUSR) == 0;
  attributes->size = st.st_size;
  attributes->mode = st.st_mode;
  attributes->owner = st.st_uid;
  attributes->group = st.st_gid;
  attributes->links = static_cast<int64_t>(st.st_nlink);
}

// The process that holds an open-file-description lock overlapping [first, last] of the file
// `dev`:`ino`. The system reports no owner for such locks (F_OFD_GETLK and /proc/locks say -1),
// but every process lists the locks of its own descriptors in /proc/PID/fdinfo; those of
// processes this one may inspect (the same account, or any for root) are searched. 0 when none
// is found.
int64_t FindOfdLockOwner(dev_t dev, ino_t ino, int64_t first, int64_t last) {
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(dev), minor(dev),
                static_cast<unsigned long long>(ino));
  const std::string needle = std::string(" ") + id + " ";
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  int64_t found = 0;
  while (found == 0) {
    const struct dirent* entry = ::readdir(proc);
    if (entry == nullptr) break;
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::string fdinfo = std::string("/proc/") + entry->d_name + "/fdinfo";
    DIR* fds = ::opendir(fdinfo.c_str());
    if (fds == nullptr) continue;
    while (found == 0) {
      const struct dirent* fd = ::readdir(fds);
      if (fd == nullptr) break;
      if (fd->d_name[0] == '.') continue;
      FILE* info = std::fopen((fdinfo + "/" + fd->d_name).c_str(), "re");
      if (info == nullptr) continue;
      char line[256];
      while (std::fgets(line, sizeof line, info) != nullptr) {
        const char* at = std::strstr(line, needle.c_str());
        if (std::strncmp(line, "lock:", 5) != 0 || at == nullptr) continue;
        long long lock_first = 0;
        long long lock_last = 0;
        char last_text[32] = {};
        if (std::sscanf(at + needle.size(), "%lld %31s", &lock_first, last_text) != 2) continue;
        lock_last = std::strcmp(last_text, "EOF") == 0 ? INT64_MAX : std::atoll(last_text);
        if (lock_first <= last && lock_last >= first) {
          found = pid;
          break;
        }
      }
      std::fclose(info);
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return found;
}

bool IsConflict(int err) { return err == EAGAIN || err == EACCES; }

bool ValidRange(int64_t offset, int64_t length) {
  return offset >= 0 && length > 0 && offset <= kShareLockBase - length;
}

class PosixFile final : public File {
 public:
  PosixFile(std::string path, FileAccess access, int fd)
      : path_(std::move(path)), access_(access), fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  const std::string& Path() const override { return path_; }

  // preadv/pwritev over the slices, at most IOV_MAX at a time, looping over partial transfers
  // (which may end inside a slice) and EINTR. A read stops at end of file, a write when the
  // system accepts nothing more without an error; the count says how far it got.
  OsStatus Vectored(int64_t offset, const FileSlice* slices, size_t count, size_t* done_out,
                    bool write) {
    *done_out = 0;
    const char* what = write ? "pwritev" : "preadv";
    if (offset < 0) return OsStatus::FromErrno(EINVAL, what);
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) total += slices[i].size;
    if (total > static_cast<size_t>(INT64_MAX - offset)) return OsStatus::FromErrno(EINVAL, what);
    constexpr size_t kMaxSlices = IOV_MAX < 1024 ? IOV_MAX : 1024;
    iovec iov[kMaxSlices];
    size_t next = 0;    // the first slice not yet wholly done
    size_t inside = 0;  // bytes of slice `next` already done
    size_t done = 0;
    while (next < count) {
      if (slices[next].size == inside) {
        ++next;
        inside = 0;
        continue;
      }
      int n_iov = 0;
      for (size_t i = next; i < count && n_iov < static_cast<int>(kMaxSlices); ++i) {
        const size_t skip = i == next ? inside : 0;
        if (slices[i].size == skip) continue;
        iov[n_iov].iov_base = static_cast<char*>(slices[i].data) + skip;
        iov[n_iov].iov_len = slices[i].size - skip;
        ++n_iov;
      }
      const off_t at = static_cast<off_t>(offset + static_cast<int64_t>(done));
      const ssize_t n = write ? ::pwritev(fd_, iov, n_iov, at) : ::preadv(fd_, iov, n_iov, at);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        *done_out = done;
        return OsStatus::FromErrno(err, what);
      }
      if (n == 0) break;  // end of file, or a write that took nothing
      done += static_cast<size_t>(n);
      size_t left = static_cast<size_t>(n);
      while (left > 0) {
        const size_t room = slices[next].size - inside;
        if (left < room) {
          inside += left;
          left = 0;
        } else {
          left -= room;
          ++next;
          inside = 0;
        }
      }
    }
    *done_out = done;
    return OsStatus::Ok();
  }
  FileAccess Access() const override { return access_; }

  OsStatus Read(int64_t offset, void* buffer, size_t count, size_t* bytes_read) override {
    *bytes_read = 0;
    if (offset < 0 || count > static_cast<size_t>(INT64_MAX - offset))
      return OsStatus::FromErrno(EINVAL, "pread");
    auto* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
      ssize_t n = ::pread(fd_, p + done, count - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        *bytes_read = done;
        return OsStatus::FromErrno(err, "pread");
      }
      if (n == 0) break;  // end of file
      done += static_cast<size_t>(n);
    }
    *bytes_read = done;
    return OsStatus::Ok();
  }

  OsStatus Write(int64_t offset, const void* buffer, size_t count, size_t* bytes_written) override {
    *bytes_written = 0;
    if (offset < 0 || count > static_cast<size_t>(INT64_MAX - offset))
      return OsStatus::FromErrno(EINVAL, "pwrite");
    const auto* p = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
      ssize_t n = ::pwrite(fd_, p + done, count - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        *bytes_written = done;
        return OsStatus::FromErrno(err, "pwrite");
      }
      if (n == 0) break;  // nothing accepted and no error: the caller sees the short count
      done += static_cast<size_t>(n);
    }
    *bytes_written = done;
    return OsStatus::Ok();
  }

  OsStatus ReadV(int64_t offset, const FileSlice* slices, size_t count,
                 size_t* bytes_read) override {
    return Vectored(offset, slices, count, bytes_read, false);
  }

  OsStatus WriteV(int64_t offset, const FileSlice* slices, size_t count,
                  size_t* bytes_written) override {
    return Vectored(offset, slices, count, bytes_written, true);
  }

  OsStatus GetSize(int64_t* size) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return OsStatus::FromErrno(errno, "fstat");
    *size = st.st_size;
    return OsStatus::Ok();
  }

  OsStatus Truncate(int64_t size) override {
    if (size < 0) return OsStatus::FromErrno(EINVAL, "ftruncate");
    int r;
    do {
      r = ::ftruncate(fd_, static_cast<off_t>(size));
    } while (r < 0 && errno == EINTR);
    if (r != 0) return OsStatus::FromErrno(errno, "ftruncate");
    return OsStatus::Ok();
  }

  OsStatus Sync() override {
    int r;
    do {
      r = ::fdatasync(fd_);
    } while (r < 0 && errno == EINTR);
    if (r != 0) return OsStatus::FromErrno(errno, "fdatasync");
    return OsStatus::Ok();
  }

  OsStatus Close() override {
    if (fd_ < 0) return OsStatus::FromErrno(EBADF, "close");
    int fd = fd_;
    fd_ = -1;
    {
      std::lock_guard<std::mutex> lock(mu_);
      held_.clear();
    }
    // The descriptor is gone whatever close reports (Linux); never retry it.
    if (::close(fd) != 0 && errno != EINTR) return OsStatus::FromErrno(errno, "close");
    return OsStatus::Ok();
  }

  OsStatus Lock(int64_t offset, int64_t length, bool* granted) override {
    *granted = false;
    if (!ValidRange(offset, length)) return OsStatus::FromErrno(EINVAL, "lock");
    std::lock_guard<std::mutex> lock(mu_);
    if (OverlapsHeld(offset, length)) return OsStatus::Ok();
    if (access_ == FileAccess::kReadWrite) {
      if (OfdSetLock(fd_, F_WRLCK, offset, length) != 0) {
        if (IsConflict(errno)) return OsStatus::Ok();
        return OsStatus::FromErrno(errno, "F_OFD_SETLK");
      }
    } else {
      // A read-only descriptor cannot take a write lock: take a shared lock, then refuse when
      // any other handle holds a lock there. Of two such lockers racing, at least one sees
      // the other, so the range is never granted twice.
      if (OfdSetLock(fd_, F_RDLCK, offset, length) != 0) {
        if (IsConflict(errno)) return OsStatus::Ok();
        return OsStatus::FromErrno(errno, "F_OFD_SETLK");
      }
      int other = OfdOtherHolds(fd_, offset, length);
      if (other != 0) {
        int err = errno;
        OfdSetLock(fd_, F_UNLCK, offset, length);
        if (other < 0) return OsStatus::FromErrno(err, "F_OFD_GETLK");
        return OsStatus::Ok();
      }
    }
    held_.emplace(offset, length);
    *granted = true;
    return OsStatus::Ok();
  }

  OsStatus Unlock(int64_t offset, int64_t length, bool* released) override {
    *released = false;
    if (!ValidRange(offset, length)) return OsStatus::FromErrno(EINVAL, "unlock");
    std::lock_guard<std::mutex> lock(mu_);
    auto it = held_.find(offset);
    if (it == held_.end() || it->second != length) return OsStatus::Ok();
    if (OfdSetLock(fd_, F_UNLCK, offset, length) != 0)
      return OsStatus::FromErrno(errno, "F_OFD_SETLK");
    held_.erase(it);
    *released = true;
    return OsStatus::Ok();
  }

  OsStatus IsLocked(int64_t offset, int64_t length, bool* locked) override {
    *locked = false;
    if (!ValidRange(offset, length)) return OsStatus::FromErrno(EINVAL, "lock test");
    std::lock_guard<std::mutex> lock(mu_);
    if (OverlapsHeld(offset, length)) {
      *locked = true;
      return OsStatus::Ok();
    }
    int other = OfdOtherHolds(fd_, offset, length);
    if (other < 0) return OsStatus::FromErrno(errno, "F_OFD_GETLK");
    *locked = other == 1;
    return OsStatus::Ok();
  }

  OsStatus Stat(FileAttributes* attributes) override {
    *attributes = FileAttributes();
    struct stat st;
    if (::fstat(fd_, &st) != 0) return OsStatus::FromErrno(errno, "fstat");
    FillAttributes(st, attributes);
    return OsStatus::Ok();
  }

  OsStatus SetMode(unsigned mode) override {
    if (::fchmod(fd_, static_cast<mode_t>(mode & 07777)) != 0) {
      return OsStatus::FromErrno(errno, "fchmod");
    }
    return OsStatus::Ok();
  }

  OsStatus SetOwner(int64_t owner, int64_t group) override {
    if (::fchown(fd_, static_cast<uid_t>(owner), static_cast<gid_t>(group)) != 0) {
      return OsStatus::FromErrno(errno, "fchown");
    }
    return OsStatus::Ok();
  }

  OsStatus LockHolder(int64_t offset, int64_t length, int64_t* pid) override {
    *pid = 0;
    if (!ValidRange(offset, length)) return OsStatus::FromErrno(EINVAL, "lock test");
    struct flock fl;
    if (OfdLockCall(fd_, F_OFD_GETLK, F_WRLCK, offset, length, &fl) < 0) {
      return OsStatus::FromErrno(errno, "F_OFD_GETLK");
    }
    if (fl.l_type == F_UNLCK) return OsStatus::Ok();
    if (fl.l_pid > 0) {
      *pid = fl.l_pid;
      return OsStatus::Ok();
    }
    struct stat st;
    if (::fstat(fd_, &st) != 0) return OsStatus::FromErrno(errno, "fstat");
    const int64_t first = fl.l_start;
    const int64_t last = fl.l_len == 0 ? INT64_MAX : fl.l_start + fl.l_len - 1;
    *pid = FindOfdLockOwner(st.st_dev, st.st_ino, first, last);
    return OsStatus::Ok();
  }

  std::vector<LockRange> HeldLocks() const override {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<LockRange> out;
    for (const auto& [offset, length] : held_) out.push_back({offset, length});
    return out;
  }

  // Takes the share-mode bytes of `options`; an error or kErrSharingViolation when refused.
  OsStatus TakeShareLocks(const FileOpenOptions& options) {
    bool writer = options.access == FileAccess::kReadWrite;
    bool exclusive = options.share == FileShare::kExclusive;
    bool deny_write = options.share == FileShare::kDenyWrite;
    int64_t mine[4];
    int count = 0;
    mine[count++] = kPresenceByte;
    if (exclusive) mine[count++] = kExclusiveByte;
    if (writer) mine[count++] = kWriterByte;
    if (deny_write) mine[count++] = kDenyWriteByte;
    for (int i = 0; i < count; ++i) {
      if (OfdSetLock(fd_, F_RDLCK, mine[i], 1) != 0) {
        if (IsConflict(errno)) return SharingViolation();
        return OsStatus::FromErrno(errno, "F_OFD_SETLK");
      }
    }
    auto other = [&](int64_t byte) { return OfdOtherHolds(fd_, byte, 1); };
    int checks[4];
    int n = 0;
    checks[n++] = other(kExclusiveByte);
    if (exclusive) checks[n++] = other(kPresenceByte);
    if (writer) checks[n++] = other(kDenyWriteByte);
    if (deny_write) checks[n++] = other(kWriterByte);
    for (int i = 0; i < n; ++i) {
      if (checks[i] < 0) return OsStatus::FromErrno(errno, "F_OFD_GETLK");
    }
    for (int i = 0; i < n; ++i) {
      if (checks[i] == 1) return SharingViolation();
    }
    return OsStatus::Ok();
  }

  int fd() const { return fd_; }

 private:
  static OsStatus SharingViolation() {
    return OsStatus::WithText(
        kErrSharingViolation,
        "The file is open through another handle whose share mode forbids this access", "open");
  }

  bool OverlapsHeld(int64_t offset, int64_t length) const {
    // The first held range that starts at or after `offset + length` cannot overlap; the one
    // before it is the only candidate (held ranges never overlap each other).
    auto it = held_.lower_bound(offset + length);
    if (it == held_.begin()) return false;
    --it;
    return it->first + it->second > offset;
  }

  std::string path_;
  FileAccess access_;
  int fd_;
  mutable std::mutex mu_;
  std::map<int64_t, int64_t> held_;  // offset -> length
};

class PosixEnv final : public Env {
 public:
  OsStatus OpenFile(const std::string& path, const FileOpenOptions& options,
                    std::unique_ptr<File>* result) override {
    result->reset();
    bool writer = options.access == FileAccess::kReadWrite;
    if (path.empty()) return OsStatus::FromErrno(ENOENT, "open");
    if (!writer && options.creation == FileCreation::kCreateAlways)
      return OsStatus::FromErrno(EINVAL, "open");
    int flags = O_CLOEXEC | (writer ? O_RDWR : O_RDONLY) | (options.no_follow ? O_NOFOLLOW : 0);
    switch (options.creation) {
      case FileCreation::kOpenExisting:
        break;
      case FileCreation::kCreateNew:
        flags |= O_CREAT | O_EXCL;
        break;
      // Never O_TRUNC: the content is cut only after the share check passed.
      case FileCreation::kCreateAlways:
      case FileCreation::kOpenAlways:
        flags |= O_CREAT;
        break;
    }
    int fd;
    do {
      fd = ::open(path.c_str(), flags, static_cast<mode_t>(options.permissions));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return OsStatus::FromErrno(errno, "open");
    auto file = std::make_unique<PosixFile>(path, options.access, fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return OsStatus::FromErrno(errno, "fstat");
    if (S_ISDIR(st.st_mode)) return OsStatus::FromErrno(EISDIR, "open");
    OsStatus s = file->TakeShareLocks(options);
    if (!s.IsOk()) return s;
    if (options.creation == FileCreation::kCreateAlways && st.st_size != 0) {
      s = file->Truncate(0);
      if (!s.IsOk()) return s;
    }
    if (options.sequential) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    *result = std::move(file);
    return OsStatus::Ok();
  }

  OsStatus DeleteFile(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return OsStatus::FromErrno(errno, "unlink");
    return OsStatus::Ok();
  }

  OsStatus RenameFile(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return OsStatus::FromErrno(errno, "rename");
    return OsStatus::Ok();
  }

  bool FileExists(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }

  OsStatus GetFileAttributes(const std::string& path, FileAttributes* attributes) override {
    *attributes = FileAttributes();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return OsStatus::Ok();
      return OsStatus::FromErrno(errno, "stat");
    }
    FillAttributes(st, attributes);
    return OsStatus::Ok();
  }

  OsStatus SetFileReadOnly(const std::string& path, bool read_only) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return OsStatus::FromErrno(errno, "stat");
    mode_t mode = st.st_mode & 07777;
    mode = read_only ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
    if (::chmod(path.c_str(), mode) != 0) return OsStatus::FromErrno(errno, "chmod");
    return OsStatus::Ok();
  }

  OsStatus SyncDirectory(const std::string& directory) override {
    int fd =
        ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return OsStatus::FromErrno(errno, "open");
    int r;
    do {
      r = ::fsync(fd);
    } while (r < 0 && errno == EINTR);
    int err = errno;
    ::close(fd);
    if (r != 0) return OsStatus::FromErrno(err, "fsync");
    return OsStatus::Ok();
  }

  std::string TempDirectory() override {
    const char* dir = ::getenv("TMPDIR");
    if (dir != nullptr && *dir != '\0') return dir;
    return "/tmp";
  }

  OsStatus OpenTempFile(std::unique_ptr<File>* result) override {
    result->reset();
    std::string name = TempDirectory() + "/veltra-XXXXXX";
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return OsStatus::FromErrno(errno, "mkstemp");
    ::unlink(name.c_str());
    *result = std::make_unique<PosixFile>(std::string(), FileAccess::kReadWrite, fd);
    return OsStatus::Ok();
  }

  OsStatus CreateTempFile(std::string_view prefix, std::string* path,
                          std::unique_ptr<File>* result) override {
    result->reset();
    std::string name = TempDirectory() + "/" + std::string(prefix) + "XXXXXX";
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return OsStatus::FromErrno(errno, "mkstemp");
    auto file = std::make_unique<PosixFile>(name, FileAccess::kReadWrite, fd);
    FileOpenOptions options;
    options.access = FileAccess::kReadWrite;
    OsStatus s = file->TakeShareLocks(options);
    if (!s.IsOk()) {
      file.reset();
      ::unlink(name.c_str());
      return s;
    }
    *path = name;
    *result = std::move(file);
    return OsStatus::Ok();
  }

  OsStatus GetFreeDiskSpace(const std::string& path, int64_t* bytes) override {
    struct statvfs sv;
    if (::statvfs(path.empty() ? "." : path.c_str(), &sv) != 0)
      return OsStatus::FromErrno(errno, "statvfs");
    unsigned long long free = static_cast<unsigned long long>(sv.f_bavail) * sv.f_frsize;
    *bytes =
        free > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(free);
    return OsStatus::Ok();
  }

  int64_t NowMicros() override {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  int64_t TickCount() override {
    return static_cast<int64_t>(static_cast<double>(NowMicros()) / 1000.0 / TimingScale());
  }

  void SleepMilliseconds(int64_t ms) override {
    int64_t us = ScaledMicroseconds(ms);
    if (us <= 0) {
      std::this_thread::yield();
      return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(us));
  }

  OsStatus RandomBytes(void* buffer, size_t size) override {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    while (got < size) {
      const ssize_t n = ::getrandom(out + got, size - got, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return OsStatus::FromErrno(errno, "getrandom");
      }
      got += static_cast<size_t>(n);
    }
    return OsStatus::Ok();
  }

  TGUID NewGuid() override {
    uint8_t bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
      ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      got += static_cast<size_t>(n);
    }
    if (got < sizeof bytes) {
      // No kernel randomness (very old kernel or seccomp): the library's device.
      std::random_device rd;
      for (auto& b : bytes) b = static_cast<uint8_t>(rd());
    }
    return GuidFromRandomBytes(bytes);
  }

  // The figure is read from the system at most every kMemoryReadInterval: reading it opens
  // several files, and the engine asks each time it sizes a cache (every table it opens).
  int64_t AvailableMemory() override {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(memory_mutex_);
    if (memory_read_ && now - memory_read_at_ < kMemoryReadInterval) return memory_;
    memory_ = ReadAvailablePhysicalMemory();
    memory_read_at_ = now;
    memory_read_ = true;
    return memory_;
  }

 private:
  static constexpr std::chrono::milliseconds kMemoryReadInterval{250};
  std::mutex memory_mutex_;
  std::chrono::steady_clock::time_point memory_read_at_;
  int64_t memory_ = 0;
  bool memory_read_ = false;
};

}  // namespace

Env* Env::Posix() {
  static PosixEnv* env = new PosixEnv();  // never destroyed: files may outlive static objects
  return env;
}

}  // namespace veltra
