// Statements that run out of disk space: a statement whose writes fail (ENOSPC) at any point,
// in the commit journal or in the database file, fails as a whole outside a transaction, and
// the COMMIT of a transaction fails the same way and can be rolled back; the table stays as
// it was, in this session and in the file opened again.
#include <cerrno>

#include "platform/os/fault_injection_env.h"
#include "query_fixture.h"

namespace veltra::query_test {
namespace {

class FullDiskTest : public StatementTest {
 protected:
  FaultInjectionEnv env_;
  ScopedDefaultEnv scoped_{&env_};
};

TEST_F(FullDiskTest, AStatementThatRunsOutOfDiskChangesNothing) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(250), PRIMARY KEY (a))");
  std::string insert = "INSERT INTO t VALUES ";
  for (int i = 1; i <= 300; ++i)
    insert += (i > 1 ? ", (" : "(") + std::to_string(i) + ", '" + std::string(100, 'a') + "')";
  Run(insert);
  const std::string update = "UPDATE t SET b = b || 'z'";
  // How many writes one run of the statement makes.
  const int64_t start = env_.CallCount(FaultOp::kWrite);
  Run(update);
  const int64_t writes = env_.CallCount(FaultOp::kWrite) - start;
  ASSERT_GT(writes, 4);
  const std::vector<std::string> before = Rows("t");

  for (bool in_transaction : {false, true}) {
    for (int64_t skip = 0; skip < writes; skip += 1 + writes / 12) {
      SCOPED_TRACE(std::to_string(skip) + (in_transaction ? " in a transaction" : ""));
      if (in_transaction) db_->StartTransaction();
      env_.AddRule(FaultRule::Fail(FaultOp::kWrite, ENOSPC, skip, -1));
      std::string message;
      int code = RunCode(update, &message);
      if (in_transaction) {
        EXPECT_EQ(code, 0) << message;  // nothing reaches the disk before COMMIT
        code = CodeOf([&] { db_->Commit(); }, &message);
      }
      env_.ClearRules();
      EXPECT_NE(code, 0);
      EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
      if (in_transaction) {
        // The transaction is still there to be rolled back.
        EXPECT_TRUE(db_->InTransaction());
        db_->Rollback();
      }
      EXPECT_EQ(Rows("t"), before);
    }
  }
  processor_.reset();
  db_->Close();
  db_->SetSilentMode(true);
  db_->Open();
  EXPECT_EQ(Rows("t"), before);
  // And the disk back, the statement runs.
  EXPECT_EQ(Run(update), 300);
}

}  // namespace
}  // namespace veltra::query_test
