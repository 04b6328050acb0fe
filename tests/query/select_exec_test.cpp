// Running SELECT statements over tables made through table components: scans and filters,
// ordering, DISTINCT, TOP, grouping, derived tables, INTO, streaming and sorting through runs.
// Joins, set operations and subqueries are cases of tests/query/cases/select_ledger_pairs.test.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/query/ao_top_row_count.h"
#include "engine/query/ao_sort_runs.h"
#include "engine/query/sql_processor.h"
#include "select_fixture.h"

namespace veltra::select_test {
namespace {

class SelectExec : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    MakeTable("t1", {{"x", aftInteger}, {"y", aftInteger}, {"s", aftString, 10}},
              {{"1", "10", "a"},
               {"2", "10", "b"},
               {"3", "20", "c"},
               {"4", "20", "NULL"},
               {"NULL", "30", "d"}});
    MakeTable("t2", {{"y", aftInteger}, {"name", aftString, 10}},
              {{"10", "ten"}, {"20", "twenty"}, {"40", "forty"}, {"NULL", "none"}});
  }

  // Table "many" of 10,000 rows in one transaction: k is the row number 0..9999, s the text
  // `s_of(k)` gives (null when it gives none), g is k % 7.
  void MakeMany(const std::function<std::optional<std::string>(int)>& s_of) {
    MakeTable("many", {{"k", aftInteger}, {"s", aftString, 12}, {"g", aftInteger}}, {});
    TZDBTable t;
    t.SetDatabaseName("QDB");
    t.SetTableName("many");
    t.Open();
    db_->StartTransaction();
    TZDBVariant v;
    for (int i = 0; i < 10000; ++i) {
      t.Append();
      v.Clear(bftSignedInt32);
      v.SetAsInteger(i);
      t.SetFieldValue(v, 0, false);
      if (const std::optional<std::string> text = s_of(i)) {
        v.Clear(bftVarchar);
        v.SetAsAnsiString(*text);
        t.SetFieldValue(v, 1, false);
      }
      v.Clear(bftSignedInt32);
      v.SetAsInteger(i % 7);
      t.SetFieldValue(v, 2, false);
      t.Post();
    }
    db_->Commit();
    t.Close();
  }
};

TEST_F(SelectExec, ScanFilterAndOrder) {
  EXPECT_EQ(Query("SELECT x FROM t1 WHERE y = 20 ORDER BY x DESC"), (Rows{{"4"}, {"3"}}));
  EXPECT_EQ(Query("SELECT x, s FROM t1 WHERE s LIKE 'b%' OR x > 3 ORDER BY 1"),
            (Rows{{"2", "b"}, {"4", "NULL"}}));
  // NULL sorts first.
  EXPECT_EQ(Query("SELECT x FROM t1 ORDER BY x"), (Rows{{"NULL"}, {"1"}, {"2"}, {"3"}, {"4"}}));
  EXPECT_EQ(Query("SELECT * FROM t1 ORDER BY y DESC, x").front(),
            (std::vector<std::string>{"NULL", "30", "d"}));
  // A column not in the select list may still order the rows.
  EXPECT_EQ(Query("SELECT s FROM t1 WHERE x < 4 ORDER BY x DESC"), (Rows{{"c"}, {"b"}, {"a"}}));
  EXPECT_EQ(Code("SELECT x FROM t1 ORDER BY 2"), 20243);
  EXPECT_EQ(Code("SELECT x FROM t1 ORDER BY nothing"), 30195);
  EXPECT_EQ(Code("SELECT nothing FROM t1"), 10305);
  EXPECT_EQ(Code("SELECT x FROM t1 WHERE nothing = 1"), 30144);
  EXPECT_EQ(Code("SELECT x FROM missing"), 10303);
}

