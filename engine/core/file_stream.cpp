/*
 * Implements TZDBFileStream by turning the platform's fm open mode into Env FileOpenOptions, then
 * serving every stream call through the owned File handle with a position kept in the object. Read
 * and Write are positional: each passes FPosition to the handle and advances it by the bytes done,
 * so Seek only changes the member and never reaches the system. Size, SetSize and Flush turn a
 * failed OsStatus into EOSError through RaiseOs, while Read and Write report a failure as 0 bytes.
 */
#include "engine/core/file_stream.h"

#include <limits>

#include "engine/core/zdb_exception.h"
#include "platform/text/exception.h"

namespace veltra {
namespace {

[[noreturn]] void RaiseOs(const OsStatus& status) {
  throw EOSError(status.ToString(), status.ErrorCode());
}

FileShare ShareOf(uint16_t mode) {
  // Only the share bits pick the sharing: fmOpenReadWrite | fmShareDenyWrite is 0x0022, masked to
  // 0x0020, giving kDenyWrite.
  switch (mode & 0x00F0) {
    case fmShareDenyWrite:
      return FileShare::kDenyWrite;
    case fmShareDenyNone:
      return FileShare::kDenyNone;
    default:
      // Exclusive, and the compatibility and deny-read modes, which the system cannot express
      // more closely than "nobody else".
      return FileShare::kExclusive;
  }
}

}  // namespace

TZDBFileStream::TZDBFileStream(const std::string& file_name, uint16_t mode, bool is_temporary,
                               Env* env)
    : FFileName(file_name), FMode(mode), FIsTemporary(is_temporary) {
  SetBlockSize(kDefaultBlockSize);
  FileOpenOptions options;
  // Compared whole before any masking: 0xFF00 & 0x3 and 0xFF00 & 0x00F0 are both 0, so masked it
  // would pass for fmOpenRead with compatibility sharing.
  if (mode == fmCreate) {
    options.access = FileAccess::kReadWrite;
    options.share = FileShare::kExclusive;
    options.creation = FileCreation::kCreateAlways;
  } else {
    // Only access value 0 opens read-only; fmOpenWrite (1) is opened read-write like
    // fmOpenReadWrite.
    options.access = (mode & 0x3) == fmOpenRead ? FileAccess::kRead : FileAccess::kReadWrite;
    options.share = ShareOf(mode);
    options.creation = FileCreation::kOpenExisting;
  }
  const OsStatus status = env->OpenFile(file_name, options, &FHandle);
  if (!status.IsOk()) {
    if (mode == fmCreate)
      throw EZDBException(10104, "Cannot create file. FileName = %s", {file_name});
    throw EZDBException(10105, "Cannot open file. FileName = %s, Mode = %d",
                        {file_name, static_cast<int>(mode)});
  }
  // Delete on close: the name goes now, the data when the handle is closed.
  if (is_temporary) env->DeleteFile(file_name);
}

TZDBFileStream::TZDBFileStream(std::unique_ptr<File> file, std::string file_name, bool is_temporary)
    : FHandle(std::move(file)), FFileName(std::move(file_name)), FIsTemporary(is_temporary) {
  // An adopted file leaves FMode at its default, fmCreate.
  SetBlockSize(kDefaultBlockSize);
}

TZDBFileStream::~TZDBFileStream() {
  // Checked because the adopting constructor can be handed an empty pointer.
  if (FHandle) FHandle->Close();
}

int64_t TZDBFileStream::Read(void* buffer, int64_t count) {
  // Returns before the cast to size_t, where a negative count would become a huge length.
  if (count <= 0) return 0;
  size_t done = 0;
  // A failed read leaves FPosition unchanged and returns 0, the same result as end of file.
  if (!FHandle->Read(FPosition, buffer, static_cast<size_t>(count), &done).IsOk()) return 0;
  FPosition += static_cast<int64_t>(done);
  return static_cast<int64_t>(done);
}

int64_t TZDBFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  size_t done = 0;
  if (!FHandle->Write(FPosition, buffer, static_cast<size_t>(count), &done).IsOk()) return 0;
  FPosition += static_cast<int64_t>(done);
  return static_cast<int64_t>(done);
}

int64_t TZDBFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == soCurrent) base = FPosition;
  // soEnd asks the system for the size, so this seek can raise EOSError; soBeginning keeps base 0.
  if (origin == soEnd) base = Size();
  // The target must stay at or above 0 and within int64: base 100 with offset -150 is refused and
  // the old position returned. Positions past the end are accepted.
  if ((offset < 0 && offset < -base) ||
      (offset > 0 && offset > std::numeric_limits<int64_t>::max() - base)) {
    return FPosition;
  }
  FPosition = base + offset;
  return FPosition;
}

void TZDBFileStream::SetSize(int64_t new_size) {
  if (new_size < 0) new_size = 0;
  const OsStatus status = FHandle->Truncate(new_size);
  if (!status.IsOk()) RaiseOs(status);
  // Pulled back after a shrink so the position never lies past the new end; growing leaves it
  // alone.
  if (FPosition > new_size) FPosition = new_size;
}

int64_t TZDBFileStream::Size() {
  int64_t size = 0;
  const OsStatus status = FHandle->GetSize(&size);
  if (!status.IsOk()) RaiseOs(status);
  return size;
}

void TZDBFileStream::Flush() {
  const OsStatus status = FHandle->Sync();
  if (!status.IsOk()) RaiseOs(status);
}

}  // namespace veltra
