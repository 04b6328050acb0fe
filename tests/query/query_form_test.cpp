// The query component in a form resource: SQL, parameters with their types and values, the
// binary SQL block and the parameter data source come back; an Active query opens only when
// loading ends, with the stored parameter values; a resource that cannot be read whole leaves
// no component connected or open.
#include <fstream>
#include <memory>
#include <sstream>

#include "engine/query/query.h"
#include "platform/data/data_source.h"
#include "platform/data/params.h"
#include "platform/data/property_stream.h"
#include "query_fixture.h"

namespace veltra::query_test {
namespace {

// Fixture for reading queries from form resources: each test starts with table t holding rows a =
// 1, 2, 3 (only a and b set), and with RegisterZDBQueryClasses called before any resource is read.
class QueryFormTest : public StatementTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    RegisterZDBQueryClasses();
    Run("CREATE TABLE t (a INTEGER, b VARCHAR(10), c BLOB, d DOUBLE, e TIMESTAMP)");
    Run("INSERT INTO t (a, b) VALUES (1, 'uno'), (2, 'due'), (3, 'tre')");
  }
  // Pops from the back, so the components created last are destroyed first.
  static void FreeAll(std::vector<std::unique_ptr<TComponent>>& made) {
    while (!made.empty()) made.pop_back();
  }
  static bool Has(const TPropertyRecord& record, const std::string& name) {
    return FindValue(record, name) != nullptr;
  }
};

