// Differential test of joins of many tables against SQLite: 5 to 20 table references (some
// tables under several aliases) linked by a random tree of equalities, written in a random
// FROM order, sometimes with a filter or a LEFT JOIN inside the list, as SELECT * (whose
// column order must follow the FROM list) or a few columns. Both engines must give the same
// rows, columns in the same order. The join memory bound is lowered so that a plan that forms
// a needless cross product fails at once (30550) instead of running for minutes.
// Seed: VELTRA_DIFF_SEED (printed either way).

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <numeric>
#include <random>

#include "engine/query/ao_join.h"
#include "select_fixture.h"
#include "sqlite_oracle.h"

namespace veltra::select_test {
namespace {

class JoinOrderDifferential : public SelectTest {
 protected:
  static constexpr int kTables = 12;

  void SetUp() override {
    SelectTest::SetUp();
    saved_bound_ = TZDBAOJoin::MemoryBound();
    TZDBAOJoin::SetMemoryBound(size_t{16} << 20);
  }
  void TearDown() override {
    TZDBAOJoin::SetMemoryBound(saved_bound_);
    SelectTest::TearDown();
  }
  void Lite(const std::string& sql) { lite_.Exec(sql); }
  Rows LiteRows(const std::string& sql) { return lite_.Query(sql); }
  // Tables j0..j11: id unique 1..n, k1 and k2 ids of the same range (some NULL), v small.
  void MakeTables(std::mt19937_64& rng) {
    for (int t = 0; t < kTables; ++t) {
      const std::string name = "j" + std::to_string(t);
      const int n = 3 + static_cast<int>(rng() % 8);
      Rows rows;
      auto ref = [&] {
        return rng() % 8 == 0 ? std::string("NULL") : std::to_string(1 + rng() % n);
      };
      for (int i = 1; i <= n; ++i)
        rows.push_back({std::to_string(i), ref(), ref(), std::to_string(rng() % 4)});
      // Some tables have an index on a link column, as real schemas do.
      std::vector<std::pair<std::string, std::string>> indexes;
      if (rng() % 2) indexes.push_back({"ik1", "k1"});
      MakeTable(name,
                {{"id", aftInteger}, {"k1", aftInteger}, {"k2", aftInteger}, {"v", aftInteger}},
                rows, indexes);
      Lite("CREATE TABLE " + name + " (id INTEGER, k1 INTEGER, k2 INTEGER, v INTEGER)");
      for (const auto& r : rows)
        Lite("INSERT INTO " + name + " VALUES (" + r[0] + ", " + r[1] + ", " + r[2] + ", " + r[3] +
             ")");
    }
  }

  SqliteOracle lite_;
  size_t saved_bound_ = 0;
};

TEST_F(JoinOrderDifferential, ManyTablesInRandomOrderAgreeWithSQLite) {
  uint64_t seed =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  if (const char* s = std::getenv("VELTRA_DIFF_SEED")) seed = std::strtoull(s, nullptr, 10);
  std::cout << "join order seed " << seed << " (VELTRA_DIFF_SEED)\n";
  std::mt19937_64 rng(seed);
  MakeTables(rng);
  auto r = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  int failures = 0;
  for (int q = 0; q < 60 && failures < 5; ++q) {
    const int m = 5 + r(16);  // 5 to 20 references
    std::vector<std::string> alias(static_cast<size_t>(m)), table(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) {
      alias[static_cast<size_t>(i)] = "a" + std::to_string(i);
      table[static_cast<size_t>(i)] = "j" + std::to_string(r(kTables));
    }
    // A tree of links: each reference after the first to one before it in the tree's order;
    // a parent's link column holds ids of the child, or the child's of the parent.
    std::vector<std::string> links;
    for (int i = 1; i < m; ++i) {
      const std::string& p = alias[static_cast<size_t>(r(i))];
      const std::string& c = alias[static_cast<size_t>(i)];
      switch (r(3)) {
        case 0:
          links.push_back(p + ".k1 = " + c + ".id");
          break;
        case 1:
          links.push_back(c + ".id = " + p + ".k2");
          break;
        default:
          links.push_back(c + ".k1 = " + p + ".id");
          break;
      }
    }
    if (r(3) == 0) links.push_back(alias[static_cast<size_t>(r(m))] + ".v < 3");
    std::shuffle(links.begin(), links.end(), rng);
    std::vector<int> order(static_cast<size_t>(m));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    std::string from;
    for (int i : order)
      from += (from.empty() ? "" : ", ") + table[static_cast<size_t>(i)] + " " +
              alias[static_cast<size_t>(i)];
    // Sometimes one more table by a LEFT JOIN at the end of the list.
    if (r(4) == 0) {
      const std::string& p = alias[static_cast<size_t>(order.back())];
      from += " LEFT JOIN j" + std::to_string(r(kTables)) + " lj ON lj.id = " + p + ".k1";
    }
    std::string select = "*";
    if (r(2) == 0) {
      select.clear();
      for (int i = 0, n = 1 + r(4); i < n; ++i)
        select += (i ? ", " : "") + alias[static_cast<size_t>(r(m))] + (r(2) ? ".id" : ".v");
    }
    std::string where;
    for (const std::string& l : links) where += (where.empty() ? "" : " AND ") + l;
    const std::string sql = "SELECT " + select + " FROM " + from + " WHERE " + where;
    const Rows want = LiteRows(sql);
    Rows got;
    std::string message;
    const int code = test_support::NativeErrorOf([&] { got = Query(sql); }, &message);
    if (code != 0) {
      ADD_FAILURE() << "seed " << seed << " query " << q << ": error " << code << " " << message
                    << "\n  " << sql;
      ++failures;
      continue;
    }
    if (Sorted(got) != Sorted(want)) {
      ADD_FAILURE() << "seed " << seed << " query " << q << " differs (" << got.size()
                    << " rows here, " << want.size() << " in SQLite):\n  " << sql;
      ++failures;
    }
  }
}

// The written order forms a cross product of every table before the one that links them;
// joined by the links it fits the memory bound, and SELECT * keeps the written column order.
TEST_F(JoinOrderDifferential, LinkedTablesAreJoinedBeforeUnlinkedOnes) {
  std::mt19937_64 rng(1);
  MakeTables(rng);
  TZDBAOJoin::SetMemoryBound(size_t{64} << 10);
  const std::string sql =
      "SELECT * FROM j1 b, j2 c, j3 d, j4 e, j5 f, j6 g, j0 a WHERE a.k1 = b.id AND a.k1 = c.id "
      "AND a.k1 = d.id AND a.k1 = e.id AND a.k1 = f.id AND a.k1 = g.id";
  const Rows want = LiteRows(sql);
  Rows got;
  std::string message;
  ASSERT_EQ(test_support::NativeErrorOf([&] { got = Query(sql); }, &message), 0) << message;
  EXPECT_EQ(Sorted(got), Sorted(want));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front().size(), 28u);
  // Without any link the cross product is refused with a clear error, not an allocation failure.
  EXPECT_EQ(Code("SELECT * FROM j0 a, j1 b, j2 c, j3 d, j4 e, j5 f, j6 g", &message), 30550);
  EXPECT_NE(message.find("memory bound"), std::string::npos) << message;
}

}  // namespace
}  // namespace veltra::select_test
