// The SQL processor: scripts of several statements, dispatch by the first words and its
// errors, summed RowsAffected, a failing middle statement, parameters.
#include "engine/query/sql_processor.h"

#include <cstdlib>

#include "engine/core/variant.h"
#include "query_fixture.h"

namespace veltra::query_test {
namespace {

using ProcessorTest = StatementTest;

TEST_F(ProcessorTest, DispatchErrorsCarryTheirCodes) {
  struct Case {
    const char* sql;
    int code;
  } cases[] = {
      {"", 30145},
      {"/* nothing */", 30145},
      {"  -- only a comment", 30145},
      {"GRANT ALL", 30153},
      {"123", 30154},
      {"'text'", 30154},
      {"CREATE VIEW v", 30147},
      {"CREATE", 30148},
      {"DROP", 30150},
      {"DROP VIEW v", 30149},
      {"ALTER", 30152},
      {"ALTER INDEX x", 30151},
      {"RENAME", 30353},
  };
  for (const Case& c : cases) EXPECT_EQ(RunCode(c.sql), c.code) << c.sql;
}

TEST_F(ProcessorTest, SumsRowsAffectedOverAScript) {
  EXPECT_EQ(Run("CREATE TABLE t (a INTEGER, b VARCHAR(10));"
                "INSERT INTO t VALUES (1, 'x'), (2, 'y');"
                "INSERT INTO t (b, a) VALUES ('z', 3)"),
            3);
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|x", "2|y", "3|z"}));
  EXPECT_EQ(processor_->LastCommand()->GetResultCursor(), nullptr);  // no rows from INSERT
}

TEST_F(ProcessorTest, AFailingStatementStopsTheScriptAndKeepsEarlierOnes) {
  Run("CREATE TABLE t (a INTEGER)");
  EXPECT_NE(RunCode("INSERT INTO t VALUES (1); INSERT INTO nosuch VALUES (2); "
                    "INSERT INTO t VALUES (3)"),
            0);
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1"}));
}

TEST_F(ProcessorTest, LexicalAndParameterErrorsComeBeforeAnyStatementRuns) {
  Run("CREATE TABLE t (a INTEGER)");
  // The unknown parameter of the second statement stops the script before the first runs.
  EXPECT_NE(RunCode("INSERT INTO t VALUES (1); INSERT INTO t VALUES (:missing)"), 0);
  EXPECT_TRUE(Rows("t").empty());
}

TEST_F(ProcessorTest, ParametersBindByNameAndPosition) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(10))");
  TZDBLocalSQLProcessor p(Context());
  TZDBSQLParam* a = p.SQLParams().AddCreated();
  a->SetName("A");
  a->Clear(bftSignedInt32);
  a->SetAsInt64(7);
  TZDBSQLParam* b = p.SQLParams().AddCreated();
  b->SetName("B");
  b->Clear(bftVarchar);
  b->SetAsAnsiString("seven");
  p.PrepareStatement("INSERT INTO t (b, a) VALUES (:B, :A)");
  p.ExecuteQuery();
  EXPECT_EQ(p.RowsAffected(), 1);
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"7|seven"}));
}

