// Session, database and table components written to a form resource and read into fresh
// components: every stored setting comes back, Connected and Active take effect only when
// loading ends, and a database that cannot open then fails at that point and leaves nothing
// behind.
#include <filesystem>

#include "components_fixture.h"
#include "engine/components/component_classes.h"
#include "engine/components/table.h"
#include "platform/data/data_source.h"
#include "platform/data/property_stream.h"

namespace veltra::components_test {
namespace {

// Each test builds components owned by one form, writes them to a resource, then reads that
// resource into a fresh form and checks what came back; SetUp registers the component classes
// before every test, ahead of any reader.
class FormStreamTest : public ComponentsTest {
 protected:
  void SetUp() override { RegisterZDBComponentClasses(); }
  // Frees what a reader made, last made first (datasets before their databases).
  static void FreeAll(std::vector<std::unique_ptr<TComponent>>& made) {
    while (!made.empty()) made.pop_back();
  }
};

// Both components are set up and opened before writing, and the test checks that reading alone
// leaves them inactive while EndLoading turns them on.
TEST_F(FormStreamTest, SessionAndDatabaseComeBackAndConnectWhenLoadingEnds) {
  const std::string path = MakeFile("forms.zdb");
  std::string resource;
  {
    TComponent form;
    TZDBSession session(&form);
    session.SetName("Session1");
    session.SetSessionName("FORMS_S1");
    session.SetKeepConnections(false);
    session.SetActive(true);
    TZDBDatabase db(&form);
    db.SetName("Database1");
    db.SetSessionName("FORMS_S1");
    db.SetDatabaseName("FORMS_DB");
    db.SetDatabaseFileName(path);
    db.SetReadOnly(true);
    db.SetHandleShared(true);
    db.SetKeepConnection(false);
    db.SetSilentMode(true);
    db.SetDisableTempFiles(true);
    // The database is opened here so that the resource records it as connected; EndLoading later
    // acts on that stored state.
    db.Open();
    // (Opening took the file's maximum; the setting for the next open is stored.)
    db.SetMaxConnections(9);
    // The resource is written while the components are still alive inside this block.
    resource = WriteOwnedComponents(form);
    // A fresh database stores nothing but the session it joined.
    TZDBDatabase plain;
    const TPropertyRecord record = ComponentProperties(plain);
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0].Name, "SessionName");
  }
  // Leaving the block destroyed the session, so this name no longer resolves and the session found
  // after reading must be the one the reader made.
  ASSERT_EQ(ZDBSessions().FindSession("FORMS_S1"), nullptr);

  TComponent form;
  TComponentReader reader(resource, &form);
  // Read makes the components in resource order (session first, then database) but defers Active
  // and Connected; MaxConnections, a plain setting, already holds its stored value.
  reader.Read();
  ASSERT_EQ(reader.Components().size(), 2u);
  auto* session = dynamic_cast<TZDBSession*>(reader.Components()[0]);
  auto* db = dynamic_cast<TZDBDatabase*>(reader.Components()[1]);
  ASSERT_TRUE(session != nullptr && db != nullptr);
  EXPECT_FALSE(session->Active());
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(db->MaxConnections(), 9);
  // EndLoading is the point at which the stored Active and Connected take effect.
  reader.EndLoading();
  // TakeCreated hands ownership to the test; FreeAll releases the components at the end.
  auto made = reader.TakeCreated();
  ASSERT_EQ(made.size(), 2u);

  EXPECT_EQ(session->Name(), "Session1");
  EXPECT_EQ(session->SessionName(), "FORMS_S1");
  EXPECT_FALSE(session->KeepConnections());
  EXPECT_TRUE(session->Active());
  EXPECT_EQ(db->Name(), "Database1");
  EXPECT_EQ(db->Session(), session);
  // The lookup is given a lowercase name and still returns the database, so FindDatabase ignores
  // case here.
  EXPECT_EQ(session->FindDatabase("forms_db"), db);
  EXPECT_EQ(db->DatabaseName(), "FORMS_DB");
  EXPECT_EQ(db->DatabaseFileName(), path);
  EXPECT_TRUE(db->ReadOnly());
  EXPECT_TRUE(db->HandleShared());
  EXPECT_FALSE(db->KeepConnection());
  EXPECT_TRUE(db->SilentMode());
  EXPECT_TRUE(db->DisableTempFiles());
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(db->CurrentVersion(), "7.80 ");
  FreeAll(made);
}

