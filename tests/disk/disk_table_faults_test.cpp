// Stored tables when things go wrong: a write failing at any point while a table is created
// or renamed, a table whose pages are damaged being deleted, damaged metadata and most-updated
// data when a table is opened (a clear error, or the repair path), and the locks and the
// tables byte given back on every failed path.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "disk/disk_table_fixture.h"
#include "engine/storage/table_list_file.h"
#include "platform/os/fault_injection_env.h"
#include "platform/os/timing.h"
#include "storage/disk_fixture.h"

namespace veltra::disk_table_test {
namespace {

// Overwrites `count` bytes of page `page_no`'s data from `offset` with `value`, in the file.
void DamagePage(const std::string& path, int32_t page_no, int32_t offset, int32_t count,
                uint8_t value) {
  int64_t position = 0;
  {
    TZDBDiskPageManager pm;
    bool read_only = true, repair = false, multi = false;
    pm.OpenDatabase(path, {}, read_only, repair, false, multi);
    position = pm.PagePosition(page_no) + pm.PageHeaderSize() + offset;
  }
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(position);
  const std::string bytes(static_cast<size_t>(count), static_cast<char>(value));
  f.write(bytes.data(), count);
  f.close();
  // The checks under test sit behind the page checksums: put those right again.
  test_support::ResealFile(path);
}

bool RepairNeeded(const std::string& path) {
  TZDBDiskPageManager pm;
  bool read_only = true, repair = false, multi = false;
  pm.OpenDatabase(path, {}, read_only, repair, false, multi);
  return repair;
}

class DiskTableFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateDatabaseFile(base);
    Connection conn(base);
    TZDBDatabaseSession* s = conn.Connect();
    conn.CreateOrders(s, "KEEP");
    TZDBCursor* c = conn.Open(s, "KEEP");
    for (int i = 0; i < 30; ++i)
      Insert(c, {std::nullopt, "K" + std::to_string(i), 1, Text(2000, i), ""});
  }
  // A fresh copy of the base database.
  std::string Copy(const std::string& name) {
    const std::string p = dir.Path(name);
    std::filesystem::copy_file(base, p, std::filesystem::copy_options::overwrite_existing);
    return p;
  }
  // The database opened again in a clean process state: every listed table opens and reads,
  // and the pages in use are those of the listed tables only (compared with `expected` when
  // the list is `expected_tables`).
  void CheckConsistent(const std::string& path, const std::vector<std::string>& expected_tables,
                       const std::set<int32_t>& expected_pages) {
    Connection conn(path);
    TZDBDatabaseSession* s = conn.Connect();
    const std::vector<std::string> tables = conn.Tables();
    for (const std::string& t : tables) {
      TZDBCursor* c = conn.Open(s, t);
      EXPECT_EQ(static_cast<int64_t>(ReadAll(c).size()), c->GetRecordCount()) << t;
      conn.CloseCursor(c);
    }
    if (tables == expected_tables) {
      EXPECT_EQ(UsedPages(*conn.db().DiskPageManager()), expected_pages);
    }
  }

  test_support::TestDir dir;
  std::string base = dir.Path("base.zdb");
};

