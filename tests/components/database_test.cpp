// Database components: opening a file, the checks before opening, names within a session,
// shared handles, reference counts by datasets, passwords through the prompts, the repair
// question, transactions, "MEMORY" and "TEMP", and the engine error texts.
#include <cstring>
#include <filesystem>

#include "components_fixture.h"
#include "engine/components/engine_error.h"
#include "engine/local/local_database_list.h"
#include "engine/local/local_session.h"
#include "engine/storage/page_checksum.h"
#include "local/local_fixture.h"

namespace veltra::components_test {
namespace {

using namespace component_texts;

TEST_F(ComponentsTest, OpensAndClosesADatabaseFile) {
  const std::string path = MakeFile("ledger.zdb");
  auto db = NewDatabase("LEDGER", path);
  EXPECT_EQ(db->Session(), ZDBSessions().DefaultSession());
  EXPECT_EQ(db->SessionName(), "Default");
  EXPECT_EQ(db->CurrentVersion(), "7.80 ");
  EXPECT_TRUE(db->Exists());
  db->SetConnected(true);
  ASSERT_TRUE(db->Connected());
  ASSERT_NE(db->Handle(), nullptr);
  EXPECT_TRUE(db->Handle()->Connected());
  EXPECT_TRUE(db->Handle()->IsDatabaseFile());
  EXPECT_FALSE(db->ReadOnly());
  EXPECT_EQ(db->PageSize(), 4096);
  EXPECT_EQ(db->MaxConnections(), 8);
  db->Open();  // nothing happens when open
  EXPECT_EQ(DatabaseErrorOf([&] { db->SetDatabaseName("OTHER"); }), kDatabaseOpen);
  EXPECT_EQ(DatabaseErrorOf([&] { db->CreateDatabase(); }), kDatabaseOpen);
  // A new file name closes the database first.
  db->SetDatabaseFileName(path);
  EXPECT_TRUE(db->Connected());
  db->SetDatabaseFileName(dir_.Path("other.zdb"));
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(db->Handle(), nullptr);
}

TEST_F(ComponentsTest, ChecksBeforeOpening) {
  auto db = NewDatabase("", dir_.Path("missing.zdb"));
  EXPECT_EQ(DatabaseErrorOf([&] { db->Open(); }), kDatabaseNameMissing);
  db->SetDatabaseName("MISSING");
  EXPECT_EQ(DatabaseErrorOf([&] { db->Open(); }),
            "Database file '" + dir_.Path("missing.zdb") + "' does not exist");
  EXPECT_FALSE(db->Connected());
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("missing.zdb")));
  db->SetSessionName("Nessuna");
  EXPECT_EQ(CodeOf([&] { db->Open(); }), 20002);
  EXPECT_FALSE(db->Connected());

  // Creating makes the file and leaves the component closed; deleting removes it.
  db->SetSessionName("");
  db->CreateDatabase();
  EXPECT_FALSE(db->Connected());
  EXPECT_TRUE(db->Exists());
  db->Open();
  EXPECT_EQ(DatabaseErrorOf([&] { db->DeleteDatabase(); }), kDatabaseOpen);
  db->Close();
  db->DeleteDatabase();
  EXPECT_FALSE(db->Exists());
}

TEST_F(ComponentsTest, DuplicateNamesUnlessBothShareHandles) {
  const std::string path = MakeFile("shared.zdb");
  TComponent form;
  auto a = NewDatabase("CONTI", path, &form);
  auto b = NewDatabase("", path, &form);
  EXPECT_EQ(DatabaseErrorOf([&] { b->SetDatabaseName("conti"); }),
            "Duplicate database name 'conti'");
  EXPECT_EQ(b->DatabaseName(), "");
  a->SetHandleShared(true);
  EXPECT_NE(DatabaseErrorOf([&] { b->SetDatabaseName("conti"); }), "");
  b->SetHandleShared(true);
  b->SetDatabaseName("conti");

  a->Open();
  b->Open();
  EXPECT_TRUE(b->AcquiredHandle());
  EXPECT_EQ(b->Handle(), a->Handle());
  // b lets go of the borrowed Handle only; a keeps it.
  b->Close();
  EXPECT_TRUE(a->Connected());
  EXPECT_TRUE(a->Handle()->Connected());
  // The owner of a Handle closing takes it from the databases that borrowed it.
  b->Open();
  a->Close();
  EXPECT_FALSE(b->Connected());
  EXPECT_EQ(b->Handle(), nullptr);
}

