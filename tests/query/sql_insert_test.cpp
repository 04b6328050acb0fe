// CREATE TABLE and INSERT ... VALUES through the processor: columns with their attributes,
// generated index names, defaults, counts checked before writing, all-or-nothing rows.
#include "engine/local/local_cursor.h"
#include "engine/tables/index_def.h"
#include "query_fixture.h"

namespace veltra::query_test {
namespace {

using InsertTest = StatementTest;

// The generated names checked below follow the shown statement: the primary key becomes "C_PK$"
// plus its column, and the unnamed index becomes "i$" plus each of its columns, joined by "$".
TEST_F(InsertTest, CreateTableMakesColumnsAndNamedIndexes) {
  Run("CREATE TABLE t (Id AUTOINC, Name VARCHAR(40) NOT NULL DEFAULT 'x', Price CURRENCY, "
      "PRIMARY KEY (Id), INDEX (Name DESC, Price NOCASE))");
  auto t = OpenTable("t");
  ASSERT_EQ(t->Fields().Count(), 3);
  EXPECT_EQ(t->AdvFieldDefs().Items(0)->DataType, aftAutoInc);
  EXPECT_EQ(t->AdvFieldDefs().Items(1)->DataType, aftString);
  EXPECT_EQ(t->AdvFieldDefs().Items(1)->Size, 40);
  EXPECT_TRUE(t->AdvFieldDefs().Items(1)->Required);
  EXPECT_EQ(t->AdvFieldDefs().Items(2)->DataType, aftCurrency);
  std::vector<std::string> names;
  // Collecting every index name first keeps the check independent of the order in which the
  // indexes were created.
  for (int i = 0; i < t->IndexDefs().Count(); ++i) names.push_back(t->IndexDefs()[i]->Name);
  EXPECT_NE(std::find(names.begin(), names.end(), "C_PK$Id"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "i$Name$Price"), names.end());
  t->Close();
  // The default and the autoincrement fill what the statement leaves out.
  EXPECT_EQ(Run("INSERT INTO t (Price) VALUES (2.5); INSERT INTO t (Name) VALUES ('y')"), 2);
  // Rows joins fields with "|". The first insert gets Id 1 from the autoincrement and Name 'x'
  // from the default. The second gets Id 2 and Price NULL, since Price has no default. The
  // currency value prints with a comma.
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|x|2,5", "2|y|NULL"}));
}

// Table t exists before the loop, so the first case meets the duplicate-name error. The exact
// codes are pinned, so renumbering an error breaks this test.
TEST_F(InsertTest, CreateTableErrors) {
  Run("CREATE TABLE t (a INTEGER)");
  struct Case {
    const char* sql;
    int code;
  } cases[] = {
      {"CREATE TABLE t (a INTEGER)", 30247},
      {"CREATE TABLE u (s VARCHAR)", 30233},
      {"CREATE TABLE u (s VARCHAR(x))", 30235},
      {"CREATE TABLE u (a INTEGER) x", 30246},
      {"CREATE TABLE u (a NOSUCHTYPE)", 30232},
      {"CREATE TABLE u (a INTEGER NOT 5)", 2011},
      {"CREATE TABLE u (a INTEGER DEFAULT 1 DEFAULT 2)", 30299},
      {"CREATE TABLE u (a INTEGER WHAT)", 30229},
      {"CREATE TABLE u (a AUTOINC(STRING))", 30295},
      {"CREATE TABLE u (a AUTOINC(INCREMENT x))", 30292},
      {"CREATE TABLE u (a INTEGER, UNIQUE KEY (a))", 30267},
      {"CREATE TABLE IF EXISTS u (a INTEGER)", 30486},
      {"CREATE TABLE u (IF a INTEGER)", 30488},
      {"CREATE TABLE u (a INTEGER, INDEX ix (5))", 30274},
      {"CREATE TABLE u (a VARCHAR(5), PRIMARY KEY (b))", 30248},
  };
  // Each statement runs on its own and must fail with just its code; streaming the SQL names the
  // failing case.
  for (const Case& c : cases) EXPECT_EQ(RunCode(c.sql), c.code) << c.sql;
  // IF NOT EXISTS leaves an existing table alone.
  EXPECT_EQ(RunCode("CREATE TABLE IF NOT EXISTS t (z INTEGER)"), 0);
  // The existing table keeps its single column a; the z definition is ignored.
  EXPECT_EQ(OpenTable("t")->Fields().Count(), 1);
}

// INITIALVALUE 100 with INCREMENT 5 gives the first row 105 and the second 110, as the expected
// rows show.
TEST_F(InsertTest, AutoincOptionsAndValueLimits) {
  Run("CREATE TABLE t (id AUTOINC(INCREMENT 5, INITIALVALUE 100, LARGEINT), v INTEGER MINVALUE 0 "
      "MAXVALUE 10)");
  auto t = OpenTable("t");
  EXPECT_EQ(t->AdvFieldDefs().Items(0)->DataType, aftAutoIncLargeint);
  EXPECT_EQ(t->AdvFieldDefs().Items(0)->AutoincIncrement, 5);
  t->Close();
  Run("INSERT INTO t (v) VALUES (1), (2)");
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"105|1", "110|2"}));
  // 11 is above MAXVALUE 10, so the insert is refused and the table still holds two rows.
  EXPECT_NE(RunCode("INSERT INTO t (v) VALUES (11)"), 0);
  EXPECT_EQ(Rows("t").size(), 2u);
}