TEST_F(DiskTableFaults, AWriteFailingAnywhereInCreatingATableLeavesAConsistentFile) {
  const std::set<int32_t> bare = UsedPagesOf(base);
  // How many writes creating the table takes.
  int64_t writes = 0;
  {
    FaultInjectionEnv env;
    const std::string p = Copy("count.zdb");
    Connection conn(p, &env);
    TZDBDatabaseSession* s = conn.Connect();
    const int64_t before = env.CallCount(FaultOp::kWrite);
    conn.CreateOrders(s);
    writes = env.CallCount(FaultOp::kWrite) - before;
  }
  ASSERT_GT(writes, 5);
  int failed = 0, interrupted = 0;
  for (int64_t n = 0; n < writes; ++n) {
    SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes) + " fails");
    const std::string p = Copy("create.zdb");
    FaultInjectionEnv env;
    {
      Connection conn(p, &env);
      TZDBDatabaseSession* s = conn.Connect();
      FaultRule rule = FaultRule::Fail(FaultOp::kWrite, EIO, n, 2);
      rule.path_contains = "create.zdb";
      env.AddRule(rule);
      bool ok = true;
      try {
        conn.CreateOrders(s);
      } catch (const EZDBException&) {
        ok = false;
      }
      env.ClearRules();
      if (!ok) {
        ++failed;
        // The process goes on: the list is what the file says, and the tables byte is free.
        const std::vector<std::string> tables = conn.Tables();
        EXPECT_TRUE(tables.size() == 1 || tables.size() == 2);
        if (tables.size() == 1) conn.CreateOrders(s);
        TZDBCursor* c = conn.Open(s);
        Insert(c, {std::nullopt, "Dopo", 1, "x", ""});
        EXPECT_EQ(c->GetRecordCount(), 1);
      }
    }
    if (RepairNeeded(p)) {
      // The failure hit the commit itself: the file says so and waits for a repair.
      ++interrupted;
      continue;
    }
    CheckConsistent(p, {"KEEP", "ORDERS"}, UsedPagesOf(p));
  }
  EXPECT_GT(failed, 0);
  EXPECT_LT(interrupted, failed) << "some failures must come before the commit";

  // Without any later success: a failure before the commit leaves the file as it was.
  for (int64_t n = 0; n < writes; ++n) {
    SCOPED_TRACE("write " + std::to_string(n) + " fails, nothing else happens");
    const std::string p = Copy("untouched.zdb");
    FaultInjectionEnv env;
    bool created = false;
    {
      Connection conn(p, &env);
      TZDBDatabaseSession* s = conn.Connect();
      FaultRule rule = FaultRule::Fail(FaultOp::kWrite, EIO, n, 2);
      rule.path_contains = "untouched.zdb";
      env.AddRule(rule);
      try {
        conn.CreateOrders(s);
        created = true;
      } catch (const EZDBException&) {
      }
    }
    if (created || RepairNeeded(p)) continue;
    Connection check(p);
    check.Connect();
    EXPECT_EQ(check.Tables(), std::vector<std::string>{"KEEP"});
    // Every page the table took is free again. The free space map keeps a page whose own
    // allocation failed half way marked in use (as after a crash there): at most that one.
    const std::set<int32_t> used = UsedPages(*check.db().DiskPageManager());
    EXPECT_TRUE(std::includes(used.begin(), used.end(), bare.begin(), bare.end()));
    EXPECT_LE(used.size(), bare.size() + 1) << [&] {
      std::string t;
      for (int32_t u : used) t += std::to_string(u) + (bare.count(u) ? " " : "* ");
      return t;
    }();
  }
}

// An insert that fails at any write keeps the record buffer's values (posting again stores
// them), leaves the table as it was and, outside a transaction, no page change behind.
TEST_F(DiskTableFaults, AFailedInsertCanBePostedAgain) {
  // A value that does not compress: it takes pages of its own.
  std::string noise(15000, '\0');
  uint32_t x = 12345;
  for (char& ch : noise) {
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>(x >> 24);
  }
  const Row row{std::nullopt, "Nuovo", 5, noise, Text(700, 4)};
  for (const bool in_transaction : {false, true}) {
    int reposted = 0;
    for (int64_t n = 0; n < 40; ++n) {
      SCOPED_TRACE(std::string(in_transaction ? "in a transaction, " : "") + "write " +
                   std::to_string(n) + " fails");
      const std::string p = Copy("insert.zdb");
      FaultInjectionEnv env;
      {
        Connection conn(p, &env);
        TZDBDatabaseSession* s = conn.Connect();
        s->SetInTransaction(in_transaction);
        TZDBCursor* c = conn.Open(s, "KEEP");
        TZDBDiskTableData* t = TableOf(c);
        FillRow(c, row, true);
        t->FieldManager()->ApplyAutoincsToRecordBuffer(s, c->CurrentRecordBuffer());
        FaultRule rule = FaultRule::Fail(FaultOp::kWrite, EIO, n, 2);
        rule.path_contains = "insert.zdb";
        env.AddRule(rule);
        bool stored = false;
        try {
          stored = t->InsertRecord(c);
          if (in_transaction) conn.db().Commit(s->SessionID(), false);
        } catch (const EZDBException&) {
        }
        env.ClearRules();
        // As cancelling the edit does when it is not posted again.
        auto cancel = [&] { t->ClearModifiedBLOBFieldsInRecordBuffer(c->CurrentRecordBuffer()); };
        if (stored) {
          if (in_transaction) s->SetInTransaction(false);
          if (!RepairNeeded(p)) {
            EXPECT_EQ(c->GetRecordCount(), 31);
          }
          break;  // the failure came after everything was written
        }
        if (RepairNeeded(p)) {
          cancel();
          continue;
        }
        EXPECT_EQ(c->GetRecordCount(), 30);
        ASSERT_TRUE(t->InsertRecord(c));
        ++reposted;
        if (in_transaction) {
          conn.db().Commit(s->SessionID(), false);
          s->SetInTransaction(false);
        }
        EXPECT_EQ(c->GetRecordCount(), 31);
        Row back = ReadRow(c);
        back.id.reset();
        EXPECT_EQ(back, row);
      }
      if (RepairNeeded(p)) continue;
      CheckConsistent(p, {}, {});
      Connection check(p);
      TZDBCursor* c = check.Open(check.Connect(), "KEEP");
      ASSERT_TRUE(c->Last());
      Row back = ReadRow(c);
      back.id.reset();
      EXPECT_EQ(back, row);
    }
    EXPECT_GT(reposted, 0) << "some failures must come before the commit";
  }
}

