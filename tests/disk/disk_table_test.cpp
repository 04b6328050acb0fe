// A stored table through its whole life in one process: created with fields, indexes,
// constraints and BLOB fields, edited through cursors, read back after the database is closed
// and opened again (definitions, records, index order, BLOBs, autoincrement values), emptied,
// renamed and deleted with the list of tables and the free space map following.
#include <gtest/gtest.h>

#include <map>

#include "disk/disk_table_fixture.h"
#include "engine/storage/table_list_file.h"
#include "platform/os/timing.h"

namespace veltra::disk_table_test {
namespace {

class DiskTable : public ::testing::Test {
 protected:
  void SetUp() override { CreateDatabaseFile(path); }
  test_support::TestDir dir;
  std::string path = dir.Path("orders.zdb");
};

// The rows the tests insert: small and large BLOBs, NULL BLOBs, names out of order.
std::vector<Row> SampleRows() {
  return {
      {std::nullopt, "Mario", 12.5, "breve", ""},
      {std::nullopt, "Anna", 0, "", Text(300, 1)},
      {std::nullopt, "Zeno", 99.99, Text(20000, 2), Text(5000, 3)},
      {std::nullopt, "Carla", 3.25, Text(4100, 4), ""},
  };
}

TEST_F(DiskTable, EverythingComesBackAfterTheDatabaseIsOpenedAgain) {
  std::vector<Row> rows = SampleRows();
  {
    Connection conn(path);
    TZDBDatabaseSession* s = conn.Connect();
    conn.CreateOrders(s);
    TZDBCursor* c = conn.Open(s);
    for (Row& r : rows) {
      ASSERT_GE(Insert(c, r).PageNo, 0) << r;
      r.id = ReadRow(c).id;
    }
    EXPECT_EQ(c->GetRecordCount(), 4);
  }
  Connection conn(path);
  TZDBDatabaseSession* s = conn.Connect();
  EXPECT_EQ(conn.Tables(), std::vector<std::string>{"ORDERS"});
  TZDBCursor* c = conn.Open(s);
  // Definitions.
  const TZDBFieldDefs& fields = c->FieldDefs();
  ASSERT_EQ(fields.Count(), 5);
  EXPECT_EQ(fields.GetFieldDef(kName)->Name(), "NAME");
  EXPECT_EQ(fields.GetFieldDef(kName)->AdvancedFieldType(), aftString);
  EXPECT_EQ(fields.GetFieldDef(kDoc)->BLOBCompressionAlgorithm(), acaZLIB);
  EXPECT_EQ(fields.GetFieldDef(kDoc)->BLOBBlockSize(), 4096);
  ASSERT_EQ(c->IndexDefs().Count(), 2);
  EXPECT_NE(c->IndexDefs().GetIndexDefByName("PK_ID"), nullptr);
  EXPECT_TRUE(c->IndexDefs().GetIndexDefByName("PK_ID")->Primary());
  const TZDBConstraintDefs& constraints = TableOf(c)->ConstraintManager()->ConstraintDefs();
  std::set<std::string> names;
  for (int32_t i = 0; i < constraints.Count(); ++i) names.insert(constraints.GetDef(i)->Name());
  EXPECT_EQ(names,
            (std::set<std::string>{"C_PK$ID", "$C_NotNull$ORDERS$NAME", "$C_Check$ORDERS$PRICE"}));
  // Records in physical order, then by name, backwards too.
  EXPECT_EQ(ReadAll(c), rows);
  c->SetIndexName("IDX_NAME");
  std::vector<Row> by_name = rows;
  std::sort(by_name.begin(), by_name.end(),
            [](const Row& a, const Row& b) { return a.name < b.name; });
  EXPECT_EQ(ReadAll(c), by_name);
  std::reverse(by_name.begin(), by_name.end());
  EXPECT_EQ(ReadAll(c, false), by_name);
  EXPECT_EQ(c->GetRecordCount(), 4);
  // Autoincrement values go on from where they were.
  Insert(c, {std::nullopt, "Dario", 1, "", ""});
  EXPECT_EQ(ReadRow(c).id, *rows.back().id + 1);
  // The constraints still hold.
  EXPECT_EQ(CodeOf([&] { Insert(c, {std::nullopt, "", 1, "", ""}); }), 30026);
  EXPECT_EQ(CodeOf([&] { Insert(c, {std::nullopt, "Neg", -1, "", ""}); }), 30029);
  EXPECT_EQ(CodeOf([&] { Insert(c, {rows[0].id, "Dup", 1, "", ""}); }), 30319);
  EXPECT_EQ(c->GetRecordCount(), 5);
}

TEST_F(DiskTable, UpdatesAndDeletesKeepRecordsIndexesAndBlobsInStep) {
  Connection conn(path);
  TZDBDatabaseSession* s = conn.Connect();
  conn.CreateOrders(s);
  TZDBCursor* c = conn.Open(s);
  std::map<int64_t, Row> model;
  for (const Row& r : SampleRows()) {
    Insert(c, r);
    Row back = ReadRow(c);
    model[*back.id] = back;
  }
  const std::set<int32_t> with_rows = UsedPages(*conn.db().DiskPageManager());
  // Replace a small value by a large one and the other way round; clear a value.
  c->SetIndexName("PK_ID");
  ASSERT_TRUE(c->First());
  Row first = model.begin()->second;
  first.name = "Mario Rossi";
  first.doc = Text(9000, 7);
  first.note = "";
  ASSERT_TRUE(Update(c, first));
  model[*first.id] = first;
  ASSERT_TRUE(c->Next());
  ASSERT_TRUE(c->Next());
  Row third = ReadRow(c);
  third.doc = "piccolo";
  third.price = 7;
  ASSERT_TRUE(Update(c, third));
  model[*third.id] = third;
  // An update that leaves the BLOBs alone keeps them.
  ASSERT_TRUE(c->Next());
  Row fourth = ReadRow(c);
  fourth.name = "Carla B";
  ASSERT_TRUE(Update(c, fourth, false));
  model[*fourth.id] = fourth;
  std::vector<Row> expected;
  for (const auto& [id, r] : model) expected.push_back(r);
  EXPECT_EQ(ReadAll(c), expected);

  // Deleting the second record leaves the cursor on the third.
  ASSERT_TRUE(c->First());
  ASSERT_TRUE(c->Next());
  const int64_t second = *ReadRow(c).id;
  ASSERT_TRUE(Delete(c));
  EXPECT_EQ(ReadRow(c).id, *third.id);
  model.erase(second);
  // Deleting everything gives back every page the records and values had.
  while (c->First()) ASSERT_TRUE(Delete(c));
  EXPECT_TRUE(c->FirstPosition);
  EXPECT_EQ(c->GetRecordCount(), 0);
  const std::set<int32_t> empty_again = UsedPages(*conn.db().DiskPageManager());
  EXPECT_LT(empty_again.size(), with_rows.size());
  // And the file holds the same.
  conn.Close();
  Connection again(path);
  TZDBCursor* c2 = again.Open(again.Connect());
  EXPECT_EQ(c2->GetRecordCount(), 0);
  EXPECT_FALSE(c2->First());
}

TEST_F(DiskTable, DeletingTheOnlyRecordLeavesTheCursorAtTheBeginning) {
  Connection conn(path);
  TZDBDatabaseSession* s = conn.Connect();
  conn.CreateOrders(s);
  TZDBCursor* c = conn.Open(s);
  Insert(c, {std::nullopt, "Solo", 1, Text(6000, 1), ""});
  ASSERT_TRUE(c->First());
  ASSERT_TRUE(Delete(c));
  EXPECT_TRUE(c->FirstPosition);
  EXPECT_FALSE(c->LastPosition);
  EXPECT_FALSE(c->Next());
}

TEST_F(DiskTable, RecordNumbersAndBitmapNumbering) {
  Connection conn(path);
  TZDBDatabaseSession* s = conn.Connect();
  conn.CreateOrders(s);
  TZDBCursor* c = conn.Open(s);
  for (int i = 0; i < 120; ++i)
    Insert(c, {std::nullopt, "N" + std::to_string(1000 - i), 1, "", ""});
  TZDBDiskTableData* t = TableOf(c);
  EXPECT_EQ(c->GetRecordCount(), 120);
  c->SetRecNo(57);
  EXPECT_EQ(ReadRow(c).id, 57);
  EXPECT_EQ(c->GetRecNo(), 57);
  c->SetRecNo(500);  // beyond the count: the last record
  EXPECT_EQ(ReadRow(c).id, 120);
  c->SetIndexName("IDX_NAME");
  c->SetRecNo(1);
  EXPECT_EQ(ReadRow(c).name, "N1000");
  EXPECT_EQ(c->GetRecNo(), 1);
  // Bits are page x records per page + slot, and the map covers the last record page.
  const int32_t n = t->DiskRecordManager()->MaxRecordsOnPage();
  const TZDBPageItemID rid{7, 3};
  EXPECT_EQ(t->RecordIDToBitNo(rid), 7 * n + 3);
  EXPECT_EQ(t->BitNoToRecordID(7 * n + 3), rid);
  int32_t last = -1;
  ASSERT_TRUE(t->DiskRecordManager()->RecordPageIndex().GetLastRecordPage(s->SessionID(), last));
  EXPECT_EQ(t->GetBitmapSize(s->SessionID()), (int64_t{last} + 1) * n);
}

TEST_F(DiskTable, EmptyRenameAndDeleteKeepTheListAndTheFreeSpaceRight) {
  const std::set<int32_t> bare = UsedPagesOf(path);
  Connection conn(path);
  TZDBDatabaseSession* s = conn.Connect();
  conn.CreateOrders(s, "KEEP");
  conn.CreateOrders(s, "ORDERS");
  const std::set<int32_t> created = UsedPages(*conn.db().DiskPageManager());
  {
    TZDBCursor* c = conn.Open(s);
    for (int i = 0; i < 40; ++i)
      Insert(c, {std::nullopt, "R" + std::to_string(i), 1, Text(3000, i), ""});
    Insert(c, {std::nullopt, "Big", 1, Text(30000, 99), Text(9000, 98)});
    conn.CloseCursor(c);
  }
  EXPECT_GT(UsedPages(*conn.db().DiskPageManager()).size(), created.size());

  // Emptying gives back every record and BLOB page; autoincrement values start again.
  TZDBCursor probe;
  probe.FTableName = "ORDERS";
  probe.FSession = s;
  conn.Table(s, "ORDERS")->EmptyTable(&probe);
  EXPECT_EQ(UsedPages(*conn.db().DiskPageManager()), created);
  {
    TZDBCursor* c = conn.Open(s);
    EXPECT_EQ(c->GetRecordCount(), 0);
    Insert(c, {std::nullopt, "Again", 1, "", ""});
    EXPECT_EQ(ReadRow(c).id, 1);
    conn.CloseCursor(c);
  }

  // Renaming: the list names the new name in the old place, the old name is gone.
  conn.Table(s, "ORDERS")->RenameTable("ARCHIVE", &probe);
  EXPECT_EQ(conn.Tables(), (std::vector<std::string>{"KEEP", "ARCHIVE"}));
  EXPECT_EQ(CodeOf([&] { conn.Open(s, "ORDERS"); }), 30396);
  {
    TZDBCursor* c = conn.Open(s, "ARCHIVE");
    EXPECT_EQ(ReadAll(c).size(), 1u);
    // Not while a cursor has it open.
    probe.FTableName = "ARCHIVE";
    EXPECT_EQ(CodeOf([&] { TableOf(c)->RenameTable("OTHER", &probe); }), 20242);
    conn.CloseCursor(c);
  }

  // Deleting gives back every page the table had, and only the other table stays.
  probe.FTableName = "ARCHIVE";
  TZDBDiskTableData* archive = conn.Table(s, "ARCHIVE");
  ASSERT_TRUE(conn.db().DropTable(archive, &probe, false));
  EXPECT_EQ(conn.Tables(), std::vector<std::string>{"KEEP"});
  probe.FTableName = "KEEP";
  ASSERT_TRUE(conn.db().DropTable(conn.Table(s, "KEEP"), &probe, false));
  EXPECT_TRUE(conn.Tables().empty());
  EXPECT_EQ(UsedPages(*conn.db().DiskPageManager()), bare);
  conn.Close();
  EXPECT_EQ(UsedPagesOf(path), bare);
}

TEST_F(DiskTable, CreatingRefusesWhatCannotBeStoredAndLeavesNoTrace) {
  const std::set<int32_t> bare = UsedPagesOf(path);
  Connection conn(path);
  TZDBDatabaseSession* s = conn.Connect();
  TableDefs none;
  EXPECT_EQ(CodeOf([&] { conn.CreateTable(s, "T", none); }), 20128);
  // A foreign key: a constraint kind a stored table cannot hold.
  auto fk = OrdersDefs();
  fk->Constraints.InternalAdd(std::make_unique<TZDBConstraintDef>(ctFK));
  EXPECT_EQ(CodeOf([&] { conn.CreateTable(s, "T", *fk); }), 30040);
  EXPECT_TRUE(conn.Tables().empty());
  EXPECT_EQ(UsedPages(*conn.db().DiskPageManager()), bare);
  // A second table of the same name fails at the very end, after every page was taken.
  conn.CreateOrders(s, "T");
  const std::set<int32_t> one = UsedPages(*conn.db().DiskPageManager());
  EXPECT_EQ(CodeOf([&] { conn.CreateOrders(s, "t"); }), 30395);
  EXPECT_EQ(UsedPages(*conn.db().DiskPageManager()), one);
  EXPECT_EQ(conn.Tables(), std::vector<std::string>{"T"});
  conn.Close();
  Connection again(path);
  TZDBDatabaseSession* s2 = again.Connect();
  EXPECT_EQ(again.Tables(), std::vector<std::string>{"T"});
  EXPECT_EQ(ReadAll(again.Open(s2, "T")).size(), 0u);
  EXPECT_NE(UsedPagesOf(path), bare);
}

TEST_F(DiskTable, ExclusiveCursorsWithinTheProcess) {
  Connection conn(path);
  TZDBDatabaseSession* s = conn.Connect();
  conn.CreateOrders(s);
  TZDBCursor* shared = conn.Open(s);
  EXPECT_EQ(CodeOf([&] { conn.Open(s, "ORDERS", true); }), 20242);
  conn.CloseCursor(shared);
  TZDBCursor* exclusive = conn.Open(s, "ORDERS", true);
  // Others may join an exclusively opened table of their own process.
  TZDBCursor* joined = conn.Open(s);
  EXPECT_EQ(TableOf(joined), TableOf(exclusive));
  EXPECT_TRUE(TableOf(joined)->Exclusive());
}

TEST_F(DiskTable, SingleUserLocksAnswerAtOnce) {
  Connection conn(path);
  TZDBDatabaseSession* s = conn.Connect();
  conn.CreateOrders(s);
  TZDBCursor* c = conn.Open(s);
  TZDBDiskTableData* t = TableOf(c);
  EXPECT_TRUE(t->LockTable(0, ltX, 1, 0, false));
  EXPECT_TRUE(t->LockRecord(0, {5, 1}, 1, 0));
  EXPECT_TRUE(t->IsRecordLocked(0, {5, 1}));
  EXPECT_TRUE(t->UnlockRecord(0, {5, 1}));
  EXPECT_TRUE(t->UnlockTable(0, ltX, false));
}

TEST_F(DiskTable, TemporaryIndexesAndDefinitionChangesAreStored) {
  Connection conn(path);
  TZDBDatabaseSession* s = conn.Connect();
  conn.CreateOrders(s);
  {
    TZDBCursor* c = conn.Open(s);
    for (double p : {5.0, 1.0, 3.0}) Insert(c, {std::nullopt, "P" + std::to_string(p), p, "", ""});
    // An ad-hoc ordering: a temporary index of the session, never stored.
    bool created = false;
    const std::string name =
        TableOf(c)->FindOrCreateIndex(c, {"PRICE"}, {"ASC"}, {"CASE"}, created);
    EXPECT_TRUE(created);
    c->SetIndexName(name);
    std::vector<double> prices;
    for (const Row& r : ReadAll(c)) prices.push_back(r.price);
    EXPECT_EQ(prices, (std::vector<double>{1, 3, 5}));
    // A new record reaches the temporary index too.
    Insert(c, {std::nullopt, "P2", 2.0, "", ""});
    c->SetIndexName(name);
    prices.clear();
    for (const Row& r : ReadAll(c)) prices.push_back(r.price);
    EXPECT_EQ(prices, (std::vector<double>{1, 2, 3, 5}));
    // A stored index and a renamed field.
    TZDBIndexDefs extra;
    AddIndex(extra, "IDX_PRICE", {"PRICE"});
    TableOf(c)->AddIndex(*extra.GetIndexDef(0), c);
    TableOf(c)->RenameField("NOTE", "REMARKS");
    conn.CloseCursor(c);
  }
  conn.Close();
  Connection again(path);
  TZDBCursor* c = again.Open(again.Connect());
  EXPECT_EQ(c->IndexDefs().Count(), 3);  // the temporary one is gone
  EXPECT_EQ(c->FieldDefs().GetFieldDef(kNote)->Name(), "REMARKS");
  c->SetIndexName("IDX_PRICE");
  std::vector<double> prices;
  for (const Row& r : ReadAll(c)) prices.push_back(r.price);
  EXPECT_EQ(prices, (std::vector<double>{1, 2, 3, 5}));
  // Deleting the stored index is stored too.
  TableOf(c)->DeleteIndex(c->IndexDefs().GetIndexDefByName("IDX_PRICE")->ObjectID(), c);
  again.Close();
  Connection third(path);
  EXPECT_EQ(third.Open(third.Connect())->IndexDefs().Count(), 2);
}

}  // namespace
}  // namespace veltra::disk_table_test
