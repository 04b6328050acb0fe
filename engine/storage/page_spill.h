// TZDBPageSpill: a session's scratch file for changed pages that wait for their commit. Once a
// session holds more changed pages than its page manager keeps in memory, they are written
// here and their buffers freed; the page stays in the session's list with its slot and is read
// back when used or written to the database. A page keeps its slot until the spill is dropped,
// so a failed commit can give the session its pages back from the same slots. The file is an
// anonymous temporary file (gone when closed or when the process ends). Owned by the session's
// page information; used under the page manager's callers' lock. Raises 30527 when the file
// cannot be created, written or read.
//
// The spill of an encrypted database enciphers every page it writes (TZDBScratchCipher, a key
// of its own held in memory only, a new nonce for every write of a slot): the pages wait here
// in their plain form, which must not reach the disk as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace veltra {

class Env;
class File;
class TZDBScratchCipher;

class TZDBPageSpill {
 public:
  // `encrypt`: the pages are enciphered in the file.
  TZDBPageSpill(Env* env, int32_t page_size, bool encrypt = false);
  ~TZDBPageSpill();
  TZDBPageSpill(const TZDBPageSpill&) = delete;
  TZDBPageSpill& operator=(const TZDBPageSpill&) = delete;

  // Writes one page's bytes into `slot`, or into a new slot when `slot` is -1; answers the slot.
  int64_t Write(int64_t slot, const uint8_t* bytes);
  // Reads the page bytes of a slot written before.
  void Read(int64_t slot, uint8_t* bytes);
  int64_t SlotCount() const { return FSlotCount; }
  bool Encrypted() const { return FCipher != nullptr; }

 private:
  Env* LEnv;
  std::unique_ptr<File> FFile;
  int32_t FPageSize;
  int64_t FSlotCount = 0;
  std::unique_ptr<TZDBScratchCipher> FCipher;
  // Encrypted: the nonce each slot was last written under, and the next one to use.
  std::vector<uint64_t> FSlotNonces;
  uint64_t FNextNonce = 0;
  std::unique_ptr<uint8_t[]> FBuffer;  // one page, enciphered
};

}  // namespace veltra