// The engine shares one database object per file and session name; the component passes its
// session name only in multi-user mode.
TEST_F(ComponentsTest, SessionsShareTheFileObjectUnlessMultiUser) {
  const std::string path = MakeFile("multi.zdb");
  TZDBSession sa, sb;
  sa.SetSessionName("SA");
  sb.SetSessionName("SB");
  for (bool multi_user : {false, true}) {
    SCOPED_TRACE(multi_user);
    auto a = NewDatabase("M", path, &sa);
    auto b = NewDatabase("M", path, &sb);
    a->SetMultiUser(multi_user);
    b->SetMultiUser(multi_user);
    a->Open();
    b->Open();
    EXPECT_EQ(a->Handle()->DatabaseData() == b->Handle()->DatabaseData(), !multi_user);
    EXPECT_EQ(a->Handle()->MultiUser(), multi_user);
  }
}

TEST_F(ComponentsTest, DatasetsCountReferencesAndGetTemporaryDatabases) {
  TZDBSession s;
  s.SetSessionName("Conteggi");
  s.SetKeepConnections(false);
  // No component names "MEMORY" here: the session makes a temporary one.
  TZDBDatabase* temp = s.OpenDatabase("MEMORY");
  ASSERT_NE(temp, nullptr);
  EXPECT_TRUE(temp->Temporary());
  EXPECT_TRUE(temp->SilentMode());
  EXPECT_FALSE(temp->KeepConnection());
  EXPECT_TRUE(temp->Connected());
  EXPECT_TRUE(temp->Handle()->IsMemoryDatabase());
  EXPECT_EQ(temp->RefCount(), 1);
  EXPECT_EQ(s.OpenDatabase("memory"), temp);
  EXPECT_EQ(temp->RefCount(), 2);
  s.CloseDatabase(temp);
  EXPECT_EQ(s.FindDatabase("MEMORY"), temp);
  s.CloseDatabase(temp);
  EXPECT_EQ(s.FindDatabase("MEMORY"), nullptr);  // freed with its last reference

  // A declared database is closed at 0 without KeepConnection, kept open with it.
  const std::string path = MakeFile("refs.zdb");
  auto db = NewDatabase("REFS", path, &s);
  db->SetKeepConnection(false);
  EXPECT_EQ(s.OpenDatabase("refs"), db.get());
  s.CloseDatabase(db.get());
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(db->RefCount(), 0);
  s.CloseDatabase(db.get());  // never below 0
  EXPECT_EQ(db->RefCount(), 0);
  db->SetKeepConnection(true);
  s.OpenDatabase("REFS");
  s.CloseDatabase(db.get());
  EXPECT_TRUE(db->Connected());
  s.OpenDatabase("REFS");
  db->Close();
  EXPECT_EQ(db->RefCount(), 0);

  // A dataset prefers the database of its own owner among those sharing handles.
  TComponent form_a, form_b;
  auto shared_a = NewDatabase("", path, &form_a);
  auto shared_b = NewDatabase("", path, &form_b);
  for (TZDBDatabase* d : {shared_a.get(), shared_b.get()}) {
    d->SetSessionName("Conteggi");
    d->SetHandleShared(true);
    d->SetDatabaseName("CONDIVISO");
  }
  EXPECT_EQ(s.OpenDatabase("condiviso", &form_b), shared_b.get());
  EXPECT_EQ(s.OpenDatabase("condiviso", &form_a), shared_a.get());
  EXPECT_EQ(shared_b->Handle(), shared_a->Handle());

  // A database made for a dataset that cannot open is not kept.
  EXPECT_NE(CodeOf([&] { s.OpenDatabase("NOWHERE"); }), 0);
  EXPECT_EQ(s.FindDatabase("NOWHERE"), nullptr);
  // A temporary database without references gives way to a declared one of its name.
  TZDBDatabase* t = s.OpenDatabase("TEMP");
  s.SetKeepConnections(true);
  t->SetKeepConnection(true);
  s.CloseDatabase(t);
  ASSERT_EQ(s.FindDatabase("TEMP"), t);
  auto declared = NewDatabase("", "", &s);
  declared->SetDatabaseName("TEMP");
  EXPECT_EQ(s.FindDatabase("TEMP"), declared.get());
}

