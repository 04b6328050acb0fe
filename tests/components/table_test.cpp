// Table components over a stored table and an in-memory one: creating, opening, appending,
// navigating with Bof/Eof, editing and cancelling, deleting, record counts and numbers, index
// orders, key searches and ranges, engine errors surfaced as exceptions, reopening.
#include "engine/components/table.h"

#include <atomic>
#include <cmath>

#include "components_fixture.h"
#include "engine/components/engine_error.h"
#include "engine/components/row_field_map.h"
#include "engine/core/variant.h"
#include "engine/core/zdb_exception.h"
#include "engine/sql/cursor_filters.h"
#include "platform/data/data_source.h"
#include "platform/data/numeric_fields.h"
#include "platform/text/collation.h"
#include "platform/text/date_utils.h"

namespace veltra::components_test {
namespace {

// "MEMORY" tables live as long as the process: every test takes names of its own.
std::string UniqueTable() {
  static std::atomic<int> n{0};
  return "ACQUISTI_" + std::to_string(++n);
}

enum class Where { File, Memory };

class TableTest : public ComponentsTest, public ::testing::WithParamInterface<Where> {
 protected:
  void SetUp() override {
    if (GetParam() == Where::File) {
      db_ = NewDatabase("LEDGER", MakeFile("ledger.zdb"));
      db_->Open();
    }
    name_ = UniqueTable();
  }
  void TearDown() override {
    auto t = NewTable();
    if (t->Exists()) t->DeleteTable();
  }
  std::string DatabaseName() const { return GetParam() == Where::File ? "LEDGER" : "MEMORY"; }
  std::unique_ptr<TZDBTable> NewTable() {
    auto t = std::make_unique<TZDBTable>();
    t->SetDatabaseName(DatabaseName());
    t->SetTableName(name_);
    return t;
  }
  // ID autoincrement, NAME varchar(30) required with a unique index, PRICE double, NOTE memo.
  std::unique_ptr<TZDBTable> CreateShops() {
    auto t = NewTable();
    t->FieldDefs().Add("ID", ftAutoInc);
    t->FieldDefs().Add("NAME", ftString, 30, true);
    t->FieldDefs().Add("PRICE", ftFloat);
    t->FieldDefs().Add("BOUGHT", ftDateTime);
    t->FieldDefs().Add("NOTE", ftMemo);
    t->IndexDefs().Add("PK_ID", "ID", ixPrimary | ixUnique);
    t->IndexDefs().Add("IDX_NAME", "NAME", ixUnique);
    t->CreateTable();
    return t;
  }
  static void Append(TZDBTable& t, const std::string& name, double price) {
    t.Append();
    t.FieldByName("NAME")->SetAsString(name);
    t.FieldByName("PRICE")->SetAsFloat(price);
    t.Post();
  }
  // NAME of every record from the first on.
  static std::vector<std::string> Names(TZDBTable& t) {
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("NAME")->AsString());
    return out;
  }

  std::unique_ptr<TZDBDatabase> db_;
  std::string name_;
};

TEST_P(TableTest, AppendsNavigatesEditsAndDeletes) {
  auto t = CreateShops();
  EXPECT_TRUE(t->Exists());
  t->Open();
  ASSERT_TRUE(t->Active());
  EXPECT_EQ(t->CurrentVersion(), "7.80 ");
  EXPECT_EQ(t->BookmarkSize(), 7);
  EXPECT_EQ(t->InMemory(), GetParam() == Where::Memory);
  EXPECT_TRUE(t->Bof());
  EXPECT_TRUE(t->Eof());
  EXPECT_EQ(t->RecordCount(), 0);
  // Field definitions come from the table; NAME is required, the autoincrement ID is not.
  ASSERT_EQ(t->FieldCount(), 5);
  EXPECT_EQ(t->FieldDefs()[0]->DataType, ftAutoInc);
  EXPECT_FALSE(t->FieldDefs()[0]->Required());
  EXPECT_EQ(t->FieldDefs()[1]->Size, 30);
  EXPECT_TRUE(t->FieldDefs()[1]->Required());

  Append(*t, "Zalando", 12.5);
  t->Append();
  EXPECT_EQ(t->RecNo(), -1);  // a new record has no number
  t->FieldByName("NAME")->SetAsString("Amazon");
  t->FieldByName("PRICE")->SetAsFloat(99.25);
  const TDateTime bought = EncodeDate(2024, 3, 15) + 0.75;
  t->FieldByName("BOUGHT")->SetAsDateTime(bought);
  t->FieldByName("NOTE")->SetAsString(std::string(5000, 'n'));
  t->Post();
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 2);  // given by the engine at post
  Append(*t, "Ebay", 3);
  EXPECT_EQ(t->RecordCount(), 3);

  t->First();
  EXPECT_TRUE(t->Bof());
  EXPECT_FALSE(t->Eof());
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Zalando");
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 1);
  EXPECT_TRUE(t->FieldByName("NOTE")->IsNull());
  t->Next();
  EXPECT_FALSE(t->Bof());
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Amazon");
  EXPECT_DOUBLE_EQ(t->FieldByName("PRICE")->AsFloat(), 99.25);
  EXPECT_NEAR(t->FieldByName("BOUGHT")->AsDateTime(), bought, 1e-6);
  EXPECT_EQ(t->FieldByName("NOTE")->AsString(), std::string(5000, 'n'));
  EXPECT_EQ(t->RecNo(), 2);
  t->Next();
  t->Next();
  EXPECT_TRUE(t->Eof());
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Ebay");
  EXPECT_EQ(t->RecNo(), t->RecordCount());
  t->SetRecNo(2);
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Amazon");
  EXPECT_EQ(t->RecNo(), 2);
  t->Last();
  t->Prior();
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Amazon");
  t->Prior();
  t->Prior();
  EXPECT_TRUE(t->Bof());
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Zalando");

  // A cancelled edit leaves the record as it was; a posted one changes it.
  t->Edit();
  t->FieldByName("NAME")->SetAsString("Nessuno");
  t->Cancel();
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Zalando");
  t->Edit();
  t->FieldByName("PRICE")->SetAsFloat(13);
  t->FieldByName("NOTE")->SetAsString("reso");
  t->Post();
  t->Refresh();
  EXPECT_DOUBLE_EQ(t->FieldByName("PRICE")->AsFloat(), 13);
  EXPECT_EQ(t->FieldByName("NOTE")->AsString(), "reso");

  // Bookmarks are record identifiers.
  const TBookmark mark = t->GetBookmark();
  ASSERT_EQ(mark.size(), 6u);
  t->Last();
  EXPECT_TRUE(t->BookmarkValid(mark));
  t->GotoBookmark(mark);
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Zalando");

  t->Next();  // Amazon
  t->Delete();
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Ebay");
  EXPECT_EQ(t->RecordCount(), 2);
  EXPECT_FALSE(t->BookmarkValid(TBookmark{}));
  EXPECT_EQ(Names(*t), (std::vector<std::string>{"Zalando", "Ebay"}));
  t->Close();
  EXPECT_EQ(t->RecordCount(), 0);
}

