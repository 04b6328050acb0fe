// Worker processes for the crash and multi-process tests of the page layer. The test
// executable starts itself again (posix_spawn, never fork) with VELTRA_PAGES_WORKER set; a
// static initializer then runs the worker instead of the tests and ends the process. A worker
// reports on standard output, one line per event.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/os/process.h"

namespace veltra::test_support {

// Starts this executable as a worker: `mode` and `args` are passed in VELTRA_PAGES_WORKER.
std::unique_ptr<ChildProcess> SpawnPagesWorker(const std::string& mode,
                                               const std::vector<std::string>& args);

// Reads lines until the worker closes its output (it ended or was killed), at most
// `timeout_ms` for each line.
std::vector<std::string> ReadAllLines(ChildProcess& child, int timeout_ms = 20000);

// The page numbers holding the data of the commit-loop worker: `count` pages after the maps.
inline constexpr int kCommitLoopPages = 12;

}  // namespace veltra::test_support