// Positional values fill columns from the first one, and a short row leaves the rest NULL. A named
// list may come in any order. The expression 1 + 2 * 3 is evaluated to 7 before it is stored.
TEST_F(InsertTest, InsertAssignsByPositionOrByName) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(10), c FLOAT)");
  EXPECT_EQ(Run("INSERT INTO t VALUES (1, 'a'), (2, 'b', 1.5)"), 2);
  EXPECT_EQ(Run("INSERT INTO t (c, a) VALUES (2.5, 3)"), 1);
  EXPECT_EQ(Run("INSERT INTO t VALUES (NULL, NULL, 1 + 2 * 3)"), 1);
  EXPECT_EQ(Rows("t"),
            (std::vector<std::string>{"1|a|NULL", "2|b|1,5", "3|NULL|2,5", "NULL|NULL|7"}));
}

// 20259 is the code for both too few values and too many values.
TEST_F(InsertTest, ValueCountsAreCheckedBeforeAnyRowIsWritten) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER)");
  // The bad second row stops the statement before the first row is written.
  EXPECT_EQ(RunCode("INSERT INTO t (a, b) VALUES (1, 2), (3)"), 20259);
  EXPECT_EQ(RunCode("INSERT INTO t (a, b) VALUES (1)"), 20259);
  EXPECT_EQ(RunCode("INSERT INTO t VALUES (1, 2), (1, 2, 3)"), 20259);
  EXPECT_TRUE(Rows("t").empty());
}

// Each syntax fault has its own code, and none of the statements writes a row.
TEST_F(InsertTest, InsertSyntaxErrors) {
  Run("CREATE TABLE t (a INTEGER)");
  struct Case {
    const char* sql;
    int code;
  } cases[] = {
      {"INSERT", 30205},
      {"INSERT t VALUES (1)", 30206},
      {"INSERT INTO", 30209},
      {"INSERT INTO ,", 30207},
      {"INSERT INTO t", 30213},
      {"INSERT INTO t (a b) VALUES (1)", 30212},
      {"INSERT INTO t (5) VALUES (1)", 2156},
      {"INSERT INTO t VALUES 1", 30214},
      {"INSERT INTO t VALUES (1 2)", 30212},
      {"INSERT INTO t VALUES (,)", 30357},
      {"INSERT INTO t WHAT (1)", 30215},
      {"INSERT INTO t PASSWORD 5 VALUES (1)", 30210},
      {"INSERT INTO t (zz) VALUES (1)", 30218},
  };
  for (const Case& c : cases) EXPECT_EQ(RunCode(c.sql), c.code) << c.sql;
  EXPECT_TRUE(Rows("t").empty());
}