TEST_P(TableTest, OrdersByIndexAndSearchesKeysAndRanges) {
  auto t = CreateShops();
  t->Open();
  for (const char* n : {"Zalando", "Amazon", "Ebay", "Miravia", "Coop"}) Append(*t, n, 1);
  t->SetIndexName("IDX_NAME");
  EXPECT_EQ(t->IndexFieldCount(), 1);
  EXPECT_EQ(t->IndexFieldMap()[0], 2);
  EXPECT_EQ(Names(*t), (std::vector<std::string>{"Amazon", "Coop", "Ebay", "Miravia", "Zalando"}));
  t->Last();
  EXPECT_EQ(t->RecNo(), 5);
  // The same order chosen by fields; reading the other property gives nothing.
  t->SetIndexFieldNames("NAME");
  EXPECT_EQ(t->IndexName(), "");
  EXPECT_EQ(t->IndexFieldNames(), "NAME");
  EXPECT_EQ(Names(*t).front(), "Amazon");

  EXPECT_TRUE(t->FindKey({Variant::FromString("Miravia")}));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Miravia");
  EXPECT_FALSE(t->FindKey({Variant::FromString("Nessuno")}));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Miravia");  // stays
  t->FindNearest({Variant::FromString("D")});
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Ebay");
  // Only fields of the current index can be set in key-editing state.
  t->SetKey();
  EXPECT_EQ(CodeOf([&] { t->FieldByName("PRICE")->SetAsFloat(1); }), 20019);
  t->Cancel();
  EXPECT_EQ(t->State(), dsBrowse);

  t->SetRange({Variant::FromString("B")}, {Variant::FromString("F")});
  EXPECT_EQ(Names(*t), (std::vector<std::string>{"Coop", "Ebay"}));
  EXPECT_EQ(t->RecordCount(), 2);
  t->CancelRange();
  EXPECT_EQ(t->RecordCount(), 5);

  // An order chosen by fields before opening applies at open.
  auto by_fields = NewTable();
  by_fields->SetIndexFieldNames("NAME");
  by_fields->Open();
  EXPECT_EQ(Names(*by_fields).back(), "Zalando");
  EXPECT_EQ(by_fields->IndexFieldCount(), 1);
  by_fields->Close();

  // Back to the physical order; an unknown index is refused.
  t->SetIndexName("");
  EXPECT_EQ(Names(*t).front(), "Zalando");
  EXPECT_EQ(CodeOf([&] { t->SetIndexName("IDX_NOPE"); }), 10325);
}

TEST_P(TableTest, EngineErrorsAndChecksRaise) {
  auto t = CreateShops();
  t->Open();
  Append(*t, "Amazon", 1);
  Append(*t, "Ebay", 2);
  // A duplicate in the unique index: the cursor's check fails, the dataset stays in insert.
  t->Append();
  t->FieldByName("NAME")->SetAsString("Amazon");
  try {
    t->Post();
    ADD_FAILURE() << "a duplicate key was posted";
  } catch (const EZDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), -8);
    EXPECT_NE(e.Message().find("Veltra Engine Error # -8"), std::string::npos) << e.Message();
  }
  EXPECT_EQ(t->State(), dsInsert);
  t->Cancel();
  EXPECT_EQ(t->RecordCount(), 2);
  // The same through an edit.
  t->First();
  t->Edit();
  t->FieldByName("NAME")->SetAsString("Ebay");
  EXPECT_THROW(t->Post(), EZDBEngineError);
  EXPECT_EQ(t->State(), dsEdit);
  t->Cancel();
  EXPECT_EQ(Names(*t), (std::vector<std::string>{"Amazon", "Ebay"}));

  // Emptying needs a closed table; then it succeeds and the table stays closed.
  EXPECT_THROW(t->EmptyTable(), EDatabaseError);
  t->Close();
  t->EmptyTable();
  EXPECT_FALSE(t->Active());
  t->Open();
  EXPECT_EQ(t->RecordCount(), 0);
  EXPECT_FALSE(t->FindNext());  // nothing to go on from, nothing found
  EXPECT_FALSE(t->Locate("NAME", {Variant::FromString("Amazon")}, 0));
  t->Close();

  auto blank = NewTable();
  blank->SetTableName("   ");
  EXPECT_EQ(DatabaseErrorOf([&] { blank->Open(); }), "Missing TableName property");
  EXPECT_FALSE(blank->Active());
  auto nodb = std::make_unique<TZDBTable>();
  nodb->SetTableName(name_);
  EXPECT_EQ(DatabaseErrorOf([&] { nodb->Open(); }), "DatabaseName property is blank");

  // A table open exclusively cannot be opened by another component of the process.
  if (GetParam() == Where::File) {
    auto ex = NewTable();
    ex->SetExclusive(true);
    ex->Open();
    auto second = NewTable();
    EXPECT_EQ(CodeOf([&] { second->Open(); }), 20626);
    EXPECT_FALSE(second->Active());
    ex->Close();
    second->Open();
    EXPECT_TRUE(second->Active());
  }

  // A read-only table refuses changes.
  auto ro = NewTable();
  ro->SetReadOnly(true);
  ro->Open();
  EXPECT_FALSE(ro->CanModify());
  EXPECT_THROW(ro->Append(), EDatabaseError);
  ro->Close();

  // Table operations refuse a database in a transaction.
  if (GetParam() == Where::File) {
    db_->StartTransaction();
    auto other = NewTable();
    other->SetTableName(name_ + "_T");
    other->FieldDefs().Add("A", ftInteger);
    std::string message;
    EXPECT_EQ(CodeOf([&] { other->CreateTable(); }, &message), 20182);
    EXPECT_NE(message.find("Cannot perform 'CreateTable' operation on a database in transaction"),
              std::string::npos);
    EXPECT_EQ(CodeOf([&] { t->DeleteTable(); }), 20183);
    db_->Rollback();
    EXPECT_FALSE(other->Exists());
  }

  // A missing table cannot be opened, and deleting one makes it missing.
  t->DeleteTable();
  EXPECT_FALSE(t->Exists());
  EXPECT_THROW(t->Open(), Exception);
  EXPECT_FALSE(t->Active());
  EXPECT_EQ(t->Database(), nullptr);  // every hold on the database was released
}

