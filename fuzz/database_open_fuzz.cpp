// Fuzz target for opening a database file: any bytes either open (and then survive reading
// pages, the allocation maps, an allocation with a commit and a release) or raise one of the
// engine's errors. A crash, a hang or an unbounded allocation is a finding. The input is the
// whole file; the first byte of the input is not special.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/core/zdb_exception.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/free_space_manager.h"
#include "platform/os/env.h"

namespace {

using namespace veltra;

// One file, rewritten for every input; in shared memory when the system has it, so that the
// commits' fdatasyncs do not set the pace.
const std::string& InputPath() {
  static const std::string path = [] {
    Env* env = Env::Default();
    std::string p;
    if (env->FileExists("/dev/shm")) {
      p = "/dev/shm/veltra-fuzz-db-" + GUIDToString(env->NewGuid()).substr(1, 36);
    } else {
      std::unique_ptr<File> f;
      if (!env->CreateTempFile("veltra-fuzz-db-", &p, &f).IsOk()) std::abort();
      f->Close();
    }
    return p;
  }();
  return path;
}

bool WriteInput(const uint8_t* data, size_t size) {
  FileOpenOptions o;
  o.access = FileAccess::kReadWrite;
  o.creation = FileCreation::kCreateAlways;
  std::unique_ptr<File> f;
  if (!Env::Default()->OpenFile(InputPath(), o, &f).IsOk()) return false;
  size_t written = 0;
  const bool ok = f->Write(0, data, size, &written).IsOk() && written == size;
  f->Close();
  return ok;
}

template <typename F>
void Try(F&& f) {
  try {
    f();
  } catch (const EZDBException&) {
  }
}

void Exercise() {
  TZDBDiskPageManager pm;
  pm.SetCacheCapacity(8);
  bool read_only = false, repair = false, multi_user = false;
  try {
    // The password matches the seeds that are encrypted.
    pm.OpenDatabase(InputPath(), {"fuzz", craRijndael_128}, read_only, repair, false, multi_user);
  } catch (const EZDBException&) {
    return;
  }
  // A damaged header may name far more pages than the input holds; growing such a file would
  // only measure the disk, so allocation is tried on plausible files only.
  const bool plausible = pm.DBHeader().TotalPageCount <= 4096;
  Try([&] { pm.GetPageCount(); });
  for (int32_t p = 0; p < 16; ++p) {
    Try([&] { TZDBPageHolder page(&pm, pm.GetPage(0, p)); });
    Try([&] { pm.FreeSpaceManager()->GetPageUsageFromPFS(p); });
  }
  if (plausible) {
    Try([&] {
      TZDBPageHolder page(&pm, pm.AddPage(0, ptTableRecord));
      std::memset(page->PageData(), 0xA5, page->PageDataSize());
    });
    Try([&] { pm.ApplyChanges(0); });
    Try([&] { pm.CancelChanges(0); });
    Try([&] { pm.RemovePage(0, 2); });
    Try([&] { pm.ApplyChanges(0); });
    Try([&] { pm.CancelChanges(0); });
  }
  Try([&] { pm.GetNextObjectID(1, 0); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20) || !WriteInput(data, size)) return 0;
  Exercise();
  // The file goes with every input, so that none is left behind when the run ends.
  Env::Default()->DeleteFile(InputPath());
  return 0;
}
