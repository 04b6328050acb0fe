// Joins, set operations and subquery results with the work-memory bound lowered to a few
// kilobytes: the statements must give exactly the rows they give with the bound at its
// default and the rows SQLite gives. With the in-memory join's own bound lowered as well, a
// join that did not stream would fail (30550), so these runs show the streamed routes: one
// input held and the other streamed, and both split into partitions on disk.
#include <string>
#include <vector>

#include "engine/core/work_memory.h"
#include "engine/query/ao_join.h"
#include "engine/query/ao_sort_runs.h"
#include "engine/query/ao_table.h"
#include "select_fixture.h"
#include "sqlite_oracle.h"

namespace veltra::select_test {
namespace {

class BoundedMemory : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    // orders: 900 rows whose k repeats (61 values, every 17th NULL) and whose tag repeats;
    // sup: 80 rows, k 0..69 (0..9 twice, every 13th NULL), so both sides have duplicate and
    // NULL keys and each side has keys the other lacks.
    Rows orders, sup;
    for (int i = 0; i < 900; ++i)
      orders.push_back({std::to_string(i), i % 17 == 0 ? "NULL" : std::to_string((i * 37) % 61),
                        "t" + std::to_string((i * 13) % 23), std::to_string(i % 9)});
    for (int i = 0; i < 80; ++i)
      sup.push_back({i % 13 == 0 ? "NULL" : std::to_string(i % 70),
                     "t" + std::to_string(i % 29), "nome" + std::to_string(i),
                     std::to_string(i % 5)});
    Make("orders", {{"id", aftInteger}, {"k", aftInteger}, {"tag", aftString, 8},
                    {"v", aftInteger}}, orders);
    Make("sup", {{"k", aftInteger}, {"tag", aftString, 8}, {"name", aftString, 12},
                 {"v", aftInteger}}, sup);
  }
  void TearDown() override {
    SetZDBWorkMemoryBound(work_bound_);
    TZDBAOJoin::SetMemoryBound(join_bound_);
    SelectTest::TearDown();
  }

  void Make(const std::string& name, const std::vector<ColumnSpec>& cols, const Rows& rows) {
    MakeTable(name, cols, rows);
    std::string create = "CREATE TABLE " + name + " (";
    for (size_t i = 0; i < cols.size(); ++i)
      create += (i ? ", " : "") + cols[i].name +
                (cols[i].type == aftInteger ? " INTEGER" : " TEXT");
    lite_.Exec(create + ")");
    for (const auto& r : rows) {
      std::string values;
      for (size_t i = 0; i < r.size(); ++i) {
        const bool text = cols[i].type != aftInteger && r[i] != "NULL";
        values += (i ? ", " : "") + (text ? "'" + r[i] + "'" : r[i]);
      }
      lite_.Exec("INSERT INTO " + name + " VALUES (" + values + ")");
    }
  }

  // Each query's rows with the bounds at their defaults and lowered twice (to hold the small
  // table and stream the large one; to hold neither), against SQLite's. With Spills, the run
  // at the lowest bound must have written rows to disk.
  void ExpectSameRows(const std::vector<std::string>& queries, bool Spills = false) {
    for (const std::string& q : queries) {
      SCOPED_TRACE(q);
      const Rows want = Sorted(lite_.Query(q));
      ASSERT_FALSE(want.empty());
      EXPECT_EQ(Sorted(Query(q)), want);
      for (const size_t bound : {size_t{16} << 10, size_t{2} << 10}) {
        SCOPED_TRACE(bound);
        const int64_t runs = TZDBAOSortRuns::RunsWritten();
        SetZDBWorkMemoryBound(bound);
        TZDBAOJoin::SetMemoryBound(64);
        Rows bounded;
        std::string message;
        const int code = test_support::NativeErrorOf([&] { bounded = Sorted(Query(q)); }, &message);
        SetZDBWorkMemoryBound(work_bound_);
        TZDBAOJoin::SetMemoryBound(join_bound_);
        ASSERT_EQ(code, 0) << message;
        if (Spills && bound < (size_t{16} << 10)) {
          EXPECT_GT(TZDBAOSortRuns::RunsWritten(), runs + 1);
        }
        EXPECT_EQ(bounded, want);
      }
    }
  }

  SqliteOracle lite_;
  const size_t work_bound_ = ZDBWorkMemoryBound();
  const size_t join_bound_ = TZDBAOJoin::MemoryBound();
};