// Several conditions on one indexed column, whatever their order: the index range they
// narrow to gives the rows the same table without an index gives. (BETWEEN next to an
// equality once left a range from the equality to BETWEEN's upper end.)
TEST_F(SelectExec, ConditionsOnOneIndexedColumnNarrowToTheirCommonRange) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 300; ++i)
    rows.push_back({std::to_string(i), i % 9 == 4 ? "NULL" : std::to_string(i % 61 - 3)});
  MakeTable("plain", {{"k", aftInteger}, {"b", aftInteger}}, rows);
  MakeTable("indexed", {{"k", aftInteger}, {"b", aftInteger}}, rows, {{"ib", "b"}});
  const char* conditions[] = {
      "b BETWEEN -3 AND 3 AND b = 1",  "b = 1 AND b BETWEEN -3 AND 3",
      "b >= -2 AND b <= 2 AND b = 2",  "b = 0 AND b < 3 AND b > -3",
      "b > -3 AND b = -2 AND b < 3",   "b BETWEEN 0 AND 2 AND b BETWEEN 1 AND 3",
      "b >= 1 AND b = 1 AND b <= 1",   "b BETWEEN -1 AND 1 AND b > 0 AND b < 3",
      "b < 2 AND b = 1 AND b >= 1",    "b BETWEEN -3 AND 3 AND b = 5",
  };
  for (const char* c : conditions) {
    SCOPED_TRACE(c);
    const Rows want = Query(std::string("SELECT k FROM plain WHERE ") + c + " ORDER BY k");
    EXPECT_EQ(Query(std::string("SELECT k FROM indexed WHERE ") + c + " ORDER BY k"), want);
  }
}

TEST_F(SelectExec, DistinctAndTop) {
  EXPECT_EQ(Query("SELECT DISTINCT y FROM t1 ORDER BY y"), (Rows{{"10"}, {"20"}, {"30"}}));
  EXPECT_EQ(Query("SELECT TOP 2 x FROM t1 ORDER BY x DESC"), (Rows{{"4"}, {"3"}}));
  // TOP n, m: n rows from the m-th on.
  EXPECT_EQ(Query("SELECT TOP 3, 2 x FROM t1 ORDER BY x"), (Rows{{"1"}, {"2"}, {"3"}}));
  EXPECT_EQ(Query("SELECT TOP 0 x FROM t1").size(), 0u);
  EXPECT_EQ(Query("SELECT TOP 2 * FROM t1").size(), 2u);
}

TEST_F(SelectExec, GroupingAndAggregates) {
  EXPECT_EQ(Query("SELECT y, COUNT(*), SUM(x), MIN(s) FROM t1 GROUP BY y ORDER BY y"),
            (Rows{{"10", "2", "3", "a"}, {"20", "2", "7", "c"}, {"30", "1", "NULL", "d"}}));
  EXPECT_EQ(Query("SELECT y FROM t1 GROUP BY y HAVING COUNT(x) > 1 ORDER BY y"),
            (Rows{{"10"}, {"20"}}));
  EXPECT_EQ(Query("SELECT COUNT(*), COUNT(x), AVG(x) FROM t1"), (Rows{{"5", "4", "2.5"}}));
  EXPECT_EQ(Query("SELECT COUNT(*), SUM(x) FROM t1 WHERE x > 100"), (Rows{{"0", "NULL"}}));
  // NULLs form one group.
  EXPECT_EQ(Query("SELECT s, COUNT(*) FROM t1 GROUP BY s ORDER BY s").front(),
            (std::vector<std::string>{"NULL", "1"}));
  EXPECT_EQ(Code("SELECT x FROM t1 GROUP BY y"), 10342);
  EXPECT_EQ(Code("SELECT x + 1 FROM t1 GROUP BY y"), 20269);
  EXPECT_EQ(Code("SELECT x FROM t1 WHERE COUNT(*) > 1"), 30144);
  EXPECT_EQ(Code("SELECT y FROM t1 GROUP BY nothing"), 20245);
}

TEST_F(SelectExec, SumOfLargeIntegersDoesNotWrap) {
  MakeTable("big", {{"v", aftInteger}}, {{"2000000000"}, {"2000000000"}, {"2000000000"}});
  EXPECT_EQ(Query("SELECT SUM(v) FROM big"), (Rows{{"6000000000"}}));
}

