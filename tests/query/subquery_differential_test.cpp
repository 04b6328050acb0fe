// Differential test of correlated and IN subqueries over indexed columns against SQLite: texts
// and integers, NULLs, duplicates, outer values missing from the inner table, a subquery with
// no rows. Each correlated query runs twice, once with the index sought for every outer row
// and once with the inner table read whole and hashed, and both must give SQLite's rows.

#include <algorithm>

#include "engine/query/ao_key_lookup.h"
#include "engine/query/ao_top_row_count.h"
#include "engine/query/sql_processor.h"
#include "select_fixture.h"
#include "sqlite_oracle.h"

namespace veltra::select_test {
namespace {

class SubqueryDifferential : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    saved_cost_ = TZDBAOKeyLookup::SeekCostRows();
    saved_bound_ = TZDBAOSQLTopRowCount::MemoryBound();
  }
  void TearDown() override {
    TZDBAOKeyLookup::SetSeekCostRows(saved_cost_);
    TZDBAOSQLTopRowCount::SetMemoryBound(saved_bound_);
    SelectTest::TearDown();
  }
  void Lite(const std::string& sql) { lite_.Exec(sql); }
  Rows LiteRows(const std::string& sql) { return lite_.Query(sql); }
  // The same table in both engines; text columns are the ones named "k*".
  void Make(const std::string& name, const std::vector<ColumnSpec>& cols, const Rows& rows,
            const std::vector<std::pair<std::string, std::string>>& indexes) {
    MakeTable(name, cols, rows, indexes);
    std::string create = "CREATE TABLE " + name + " (";
    for (size_t i = 0; i < cols.size(); ++i)
      create += (i ? ", " : "") + cols[i].name + (cols[i].type == aftString ? " TEXT" : " INTEGER");
    Lite(create + ")");
    for (const auto& r : rows) {
      std::string values;
      for (size_t i = 0; i < r.size(); ++i)
        values += (i ? ", " : "") +
                  (r[i] == "NULL" || cols[i].type != aftString ? r[i] : "'" + r[i] + "'");
      Lite("INSERT INTO " + name + " VALUES (" + values + ")");
    }
  }

  SqliteOracle lite_;
  int64_t saved_cost_ = 0;
  size_t saved_bound_ = 0;
};