TEST_F(ProcessorTest, ARepeatedStatementTakesEachRunsParameterValues) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(10), d DATE); CREATE TABLE u (a INTEGER)");
  TZDBLocalSQLProcessor p(Context());
  TZDBSQLParam* a = p.SQLParams().AddCreated();
  a->SetName("a");
  TZDBSQLParam* b = p.SQLParams().AddCreated();
  b->SetName("b");
  TZDBSQLParam* d = p.SQLParams().AddCreated();
  d->SetName("d");
  p.PrepareStatement("INSERT INTO t VALUES (:a * 2, :b, :d)");
  // A change of type or nullness parses the statement again; the others reuse the parse.
  auto set = [](TZDBSQLParam* param, TZDBBaseFieldType type, const char* text) {
    param->Clear(type);
    if (text != nullptr && type == bftDouble)
      param->SetAsDouble(std::atof(text));
    else if (text != nullptr)
      param->SetAsAnsiString(text);
  };
  struct Run {
    TZDBBaseFieldType a_type;
    const char* a;
    const char* b;
    const char* d;
  } runs[] = {{bftSignedInt32, "1", "x", "01/02/2020"},
              {bftSignedInt32, "2", "y", "03/04/2021"},
              {bftSignedInt32, nullptr, "z", nullptr},
              {bftDouble, "2.5", nullptr, "05/06/2022"},
              {bftSignedInt32, "4", "w", "07/08/2023"}};
  for (const Run& r : runs) {
    set(a, r.a_type, r.a);
    set(b, bftVarchar, r.b);
    set(d, bftDate, r.d);
    p.ExecuteQuery();
    EXPECT_EQ(p.RowsAffected(), 1);
  }
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"2|x|01/02/2020", "4|y|03/04/2021", "NULL|z|NULL",
                                                 "5|NULL|05/06/2022", "8|w|07/08/2023"}));
  // UPDATE and DELETE run again with new values in SET and WHERE.
  p.PrepareStatement("UPDATE t SET b = :b WHERE a >= :a");
  for (const char* lo : {"8", "4"}) {
    set(a, bftSignedInt32, lo);
    set(b, bftVarchar, lo);
    p.ExecuteQuery();
  }
  EXPECT_EQ(p.RowsAffected(), 3);
  EXPECT_EQ(Column("SELECT b FROM t WHERE a IS NOT NULL ORDER BY a"), "x,4,4,4");
  p.PrepareStatement("DELETE FROM t WHERE a < :a");
  for (const char* lo : {"3", "5"}) {
    set(a, bftSignedInt32, lo);
    p.ExecuteQuery();
    EXPECT_EQ(p.RowsAffected(), 1) << lo;
  }
  // A parameter naming the table is read once per parse: a new name is a new target.
  p.PrepareStatement("INSERT INTO :b (a) VALUES (:a)");
  for (const char* table : {"t", "u"}) {
    set(b, bftVarchar, table);
    set(a, bftSignedInt32, "9");
    p.ExecuteQuery();
  }
  EXPECT_EQ(Column("SELECT a FROM u"), "9");
  EXPECT_EQ(Column("SELECT COUNT(*) FROM t WHERE a = 9"), "1");
  // Statements with subqueries beside their parameters run again as well.
  p.PrepareStatement(
      "UPDATE t SET b = (SELECT MAX(a) FROM u) WHERE a = :a AND EXISTS (SELECT * FROM u)");
  for (const char* v : {"8", "9"}) {
    set(a, bftSignedInt32, v);
    p.ExecuteQuery();
    EXPECT_EQ(p.RowsAffected(), 1) << v;
  }
  p.PrepareStatement("DELETE FROM t WHERE a = :a AND a IN (SELECT a FROM u)");
  for (const char* v : {"8", "9"}) {
    set(a, bftSignedInt32, v);
    p.ExecuteQuery();
    EXPECT_EQ(p.RowsAffected(), v[0] == '9' ? 1 : 0) << v;
  }
  EXPECT_EQ(Column("SELECT b FROM t ORDER BY a"), "z,4,9");
}

TEST_F(ProcessorTest, ARepeatedStatementFindsParametersRenamedOrAddedBetweenRuns) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER)");
  TZDBLocalSQLProcessor p(Context());
  auto add = [&p](const char* name, int64_t value) {
    TZDBSQLParam* param = p.SQLParams().AddCreated();
    param->SetName(name);
    param->Clear(bftSignedInt32);
    param->SetAsInt64(value);
    return param;
  };
  TZDBSQLParam* first = add("w", 1);
  TZDBSQLParam* second = add("x", 2);
  TZDBSQLParam* third = add("y", 3);
  p.PrepareStatement("INSERT INTO t VALUES (:x, :y)");
  p.ExecuteQuery();
  p.ExecuteQuery();
  // A parameter earlier in the list that takes a bound name wins over the later one.
  first->SetName("y");
  p.ExecuteQuery();
  // Swapped names: each binding now finds the other parameter.
  first->SetName("w");
  second->SetName("y");
  third->SetName("x");
  p.ExecuteQuery();
  // A list emptied and filled again: the new parameters are read, the freed ones never.
  p.SQLParams().Clear();
  add("y", 5);
  add("x", 6);
  p.ExecuteQuery();
  p.ExecuteQuery();
  // A parameter gone between runs is an error, as on the first run.
  p.SQLParams().Clear();
  add("x", 7);
  EXPECT_NE(CodeOf([&] { p.ExecuteQuery(); }), 0);
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"2|3", "2|3", "2|1", "3|2", "6|5", "6|5"}));
}

