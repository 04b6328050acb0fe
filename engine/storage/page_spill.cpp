#include "engine/storage/page_spill.h"

#include <cerrno>
#include <string>

#include "engine/core/zdb_exception.h"
#include "platform/os/env.h"

namespace veltra {

// Codes of this file:
//   30527  the scratch file of changed pages cannot be created, written or read

namespace {

[[noreturn]] void SpillError(const OsStatus& s) {
  throw EZDBException(30527, "Cannot keep changed pages in a temporary file: %s", {s.ToString()});
}

}  // namespace

TZDBPageSpill::TZDBPageSpill(Env* env, int32_t page_size) : LEnv(env), FPageSize(page_size) {}

TZDBPageSpill::~TZDBPageSpill() {
  if (FFile) FFile->Close();
}

int64_t TZDBPageSpill::Write(int64_t slot, const uint8_t* bytes) {
  if (!FFile) {
    const OsStatus s = LEnv->OpenTempFile(&FFile);
    if (!s.IsOk()) {
      FFile.reset();
      SpillError(s);
    }
  }
  const int64_t at = slot >= 0 ? slot : FSlotCount;
  size_t written = 0;
  OsStatus s = FFile->Write(at * FPageSize, bytes, static_cast<size_t>(FPageSize), &written);
  if (s.IsOk() && written != static_cast<size_t>(FPageSize)) s = OsStatus::FromErrno(EIO, "Write");
  if (!s.IsOk()) SpillError(s);
  if (slot < 0) ++FSlotCount;
  return at;
}

void TZDBPageSpill::Read(int64_t slot, uint8_t* bytes) {
  size_t got = 0;
  OsStatus s = FFile ? FFile->Read(slot * FPageSize, bytes, static_cast<size_t>(FPageSize), &got)
                     : OsStatus::FromErrno(EBADF, "Read");
  if (s.IsOk() && got != static_cast<size_t>(FPageSize)) s = OsStatus::FromErrno(EIO, "Read");
  if (!s.IsOk()) SpillError(s);
}

}  // namespace veltra
