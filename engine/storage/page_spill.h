// TZDBPageSpill: a session's scratch file for changed pages that wait for their commit. Once a
// session holds more changed pages than its page manager keeps in memory, they are written
// here and their buffers freed; the page stays in the session's list with its slot and is read
// back when used or written to the database. A page keeps its slot until the spill is dropped,
// so a failed commit can give the session its pages back from the same slots. The file is an
// anonymous temporary file (gone when closed or when the process ends). Owned by the session's
// page information; used under the page manager's callers' lock. Raises 30527 when the file
// cannot be created, written or read.
#pragma once

#include <cstdint>
#include <memory>

namespace veltra {

class Env;
class File;

class TZDBPageSpill {
 public:
  TZDBPageSpill(Env* env, int32_t page_size);
  ~TZDBPageSpill();
  TZDBPageSpill(const TZDBPageSpill&) = delete;
  TZDBPageSpill& operator=(const TZDBPageSpill&) = delete;

  // Writes one page's bytes into `slot`, or into a new slot when `slot` is -1; answers the slot.
  int64_t Write(int64_t slot, const uint8_t* bytes);
  // Reads the page bytes of a slot written before.
  void Read(int64_t slot, uint8_t* bytes);
  int64_t SlotCount() const { return FSlotCount; }

 private:
  Env* LEnv;
  std::unique_ptr<File> FFile;
  int32_t FPageSize;
  int64_t FSlotCount = 0;
};

}  // namespace veltra