TEST_F(ProcessorTest, ARepeatedInsertReadsLastAutoIncAgainOnEveryRun) {
  Run("CREATE TABLE n (id AUTOINC, v INTEGER); CREATE TABLE log (last INTEGER, v INTEGER)");
  TZDBLocalSQLProcessor p(Context());
  TZDBSQLParam* v = p.SQLParams().AddCreated();
  v->SetName("v");
  TZDBLocalSQLProcessor q(Context());
  q.SQLParams().AddCreated()->SetName("v");
  q.PrepareStatement("INSERT INTO n (v) VALUES (:v)");
  p.PrepareStatement("INSERT INTO log VALUES (LASTAUTOINC(n, id), :v)");
  for (int i = 1; i <= 3; ++i) {
    q.SQLParams().GetValue(0)->Clear(bftSignedInt32);
    q.SQLParams().GetValue(0)->SetAsInt64(i);
    q.ExecuteQuery();
    v->Clear(bftSignedInt32);
    v->SetAsInt64(i);
    p.ExecuteQuery();
  }
  EXPECT_EQ(Rows("log"), (std::vector<std::string>{"1|1", "2|2", "3|3"}));
}

TEST_F(ProcessorTest, KeptTablesServeRepeatedRunsAndYieldToDataDefinition) {
  Run("CREATE TABLE t (a INTEGER, PRIMARY KEY (a))");
  TZDBLocalSQLProcessor p(Context());
  p.SetKeepTables(true);
  TZDBSQLParam* a = p.SQLParams().AddCreated();
  a->SetName("a");
  p.PrepareStatement("INSERT INTO t VALUES (:a)");
  // The duplicate (the second 2) fails and leaves the kept table usable.
  const std::pair<int, bool> runs[] = {{1, true}, {2, true}, {2, false}, {3, true}};
  for (const auto& [value, succeeds] : runs) {
    a->Clear(bftSignedInt32);
    a->SetAsInt64(value);
    EXPECT_EQ(CodeOf([&] { p.ExecuteQuery(); }) == 0, succeeds) << value;
  }
  p.PrepareStatement("UPDATE t SET a = a * 10 WHERE a > 1; DELETE FROM t WHERE a = 1");
  p.ExecuteQuery();
  EXPECT_EQ(p.RowsAffected(), 3);
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"20", "30"}));
  // Data definition closes the kept tables first.
  p.PrepareStatement("DROP TABLE t");
  p.ExecuteQuery();
  EXPECT_FALSE(db_->TableExists("t"));
}

// The tables a repeated SELECT reads stay open between runs: each run still sees the rows
// changed meanwhile and binds the parameters of the moment, no statement inherits the
// conditions of another that read the same table before it, and an INSERT's target is never a
// table kept read-only for a SELECT.
TEST_F(ProcessorTest, KeptTablesServeRepeatedSelectsAndSeeEveryChange) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(10), c BLOB); CREATE INDEX ia ON t (a);"
      "INSERT INTO t (a, b) VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  TZDBLocalSQLProcessor p(Context());
  p.SetKeepTables(true);
  TZDBSQLParam* param = p.SQLParams().AddCreated();
  param->SetName("k");
  auto column = [&](const std::string& sql, TZDBBaseFieldType type, const std::string& value) {
    p.PrepareStatement(sql);
    param->Clear(type);
    if (type == bftSignedInt32)
      param->SetAsInt64(std::atoi(value.c_str()));
    else
      param->SetAsAnsiString(value);
    p.OpenQuery();
    TZDBTable* rows = p.LastCommand()->GetResultDataset();
    std::string out;
    for (rows->First(); !rows->Eof(); rows->Next())
      out += (out.empty() ? "" : ",") + rows->Fields()[0]->AsString();
    return out;
  };
  // Through the index (a) and in stored order (b), each run after the last.
  const char* by_a = "select b from t where a = :k";
  const char* by_b = "select a from t where b = :k";
  for (auto [k, v] : {std::pair{"1", "one"}, {"2", "two"}, {"3", "three"}}) {
    EXPECT_EQ(column(by_a, bftSignedInt32, k), v);
    EXPECT_EQ(column(by_b, bftVarchar, v), k);
  }
  // Changed by another processor meanwhile.
  Run("INSERT INTO t (a, b) VALUES (4, 'four'); DELETE FROM t WHERE a = 2");
  EXPECT_EQ(column(by_a, bftSignedInt32, "4"), "four");
  EXPECT_EQ(column(by_a, bftSignedInt32, "2"), "");
  EXPECT_EQ(column(by_b, bftVarchar, "four"), "4");
  // The second statement reads the table the first one read with a condition (through the
  // cursor, as it reads a BLOB).
  EXPECT_EQ(column("select b from t where a = :k; select a, c from t", bftSignedInt32, "3"),
            "1,3,4");
  // A data change of the table a SELECT just read, then a read of the change.
  EXPECT_EQ(column("select a from t where a = :k; insert into t (a, b) values (:k + 10, 'x');"
                   "select a from t where b = 'x'",
                   bftSignedInt32, "3"),
            "13");
}

}  // namespace
}  // namespace veltra::query_test