TEST_F(SelectExec, DerivedTablesAndInto) {
  EXPECT_EQ(Query("SELECT d.n FROM (SELECT COUNT(*) AS n FROM t1) d"), (Rows{{"5"}}));
  EXPECT_EQ(Query("SELECT m FROM (SELECT y, MAX(x) m FROM t1 GROUP BY y) g WHERE g.y = 20"),
            (Rows{{"4"}}));
  Query("SELECT x, s INTO copy FROM t1 WHERE x < 3");
  EXPECT_EQ(last_->RowsAffected, 2);
  EXPECT_EQ(Query("SELECT * FROM copy ORDER BY x"), (Rows{{"1", "a"}, {"2", "b"}}));
  // Without IMMEDIATE the statement's result is a temporary copy, the target a table of its
  // own; with IMMEDIATE the target itself is the result.
  Query("SELECT x INTO copy2 FROM t1 WHERE y = 20");
  EXPECT_TRUE(last_->GetResultDataset()->Temporary());
  EXPECT_NE(last_->GetResultDataset()->TableName(), "copy2");
  Query("SELECT x INTO MEMORY IMMEDIATE mcopy FROM t1 WHERE y = 10 ORDER BY x");
  EXPECT_EQ(last_->RowsAffected, 2);
  EXPECT_FALSE(last_->GetResultDataset()->Temporary());
  EXPECT_EQ(last_->GetResultDataset()->TableName(), "mcopy");
  EXPECT_EQ(last_->GetResultDataset()->DatabaseName(), "MEMORY");
  last_.reset();
  EXPECT_EQ(Query("SELECT x FROM copy2 ORDER BY x"), (Rows{{"3"}, {"4"}}));
  EXPECT_EQ(Query("SELECT x FROM MEMORY mcopy ORDER BY x"), (Rows{{"1"}, {"2"}}));
  last_.reset();
  TZDBTable in_memory;
  in_memory.SetDatabaseName("MEMORY");
  in_memory.SetTableName("mcopy");
  in_memory.DeleteTable();  // the in-memory database outlives the test
  // An existing target is refused and left as it was.
  EXPECT_EQ(Code("SELECT s INTO copy2 FROM t1"), 10403);
  EXPECT_EQ(Query("SELECT * FROM copy2 ORDER BY x"), (Rows{{"3"}, {"4"}}));
}

TEST_F(SelectExec, LastAutoIncReadsTheTablesLastValue) {
  MakeTable("auto", {{"id", aftAutoInc}, {"v", aftString, 5}},
            {{"NULL", "a"}, {"NULL", "b"}, {"NULL", "c"}});
  EXPECT_EQ(Query("SELECT LASTAUTOINC(auto, id) FROM t2 WHERE y = 10"), (Rows{{"3"}}));
  EXPECT_EQ(Query("SELECT x FROM t1 WHERE x < LASTAUTOINC(auto, id) - 1 ORDER BY x"),
            (Rows{{"1"}}));
  EXPECT_EQ(Query("SELECT v FROM auto WHERE id = LASTAUTOINC(auto, ID)"), (Rows{{"c"}}));
  // A table without autoincrement values reads 0.
  EXPECT_EQ(Query("SELECT LASTAUTOINC(t1, x) FROM t2 WHERE y = 10"), (Rows{{"0"}}));
  EXPECT_EQ(Code("SELECT LASTAUTOINC(auto, nothing) FROM t2"), 30337);
  EXPECT_EQ(Code("SELECT LASTAUTOINC(auto id) FROM t2"), 30334);
  EXPECT_EQ(Code("SELECT LASTAUTOINC(auto, id, 1) FROM t2"), 30089);
  EXPECT_EQ(Code("SELECT LASTAUTOINC auto FROM t2"), 30086);
  EXPECT_EQ(Code("SELECT LASTAUTOINC(missing, id) FROM t2"), 10303);
}

