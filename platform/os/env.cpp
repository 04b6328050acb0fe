/*
 * File gets default vectored reads and writes built from one Read or Write call per slice, plus
 * optional calls that answer ENOSYS or report no lock holder. The process-wide default Env sits in
 * an atomic cell, where null stands for the POSIX Env.
 */
#include "platform/os/env.h"

#include <cerrno>
#include <atomic>

namespace veltra {
namespace {

std::atomic<Env*>& DefaultCell() {
  static std::atomic<Env*> cell{nullptr};
  return cell;
}

}  // namespace

// Each slice is read at offset plus the bytes read so far. With slices of 4 and 8 bytes at offset
// 100, the second read is at 104. If the first read gets only 3 bytes, the loop stops with OK and
// a total of 3.
OsStatus File::ReadV(int64_t offset, const FileSlice* slices, size_t count, size_t* bytes_read) {
  *bytes_read = 0;
  for (size_t i = 0; i < count; ++i) {
    size_t got = 0;
    OsStatus s =
        Read(offset + static_cast<int64_t>(*bytes_read), slices[i].data, slices[i].size, &got);
    *bytes_read += got;
    if (!s.IsOk() || got < slices[i].size) return s;
  }
  return OsStatus::Ok();
}

OsStatus File::WriteV(int64_t offset, const FileSlice* slices, size_t count,
                      size_t* bytes_written) {
  *bytes_written = 0;
  for (size_t i = 0; i < count; ++i) {
    size_t put = 0;
    OsStatus s =
        Write(offset + static_cast<int64_t>(*bytes_written), slices[i].data, slices[i].size, &put);
    *bytes_written += put;
    if (!s.IsOk() || put < slices[i].size) return s;
  }
  return OsStatus::Ok();
}

// The attributes are reset before ENOSYS is returned, so the caller never sees stale values.
OsStatus File::Stat(FileAttributes* attributes) {
  *attributes = FileAttributes();
  return OsStatus::FromErrno(ENOSYS, "fstat");
}

OsStatus File::SetMode(unsigned) { return OsStatus::FromErrno(ENOSYS, "fchmod"); }

OsStatus File::SetOwner(int64_t, int64_t) { return OsStatus::FromErrno(ENOSYS, "fchown"); }

OsStatus File::LockHolder(int64_t, int64_t, int64_t* pid) {
  *pid = 0;
  return OsStatus::Ok();
}

Env* Env::Default() {
  Env* env = DefaultCell().load(std::memory_order_acquire);
  return env != nullptr ? env : Posix();
}

// A null previous value is turned into the POSIX Env, so the caller always gets back an Env it can
// reinstall.
Env* Env::SetDefault(Env* env) {
  Env* previous = DefaultCell().exchange(env, std::memory_order_acq_rel);
  return previous != nullptr ? previous : Posix();
}

}  // namespace veltra