// An update that fails at any write leaves the stored record and its old values readable, and
// posting again stores the new ones.
TEST_F(DiskTableFaults, AFailedUpdateKeepsTheOldRecordAndCanBePostedAgain) {
  std::string noise(12000, '\0');
  uint32_t x = 777;
  for (char& ch : noise) {
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>(x >> 24);
  }
  int reposted = 0;
  for (int64_t n = 0; n < 40; ++n) {
    SCOPED_TRACE("write " + std::to_string(n) + " fails");
    const std::string p = Copy("update.zdb");
    FaultInjectionEnv env;
    Connection conn(p, &env);
    TZDBDatabaseSession* s = conn.Connect();
    TZDBCursor* c = conn.Open(s, "KEEP");
    TZDBDiskTableData* t = TableOf(c);
    ASSERT_TRUE(c->First());
    const Row old = ReadRow(c);
    std::memcpy(c->EditRecordBuffer(), c->CurrentRecordBuffer(),
                static_cast<size_t>(c->BookmarkOffset()));
    TZDBVariant name;
    name.SetAsAnsiString("Cambiato");
    c->SetFieldValue(name, kName, true);
    SetBlob(c, kDoc, noise);
    FaultRule rule = FaultRule::Fail(FaultOp::kWrite, EIO, n, 2);
    rule.path_contains = "update.zdb";
    env.AddRule(rule);
    bool stored = false;
    try {
      stored = t->UpdateRecord(c);
    } catch (const EZDBException&) {
    }
    env.ClearRules();
    if (stored) break;
    if (RepairNeeded(p)) {
      t->ClearModifiedBLOBFieldsInRecordBuffer(c->CurrentRecordBuffer());
      continue;
    }
    // The stored record is the old one, read through another cursor.
    TZDBCursor* other = conn.Open(s, "KEEP");
    ASSERT_TRUE(other->First());
    EXPECT_EQ(ReadRow(other), old);
    ASSERT_TRUE(t->UpdateRecord(c));
    ++reposted;
    ASSERT_TRUE(other->First());
    Row now = old;
    now.name = "Cambiato";
    now.doc = noise;
    EXPECT_EQ(ReadRow(other), now);
  }
  EXPECT_GT(reposted, 0);
}

TEST_F(DiskTableFaults, AFailedRenameLeavesTheTableWhereItWas) {
  const std::string p = Copy("rename.zdb");
  {
    Connection conn(p);
    TZDBDatabaseSession* s = conn.Connect();
    conn.CreateOrders(s, "OTHER");
    TZDBCursor probe;
    probe.FTableName = "KEEP";
    probe.FSession = s;
    // Onto another table's name: refused, the list unchanged in memory and in the file.
    EXPECT_EQ(CodeOf([&] { conn.Table(s, "KEEP")->RenameTable("other", &probe); }), 30433);
    EXPECT_EQ(conn.Tables(), (std::vector<std::string>{"KEEP", "OTHER"}));
    EXPECT_EQ(conn.Open(s, "KEEP")->GetRecordCount(), 30);
  }
  // A write failing anywhere in a rename: the table is found under one name or the other.
  for (int64_t n = 0; n < 12; ++n) {
    SCOPED_TRACE("write " + std::to_string(n) + " fails");
    const std::string q = Copy("rename2.zdb");
    FaultInjectionEnv env;
    {
      Connection conn(q, &env);
      TZDBDatabaseSession* s = conn.Connect();
      FaultRule rule = FaultRule::Fail(FaultOp::kWrite, EIO, n, 2);
      rule.path_contains = "rename2.zdb";
      env.AddRule(rule);
      TZDBCursor probe;
      probe.FTableName = "KEEP";
      probe.FSession = s;
      try {
        conn.Table(s, "KEEP")->RenameTable("ARCHIVE", &probe);
      } catch (const EZDBException&) {
      }
      env.ClearRules();
      const std::vector<std::string> tables = conn.Tables();
      ASSERT_EQ(tables.size(), 1u);
      EXPECT_EQ(conn.Open(s, tables[0])->GetRecordCount(), 30);
    }
    if (RepairNeeded(q)) continue;
    CheckConsistent(q, {}, {});
  }
}