TEST_F(ComponentsTest, MemoryAndTempArePresentFromStartUp) {
  ZDBSessions();
  std::vector<std::string> names;
  ZDBLocalDatabaseList().FindFirst([&](TZDBDatabaseData* d) {
    names.push_back(d->DatabaseName());
    return false;
  });
  EXPECT_NE(std::find(names.begin(), names.end(), "MEMORY"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "TEMP"), names.end());

  // Components naming them need no file.
  for (const char* name : {"MEMORY", "TEMP"}) {
    SCOPED_TRACE(name);
    auto db = NewDatabase(name, "");
    db->Open();
    ASSERT_TRUE(db->Connected());
    EXPECT_EQ(db->Handle()->DatabaseData(),
              ZDBLocalDatabaseList().FindFirst(
                  [&](TZDBDatabaseData* d) { return d->DatabaseName() == name; }));
    db->Close();
  }
}

TEST_F(ComponentsTest, WrongPasswordAsksThroughThePrompts) {
  const std::string path = MakeFile("secret.zdb", "segreto");
  ScriptedPrompts prompts;
  auto db = NewDatabase("SECRET", path);
  db->SetPassword("sbagliata");

  // Cancel: the engine error passes on and the database stays closed.
  EXPECT_EQ(CodeOf([&] { db->Open(); }), 30445);
  EXPECT_EQ(prompts.asked, std::vector<std::string>{"password"});
  EXPECT_FALSE(db->Connected());

  // A wrong answer asks again; the right one opens.
  prompts.asked.clear();
  prompts.passwords = {"ancora", "segreto"};
  db->Open();
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(db->Password(), "segreto");
  EXPECT_EQ(prompts.asked.size(), 2u);
  db->Close();

  // Silent mode asks nothing.
  prompts.asked.clear();
  db->SetPassword("");
  db->SetSilentMode(true);
  EXPECT_EQ(CodeOf([&] { db->Open(); }), 30445);
  EXPECT_TRUE(prompts.asked.empty());

  // OnPassword replaces the window: Continue false raises, true retries with its password.
  int calls = 0;
  db->OnPassword = [&](TZDBDatabase* sender, bool& proceed) {
    ++calls;
    EXPECT_FALSE(proceed);
    proceed = calls > 1;
    sender->SetPassword("segreto");
  };
  EXPECT_EQ(CodeOf([&] { db->Open(); }), 30445);
  db->SetPassword("x");
  db->Open();
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(calls, 2);
  db->Close();

  // An answer of yes that keeps the rejected password ends the questions instead of looping.
  calls = 0;
  db->SetPassword("x");
  db->OnPassword = [&](TZDBDatabase*, bool& proceed) {
    ++calls;
    proceed = true;
  };
  EXPECT_EQ(CodeOf([&] { db->Open(); }), 30445);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(prompts.asked.empty());
}

