// The stored database object: creating the file, opening it with the first session and
// closing it with the last, session identifiers, single-user and multi-user mode, transactions
// of sessions (private until committed, dropped by a rollback), object identifiers.
#include <gtest/gtest.h>

#include <filesystem>

#include "disk/disk_table_fixture.h"
#include "engine/storage/active_sessions_file.h"
#include "engine/storage/database_table_lock_manager.h"
#include "engine/storage/system_directory.h"
#include "engine/storage/table_list_file.h"
#include "platform/os/timing.h"

namespace veltra::disk_table_test {
namespace {

class DiskDatabase : public ::testing::Test {
 protected:
  test_support::TestDir dir;
  std::string path = dir.Path("db.zdb");
};

TEST_F(DiskDatabase, CreatingBuildsTheFileStructureAndLeavesItClosed) {
  TZDBDiskDatabaseData db(path);
  db.SetMaxSessionCount(7);
  db.SetPageSize(2048);
  db.CreateDatabase();
  EXPECT_FALSE(db.IsOpened());
  // The directory at page 2 names the sessions file and the (empty) list of tables.
  TZDBDiskPageManager pm;
  bool read_only = true, repair = false, multi = false;
  pm.OpenDatabase(path, {}, read_only, repair, false, multi);
  EXPECT_FALSE(repair);
  EXPECT_EQ(pm.PageSize(), 2048);
  TZDBSystemDirectory directory(&pm);
  directory.LoadDirectory();
  TZDBActiveSessionsFile sessions(&pm);
  sessions.OpenFile(directory.GetFileFirstPageNo(dbftActiveSessionsList));
  EXPECT_EQ(sessions.MaxSessionCount(), 7);
  TZDBTableListFile tables(&pm);
  tables.OpenFile(directory.GetFileFirstPageNo(dbftTablesList));
  tables.Load();
  EXPECT_TRUE(tables.Items().empty());
  pm.CloseDatabase();

  // The first session opens it and takes the file's settings; creating again is refused.
  TZDBDatabaseSession s;
  db.SetPageSize(4096);
  db.ConnectSession(&s);
  EXPECT_TRUE(db.IsOpened());
  EXPECT_EQ(db.PageSize(), 2048);
  EXPECT_EQ(db.MaxSessionCount(), 7);
  EXPECT_EQ(CodeOf([&] { db.CreateDatabase(); }), 20543);
  db.DisconnectSession(&s);
  EXPECT_FALSE(db.IsOpened());
  EXPECT_TRUE(db.FreeIfNoSessionsConnected());
}

TEST_F(DiskDatabase, MultiUserSessionsGetTheirOwnBytesUpToTheLimit) {
  CreateDatabaseFile(path, 2);
  Connection conn(path);
  TZDBDatabaseSession* a = conn.Connect(true);
  TZDBDatabaseSession* b = conn.Connect(true);
  EXPECT_EQ(a->SessionID(), 0);
  EXPECT_EQ(b->SessionID(), 1);
  EXPECT_TRUE(a->MultiUser());
  EXPECT_EQ(CodeOf([&] { conn.Connect(true); }), 20094);
  // A session of the other mode cannot join.
  EXPECT_EQ(CodeOf([&] { conn.Connect(false); }), 20235);
  conn.Disconnect(a);
  TZDBDatabaseSession* c = conn.Connect(true);
  EXPECT_EQ(c->SessionID(), 0);
}

TEST_F(DiskDatabase, ASecondSingleUserProcessOnlyReads) {
  CreateDatabaseFile(path);
  Connection first(path);
  TZDBDatabaseSession* s1 = first.Connect(false);
  EXPECT_FALSE(s1->ReadOnly());
  first.CreateOrders(s1);
  Insert(first.Open(s1), {std::nullopt, "Uno", 1, "", ""});
  // Another database object on the file (another session name, or another process): every
  // session byte is held, so it opens the file read-only and refuses changes.
  Connection second(path);
  TZDBDatabaseSession* s2 = second.Connect(false);
  EXPECT_TRUE(s2->ReadOnly());
  TZDBCursor* reader = second.Open(s2);
  EXPECT_EQ(reader->GetRecordCount(), 1);
  EXPECT_EQ(CodeOf([&] { Insert(reader, {std::nullopt, "Due", 2, "", ""}); }), 20561);
  EXPECT_EQ(CodeOf([&] { second.CreateOrders(s2, "OTHER"); }), 20540);
  // A multi-user process cannot connect at all while the bytes are held.
  Connection third(path);
  EXPECT_EQ(CodeOf([&] { third.Connect(true); }), 20094);
  // Once the first one is gone, a new single-user connection writes again.
  second.Close();
  first.Close();
  Connection fourth(path);
  TZDBDatabaseSession* s4 = fourth.Connect(false);
  EXPECT_FALSE(s4->ReadOnly());
  Insert(fourth.Open(s4), {std::nullopt, "Tre", 3, "", ""});
}

TEST_F(DiskDatabase, AReadOnlyFileIsReadAndNeverChanged) {
  CreateDatabaseFile(path);
  {
    Connection conn(path);
    TZDBDatabaseSession* s = conn.Connect();
    conn.CreateOrders(s);
    Insert(conn.Open(s), {std::nullopt, "Uno", 1, "doc", ""});
  }
  std::filesystem::permissions(path, std::filesystem::perms::owner_read,
                               std::filesystem::perm_options::replace);
  const std::string before = test_support::TestDir::ReadFile(path);
  {
    Connection conn(path);
    TZDBDatabaseSession* s = conn.Connect(true);
    EXPECT_TRUE(s->ReadOnly());
    EXPECT_FALSE(s->MultiUser());
    TZDBCursor* c = conn.Open(s);
    EXPECT_EQ(ReadAll(c), (std::vector<Row>{{1, "Uno", 1, "doc", ""}}));
    EXPECT_EQ(CodeOf([&] { Delete(c); }), 20563);
    EXPECT_EQ(CodeOf([&] { conn.CreateOrders(s, "ALTRA"); }), 20540);
  }
  EXPECT_EQ(test_support::TestDir::ReadFile(path), before);
}

TEST_F(DiskDatabase, ObjectIdentifiersKeepGrowingAcrossOpens) {
  CreateDatabaseFile(path);
  int32_t last = 0;
  for (int round = 0; round < 2; ++round) {
    Connection conn(path);
    conn.Connect();
    for (int i = 0; i < 3; ++i) {
      const int32_t id = conn.db().GetNewObjectId();
      EXPECT_GT(id, last);
      last = id;
    }
  }
}

TEST_F(DiskDatabase, AnEncryptedDatabaseOpensOnlyWithItsPassword) {
  {
    TZDBDiskDatabaseData db(path);
    db.SetPassword({"segreto", craBlowfish});
    db.CreateDatabase();
  }
  {
    Connection conn(path);
    conn.db().SetPassword({"segreto", craRijndael_128});
    TZDBDatabaseSession* s = conn.Connect();
    // The file's algorithm replaces the one asked for.
    EXPECT_EQ(conn.db().Password().CryptoAlgorithm, craBlowfish);
    EXPECT_TRUE(conn.db().Encrypted());
    conn.CreateOrders(s);
    Insert(conn.Open(s), {std::nullopt, "Cifrato", 1, Text(6000, 3), "nota"});
  }
  {
    Connection wrong(path);
    wrong.db().SetPassword({"sbagliato", craBlowfish});
    EXPECT_EQ(CodeOf([&] { wrong.Connect(); }), 30445);
    EXPECT_FALSE(wrong.db().IsOpened());
  }
  Connection conn(path);
  conn.db().SetPassword({"segreto", craBlowfish});
  EXPECT_EQ(ReadAll(conn.Open(conn.Connect())),
            (std::vector<Row>{{1, "Cifrato", 1, Text(6000, 3), "nota"}}));
}

TEST_F(DiskDatabase, TruncatingCutsThePagesFreedAtTheEnd) {
  CreateDatabaseFile(path);
  Connection conn(path);
  TZDBDatabaseSession* s = conn.Connect();
  conn.CreateOrders(s);
  TZDBCursor* c = conn.Open(s);
  for (int i = 0; i < 20; ++i) Insert(c, {std::nullopt, "R", 1, Text(30000, i), ""});
  const int32_t grown = conn.db().DiskPageManager()->DBHeader().TotalPageCount;
  while (c->First()) ASSERT_TRUE(Delete(c));
  conn.db().TruncateDatabase();
  EXPECT_LT(conn.db().DiskPageManager()->DBHeader().TotalPageCount, grown);
  Insert(c, {std::nullopt, "Dopo", 1, Text(30000, 1), ""});
  EXPECT_EQ(ReadAll(c).size(), 1u);
}

class DiskSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateDatabaseFile(path);
    a = conn.Connect(true);
    b = conn.Connect(true);
    conn.CreateOrders(a);
    ca = conn.Open(a);
    cb = conn.Open(b);
    Insert(ca, {std::nullopt, "Base", 1, "base doc", ""});
  }
  std::vector<std::string> Names(TZDBCursor* c) {
    std::vector<std::string> out;
    for (const Row& r : ReadAll(c)) out.push_back(r.name);
    return out;
  }
  ScopedTimingScale fast{0.01};
  test_support::TestDir dir;
  std::string path = dir.Path("sessions.zdb");
  Connection conn{path};
  TZDBDatabaseSession* a = nullptr;
  TZDBDatabaseSession* b = nullptr;
  TZDBCursor* ca = nullptr;
  TZDBCursor* cb = nullptr;
};

