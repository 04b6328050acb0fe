// Locks that outlive the operation that took them: a failed commit, a batch of changes kept
// pending, and a session that leaves while a lock of it cannot be released. Each database
// object of another session name stands for another process (its own file descriptor and
// byte locks).
#include <gtest/gtest.h>

#include <set>

#include "engine/disk/disk_database_data.h"
#include "engine/storage/database_table_lock_manager.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/table_locks_file.h"
#include "local_fixture.h"
#include "platform/os/fault_injection_env.h"

namespace veltra::local_test {
namespace {

using test_support::TestDir;

std::multiset<std::string> Names(TZDBLocalSession* s) {
  auto c = NewCursor(s, "ORDERS");
  c->OpenTableByFieldDefs();
  std::multiset<std::string> names;
  for (const Row& r : ReadAll(c.get())) names.insert(r.name);
  return names;
}

class LockRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.Path("locks.zdb");
    CreateFile(path_);
    a_ = NewSession(Storage::File, path_, true, "A");
    b_ = NewSession(Storage::File, path_, true, "B");
    a_->SetConnected(true);
    b_->SetConnected(true);
    CreateOrders(a_.get(), "ORDERS");
    ca_ = NewCursor(a_.get(), "ORDERS");
    cb_ = NewCursor(b_.get(), "ORDERS");
    ca_->OpenTableByFieldDefs();
    cb_->OpenTableByFieldDefs();
  }

  ScopedTimingScale fast_{0.002};
  TestDir dir_;
  std::string path_;
  std::unique_ptr<TZDBLocalSession> a_, b_;
  std::unique_ptr<TZDBLocalCursor> ca_, cb_;
};

// A commit that fails gives the transaction its changes back; until it is committed again or
// rolled back, no other session may write the table under them.
TEST_F(LockRelease, AFailedCommitKeepsItsTransactionsLocks) {
  FaultInjectionEnv env;
  {
    // Sessions made with the injecting Env, so their file goes through it.
    ScopedDefaultEnv use(&env);
    ca_.reset();
    a_->SetConnected(false);
    a_ = NewSession(Storage::File, path_, true, "A");
    a_->SetConnected(true);
    ca_ = NewCursor(a_.get(), "ORDERS");
    ca_->OpenTableByFieldDefs();
  }
  a_->StartTransaction();
  ASSERT_EQ(Insert(ca_.get(), {"in transazione", 1, ""}), 0);
  FaultRule sync = FaultRule::Fail(FaultOp::kSync, EIO, 0, -1);
  sync.path_contains = "locks.zdb";
  env.AddRule(sync);
  EXPECT_NE(CodeOf([&] { a_->Commit(true); }), 0);
  env.ClearRules();
  ASSERT_TRUE(a_->InTransaction());

  // The other session can neither add nor change records meanwhile.
  EXPECT_EQ(Insert(cb_.get(), {"intruso", 2, ""}), -13);
  a_->Commit(true);
  EXPECT_EQ(Insert(cb_.get(), {"dopo", 3, ""}), 0);
  EXPECT_EQ(Names(b_.get()), (std::multiset<std::string>{"in transazione", "dopo"}));
  // A's database object reads its file through the injecting Env: it goes before the Env.
  ca_.reset();
  a_.reset();
}

// A batch keeps its pages pending: no other session writes the table until the batch ends, and
// its pages are written only while no reader has the table.
TEST_F(LockRelease, ABatchKeepsTheTableFromOtherWritersAndAppliesUnderTheWriteLock) {
  ASSERT_EQ(Insert(ca_.get(), {"prima", 1, ""}), 0);
  ca_->BeginBatchUpdate();
  ASSERT_EQ(Insert(ca_.get(), {"lotto 1", 2, ""}), 0);
  ASSERT_TRUE(Find(ca_.get(), "prima"));
  ASSERT_EQ(Edit(ca_.get(), {"prima mod", 1, ""}), 0);
  ASSERT_EQ(Insert(ca_.get(), {"lotto 2", 3, "blob del lotto"}), 0);

  EXPECT_EQ(Insert(cb_.get(), {"intruso", 4, ""}), -13);
  // A reader holds the table: the batch cannot be written now, and stays as it was.
  ASSERT_TRUE(cb_->LockTable(ltS, 1, 0, true));
  EXPECT_EQ(CodeOf([&] { ca_->EndBatchUpdate(); }), 20670);
  EXPECT_TRUE(ca_->FBatchUpdate);
  EXPECT_EQ(cb_->GetRecordCount(), 1);
  ASSERT_TRUE(cb_->UnlockTable(ltS, false));

  ca_->EndBatchUpdate();
  EXPECT_FALSE(ca_->FBatchUpdate);
  EXPECT_EQ(Insert(cb_.get(), {"dopo", 5, ""}), 0);
  EXPECT_EQ(Names(b_.get()),
            (std::multiset<std::string>{"prima mod", "lotto 1", "lotto 2", "dopo"}));

  // A cancelled batch leaves nothing behind, lock included.
  ca_->BeginBatchUpdate();
  ASSERT_EQ(Insert(ca_.get(), {"annullato", 6, ""}), 0);
  ca_->CancelBatchUpdate();
  EXPECT_EQ(Insert(cb_.get(), {"ultimo", 7, ""}), 0);
  EXPECT_EQ(Names(a_.get()),
            (std::multiset<std::string>{"prima mod", "lotto 1", "lotto 2", "dopo", "ultimo"}));
}