// Components are written while owned by one form, then read onto a fresh form; Rows was stored
// open and must reopen only when loading ends.
TEST_F(QueryFormTest, QueryComesBackWithParametersAndOpensWhenLoadingEnds) {
  std::string resource;
  std::vector<std::string> insert_sql;
  TParams typed;
  {
    TComponent form;
    TZDBTable master(&form);
    master.SetName("Master");
    master.SetDatabaseName(db_name_);
    master.SetTableName("t");
    TDataSource source(&form);
    source.SetName("ParamSource");
    source.SetDataSet(&master);

    TZDBQuery rows(&form);
    rows.SetName("Rows");
    rows.SetDatabaseName(db_name_);
    // The quoted ":" in the second line is not a parameter, so lo is the only one found.
    rows.SetSQL({"SELECT a, b FROM t", "WHERE a >= :lo AND b <> \":\"", "ORDER BY a"});
    rows.ParamByName("lo")->SetAsInteger(2);
    rows.SetRequestLive(true);
    // The explicit length of 9 keeps the leading zero byte, which a C-string constructor would
    // stop at.
    rows.SetSQLBinary(std::string("\x00\x01 binary", 9));
    rows.Open();
    // With lo = 2, rows a = 2 and a = 3 match, and neither b equals ":", so there are two records.
    ASSERT_EQ(rows.RecordCount(), 2);

    TZDBQuery insert(&form);
    insert.SetName("Insert");
    insert.SetDatabaseName(db_name_);
    insert.SetSQLText("INSERT INTO t VALUES (:a, :b, :c, :d, :e)");
    insert.ParamByName("a")->SetAsLargeInt(int64_t{123456789});
    insert.ParamByName("b")->SetAsString("città");
    insert.ParamByName("c")->SetAsBlob(std::string("\x00\xFF\x10", 3));
    insert.ParamByName("d")->SetAsFloat(-0.125);
    // Only the type is set: e stays null and unbound, and reading it back must keep it that way.
    insert.ParamByName("e")->DataType = ftDateTime;  // typed, no value
    insert.SetDataSource(&source);
    insert.SetParamCheck(false);
    insert_sql = insert.SQL();
    // Copied now so the parameters read back can be compared with IsEqual.
    typed = insert.Params();

    // The extra values are there exactly when they have something to say.
    const TPropertyRecord stored = ComponentProperties(insert);
    EXPECT_TRUE(Has(stored, "ParamData"));
    EXPECT_FALSE(Has(stored, "Data"));
    EXPECT_FALSE(Has(stored, "Params"));
    TZDBQuery same;
    same.SetSQLText("INSERT INTO t VALUES (:a, :b, :c, :d, :e)");
    same.Params() = insert.Params();
    // With an ancestor, a property is stored only where it differs: identical parameters leave
    // ParamData out, and changing b to "citta" brings it back.
    EXPECT_FALSE(Has(ComponentProperties(insert, &same), "ParamData"));
    same.ParamByName("b")->SetAsString("citta");
    EXPECT_TRUE(Has(ComponentProperties(insert, &same), "ParamData"));
    TZDBQuery empty;
    // A query with nothing set stores no properties at all.
    EXPECT_TRUE(ComponentProperties(empty).empty());

    resource = WriteOwnedComponents(form);
    insert.SetDataSource(nullptr);
  }

  TComponent form;
  TComponentReader reader(resource, &form);
  reader.Read();
  auto* rows = dynamic_cast<TZDBQuery*>(form.FindComponent("Rows"));
  auto* insert = dynamic_cast<TZDBQuery*>(form.FindComponent("Insert"));
  auto* source = dynamic_cast<TDataSource*>(form.FindComponent("ParamSource"));
  ASSERT_TRUE(rows && insert && source);
  // Active was stored as true, but applying it is held back while the reader is loading.
  EXPECT_FALSE(rows->Active());
  // EndLoading opens Rows, which runs with the stored value lo = 2.
  reader.EndLoading();
  auto made = reader.TakeCreated();
  // The four created components are Master, ParamSource, Rows and Insert.
  ASSERT_EQ(made.size(), 4u);

  ASSERT_TRUE(rows->Active());
  EXPECT_EQ(rows->RecordCount(), 2);
  // The first record is a = 2, so field 1 (b) reads "due".
  EXPECT_EQ(rows->Fields()[1]->AsString(), "due");
  EXPECT_EQ(rows->SQL().size(), 3u);
  EXPECT_EQ(rows->SQL()[1], "WHERE a >= :lo AND b <> \":\"");
  EXPECT_NE(rows->Text().find("\":\""), std::string::npos);
  EXPECT_EQ(rows->ParamByName("lo")->AsInteger(), 2);
  EXPECT_EQ(rows->ParamByName("lo")->DataType, ftInteger);
  EXPECT_TRUE(rows->RequestLive());
  EXPECT_EQ(rows->SQLBinary(), std::string("\x00\x01 binary", 9));

  EXPECT_FALSE(insert->Active());
  EXPECT_EQ(insert->SQL(), insert_sql);
  EXPECT_FALSE(insert->ParamCheck());
  EXPECT_EQ(insert->DataSource(), source);
  EXPECT_EQ(source->DataSet(), form.FindComponent("Master"));
  ASSERT_EQ(insert->ParamCount(), 5);
  EXPECT_TRUE(insert->Params().IsEqual(typed));
  EXPECT_EQ(insert->ParamByName("c")->AsString(), std::string("\x00\xFF\x10", 3));
  EXPECT_EQ(insert->ParamByName("c")->DataType, ftBlob);
  EXPECT_EQ(insert->ParamByName("e")->DataType, ftDateTime);
  EXPECT_TRUE(insert->ParamByName("e")->IsNull());
  EXPECT_FALSE(insert->ParamByName("e")->Bound);
  // The parameters read run the statement as they were set.
  insert->SetDataSource(nullptr);
  // Without the data source, the parameters' own read values are used, and a = 123456789 with b =
  // "città" is inserted.
  insert->ExecSQL();
  EXPECT_EQ(insert->RowsAffected(), 1);
  EXPECT_EQ(Column("SELECT b FROM t WHERE a = 123456789"), "città");
  FreeAll(made);
}

