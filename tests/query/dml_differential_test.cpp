// Random sequences of INSERT, UPDATE and DELETE (single rows, WHERE clauses with subqueries,
// INSERT ... SELECT from the table itself) run on Veltra and on SQLite side by side; after
// every statement both tables must hold the same rows and both engines must report the same
// number of changed rows.
#include <sqlite3.h>

#include <algorithm>
#include <random>

#include "query_fixture.h"

namespace veltra::query_test {
namespace {

class DmlDifferentialTest : public StatementTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    ASSERT_EQ(sqlite3_open(":memory:", &lite_), SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_close(lite_);
    StatementTest::TearDown();
  }
  int LiteExec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(lite_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (error ? error : "");
      sqlite3_free(error);
      return -1;
    }
    return sqlite3_changes(lite_);
  }
  std::vector<std::string> LiteRows(const std::string& table) {
    std::vector<std::string> out;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(lite_, ("SELECT * FROM " + table).c_str(), -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        if (i > 0) row += "|";
        const unsigned char* text = sqlite3_column_text(s, i);
        row += text == nullptr ? "NULL" : reinterpret_cast<const char*>(text);
      }
      out.push_back(row);
    }
    sqlite3_finalize(s);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> VeltraRows(const std::string& table) {
    std::vector<std::string> rows = Rows(table);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  sqlite3* lite_ = nullptr;
};

// One random statement over t (id INTEGER, a INTEGER, b VARCHAR(8)) and u (k INTEGER), as
// each engine writes it (the same text but for DELETE through a join and DELETE or UPDATE
// with grouping, which SQLite writes with a subquery).
struct TStatement {
  std::string Veltra, Sqlite;
  TStatement(std::string Both) : Veltra(Both), Sqlite(std::move(Both)) {}
  TStatement(std::string V, std::string S) : Veltra(std::move(V)), Sqlite(std::move(S)) {}
};

TStatement RandomStatement(std::mt19937& rng) {
  auto num = [&](int n) { return std::to_string(static_cast<int>(rng() % n)); };
  auto value = [&]() -> std::string { return rng() % 6 == 0 ? "NULL" : num(10); };
  auto text = [&]() -> std::string {
    static const char* words[] = {"'alfa'", "'beta'", "'gamma'", "NULL", "'delta'"};
    return words[rng() % 5];
  };
  auto condition = [&]() -> std::string {
    switch (rng() % 8) {
      case 0:
        return "a = " + num(10);
      case 1:
        return "a > " + num(10) + " AND id < " + num(60);
      case 2:
        // (Comparing with a NULL literal is left out: engines differ on "= NULL".)
        return "a IS NULL OR b = 'beta'";
      case 3:
        return "a IN (SELECT k FROM u)";
      case 4:
        return "EXISTS (SELECT * FROM u WHERE u.k = t.id)";
      case 5:
        return "a < (SELECT MAX(k) FROM u)";
      case 6:
        return "id NOT IN (SELECT k FROM u WHERE k IS NOT NULL)";
      default:
        return "b LIKE '%a'";
    }
  };
  switch (rng() % 12) {
    case 9: {
      const std::string c = condition();
      return {"DELETE FROM t, u WHERE t.a = u.k AND (" + c + ")",
              "DELETE FROM t WHERE EXISTS (SELECT * FROM u WHERE t.a = u.k AND (" + c + "))"};
    }
    case 10: {
      const std::string n = num(3);
      return {"DELETE FROM t WHERE a IS NOT NULL GROUP BY a HAVING COUNT(*) > " + n,
              "DELETE FROM t WHERE a IN (SELECT a FROM t WHERE a IS NOT NULL GROUP BY a HAVING "
              "COUNT(*) > " +
                  n + ")"};
    }
    case 11: {
      const std::string n = num(3);
      return {"UPDATE t SET b = 'grp' WHERE a IS NOT NULL GROUP BY a HAVING COUNT(*) > " + n,
              "UPDATE t SET b = 'grp' WHERE a IN (SELECT a FROM t WHERE a IS NOT NULL GROUP BY a "
              "HAVING COUNT(*) > " +
                  n + ")"};
    }
    case 0:
    case 1:
    case 2:
      return "INSERT INTO t VALUES (" + num(60) + ", " + value() + ", " + text() + ")";
    case 3:
      return "INSERT INTO t (a, id) VALUES (" + value() + ", " + num(60) + "), (" + value() + ", " +
             num(60) + ")";
    case 4:
      return "INSERT INTO u SELECT a FROM t WHERE " + condition();
    case 5:
      return "UPDATE t SET a = " + (rng() % 2 ? std::string("a + 1") : value()) +
             ", b = " + text() + " WHERE " + condition();
    case 6:
      return "UPDATE t SET a = id, id = a WHERE " + condition();
    case 7:
      return "DELETE FROM t WHERE " + condition();
    default:
      return rng() % 3 == 0 ? "DELETE FROM u WHERE k > " + num(10)
                            : "INSERT INTO t SELECT id + 1, a, b FROM t WHERE " + condition();
  }
}

TEST_F(DmlDifferentialTest, RandomSequencesAgreeWithSQLite) {
  const char* schema =
      "CREATE TABLE t (id INTEGER, a INTEGER, b VARCHAR(8)); CREATE TABLE u (k INTEGER)";
  Run(schema);
  LiteExec(schema);
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    Run("DELETE FROM t; DELETE FROM u");
    LiteExec("DELETE FROM t; DELETE FROM u");
    for (int step = 0; step < 80; ++step) {
      const TStatement statement = RandomStatement(rng);
      const std::string& sql = statement.Veltra;
      const int64_t mine = Run(sql);
      const int theirs = LiteExec(statement.Sqlite);
      ASSERT_EQ(mine, theirs) << "seed " << seed << " step " << step << ": " << sql;
      ASSERT_EQ(VeltraRows("t"), LiteRows("t"))
          << "seed " << seed << " step " << step << ": " << sql;
      ASSERT_EQ(VeltraRows("u"), LiteRows("u")) << sql;
    }
  }
}

}  // namespace
}  // namespace veltra::query_test