TEST_F(SelectExec, LastAutoIncInInsertedValues) {
  MakeTable("auto", {{"id", aftAutoInc}, {"v", aftString, 5}}, {{"NULL", "a"}, {"NULL", "b"}});
  MakeTable("refs", {{"ref", aftInteger}}, {});
  TZDBSQLQueryContext context;
  context.Database = db_.get();
  TZDBLocalSQLProcessor p(context);
  p.PrepareStatement("INSERT INTO refs VALUES (LASTAUTOINC(auto, id) * 10)");
  p.ExecuteQuery();
  EXPECT_EQ(Query("SELECT ref FROM refs"), (Rows{{"20"}}));
}

// A plain read of one table streams into its result a batch at a time: the rows across batch
// boundaries are the same as those a materialised plan of the same statement gives.
TEST_F(SelectExec, StreamedReadsGiveEveryRowOnce) {
  MakeMany([](int i) { return std::optional<std::string>("riga " + std::to_string(i)); });
  // The rows the table operator still holds once the statement ran.
  auto table_rows = [&] {
    const TZDBAO* ao = last_->Root();
    while (ao->FLeftAO) ao = ao->FLeftAO.get();
    return ao->FResult.Rows.size();
  };
  const Rows streamed = Query("SELECT k, s FROM many WHERE k >= 10 AND s <> 'riga 5000'");
  EXPECT_EQ(streamed.size(), 9989u);
  EXPECT_EQ(table_rows(), 0u);
  EXPECT_EQ(Sorted(streamed),
            Sorted(Query("SELECT k, s FROM many WHERE k >= 10 AND s <> 'riga 5000' ORDER BY s")));
  EXPECT_EQ(table_rows(), 9989u);  // a small sorted result is materialised first
  // DISTINCT streams too: each value once, in the order of its first row, across batches.
  EXPECT_EQ(Query("SELECT DISTINCT g FROM many WHERE k >= 3"),
            (Rows{{"3"}, {"4"}, {"5"}, {"6"}, {"0"}, {"1"}, {"2"}}));
  EXPECT_EQ(table_rows(), 0u);
  EXPECT_EQ(Query("SELECT DISTINCT g, s FROM many").size(), 10000u);
  // TOP over ORDER BY keeps only the best rows while the table streams by; ties keep their
  // input order.
  EXPECT_EQ(Query("SELECT TOP 3 k, s FROM many ORDER BY g DESC, k"),
            (Rows{{"6", "riga 6"}, {"13", "riga 13"}, {"20", "riga 20"}}));
  EXPECT_EQ(table_rows(), 0u);
  EXPECT_EQ(Query("SELECT TOP 2, 3 k FROM many ORDER BY g, k DESC"), (Rows{{"9982"}, {"9975"}}));
  EXPECT_EQ(Query("SELECT TOP 4 k FROM many ORDER BY g"), (Rows{{"0"}, {"7"}, {"14"}, {"21"}}));
  EXPECT_EQ(Query("SELECT TOP 0 k FROM many ORDER BY g").size(), 0u);
  EXPECT_EQ(Query("SELECT * FROM many").size(), 10000u);
  EXPECT_EQ(Query("SELECT * FROM many").back(),
            (std::vector<std::string>{"9999", "riga 9999", "3"}));
}

