// A prepared query run again and again keeps its plan while only its parameters' values
// change: each run must give exactly what a fresh query with the same values gives, see rows
// changed in between, and see a table whose definition changed in between as it is now.
#include <functional>

#include "engine/components/kept_tables.h"
#include "engine/query/ao_table.h"
#include "engine/query/ao_top_row_count.h"
#include "engine/query/query.h"
#include "engine/query/sql_cursor_command.h"
#include "platform/data/field.h"
#include "platform/data/params.h"
#include "platform/text/date_utils.h"
#include "query_fixture.h"

namespace veltra::query_test {
namespace {

class PreparedPlanTest : public StatementTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    TZDBKeptTables::ReleaseAll();
    CreateTable();
  }
  void CreateTable() {
    Run("CREATE TABLE t (num INTEGER, name VARCHAR(10), d DATE, price FLOAT);"
        "CREATE INDEX inum ON t (num);"
        "INSERT INTO t VALUES (1, 'uno', '2020-01-05', 1.5), (2, 'due', '2020-02-10', 2.5),"
        "(3, 'tre', '2020-03-15', NULL), (4, NULL, '2020-04-20', 4.5), (5, 'cinque', NULL, 5.5),"
        "(3, 'tre bis', '2020-03-16', 3.5)");
  }
  void TearDown() override {
    TZDBKeptTables::ReleaseAll();
    StatementTest::TearDown();
  }
  // Opens the query, reads its rows as "v1|v2|...;" (NULL for nulls) and closes it.
  static std::string Read(TZDBQuery& q) {
    q.Open();
    std::string out;
    for (int i = 0; i < q.FieldCount(); ++i) out += (i == 0 ? "" : "|") + q.Fields()[i]->FieldName();
    out += ":";
    for (q.First(); !q.Eof(); q.Next()) {
      for (int i = 0; i < q.FieldCount(); ++i)
        out += (i == 0 ? "" : "|") +
               (q.Fields()[i]->IsNull() ? std::string("NULL") : q.Fields()[i]->AsString());
      out += ";";
    }
    q.Close();
    return out;
  }
  // The table operator of the prepared query's last run.
  static TZDBAOTable* TableOperator(TZDBQuery& q) {
    auto* command = dynamic_cast<TZDBSQLCursorCommand*>(q.StmtHandle()->LastCommand());
    if (command == nullptr) return nullptr;
    std::vector<TZDBAOTable*> tables;
    CollectTableOperators(const_cast<TZDBAO*>(command->Root()), tables);
    return tables.size() == 1 ? tables[0] : nullptr;
  }
  static const TZDBAO* Plan(TZDBQuery& q) {
    auto* command = dynamic_cast<TZDBSQLCursorCommand*>(q.StmtHandle()->LastCommand());
    return command == nullptr ? nullptr : command->Root();
  }
  using StatementTest::Run;
};

using Setter = std::function<void(TZDBQuery&)>;

Setter Int(const char* name, int32_t v) {
  return [=](TZDBQuery& q) {
    q.ParamByName(name)->DataType = ftInteger;
    q.ParamByName(name)->SetAsInteger(v);
  };
}
Setter Text(const char* name, const char* v) {
  return [=](TZDBQuery& q) {
    q.ParamByName(name)->DataType = ftString;
    q.ParamByName(name)->SetAsString(v);
  };
}
Setter Float(const char* name, double v) {
  return [=](TZDBQuery& q) {
    q.ParamByName(name)->DataType = ftFloat;
    q.ParamByName(name)->SetAsFloat(v);
  };
}
Setter Date(const char* name, int y, int m, int d) {
  return [=](TZDBQuery& q) {
    q.ParamByName(name)->DataType = ftDate;
    q.ParamByName(name)->SetAsDate(EncodeDate(y, m, d));
  };
}
Setter Null(const char* name, TFieldType type) {
  return [=](TZDBQuery& q) {
    q.ParamByName(name)->DataType = type;
    q.ParamByName(name)->Clear();
  };
}
Setter Both(Setter a, Setter b) {
  return [=](TZDBQuery& q) {
    a(q);
    b(q);
  };
}