// Outer table f (12 rows: duplicates, NULLs, a value in mixed case and values o lacks) and
// inner table o (240 rows, indexes on k and n; some NULL keys).
TEST_F(SubqueryDifferential, CorrelatedEqualitiesOnIndexedColumnsAgreeWithSQLite) {
  static const char* texts[] = {"Amazon", "amazon", "Ebay", "Zalando", "Negozio 7", "zz"};
  Rows inner;
  for (int i = 0; i < 240; ++i)
    inner.push_back({std::to_string(i + 1), i % 17 == 4 ? "NULL" : texts[(i * 7) % 5],
                     i % 13 == 6 ? "NULL" : std::to_string((i * 3) % 11), std::to_string(i % 9)});
  Make("o", {{"id", aftInteger}, {"k", aftString, 16}, {"n", aftInteger}, {"v", aftInteger}}, inner,
       {{"ik", "k"}, {"inn", "n"}});
  const Rows outer = {{"Amazon", "3"},    {"amazon", "4"}, {"Ebay", "3"},     {"NULL", "NULL"},
                      {"Assente", "99"},  {"zz", "0"},     {"Zalando", "10"}, {"Amazon", "NULL"},
                      {"Negozio 7", "7"}, {"Ebay", "5"},   {"NULL", "2"},     {"amazon", "12"}};
  Make("f", {{"k", aftString, 16}, {"n", aftInteger}}, outer, {});
  const char* queries[] = {
      "SELECT f.k, f.n, (SELECT COUNT(*) FROM o WHERE o.k = f.k) FROM f",
      "SELECT f.k, f.n, (SELECT COUNT(*) FROM o WHERE f.n = o.n) FROM f",
      "SELECT f.k, (SELECT SUM(o.v) FROM o WHERE o.k = f.k AND o.v > 2) FROM f",
      "SELECT f.k, f.n, (SELECT MAX(o.id) FROM o WHERE o.k = f.k AND o.n = f.n) FROM f",
      "SELECT f.k FROM f WHERE (SELECT COUNT(*) FROM o WHERE o.k = f.k) > 40",
      "SELECT f.k, f.n FROM f WHERE EXISTS (SELECT * FROM o WHERE o.n = f.n AND o.v = 8)",
      "SELECT f.k, f.n FROM f WHERE NOT EXISTS (SELECT * FROM o WHERE o.k = f.k)",
      "SELECT f.k, f.n FROM f WHERE f.n IN (SELECT o.v FROM o WHERE o.k = f.k)",
      "SELECT f.k, f.n FROM f WHERE f.n NOT IN (SELECT o.n FROM o WHERE o.k = f.k AND o.v < 3)",
      "SELECT f.k, (SELECT COUNT(*) FROM o WHERE o.k = f.k AND o.id > 1000) FROM f",
  };
  for (const bool seek : {true, false}) {
    // Seeking always, where the sizes allow it at all; or never.
    TZDBAOKeyLookup::SetSeekCostRows(seek ? 0 : int64_t{1} << 40);
    const uint64_t seeks = TZDBAOKeyLookup::SeekCount();
    for (const char* q : queries) EXPECT_EQ(Sorted(Query(q)), Sorted(LiteRows(q))) << q;
    if (seek)
      EXPECT_GT(TZDBAOKeyLookup::SeekCount(), seeks) << "no query sought the index";
    else
      EXPECT_EQ(TZDBAOKeyLookup::SeekCount(), seeks) << "a query sought the index";
  }
  // The sought table was given back when its statement ended: it can be dropped while the
  // last statement's plan still exists.
  TZDBAOKeyLookup::SetSeekCostRows(0);
  const uint64_t seeks = TZDBAOKeyLookup::SeekCount();
  Query(queries[0]);
  ASSERT_GT(TZDBAOKeyLookup::SeekCount(), seeks);
  TZDBLocalSQLProcessor drop(ctx_);
  drop.PrepareStatement("DROP TABLE o");
  EXPECT_NO_THROW(drop.ExecuteQuery());
}

