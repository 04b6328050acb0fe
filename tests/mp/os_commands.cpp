// Worker commands over the OS layer: files opened in numbered slots, byte-range locks.
//   ping                                   -> pong
//   open SLOT PATH r|rw ex|dw|dn [create]  -> ok | err ERRNO TEXT
//   close SLOT                             -> ok | err ...
//   lock SLOT OFFSET LENGTH                -> granted | refused | err ...
//   unlock SLOT OFFSET LENGTH              -> released | notheld | err ...
//   test SLOT OFFSET LENGTH                -> locked | free | err ...
//   write SLOT OFFSET TEXT                 -> ok | err ...
#include <map>
#include <memory>

#include "mp/worker.h"
#include "platform/os/env.h"

namespace veltra::mp {
namespace {

std::map<long long, std::unique_ptr<File>>& Slots() {
  static std::map<long long, std::unique_ptr<File>> slots;
  return slots;
}

std::string Err(const OsStatus& s) {
  return "err " + std::to_string(s.ErrorCode()) + " " + s.ErrorText();
}

File* Slot(const WorkerArgs& args) {
  auto it = Slots().find(ArgInt(args, 1));
  if (it == Slots().end()) throw std::invalid_argument("no such slot");
  return it->second.get();
}

VELTRA_WORKER_COMMAND("ping", [](const WorkerArgs&) -> std::string { return "pong"; });

VELTRA_WORKER_COMMAND("open", [](const WorkerArgs& a) -> std::string {
  FileOpenOptions options;
  const std::string& access = ArgText(a, 3);
  const std::string& share = ArgText(a, 4);
  options.access = access == "rw" ? FileAccess::kReadWrite : FileAccess::kRead;
  options.share = share == "ex"   ? FileShare::kExclusive
                  : share == "dw" ? FileShare::kDenyWrite
                                  : FileShare::kDenyNone;
  if (a.size() > 5 && a[5] == "create") options.creation = FileCreation::kOpenAlways;
  std::unique_ptr<File> file;
  OsStatus s = Env::Default()->OpenFile(ArgText(a, 2), options, &file);
  if (!s.IsOk()) return Err(s);
  Slots()[ArgInt(a, 1)] = std::move(file);
  return "ok";
});

VELTRA_WORKER_COMMAND("close", [](const WorkerArgs& a) -> std::string {
  File* f = Slot(a);
  OsStatus s = f->Close();
  Slots().erase(ArgInt(a, 1));
  return s.IsOk() ? "ok" : Err(s);
});

VELTRA_WORKER_COMMAND("lock", [](const WorkerArgs& a) -> std::string {
  bool granted = false;
  OsStatus s = Slot(a)->Lock(ArgInt(a, 2), ArgInt(a, 3), &granted);
  if (!s.IsOk()) return Err(s);
  return granted ? "granted" : "refused";
});

VELTRA_WORKER_COMMAND("unlock", [](const WorkerArgs& a) -> std::string {
  bool released = false;
  OsStatus s = Slot(a)->Unlock(ArgInt(a, 2), ArgInt(a, 3), &released);
  if (!s.IsOk()) return Err(s);
  return released ? "released" : "notheld";
});

VELTRA_WORKER_COMMAND("test", [](const WorkerArgs& a) -> std::string {
  bool locked = false;
  OsStatus s = Slot(a)->IsLocked(ArgInt(a, 2), ArgInt(a, 3), &locked);
  if (!s.IsOk()) return Err(s);
  return locked ? "locked" : "free";
});

VELTRA_WORKER_COMMAND("write", [](const WorkerArgs& a) -> std::string {
  const std::string& text = ArgText(a, 3);
  size_t written = 0;
  OsStatus s = Slot(a)->Write(ArgInt(a, 2), text.data(), text.size(), &written);
  if (!s.IsOk()) return Err(s);
  return written == text.size() ? "ok" : "err 0 short write";
});

}  // namespace
}  // namespace veltra::mp
