// Copying a table into another database file or the in-memory database, importing a dataset,
// the progress of copy, import and restructure (events, the wait window, stopping), adding a
// record from a buffer, autoincrement values by field number and the current index's fields.
#include <atomic>

#include "components_fixture.h"
#include "data/memory_data_set.h"
#include "engine/components/blob_stream.h"
#include "engine/components/table.h"
#include "platform/data/fields.h"

namespace veltra::components_test {
namespace {

// One counter serves every test in the process, so each call gives a new name. For example, the
// first UniqueName("ORDINI_") returns "ORDINI_1".
std::string UniqueName(const std::string& prefix) {
  static std::atomic<int> n{0};
  return prefix + std::to_string(++n);
}

class TableCopyTest : public ComponentsTest {
 protected:
  // Every test gets its own LEDGER file, already open, and a table name no other test has used.
  void SetUp() override {
    path_ = MakeFile("ledger.zdb");
    db_ = NewDatabase("LEDGER", path_);
    db_->Open();
    name_ = UniqueName("ORDINI_");
  }
  // In-memory tables outlive the test, so each recorded name is deleted here. A name can be
  // recorded twice, for example by a test and again by Table; the Exists check turns the second
  // delete into nothing.
  void TearDown() override {
    for (const std::string& memory_table : memory_tables_) {
      TZDBTable t;
      t.SetDatabaseName("MEMORY");
      t.SetTableName(memory_table);
      if (t.Exists()) t.DeleteTable();
    }
  }
  // The table is only named, not created or opened. A MEMORY name is recorded so TearDown removes
  // it.
  std::unique_ptr<TZDBTable> Table(const std::string& database, const std::string& name) {
    auto t = std::make_unique<TZDBTable>();
    t->SetDatabaseName(database);
    t->SetTableName(name);
    if (database == "MEMORY") memory_tables_.push_back(name);
    return t;
  }
  // ID autoincrement, SHOP varchar(20) required (unique index), PRICE double, NOTE memo,
  // DATA blob; `rows` records with a BLOB of 3 * i bytes.
  std::unique_ptr<TZDBTable> MakeOrders(int rows) {
    auto t = Table("LEDGER", name_);
    t->FieldDefs().Add("ID", ftAutoInc);
    t->FieldDefs().Add("SHOP", ftString, 20, true);
    t->FieldDefs().Add("PRICE", ftFloat);
    t->FieldDefs().Add("NOTE", ftMemo);
    t->FieldDefs().Add("DATA", ftBlob);
    t->IndexDefs().Add("PK_ID", "ID", ixPrimary | ixUnique);
    t->IndexDefs().Add("IDX_SHOP", "SHOP", ixUnique);
    t->CreateTable();
    t->Open();
    // Record i gets SHOP "Shop<i>", PRICE 1.5 * i, a NOTE only when i is even, and 3 * i bytes of
    // DATA. For i = 2 that is "Shop2", 3, "nota 2" and six 'c' bytes. The engine fills ID.
    for (int i = 1; i <= rows; ++i) {
      t->Append();
      t->FieldByName("SHOP")->SetAsString("Shop" + std::to_string(i));
      t->FieldByName("PRICE")->SetAsFloat(i * 1.5);
      if (i % 2 == 0) t->FieldByName("NOTE")->SetAsString("nota " + std::to_string(i));
      {
        // The block ends the blob stream before Post is called.
        auto s = t->CreateBlobStream(t->FieldByName("DATA"), bmWrite);
        const std::string bytes(static_cast<size_t>(3 * i), static_cast<char>('a' + i % 26));
        s->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
      }
      t->Post();
    }
    return t;
  }
  // "ID|SHOP|PRICE|NOTE|DATA" of every record in physical order.
  static std::vector<std::string> Rows(TZDBTable& t) {
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next()) {
      std::string row;
      for (const char* f : {"ID", "SHOP", "PRICE", "NOTE", "DATA"})
        row += (row.empty() ? "" : "|") + t.FieldByName(f)->AsString();
      out.push_back(row);
    }
    return out;
  }