// Aggregates of correlated subqueries, folded from the inner table's records: keys on an
// indexed text (k), an indexed integer (n), an unindexed integer (u) and an unindexed text
// (t) of o (300 rows with NULLs and duplicates), outer rows of f with NULLs, duplicates and
// values o lacks. Each query runs with every key sought where an index allows it, with the
// table walked once and grouped, and with the walk refused by a tiny memory bound, and each
// time gives SQLite's rows.
TEST_F(SubqueryDifferential, CorrelatedAggregatesAgreeWithSQLiteOnEveryRoute) {
  static const char* keys[] = {"Amazon", "amazon", "Ebay", "Zalando", "Negozio 7", "zz"};
  static const char* words[] = {"alfa", "beta", "gamma", "delta", "eco", "foxtrot", "golf"};
  Rows inner;
  for (int i = 0; i < 300; ++i)
    inner.push_back({std::to_string(i + 1), i % 17 == 4 ? "NULL" : keys[(i * 7) % 6],
                     i % 13 == 6 ? "NULL" : std::to_string((i * 3) % 11),
                     i % 19 == 3 ? "NULL" : std::to_string(i % 10),
                     i % 23 == 5 ? "NULL" : words[(i * 5) % 7],
                     i % 11 == 7 ? "NULL" : std::to_string(i % 9)});
  Make("o",
       {{"id", aftInteger},
        {"k", aftString, 16},
        {"n", aftInteger},
        {"u", aftInteger},
        {"t", aftString, 12},
        {"v", aftInteger}},
       inner, {{"ik", "k"}, {"inn", "n"}});
  const Rows outer = {{"Amazon", "3", "4", "alfa"},       {"amazon", "4", "NULL", "beta"},
                      {"Ebay", "3", "7", "gamma"},        {"NULL", "NULL", "2", "NULL"},
                      {"Assente", "99", "42", "nessuno"}, {"zz", "0", "0", "golf"},
                      {"Zalando", "10", "9", "eco"},      {"Amazon", "NULL", "4", "alfa"},
                      {"Negozio 7", "7", "1", "delta"},   {"Ebay", "5", "3", "foxtrot"},
                      {"NULL", "2", "NULL", "beta"},      {"amazon", "12", "5", "Alfa"},
                      {"zz", "6", "8", "golf"},           {"Zalando", "1", "6", "eco"}};
  Make("f", {{"k", aftString, 16}, {"n", aftInteger}, {"u", aftInteger}, {"t", aftString, 12}},
       outer, {});
  const char* queries[] = {
      "SELECT f.k, (SELECT COUNT(*) FROM o WHERE o.k = f.k) FROM f",
      "SELECT f.k, (SELECT COUNT(o.v) FROM o WHERE o.k = f.k) FROM f",
      "SELECT f.n, (SELECT SUM(o.v) FROM o WHERE o.n = f.n) FROM f",
      "SELECT f.n, (SELECT COUNT(o.t) FROM o WHERE f.n = o.n) FROM f",
      "SELECT f.u, (SELECT MIN(o.v) FROM o WHERE o.u = f.u) FROM f",
      "SELECT f.t, (SELECT COUNT(*) FROM o WHERE o.t = f.t) FROM f",
      "SELECT f.t, (SELECT COUNT(DISTINCT o.v) FROM o WHERE o.t = f.t) FROM f",
      "SELECT f.t, (SELECT MAX(o.id) FROM o WHERE o.t = f.t AND o.v > 2) FROM f",
      "SELECT f.k FROM f WHERE (SELECT AVG(o.v) FROM o WHERE o.k = f.k) > 3.9",
      "SELECT f.u FROM f WHERE (SELECT AVG(o.n) FROM o WHERE o.u = f.u AND o.v < 6) < 5",
      "SELECT f.k, f.u, (SELECT COUNT(*) * 2 + 1 FROM o WHERE o.k = f.k AND o.u = f.u) FROM f",
      "SELECT f.k, (SELECT MAX(o.v) - MIN(o.v) FROM o WHERE o.k = f.k AND o.u > 4) FROM f",
      "SELECT f.n, (SELECT SUM(o.v + f.u) FROM o WHERE o.n = f.n) FROM f",
      "SELECT f.k, (SELECT COUNT(*) FROM o WHERE o.k = f.k HAVING COUNT(*) > 45) FROM f",
      "SELECT f.k FROM f WHERE (SELECT COUNT(*) FROM o WHERE o.k = f.k) > 40",
      "SELECT f.k, f.n, (SELECT COUNT(*) FROM o WHERE o.k = f.k AND o.v < f.n) FROM f",
      "SELECT f.t, f.u FROM f WHERE EXISTS (SELECT * FROM o WHERE o.t = f.t AND o.u = f.u)",
      "SELECT f.t FROM f WHERE NOT EXISTS (SELECT * FROM o WHERE o.u = f.u AND o.v = 8)",
  };
  const size_t bound = saved_bound_;
  struct Route {
    const char* name;
    int64_t seek_cost;
    size_t memory_bound;
  };
  for (const Route& route : {Route{"sought", 0, bound}, Route{"walked", int64_t{1} << 40, bound},
                             Route{"walk refused", int64_t{1} << 40, 64}}) {
    TZDBAOKeyLookup::SetSeekCostRows(route.seek_cost);
    TZDBAOSQLTopRowCount::SetMemoryBound(route.memory_bound);
    const uint64_t seeks = TZDBAOKeyLookup::SeekCount();
    for (const char* q : queries)
      EXPECT_EQ(Sorted(Query(q)), Sorted(LiteRows(q))) << route.name << ": " << q;
    if (route.seek_cost == 0) {
      EXPECT_GT(TZDBAOKeyLookup::SeekCount(), seeks) << "no query sought the index";
    } else if (route.memory_bound == bound) {
      EXPECT_EQ(TZDBAOKeyLookup::SeekCount(), seeks) << "a query sought the index";
    }
  }
  TZDBAOSQLTopRowCount::SetMemoryBound(saved_bound_);
  // Seeks expected to be few (f filtered: about 2 rows expected) turn into one walk once they
  // have cost as much: the statement seeks some keys, walks for the rest and still agrees.
  TZDBAOKeyLookup::SetSeekCostRows(60);
  const char* switching =
      "SELECT f.k, f.n, (SELECT SUM(o.v) FROM o WHERE o.n = f.n) FROM f WHERE f.u >= 0";
  const uint64_t seeks = TZDBAOKeyLookup::SeekCount();
  EXPECT_EQ(Sorted(Query(switching)), Sorted(LiteRows(switching)));
  const uint64_t sought = TZDBAOKeyLookup::SeekCount() - seeks;
  EXPECT_GT(sought, 0u);
  EXPECT_LT(sought, 8u) << "the seeks never gave way to the walk";
}

