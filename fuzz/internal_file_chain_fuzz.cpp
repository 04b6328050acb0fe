// Fuzz target for internal files over damaged pages: a small database with a system
// directory, plain and compressed transacted files and a direct file is patched by the input
// and then opened, read, rewritten and deleted. Every operation either succeeds or raises the
// engine's own error; it never crashes, loops, reads out of bounds or allocates without bound.
// A rewrite that succeeds must read back exactly; a difference aborts, so libFuzzer keeps the
// input.
//
// Input: up to 24 patches of 7 bytes: [0] page (mod the pages of the file), [1] offset in the
// 256-byte page, [2] length 1..4 (mod 4, + 1), [3,7) the bytes written there.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/memory_manager.h"
#include "engine/core/zdb_exception.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/internal_db_direct_access_file.h"
#include "engine/storage/internal_db_transacted_access_file.h"
#include "engine/storage/system_directory.h"

namespace {

using namespace veltra;

constexpr uint16_t kPageSize = 256;
constexpr int64_t kFirstPage = 380;
constexpr int32_t kS = kEngineSessionID;

void Check(bool condition) {
  if (!condition) std::abort();
}

struct TransactedFile {
  uint16_t type;
  int32_t start;
};

struct Template {
  std::string path;
  std::string bytes;
  std::vector<TransactedFile> transacted;
  int32_t direct_start = -1;
};

std::vector<uint8_t> Content(size_t size, bool text) {
  std::vector<uint8_t> b(size);
  uint32_t x = 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = text ? static_cast<uint8_t>("ordine fornitore 0123 ;"[(x >> 16) % 23])
                : static_cast<uint8_t>(x >> 16);
  }
  return b;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Template& GetTemplate() {
  static Template t = [] {
    Template t;
    const char* shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    t.path = std::string(shm) + "/veltra-fuzz-chain-" + std::to_string(getpid()) + ".zdb";
    ZDBMemoryManager().SetMaxMemorySize(256 << 20);
    TZDBDiskPageManager pm;
    pm.CreateAndOpenDatabase(t.path, {}, kPageSize, 8);
    TZDBSystemDirectory dir(&pm);
    dir.CreateDirectory();
    struct Spec {
      uint16_t type;
      size_t size;
      TZDBCompressionAlgorithm algorithm;
    };
    for (const Spec& s : {Spec{ptTableList, 1200, acaNone}, Spec{ptTableMetaData, 3000, acaZLIB},
                          Spec{ptTableMostUpdated, 900, acaBZIP}}) {
      TZDBInternalDBTransactedAccessFile f(&pm, s.type);
      f.CreateFile(kS);
      const auto data = Content(s.size, s.algorithm != acaNone);
      f.WriteFile(kS, data.data(), static_cast<int32_t>(s.size), s.algorithm, 6);
      t.transacted.push_back({s.type, f.StartPageNo()});
    }
    TZDBInternalDBDirectAccessFile direct(&pm, ptTableLocks);
    direct.CreateFile(700);
    t.direct_start = direct.StartPageNo();
    dir.CreateFile(dbftTablesList, t.transacted[0].start);
    dir.CreateFile(dbftActiveSessionsList, t.direct_start);
    dir.SaveDirectory();
    pm.ApplyChanges(kS);
    pm.CloseDatabase();
    t.bytes = ReadFileBytes(t.path);
    return t;
  }();
  return t;
}

// Runs `f`, swallowing the engine's own errors (the damage found); anything else escapes.
template <typename F>
bool Try(F&& f) {
  try {
    f();
    return true;
  } catch (const EZDBException&) {
    return false;
  }
}

void Exercise(TZDBDiskPageManager& pm, const Template& t) {
  Try([&] {
    TZDBSystemDirectory dir(&pm);
    dir.LoadDirectory();
    (void)dir.GetFileFirstPageNo(dbftTablesList);
  });
  for (const TransactedFile& tf : t.transacted) {
    TZDBInternalDBTransactedAccessFile f(&pm, tf.type);
    f.OpenFile(tf.start);
    Try([&] {
      const int32_t size = f.GetSize(kS);
      std::vector<uint8_t> out(static_cast<size_t>(size));
      f.ReadFile(kS, out.data(), size, true);
    });
    // A successful rewrite reads back exactly, whatever the file looked like before.
    const auto data = Content(1500, true);
    for (auto algorithm : {acaNone, acaZLIB}) {
      const bool written = Try(
          [&] { f.WriteFile(kS, data.data(), static_cast<int32_t>(data.size()), algorithm, 1); });
      if (written) {
        std::vector<uint8_t> back(data.size());
        Check(Try([&] { f.ReadFile(kS, back.data(), static_cast<int32_t>(back.size()), true); }));
        Check(back == data);
      }
      Try([&] { pm.CancelChanges(kS); });
    }
    Try([&] { f.SetFileSize(kS, 100, 100, acaNone); });
    Try([&] { pm.CancelChanges(kS); });
    Try([&] { f.DeleteFile(kS); });
    Try([&] { pm.CancelChanges(kS); });
  }
  TZDBInternalDBDirectAccessFile d(&pm, ptTableLocks);
  if (Try([&] { d.OpenFile(t.direct_start); })) {
    Try([&] {
      std::vector<uint8_t> out(static_cast<size_t>(d.FileSize()) + 16);
      Check(d.ReadBuffer(out.data(), static_cast<int32_t>(out.size()), 0) <=
            static_cast<int32_t>(out.size()));
      const int32_t size = d.GetSize();
      const auto data = Content(static_cast<size_t>(std::min(size, 2000)), false);
      d.WriteBuffer(data.data(), static_cast<int32_t>(data.size()), 0);
      std::vector<uint8_t> back(data.size());
      Check(d.ReadBuffer(back.data(), static_cast<int32_t>(back.size()), 0) ==
            static_cast<int32_t>(back.size()));
      Check(back == data);
      (void)d.IsRegionLocked(0, size);
    });
    Try([&] { d.DeleteFile(); });
    Try([&] { pm.CancelChanges(kS); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Template& t = GetTemplate();
  std::string bytes = t.bytes;
  const int64_t pages = (static_cast<int64_t>(bytes.size()) - kFirstPage) / kPageSize;
  for (size_t i = 0; i + 7 <= size && i < 24 * 7; i += 7) {
    const int64_t page = data[i] % pages;
    const int64_t at = kFirstPage + page * kPageSize + data[i + 1];
    const size_t length = 1 + data[i + 2] % 4;
    for (size_t k = 0;
         k < length && at + static_cast<int64_t>(k) < static_cast<int64_t>(bytes.size()); ++k) {
      bytes[static_cast<size_t>(at) + k] = static_cast<char>(data[i + 3 + k]);
    }
  }
  {
    std::ofstream out(t.path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  try {
    TZDBDiskPageManager pm;
    bool read_only = false, repair_needed = false, multi_user = false;
    pm.OpenDatabase(t.path, {}, read_only, repair_needed, false, multi_user);
    Exercise(pm, t);
  } catch (const EZDBException&) {
  }
  return 0;
}