  std::string path_;
  std::unique_ptr<TZDBDatabase> db_;
  std::string name_;
  std::vector<std::string> memory_tables_;
};

// The last two numbers bound the percentages the progress event reports. The first report is 10,
// the last is 60, and none goes down.
TEST_F(TableCopyTest, CopiesStructureIndexesAndRecordsIntoAnotherFile) {
  auto source = MakeOrders(40);
  const std::vector<std::string> expected = Rows(*source);
  // The source is moved to its last record, ID 40, so the copy can be shown to keep that position.
  source->Last();
  const std::string other = MakeFile("other.zdb");
  std::string log;
  bool proceed = true;
  std::vector<int> progress;
  source->OnCopyProgress = [&](TZDBTable*, int percent, bool&) { progress.push_back(percent); };
  ASSERT_TRUE(source->CopyTable("COPIA", log, proceed, other, "", false, false, true, 10, 60));
  EXPECT_EQ(log, "");
  EXPECT_TRUE(proceed);
  // The source stays open where it was.
  EXPECT_TRUE(source->Active());
  EXPECT_EQ(source->FieldByName("ID")->AsInteger(), 40);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 10);
  EXPECT_EQ(progress.back(), 60);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

  auto db2 = NewDatabase("OTHER", other);
  db2->Open();
  auto copy = Table("OTHER", "COPIA");
  copy->Open();
  EXPECT_EQ(Rows(*copy), expected);
  EXPECT_TRUE(copy->FieldByName("SHOP")->Required());
  EXPECT_NE(copy->IndexDefs().FindDef("IDX_SHOP"), nullptr);
  // The unique index came along and is enforced.
  copy->Append();
  // "Shop7" is among the 40 copied records, so the copied unique index rejects it.
  copy->FieldByName("SHOP")->SetAsString("Shop7");
  EXPECT_ANY_THROW(copy->Post());
  copy->Cancel();
  copy->Close();

  // Again, without indexes and over the existing table.
  EXPECT_EQ(CodeOf([&] { source->CopyTable("COPIA", log, proceed, other, ""); }), 30448);
  ASSERT_TRUE(source->CopyTable("COPIA", log, proceed, other, "", false, true, false));
  copy->Open();
  EXPECT_EQ(copy->RecordCount(), 40);
  EXPECT_EQ(copy->IndexDefs().Count(), 0);
}

TEST_F(TableCopyTest, CopiesIntoTheSameFileAndMemoryButNeverOntoItself) {
  auto source = MakeOrders(5);
  const std::vector<std::string> expected = Rows(*source);
  source->Close();
  std::string log;
  bool proceed = true;
  std::string message;
  // A copy under the table's own name into its own file is refused with 30447, and the message
  // says so.
  EXPECT_EQ(CodeOf([&] { source->CopyTable(name_, log, proceed, path_, ""); }, &message), 30447);
  EXPECT_NE(message.find("into it self"), std::string::npos);

  // A different name in the same file is accepted, and the log is printed if it is not.
  ASSERT_TRUE(source->CopyTable(name_ + "_BIS", log, proceed, path_, "")) << log;
  EXPECT_FALSE(source->Active());  // a closed source stays closed
  auto twin = Table("LEDGER", name_ + "_BIS");
  twin->Open();
  EXPECT_EQ(Rows(*twin), expected);

  const std::string memory_name = UniqueName("MEM_ORDINI_");
  memory_tables_.push_back(memory_name);
  ASSERT_TRUE(source->CopyTable(memory_name, log, proceed, "MEMORY", ""));
  // Copying again to the same in-memory name, written in lower case, fails with 10515.
  EXPECT_EQ(CodeOf([&] { source->CopyTable(memory_name, log, proceed, "memory", ""); }), 10515);
  auto in_memory = Table("MEMORY", memory_name);
  in_memory->Open();
  EXPECT_EQ(Rows(*in_memory), expected);
  // A table of the in-memory database cannot be copied onto itself either.
  in_memory->Close();
  EXPECT_EQ(CodeOf([&] { in_memory->CopyTable(memory_name, log, proceed, "MEMORY", ""); }), 30447);
}

// The handler lets the copy go on for two progress calls and stops it on the third. CopyTable then
// returns false, clears proceed and logs the stop.
TEST_F(TableCopyTest, StoppingACopyReportsItAndTheWaitWindowClosesOnce) {
  auto source = MakeOrders(20);
  ScriptedPrompts prompts;
  std::string log;
  bool proceed = true;
  int calls = 0;
  source->OnCopyProgress = [&](TZDBTable*, int, bool& go_on) { go_on = ++calls < 3; };
  EXPECT_FALSE(source->CopyTable("FERMATA", log, proceed, MakeFile("stop.zdb"), ""));
  EXPECT_FALSE(proceed);
  EXPECT_NE(log.find("Terminated by User.\r\n"), std::string::npos);
  // The default Before and After show and close the wait window; progress went to the event.
  ASSERT_GE(prompts.waits.size(), 2u);
  EXPECT_EQ(prompts.waits.front(), "begin Copy Table...");
  EXPECT_EQ(prompts.waits.back(), "end");
  EXPECT_EQ(prompts.waits.size(), 2u);

  // A silent database shows no window.
  prompts.waits.clear();
  source->OnCopyProgress = nullptr;
  // In silent mode the same copy runs with no window at all.
  db_->SetSilentMode(true);
  proceed = true;
  EXPECT_TRUE(source->CopyTable("SILENZIO", log, proceed, MakeFile("silent.zdb"), ""));
  EXPECT_TRUE(prompts.waits.empty());
}