// Open descriptors of the process: a sorted run's anonymous temporary file holds one.
size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// An ORDER BY of stored columns whose rows outgrow the memory bound sorts through runs on disk: the
// same rows in the same order (ties in input order) as in memory, and no run file left open
// afterwards, also when the statement fails after runs were written.
TEST_F(SelectExec, SortPastTheMemoryBoundGoesThroughRunsOnDisk) {
  MakeMany([](int i) {
    if (i % 11 == 3) return std::optional<std::string>();
    return std::optional<std::string>("riga " + std::to_string((i * 7919) % 10000));
  });
  const char* queries[] = {
      "SELECT k, s, g FROM many ORDER BY s", "SELECT k, s FROM many ORDER BY g DESC, s",
      "SELECT s, k FROM many WHERE g <> 3 ORDER BY g, s DESC",
      "SELECT k FROM many ORDER BY g",  // long runs of ties
  };
  std::vector<Rows> in_memory;
  for (const char* q : queries) in_memory.push_back(Query(q));
  const size_t bound = TZDBAOSQLTopRowCount::MemoryBound();
  const size_t descriptors = OpenDescriptors();
  TZDBAOSQLTopRowCount::SetMemoryBound(16 * 1024);
  for (size_t i = 0; i < std::size(queries); ++i) {
    SCOPED_TRACE(queries[i]);
    const int64_t runs = TZDBAOSortRuns::RunsWritten();
    const Rows spilled = Query(queries[i]);
    EXPECT_GT(TZDBAOSortRuns::RunsWritten(), runs + 2);
    ASSERT_EQ(spilled.size(), in_memory[i].size());
    EXPECT_EQ(spilled, in_memory[i]);
  }
  // k = 9000 divides by zero after two batches of rows went to runs.
  const int64_t runs = TZDBAOSortRuns::RunsWritten();
  EXPECT_THROW(Query("SELECT k, s FROM many WHERE 10 / (k - 9000) <= 0 ORDER BY s"),
               std::exception);
  EXPECT_EQ(TZDBAOSortRuns::RunsWritten(), runs + 2);
  TZDBAOSQLTopRowCount::SetMemoryBound(bound);
  last_.reset();
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

// A GROUP BY whose groups outgrow the memory bound makes them from the input sorted through
// runs on disk: the same groups, values and order as folding them in memory by their keys
// (NULL keys one group, filters, HAVING, DISTINCT aggregates, several group columns). The
// bound of a kilobyte is too small even for the seven groups of g.
TEST_F(SelectExec, GroupByPastTheMemoryBoundGoesThroughRunsOnDisk) {
  MakeMany([](int i) {
    if (i % 13 == 5) return std::optional<std::string>();
    return std::optional<std::string>("riga " + std::to_string((i * 7919) % 700));
  });
  const char* queries[] = {
      "SELECT g, COUNT(*), SUM(k), MIN(s), MAX(s) FROM many GROUP BY g",
      "SELECT s, COUNT(*), AVG(k) FROM many GROUP BY s",
      "SELECT g, s, SUM(k) FROM many WHERE k > 100 GROUP BY g, s HAVING COUNT(*) > 1",
      "SELECT g, COUNT(DISTINCT s) FROM many GROUP BY g HAVING SUM(k) > 1000",
      "SELECT s, COUNT(*) FROM many WHERE k < 0 GROUP BY s",
  };
  std::vector<Rows> in_memory;
  for (const char* q : queries) {
    const int64_t runs = TZDBAOSortRuns::RunsWritten();
    in_memory.push_back(Query(q));
    EXPECT_EQ(TZDBAOSortRuns::RunsWritten(), runs) << q;
  }
  const size_t bound = TZDBAOSQLTopRowCount::MemoryBound();
  TZDBAOSQLTopRowCount::SetMemoryBound(1024);
  for (size_t i = 0; i < std::size(queries); ++i) {
    SCOPED_TRACE(queries[i]);
    const int64_t runs = TZDBAOSortRuns::RunsWritten();
    const Rows spilled = Query(queries[i]);
    // The last query's filter passes no row: nothing to write.
    if (i + 1 < std::size(queries)) {
      EXPECT_GT(TZDBAOSortRuns::RunsWritten(), runs + 2);
    }
    ASSERT_EQ(spilled.size(), in_memory[i].size());
    EXPECT_EQ(spilled, in_memory[i]);
  }
  TZDBAOSQLTopRowCount::SetMemoryBound(bound);
  EXPECT_EQ(in_memory[0].size(), Query("SELECT DISTINCT g FROM many").size());
  EXPECT_TRUE(in_memory[4].empty());
}

TEST_F(SelectExec, AliasDoesNotReplaceAColumnOfTheSameName) {
  // "y" in WHERE is the column, not the alias of x.
  EXPECT_EQ(Query("SELECT x AS y FROM t1 WHERE y = 10 ORDER BY 1"), (Rows{{"1"}, {"2"}}));
  // An alias no column shares stands for its item.
  EXPECT_EQ(Query("SELECT x AS v FROM t1 WHERE v = 3"), (Rows{{"3"}}));
}

TEST_F(SelectExec, TablesOfAnotherDatabaseFileWithAPassword) {
  const std::string other = dir_.Path("other.zdb");
  {
    TZDBDatabase maker;
    maker.SetDatabaseName("OTHERMAKER");
    maker.SetDatabaseFileName(other);
    maker.SetPassword("segreto");
    maker.CreateDatabase();
    maker.Open();
    TZDBTable t;
    t.SetDatabaseName("OTHERMAKER");
    t.SetTableName("x");
    t.AdvFieldDefs().Add("y", aftInteger);
    t.CreateTable();
    t.Open();
    for (int v : {10, 40}) {
      t.Append();
      TZDBVariant value;
      value.SetAsInteger(v);
      t.SetFieldValue(value, 0, false);
      t.Post();
    }
    t.Close();
    maker.Close();
  }
  EXPECT_EQ(Query("SELECT t1.x, o.y FROM t1 JOIN '" + other +
                  "'.x o PASSWORD 'segreto' ON t1.y = o.y ORDER BY 1"),
            (Rows{{"1", "10"}, {"2", "10"}}));
  EXPECT_EQ(Code("SELECT * FROM '" + other + "'.x PASSWORD 'sbagliata'"), 10303);
}

TEST_F(SelectExec, LiveResultOverOneTableIsTheStoredTable) {
  EXPECT_EQ(Query("SELECT x, s AS name FROM t1 WHERE y = 10 ORDER BY x DESC", nullptr, true),
            (Rows{{"2", "b"}, {"1", "a"}}));
  EXPECT_FALSE(read_only_);
  TZDBTable& live = *last_->GetResultDataset();
  EXPECT_FALSE(live.Temporary());
  EXPECT_EQ(live.Fields()[1]->FieldName(), "name");
  live.First();
  live.Edit();
  live.Fields()[1]->SetAsString("changed");
  live.Post();
  EXPECT_EQ(Query("SELECT s FROM t1 WHERE x = 2"), (Rows{{"changed"}}));
  // What needs a copy stays a read-only copy, also when live results are asked for.
  EXPECT_EQ(Query("SELECT DISTINCT y FROM t1 ORDER BY y", nullptr, true).size(), 3u);
  EXPECT_TRUE(read_only_);
  EXPECT_TRUE(last_->GetResultDataset()->Temporary());
}

TEST_F(SelectExec, HugeInListsAndDeepNestingEndWithAResultOrAnError) {
  std::string in = "SELECT x FROM t1 WHERE x IN (";
  for (int i = 0; i < 50000; ++i) in += std::to_string(i + 3) + ",";
  in += "-1) ORDER BY x";
  EXPECT_EQ(Query(in), (Rows{{"3"}, {"4"}}));
  // Nested subqueries within the bound run; beyond it the parse refuses them.
  std::string nested = "SELECT x FROM t1 WHERE x IN ";
  for (int i = 0; i < 10; ++i) nested += "(SELECT x FROM t1 WHERE x IN ";
  nested += "(1, 2)";
  for (int i = 0; i < 10; ++i) nested += ")";
  nested += " ORDER BY x";
  EXPECT_EQ(Query(nested), (Rows{{"1"}, {"2"}}));
  std::string deep = "SELECT x FROM t1 WHERE x IN ";
  for (int i = 0; i < 300; ++i) deep += "(SELECT x FROM t1 WHERE x IN ";
  deep += "(1)";
  for (int i = 0; i < 300; ++i) deep += ")";
  EXPECT_EQ(Code(deep), 30508);
}

}  // namespace
}  // namespace veltra::select_test
