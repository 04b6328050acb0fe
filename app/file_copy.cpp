/*
 * Copies a file so that the target is either replaced whole or left untouched. The data goes to a
 * uniquely named temporary file beside the target, is flushed to disk, and is then renamed over
 * the target, after which the folder is synced. TDescriptor closes each descriptor on every return
 * path, and any failure fills error with the path and the system's reason.
 */
#include "app/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace spesario {

namespace {

QString SystemReason(int error_number) {
  return QString::fromLocal8Bit(std::strerror(error_number));
}

// Closes a descriptor when it goes out of scope.
class TDescriptor {
 public:
  explicit TDescriptor(int fd) : fd_(fd) {}
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  ~TDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now; false (errno set) when closing reported an error.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// write may take fewer bytes than asked, so the loop goes on with the rest and retries on EINTR;
// on false, errno holds the failed write's reason.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool CopyFileSafely(const QString& source, const QString& target, QString& error) {
  const std::string source_path = QFile::encodeName(source).toStdString();
  TDescriptor in(::open(source_path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (in.get() < 0 || ::fstat(in.get(), &info) != 0) {
    error = QStringLiteral("impossibile leggere %1: %2").arg(source, SystemReason(errno));
    return false;
  }
  // The temporary file sits in the target's folder, so the rename stays on one filesystem and
  // replaces the target in one step.
  const QString folder = QFileInfo(target).absolutePath();
  // mkstemp creates the file with O_CREAT | O_EXCL: it never opens an existing file or link.
  std::string temporary =
      QFile::encodeName(QDir(folder).filePath(QFileInfo(target).fileName() + ".XXXXXX"))
          .toStdString();
  TDescriptor out(::mkstemp(temporary.data()));
  if (out.get() < 0) {
    error = QStringLiteral("impossibile creare un file in %1: %2").arg(folder, SystemReason(errno));
    return false;
  }
  // The first failure's reason is the one reported.
  int failure = ::fchmod(out.get(), info.st_mode & 07777) == 0 ? 0 : errno;
  std::vector<char> buffer(1 << 20);
  while (failure == 0) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // read returns 0 at end of file.
    if (n == 0) break;
    if (n < 0 || !WriteAll(out.get(), buffer.data(), static_cast<size_t>(n))) failure = errno;
  }
  if (failure == 0 && ::fsync(out.get()) != 0) failure = errno;
  // close can report a write error that was held back, so it is checked even after fsync.
  if (!out.Close() && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temporary.c_str(), QFile::encodeName(target).constData()) != 0)
    failure = errno;
  if (failure != 0) {
    ::unlink(temporary.c_str());
    error = QStringLiteral("copia in %1 non riuscita: %2").arg(target, SystemReason(failure));
    return false;
  }
  // The rename itself reaches the disk with the folder.
  TDescriptor dir(
      ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that cannot be opened or synced does not fail the copy: the renamed file is already
  // in place.
  if (dir.get() >= 0) ::fsync(dir.get());
  return true;
}

}  // namespace spesario