TEST_P(TableTest, FiltersLocatesAndLooksUp) {
  auto t = CreateShops();
  t->Open();
  for (const char* n : {"amazon", "Ebay", "AMAZON IT", "Coop"}) Append(*t, n, 2);
  // The handler decides through the cursor: counts and navigation see only accepted records.
  t->SetOnFilterRecord([](TDataSet* ds, bool& accept) {
    accept = AnsiSameText(ds->FieldByName("NAME")->AsString().substr(0, 6), "amazon");
  });
  t->SetFiltered(true);
  EXPECT_EQ(Names(*t), (std::vector<std::string>{"amazon", "AMAZON IT"}));
  EXPECT_EQ(t->RecordCount(), 2);
  t->SetFiltered(false);
  EXPECT_EQ(t->RecordCount(), 4);
  // FindFirst / FindNext use the filter for one search while Filtered is off.
  ASSERT_TRUE(t->FindFirst());
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "amazon");
  ASSERT_TRUE(t->FindNext());
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "AMAZON IT");
  EXPECT_FALSE(t->FindNext());
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "AMAZON IT");
  t->SetOnFilterRecord(nullptr);

  // A filter text with the case-insensitive option matches amazon and AMAZON alike; without
  // the option it does not.
  RegisterLocalCursorParsers();
  Append(*t, "AMAZON", 3);
  t->SetFilter("NAME = 'amazon'");
  t->SetFilterOptions(foCaseInsensitive);
  t->SetFiltered(true);
  EXPECT_EQ(Names(*t), (std::vector<std::string>{"amazon", "AMAZON"}));
  t->SetFilterOptions(0);
  EXPECT_EQ(Names(*t), (std::vector<std::string>{"amazon"}));
  t->SetFiltered(false);
  EXPECT_EQ(t->RecordCount(), 5);
  t->Last();
  t->Delete();

  t->First();
  EXPECT_TRUE(t->Locate("NAME", {Variant::FromString("coop")}, loCaseInsensitive));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Coop");
  EXPECT_TRUE(t->Locate("NAME", {Variant::FromString("AMAZON")}, loPartialKey));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "AMAZON IT");
  EXPECT_FALSE(t->Locate("NAME", {Variant::FromString("Nessuno")}, 0));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "AMAZON IT");
  // Lookup answers without moving.
  const std::vector<Variant> v = t->Lookup("NAME", {Variant::FromString("Ebay")}, "ID;PRICE");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].AsInt64(), 2);
  EXPECT_DOUBLE_EQ(v[1].AsDouble(), 2);
  EXPECT_TRUE(t->Lookup("NAME", {Variant::FromString("Nessuno")}, "ID")[0].IsNull());
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "AMAZON IT");
  t->Close();
  EXPECT_EQ(CodeOf([&] { t->Locate("NAME", {Variant::FromString("x")}, 0); }), 10271);
}

TEST_P(TableTest, RenamesTablesAndAddsAndDeletesIndexes) {
  auto t = CreateShops();
  t->Open();
  for (const char* n : {"Ebay", "Amazon", "Coop"}) Append(*t, n, 1);
  EXPECT_THROW(t->RenameTable(name_ + "_X"), EDatabaseError);  // must be closed
  // An index added to the open table can order it at once.
  t->AddIndex("IDX_PRICE_NAME", "PRICE;NAME", ixDescending);
  EXPECT_NE(t->IndexDefs().FindDef("IDX_PRICE_NAME"), nullptr);
  t->SetIndexName("IDX_PRICE_NAME");
  EXPECT_EQ(Names(*t), (std::vector<std::string>{"Ebay", "Coop", "Amazon"}));
  t->DeleteIndex("IDX_PRICE_NAME");
  EXPECT_EQ(t->IndexName(), "");
  EXPECT_EQ(Names(*t).front(), "Ebay");
  EXPECT_EQ(CodeOf([&] { t->AddIndex("IDX_X", "NOPE", 0); }), 20641);
  EXPECT_EQ(CodeOf([&] { t->AddIndex(" ", "NAME", 0); }), 20640);
  t->Close();

  // On a closed table through a cursor of its own.
  t->AddIndex("IDX_PRICE", "PRICE", 0);
  t->IndexDefs().SetUpdated(false);
  t->IndexDefs().Update();
  ASSERT_NE(t->IndexDefs().FindDef("IDX_PRICE"), nullptr);
  EXPECT_EQ(t->IndexDefs().FindDef("IDX_PRICE")->Fields, "PRICE");
  EXPECT_EQ(t->IndexDefs().Count(), 3);
  EXPECT_TRUE(t->IndexExists({"PRICE"}, {"ASC"}, {"CASE"}));
  t->DeleteIndex("IDX_PRICE");
  EXPECT_FALSE(t->IndexExists({"PRICE"}, {"ASC"}, {"CASE"}));

  EXPECT_EQ(CodeOf([&] { t->RenameField("NOPE", "X"); }), 30345);
  EXPECT_EQ(CodeOf([&] { t->RenameField("NAME", "PRICE"); }), 30346);

  const std::string old_name = name_;
  t->RenameTable(name_ + "_R");
  name_ += "_R";  // the fixture deletes the renamed table
  EXPECT_EQ(t->TableName(), name_);
  t->Open();
  EXPECT_EQ(t->RecordCount(), 3);
  t->Close();
  auto old = NewTable();
  old->SetTableName(old_name);
  EXPECT_FALSE(old->Exists());
}

