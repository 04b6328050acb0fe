// The query component: SQL lines and the parameters found in them, Prepare and UnPrepare,
// ExecSQL with RowsAffected, parameters handed to the statements, the errors of running
// without SQL, and a parameter data source.
#include "engine/query/query.h"

#include "platform/data/data_source.h"
#include "platform/data/params.h"
#include "query_fixture.h"

namespace veltra::query_test {
namespace {

class QueryComponentTest : public StatementTest {};

TEST_F(QueryComponentTest, ParametersAreFoundOutsideQuotedColons) {
  auto q = NewQuery("select * from t where a = :A and b = \":\" and c = ':' and d = :Dd");
  ASSERT_EQ(q->ParamCount(), 2);
  EXPECT_EQ(q->Params()[0]->Name, "A");
  EXPECT_EQ(q->Params()[1]->Name, "Dd");
  EXPECT_NE(q->Text().find("\":\""), std::string::npos);
  // Values of parameters that keep their names survive a change of the text.
  q->ParamByName("A")->SetAsInteger(5);
  q->SetSQLText("insert into t values (:A, :B)");
  ASSERT_EQ(q->ParamCount(), 2);
  EXPECT_EQ(q->ParamByName("A")->AsInteger(), 5);
  EXPECT_TRUE(q->ParamByName("B")->IsNull());
  // Without ParamCheck the text is taken as it is and Params stay.
  q->SetParamCheck(false);
  q->SetSQLText("select :X from t");
  EXPECT_EQ(q->ParamCount(), 2);
}

TEST_F(QueryComponentTest, ExecSQLRunsTheScriptAndReportsRowsAffected) {
  auto q = NewQuery("CREATE TABLE t (a INTEGER, b VARCHAR(10))");
  EXPECT_EQ(q->RowsAffected(), -1);
  q->ExecSQL();
  EXPECT_FALSE(q->Prepared());
  q->SetSQLText("INSERT INTO t VALUES (:a, :b), (:a + 1, 'two')");
  q->ParamByName("a")->SetAsInteger(10);
  q->ParamByName("b")->SetAsString("ten");
  q->ExecSQL();
  EXPECT_EQ(q->RowsAffected(), 2);
  EXPECT_FALSE(q->Active());
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"10|ten", "11|two"}));
  q->Prepare();
  EXPECT_TRUE(q->Prepared());
  // A prepared query keeps its processor between runs, and each run takes the parameters'
  // values of the moment.
  for (int a : {20, 30}) {
    q->ParamByName("a")->SetAsInteger(a);
    q->ExecSQL();
    EXPECT_TRUE(q->Prepared());
    EXPECT_EQ(q->RowsAffected(), 2);
  }
  q->UnPrepare();
  EXPECT_EQ(q->RowsAffected(), 2);
  EXPECT_EQ(Rows("t"),
            (std::vector<std::string>{"10|ten", "11|two", "20|ten", "21|two", "30|ten", "31|two"}));
}