// Each case runs one prepared query through its values in turn (keys found and missing, the
// same value twice, back to an earlier one) and compares every run with a fresh query.
TEST_F(PreparedPlanTest, RunsAgainGiveWhatAFreshQueryGives) {
  struct Case {
    const char* sql;
    std::vector<Setter> runs;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM t WHERE num = :k",
       {Int("k", 3), Int("k", 1), Int("k", 9), Int("k", 1), Int("k", 5)}},
      {"SELECT num, name FROM t WHERE name = :s",
       {Text("s", "due"), Text("s", "tre bis"), Text("s", "nessuno"), Text("s", "uno")}},
      {"SELECT num FROM t WHERE d = :d",
       {Date("d", 2020, 3, 15), Date("d", 2020, 4, 20), Date("d", 2021, 1, 1)}},
      {"SELECT num FROM t WHERE d >= :d",
       {Date("d", 2020, 3, 16), Date("d", 2020, 1, 1), Date("d", 2030, 1, 1)}},
      {"SELECT num, name FROM t WHERE num = :k OR name IS NULL",
       {Int("k", 2), Null("k", ftInteger), Int("k", 5), Null("k", ftInteger)}},
      {"SELECT num FROM t WHERE num = :k",
       {Int("k", 2), Text("k", "3"), Float("k", 4.0), Float("k", 4.5), Int("k", 1)}},
      {"SELECT num, price FROM t WHERE price > :p",
       {Float("p", 2.0), Int("p", 4), Float("p", 0.5), Null("p", ftFloat), Float("p", 5.0)}},
      {"SELECT num, name FROM t WHERE num BETWEEN :a AND :b",
       {Both(Int("a", 2), Int("b", 3)), Both(Int("a", 4), Int("b", 9)),
        Both(Int("a", 3), Int("b", 1)), Both(Int("a", 1), Int("b", 5))}},
      {"SELECT name FROM t WHERE num + 1 = :k + 1 AND name LIKE :pat",
       {Both(Int("k", 3), Text("pat", "tre%")), Both(Int("k", 3), Text("pat", "%bis")),
        Both(Int("k", 1), Text("pat", "u%"))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto prepared = NewQuery(c.sql);
    prepared->Prepare();
    for (size_t i = 0; i < c.runs.size(); ++i) {
      SCOPED_TRACE(i);
      c.runs[i](*prepared);
      auto fresh = NewQuery(c.sql);
      c.runs[i](*fresh);
      EXPECT_EQ(Read(*prepared), Read(*fresh));
    }
  }
}

// The values of the same types reuse the plan; a parameter that changes its type or becomes
// NULL is planned again.
TEST_F(PreparedPlanTest, OnlyNewValuesOfTheSameTypesKeepThePlan) {
  auto q = NewQuery("SELECT num FROM t WHERE num = :k");
  q->Prepare();
  Int("k", 1)(*q);
  EXPECT_EQ(Read(*q), "num:1;");
  const TZDBAO* first = Plan(*q);
  ASSERT_NE(first, nullptr);
  Int("k", 2)(*q);
  EXPECT_EQ(Read(*q), "num:2;");
  EXPECT_EQ(Plan(*q), first);
  Text("k", "3")(*q);
  EXPECT_EQ(Read(*q), "num:3;3;");
  const TZDBAO* retyped = Plan(*q);
  EXPECT_NE(retyped, first);
  Null("k", ftString)(*q);
  EXPECT_EQ(Read(*q), "num:");
}

// Rows inserted, changed and deleted between two runs are seen by the second.
TEST_F(PreparedPlanTest, RowsChangedBetweenRunsAreSeen) {
  auto q = NewQuery("SELECT num, name FROM t WHERE num = :k");
  q->Prepare();
  Int("k", 3)(*q);
  EXPECT_EQ(Read(*q), "num|name:3|tre;3|tre bis;");
  Run("INSERT INTO t (num, name) VALUES (3, 'tre ter')");
  EXPECT_EQ(Read(*q), "num|name:3|tre;3|tre bis;3|tre ter;");
  Run("UPDATE t SET name = 'TRE' WHERE name = 'tre'; DELETE FROM t WHERE name = 'tre bis'");
  EXPECT_EQ(Read(*q), "num|name:3|TRE;3|tre ter;");
  Int("k", 4)(*q);
  EXPECT_EQ(Read(*q), "num|name:4|NULL;");
}

// A kept plan whose table changed its definition between runs is built again: the next run
// shows the table's columns as they are, walks no index that is gone, and walks one that is
// new for the order.
TEST_F(PreparedPlanTest, DefinitionChangesBetweenRunsRebuildThePlan) {
  // Sorting streams past this bound, so that a plan that sorts is kept too.
  const size_t bound = TZDBAOSQLTopRowCount::MemoryBound();
  TZDBAOSQLTopRowCount::SetMemoryBound(16);
  struct Case {
    const char* sql;
    const char* change;
    const char* before;  // with :p = 5
    const char* after;
    int walks_index;  // after the change: 1 the read walks an index for the order, 0 not, -1 any
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM t WHERE price >= :p", "ALTER TABLE t ADD (extra INTEGER DEFAULT 7)",
       "num|name|d|price:5|cinque|NULL|5,5;", "num|name|d|price|extra:5|cinque|NULL|5,5|7;", -1},
      {"SELECT * FROM t WHERE price >= :p", "ALTER TABLE t DROP d",
       "num|name|d|price:5|cinque|NULL|5,5;", "num|name|price:5|cinque|5,5;", -1},
      {"SELECT * FROM t WHERE price >= :p",
       "DROP TABLE t; CREATE TABLE t (code VARCHAR(4), price FLOAT);"
       "INSERT INTO t VALUES ('x', 5), ('y', 6), ('z', 1)",
       "num|name|d|price:5|cinque|NULL|5,5;", "code|price:x|5;y|6;", -1},
      {"SELECT num, name FROM t WHERE price >= :p ORDER BY name", "CREATE INDEX iname ON t (name)",
       "num|name:5|cinque;", "num|name:5|cinque;", 1},
      {"SELECT num, name FROM t WHERE price >= :p ORDER BY name", "DROP INDEX t.iname",
       "num|name:5|cinque;", "num|name:5|cinque;", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    if (std::string(c.change).rfind("DROP INDEX", 0) == 0) Run("CREATE INDEX iname ON t (name)");
    auto q = NewQuery(c.sql);
    q->Prepare();
    Float("p", 5)(*q);
    EXPECT_EQ(Read(*q), c.before);
    Float("p", 2)(*q);
    Read(*q);
    EXPECT_EQ(RunCode(c.change), 0);
    Float("p", 5)(*q);
    EXPECT_EQ(Read(*q), c.after);
    if (c.walks_index >= 0) {
      ASSERT_NE(TableOperator(*q), nullptr);
      EXPECT_EQ(TableOperator(*q)->UsedIndex(), c.walks_index == 1);
    }
    // Every row from 2 on, as a fresh query gives them after the change.
    Float("p", 2)(*q);
    auto fresh = NewQuery(c.sql);
    Float("p", 2)(*fresh);
    EXPECT_EQ(Read(*q), Read(*fresh));
    q.reset();
    TZDBKeptTables::ReleaseAll();
    processor_.reset();
    RunCode("DROP TABLE t");
    CreateTable();
  }
  TZDBAOSQLTopRowCount::SetMemoryBound(bound);
}

// A prepared query reopened on a result of the same columns keeps the fields it made for the
// last opening; a change of the result's columns makes them again, and unpreparing (or closing
// a query that is not prepared) frees them.
TEST_F(PreparedPlanTest, FieldsAreKeptWhileTheResultKeepsItsColumns) {
  auto q = NewQuery("SELECT * FROM t WHERE num = :k");
  q->Prepare();
  Int("k", 1)(*q);
  q->Open();
  ASSERT_EQ(q->FieldCount(), 4);
  const TField* first = q->Fields()[1];
  q->Close();
  Int("k", 2)(*q);
  q->Open();
  EXPECT_EQ(q->Fields()[1], first);
  EXPECT_EQ(q->Fields()[1]->AsString(), "due");
  q->Close();
  EXPECT_EQ(RunCode("ALTER TABLE t DROP d"), 0);
  EXPECT_EQ(Read(*q), "num|name|price:2|due|2,5;");
  q->UnPrepare();
  EXPECT_EQ(q->FieldCount(), 0);
  auto plain = NewQuery("SELECT num FROM t WHERE num = 2");
  EXPECT_EQ(Read(*plain), "num:2;");
  EXPECT_EQ(plain->FieldCount(), 0);
}

}  // namespace
}  // namespace veltra::query_test