TEST_F(DiskSessions, UncommittedChangesArePrivateUntilCommitted) {
  a->SetInTransaction(true);
  Insert(ca, {std::nullopt, "Nuovo", 2, Text(12000, 5), "nota"});
  ASSERT_TRUE(ca->First());
  Row base = ReadRow(ca);
  base.name = "Base cambiata";
  base.doc = "";
  ASSERT_TRUE(Update(ca, base));
  // The other session sees the table as committed; this one sees its own changes.
  EXPECT_EQ(cb->GetRecordCount(), 1);
  EXPECT_EQ(ReadAll(cb), (std::vector<Row>{{1, "Base", 1, "base doc", ""}}));
  EXPECT_EQ(ca->GetRecordCount(), 2);
  EXPECT_EQ(Names(ca), (std::vector<std::string>{"Base cambiata", "Nuovo"}));
  conn.db().Commit(a->SessionID(), true);
  a->SetInTransaction(false);
  EXPECT_EQ(cb->GetRecordCount(), 2);
  EXPECT_EQ(ReadAll(cb), (std::vector<Row>{{1, "Base cambiata", 1, "", ""},
                                           {2, "Nuovo", 2, Text(12000, 5), "nota"}}));
  // The commit left no table lock behind.
  for (TZDBDatabaseSession* s : {a, b}) {
    EXPECT_EQ(conn.db().TableLockManager()->SessionLockList(s->SessionID()).Count(), 1u)
        << "only the cursor's own lock";
  }
}

