/*
 * Runs a second copy of the test executable as a command server: at static initialisation
 * WorkerEntry checks VELTRA_SQL_WORKER and, when it is set, installs the query layer and hands
 * Execute to RunSelfWorkerIfAsked, which calls it once per command. Each call gets the command
 * word and its arguments, acts on the SqlWorkerState kept between calls, and returns the answer
 * text. "open" must come before "run", "hold", "lockrw" and "locks", because "run" uses w.db and
 * the tables find the database by the name "WORKERDB" that "open" gives it. StartSqlWorker is what
 * the parent test calls to start such a process.
 */
#include "sql_worker.h"

#include <cstdlib>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/local/local_cursor.h"
#include "engine/query/query_layer.h"
#include "engine/query/sql_processor.h"
#include "platform/os/timing.h"

namespace veltra::query_test {
namespace {

constexpr const char* kWorkerVariable = "VELTRA_SQL_WORKER";

struct SqlWorkerState {
  std::unique_ptr<TZDBDatabase> db;
  std::unique_ptr<TZDBTable> held;
  TZDBLockType held_kind = ltRW;
};

// a[0] is the command word, and a.at() throws std::out_of_range when a command lacks its argument.
std::string Execute(SqlWorkerState& w, const std::vector<std::string>& a) {
  const std::string& c = a.at(0);
  if (c == "scale") {
    double scale = 1;
    ParseTimingScale(a.at(1), &scale);
    SetTimingScale(scale);
    return "ok";
  }
  if (c == "open") {
    w.db = std::make_unique<TZDBDatabase>();
    w.db->SetDatabaseName("WORKERDB");
    w.db->SetDatabaseFileName(a.at(1));
    w.db->SetMultiUser(true);
    w.db->SetMaxConnections(8);
    w.db->Open();
    return "ok";
  }
  if (c == "run") {
    std::string sql;
    // Rejoins the words after "run" with single spaces, so {"run", "SELECT", "1"} gives "SELECT
    // 1".
    for (size_t i = 1; i < a.size(); ++i) sql += (i > 1 ? " " : "") + a[i];
    TZDBSQLQueryContext context;
    context.Database = w.db.get();
    TZDBLocalSQLProcessor p(context);
    p.PrepareStatement(sql);
    p.ExecuteQuery();
    return "ok " + std::to_string(p.RowsAffected());
  }
  if (c == "hold") {
    w.held = std::make_unique<TZDBTable>();
    w.held->SetDatabaseName("WORKERDB");
    w.held->SetTableName(a.at(1));
    w.held->SetExclusive(true);
    w.held->Open();
    return "ok";
  }
  if (c == "lockrw" || c == "locks") {
    // Holds the table's write lock (as a data-changing statement does) or its shared lock (as
    // a reader does) until "release".
    w.held_kind = c == "lockrw" ? ltRW : ltS;
    w.held = std::make_unique<TZDBTable>();
    w.held->SetDatabaseName("WORKERDB");
    w.held->SetTableName(a.at(1));
    w.held->Open();
    return w.held->Handle()->LockTable(w.held_kind, 1, 0, false) ? "ok" : "refused";
  }
  if (c == "release") {
    // Unlocks with the kind that "lockrw" or "locks" stored; reset then drops the table whichever
    // command opened it.
    if (w.held && w.held->Active()) w.held->Handle()->UnlockTable(w.held_kind, true);
    w.held.reset();
    return "ok";
  }
  return "bad command " + c;
}

struct WorkerEntry {
  WorkerEntry() {
    // The worker runs before main, so before the test program's environment: it installs the
    // query layer itself.
    if (std::getenv(kWorkerVariable) != nullptr) InstallQueryLayer();
    test_support::RunSelfWorkerIfAsked<SqlWorkerState>(kWorkerVariable, Execute);
  }
} worker_entry;

}  // namespace

std::unique_ptr<test_support::SelfWorker> StartSqlWorker(double timing_scale) {
  return test_support::SelfWorker::Start(kWorkerVariable, timing_scale, 120000);
}

}  // namespace veltra::query_test