TEST_F(TableCopyTest, ImportsAnEngineTableWithItsIndexesAndTextIntoSmallerFields) {
  auto source = MakeOrders(12);
  const std::vector<std::string> expected = Rows(*source);
  auto target = Table("LEDGER", UniqueName("IMPORT_"));
  std::vector<std::string> events;
  target->BeforeImport = [&](TComponent*) { events.push_back("before"); };
  target->OnImportProgress = [&](TZDBTable*, int p, bool&) {
    // Consecutive progress calls are collapsed into one entry, so the list shows only the order of
    // the kinds of event.
    if (events.back() != "progress") events.push_back("progress");
    EXPECT_LE(p, 100);
  };
  target->AfterImport = [&](TComponent*) { events.push_back("after"); };
  std::string log;
  ASSERT_TRUE(target->ImportTable(source.get(), log)) << log;
  EXPECT_EQ(events, (std::vector<std::string>{"before", "progress", "after"}));
  EXPECT_FALSE(target->Active());
  target->Open();
  EXPECT_EQ(Rows(*target), expected);
  EXPECT_NE(target->IndexDefs().FindDef("IDX_SHOP"), nullptr);
  EXPECT_NE(target->IndexDefs().FindDef("PK_ID"), nullptr);
  target->Close();

  // A source whose index definitions were cleared gives a table without indexes.
  source->IndexDefs().Clear();
  auto bare = Table("LEDGER", UniqueName("IMPORT_"));
  ASSERT_TRUE(bare->ImportTable(source.get(), log)) << log;
  bare->Open();
  EXPECT_EQ(bare->IndexDefs().Count(), 0);
  EXPECT_EQ(bare->RecordCount(), 12);
}

TEST_F(TableCopyTest, ImportsAnotherKindOfDatasetLoggingWhatItLeavesOut) {
  test_support::TMemoryDataSet source(
      {{"NAME", ftString, 10, true}, {"QTY", ftInteger}, {"TOTAL", ftLargeint}, {"NOTE", ftMemo}});
  source.Open();
  source.AppendRecord({Variant::FromString("Amazon"), Variant::FromInteger(3),
                       Variant::FromInt64(int64_t{1} << 40), Variant::FromString("prima")});
  // A second "Amazon" breaks the unique index the import is given.
  source.AppendRecord(
      {Variant::FromString("Amazon"), Variant::FromInteger(4), Variant::Null(), Variant::Null()});
  source.AppendRecord({Variant::FromString("Ebay"), Variant::Null(), Variant::FromInt64(-7),
                       Variant::FromString("terza")});
  // The given definitions replace the source's own. The unnamed unique index on NAME shows up as
  // "idxPrimaryKey", and the one with no fields is skipped with a log line.
  TIndexDefs given(nullptr);
  given.Add("", "NAME", ixUnique);
  given.Add("NOFIELDS", "", 0);
  auto target = Table("LEDGER", UniqueName("IMPORT_"));
  std::string log;
  // The import reports false because record #2 failed, yet the other two records are in the table.
  EXPECT_FALSE(target->ImportTable(&source, log, &given));
  EXPECT_NE(log.find("Cannot import index 'NOFIELDS'. Index type is not supported, index "
                     "skipped\r\n"),
            std::string::npos);
  EXPECT_NE(log.find("Record #2 was not imported due to error"), std::string::npos) << log;
  target->Open();
  EXPECT_NE(target->IndexDefs().FindDef("idxPrimaryKey"), nullptr);
  EXPECT_TRUE(target->FieldByName("NAME")->Required());
  ASSERT_EQ(target->RecordCount(), 2);
  target->First();
  EXPECT_EQ(target->FieldByName("TOTAL")->AsLargeInt(), int64_t{1} << 40);
  EXPECT_EQ(target->FieldByName("NOTE")->AsString(), "prima");
  target->Next();
  EXPECT_EQ(target->FieldByName("NAME")->AsString(), "Ebay");
  EXPECT_TRUE(target->FieldByName("QTY")->IsNull());
  EXPECT_EQ(target->FieldByName("TOTAL")->AsLargeInt(), -7);

  // A definition that cannot make a table ends the import before any record.
  test_support::TMemoryDataSet nameless({{"", ftInteger}});
  auto bad = Table("LEDGER", UniqueName("BAD_"));
  log.clear();
  EXPECT_FALSE(bad->ImportTable(&nameless, log));
  EXPECT_EQ(log.rfind("Error importing table. Cannot create table due to error: ", 0), 0u) << log;
  EXPECT_FALSE(bad->Exists());
}