TEST_F(BoundedMemory, JoinsStreamTheLargerInputAndHoldTheOther) {
  ExpectSameRows({
      // The left input streams; the right one is held.
      "SELECT o.id, o.k, s.name FROM orders o JOIN sup s ON o.k = s.k",
      // The larger right input streams and the left one is held.
      "SELECT o.id, s.name, s.v FROM sup s JOIN orders o ON s.k = o.k",
      // Written as a list, the smaller table is joined first and the larger one streams.
      "SELECT o.id, s.name FROM orders o, sup s WHERE o.k = s.k AND o.v < 5",
      // Two key columns, one of them text.
      "SELECT o.id, s.name FROM orders o JOIN sup s ON o.tag = s.tag AND o.v = s.v",
      // An ON remainder checked for each pair.
      "SELECT o.id, s.name FROM sup s JOIN orders o ON s.k = o.k AND o.v > s.v",
  }, true);
}

// Which input a join held: the held table's rows stay with its operator after the run, the
// streamed one's went by a batch at a time.
TEST_F(BoundedMemory, AnInnerJoinHoldsTheSmallerInputWhicheverSideItIsOn) {
  auto held_rows = [&](const std::string& table) {
    std::vector<const TZDBAO*> todo{last_->Root()};
    while (!todo.empty()) {
      const TZDBAO* ao = todo.back();
      todo.pop_back();
      if (ao == nullptr) continue;
      if (const TZDBAOTable* t = ao->AsTable(); t != nullptr && t->TableName() == table)
        return ao->FResult.Rows.size();
      todo.push_back(ao->FLeftAO.get());
      todo.push_back(ao->FRightAO.get());
    }
    ADD_FAILURE() << "no table " << table;
    return size_t{0};
  };
  SetZDBWorkMemoryBound(size_t{16} << 10);
  for (const char* q : {"SELECT o.id, s.name FROM orders o JOIN sup s ON o.k = s.k",
                        "SELECT o.id, s.name FROM sup s JOIN orders o ON s.k = o.k",
                        "SELECT o.id, s.name FROM orders o, sup s WHERE o.k = s.k"}) {
    SCOPED_TRACE(q);
    EXPECT_EQ(Query(q).size(), lite_.Query(q).size());
    EXPECT_EQ(held_rows("sup"), 80u);
    EXPECT_EQ(held_rows("orders"), 0u);
  }
}

TEST_F(BoundedMemory, OuterJoinsPadUnmatchedRowsWhenStreaming) {
  ExpectSameRows({
      "SELECT o.id, o.k, s.name FROM orders o LEFT JOIN sup s ON o.k = s.k",
      "SELECT o.id, s.name FROM orders o LEFT JOIN sup s ON o.k = s.k AND s.v > 2",
      "SELECT o.id, s.k, s.name FROM orders o RIGHT JOIN sup s ON o.k = s.k",
      "SELECT o.id, s.k, s.name FROM orders o FULL OUTER JOIN sup s ON o.k = s.k",
      "SELECT s.name, o.id FROM sup s LEFT JOIN orders o ON s.k = o.k AND o.v = 3",
  }, true);
}

// Duplicates within and across the inputs, NULLs among the values, and a text column.
TEST_F(BoundedMemory, SetOperationsSortThroughRunsPastTheBound) {
  ExpectSameRows({
      "SELECT k, tag FROM orders UNION SELECT k, tag FROM sup",
      "SELECT k FROM orders INTERSECT SELECT k FROM sup",
      "SELECT k, v FROM orders EXCEPT SELECT k, v FROM sup",
      "SELECT k, v FROM sup EXCEPT SELECT k, v FROM orders",
  }, true);
  ExpectSameRows({
      "SELECT k, tag FROM orders UNION ALL SELECT k, tag FROM sup",
      // The pairs of a join, combined with a table's rows.
      "SELECT o.k, s.name FROM orders o JOIN sup s ON o.k = s.k UNION "
      "SELECT k, name FROM sup",
      // A set operation as a derived table, joined again.
      "SELECT d.k, s.name FROM (SELECT k FROM orders INTERSECT SELECT k FROM sup) d "
      "JOIN sup s ON d.k = s.k",
  });
}

TEST_F(BoundedMemory, SubqueryResultsAreTheSame) {
  ExpectSameRows({
      "SELECT id, k FROM orders WHERE k IN (SELECT k FROM sup WHERE v > 1)",
      "SELECT id FROM orders WHERE tag NOT IN (SELECT tag FROM sup WHERE v > 2)",
      // Run again for each row of the enclosing query: a grouping that sorts its input as it
      // streams by must read the table anew each time (the second found no rows once).
      "SELECT s.name, (SELECT SUM(o.v) FROM orders o WHERE o.tag = s.tag GROUP BY o.tag) "
      "FROM sup s",
      "SELECT s.name FROM sup s WHERE EXISTS (SELECT o.tag FROM orders o WHERE o.v > s.v "
      "GROUP BY o.tag HAVING COUNT(*) > 30)",
  });
}

}  // namespace
}  // namespace veltra::select_test
