// Runs an operation on a stored table with each read it makes failing in turn: on fresh
// copies of a database file, once with every read succeeding (counting the reads the
// operation makes; opening the table is not counted), then once for each of those reads
// with it and its retry failing. Used to show that a failure anywhere in an operation leaves
// the table as it was.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "disk/disk_table_fixture.h"
#include "platform/os/fault_injection_env.h"

namespace veltra::disk_table_test {

// Op runs the operation on a cursor of table T of a fresh copy (in a batch update when Batch)
// and answers whether it went through; a raised EZDBException counts as not. Check(cursor,
// went_through) looks at the table afterwards, with no read failing any more; in a batch it is
// called again, as having gone through, once the batch is applied. Answers how many runs did
// not go through.
inline int RunWithEachReadFailing(const std::string& Base, const std::string& Copy, bool Batch,
                                  const std::function<bool(TZDBCursor*)>& Op,
                                  const std::function<void(TZDBCursor*, bool)>& Check) {
  int failed = 0;
  int64_t reads = 0;
  for (int64_t n = -1; n < reads; ++n) {
    SCOPED_TRACE(std::string(Batch ? "batch, " : "") + "read " + std::to_string(n) + " fails");
    std::filesystem::copy_file(Base, Copy, std::filesystem::copy_options::overwrite_existing);
    FaultInjectionEnv env;
    Connection conn(Copy, &env);
    TZDBDatabaseSession* s = conn.Connect();
    TZDBCursor* c = conn.Open(s, "T");
    c->FBatchUpdate = Batch;
    const int64_t before = env.CallCount(FaultOp::kRead);
    if (n >= 0) {
      // The read and its retry.
      FaultRule rule = FaultRule::Fail(FaultOp::kRead, EIO, n, 2);
      rule.path_contains = std::filesystem::path(Copy).filename().string();
      env.AddRule(rule);
    }
    bool done = false;
    try {
      done = Op(c);
    } catch (const EZDBException&) {
    }
    if (n < 0) reads = env.CallCount(FaultOp::kRead) - before;
    env.ClearRules();
    if (!done) ++failed;
    Check(c, done);
    if (Batch) {
      TableOf(c)->ApplyChanges(s->SessionID(), false);
      c->FBatchUpdate = false;
      Check(c, true);
    }
  }
  return failed;
}

}  // namespace veltra::disk_table_test