TEST_P(TableTest, FieldValuesThroughTheSqlInterface) {
  auto src = CreateShops();
  src->Open();
  Append(*src, "Amazon", 7.5);
  Append(*src, "Ebay", 2);
  EXPECT_EQ(src->LastAutoincValue("ID"), 2);
  src->First();
  TZDBVariant v;
  src->GetFieldValue(v, 1, false);
  EXPECT_EQ(v.AsAnsiString(), "Amazon");
  src->GetFieldValue(v, 3, false);
  EXPECT_TRUE(v.IsNull());

  auto dst = std::make_unique<TZDBTable>();
  dst->SetDatabaseName(DatabaseName());
  dst->SetTableName(name_ + "_COPY");
  dst->FieldDefs().Add("WHO", ftString, 40);
  dst->FieldDefs().Add("AMOUNT", ftFloat);
  dst->CreateTable();
  dst->Open();
  for (src->First(); !src->Eof(); src->Next()) {
    dst->Append();
    src->CopyFieldValue(1, false, 0, dst.get());
    src->CopyFieldValue(2, false, 1, dst.get());
    dst->Post();
  }
  dst->First();
  EXPECT_EQ(dst->FieldByName("WHO")->AsString(), "Amazon");
  EXPECT_DOUBLE_EQ(dst->FieldByName("AMOUNT")->AsFloat(), 7.5);
  // SetFieldValue writes the record being edited and marks it modified.
  dst->Edit();
  TZDBVariant w;
  w.SetAsAnsiString("Amazon IT");
  dst->SetFieldValue(w, 0, false);
  EXPECT_TRUE(dst->Modified());
  dst->Post();
  EXPECT_EQ(dst->FieldByName("WHO")->AsString(), "Amazon IT");
  dst->Last();
  EXPECT_EQ(dst->FieldByName("WHO")->AsString(), "Ebay");
  EXPECT_EQ(CodeOf([&] { dst->SetFieldValue(w, 0, false); }), 10278);  // not editing
  dst->DeleteTable();
}

TEST_P(TableTest, RowFieldValuesGoThroughAKeptFieldMap) {
  auto t = NewTable();
  t->AdvFieldDefs().Add("NAME", aftString, 20);
  t->AdvFieldDefs().Add("QTY", aftInteger)->DefaultValue().SetAsInteger(1);
  t->AdvFieldDefs().Add("N", aftInteger);
  t->CreateTable();
  t->Open();
  TZDBRowFieldMap map;
  TZDBVariant name, n, big;
  name.SetAsAnsiString("first");
  n.SetAsInteger(7);
  big.SetAsInt64(int64_t{1} << 40);
  t->Append();
  EXPECT_FALSE(t->Modified());
  t->SetRowFieldValue(name, 0, map);
  t->SetRowFieldValue(n, 2, map);
  EXPECT_TRUE(t->Modified());
  t->Post();
  // A field with an OnChange handler still hears of its change; a value of another type is
  // still range-checked; outside an edit the data set's own error.
  int changes = 0;
  t->FieldByName("N")->OnChange = [&](TField*) { ++changes; };
  t->Append();
  n.SetAsInteger(8);
  t->SetRowFieldValue(n, 2, map);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(CodeOf([&] { t->SetRowFieldValue(big, 2, map); }), 10291);
  t->Post();
  EXPECT_EQ(CodeOf([&] { t->SetRowFieldValue(n, 2, map); }), 10278);
  // Closed and opened again (a new cursor, the fields bound again): the map is made anew.
  t->Close();
  t->Open();
  t->Append();
  name.SetAsAnsiString("third");
  t->SetRowFieldValue(name, 0, map);
  t->Post();
  std::vector<std::string> rows;
  for (t->First(); !t->Eof(); t->Next())
    rows.push_back(t->FieldByName("NAME")->AsString() + "|" + t->FieldByName("QTY")->AsString() +
                   "|" + t->FieldByName("N")->AsString());
  EXPECT_EQ(rows, (std::vector<std::string>{"first|1|7", "|1|8", "third|1|"}));
  t->Close();
  t->DeleteTable();
}

TEST_P(TableTest, CreatesTablesFromComponentDefinitions) {
  auto t = NewTable();
  TZDBAdvFieldDef* id = t->AdvFieldDefs().Add("ID", aftAutoInc);
  id->AutoincInitialValue = 100;
  t->AdvFieldDefs().Add("NAME", aftString, 20, true);
  TZDBAdvFieldDef* qty = t->AdvFieldDefs().Add("QTY", aftInteger);
  qty->DefaultValue().SetAsInteger(1);
  qty->MinValue().SetAsInteger(0);
  t->AdvFieldDefs().Add("DOC", aftBlob, 0, false, acaZLIB, 6);
  t->AdvIndexDefs().Add("PK", "ID", ixPrimary);
  t->CreateTable();
  // The platform's definitions were rebuilt from them.
  ASSERT_EQ(t->FieldDefs().Count(), 4);
  EXPECT_EQ(t->FieldDefs()[1]->DataType, ftString);
  t->Open();
  EXPECT_EQ(t->AdvFieldDefs().Count(), 4);
  EXPECT_TRUE(t->AdvFieldDefs().Find("name")->Required);
  EXPECT_EQ(t->AdvFieldDefs().Find("DOC")->BLOBCompressionAlgorithm, acaZLIB);
  t->Append();
  t->FieldByName("NAME")->SetAsString("Amazon");
  EXPECT_EQ(t->FieldByName("QTY")->AsInteger(), 1);  // the default of a new record
  t->FieldByName("DOC")->SetAsString(std::string(20000, 'd'));
  t->Post();
  // The sequence starts from its initial value: the first value is one increment after it.
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 101);
  EXPECT_EQ(t->FieldByName("DOC")->AsString(), std::string(20000, 'd'));
  // The minimum is a check constraint of the engine.
  t->Edit();
  t->FieldByName("QTY")->SetAsInteger(-1);
  try {
    t->Post();
    ADD_FAILURE() << "a value below the minimum was posted";
  } catch (const EZDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), -8);
  }
  t->Cancel();
  // A required field left empty is refused before the cursor sees the record.
  t->Append();
  EXPECT_THROW(t->Post(), EDatabaseError);
  t->Cancel();
  t->Close();

  // Definitions that cannot make a table.
  struct Case {
    std::function<void(TZDBAdvFieldDefs&)> define;
    int code;
  };
  const std::vector<Case> cases = {
      {[](TZDBAdvFieldDefs& d) { d.Add("", aftInteger); }, 30499},
      {[](TZDBAdvFieldDefs& d) { d.Add("S", aftString, 0); }, 30453},
      {[](TZDBAdvFieldDefs& d) { d.Add("B", aftBlob, 0, false, acaZLIB, 0); }, 20257},
  };
  for (const Case& c : cases) {
    auto bad = NewTable();
    bad->SetTableName(name_ + "_BAD");
    c.define(bad->AdvFieldDefs());
    EXPECT_EQ(CodeOf([&] { bad->CreateTable(); }), c.code);
    EXPECT_FALSE(bad->Exists());
    EXPECT_EQ(bad->Database(), nullptr);
  }
}

