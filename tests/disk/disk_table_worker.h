// A worker process for the multi-process tests of stored tables: this test executable started
// again (posix_spawn, never fork) with VELTRA_DISK_WORKER set, which runs a command loop over
// one multi-user connection instead of the tests (see disk_table_worker.cpp for the commands).
#pragma once

#include <memory>
#include <string>

#include "tests/support/self_worker.h"

namespace veltra::disk_table_test {

using DiskWorker = test_support::SelfWorker;
// Starts the worker with the timing scale given; null when it cannot be started.
std::unique_ptr<DiskWorker> StartDiskWorker(double timing_scale = 0.01);

}  // namespace veltra::disk_table_test