// A prepared SELECT stays prepared through Close; each Open runs the parsed statement again
// with the parameters' values of the moment and sees the table's current records.
TEST_F(QueryComponentTest, PreparedSelectRunsAgainWithEachOpen) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(10));"
      "INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  auto column = [](TZDBQuery& q) {
    std::string out;
    for (q.First(); !q.Eof(); q.Next()) out += (out.empty() ? "" : ",") + q.Fields()[0]->AsString();
    return out;
  };
  struct Case {
    const char* sql;
    std::vector<std::pair<int, std::string>> runs;  // parameter value, rows
  };
  const std::vector<Case> cases = {
      {"SELECT b FROM t WHERE a = :p", {{1, "one"}, {3, "three"}, {2, "two"}, {9, ""}}},
      {"SELECT b FROM t WHERE a > :p ORDER BY b DESC", {{1, "two,three"}, {0, "two,three,one"}}},
      // The parameter inside a subquery: the statement is parsed again for each run.
      {"SELECT b FROM t WHERE a = (SELECT MAX(a) FROM t WHERE a < :p)", {{3, "two"}, {2, "one"}}},
      {"SELECT a + :p FROM t WHERE a = 1", {{10, "11"}, {20, "21"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto q = NewQuery(c.sql);
    q->Prepare();
    for (const auto& [value, rows] : c.runs) {
      q->ParamByName("p")->SetAsInteger(value);
      q->Open();
      EXPECT_EQ(column(*q), rows) << value;
      q->Close();
      EXPECT_TRUE(q->Prepared());
    }
    q->UnPrepare();
    EXPECT_FALSE(q->Prepared());
  }
  // Records added by another statement between runs are seen.
  auto q = NewQuery("SELECT b FROM t WHERE a >= :p");
  q->Prepare();
  q->ParamByName("p")->SetAsInteger(3);
  q->Open();
  EXPECT_EQ(column(*q), "three");
  q->Close();
  Run("INSERT INTO t VALUES (4, 'four')");
  q->ParamByName("p")->SetAsInteger(3);
  q->Open();
  EXPECT_EQ(column(*q), "three,four");
  q->Close();
  // Its tables can still be changed and dropped by other statements while it stays prepared.
  Run("ALTER TABLE t ADD (c INTEGER DEFAULT 5)");
  q->Open();
  EXPECT_EQ(column(*q), "three,four");
  q->Close();
  Run("DROP TABLE t");
  EXPECT_NE(CodeOf([&] { q->Open(); }), 0);
  EXPECT_TRUE(q->Prepared());
}

TEST_F(QueryComponentTest, BlobParametersAndFieldsKeepEveryByte) {
  auto q = NewQuery("CREATE TABLE b (id INTEGER, data BLOB, pic GRAPHIC)");
  q->ExecSQL();
  const std::string bytes("a\0b", 3);
  q->SetSQLText("INSERT INTO b VALUES (1, :d, :g)");
  q->ParamByName("d")->SetAsBlob(bytes);
  q->ParamByName("g")->SetAsBlob(bytes);
  q->ParamByName("g")->DataType = ftGraphic;
  q->ExecSQL();
  q->SetSQLText("SELECT data, pic FROM b WHERE id = 1");
  q->Open();
  EXPECT_EQ(q->FieldByName("data")->AsString(), bytes);
  EXPECT_EQ(q->FieldByName("pic")->AsString(), bytes);
}

TEST_F(QueryComponentTest, RowsAffectedWhilePreparedIsTheProcessorsCount) {
  auto q = NewQuery("CREATE TABLE t (a INTEGER)");
  q->ExecSQL();
  q->SetSQLText("INSERT INTO t VALUES (1), (2); SELECT a FROM t");
  q->Open();
  EXPECT_TRUE(q->Prepared());
  EXPECT_EQ(q->RowsAffected(), 2);
  q->Close();
  EXPECT_EQ(q->RowsAffected(), -1);
}

TEST_F(QueryComponentTest, RunningWithoutSQL) {
  auto q = NewQuery("");
  EXPECT_EQ(CodeOf([&] { q->ExecSQL(); }), 20034);
  EXPECT_EQ(CodeOf([&] { q->Open(); }), 20034);
  EXPECT_EQ(CodeOf([&] { q->Prepare(); }), 30142);
  EXPECT_FALSE(q->Prepared());
  // A one-character statement passes both checks and is refused by the processor.
  q->SetSQLText("x");
  EXPECT_EQ(CodeOf([&] { q->ExecSQL(); }), 30154);
  // The hold taken for running is let go after a failure.
  EXPECT_FALSE(q->HoldsDatabase(2));
}

TEST_F(QueryComponentTest, OpenOfAStatementWithoutRowsRunsItAndFails) {
  Run("CREATE TABLE t (a INTEGER)");
  auto q = NewQuery("INSERT INTO t VALUES (1)");
  EXPECT_EQ(CodeOf([&] { q->Open(); }), 20713);
  EXPECT_FALSE(q->Active());
  EXPECT_EQ(Rows("t").size(), 1u);
  EXPECT_FALSE(q->HoldsDatabase(kDBFlagOpen));
}

TEST_F(QueryComponentTest, ParametersComeFromTheDataSource) {
  Run("CREATE TABLE m (a INTEGER); CREATE TABLE t (a INTEGER, b VARCHAR(5));"
      "INSERT INTO m VALUES (41)");
  auto master = OpenTable("m");
  TDataSource source;
  source.SetDataSet(master.get());
  auto q = NewQuery("INSERT INTO t VALUES (:a, 'm')");
  q->SetDataSource(&source);
  q->ExecSQL();
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"41|m"}));
  std::vector<TField*> masters, details;
  q->GetDetailLinkFields(masters, details);
  ASSERT_EQ(masters.size(), 1u);
  EXPECT_EQ(masters[0]->FieldName(), "a");
  // A parameter bound by the caller keeps its own value.
  q->ParamByName("a")->SetAsInteger(7);
  q->ExecSQL();
  EXPECT_EQ(Rows("t").size(), 2u);
  EXPECT_EQ(Rows("t")[1], "7|m");
  q->SetDataSource(nullptr);
}