// The file exists when the resource is written and is removed before reading, so only the open
// done by EndLoading can notice that it is gone.
TEST_F(FormStreamTest, MissingFileFailsWhenLoadingEndsNotWhileReading) {
  const std::string path = MakeFile("gone.zdb");
  std::string resource;
  {
    TComponent form;
    TZDBDatabase db(&form);
    db.SetName("Database1");
    db.SetDatabaseName("FORMS_GONE");
    db.SetDatabaseFileName(path);
    db.Open();
    resource = WriteOwnedComponents(form);
  }
  std::filesystem::remove(path);

  TComponent form;
  TComponentReader reader(resource, &form);
  reader.Read();
  auto* db = dynamic_cast<TZDBDatabase*>(reader.Components()[0]);
  ASSERT_NE(db, nullptr);
  // Read kept the file name but did not try to open it, so no error has been raised yet.
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(db->DatabaseFileName(), path);
  // The lambda runs EndLoading, and DatabaseErrorOf returns the message of the database error it
  // raised; the message includes the full path.
  EXPECT_EQ(DatabaseErrorOf([&] { reader.EndLoading(); }),
            "Database file '" + path + "' does not exist");
  // The components of a failed load are gone; none holds the name in the session.
  EXPECT_EQ(form.ComponentCount(), 0);
  // The reader has already freed the components of the failed load, so nothing is left for the
  // test to free.
  EXPECT_TRUE(reader.TakeCreated().empty());
  EXPECT_EQ(ZDBSessions().DefaultSession()->FindDatabase("FORMS_GONE"), nullptr);
}

// A master table, a data source and a detail table are written together so that the link through
// the source can be checked after reading.
TEST_F(FormStreamTest, TableDefinitionsMasterLinkAndSettingsComeBack) {
  const std::string path = MakeFile("tables.zdb");
  std::string resource;
  {
    TComponent form;
    TZDBDatabase db(&form);
    db.SetName("Database1");
    db.SetDatabaseName("FORMS_T");
    db.SetDatabaseFileName(path);
    db.Open();
    TZDBTable master(&form);
    master.SetName("Suppliers");
    master.SetDatabaseName("FORMS_T");
    master.SetTableName("FORNITORI");
    master.FieldDefs().Add("NOME", ftString, 30, true);
    master.IndexDefs().Add("PK_NOME", "NOME", ixPrimary | ixUnique);
    master.CreateTable();
    // Without StoreDefs the definitions stay out of the resource.
    for (const TNamedValue& v : ComponentProperties(master)) {
      EXPECT_NE(v.Name, "FieldDefs");
      EXPECT_NE(v.Name, "IndexDefs");
    }
    master.Open();
    TDataSource source(&form);
    source.SetName("SupplierSource");
    source.SetDataSet(&master);
    source.SetAutoEdit(false);
    TZDBTable orders(&form);
    orders.SetName("Orders");
    orders.SetDatabaseName("FORMS_T");
    orders.SetTableName("ORDINI");
    // Only this table sets StoreDefs, so unlike the master its field and index definitions go into
    // the resource.
    orders.SetStoreDefs(true);
    orders.FieldDefs().Add("ID", ftAutoInc);
    orders.FieldDefs().Add("FORNITORE", ftString, 20, true);
    orders.FieldDefs().Add("PREZZO", ftFloat);
    orders.FieldDefs().Add("NOTE", ftMemo);
    orders.IndexDefs().Add("PK_ID", "ID", ixPrimary | ixUnique);
    // The index marks PREZZO descending and FORNITORE case-insensitive, and both sub-settings are
    // checked after reading.
    TIndexDef* by_supplier = orders.IndexDefs().Add("IDX_F", "FORNITORE;PREZZO", 0);
    by_supplier->DescFields = "PREZZO";
    by_supplier->CaseInsFields = "FORNITORE";
    orders.CreateTable();
    // The order is chosen by field names rather than by index name, so after reading IndexName is
    // expected to be empty.
    orders.SetIndexFieldNames("FORNITORE;PREZZO");
    orders.SetMasterSource(&source);
    orders.SetMasterFields("NOME");
    orders.SetExclusive(true);
    orders.SetReadOnly(true);
    orders.SetFilter("PREZZO > 1");
    orders.SetFilterOptions(foCaseInsensitive);
    orders.SetFiltered(true);
    orders.SetAutoCalcFields(false);
    orders.ExportToSqlOptions().AddDropTable = true;
    orders.ExportToSqlOptions().Data = false;
    // The master was opened before writing and orders never was; after reading, master is active
    // and orders is not.
    resource = WriteOwnedComponents(form);
  }

  TComponent form;
  // The components come back with loading already ended, as the Connected and Active checks that
  // follow show.
  auto made = ReadComponentResource(resource, &form);
  ASSERT_EQ(made.size(), 4u);
  auto* db = dynamic_cast<TZDBDatabase*>(form.FindComponent("Database1"));
  auto* master = dynamic_cast<TZDBTable*>(form.FindComponent("Suppliers"));
  auto* source = dynamic_cast<TDataSource*>(form.FindComponent("SupplierSource"));
  auto* orders = dynamic_cast<TZDBTable*>(form.FindComponent("Orders"));
  ASSERT_TRUE(db && master && source && orders);
  EXPECT_TRUE(db->Connected());
  EXPECT_TRUE(master->Active());
  EXPECT_EQ(master->TableName(), "FORNITORI");
  EXPECT_EQ(source->DataSet(), master);
  EXPECT_FALSE(source->AutoEdit());
  EXPECT_FALSE(orders->Active());
  EXPECT_EQ(orders->DatabaseName(), "FORMS_T");
  EXPECT_EQ(orders->TableName(), "ORDINI");
  EXPECT_TRUE(orders->StoreDefs());
  ASSERT_EQ(orders->FieldDefs().Count(), 4);
  const TFieldDef* name = orders->FieldDefs()[1];
  EXPECT_EQ(name->Name, "FORNITORE");
  EXPECT_EQ(name->DataType, ftString);
  EXPECT_EQ(name->Size, 20);
  EXPECT_TRUE(name->Required());
  EXPECT_EQ(orders->FieldDefs()[0]->DataType, ftAutoInc);
  EXPECT_EQ(orders->FieldDefs()[3]->DataType, ftMemo);
  ASSERT_EQ(orders->IndexDefs().Count(), 2);
  EXPECT_EQ(orders->IndexDefs()[0]->Options, ixPrimary | ixUnique);
  const TIndexDef* idx = orders->IndexDefs()[1];
  EXPECT_EQ(idx->Name, "IDX_F");
  EXPECT_EQ(idx->Fields, "FORNITORE;PREZZO");
  EXPECT_EQ(idx->DescFields, "PREZZO");
  EXPECT_EQ(idx->CaseInsFields, "FORNITORE");
  EXPECT_EQ(orders->IndexFieldNames(), "FORNITORE;PREZZO");
  EXPECT_EQ(orders->IndexName(), "");
  EXPECT_EQ(orders->MasterSource(), source);
  EXPECT_EQ(orders->MasterFields(), "NOME");
  EXPECT_TRUE(orders->Exclusive());
  EXPECT_TRUE(orders->ReadOnly());
  EXPECT_EQ(orders->Filter(), "PREZZO > 1");
  EXPECT_EQ(orders->FilterOptions(), foCaseInsensitive);
  EXPECT_TRUE(orders->Filtered());
  EXPECT_FALSE(orders->AutoCalcFields());
  EXPECT_TRUE(orders->ExportToSqlOptions().AddDropTable);
  EXPECT_FALSE(orders->ExportToSqlOptions().Data);
  // Structure was never set, so its default value came through the write and read unchanged.
  EXPECT_TRUE(orders->ExportToSqlOptions().Structure);

  // The stored definitions make the table again.
  orders->SetReadOnly(false);
  orders->SetExclusive(false);
  orders->DeleteTable();
  orders->CreateTable();
  orders->SetFiltered(false);
  orders->SetMasterSource(nullptr);
  orders->Open();
  EXPECT_EQ(orders->FieldCount(), 4);
  EXPECT_EQ(orders->FieldByName("FORNITORE")->Size(), 20);
  orders->Close();
  FreeAll(made);
}

