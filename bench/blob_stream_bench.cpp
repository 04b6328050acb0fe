// Peak memory of writing and reading one large BLOB value through the table component's
// streams, in pieces. Each step runs in a child process of its own, so that its peak resident
// size (getrusage ru_maxrss) belongs to that step alone; the engine memory manager's total is
// sampled while the stream is written or read (not inside the post). Usage: bench_blob_stream
// [MEGABYTES (default 100)] [PIECE_KB (default 64)] [CACHE_MB (default: the engine's)]. Prints,
// per step, the resident size before the step, the peak during it and the time taken.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/process_measure.h"
#include "engine/components/blob_stream.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/core/memory_manager.h"
#include "engine/disk/disk_database_data.h"
#include "engine/local/local_session.h"
#include "engine/storage/disk_page_manager.h"
#include "tests/os/test_dir.h"

extern char** environ;

namespace veltra {
namespace {

using veltra::bench::PeakRssKb;
using veltra::bench::CurrentRssKb;

// Gives every position of the BLOB a fixed byte computed from its index, so the read step can
// check the data without keeping a copy.
uint8_t ByteAt(int64_t i) {
  uint64_t x = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  return static_cast<uint8_t>(x);
}

// Registers the database under the name BLOBS, which the table components find it by.
std::unique_ptr<TZDBDatabase> OpenDatabase(const std::string& path) {
  auto db = std::make_unique<TZDBDatabase>();
  db->SetDatabaseName("BLOBS");
  db->SetDatabaseFileName(path);
  db->SetSilentMode(true);
  db->Open();
  return db;
}

std::unique_ptr<TZDBTable> OpenTable() {
  auto t = std::make_unique<TZDBTable>();
  t->SetDatabaseName("BLOBS");
  t->SetTableName("FILES");
  t->Open();
  return t;
}

struct TStep {
  int64_t before_kb = 0;
  int64_t engine_peak = 0;
  double seconds = 0;
  bool ok = false;
};

// One step in this process: "create", "write" or "read". `cache_mb` above 0 sizes the page
// cache.
int RunStep(const std::string& step, const std::string& path, int64_t bytes, int64_t piece,
            int64_t cache_mb) {
  if (step == "create") {
    TZDBDatabase db;
    db.SetDatabaseName("MAKER");
    db.SetDatabaseFileName(path);
    db.CreateDatabase();
    auto open = OpenDatabase(path);
    TZDBTable t;
    t.SetDatabaseName("BLOBS");
    t.SetTableName("FILES");
    t.FieldDefs().Add("ID", ftAutoInc);
    t.FieldDefs().Add("DATA", ftBlob);
    t.CreateTable();
    return 0;
  }
  auto db = OpenDatabase(path);
  if (cache_mb > 0)
    db->Handle()->DiskDatabaseData()->DiskPageManager()->SetCacheBytes(cache_mb << 20);
  auto t = OpenTable();
  TStep result;
  // The resident size is taken after opening and before the buffer and stream exist.
  result.before_kb = CurrentRssKb();
  std::vector<uint8_t> buffer(static_cast<size_t>(piece));
  const auto start = std::chrono::steady_clock::now();
  auto sample = [&] {
    // Keeps the largest total of the engine's memory manager seen at any sample.
    result.engine_peak = std::max(result.engine_peak, ZDBMemoryManager().TotalMemAllocated());
  };
  if (step == "write") {
    t->Append();
    {
      auto s = t->CreateBlobStream(t->FieldByName("DATA"), bmWrite);
      // The last piece may be short: 100 MB in 64 KB pieces is exactly 1600 pieces, while 100 MB
      // in 48 KB pieces ends with a piece of 16384 bytes.
      for (int64_t done = 0; done < bytes; done += piece) {
        const int64_t n = std::min(piece, bytes - done);
        for (int64_t k = 0; k < n; ++k) buffer[static_cast<size_t>(k)] = ByteAt(done + k);
        // A short write ends the step with status 2 and no report line.
        if (s->Write(buffer.data(), n) != n) return 2;
        // A sample is taken every 64 pieces, every 4 MB with 64 KB pieces.
        if ((done / piece) % 64 == 0) sample();
      }
      sample();
    }
    // The stream has been destroyed here, so this sample and the one after the post fall outside
    // the stream's life.
    sample();
    t->Post();
    sample();
    result.ok = true;
  } else {
    t->First();
    auto s = t->CreateBlobStream(t->FieldByName("DATA"), bmRead);
    sample();
    int64_t done = 0;
    // The stored size must match before any byte is read; once a byte differs, comparing stops but
    // the reading goes on to the end.
    result.ok = s->Size() == bytes;
    for (;;) {
      const int64_t n = s->Read(buffer.data(), piece);
      if (n <= 0) break;
      for (int64_t k = 0; k < n && result.ok; ++k)
        result.ok = buffer[static_cast<size_t>(k)] == ByteAt(done + k);
      done += n;
      if ((done / piece) % 64 == 0) sample();
    }
    result.ok = result.ok && done == bytes;
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "%-6s before %8lld KB  peak RSS %8lld KB  engine memory at stream steps %8lld KB  %6.2f s  "
      "%s\n",
      step.c_str(), static_cast<long long>(result.before_kb), static_cast<long long>(PeakRssKb()),
      static_cast<long long>(result.engine_peak / 1024), result.seconds,
      result.ok ? "ok" : "WRONG DATA");
  // Exit status 0 when the data was right, 1 when it was wrong.
  return result.ok ? 0 : 1;
}

// Runs this same program with `args` and waits for it; returns its exit status, or -1 when it
// could not start or did not exit normally. posix_spawn takes `self` as a path and does not search
// PATH.
int Spawn(const char* self, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(self));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace
}  // namespace veltra

int main(int argc, char** argv) {
  using namespace veltra;
  // With exactly six arguments after the program name starting with --step, this process is a
  // child that runs one step.
  if (argc == 7 && std::strcmp(argv[1], "--step") == 0)
    return RunStep(argv[2], argv[3], std::atoll(argv[4]), std::atoll(argv[5]), std::atoll(argv[6]));
  const int64_t megabytes = argc > 1 ? std::atoll(argv[1]) : 100;
  const int64_t piece = (argc > 2 ? std::atoll(argv[2]) : 64) * 1024;
  // "0" makes the children keep the engine's own cache size.
  const std::string cache_mb = argc > 3 ? argv[3] : "0";
  test_support::TestDir dir;
  const std::string path = dir.Path("blobs.zdb");
  // The size in bytes: the default 100 MB gives 104857600.
  const std::string bytes = std::to_string(megabytes * 1048576);
  std::printf("One BLOB of %lld MB in pieces of %lld KB\n", static_cast<long long>(megabytes),
              static_cast<long long>(piece / 1024));
  // Flushing makes the heading come out before the children write to the same output.
  std::fflush(stdout);
  // The steps run in order on the same file, and the first failure stops the rest.
  for (const char* step : {"create", "write", "read"})
    if (Spawn(argv[0], {"--step", step, path, bytes, std::to_string(piece), cache_mb}) != 0) {
      std::printf("step %s failed\n", step);
      return 1;
    }
  return 0;
}