TEST_F(QueryComponentTest, OpenShowsTheRowsOfTheLastStatement) {
  Run("CREATE TABLE ordaTB (Fornitore VARCHAR(20), Prezzo INTEGER);"
      "INSERT INTO ordaTB VALUES ('Rossi', 10), ('Bianchi', 20), ('Rossi', 30)");
  auto q = NewQuery("select * from ordaTB where Prezzo > :p");
  q->ParamByName("p")->SetAsInteger(15);
  q->Open();
  EXPECT_EQ(q->RecordCount(), 2);
  EXPECT_EQ(q->FieldByName("Fornitore")->AsString(), "Bianchi");
  // The result is read-only: editing is refused.
  EXPECT_FALSE(q->CanModify());
  EXPECT_ANY_THROW(q->Edit());
  q->Close();
  EXPECT_FALSE(q->Prepared());
  // ExecSQL of a SELECT leaves the query closed; Open then shows the rows.
  q->SetSQLText("SELECT DISTINCT Fornitore FROM ordaTB");
  q->ExecSQL();
  EXPECT_FALSE(q->Active());
  q->Open();
  EXPECT_EQ(q->RecordCount(), 2);
  EXPECT_EQ(q->FieldCount(), 1);
}

TEST_F(QueryComponentTest, ALiveResultEditsTheStoredTable) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(5)); CREATE TABLE u (a INTEGER);"
      "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c'); INSERT INTO u VALUES (2)");
  auto q = NewQuery("SELECT a, b FROM t WHERE a > 1");
  q->SetRequestLive(true);
  q->Open();
  ASSERT_TRUE(q->CanModify());
  ASSERT_EQ(q->RecordCount(), 2);
  // Edit the first record shown (a = 2), append one, delete the one with a = 3.
  q->First();
  q->Edit();
  q->FieldByName("b")->SetAsString("B");
  q->Post();
  q->Append();
  q->FieldByName("a")->SetAsInteger(7);
  q->FieldByName("b")->SetAsString("g");
  q->Post();
  ASSERT_TRUE(q->Locate("a", {Variant::FromInteger(3)}, 0));
  q->Delete();
  q->Close();
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|a", "2|B", "7|g"}));
  // A result the engine has to compute (a join, an expression, grouping) stays read-only even
  // when a live one is asked for.
  for (const char* sql : {"SELECT t.a, b FROM t, u WHERE t.a = u.a", "SELECT a + 1 FROM t",
                          "SELECT b, COUNT(*) FROM t GROUP BY b"}) {
    q->SetSQLText(sql);
    q->Open();
    EXPECT_FALSE(q->CanModify()) << sql;
    EXPECT_ANY_THROW(q->Edit()) << sql;
    EXPECT_ANY_THROW(q->Append()) << sql;
    EXPECT_ANY_THROW(q->Delete()) << sql;
    q->Close();
  }
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|a", "2|B", "7|g"}));
}

TEST_F(QueryComponentTest, RefreshRunsTheSelectAgainButNotTheStatementsBeforeIt) {
  Run("CREATE TABLE t (a INTEGER); CREATE TABLE log (n INTEGER)");
  auto q = NewQuery("INSERT INTO log VALUES (1); SELECT * FROM t");
  q->Open();
  EXPECT_EQ(q->RecordCount(), 0);
  EXPECT_EQ(Rows("log").size(), 1u);
  Run("INSERT INTO t VALUES (5)");
  q->Refresh();
  EXPECT_TRUE(q->Active());
  EXPECT_EQ(q->RecordCount(), 1);
  EXPECT_EQ(Rows("log").size(), 1u);  // the INSERT before the SELECT did not run again
}

TEST_F(QueryComponentTest, TheMasterMovingReopensTheQuery) {
  Run("CREATE TABLE m (a INTEGER); CREATE TABLE d (a INTEGER, v VARCHAR(5));"
      "INSERT INTO m VALUES (1), (2);"
      "INSERT INTO d VALUES (1, 'x'), (2, 'y'), (2, 'z')");
  auto master = OpenTable("m");
  TDataSource source;
  source.SetDataSet(master.get());
  auto q = NewQuery("SELECT v FROM d WHERE a = :a");
  q->SetDataSource(&source);
  master->First();
  q->Open();
  EXPECT_EQ(q->RecordCount(), 1);
  master->Next();
  EXPECT_TRUE(q->Active());
  EXPECT_EQ(q->RecordCount(), 2);
  q->Close();
  q->SetDataSource(nullptr);
}

}  // namespace
}  // namespace veltra::query_test