TEST_F(InsertTest, AStatementThatFailsHalfWayWritesNothing) {
  Run("CREATE TABLE t (a INTEGER, PRIMARY KEY (a))");
  Run("INSERT INTO t VALUES (5)");
  // The duplicate key comes at the third row: the first two are undone.
  EXPECT_NE(RunCode("INSERT INTO t VALUES (1), (2), (5), (6)"), 0);
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"5"}));
  // Inside a transaction the statement is undone too, and the transaction goes on.
  db_->StartTransaction();
  Run("INSERT INTO t VALUES (7)");
  EXPECT_NE(RunCode("INSERT INTO t VALUES (8), (5)"), 0);
  // The commit keeps 7 even though a later statement in the same transaction failed.
  db_->Commit();
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"5", "7"}));
}

// Only the memo column's storage attributes are read back. The 5000-character value is then
// appended to through UPDATE, and w, never set, stays NULL.
TEST_F(InsertTest, BlobColumnsTakeTheirStorageAttributesAndValues) {
  Run("CREATE TABLE b (id INTEGER, m MEMO BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 5, "
      "w WIDEMEMO BLOBBLOCKSIZE 1024)");
  auto t = OpenTable("b");
  EXPECT_EQ(t->AdvFieldDefs().Items(1)->BLOBCompressionAlgorithm, acaZLIB);
  EXPECT_EQ(t->AdvFieldDefs().Items(1)->BLOBCompressionMode, 5);
  t->Close();
  const std::string text(5000, 'q');
  EXPECT_EQ(Run("INSERT INTO b (id, m) VALUES (1, '" + text + "')"), 1);
  EXPECT_EQ(Run("UPDATE b SET m = m || 'z' WHERE id = 1"), 1);
  EXPECT_EQ(Rows("b"), (std::vector<std::string>{"1|" + text + "z|NULL"}));
  // An algorithm name the parser does not accept fails with 30300.
  EXPECT_EQ(RunCode("CREATE TABLE c (m MEMO BLOBCOMPRESSIONALGORITHM LZ4)"), 30300);
}

