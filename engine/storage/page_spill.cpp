/*
 * Holds pages in an anonymous temporary file, one fixed-size slot per page at offset slot times
 * page size, and hands a page's bytes back by slot. Write opens the file on first use and either
 * appends a slot or overwrites one. Read expects a slot already written. When encryption is asked
 * for, each write enciphers the page into one reusable buffer under a fresh nonce, remembered per
 * slot, and Read deciphers in place with that slot's last nonce.
 */
#include "engine/storage/page_spill.h"

#include <cerrno>
#include <string>

#include "engine/codecs/scratch_cipher.h"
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

TZDBPageSpill::TZDBPageSpill(Env* env, int32_t page_size, bool encrypt)
    : LEnv(env), FPageSize(page_size) {
  // Without encryption no cipher or buffer exists, so Encrypted() answers false and both paths
  // skip the cipher.
  if (!encrypt) return;
  FCipher = std::make_unique<TZDBScratchCipher>();
  FBuffer = std::make_unique<uint8_t[]>(static_cast<size_t>(page_size));
}

TZDBPageSpill::~TZDBPageSpill() {
  if (FFile) FFile->Close();
}

int64_t TZDBPageSpill::Write(int64_t slot, const uint8_t* bytes) {
  // Opened lazily; resetting after a failure lets a later Write try to open it again.
  if (!FFile) {
    const OsStatus s = LEnv->OpenTempFile(&FFile);
    if (!s.IsOk()) {
      FFile.reset();
      SpillError(s);
    }
  }
  // -1 appends at FSlotCount (e.g. with 3 slots the page lands at slot 3, byte offset 3 * page
  // size); a slot of 0 or more overwrites in place.
  const int64_t at = slot >= 0 ? slot : FSlotCount;
  const size_t page = static_cast<size_t>(FPageSize);
  if (FCipher) {
    // A new nonce for every write: a slot written again never reuses a key stream.
    if (FSlotNonces.size() <= static_cast<size_t>(at))
      FSlotNonces.resize(static_cast<size_t>(at) + 1);
    const uint64_t nonce = FNextNonce++;
    FCipher->Apply(nonce, 0, bytes, FBuffer.get(), page);
    FSlotNonces[static_cast<size_t>(at)] = nonce;
    // From here the file receives the enciphered copy, never the caller's plain bytes.
    bytes = FBuffer.get();
  }
  size_t written = 0;
  OsStatus s = FFile->Write(at * FPageSize, bytes, page, &written);
  // A short write counts as an I/O failure, so a slot never holds a partial page.
  if (s.IsOk() && written != static_cast<size_t>(FPageSize)) s = OsStatus::FromErrno(EIO, "Write");
  if (!s.IsOk()) SpillError(s);
  // The count grows only on append, so overwriting never changes it.
  if (slot < 0) ++FSlotCount;
  return at;
}

void TZDBPageSpill::Read(int64_t slot, uint8_t* bytes) {
  size_t got = 0;
  // Reading before any Write has opened the file fails as a bad descriptor and raises 30527.
  OsStatus s = FFile ? FFile->Read(slot * FPageSize, bytes, static_cast<size_t>(FPageSize), &got)
                     : OsStatus::FromErrno(EBADF, "Read");
  if (s.IsOk() && got != static_cast<size_t>(FPageSize)) s = OsStatus::FromErrno(EIO, "Read");
  if (!s.IsOk()) SpillError(s);
  if (FCipher) {
    if (slot < 0 || static_cast<size_t>(slot) >= FSlotNonces.size())
      SpillError(OsStatus::FromErrno(EINVAL, "Read"));
    FCipher->Apply(FSlotNonces[static_cast<size_t>(slot)], 0, bytes, bytes,
                   static_cast<size_t>(FPageSize));
  }
}

}  // namespace veltra