// A file with ORDERS holding three records (one with a BLOB) whose header says a commit was
// interrupted.
// Writes bytes into the database header as an interrupted commit of an engine without journal,
// or an older version, would have left them; the header's checksum is put right, so that what
// is tested is the state, not the damage.
void MarkHeader(const std::string& path, int64_t offset, const std::string& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  char header[76];
  f.seekg(0);
  f.read(header, sizeof header);
  auto* h = reinterpret_cast<uint8_t*>(header);
  if (ZDBHasChecksumMark(h)) {
    ZDBSealDBHeader(h);
    f.seekp(0);
    f.write(header, sizeof header);
  }
}

std::string MakeCrashedFile(ComponentsTest* t, TZDBDatabase& db) {
  db.CreateDatabase();
  db.Open();
  local_test::CreateOrders(db.Handle(), "ORDERS");
  {
    auto c = local_test::NewCursor(db.Handle(), "ORDERS");
    c->OpenTableByFieldDefs();
    EXPECT_EQ(local_test::Insert(c.get(), {"uno", 1, ""}), 0);
    EXPECT_EQ(local_test::Insert(c.get(), {"due", 2, local_test::Text(9000, 2)}), 0);
    EXPECT_EQ(local_test::Insert(c.get(), {"tre", 3, ""}), 0);
  }
  db.Close();
  MarkHeader(db.DatabaseFileName(), 42, std::string(1, '\x01'));
  (void)t;
  return db.DatabaseFileName();
}

std::vector<local_test::Row> ReadOrders(TZDBDatabase& db) {
  auto c = local_test::NewCursor(db.Handle(), "ORDERS");
  c->OpenTableByFieldDefs();
  return local_test::ReadAll(c.get());
}

TEST_F(ComponentsTest, FileNotClosedAsksForRepair) {
  auto db = NewDatabase("CRASH", dir_.Path("crash.zdb"));
  const std::string path = MakeCrashedFile(this, *db);
  ScriptedPrompts prompts;
  // No: the file opens as it is.
  prompts.confirm_answer = false;
  db->Open();
  EXPECT_TRUE(db->Connected());
  EXPECT_TRUE(db->Handle()->RepairNeeded());
  EXPECT_EQ(prompts.asked, std::vector<std::string>{kNotClosed});
  db->Close();

  // SilentMode and NoRequestAutoRepair ask nothing.
  prompts.asked.clear();
  db->SetSilentMode(true);
  db->Open();
  db->Close();
  db->SetSilentMode(false);
  db->SetNoRequestAutoRepair(true);
  db->Open();
  db->Close();
  EXPECT_TRUE(prompts.asked.empty());
  db->SetNoRequestAutoRepair(false);

  // A repair that fails leaves the file as it was (the copy goes) and never opens it for
  // writing: read-only with RepairNeeded and the reason shown, or, when the prompt says so,
  // not at all (20238).
  const std::string before = test_support::TestDir::ReadFile(path);
  db->OnRepairProgress = [](TZDBDatabase*, int, bool&) { throw Exception("disco pieno"); };
  prompts.confirm_answer = true;
  prompts.open_read_only_after_failed_repair = false;
  prompts.asked.clear();
  std::string message;
  EXPECT_EQ(CodeOf([&] { db->Open(); }, &message), 20238);
  EXPECT_EQ(message, std::string(kRepairFailed) + " - Native error: 20238");
  EXPECT_EQ(prompts.asked, (std::vector<std::string>{kNotClosed, "read-only? disco pieno"}));
  EXPECT_FALSE(db->Connected());
  EXPECT_FALSE(db->NoRequestAutoRepair());
  EXPECT_EQ(test_support::TestDir::ReadFile(path), before);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  prompts.open_read_only_after_failed_repair = true;
  prompts.asked.clear();
  db->OnRepairProgress = [](TZDBDatabase*, int, bool& proceed) { proceed = false; };
  db->Open();
  ASSERT_TRUE(db->Connected());
  EXPECT_TRUE(db->ReadOnly());
  EXPECT_TRUE(db->Handle()->RepairNeeded());
  EXPECT_EQ(prompts.asked,
            (std::vector<std::string>{kNotClosed, "read-only? Unknown error", "Unknown error"}));
  EXPECT_EQ(ReadOrders(*db).size(), 3u);
  {
    auto c = local_test::NewCursor(db->Handle(), "ORDERS");
    c->OpenTableByFieldDefs();
    EXPECT_EQ(CodeOf([&] { local_test::Insert(c.get(), {"quattro", 4, ""}); }), 20561);
  }
  db->Close();
  EXPECT_EQ(test_support::TestDir::ReadFile(path), before);
  db->SetReadOnly(false);

  // Yes: the records are copied into a new file that takes the old one's place.
  std::vector<int> progress;
  db->OnRepairProgress = [&](TZDBDatabase*, int percent, bool&) { progress.push_back(percent); };
  prompts.asked.clear();
  db->Open();
  ASSERT_TRUE(db->Connected());
  EXPECT_EQ(prompts.asked, std::vector<std::string>{kNotClosed});
  EXPECT_FALSE(db->Handle()->RepairNeeded());
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  const std::vector<local_test::Row> expected = {
      {"uno", 1, ""}, {"due", 2, local_test::Text(9000, 2)}, {"tre", 3, ""}};
  EXPECT_EQ(ReadOrders(*db), expected);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  // The keys stay as they were.
  auto c = local_test::NewCursor(db->Handle(), "ORDERS");
  c->OpenTableByFieldDefs();
  std::vector<int64_t> ids;
  for (bool ok = c->First(); ok; ok = c->Next()) {
    TZDBVariant v;
    c->GetFieldValue(v, local_test::kId, true);
    ids.push_back(v.AsInt64());
  }
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3}));
}