// After a post or delete the dataset shows the current record exactly as reading it gives
// it (a stored table hands over the record it just wrote instead of reading it again): the
// values the table filled (autoincrement, default), a NULL, a text of the field's full width,
// the calculated field, and a position from which the steps in index order go on.
TEST_P(TableTest, PostAndDeleteShowTheRecordAsStored) {
  auto t = NewTable();
  t->AdvFieldDefs().Add("ID", aftAutoInc);
  t->AdvFieldDefs().Add("NAME", aftString, 10);
  t->AdvFieldDefs().Add("QTY", aftInteger)->DefaultValue().SetAsInteger(3);
  t->AdvFieldDefs().Add("PRICE", aftDouble);
  t->AdvIndexDefs().Add("PK", "ID", ixPrimary);
  t->AdvIndexDefs().Add("BY_NAME", "NAME", 0);
  t->CreateTable();
  // Persistent fields from the table's definitions, and a calculated one.
  t->Open();
  t->Close();
  for (int i = 0; i < t->FieldDefs().Count(); ++i) t->FieldDefs()[i]->CreateField(t.get());
  auto twice = std::make_unique<TFloatField>();
  twice->SetFieldName("TWICE");
  twice->SetFieldKind(fkCalculated);
  t->Fields().Add(std::move(twice));
  t->OnCalcFields = [](TDataSet* d) {
    if (!d->FieldByName("PRICE")->IsNull())
      d->FieldByName("TWICE")->SetAsFloat(d->FieldByName("PRICE")->AsFloat() * 2);
  };
  t->SetIndexName("BY_NAME");
  t->Open();
  auto reader = NewTable();
  reader->Open();
  auto text = [](TField* f) { return f->IsNull() ? std::string("NULL") : f->AsString(); };
  auto shown = [&](TZDBTable& d) {
    return text(d.FieldByName("ID")) + "|" + text(d.FieldByName("NAME")) + "|" +
           text(d.FieldByName("QTY")) + "|" + text(d.FieldByName("PRICE"));
  };
  // The record as another component reads it from the table.
  auto stored = [&](int id) {
    EXPECT_TRUE(reader->Locate("ID", {Variant::FromInteger(id)}, {}));
    return shown(*reader);
  };

  t->Append();
  t->FieldByName("NAME")->SetAsString("kiwi");
  t->FieldByName("PRICE")->SetAsFloat(15);
  t->Post();
  EXPECT_EQ(shown(*t), "1|kiwi|3|15");
  EXPECT_EQ(shown(*t), stored(1));
  EXPECT_DOUBLE_EQ(t->FieldByName("TWICE")->AsFloat(), 30);
  EXPECT_FALSE(t->Bof() || t->Eof());

  t->Append();
  t->FieldByName("NAME")->SetAsString("abcdefghij");
  t->FieldByName("QTY")->Clear();
  t->Post();
  EXPECT_EQ(shown(*t), "2|abcdefghij|NULL|NULL");
  EXPECT_EQ(shown(*t), stored(2));
  EXPECT_TRUE(t->FieldByName("TWICE")->IsNull());
  const TBookmark second = t->GetBookmark();
  // The steps in NAME order go on from the posted record.
  t->Next();
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "kiwi");
  t->Next();
  EXPECT_TRUE(t->Eof());

  // An edit that moves the record to the front of the order.
  t->Edit();
  t->FieldByName("NAME")->SetAsString("aaa");
  t->FieldByName("PRICE")->SetAsFloat(4);
  t->Post();
  EXPECT_EQ(shown(*t), "1|aaa|3|4");
  EXPECT_EQ(shown(*t), stored(1));
  EXPECT_DOUBLE_EQ(t->FieldByName("TWICE")->AsFloat(), 8);
  t->Prior();
  EXPECT_TRUE(t->Bof());
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "aaa");
  t->GotoBookmark(second);
  EXPECT_EQ(shown(*t), "2|abcdefghij|NULL|NULL");

  // A delete leaves the dataset on the next record of the order, then on the prior one.
  t->First();
  t->Delete();
  EXPECT_EQ(shown(*t), "2|abcdefghij|NULL|NULL");
  EXPECT_TRUE(t->FieldByName("TWICE")->IsNull());
  t->Append();
  t->FieldByName("NAME")->SetAsString("b");
  t->Post();
  EXPECT_EQ(shown(*t), "3|b|3|NULL");
  t->Delete();
  EXPECT_EQ(shown(*t), "2|abcdefghij|NULL|NULL");
  EXPECT_EQ(t->RecordCount(), 1);
  t->Delete();
  EXPECT_TRUE(t->Bof() && t->Eof());
  EXPECT_EQ(t->RecordCount(), 0);
  reader->Close();
  t->Close();
}

TEST_P(TableTest, ProjectionShowsTheNamedFieldsUnderAliases) {
  auto t = CreateShops();
  t->Open();
  Append(*t, "Amazon", 4);
  Append(*t, "Ebay", 5);
  t->ApplyProjection({"PRICE", "NAME", "NAME"}, {"", "SHOP", "SHOP"});
  ASSERT_TRUE(t->Active());
  ASSERT_EQ(t->FieldCount(), 3);
  EXPECT_EQ(t->Fields()[0]->FieldName(), "PRICE");
  EXPECT_EQ(t->Fields()[2]->FieldName(), "SHOP_1");
  EXPECT_EQ(t->FieldByName("SHOP")->AsString(), "Amazon");
  EXPECT_DOUBLE_EQ(t->FieldByName("PRICE")->AsFloat(), 4);
  EXPECT_EQ(t->RecordCount(), 2);
  t->Last();
  EXPECT_EQ(t->FieldByName("SHOP_1")->AsString(), "Ebay");
  // An unknown field leaves the table open with all its fields.
  EXPECT_EQ(CodeOf([&] { t->ApplyProjection({"NOPE"}, {""}); }), 10323);
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(t->FieldCount(), 3);
  // Reopened, the table shows its own fields again.
  t->Close();
  t->Open();
  EXPECT_EQ(t->FieldCount(), 5);
}