TEST_F(TableCopyTest, RestructureReportsProgressAndStopsWithoutTouchingTheTable) {
  auto source = MakeOrders(10);
  const std::vector<std::string> expected = Rows(*source);
  source->Close();
  // A new PRICE2 field; the rest as it was.
  source->Open();
  source->RestructureFieldDefs().Assign(source->AdvFieldDefs());
  source->RestructureFieldDefs().Add("PRICE2", aftDouble);
  source->Close();
  int calls = 0;
  bool before = false;
  bool after = false;
  source->BeforeRestructure = [&](TComponent*) { before = true; };
  source->AfterRestructure = [&](TComponent*) { after = true; };
  // The handler stops the restructure on its fourth progress call. Before and After still both
  // run, and the table keeps its old fields and records.
  source->OnRestructureProgress = [&](TZDBTable*, int, bool& go_on) { go_on = ++calls < 4; };
  std::string log;
  EXPECT_FALSE(source->RestructureTable(log));
  EXPECT_TRUE(before);
  EXPECT_TRUE(after);
  EXPECT_NE(log.find("Terminated by User."), std::string::npos);
  source->Open();
  EXPECT_EQ(source->FindField("PRICE2"), nullptr);
  EXPECT_EQ(Rows(*source), expected);
  source->Close();

  // Starting far below zero keeps go_on true for every call of the second run, so it completes and
  // adds PRICE2.
  calls = -1000;
  log.clear();
  ASSERT_TRUE(source->RestructureTable(log)) << log;
  source->Open();
  EXPECT_NE(source->FindField("PRICE2"), nullptr);
  EXPECT_EQ(Rows(*source), expected);
}

// Exposes the dataset's add-record step.
class AddingTable : public TZDBTable {
 public:
  using TZDBTable::InternalAddRecord;
};

TEST_F(TableCopyTest, AddRecordAutoincValuesAndIndexFields) {
  MakeOrders(0)->Close();
  AddingTable t;
  t.SetDatabaseName("LEDGER");
  t.SetTableName(name_);
  // InternalAddRecord raises 10075 on a closed table and 10076 while browsing. In Append state it
  // writes the record itself, so the Cancel that follows leaves one record.
  EXPECT_EQ(CodeOf([&] { t.InternalAddRecord(nullptr, true); }), 10075);
  t.Open();
  EXPECT_EQ(CodeOf([&] { t.InternalAddRecord(t.ActiveBuffer(), true); }), 10076);
  t.Append();
  t.FieldByName("SHOP")->SetAsString("Amazon");
  t.InternalAddRecord(t.ActiveBuffer(), true);
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), 1);
  // A null ID lets the engine assign it, giving 2 after the first record. Field number 0 is ID,
  // while 5 and -1 fall outside the five fields and raise 10289.
  t.AppendRecord({Variant::Null(), Variant::FromString("Ebay")});
  EXPECT_EQ(t.LastAutoincValue(0), 2);
  EXPECT_EQ(t.LastAutoincValue("ID"), 2);
  EXPECT_EQ(CodeOf([&] { t.LastAutoincValue(5); }), 10289);
  EXPECT_EQ(CodeOf([&] { t.LastAutoincValue(-1); }), 10289);

  t.SetIndexName("IDX_SHOP");
  ASSERT_EQ(t.IndexFieldCount(), 1);
  EXPECT_EQ(t.GetIndexField(0)->FieldName(), "SHOP");
  // A one-field index has only position 0, so position 1 is refused.
  EXPECT_FALSE(DatabaseErrorOf([&] { t.GetIndexField(1); }).empty());
  // A key set through the index field finds its record.
  auto other = Table("LEDGER", name_);
  other->Open();
  other->Last();  // "Ebay"
  t.First();
  // In key state, SetIndexField copies "Ebay" from the other table's last record, and GotoKey then
  // finds that record, ID 2.
  t.SetKey();
  t.SetIndexField(0, other->FieldByName("SHOP"));
  t.Post();
  ASSERT_TRUE(t.GotoKey());
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 2);
}

}  // namespace
}  // namespace veltra::components_test