TEST_F(ComponentsTest, OldFormatIsConvertedAfterANotice) {
  auto db = NewDatabase("OLD", dir_.Path("old.zdb"));
  const std::string path = MakeCrashedFile(this, *db);
  {  // Format version 2.5, and the last commit complete.
    const double version = 2.5;
    char bytes[8];
    std::memcpy(bytes, &version, 8);
    MarkHeader(path, 18, std::string(bytes, 8));
    MarkHeader(path, 42, std::string(1, '\x02'));
  }
  ScriptedPrompts prompts;
  db->Open();
  EXPECT_EQ(prompts.asked, std::vector<std::string>{kOldFormat});
  // The wait window showed the copy from 0 to 100 %.
  ASSERT_GE(prompts.waits.size(), 3u);
  EXPECT_EQ(prompts.waits.front(), "begin Repairing Database...");
  EXPECT_EQ(prompts.waits[1], "0");
  EXPECT_EQ(prompts.waits[prompts.waits.size() - 2], "100");
  EXPECT_EQ(prompts.waits.back(), "end");
  EXPECT_DOUBLE_EQ(db->Handle()->FileVersion(), 7.8);
  EXPECT_FALSE(db->Handle()->RepairNeeded());
  EXPECT_EQ(ReadOrders(*db).size(), 3u);
}

TEST_F(ComponentsTest, AHandleMustBelongToTheSession) {
  const std::string path = MakeFile("handle.zdb");
  auto db = NewDatabase("H", path);
  db->Open();
  TZDBLocalSession* handle = db->Handle();
  TZDBSession other;
  other.SetSessionName("Altra");
  auto foreign = NewDatabase("H", path, &other);
  EXPECT_EQ(DatabaseErrorOf([&] { foreign->SetHandle(handle); }), kHandleOtherSession);
  EXPECT_FALSE(foreign->Connected());
  auto borrower = NewDatabase("H2", path);
  borrower->SetHandle(handle);
  EXPECT_TRUE(borrower->AcquiredHandle());
  EXPECT_EQ(borrower->Handle(), handle);
  borrower->Close();
  EXPECT_TRUE(handle->Connected());
}

