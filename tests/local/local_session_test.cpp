// Local sessions: which shared database object a session gets, connecting and disconnecting,
// creating database files, passwords and transactions.
#include <gtest/gtest.h>

#include "engine/disk/disk_database_data.h"
#include "engine/local/local_database_list.h"
#include "engine/tables/memory_database.h"
#include "engine/tables/temporary_database.h"
#include "local_fixture.h"

namespace veltra::local_test {
namespace {

using test_support::TestDir;

// Sessions on one path whose names differ only in case share a database object, while another
// session name gets its own; each session still gets a distinct session ID.
TEST(LocalSession, SessionsShareAFileObjectByFileAndSessionNameIgnoringCase) {
  TestDir dir;
  const std::string path = dir.Path("ledger.zdb");
  CreateFile(path);
  // The count is taken first because objects from other tests (the memory and temporary databases,
  // at least) stay listed.
  const size_t listed = ZDBLocalDatabaseList().Count();

  auto a = NewSession(Storage::File, path, true, "Ufficio");
  auto b = NewSession(Storage::File, path, true, "UFFICIO");
  auto other = NewSession(Storage::File, path, true, "Casa");
  a->SetConnected(true);
  b->SetConnected(true);
  other->SetConnected(true);
  EXPECT_EQ(a->DatabaseData(), b->DatabaseData());
  EXPECT_NE(a->DatabaseData(), other->DatabaseData());
  EXPECT_NE(a->SessionID(), b->SessionID());
  // Two objects were added: one shared by "Ufficio" and "UFFICIO", and one for "Casa".
  EXPECT_EQ(ZDBLocalDatabaseList().Count(), listed + 2);
  EXPECT_EQ(a->PageSize(), 4096);
  EXPECT_DOUBLE_EQ(a->FileVersion(), 7.8);
  EXPECT_FALSE(a->RepairNeeded());

  // The object of a file goes with its last session.
  a->SetConnected(false);
  EXPECT_FALSE(a->Connected());
  // b still holds the shared object, so disconnecting a leaves the count unchanged.
  EXPECT_EQ(ZDBLocalDatabaseList().Count(), listed + 2);
  b->SetConnected(false);
  other.reset();  // destroying a session disconnects it
  // b's disconnect drops the shared object, and destroying other drops its own, so the count
  // returns to the starting value.
  EXPECT_EQ(ZDBLocalDatabaseList().Count(), listed);
}

TEST(LocalSession, MemoryAndTempAreTheProcessDatabasesAndStay) {
  auto m = NewSession(Storage::Memory, "");
  auto t = NewSession(Storage::Temp, "");
  m->SetConnected(true);
  t->SetConnected(true);
  // Memory and temporary sessions attach to the process-wide objects returned by these functions,
  // which remain listed after every session disconnects.
  EXPECT_EQ(m->DatabaseData(), &ZDBMemoryDatabase());
  EXPECT_EQ(t->DatabaseData(), &ZDBTemporaryDatabase());
  EXPECT_EQ(m->SessionID(), 0);
  m->SetConnected(false);
  t->SetConnected(false);
  EXPECT_TRUE(ZDBLocalDatabaseList().Contains(&ZDBMemoryDatabase()));
  EXPECT_TRUE(ZDBLocalDatabaseList().Contains(&ZDBTemporaryDatabase()));
  // A file named like the process databases is a file.
  auto named_temp = NewSession(Storage::File, "TEMP");
  // With Storage::File, "TEMP" is only a path and no such file exists, so connecting fails with a
  // nonzero code.
  EXPECT_NE(CodeOf([&] { named_temp->SetConnected(true); }), 0);
  EXPECT_FALSE(named_temp->Connected());
}

TEST(LocalSession, CreateDatabaseRefusesAnOpenFileAndLeavesTheSessionDisconnected) {
  TestDir dir;
  const std::string path = dir.Path("ledger.zdb");
  const size_t listed = ZDBLocalDatabaseList().Count();
  auto s = NewSession(Storage::File, path);
  // CreateDatabase writes the file but leaves the session disconnected and lists no object.
  s->CreateDatabase();
  EXPECT_FALSE(s->Connected());
  EXPECT_EQ(ZDBLocalDatabaseList().Count(), listed);
  s->SetConnected(true);
  auto again = NewSession(Storage::File, path, false, "s");
  // Once s has the file open, a second session's CreateDatabase on the same path fails with code
  // 20092.
  EXPECT_EQ(CodeOf([&] { again->CreateDatabase(); }), 20092);
  // A missing file fails to connect and leaves nothing listed.
  auto missing = NewSession(Storage::File, dir.Path("none.zdb"));
  EXPECT_NE(CodeOf([&] { missing->SetConnected(true); }), 0);
  EXPECT_FALSE(missing->Connected());
  // The extra entry is s's object for ledger.zdb; the failed connect to the missing file adds
  // nothing.
  EXPECT_EQ(ZDBLocalDatabaseList().Count(), listed + 1);
}

TEST(LocalSession, AWrongPasswordForAnOpenEncryptedFileIsRefused) {
  TestDir dir;
  const std::string path = dir.Path("secret.zdb");
  CreateFile(path, "segreto");
  TZDBPassword right;
  right.Password = "segreto";
  TZDBPassword wrong;
  wrong.Password = "sbagliato";
  // The first session opens the file: a password that does not decrypt it is refused there.
  const size_t listed = ZDBLocalDatabaseList().Count();
  auto first = NewSession(Storage::File, path, true);
  first->SetPassword(wrong);
  // The first session to open the file is where decryption happens, so a wrong password fails with
  // 30445 and nothing is listed.
  EXPECT_EQ(CodeOf([&] { first->SetConnected(true); }), 30445);
  EXPECT_EQ(ZDBLocalDatabaseList().Count(), listed);
  auto a = NewSession(Storage::File, path, true);
  a->SetPassword(right);
  a->SetConnected(true);
  auto b = NewSession(Storage::File, path, true);
  b->SetPassword(wrong);
  // Once a has the file open, a wrong password gets a different code, 20298, and b is not added to
  // the object's session list.
  EXPECT_EQ(CodeOf([&] { b->SetConnected(true); }), 20298);
  EXPECT_FALSE(b->Connected());
  EXPECT_EQ(a->DatabaseData()->SessionList().size(), 1u);
  b->SetPassword(right);
  b->SetConnected(true);
  // With the right password, b joins the object a already holds.
  EXPECT_EQ(b->DatabaseData(), a->DatabaseData());
}

TEST(LocalSession, DisconnectingClosesTheSessionsCursorsFirst) {
  TestDir dir;
  const std::string path = dir.Path("ledger.zdb");
  CreateFile(path);
  auto s = NewSession(Storage::File, path);
  s->SetConnected(true);
  CreateOrders(s.get(), "ORDERS");
  auto c = NewCursor(s.get(), "ORDERS");
  c->OpenTableByFieldDefs();
  ASSERT_EQ(Insert(c.get(), {"Uno", 1, "valore"}), 0);
  // The database object of the file goes with the session; the cursor is closed before.
  s->SetConnected(false);
  EXPECT_FALSE(c->IsOpen());
  s->SetConnected(true);
  c->OpenTableByFieldDefs();
  EXPECT_EQ(ReadAll(c.get()), (std::vector<Row>{{"Uno", 1, "valore"}}));
  // A session that goes before its cursor leaves it closed and unattached.
  s.reset();
  EXPECT_FALSE(c->IsOpen());
  EXPECT_EQ(c->LocalSession(), nullptr);
  // After the session is destroyed the cursor has no session, so reopening it fails with 20620.
  EXPECT_EQ(CodeOf([&] { c->OpenTableByFieldDefs(); }), 20620);
}

TEST(LocalSession, TransactionsNeedToBeStartedAndNamedObjectsAreKeptPerSession) {
  auto s = NewSession(Storage::Memory, "");
  s->SetConnected(true);
  // Commit and Rollback without StartTransaction both fail with 20229.
  EXPECT_EQ(CodeOf([&] { s->Commit(false); }), 20229);
  EXPECT_EQ(CodeOf([&] { s->Rollback(); }), 20229);
  s->StartTransaction();
  EXPECT_TRUE(s->InTransaction());
  s->Commit(false);
  EXPECT_FALSE(s->InTransaction());

  s->SetObject(std::make_unique<TZDBSessionNamedObjectSequenceValue>(7, "", 41));
  s->SetObject(std::make_unique<TZDBSessionNamedObjectSequenceValue>(-1, "Cliente", 1));
  // An object set with an ID already in use replaces the earlier one, so ID 7 reads 42, not 41.
  s->SetObject(std::make_unique<TZDBSessionNamedObjectSequenceValue>(7, "", 42));
  EXPECT_EQ(static_cast<TZDBSessionNamedObjectSequenceValue*>(s->GetObjectByID(7))->Value(), 42);
  // The object stored with ID -1 is found by name, and the lookup ignores case.
  EXPECT_NE(s->GetObjectByName("CLIENTE"), nullptr);
  s->DeleteObject(7);
  EXPECT_EQ(s->GetObjectByID(7), nullptr);
}

}  // namespace
}  // namespace veltra::local_test
