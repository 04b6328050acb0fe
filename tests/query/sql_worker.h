// A worker process for the multi-process SQL tests: this test executable started again
// (posix_spawn, never fork) with VELTRA_SQL_WORKER set, which runs SQL scripts on one
// multi-user database component instead of the tests. Commands, one answer line each:
//   scale X        timing scale: "ok"
//   open PATH      opens the database file multi-user: "ok"
//   run SQL...     runs the rest of the line as a script: "ok ROWS"; an engine error answers
//                  "err CODE", a dataset error "error TEXT"
//   hold TABLE     opens the table exclusively and keeps it open: "ok"
//   lockrw TABLE   holds the table's write lock (ltRW): "ok" or "refused"
//   locks TABLE    holds the table's shared lock (ltS): "ok" or "refused"
//   release        gives the lock up and closes the table: "ok"
//   exit
#pragma once

#include <memory>

#include "tests/support/self_worker.h"

namespace veltra::query_test {

// Starts the worker with the timing scale given; null when it cannot be started.
std::unique_ptr<test_support::SelfWorker> StartSqlWorker(double timing_scale);

}  // namespace veltra::query_test
