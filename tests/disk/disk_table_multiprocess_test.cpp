// Two processes on one multi-user database: what one commits, the other sees at its next read
// (record count, records, index order, BLOBs, autoincrement values), and a table opened
// exclusively by one process cannot be opened by the other.
#include <gtest/gtest.h>

#include "disk/disk_table_fixture.h"
#include "disk/disk_table_worker.h"
#include "platform/os/timing.h"

namespace veltra::disk_table_test {
namespace {

class DiskTableProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateDatabaseFile(path);
    session = conn.Connect(true);
    conn.CreateOrders(session);
    worker = StartDiskWorker();
    ASSERT_NE(worker, nullptr);
    ASSERT_EQ(worker->Call("connect " + path), "ok 1");
  }
  std::vector<std::string> Names(TZDBCursor* c) {
    std::vector<std::string> out;
    for (const Row& r : ReadAll(c)) out.push_back(r.name);
    return out;
  }

  ScopedTimingScale fast{0.01};
  test_support::TestDir dir;
  std::string path = dir.Path("shared.zdb");
  Connection conn{path};
  TZDBDatabaseSession* session = nullptr;
  std::unique_ptr<DiskWorker> worker;
};

TEST_F(DiskTableProcesses, WhatOneProcessCommitsTheOtherSeesAtItsNextRead) {
  TZDBCursor* c = conn.Open(session);
  Insert(c, {std::nullopt, "Locale", 1, "x", ""});
  // Read everything once, so that this process has the pages cached.
  EXPECT_EQ(c->GetRecordCount(), 1);
  EXPECT_EQ(ReadAll(c).size(), 1u);
  c->SetIndexName("IDX_NAME");
  EXPECT_EQ(Names(c), std::vector<std::string>{"Locale"});

  ASSERT_EQ(worker->Call("open ORDERS 0"), "ok");
  EXPECT_EQ(worker->Call("count"), "ok 1");
  EXPECT_EQ(worker->Call("insert 4 W 1"), "ok 2 3 4 5");
  EXPECT_EQ(c->GetRecordCount(), 5);
  EXPECT_EQ(Names(c), (std::vector<std::string>{"Locale", "W0", "W1", "W2", "W3"}));
  c->SetIndexName("");
  const std::vector<Row> rows = ReadAll(c);
  ASSERT_EQ(rows.size(), 5u);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(rows[i + 1], (Row{i + 2, "W" + std::to_string(i), 1.0 * i, Text(500 * i, i), ""}));

  // The autoincrement value goes on from the other process's, and the other process sees
  // this one's record and BLOB.
  Insert(c, {std::nullopt, "Ancora", 2, Text(7000, 9), ""});
  EXPECT_EQ(ReadRow(c).id, 6);
  EXPECT_EQ(worker->Call("count"), "ok 6");
  EXPECT_EQ(worker->Call("names"), "ok Ancora,Locale,W0,W1,W2,W3");
  // Outside a transaction too, and a record deleted here is gone there.
  EXPECT_EQ(worker->Call("insert 2 X 0"), "ok 7 8");
  c->SetIndexName("PK_ID");
  ASSERT_TRUE(c->First());
  ASSERT_TRUE(Delete(c));
  EXPECT_EQ(c->GetRecordCount(), 7);
  EXPECT_EQ(worker->Call("names"), "ok Ancora,W0,W1,W2,W3,X0,X1");
}

TEST_F(DiskTableProcesses, AnExclusivelyOpenedTableIsClosedToTheOtherProcess) {
  TZDBCursor* mine = conn.Open(session, "ORDERS", true);
  EXPECT_EQ(worker->Call("open ORDERS 0"), "err 20209");
  EXPECT_EQ(worker->Call("open ORDERS 1"), "err 20208");
  conn.CloseCursor(mine);
  ASSERT_EQ(worker->Call("open ORDERS 1"), "ok");
  EXPECT_EQ(CodeOf([&] { conn.Open(session); }), 20209);
  EXPECT_EQ(CodeOf([&] { conn.Open(session, "ORDERS", true); }), 20208);
  // A refused open leaves no lock of this process behind.
  EXPECT_EQ(conn.db().TableLockManager()->SessionLockList(session->SessionID()).Count(), 0u);
  ASSERT_EQ(worker->Call("close"), "ok");
  TZDBCursor* shared = conn.Open(session);
  // A shared open shuts out only exclusive ones.
  EXPECT_EQ(worker->Call("open ORDERS 1"), "err 20208");
  EXPECT_EQ(worker->Call("open ORDERS 0"), "ok");
  EXPECT_EQ(shared->GetRecordCount(), 0);
}

TEST_F(DiskTableProcesses, AProcessThatDiesLeavesNoLockBehind) {
  ASSERT_EQ(worker->Call("open ORDERS 1"), "ok");
  EXPECT_EQ(CodeOf([&] { conn.Open(session); }), 20209);
  worker->Kill();
  TZDBCursor* c = conn.Open(session, "ORDERS", true);
  EXPECT_EQ(c->GetRecordCount(), 0);
}

// The counters of an open transaction live in its process's memory: another process sees the
// table as committed meanwhile, and after the writer dies the file holds the committed table
// whole (its count matches its records, and the next autoincrement value follows them).
TEST_F(DiskTableProcesses, ATransactionOfAProcessKilledBeforeItsCommitLeavesNoTrace) {
  TZDBCursor* c = conn.Open(session);
  Insert(c, {std::nullopt, "Prima", 1, "", ""});
  ASSERT_EQ(worker->Call("open ORDERS 0"), "ok");
  ASSERT_EQ(worker->Call("begin 40 K"), "ok");
  EXPECT_EQ(worker->Call("count"), "ok 41");
  EXPECT_EQ(c->GetRecordCount(), 1);
  worker->Kill();
  EXPECT_EQ(c->GetRecordCount(), 1);
  EXPECT_EQ(Names(c), std::vector<std::string>{"Prima"});
  Insert(c, {std::nullopt, "Dopo", 1, "", ""});
  EXPECT_EQ(ReadRow(c).id, 2);
  EXPECT_EQ(c->GetRecordCount(), 2);
}

TEST_F(DiskTableProcesses, TemporaryIndexesFollowTheOtherProcessesRecords) {
  TZDBCursor* c = conn.Open(session);
  Insert(c, {std::nullopt, "Z", 10, "", ""});
  bool created = false;
  c->SetIndexName(TableOf(c)->FindOrCreateIndex(c, {"NAME"}, {"DESC"}, {"CASE"}, created));
  ASSERT_TRUE(created);
  EXPECT_EQ(Names(c), std::vector<std::string>{"Z"});
  ASSERT_EQ(worker->Call("open ORDERS 0"), "ok");
  ASSERT_EQ(worker->Call("insert 3 W 0"), "ok 2 3 4");
  EXPECT_EQ(Names(c), (std::vector<std::string>{"Z", "W2", "W1", "W0"}));
  EXPECT_EQ(c->GetRecordCount(), 4);
}

}  // namespace
}  // namespace veltra::disk_table_test