TEST_F(DiskSessions, RollbackDropsInsertsUpdatesAndDeletes) {
  const std::set<int32_t> before = UsedPages(*conn.db().DiskPageManager());
  b->SetInTransaction(true);
  Insert(cb, {std::nullopt, "Via", 5, Text(9000, 1), ""});
  ASSERT_TRUE(cb->First());
  ASSERT_TRUE(Delete(cb));
  EXPECT_EQ(Names(cb), (std::vector<std::string>{"Via"}));
  conn.db().Rollback(b->SessionID());
  b->SetInTransaction(false);
  for (TZDBCursor* c : {ca, cb}) {
    EXPECT_EQ(c->GetRecordCount(), 1);
    EXPECT_EQ(ReadAll(c), (std::vector<Row>{{1, "Base", 1, "base doc", ""}}));
  }
  // The pages the transaction took are free again, and the autoincrement value it used is
  // handed out again.
  EXPECT_EQ(UsedPages(*conn.db().DiskPageManager()), before);
  Insert(cb, {std::nullopt, "Dopo", 1, "", ""});
  EXPECT_EQ(ReadRow(cb).id, 2);
  EXPECT_EQ(conn.db().TableLockManager()->SessionLockList(b->SessionID()).Count(), 1u);
}

// Keys inserted in ascending order go to the end of the primary index's last leaf without a
// descent while the tree is as the last insert left it. A rollback that takes back leaves the
// inserts made (splits included), and another session's insert, change the tree under that
// place: a larger key must then still land in the tree, and a key the other session added must
// be refused.
TEST_F(DiskSessions, AscendingKeysLandInTheTreeAfterARollbackOrAnotherSessionsInsert) {
  auto row = [](int64_t id) { return Row{id, "R" + std::to_string(id), 1, "", ""}; };
  a->SetInTransaction(true);
  for (int64_t id = 2; id <= 1500; ++id) Insert(ca, row(id));
  conn.db().Rollback(a->SessionID());
  a->SetInTransaction(false);
  a->SetInTransaction(true);
  Insert(ca, row(5000));
  for (int64_t id = 2; id <= 1500; ++id) Insert(ca, row(id));
  conn.db().Commit(a->SessionID(), true);
  a->SetInTransaction(false);
  Insert(ca, row(5001));
  Insert(cb, row(5002));
  EXPECT_NE(CodeOf([&] { Insert(ca, row(5002)); }), 0);
  Insert(ca, row(5003));
  std::vector<int64_t> want;
  for (int64_t id = 1; id <= 1500; ++id) want.push_back(id);
  for (int64_t id : {5000, 5001, 5002, 5003}) want.push_back(id);
  for (TZDBCursor* c : {ca, cb}) {
    c->SetIndexName("PK_ID");
    std::vector<int64_t> ids;
    for (const Row& r : ReadAll(c)) ids.push_back(r.id.value_or(-1));
    EXPECT_EQ(ids, want);
    EXPECT_EQ(c->GetRecordCount(), static_cast<int64_t>(want.size()));
  }
}