// Fields read their values straight from the dataset's record buffer while browsing; a
// persistent field kept across reopening on a table of another layout, a NULL, a value in
// edit state and values of other types must all still read as stored.
TEST_P(TableTest, PersistentFieldsReadTheRecordTheyAreOpenedOn) {
  auto t = NewTable();
  t->FieldDefs().Add("PRICE", ftFloat);
  t->CreateTable();
  auto other = NewTable();
  other->SetTableName(name_ + "_B");
  other->FieldDefs().Add("CODE", ftString, 40);
  other->FieldDefs().Add("QTY", ftSmallint);
  other->FieldDefs().Add("PRICE", ftFloat);
  other->CreateTable();
  other->Open();
  other->Append();
  other->FieldByName("CODE")->SetAsString("x");
  other->FieldByName("QTY")->SetAsInteger(-7);
  other->FieldByName("PRICE")->SetAsFloat(99.5);
  other->Post();
  other->Close();

  auto price_field = std::make_unique<TFloatField>();
  price_field->SetFieldName("PRICE");
  TField* price = price_field.get();
  t->Fields().Add(std::move(price_field));
  t->Open();
  t->Append();
  price->SetAsFloat(12.25);
  t->Post();
  t->Append();
  t->Post();
  t->First();
  EXPECT_DOUBLE_EQ(price->AsFloat(), 12.25);
  t->Next();
  EXPECT_TRUE(price->IsNull());
  t->Edit();
  price->SetAsFloat(3);
  EXPECT_DOUBLE_EQ(price->AsFloat(), 3);
  t->Cancel();
  EXPECT_TRUE(price->IsNull());
  t->Close();

  // The same field object on a table whose PRICE lies elsewhere in the record.
  t->SetTableName(name_ + "_B");
  t->Open();
  t->First();
  EXPECT_DOUBLE_EQ(price->AsFloat(), 99.5);
  TField* qty = t->FindField("QTY");
  ASSERT_EQ(qty, nullptr);  // persistent fields only: no default ones beside PRICE
  t->Close();
  t->Fields().Clear();
  t->Open();
  EXPECT_EQ(t->FieldByName("QTY")->AsInteger(), -7);
  EXPECT_EQ(t->FieldByName("CODE")->AsString(), "x");
  EXPECT_DOUBLE_EQ(t->FieldByName("PRICE")->AsFloat(), 99.5);
  t->Close();
  t->DeleteTable();
  t->SetTableName(name_);
}

TEST_P(TableTest, DetailFollowsTheMastersCurrentRecord) {
  auto master = CreateShops();
  master->Open();
  for (const char* n : {"Amazon", "Ebay", "Coop"}) Append(*master, n, 1);
  auto detail = NewTable();
  detail->SetTableName(name_ + "_RIGHE");
  detail->FieldDefs().Add("SHOP", ftString, 30);
  detail->FieldDefs().Add("ITEM", ftString, 30);
  detail->IndexDefs().Add("IDX_SHOP", "SHOP", 0);
  detail->CreateTable();
  detail->Open();
  for (auto [shop, item] : std::vector<std::pair<const char*, const char*>>{
           {"Ebay", "lampada"}, {"Amazon", "libro"}, {"Ebay", "cavo"}, {"Coop", "pane"}}) {
    detail->Append();
    detail->FieldByName("SHOP")->SetAsString(shop);
    detail->FieldByName("ITEM")->SetAsString(item);
    detail->Post();
  }
  detail->Close();
  detail->SetIndexName("IDX_SHOP");
  TDataSource source;
  source.SetDataSet(master.get());
  detail->SetMasterSource(&source);
  detail->SetMasterFields("NAME");
  master->First();
  detail->Open();
  auto items = [&] {
    std::vector<std::string> out;
    for (detail->First(); !detail->Eof(); detail->Next())
      out.push_back(detail->FieldByName("ITEM")->AsString());
    return out;
  };
  EXPECT_EQ(items(), (std::vector<std::string>{"libro"}));
  master->Next();  // Ebay
  EXPECT_EQ(detail->RecordCount(), 2);
  EXPECT_EQ(items().size(), 2u);
  master->Last();  // Coop
  EXPECT_EQ(items(), (std::vector<std::string>{"pane"}));
  // The master cannot be led back to the detail.
  TDataSource own;
  own.SetDataSet(detail.get());
  EXPECT_THROW(detail->SetMasterSource(&own), EDatabaseError);
  detail->SetMasterSource(nullptr);
  detail->CancelRange();
  EXPECT_EQ(detail->RecordCount(), 4);
  detail->DeleteTable();
}

TEST_P(TableTest, RestructureKeepsDataOfRenamedFields) {
  auto t = NewTable();
  t->FieldDefs().Add("NAME", ftString, 20);
  t->FieldDefs().Add("QTY", ftInteger);
  t->CreateTable();
  t->Open();
  for (int i = 1; i <= 3; ++i) {
    t->Append();
    t->FieldByName("NAME")->SetAsString("riga " + std::to_string(i));
    t->FieldByName("QTY")->SetAsInteger(i * 10);
    t->Post();
  }
  t->RestructureFieldDefs().Assign(t->AdvFieldDefs());
  t->Close();
  t->RestructureFieldDefs().Find("QTY")->Name = "QUANTITY";
  t->RestructureFieldDefs().Add("NOTE", aftString, 40);
  std::string log;
  ASSERT_TRUE(t->RestructureTable(log)) << log;
  EXPECT_EQ(log, "");
  EXPECT_EQ(t->TableName(), name_);
  t->Open();
  ASSERT_EQ(t->FieldCount(), 3);
  EXPECT_EQ(t->RecordCount(), 3);
  t->Last();
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "riga 3");
  EXPECT_EQ(t->FieldByName("QUANTITY")->AsInteger(), 30);
  EXPECT_TRUE(t->FieldByName("NOTE")->IsNull());
  t->Close();
  std::vector<std::string> tables;
  t->Open();
  t->Database()->GetTablesList(tables);
  t->Close();
  for (const std::string& n : tables) EXPECT_EQ(n.find("OLD_"), std::string::npos) << n;

  // A definition that cannot make a table leaves the existing one under its own name.
  t->RestructureFieldDefs().Add("BAD", aftString, 0);
  log.clear();
  EXPECT_FALSE(t->RestructureTable(log));
  EXPECT_NE(log.find("Error restructuring table. Cannot create table due to error: "),
            std::string::npos)
      << log;
  EXPECT_EQ(t->TableName(), name_);
  t->Open();
  EXPECT_EQ(t->RecordCount(), 3);
  EXPECT_EQ(t->FieldCount(), 3);
  t->Close();
}

