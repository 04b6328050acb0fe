// The worker process of the multi-process tests of stored tables. Commands (one per line, one
// answer line each; an engine error is answered "err CODE"):
//   scale X                          timing scale
//   connect PATH                     a multi-user session on the database: "ok ID"
//   open TABLE EXCLUSIVE             a cursor on the table (EXCLUSIVE 1 or 0): "ok"
//   close                            closes the cursor: "ok"
//   count                            the record count through the cursor: "ok N"
//   insert N PREFIX TX               N records named PREFIX0.., in one transaction when TX is 1,
//                                    committed: "ok ID ID ..."
//   names                            the names in the order of IDX_NAME: "ok A,B,..."
//   begin N PREFIX                   N records named PREFIX0.. in a transaction left open: "ok"
//   exit
#include "disk/disk_table_worker.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <locale>
#include <sstream>

#include "disk/disk_table_fixture.h"
#include "platform/os/timing.h"

namespace veltra::disk_table_test {
namespace {

constexpr const char* kWorkerVariable = "VELTRA_DISK_WORKER";

struct WorkerState {
  std::unique_ptr<Connection> conn;
  TZDBDatabaseSession* session = nullptr;
  TZDBCursor* cursor = nullptr;
};

std::string Execute(WorkerState& w, const std::vector<std::string>& a) {
  const std::string& c = a.at(0);
  if (c == "scale") {
    double scale = 1;
    ParseTimingScale(a.at(1), &scale);
    SetTimingScale(scale);
    return "ok";
  }
  if (c == "connect") {
    w.conn = std::make_unique<Connection>(a.at(1));
    w.session = w.conn->Connect(true);
    return "ok " + std::to_string(w.session->SessionID());
  }
  if (c == "open") {
    w.cursor = w.conn->Open(w.session, a.at(1), a.at(2) == "1");
    return "ok";
  }
  if (c == "close") {
    if (w.cursor != nullptr) w.conn->CloseCursor(w.cursor);
    w.cursor = nullptr;
    return "ok";
  }
  if (c == "count") return "ok " + std::to_string(w.cursor->GetRecordCount());
  if (c == "insert") {
    const int n = std::stoi(a.at(1));
    const bool tx = a.at(3) == "1";
    w.session->SetInTransaction(tx);
    std::string ids;
    try {
      for (int i = 0; i < n; ++i) {
        Insert(w.cursor,
               {std::nullopt, a.at(2) + std::to_string(i), 1.0 * i, Text(500 * i, i), ""});
        ids += " " + std::to_string(*ReadRow(w.cursor).id);
      }
      if (tx) w.conn->db().Commit(w.session->SessionID(), true);
    } catch (...) {
      if (tx) w.conn->db().Rollback(w.session->SessionID());
      w.session->SetInTransaction(false);
      throw;
    }
    w.session->SetInTransaction(false);
    return "ok" + ids;
  }
  if (c == "begin") {
    w.session->SetInTransaction(true);
    for (int i = 0; i < std::stoi(a.at(1)); ++i)
      Insert(w.cursor, {std::nullopt, a.at(2) + std::to_string(i), 1.0 * i, "", ""});
    return "ok";
  }
  if (c == "names") {
    w.cursor->SetIndexName("IDX_NAME");
    std::string names;
    for (const Row& r : ReadAll(w.cursor)) names += (names.empty() ? "" : ",") + r.name;
    return "ok " + names;
  }
  return "bad command " + c;
}

struct WorkerEntry {
  WorkerEntry() { test_support::RunSelfWorkerIfAsked<WorkerState>(kWorkerVariable, Execute); }
} worker_entry;

}  // namespace

std::unique_ptr<DiskWorker> StartDiskWorker(double timing_scale) {
  return test_support::SelfWorker::Start(kWorkerVariable, timing_scale, 30000);
}

}  // namespace veltra::disk_table_test