TEST_F(DiskSessions, KeyOrderWalksSeeChangesMadeBetweenTheirSteps) {
  // A walk in key order reads a run of records on one page from its own copy of the page (made
  // at the third record in a row): a change between two of its steps (by another session, by
  // another cursor of its session, or one read inside a transaction and then rolled back)
  // shows in the records read after it.
  for (int i = 2; i <= 17; ++i)
    Insert(ca, {std::nullopt, "R" + std::to_string(i), static_cast<double>(i), "", ""});
  TZDBCursor* ca2 = conn.Open(a);
  for (TZDBCursor* c : {ca, ca2, cb}) c->SetIndexName("PK_ID");
  auto step = [&] {
    EXPECT_TRUE(ca->Next());
    return ReadRow(ca);
  };
  auto update = [&](TZDBCursor* c, const Row& row) {
    ASSERT_TRUE(c->First());
    while (ReadRow(c).id != row.id) ASSERT_TRUE(c->Next());
    ASSERT_TRUE(Update(c, row, false));
  };
  auto original = [](int64_t id) { return Row{id, "R" + std::to_string(id), 1.0 * id, "", ""}; };
  ASSERT_TRUE(ca->First());
  EXPECT_EQ(step(), original(2));
  EXPECT_EQ(step(), original(3));
  update(cb, {4, "da b", 40, "", ""});
  EXPECT_EQ(step(), (Row{4, "da b", 40, "", ""}));
  EXPECT_EQ(step(), original(5));
  EXPECT_EQ(step(), original(6));
  update(ca2, {7, "da a", 70, "", ""});
  EXPECT_EQ(step(), (Row{7, "da a", 70, "", ""}));
  // Inside a transaction a change of this session moves the table state only; a rollback
  // moves the change generation (the table state may come back to an earlier value).
  a->SetInTransaction(true);
  update(ca2, {14, "annullato", 140, "", ""});
  update(ca2, {15, "annullato", 150, "", ""});
  EXPECT_EQ(step(), original(8));
  EXPECT_EQ(step(), original(9));
  EXPECT_EQ(step(), original(10));
  update(ca2, {11, "in transazione", 110, "", ""});
  EXPECT_EQ(step(), (Row{11, "in transazione", 110, "", ""}));
  EXPECT_EQ(step(), original(12));
  EXPECT_EQ(step(), original(13));
  EXPECT_EQ(step(), (Row{14, "annullato", 140, "", ""}));
  conn.db().Rollback(a->SessionID());
  a->SetInTransaction(false);
  update(cb, {16, "da b", 160, "", ""});
  EXPECT_EQ(step(), original(15));
  EXPECT_EQ(step(), (Row{16, "da b", 160, "", ""}));
}