// Field and index definitions and every record, field by field, of the table under name_.
struct TableImage {
  std::vector<std::string> fields;
  std::vector<std::string> indexes;
  std::vector<std::vector<std::string>> records;
  bool operator==(const TableImage&) const = default;
};

TEST_P(TableTest, RestructureThatCannotCopyARecordLeavesTheTableAsItWas) {
  enum class Fault { TooLong, Required, Duplicate };
  struct Case {
    Fault fault;
    int bad;  // position of the record that cannot reach the new table, of 5
  };
  const Case cases[] = {{Fault::TooLong, 0},  {Fault::TooLong, 2},  {Fault::TooLong, 4},
                        {Fault::Required, 0}, {Fault::Required, 2}, {Fault::Required, 4},
                        {Fault::Duplicate, 4}};
  auto image = [&](TZDBTable& t) {
    TableImage out;
    t.Open();
    for (int i = 0; i < t.AdvFieldDefs().Count(); ++i) {
      const TZDBAdvFieldDef* d = t.AdvFieldDefs().Items(i);
      out.fields.push_back(d->Name + ":" + std::to_string(d->DataType) + ":" +
                           std::to_string(d->Size) + (d->Required ? ":req" : ""));
    }
    for (int i = 0; i < t.AdvIndexDefs().Count(); ++i) {
      const TZDBAdvIndexDef* d = t.AdvIndexDefs().Items(i);
      out.indexes.push_back(d->Name + ":" + d->Fields + ":" + std::to_string(d->Options));
    }
    for (t.First(); !t.Eof(); t.Next()) {
      std::vector<std::string> row;
      for (int i = 0; i < t.FieldCount(); ++i)
        row.push_back(t.Fields()[i]->IsNull() ? "<null>" : t.Fields()[i]->AsString());
      out.records.push_back(row);
    }
    std::vector<std::string> tables;
    t.Database()->GetTablesList(tables);
    for (const std::string& n : tables)
      if (n.find(name_) != std::string::npos) out.fields.push_back("table " + n);
    t.Close();
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "fault " << static_cast<int>(c.fault) << " at " << c.bad);
    auto t = NewTable();
    t->AdvFieldDefs().Add("NAME", aftString, 20);
    t->AdvFieldDefs().Add("QTY", aftInteger);
    t->AdvFieldDefs().Add("NOTE", aftMemo);
    t->AdvIndexDefs().Add("IDX_NAME", "NAME", 0);
    t->CreateTable();
    t->Open();
    for (int i = 0; i < 5; ++i) {
      const bool bad = i == c.bad;
      t->Append();
      t->FieldByName("NAME")->SetAsString(
          bad && c.fault == Fault::TooLong ? "nome troppo lungo" : "r" + std::to_string(i));
      // The last record repeats the first one's quantity for the duplicate case.
      t->FieldByName("QTY")->SetAsInteger(bad && c.fault == Fault::Duplicate ? 10 : 10 + i);
      if (!(bad && c.fault == Fault::Required))
        t->FieldByName("NOTE")->SetAsString("nota " + std::to_string(i));
      t->Post();
    }
    t->Close();
    const TableImage before = image(*t);
    ASSERT_EQ(before.records.size(), 5u);

    t->Open();
    t->RestructureFieldDefs().Assign(t->AdvFieldDefs());
    t->RestructureIndexDefs().Assign(t->AdvIndexDefs());
    t->Close();
    ASSERT_NE(t->RestructureFieldDefs().Find("NAME"), nullptr);
    t->RestructureFieldDefs().Add("EXTRA", aftInteger);
    if (c.fault == Fault::TooLong) t->RestructureFieldDefs().Find("NAME")->Size = 5;
    if (c.fault == Fault::Required) t->RestructureFieldDefs().Find("NOTE")->Required = true;
    if (c.fault == Fault::Duplicate) t->RestructureIndexDefs().Add("IDX_QTY", "QTY", ixUnique);
    std::string log;
    EXPECT_FALSE(t->RestructureTable(log));
    const std::string expected = "Record #" + std::to_string(c.bad + 1);
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    EXPECT_EQ(t->TableName(), name_);
    EXPECT_EQ(image(*t), before) << log;
    t->DeleteTable();
  }
}

// The swap that ends a restructure can fail, and never leaves the data only under a generated
// name: when the new table cannot take the table's name, the old one gets it back with every
// record; when the old copy cannot be deleted, the table's name holds the new structure with
// every record and the log names the copy left behind. Another component holding the generated
// table open makes the step fail.
TEST_P(TableTest, RestructureWhoseSwapFailsKeepsTheDataUnderTheTablesName) {
  for (const std::string held : {"NEW_", "OLD_"}) {
    SCOPED_TRACE("held open: " + held);
    auto t = NewTable();
    t->AdvFieldDefs().Add("NAME", aftString, 20);
    t->AdvFieldDefs().Add("QTY", aftInteger);
    t->CreateTable();
    t->Open();
    for (int i = 1; i <= 3; ++i) {
      t->Append();
      t->FieldByName("NAME")->SetAsString("riga " + std::to_string(i));
      t->FieldByName("QTY")->SetAsInteger(i * 10);
      t->Post();
    }
    t->RestructureFieldDefs().Assign(t->AdvFieldDefs());
    t->RestructureIndexDefs().Assign(t->AdvIndexDefs());
    t->Close();
    t->RestructureFieldDefs().Add("EXTRA", aftInteger);
    std::unique_ptr<TZDBTable> holder;
    t->OnRestructureProgress = [&](TZDBTable* self, int, bool& go_on) {
      go_on = true;
      if (holder) return;
      std::vector<std::string> tables;
      self->Database()->GetTablesList(tables);
      for (const std::string& n : tables) {
        if (n.rfind(held + name_ + "_", 0) != 0) continue;
        holder = std::make_unique<TZDBTable>();
        holder->SetDatabaseName(DatabaseName());
        holder->SetTableName(n);
        holder->Open();
      }
    };
    std::string log;
    EXPECT_FALSE(t->RestructureTable(log));
    ASSERT_NE(holder, nullptr);
    if (held == "NEW_") {
      EXPECT_NE(log.find("Cannot rename table due to error"), std::string::npos) << log;
      EXPECT_NE(log.find("The incomplete table '" + holder->TableName() + "' remains."),
                std::string::npos)
          << log;
    } else {
      EXPECT_NE(log.find("The old table remains as '" + holder->TableName() + "'."),
                std::string::npos)
          << log;
    }
    EXPECT_EQ(t->TableName(), name_);
    t->Open();
    EXPECT_EQ(t->FieldCount(), held == "NEW_" ? 2 : 3);
    std::vector<int> quantities;
    for (t->First(); !t->Eof(); t->Next()) quantities.push_back(t->FieldByName("QTY")->AsInteger());
    EXPECT_EQ(quantities, (std::vector<int>{10, 20, 30}));
    t->Close();
    // What was left behind is an ordinary table that can be deleted.
    const std::string left = holder->TableName();
    holder->Close();
    holder.reset();
    TZDBTable gone;
    gone.SetDatabaseName(DatabaseName());
    gone.SetTableName(left);
    gone.DeleteTable();
    t->DeleteTable();
  }
}

