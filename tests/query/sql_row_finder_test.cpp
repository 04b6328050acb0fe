// How UPDATE and DELETE find their records on tables of many pages (index ranges walked along
// their leaves, filters tested on the records of each stored page, comparisons of integer
// fields compiled for the pass), checked against a model of the table after every statement,
// against the query's own evaluation and inside a transaction; and the SELECT layer's
// page-at-a-time read meeting a change made between two batches of its rows.
#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>

#include "engine/query/ao.h"
#include "engine/query/sql_union.h"
#include "engine/sql/lexer.h"
#include "query_fixture.h"

namespace veltra::query_test {
namespace {

// The model of t (a INTEGER primary key, b INTEGER with an index, c VARCHAR(12)).
struct Record {
  std::optional<int> b;
  std::string c;
};
using Model = std::map<int, Record>;

std::vector<std::string> ModelRows(const Model& m) {
  std::vector<std::string> rows;
  for (const auto& [a, r] : m)
    rows.push_back(std::to_string(a) + "|" + (r.b ? std::to_string(*r.b) : "NULL") + "|" + r.c);
  std::sort(rows.begin(), rows.end());
  return rows;
}

class RowFinderTest : public StatementTest {
 protected:
  // 3,000 records over many record pages and index leaves; every eleventh b is NULL.
  void Fill(const std::string& memory) {
    Run("CREATE TABLE " + memory + "t (a INTEGER, b INTEGER, c VARCHAR(12), PRIMARY KEY (a))");
    if (memory.empty()) Run("CREATE INDEX ib ON t (b)");
    std::string sql;
    for (int i = 0; i < 3000; ++i) {
      Record r{i % 11 == 0 ? std::nullopt : std::optional<int>(i % 7), "r" + std::to_string(i)};
      sql += std::string(sql.empty() ? "" : ", ") + "(" + std::to_string(i) + ", " +
             (r.b ? std::to_string(*r.b) : "NULL") + ", '" + r.c + "')";
      model_[i] = r;
    }
    Run("INSERT INTO " + memory + "t VALUES " + sql);
  }
  // The table's records as "a|b|c", sorted.
  std::vector<std::string> TableRows(const std::string& memory) {
    Run("SELECT a, b, c FROM " + memory + "t");
    TZDBTable* t = processor_->LastCommand()->GetResultDataset();
    std::vector<std::string> rows;
    for (t->First(); !t->Eof(); t->Next()) {
      std::string row;
      for (int i = 0; i < 3; ++i) {
        TField* f = t->Fields()[i];
        row += (i > 0 ? "|" : "") + (f->IsNull() ? std::string("NULL") : f->AsString());
      }
      rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  Model model_;
};

TEST_F(RowFinderTest, UpdateAndDeleteChangeExactlyTheSelectedRecordsOfALargeTable) {
  using Change = std::function<int64_t(Model&)>;
  // Updates every selected record of the model (a key change re-inserts it), returns the count.
  auto update = [](std::function<bool(int, const Record&)> where,
                   std::function<void(int&, Record&)> set) -> Change {
    return [=](Model& m) {
      Model next;
      int64_t n = 0;
      for (const auto& [key, record] : m) {
        int a = key;
        Record r = record;
        if (where(a, r)) {
          set(a, r);
          ++n;
        }
        next[a] = r;
      }
      m = std::move(next);
      return n;
    };
  };
  auto erase = [](std::function<bool(int, const Record&)> where) -> Change {
    return [=](Model& m) {
      return static_cast<int64_t>(
          std::erase_if(m, [&](const auto& e) { return where(e.first, e.second); }));
    };
  };
  struct Case {
    std::string sql;
    Change change;
  };
  const std::vector<Case> cases = {
      // A key range whose updates move every record past the range's end.
      {"UPDATE {t} SET a = a + 5000 WHERE a >= 1000 AND a < 2000",
       update([](int a, const Record&) { return a >= 1000 && a < 2000; },
              [](int& a, Record&) { a += 5000; })},
      // A range with a condition left to test on each record.
      {"UPDATE {t} SET c = 'x' WHERE a > 2400 AND a <= 2900 AND b = 3",
       update([](int a, const Record& r) { return a > 2400 && a <= 2900 && r.b == 3; },
              [](int&, Record& r) { r.c = "x"; })},
      // A range with comparisons of its own column that the range implies, or does not.
      {"UPDATE {t} SET c = 'ne' WHERE a >= 2000 AND a < 2100 AND a <> 2050 AND a <= 2200",
       update([](int a, const Record&) { return a >= 2000 && a < 2100 && a != 2050; },
              [](int&, Record& r) { r.c = "ne"; })},
      // Bounded from above only: NULLs come first in an index and must not be selected.
      {"UPDATE {t} SET c = 'low' WHERE b < 2",
       update([](int, const Record& r) { return r.b && *r.b < 2; },
              [](int&, Record& r) { r.c = "low"; })},
      {"UPDATE {t} SET b = b + 10 WHERE b >= 5",
       update([](int, const Record& r) { return r.b && *r.b >= 5; },
              [](int&, Record& r) { *r.b += 10; })},
      // No index serves these.
      {"DELETE FROM {t} WHERE c LIKE '%7'",
       erase([](int, const Record& r) { return r.c.ends_with('7'); })},
      {"DELETE FROM {t} WHERE b IS NULL AND a < 6000",
       erase([](int a, const Record& r) { return !r.b && a < 6000; })},
      {"DELETE FROM {t} WHERE a >= 5500 OR b = 1",
       erase([](int a, const Record& r) { return a >= 5500 || r.b == 1; })},
      {"UPDATE {t} SET a = 0 - a",
       update([](int, const Record&) { return true; }, [](int& a, Record&) { a = -a; })},
      {"DELETE FROM {t}", erase([](int, const Record&) { return true; })},
  };
  for (const char* memory : {"", "MEMORY "}) {
    SCOPED_TRACE(memory);
    model_.clear();
    Fill(memory);
    for (const Case& c : cases) {
      std::string sql = c.sql;
      sql.replace(sql.find("{t}"), 3, std::string(memory) + "t");
      SCOPED_TRACE(sql);
      const int64_t expected = c.change(model_);
      EXPECT_GT(expected, 0);
      EXPECT_EQ(Run(sql), expected);
      ASSERT_EQ(TableRows(memory), ModelRows(model_));
    }
    Run(std::string("DROP TABLE ") + memory + "t");
  }
}

TEST_F(RowFinderTest, StatementsInATransactionFindTheRecordsItAddedAndRollBack) {
  Fill("");
  const std::vector<std::string> before = TableRows("");
  db_->StartTransaction();
  std::string sql;
  for (int i = 10000; i < 10500; ++i)
    sql += std::string(sql.empty() ? "" : ", ") + "(" + std::to_string(i) + ", " +
           std::to_string(i % 7) + ", 'n" + std::to_string(i) + "')";
  Run("INSERT INTO t VALUES " + sql);
  // The range and the filter meet the records added in this transaction, on pages of their
  // own and on pages shared with committed records.
  EXPECT_EQ(Run("UPDATE t SET b = 100 WHERE a >= 2950 AND a < 10100"), 150);
  EXPECT_EQ(Run("DELETE FROM t WHERE b = 100 OR c LIKE 'n104%'"), 250);
  EXPECT_EQ(Column("SELECT COUNT(*) FROM t"), "3250");
  EXPECT_EQ(Column("SELECT MAX(a) FROM t WHERE b = 5"), "10393");
  db_->Rollback();
  EXPECT_EQ(TableRows(""), before);
}

TEST_F(RowFinderTest, ComparisonsOfIntegerFieldsSelectWhatTheModelSelects) {
  // Every integer type at its edges, NULLs included; DELETE and SELECT test the records with
  // comparisons compiled for the pass where they can, and must select what the model does.
  Run("CREATE TABLE p (id INTEGER, s8 SHORTINT, s16 SMALLINT, s32 INTEGER, s64 LARGEINT, "
      "u8 BYTE, u16 WORD, u32 CARDINAL)");
  enum { S8, S16, S32, S64, U8, U16, U32 };
  using Row = std::array<std::optional<int64_t>, 7>;
  std::vector<Row> rows;
  std::string values;
  for (int64_t i = 0; i < 200; ++i) {
    const int64_t v[] = {
        i * 7 % 256 - 128, i * 173 % 65536 - 32768, i % 13 - 6,          i * 50000000 - 10,
        i * 37 % 256,      i * 331 % 65536,         i * 21474836 + i % 3};
    Row row;
    values += std::string(values.empty() ? "" : ", ") + "(" + std::to_string(i);
    for (int c = 0; c < 7; ++c) {
      if ((i + c) % 9 != 0) row[c] = v[c];
      values += ", " + (row[c] ? std::to_string(*row[c]) : std::string("NULL"));
    }
    values += ")";
    rows.push_back(row);
  }
  Run("INSERT INTO p VALUES " + values);
  // A comparison with NULL holds for no record.
  auto is = [](const std::optional<int64_t>& v, auto test) { return v.has_value() && test(*v); };
  const std::vector<std::pair<const char*, std::function<bool(const Row&)>>> cases = {
      {"s8 = 5", [&](const Row& r) { return is(r[S8], [](int64_t v) { return v == 5; }); }},
      {"s8 < 0", [&](const Row& r) { return is(r[S8], [](int64_t v) { return v < 0; }); }},
      {"100 > s8", [&](const Row& r) { return is(r[S8], [](int64_t v) { return v < 100; }); }},
      {"s16 >= 300", [&](const Row& r) { return is(r[S16], [](int64_t v) { return v >= 300; }); }},
      {"s16 <> 7", [&](const Row& r) { return is(r[S16], [](int64_t v) { return v != 7; }); }},
      {"s32 <= 0", [&](const Row& r) { return is(r[S32], [](int64_t v) { return v <= 0; }); }},
      {"s32 < -2", [&](const Row& r) { return is(r[S32], [](int64_t v) { return v < -2; }); }},
      {"s32 = 2.5", [&](const Row&) { return false; }},
      {"s64 > 5000000000",
       [&](const Row& r) { return is(r[S64], [](int64_t v) { return v > 5000000000; }); }},
      {"s64 < 0", [&](const Row& r) { return is(r[S64], [](int64_t v) { return v < 0; }); }},
      {"u8 <= 200", [&](const Row& r) { return is(r[U8], [](int64_t v) { return v <= 200; }); }},
      {"u8 = 300", [&](const Row&) { return false; }},
      {"u16 > 60000",
       [&](const Row& r) { return is(r[U16], [](int64_t v) { return v > 60000; }); }},
      {"u32 >= 4000000000",
       [&](const Row& r) { return is(r[U32], [](int64_t v) { return v >= 4000000000; }); }},
      {"u32 < 5", [&](const Row& r) { return is(r[U32], [](int64_t v) { return v < 5; }); }},
      {"u32 <> 4294967295",
       [&](const Row& r) { return is(r[U32], [](int64_t v) { return v != 4294967295; }); }},
      {"s32 > 2 AND u8 < 100",
       [&](const Row& r) {
         return is(r[S32], [](int64_t v) { return v > 2; }) &&
                is(r[U8], [](int64_t v) { return v < 100; });
       }},
      {"s32 >= 2 AND s32 <= 2",
       [&](const Row& r) { return is(r[S32], [](int64_t v) { return v == 2; }); }},
      {"s16 > 10 AND s8 IS NULL",
       [&](const Row& r) { return is(r[S16], [](int64_t v) { return v > 10; }) && !r[S8]; }},
  };
  for (const auto& [where, holds] : cases) {
    SCOPED_TRACE(where);
    std::string selected, kept;
    int64_t count = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      std::string& list = holds(rows[i]) ? selected : kept;
      list += (list.empty() ? "" : ",") + std::to_string(i);
      count += holds(rows[i]) ? 1 : 0;
    }
    EXPECT_EQ(Column(std::string("SELECT id FROM p WHERE ") + where + " ORDER BY id"), selected);
    db_->StartTransaction();
    EXPECT_EQ(Run(std::string("DELETE FROM p WHERE ") + where), count);
    EXPECT_EQ(Column("SELECT id FROM p ORDER BY id"), kept);
    db_->Rollback();
  }
}

TEST_F(RowFinderTest, ComparisonsTestTheFieldsWhereTheStoredRecordHoldsThem) {
  // A MEMO field takes fewer bytes in a stored record than in a record buffer, so the integer
  // fields after it lie elsewhere there: a filtered DELETE that tests the records as stored
  // must read them at their stored places, on every page of a table of many pages.
  Run("CREATE TABLE m (id INTEGER, memo MEMO, n INTEGER, w SMALLINT, PRIMARY KEY (id))");
  struct Row {
    std::optional<int> n;
    int w;
  };
  std::vector<Row> rows;
  std::string values;
  for (int i = 0; i < 1500; ++i) {
    Row row{i % 7 == 0 ? std::nullopt : std::optional<int>(i % 5), i % 3 - 1};
    values += std::string(values.empty() ? "" : ", ") + "(" + std::to_string(i) + ", " +
              (i % 4 == 0 ? std::string("NULL") : "'note " + std::to_string(i) + "'") + ", " +
              (row.n ? std::to_string(*row.n) : std::string("NULL")) + ", " +
              std::to_string(row.w) + ")";
    rows.push_back(row);
  }
  Run("INSERT INTO m VALUES " + values);
  const std::vector<std::pair<const char*, std::function<bool(const Row&)>>> cases = {
      {"n = 2", [](const Row& r) { return r.n == 2; }},
      {"w < 0", [](const Row& r) { return r.w < 0; }},
      {"n <> 2 AND w >= 0", [](const Row& r) { return r.n.has_value() && *r.n != 2 && r.w >= 0; }},
  };
  for (const auto& [where, holds] : cases) {
    SCOPED_TRACE(where);
    std::string kept;
    int64_t count = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (holds(rows[i])) {
        ++count;
        continue;
      }
      kept += (kept.empty() ? "" : ",") + std::to_string(i);
    }
    db_->StartTransaction();
    EXPECT_EQ(Run(std::string("DELETE FROM m WHERE ") + where), count);
    EXPECT_EQ(Column("SELECT id FROM m ORDER BY id"), kept);
    db_->Rollback();
  }
}

TEST_F(RowFinderTest, AScanHandsOutNoRecordReadBeforeItGaveUpTheLock) {
  // Batches of one row: the table's lock is given up after each batch. Records read ahead
  // from a stored page must all be handed out before that; a record deleted between two
  // batches is never handed out afterwards.
  Fill("");
  TZDBSQLQueryContext context = Context();
  TZDBLexer lexer("SELECT a FROM t WHERE c <> 'none'", nullptr, true);
  lexer.GetNextCommand();
  TZDBSQLUnion select(lexer, context);
  std::unique_ptr<TZDBAO> plan = select.BuildAOTree(context, false, nullptr);
  std::unique_ptr<TZDBTable> other = OpenTable("t");
  std::vector<int> before_delete;
  std::vector<int> after_delete;
  bool deleted = false;
  plan->ExecuteInBatches(1, [&](std::vector<TZDBRowValues>& rows) {
    for (const TZDBRowValues& row : rows)
      (deleted ? after_delete : before_delete).push_back(static_cast<int>(row[0].AsInt64()));
    if (deleted) return;
    // Every record of the table goes, through another cursor.
    db_->StartTransaction();
    for (other->First(); !other->Eof();) other->Delete();
    db_->Commit(true);
    deleted = true;
  });
  EXPECT_FALSE(before_delete.empty());
  EXPECT_TRUE(after_delete.empty()) << after_delete.size() << " rows after the delete";
  EXPECT_TRUE(Rows("t").empty());
}

}  // namespace
}  // namespace veltra::query_test