TEST_F(ComponentsTest, RepairStoppedByProgressKeepsTheFile) {
  auto db = NewDatabase("STOP", dir_.Path("stop.zdb"));
  const std::string path = MakeCrashedFile(this, *db);
  const std::string before = test_support::TestDir::ReadFile(path);
  db->OnRepairProgress = [](TZDBDatabase*, int, bool& proceed) { proceed = false; };
  std::string log;
  EXPECT_FALSE(db->RepairDatabase(log));
  EXPECT_EQ(log, "Unknown error");
  EXPECT_EQ(test_support::TestDir::ReadFile(path), before);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  EXPECT_FALSE(db->Connected());
}

TEST_F(ComponentsTest, TransactionsCommitAndRollBack) {
  const std::string path = MakeFile("tx.zdb");
  auto db = NewDatabase("TX", path);
  EXPECT_EQ(DatabaseErrorOf([&] { db->StartTransaction(); }), kDatabaseClosed);
  EXPECT_EQ(DatabaseErrorOf([&] { db->Commit(); }), kDatabaseClosed);
  EXPECT_EQ(DatabaseErrorOf([&] { db->Rollback(); }), kDatabaseClosed);
  EXPECT_FALSE(db->InTransaction());

  db->Open();
  local_test::CreateOrders(db->Handle(), "ORDERS");
  EXPECT_TRUE(db->TableExists("orders"));
  EXPECT_EQ(CodeOf([&] { db->Commit(); }), 20229);

  auto count = [&] {
    auto c = local_test::NewCursor(db->Handle(), "ORDERS");
    c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    return local_test::ReadAll(c.get()).size();
  };
  auto insert = [&](const std::string& name) {
    auto c = local_test::NewCursor(db->Handle(), "ORDERS");
    c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    return local_test::Insert(c.get(), {name, 1.5, ""});
  };

  db->StartTransaction();
  EXPECT_TRUE(db->InTransaction());
  EXPECT_EQ(DatabaseErrorOf([&] { db->StartTransaction(); }), kInTransaction);
  ASSERT_EQ(insert("annullato"), 0);
  db->Rollback();
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(count(), 0u);

  db->StartTransaction();
  ASSERT_EQ(insert("confermato"), 0);
  db->Commit(true);
  EXPECT_FALSE(db->InTransaction());
  db->Close();
  EXPECT_FALSE(db->InTransaction());

  // Committed data is in the file; the tables list connects only for the question.
  std::vector<std::string> tables;
  db->GetTablesList(tables);
  EXPECT_EQ(tables, std::vector<std::string>{"ORDERS"});
  EXPECT_FALSE(db->Connected());
  db->Open();
  EXPECT_EQ(count(), 1u);
}

TEST_F(ComponentsTest, EngineErrorTexts) {
  struct Case {
    int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {-1, "Error adding record"},
      {-2, "Error updating record"},
      {-3, "Error deleting record"},
      {-4, "Error updating record - record was modified by other process"},
      {-5, "Error deleting record - record was modified by other process"},
      {-6, "Error updating record - record was deleted by other process"},
      {-7, "Error deleting record - record was deleted by other process"},
      {-8, "Check violated"},
      {-9, "Cannot update record in temporary mode"},
      {-10, "Cannot delete record in temporary mode"},
      {-11, "Cannot cancel operation in temporary mode"},
      {-12, "Record is locked"},
      {-13, "Table is locked"},
      {-99, "Check violated"},
  };
  for (const Case& c : cases) {
    try {
      ZDBCheckEngineError(c.code, "Check violated");
      ADD_FAILURE() << "no error for " << c.code;
    } catch (const EZDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code);
      EXPECT_EQ(e.ErrorMessage(), c.text);
      EXPECT_EQ(e.Message(), "Veltra Engine Error # " + std::to_string(c.code) + " " + c.text);
    }
  }
  EXPECT_NO_THROW(ZDBCheckEngineError(0, "anything"));
}

}  // namespace
}  // namespace veltra::components_test