INSTANTIATE_TEST_SUITE_P(Storage, TableTest, ::testing::Values(Where::File, Where::Memory),
                         [](const auto& info) {
                           return info.param == Where::File ? std::string("File")
                                                            : std::string("Memory");
                         });

TEST_F(ComponentsTest, StoredTableKeepsItsRecordsAcrossClosingAndReopening) {
  const std::string path = MakeFile("ledger.zdb");
  {
    auto db = NewDatabase("LEDGER", path);
    TZDBTable t;
    t.SetDatabaseName("LEDGER");
    t.SetTableName("ORDINI");
    t.FieldDefs().Add("NAME", ftString, 20);
    t.FieldDefs().Add("QTY", ftInteger);
    t.CreateTable();
    t.Open();
    EXPECT_EQ(db->DataSetCount(), 1);  // the table registered with its database
    for (int i = 0; i < 50; ++i) {
      t.Append();
      t.FieldByName("NAME")->SetAsString("riga " + std::to_string(i));
      t.FieldByName("QTY")->SetAsInteger(i);
      t.Post();
    }
    t.Close();
    EXPECT_EQ(db->DataSetCount(), 0);
  }
  // A new database component on the same file: the records are there.
  auto db = NewDatabase("LEDGER2", path);
  TZDBTable t;
  t.SetDatabaseName("LEDGER2");
  t.SetTableName("ordini");
  t.Open();
  EXPECT_EQ(t.RecordCount(), 50);
  int sum = 0;
  int count = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    sum += t.FieldByName("QTY")->AsInteger();
    ++count;
  }
  EXPECT_EQ(count, 50);
  EXPECT_EQ(sum, 49 * 50 / 2);
  // Closing the database closes its datasets.
  db->Close();
  EXPECT_FALSE(t.Active());
}

// Two sessions on one file in multi-user mode: a record changed by one is refused to the
// other's edit and delete, which see the stale copy; after a refresh the edit goes through.
TEST_F(ComponentsTest, EditOfARecordChangedByAnotherSessionIsRefused) {
  const std::string path = MakeFile("multi.zdb");
  TZDBSession sa, sb;
  sa.SetSessionName("TA");
  sb.SetSessionName("TB");
  auto da = NewDatabase("M", path, &sa);
  auto db = NewDatabase("M", path, &sb);
  da->SetMultiUser(true);
  db->SetMultiUser(true);
  auto open = [](const std::string& session) {
    auto t = std::make_unique<TZDBTable>();
    t->SetSessionName(session);
    t->SetDatabaseName("M");
    t->SetTableName("SPESE");
    return t;
  };
  auto a = open("TA");
  a->FieldDefs().Add("NAME", ftString, 20);
  a->FieldDefs().Add("QTY", ftInteger);
  a->CreateTable();
  a->Open();
  a->Append();
  a->FieldByName("NAME")->SetAsString("Amazon");
  a->FieldByName("QTY")->SetAsInteger(1);
  a->Post();
  auto b = open("TB");
  b->Open();
  ASSERT_EQ(b->RecordCount(), 1);
  b->Edit();
  b->FieldByName("QTY")->SetAsInteger(2);
  b->Post();

  // `a` still shows the record as it posted it.
  try {
    a->Edit();
    ADD_FAILURE() << "the stale record was edited";
  } catch (const EZDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), -4);
    EXPECT_NE(e.Message().find("record was modified by other process"), std::string::npos);
  }
  EXPECT_EQ(a->State(), dsBrowse);
  try {
    a->Delete();
    ADD_FAILURE() << "the stale record was deleted";
  } catch (const EZDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), -5);
  }
  a->Refresh();
  EXPECT_EQ(a->FieldByName("QTY")->AsInteger(), 2);
  a->Edit();
  a->FieldByName("QTY")->SetAsInteger(3);
  a->Post();
  b->Refresh();
  EXPECT_EQ(b->FieldByName("QTY")->AsInteger(), 3);
  b->Close();
  a->Close();
}

// A temporary table takes records but refuses edits and deletions (engine errors -9, -10).
TEST_F(ComponentsTest, TemporaryTableTakesRecordsButRefusesChanges) {
  TZDBTable t;
  t.SetTemporary(true);
  t.SetTableName(UniqueTable());
  t.FieldDefs().Add("NAME", ftString, 20);
  t.CreateTable();
  t.Open();
  for (const char* n : {"Amazon", "Ebay"}) {
    t.Append();
    t.FieldByName("NAME")->SetAsString(n);
    t.Post();
  }
  EXPECT_EQ(t.RecordCount(), 2);
  t.First();
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "Amazon");
  try {
    t.Edit();
    ADD_FAILURE() << "a temporary record was edited";
  } catch (const EZDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), -9);
  }
  EXPECT_EQ(t.State(), dsBrowse);
  try {
    t.Delete();
    ADD_FAILURE() << "a temporary record was deleted";
  } catch (const EZDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), -10);
  }
  EXPECT_EQ(t.RecordCount(), 2);
  t.DeleteTable();
  EXPECT_FALSE(t.Exists());
}

TEST_F(ComponentsTest, DatabaseNameMemoryMakesAnInMemoryTable) {
  TZDBTable t;
  t.SetDatabaseName("memory");
  EXPECT_TRUE(t.InMemory());
  t.SetDatabaseName("LEDGER");
  EXPECT_FALSE(t.InMemory());
  t.SetInMemory(true);
  EXPECT_EQ(t.DatabaseName(), "MEMORY");
  t.SetTemporary(true);
  EXPECT_EQ(t.DatabaseName(), "TEMP");
}

}  // namespace
}  // namespace veltra::components_test
