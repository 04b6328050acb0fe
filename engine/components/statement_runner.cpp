/*
 * Keeps the installed statement runner in a function-local static guarded by a mutex.
 * RunZDBStatement copies the runner under the lock and calls the copy outside it, so a long
 * statement does not hold the lock, and replacing the runner meanwhile does not disturb a call
 * already running.
 */
#include "engine/components/statement_runner.h"

#include <mutex>

#include "engine/core/zdb_exception.h"

namespace veltra {

namespace {

std::mutex& RunnerLock() {
  static std::mutex lock;
  return lock;
}

TZDBStatementRunner& Runner() {
  static TZDBStatementRunner runner;
  return runner;
}

}  // namespace

void SetZDBStatementRunner(TZDBStatementRunner Runner_) {
  std::lock_guard<std::mutex> guard(RunnerLock());
  Runner() = std::move(Runner_);
}

int64_t RunZDBStatement(const std::string& SQL, const TParams* Params,
                        const std::string& DatabaseName, const std::string& SessionName,
                        bool InMemory) {
  TZDBStatementRunner runner;
  {
    std::lock_guard<std::mutex> guard(RunnerLock());
    runner = Runner();
  }
  if (!runner) throw EZDBException(20646, "SQL statements cannot be run: no query layer");
  return runner(SQL, Params, DatabaseName, SessionName, InMemory);
}

}  // namespace veltra