TEST_F(DiskSessions, DisconnectingRollsBackTheSessionsTransaction) {
  a->SetInTransaction(true);
  Insert(ca, {std::nullopt, "Perso", 1, "", ""});
  conn.Disconnect(a);
  EXPECT_EQ(cb->GetRecordCount(), 1);
  // Its identifier is free again and carries nothing of the old session.
  TZDBDatabaseSession* again = conn.Connect(true);
  EXPECT_EQ(again->SessionID(), 0);
  EXPECT_EQ(conn.Open(again)->GetRecordCount(), 1);
}

TEST_F(DiskSessions, ReadsWaitForAWriterAndGiveUpWithTheirOwnError) {
  ScopedTimingScale faster(0.001);
  // Session a writes the table (as during its commit): nobody may read it meanwhile.
  ASSERT_TRUE(TableOf(ca)->LockTable(a->SessionID(), ltRW, 1, 0, true));
  cb->SetIndexName("PK_ID");
  TZDBVariant one;
  one.SetAsInt64(1);
  EXPECT_EQ(cb->GetRecordBuffer(grmNext), grrError);
  struct Case {
    const char* what;
    std::function<void()> read;
    int code;
  };
  // Every attempt of a read runs through all its tries: a few reads stand for all of them.
  const std::vector<Case> cases = {
      {"Locate", [&] { cb->Locate({"ID"}, {&one}, false, false); }, 20214},
      {"GetRecordCount", [&] { cb->GetRecordCount(); }, 20580},
      {"InternalGetRecNo", [&] { TableOf(cb)->InternalGetRecNo(cb); }, 20220},
  };
  for (const Case& c : cases) EXPECT_EQ(CodeOf(c.read), c.code) << c.what;
  // Nothing of the failed reads stays held; once the writer is done, reads go on.
  EXPECT_EQ(conn.db().TableLockManager()->SessionLockList(b->SessionID()).Count(), 1u);
  ASSERT_TRUE(TableOf(ca)->UnlockTable(a->SessionID(), ltRW, false));
  EXPECT_EQ(cb->GetRecordCount(), 1);
  ASSERT_TRUE(cb->Locate({"ID"}, {&one}, false, false));
  EXPECT_EQ(ReadRow(cb).name, "Base");
}

// A transaction's record count and autoincrement value stay in memory between its changes:
// another session's read in between, the last cursor closing before the commit, and the commit
// itself must each leave the counters written as they stand.
TEST_F(DiskSessions, ATransactionsCountersReachTheFileThroughReadsCloseAndCommit) {
  a->SetInTransaction(true);
  for (int i = 0; i < 3; ++i) Insert(ca, {std::nullopt, "T" + std::to_string(i), 1, "", ""});
  EXPECT_EQ(cb->GetRecordCount(), 1);
  EXPECT_EQ(ReadAll(cb).size(), 1u);
  Insert(ca, {std::nullopt, "T3", 1, "", ""});
  ASSERT_TRUE(ca->First());
  ASSERT_TRUE(Delete(ca));  // "Base"
  EXPECT_EQ(ca->GetRecordCount(), 4);
  EXPECT_EQ(cb->GetRecordCount(), 1);
  // Every cursor goes before the commit: the table object is freed with the counters pending.
  conn.CloseCursor(cb);
  conn.CloseCursor(ca);
  conn.db().Commit(a->SessionID(), true);
  a->SetInTransaction(false);

  // Another database object on the file (as another process) reads what was committed.
  Connection other{path};
  TZDBCursor* oc = other.Open(other.Connect(true));
  EXPECT_EQ(oc->GetRecordCount(), 4);
  EXPECT_EQ(Names(oc), (std::vector<std::string>{"T0", "T1", "T2", "T3"}));
  Insert(oc, {std::nullopt, "Dopo", 1, "", ""});
  EXPECT_EQ(ReadRow(oc).id, 6);
  TZDBCursor* again = conn.Open(b);
  EXPECT_EQ(again->GetRecordCount(), 5);
}

}  // namespace
}  // namespace veltra::disk_table_test