// Failing reads must leave the components already on the form untouched in count and not
// connected.
TEST_F(QueryFormTest, ResourceThatCannotBeReadLeavesNothingConnectedOrOpen) {
  const std::string path = dir_.Path("form.zdb");
  {
    // This only creates the database file; the component goes away at the end of the block.
    TZDBDatabase maker;
    maker.SetDatabaseName("FORMQ_MAKER");
    maker.SetDatabaseFileName(path);
    maker.CreateDatabase();
  }
  std::string resource;
  {
    TComponent form;
    TZDBDatabase db(&form);
    db.SetName("Database1");
    db.SetDatabaseName("FORMQ_DB");
    db.SetDatabaseFileName(path);
    db.Open();
    TDataSource ghost(&form);
    ghost.SetName("Ghost");
    TZDBQuery q(&form);
    q.SetName("Query1");
    q.SetDatabaseName("FORMQ_DB");
    q.SetSQLText("SELECT 1 FROM t");
    q.SetDataSource(&ghost);
    // Only db and q are written, so q's reference to Ghost cannot be resolved on reading.
    resource = WriteComponentResource({&db, &q});  // the data source is left out
    q.SetDataSource(nullptr);
  }

  TComponent form;
  // A component named Database1 is already on the form, so the reader applies the stored
  // properties to it instead of creating one.
  TZDBDatabase existing(&form);
  existing.SetName("Database1");
  std::string message;
  try {
    ReadComponentResource(resource, &form);
  } catch (const EReadError& e) {
    message = e.Message();
  }
  EXPECT_EQ(message, "Error reading Query1.DataSource: component 'Ghost' not found");
  // Query1 is not kept after the failure.
  EXPECT_EQ(form.ComponentCount(), 1);  // only the component that was there before
  EXPECT_FALSE(existing.IsLoading());
  EXPECT_FALSE(existing.Connected());
  EXPECT_EQ(existing.DatabaseName(), "FORMQ_DB");
  // Loading it again from a resource cut short is refused before anything is applied.
  existing.SetDatabaseName("");
  // Cut lengths run from a few bytes up to all but the last byte of the resource.
  for (size_t n : {size_t{3}, size_t{20}, resource.size() / 2, resource.size() - 1}) {
    SCOPED_TRACE(n);
    EXPECT_THROW(ReadComponentResource(resource.substr(0, n), &form), EReadError);
    EXPECT_EQ(form.ComponentCount(), 1);
    // DatabaseName was cleared just before, so any property applied by a cut read would show here.
    EXPECT_EQ(existing.DatabaseName(), "");
    EXPECT_FALSE(existing.Connected());
  }
}

TEST_F(QueryFormTest, AResourceWrittenFromTheDocumentedFormatIsRead) {
  // The fuzz target's seed: a body encoded by hand (a data source, a table with stored
  // definitions, a query with typed parameters and a binary SQL block).
  std::ifstream in(std::string(VELTRA_SOURCE_DIR) + "/fuzz/corpus/form_resource/query_with_params",
                   std::ios::binary);
  ASSERT_TRUE(in.good());
  std::stringstream body;
  body << in.rdbuf();
  TComponent form;
  // The hand-encoded body is framed with FrameComponentResource before it is read.
  TComponentReader reader(FrameComponentResource(body.str()), &form);
  // Read without EndLoading: the components are created, but none is opened.
  reader.Read();
  auto* q = dynamic_cast<TZDBQuery*>(form.FindComponent("Q"));
  auto* table = dynamic_cast<TZDBTable*>(form.FindComponent("Tab"));
  ASSERT_TRUE(q && table);
  EXPECT_EQ(q->DataSource(), form.FindComponent("Src"));
  EXPECT_TRUE(q->RequestLive());
  EXPECT_EQ(q->SQL().size(), 2u);
  EXPECT_EQ(q->SQLBinary(), std::string("\x00\x01", 2));
  ASSERT_EQ(q->ParamCount(), 3);
  EXPECT_EQ(q->ParamByName("f")->AsString(), "Amazon");
  EXPECT_EQ(q->ParamByName("n")->AsInteger(), 5);
  EXPECT_EQ(q->ParamByName("w")->AsWideString(), u"citt\u00e0");
  EXPECT_EQ(table->TableName(), "ordaTB");
  ASSERT_EQ(table->FieldDefs().Count(), 2);
  // Field 1 was stored with size 40 and as required.
  EXPECT_EQ(table->FieldDefs()[1]->Size, 40);
  EXPECT_TRUE(table->FieldDefs()[1]->Required());
  EXPECT_EQ(table->IndexName(), "PK");
  EXPECT_FALSE(table->ExportToSqlOptions().Data);
  // Never ended: the reader lets the components go without loading them.
}

}  // namespace
}  // namespace veltra::query_test