// With AutoSessionName set, the session name is made rather than stored, and reading makes a new
// one that its database follows.
TEST_F(FormStreamTest, AnAutomaticSessionNameIsMadeAgainAndFollowedByItsDatabases) {
  const std::string path = MakeFile("auto.zdb");
  std::string resource;
  {
    TComponent form;
    TZDBSession session(&form);
    session.SetName("FormsAuto");
    session.SetAutoSessionName(true);
    TZDBDatabase db(&form);
    db.SetName("Database1");
    db.SetDatabaseName("FORMS_AUTO");
    db.SetDatabaseFileName(path);
    // The database was given no session name, so it reports the session's automatic name.
    ASSERT_EQ(db.SessionName(), session.SessionName());
    // The automatic name is made, not stored.
    EXPECT_EQ(FindValue(ComponentProperties(session), "SessionName"), nullptr);
    resource = WriteOwnedComponents(form);
  }
  TComponent form;
  auto made = ReadComponentResource(resource, &form);
  ASSERT_EQ(made.size(), 2u);
  auto* session = dynamic_cast<TZDBSession*>(made[0].get());
  auto* db = dynamic_cast<TZDBDatabase*>(made[1].get());
  ASSERT_TRUE(session && db);
  EXPECT_TRUE(session->AutoSessionName());
  // An rfind from position 0 is a prefix test: the name must begin with the component name plus an
  // underscore, while the rest of it is made anew and not checked.
  EXPECT_EQ(session->SessionName().rfind("FormsAuto_", 0), 0u) << session->SessionName();
  EXPECT_EQ(db->SessionName(), session->SessionName());
  EXPECT_EQ(db->Session(), session);
  // Opening succeeds through the session link rebuilt by the reader.
  db->Open();
  EXPECT_TRUE(db->Connected());
  FreeAll(made);
}

}  // namespace
}  // namespace veltra::components_test