TEST_F(InsertTest, ARepeatedInsertWritesWhereTheTableKeepsItsFieldsNow) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER DEFAULT 5, c VARCHAR(10), d LARGEINT, "
      "PRIMARY KEY (a))");
  // Clear sets the parameter's type. A nullptr text leaves it without a value, which stores NULL,
  // as row 3's c shows.
  auto set = [](TZDBSQLParam* p, TZDBBaseFieldType type, const char* text) {
    p->Clear(type);
    if (text != nullptr) p->SetAsAnsiString(text);
  };
  {
    // A kept table: the same open table component serves every run. The listed order is not
    // the table's; the unlisted field takes its default; the key is still checked.
    TZDBLocalSQLProcessor p(Context());
    p.SetKeepTables(true);
    // The parameters are created in the order d, c, a, which is not the column order of the table.
    TZDBSQLParam* d = p.SQLParams().AddCreated();
    d->SetName("d");
    TZDBSQLParam* c = p.SQLParams().AddCreated();
    c->SetName("c");
    TZDBSQLParam* a = p.SQLParams().AddCreated();
    a->SetName("a");
    p.PrepareStatement("INSERT INTO t (d, c, a) VALUES (:d, :c, :a)");
    // The third row repeats key 1 and must fail. "longer than ten" is cut to the column's ten
    // characters ("longer tha") rather than refused. 9000000000 fits the LARGEINT column d.
    struct Row {
      const char *d, *c, *a;
      bool ok;
    } rows[] = {{"10", "x", "1", true},           {"20", "y", "2", true},
                {"99", "dup", "1", false},        {"30", nullptr, "3", true},
                {"9000000000", "big", "4", true}, {"40", "longer than ten", "9", true}};
    for (const Row& r : rows) {
      set(d, bftSignedInt64, r.d);
      set(c, bftVarchar, r.c);
      set(a, bftSignedInt32, r.a);
      EXPECT_EQ(CodeOf([&] { p.ExecuteQuery(); }) == 0, r.ok) << r.a;
    }
    // A value of another type than the field's is still range-checked.
    set(a, bftSignedInt64, "9000000000");
    // 9000000000 does not fit INTEGER column a, so the run fails even though the parameter is
    // 64-bit.
    EXPECT_NE(CodeOf([&] { p.ExecuteQuery(); }), 0);
  }
  // b is 5 in every row from its default, because b is not in the insert list.
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|5|x|10", "2|5|y|20", "3|5|NULL|30",
                                                 "4|5|big|9000000000", "9|5|longer tha|40"}));
  // Tables opened afresh for every run, restructured by another processor between runs: the
  // same parsed statement writes where the fields lie now (d moves when c grows).
  TZDBLocalSQLProcessor p(Context());
  TZDBSQLParam* d = p.SQLParams().AddCreated();
  d->SetName("d");
  TZDBSQLParam* c = p.SQLParams().AddCreated();
  c->SetName("c");
  TZDBSQLParam* a = p.SQLParams().AddCreated();
  a->SetName("a");
  p.PrepareStatement("INSERT INTO t (d, c, a) VALUES (:d, :c, :a)");
  // The trailing nullptr gives four inserts but only three changes, and each insert runs before
  // the next change.
  const char* between[] = {"ALTER TABLE t MODIFY (c VARCHAR(30))", "ALTER TABLE t DROP b",
                           "ALTER TABLE t ADD (e INTEGER DEFAULT 7)", nullptr};
  // Keys run from 5 to 8. For example, key 5 gives d = 55 and c = "v5".
  int key = 5;
  for (const char* ddl : between) {
    const std::string k = std::to_string(key++);
    set(d, bftSignedInt64, (k + k).c_str());
    set(c, bftVarchar, ("v" + k).c_str());
    set(a, bftSignedInt32, k.c_str());
    p.ExecuteQuery();
    if (ddl != nullptr) Run(ddl);
  }
  // After DROP b the rows read a|c|d|e. The added e shows 7 on the older rows too, and the earlier
  // truncated value stays "longer tha" after c is widened.
  EXPECT_EQ(Rows("t"),
            (std::vector<std::string>{"1|x|10|7", "2|y|20|7", "3|NULL|30|7", "4|big|9000000000|7",
                                      "9|longer tha|40|7", "5|v5|55|7", "6|v6|66|7", "7|v7|77|7",
                                      "8|v8|88|7"}));
}

TEST_F(InsertTest, InMemoryTables) {
  static int n = 0;
  // The static counter gives a new table name each time this test body runs within one process.
  const std::string name = "mq" + std::to_string(++n);
  Run("CREATE TABLE MEMORY " + name + " (a INTEGER, PRIMARY KEY (a))");
  EXPECT_EQ(Run("INSERT INTO MEMORY " + name + " VALUES (1), (2)"), 2);
  // Row 3 comes before the duplicate 1 yet is not kept, so the count stays at two.
  EXPECT_NE(RunCode("INSERT INTO MEMORY " + name + " VALUES (3), (1)"), 0);
  TZDBTable t;
  // The table is opened directly through the "MEMORY" database name, and DeleteTable then removes
  // it.
  t.SetDatabaseName("MEMORY");
  t.SetTableName(name);
  t.Open();
  EXPECT_EQ(t.RecordCount(), 2);
  t.Close();
  t.DeleteTable();
}

}  // namespace
}  // namespace veltra::query_test