// A session that leaves with a lock its process cannot release now never hands that lock, or
// its identifier, to the next session; the locks it could release go with it.
TEST_F(LockRelease, ALockThatCannotBeReleasedIsNotHandedToTheNextSession) {
  auto keeper = NewSession(Storage::File, path_, true, "A");  // keeps A's database object open
  keeper->SetConnected(true);
  const int32_t gone_id = a_->SessionID();
  ASSERT_TRUE(ca_->LockTable(ltS, 1, 0, true));
  auto* db = a_->DiskDatabaseData();
  const int32_t locks_page = db->LookUpTable("ORDERS").LocksFilePageNo;

  // Another process holds the table's locks-file lock: no lock byte of the table can change.
  TZDBTableLocksFile other(b_->DiskDatabaseData()->DiskPageManager());
  other.OpenFile(locks_page);
  ASSERT_TRUE(other.LockFile());
  EXPECT_FALSE(ca_->UnlockTable(ltS, false));
  ca_.reset();
  EXPECT_EQ(CodeOf([&] { a_->SetConnected(false); }), 20201);
  EXPECT_FALSE(a_->Connected());
  ASSERT_TRUE(other.UnlockFile());

  auto next = NewSession(Storage::File, path_, true, "A");
  next->SetConnected(true);
  EXPECT_NE(next->SessionID(), gone_id);
  EXPECT_EQ(db->TableLockManager()->SessionLockList(next->SessionID()).Count(), 0u);

  // Locks that can be released go with a leaving session without complaint.
  auto cn = NewCursor(next.get(), "ORDERS");
  cn->OpenTableByFieldDefs();
  ASSERT_TRUE(cn->LockTable(ltSIRW, 1, 0, true));
  const int32_t next_id = next->SessionID();
  cn.reset();
  next->SetConnected(false);
  EXPECT_EQ(db->TableLockManager()->SessionLockList(next_id).Count(), 0u);
  auto again = NewSession(Storage::File, path_, true, "A");
  again->SetConnected(true);
  auto cg = NewCursor(again.get(), "ORDERS");
  cg->OpenTableByFieldDefs();
  EXPECT_TRUE(cg->LockTable(ltSIRW, 1, 0, true));
  EXPECT_TRUE(cg->UnlockTable(ltSIRW, false));
}

// Changes of the definition need the table alone: while another session has it open (and might
// write with the old definitions) they are refused; once it is closed they go through, and the
// other session writes with the new definitions when it opens the table again.
TEST_F(LockRelease, DefinitionChangesNeedTheTableAlone) {
  ASSERT_EQ(Insert(ca_.get(), {"uno", 1, ""}), 0);
  TZDBIndexDef by_price;
  test_support::AddIndexDef(by_price, "IDX_PRICE", {"PRICE"});
  EXPECT_EQ(CodeOf([&] { ca_->AddIndex(by_price); }), 20671);
  EXPECT_EQ(CodeOf([&] { ca_->DeleteIndex("IDX_NAME"); }), 20671);
  EXPECT_EQ(CodeOf([&] { ca_->RenameField("NAME", "TITLE"); }), 20671);
  EXPECT_NE(ca_->FieldDefs().GetFieldDefByName("NAME"), nullptr);

  cb_->CloseTable();
  ca_->AddIndex(by_price);
  ca_->DeleteIndex("IDX_NAME");
  ca_->RenameField("NAME", "TITLE");
  cb_->OpenTableByFieldDefs();
  EXPECT_NE(cb_->FieldDefs().GetFieldDefByName("TITLE"), nullptr);
  EXPECT_EQ(cb_->GetIndexDefs().GetIndexDefByName("IDX_NAME"), nullptr);
  ASSERT_EQ(Insert(cb_.get(), {"due", 2, ""}), 0);
  ASSERT_EQ(Insert(ca_.get(), {"tre", 3, ""}), 0);
  // Every record is reached through the new index, from either session.
  for (TZDBLocalCursor* c : {ca_.get(), cb_.get()}) {
    c->SetIndexName("IDX_PRICE");
    std::vector<std::string> names;
    for (const Row& r : ReadAll(c)) names.push_back(r.name);
    EXPECT_EQ(names, (std::vector<std::string>{"uno", "due", "tre"}));
  }
}

}  // namespace
}  // namespace veltra::local_test
