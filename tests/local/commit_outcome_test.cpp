// What a commit reports is what the file holds: a commit that raises did not happen (its
// transaction stays open and a rollback leaves the old rows), one that returns did, whichever
// of its syncs fails; and what fails after its commit point is a warning, never an error.
#include <gtest/gtest.h>

#include "local/local_fixture.h"
#include "platform/os/fault_injection_env.h"

namespace veltra::local_test {
namespace {

std::vector<std::string> Names(const std::string& path) {
  auto s = ConnectFile(path);
  auto c = NewCursor(s.get(), "ORDERS");
  c->OpenTableByFieldDefs();
  std::vector<std::string> names;
  for (const Row& r : ReadAll(c.get())) names.push_back(r.name);
  return names;
}

bool Holds(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

class CommitOutcome : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = CreateOrdersFile(path);
    TZDBLocalCursor* c = f.orders.get();
    ASSERT_EQ(Insert(c, {"base", 1, Text(3000, 1)}), 0);
  }
  // Starts a transaction on `s` that inserts `name` (with a BLOB).
  static void InsertInTransaction(TZDBLocalSession* s, const std::string& name) {
    s->StartTransaction();
    auto c = NewCursor(s, "ORDERS");
    c->OpenTableByFieldDefs();
    ASSERT_EQ(Insert(c.get(), {name, 2, Text(5000, 2)}), 0);
  }

  test_support::TestDir dir;
  std::string path = dir.Path("ledger.zdb");
};

TEST_F(CommitOutcome, AFailingSyncNeverReportsACommitThatHappenedAsFailed) {
  // The syncs of one commit asked to flush: the journal before any page is overwritten, the
  // database before the journal is invalidated, and the invalidation (the commit point).
  int64_t syncs = 0;
  {
    FaultInjectionEnv env;
    ScopedDefaultEnv use(&env);
    auto s = ConnectFile(path);
    InsertInTransaction(s.get(), "counted");
    const int64_t before = env.CallCount(FaultOp::kSync);
    s->Commit(true);
    syncs = env.CallCount(FaultOp::kSync) - before;
  }
  EXPECT_EQ(syncs, 3);
  int raised = 0, returned = 0;
  for (int64_t k = 0; k <= syncs; ++k) {
    SCOPED_TRACE("sync " + std::to_string(k) + " of the commit fails");
    const std::string name = "row" + std::to_string(k);
    bool failed = false;
    {
      FaultInjectionEnv env;
      ScopedDefaultEnv use(&env);
      auto s = ConnectFile(path);
      InsertInTransaction(s.get(), name);
      env.AddRule(FaultRule::Fail(FaultOp::kSync, EIO, k, 1));
      try {
        s->Commit(true);
      } catch (const EZDBException& e) {
        failed = true;
        // The failed commit left its transaction open: rolling it back is the way out.
        EXPECT_TRUE(s->InTransaction()) << e.what();
      }
      env.ClearRules();
      if (failed)
        s->Rollback();
      else
        EXPECT_FALSE(s->InTransaction());
    }
    (failed ? raised : returned)++;
    EXPECT_EQ(Holds(Names(path), name), !failed)
        << (failed ? "a commit reported failed is on disk" : "a commit reported done is lost");
  }
  EXPECT_EQ(raised, 3);  // each sync up to the commit point fails the commit
  EXPECT_EQ(returned, 1);
}

TEST_F(CommitOutcome, WhatFailsAfterTheCommitPointIsAWarning) {
  {
    auto s = ConnectFile(path);
    auto c = NewCursor(s.get(), "ORDERS");
    c->OpenTableByFieldDefs();
    ASSERT_EQ(Insert(c.get(), {"big", 3, Text(300000, 3)}), 0);
  }
  // Deleting the last record frees the pages at the end of the file, which the commit gives
  // back to the system once it has happened; that step fails here.
  FaultInjectionEnv env;
  ScopedDefaultEnv use(&env);
  auto s = ConnectFile(path);
  s->StartTransaction();
  {
    auto c = NewCursor(s.get(), "ORDERS");
    c->OpenTableByFieldDefs();
    ASSERT_TRUE(Find(c.get(), "big"));
    c->InternalDelete();
    ASSERT_EQ(c->ErrorCode(), 0);
  }
  FaultRule rule = FaultRule::Fail(FaultOp::kTruncate, EIO, 0, -1);
  rule.path_contains = "ledger.zdb";
  env.AddRule(rule);
  ASSERT_NO_THROW(s->Commit(true));
  env.ClearRules();
  EXPECT_FALSE(s->InTransaction());
  EXPECT_NE(s->CommitWarning().find("Cannot Truncate File"), std::string::npos)
      << s->CommitWarning();
  s.reset();
  const std::vector<std::string> names = Names(path);
  EXPECT_FALSE(Holds(names, "big"));
  EXPECT_TRUE(Holds(names, "base"));
}

}  // namespace
}  // namespace veltra::local_test