// `column IN (subquery)` over indexed columns of the outer table t (300 rows: duplicates,
// NULLs, values the subquery lacks) with subqueries of a few values (NULLs and duplicates
// among them), none, or many. Seeking the index for each value must give the rows, and in
// the same order, that walking the table gives; both agree with SQLite.
TEST_F(SubqueryDifferential, InSubqueryOverIndexedColumnsAgreesWithSQLite) {
  static const char* texts[] = {"Amazon", "amazon", "Ebay", "Zalando", "Negozio 7", "zz", "Q"};
  Rows outer;
  for (int i = 0; i < 300; ++i)
    outer.push_back({std::to_string(i + 1), i % 19 == 2 ? "NULL" : texts[(i * 5) % 7],
                     i % 23 == 9 ? "NULL" : std::to_string((i * 7) % 40)});
  Make("t", {{"id", aftInteger}, {"k", aftString, 16}, {"n", aftInteger}}, outer,
       {{"tk", "k"}, {"tn", "n"}});
  const Rows values = {{"Amazon", "3", "Roma"},   {"Zalando", "NULL", "Roma"},
                       {"Amazon", "3", "Roma"},   {"NULL", "17", "Roma"},
                       {"Assente", "99", "Roma"}, {"zz", "0", "Milano"},
                       {"Ebay", "5", "Milano"},   {"Q", "39", "Milano"}};
  Make("s", {{"k", aftString, 16}, {"n", aftInteger}, {"c", aftString, 8}}, values, {});
  const char* queries[] = {
      "SELECT * FROM t WHERE k IN (SELECT k FROM s WHERE c = 'Roma')",
      "SELECT id, n FROM t WHERE n IN (SELECT n FROM s)",
      "SELECT id FROM t WHERE n IN (SELECT n FROM s WHERE c = 'Roma') AND k <> 'Q'",
      "SELECT COUNT(*) FROM t WHERE k IN (SELECT k FROM s)",
      "SELECT id, k FROM t WHERE k IN (SELECT k FROM s WHERE c = 'Nessuna')",
      "SELECT id, k FROM t WHERE k IN (SELECT k FROM s WHERE c = 'Milano') OR n = 4",
      "SELECT id FROM t WHERE k NOT IN (SELECT k FROM s WHERE c = 'Milano')",
      "SELECT k, COUNT(*) FROM t WHERE k IN (SELECT k FROM s) GROUP BY k",
      // An index serves the order: the rows come in its order, never in the IN values' order.
      "SELECT n, id FROM t WHERE k IN (SELECT k FROM s WHERE c = 'Roma') ORDER BY n",
      "SELECT n, id FROM t WHERE k IN (SELECT k FROM s) ORDER BY n DESC",
  };
  for (const char* q : queries) {
    TZDBAOKeyLookup::SetSeekCostRows(int64_t{1} << 40);
    const Rows walked = Query(q);
    TZDBAOKeyLookup::SetSeekCostRows(0);
    const Rows sought = Query(q);
    EXPECT_EQ(sought, walked) << q;
    EXPECT_EQ(Sorted(sought), Sorted(LiteRows(q))) << q;
  }
  for (const char* q : {queries[8], queries[9]}) {
    const Rows rows = Query(q);
    ASSERT_FALSE(rows.empty()) << q;
    std::vector<int> n;
    for (const auto& r : rows)
      if (r[0] != "NULL") n.push_back(std::stoi(r[0]));
    if (std::string(q).find("DESC") != std::string::npos) std::reverse(n.begin(), n.end());
    EXPECT_TRUE(std::is_sorted(n.begin(), n.end())) << q;
  }
  // The first query seeks: with the cost lowered, its read is counted.
  const uint64_t before = TZDBAOKeyLookup::SeekCount();
  Query(queries[0]);
  EXPECT_GT(TZDBAOKeyLookup::SeekCount(), before);
}

}  // namespace
}  // namespace veltra::select_test
