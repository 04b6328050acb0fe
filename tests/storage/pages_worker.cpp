#include "storage/pages_worker.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "storage/disk_fixture.h"

namespace veltra::test_support {
namespace {

constexpr const char* kWorkerVariable = "VELTRA_PAGES_WORKER";

void Say(const std::string& line) {
  std::string out = line + "\n";
  ssize_t n = ::write(1, out.data(), out.size());
  (void)n;
}

std::vector<std::string> Split(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> parts;
  for (std::string p; in >> p;) parts.push_back(p);
  return parts;
}

// commit-loop PATH: rewrites the data pages with an increasing value, one commit each,
// and allocates and frees a page in every commit, until killed.
int CommitLoop(const std::string& path) {
  OpenResult r;
  auto pm = OpenDatabase(path, r);
  if (r.repair_needed) {
    Say("repair-needed");
    return 1;
  }
  uint32_t value;
  {
    TZDBPageHolder first(pm.get(), pm->GetPage(0, 2));
    std::memcpy(&value, first->PageData(), 4);
  }
  int32_t spare = -1;
  for (;;) {
    ++value;
    for (int32_t p = 2; p < 2 + kCommitLoopPages; ++p) {
      TZDBPageHolder page(pm.get(), pm->GetPage(0, p));
      for (int off = 0; off + 4 <= page->PageDataSize(); off += 4) {
        std::memcpy(page->PageData() + off, &value, 4);
      }
      page->SetIsDirty(true);
    }
    const int32_t next = AddFilledPage(*pm, 0, ptTableBlob, static_cast<uint8_t>(value));
    if (spare >= 0) pm->RemovePage(0, spare);
    spare = next;
    pm->ApplyChanges(0);
    Say("committed " + std::to_string(value));
    // Time outside any commit, so that kills land there too.
    std::this_thread::sleep_for(std::chrono::microseconds(1500));
  }
}

// alloc-loop PATH ID COUNT SEED: in a shared (multi-user) open, adds pages marked with ID and
// frees some of them again, committing each step; prints the pages it holds at the end.
int AllocLoop(const std::string& path, int id, int count, unsigned seed) {
  OpenResult r;
  r.multi_user = true;
  auto pm = OpenDatabase(path, r);
  std::mt19937 rng(seed);
  std::set<int32_t> mine;
  for (int i = 0; i < count; ++i) {
    const int32_t p = AddFilledPage(*pm, 0, ptTableRecord, static_cast<uint8_t>(id));
    mine.insert(p);
    if (!mine.empty() && rng() % 3 == 0) {
      auto it = mine.begin();
      std::advance(it, rng() % mine.size());
      if (*it != p) {
        pm->RemovePage(0, *it);
        mine.erase(it);
      }
    }
    pm->ApplyChanges(0);
  }
  // Every page this worker holds still carries its mark.
  for (int32_t p : mine) {
    if (PageByte(*pm, p) != id) {
      Say("foreign " + std::to_string(p));
      return 1;
    }
  }
  std::string line = "pages";
  for (int32_t p : mine) line += " " + std::to_string(p);
  Say(line);
  return 0;
}

int RunWorker(const std::string& spec) {
  const auto a = Split(spec);
  try {
    if (a.size() == 2 && a[0] == "commit-loop") return CommitLoop(a[1]);
    if (a.size() == 5 && a[0] == "alloc-loop") {
      return AllocLoop(a[1], std::stoi(a[2]), std::stoi(a[3]),
                       static_cast<unsigned>(std::stoul(a[4])));
    }
    Say("bad worker arguments: " + spec);
  } catch (const std::exception& e) {
    Say(std::string("error ") + e.what());
  }
  return 2;
}

// Runs the worker before the tests when this process was started as one.
struct WorkerEntry {
  WorkerEntry() {
    const char* spec = std::getenv(kWorkerVariable);
    if (spec != nullptr) _exit(RunWorker(spec));
  }
} worker_entry;

}  // namespace

std::unique_ptr<ChildProcess> SpawnPagesWorker(const std::string& mode,
                                               const std::vector<std::string>& args) {
  std::string spec = mode;
  for (const auto& arg : args) spec += " " + arg;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  ::setenv(kWorkerVariable, spec.c_str(), 1);
  std::unique_ptr<ChildProcess> child;
  OsStatus s = ChildProcess::Spawn({self}, &child);
  ::unsetenv(kWorkerVariable);
  if (!s.IsOk()) return nullptr;
  return child;
}

std::vector<std::string> ReadAllLines(ChildProcess& child, int timeout_ms) {
  std::vector<std::string> lines;
  std::string line;
  while (child.ReadLine(&line, timeout_ms).IsOk()) lines.push_back(line);
  return lines;
}

}  // namespace veltra::test_support
