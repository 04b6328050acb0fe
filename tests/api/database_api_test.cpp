// Opening and closing databases, transactions and the errors a caller acts on, through the
// public API.
#include <thread>

#include "api_fixture.h"
#include "platform/os/timing.h"

namespace veltra::api_test {
namespace {

// Steps once and dereferences the optional column, so the count must not be NULL and the table
// must exist.
int64_t CountOf(Database& db, const std::string& table) {
  Statement s = db.Prepare("SELECT COUNT(*) FROM " + table);
  EXPECT_TRUE(s.Step());
  return *s.GetInt64(0);
}

TEST_F(ApiTest, OpensOnlyExistingFilesUnlessAskedToCreate) {
  const Error missing = ErrorOf([&] { Database::Open(PathOf("none.zdb")); });
  EXPECT_EQ(missing.Kind(), ErrorKind::kNotFound) << missing.what();
  {
    Database db = Create("made.zdb");
    db.Execute("CREATE TABLE t (a INTEGER)");
    db.Execute("INSERT INTO t VALUES (1)");
  }
  Database again = Database::Open(PathOf("made.zdb"));
  EXPECT_EQ(CountOf(again, "t"), 1);
  EXPECT_EQ(again.TableNames(), std::vector<std::string>{"t"});
}

TEST_F(ApiTest, WrongPasswordAndReadOnlyAreReportedByKind) {
  OpenOptions secret;
  // The wrong password below differs only in the accented byte pair, so the check is on exact
  // bytes; opening with no password at all is reported the same way.
  secret.password = "s\xC3\xA9same";  // "sésame" in UTF-8
  {
    Database db = Create("enc.zdb", secret);
    db.Execute("CREATE TABLE t (a INTEGER)");
  }
  OpenOptions wrong;
  wrong.password = "sesame";
  const Error e = ErrorOf([&] { Database::Open(PathOf("enc.zdb"), wrong); });
  EXPECT_EQ(e.Kind(), ErrorKind::kWrongPassword) << e.what();
  EXPECT_EQ(e.NativeCode(), codes::kCannotOpenDatabaseIncorrectPassword);
  EXPECT_EQ(ErrorOf([&] { Database::Open(PathOf("enc.zdb")); }).Kind(),
            ErrorKind::kWrongPassword);

  // The right password with read_only opens the file, and a write is refused with a message naming
  // read-only while the table stays empty.
  secret.read_only = true;
  Database ro = Database::Open(PathOf("enc.zdb"), secret);
  EXPECT_TRUE(ro.ReadOnly());
  EXPECT_EQ(CountOf(ro, "t"), 0);
  const Error refused = ErrorOf([&] { ro.Execute("INSERT INTO t VALUES (1)"); });
  EXPECT_NE(std::string(refused.what()).find("read-only"), std::string::npos) << refused.what();
  EXPECT_EQ(CountOf(ro, "t"), 0);
}

TEST_F(ApiTest, TransactionScopeRollsBackUnlessCommitted) {
  Database db = Create();
  db.Execute("CREATE TABLE t (a INTEGER)");
  // The exception leaves the scope without Commit, so the Transaction's destructor must roll the
  // insert back.
  EXPECT_THROW(
      {
        Transaction tx(db);
        db.Execute("INSERT INTO t VALUES (1)");
        EXPECT_TRUE(db.InTransaction());
        throw std::runtime_error("abandon");
      },
      std::runtime_error);
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(CountOf(db, "t"), 0);
  {
    Transaction tx(db);
    db.Execute("INSERT INTO t VALUES (2)");
    tx.Commit();
    // A second Commit on the same scope is an error.
    EXPECT_THROW(tx.Commit(), Error);
  }
  EXPECT_EQ(CountOf(db, "t"), 1);
  db.Begin();
  EXPECT_THROW(db.Begin(), Error);
  db.Execute("DELETE FROM t");
  db.Rollback();
  EXPECT_EQ(CountOf(db, "t"), 1);
  // Commit with no open transaction is reported as misuse.
  EXPECT_EQ(ErrorOf([&] { db.Commit(); }).Kind(), ErrorKind::kMisuse);
}

TEST_F(ApiTest, ConstraintViolationAndLastAutoincValue) {
  Database db = Create();
  db.Execute("CREATE TABLE t (id AUTOINC, name VARCHAR(20) NOT NULL, PRIMARY KEY (id))");
  Statement add = db.Prepare("INSERT INTO t (name) VALUES (?)");
  add.Bind(0, "uno").Execute();
  add.Bind(0, "due").Execute();
  EXPECT_EQ(db.LastAutoincValue("t", "id"), 2);
  // Binding NULL to the NOT NULL column, and reusing id 1 of the primary key, are both constraint
  // errors; neither adds a row.
  const Error no_name = ErrorOf([&] { add.Bind(0, std::nullopt).Execute(); });
  EXPECT_EQ(no_name.Kind(), ErrorKind::kConstraint) << no_name.what();
  const Error twice = ErrorOf([&] { db.Execute("INSERT INTO t (id, name) VALUES (1, 'tre')"); });
  EXPECT_EQ(twice.Kind(), ErrorKind::kConstraint) << twice.what();
  EXPECT_NE(twice.NativeCode(), 0);
  EXPECT_EQ(CountOf(db, "t"), 2);
}

TEST_F(ApiTest, AWriterBlocksAnotherConnectionWhichGetsLocked) {
  // Timings are scaled by 0.002 so b's wait for a's write lock ends quickly with kLocked.
  ScopedTimingScale fast(0.002);
  OpenOptions shared;
  shared.multi_user = true;
  Database a = Create("shared.zdb", shared);
  a.Execute("CREATE TABLE t (a INTEGER)");
  Database b = Database::Open(PathOf("shared.zdb"), shared);
  a.Begin();
  a.Execute("INSERT INTO t VALUES (1)");
  const Error e = ErrorOf([&] { b.Execute("INSERT INTO t VALUES (2)"); });
  EXPECT_EQ(e.Kind(), ErrorKind::kLocked) << e.what();
  a.Commit();
  b.Execute("INSERT INTO t VALUES (2)");
  EXPECT_EQ(CountOf(a, "t"), 2);
}

TEST_F(ApiTest, StatementsKeepTheirConnectionAlive) {
  // The statement outlives the Database object that prepared it and must still step and read the
  // row.
  std::optional<Statement> s;
  {
    Database db = Create();
    db.Execute("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (7)");
    s.emplace(db.Prepare("SELECT a FROM t"));
  }
  ASSERT_TRUE(s->Step());
  EXPECT_EQ(s->GetInt64(0), 7);
}

}  // namespace
}  // namespace veltra::api_test