TEST_F(DiskTableFaults, ATableWithDamagedPagesCanStillBeDeleted) {
  const std::string p = Copy("delete.zdb");
  int32_t root = -1;
  {
    Connection conn(p);
    TZDBDatabaseSession* s = conn.Connect();
    conn.CreateOrders(s, "SECOND");
    TZDBCursor* c = conn.Open(s, "KEEP");
    root = c->IndexDefs().GetIndexDefByName("IDX_NAME")->RootPageNo();
  }
  // The name index's root is no index page any more.
  DamagePage(p, root, 0, 64, 0xEE);
  Connection conn(p);
  TZDBDatabaseSession* s = conn.Connect();
  TZDBCursor probe;
  probe.FTableName = "KEEP";
  probe.FSession = s;
  EXPECT_NE(CodeOf([&] { conn.db().DropTable(conn.Table(s, "KEEP"), &probe, false); }), 0);
  // Gone from the list all the same; the file stays usable without a repair.
  EXPECT_EQ(conn.Tables(), std::vector<std::string>{"SECOND"});
  conn.CreateOrders(s, "KEEP");
  Insert(conn.Open(s, "KEEP"), {std::nullopt, "Nuovo", 1, "", ""});
  conn.Close();
  EXPECT_FALSE(RepairNeeded(p));
  CheckConsistent(p, {}, {});
}

TEST_F(DiskTableFaults, DamagedMetadataRaisesAClearErrorAndLeavesNothingHeld) {
  ScopedTimingScale fast(0.01);
  const std::string p = Copy("meta.zdb");
  int32_t metadata = -1;
  {
    Connection conn(p);
    conn.Connect();
    metadata = conn.db().LookUpTable("KEEP").MetadataFilePageNo;
  }
  // The compressed definition is no longer zlib data.
  DamagePage(p, metadata, 10, 40, 0x5A);
  for (const bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "multi-user" : "single-user");
    Connection conn(p);
    TZDBDatabaseSession* s = conn.Connect(multi);
    const int code = CodeOf([&] { conn.Open(s, "KEEP"); });
    EXPECT_EQ(code, 20189);
    // The same error again at once: neither the tables byte nor a table lock stayed held, and
    // the table object holds no cursor.
    EXPECT_EQ(CodeOf([&] { conn.Open(s, "KEEP"); }), code);
    EXPECT_TRUE(conn.Table(s, "KEEP")->FreeIfNoCursorsConnected());
    EXPECT_FALSE(conn.Table(s, "KEEP")->IsOpen());
    if (multi) {
      EXPECT_EQ(conn.db().TableLockManager()->SessionLockList(s->SessionID()).Count(), 0u);
    }
    conn.db().LockTables();
    conn.db().UnlockTables();
  }
}

TEST_F(DiskTableFaults, DamagedMostUpdatedDataTakesTheRepairPath) {
  struct Case {
    const char* what;
    int32_t offset;
    int32_t count;
    uint8_t value;
    int code;
  };
  // The content's autoincrement count, and the whole page with its content header.
  for (const Case& k : {Case{"autoincrement count", 10, 4, 0x7F, 20553},
                        Case{"content header", 0, 10, 0xFF, 30386}}) {
    SCOPED_TRACE(k.what);
    const std::string p = Copy("mu.zdb");
    int32_t most_updated = -1;
    {
      Connection conn(p);
      conn.Connect();
      most_updated = conn.db().LookUpTable("KEEP").MostUpdatedFilePageNo;
    }
    DamagePage(p, most_updated, k.offset, k.count, k.value);
    Connection conn(p);
    TZDBDatabaseSession* s = conn.Connect();
    EXPECT_EQ(CodeOf([&] { conn.Open(s, "KEEP"); }), k.code);
    // Repairing rebuilds the record page index and writes the most-updated data again; no
    // autoincrement value a record holds is handed out again.
    TZDBCursor* c = conn.Open(s, "KEEP", false, true);
    EXPECT_EQ(c->GetRecordCount(), 30);
    EXPECT_EQ(ReadAll(c).size(), 30u);
    Insert(c, {std::nullopt, "Dopo", 1, "", ""});
    EXPECT_EQ(ReadRow(c).id, 31);
    conn.Close();
    Connection again(p);
    TZDBCursor* c2 = again.Open(again.Connect(), "KEEP");
    EXPECT_EQ(c2->GetRecordCount(), 31);
  }
}

}  // namespace
}  // namespace veltra::disk_table_test
