// The ledger's SQL through the public API, through the components it is built on (a query
// component with its parameters and fields), and through SQLite's C API, side by side in one
// process on files in a temporary folder. Every side prepares each statement once, binds new
// values for each run, steps through every row and reads every column (text as UTF-8 on the
// public API, as code page 1252 text on the components, as UTF-8 on SQLite). Times are process
// CPU time, the median of the rounds; the ratios are public API / SQLite and public API /
// components (the public layer's own cost). Row counts and sums are compared between sides.
//
// --only K runs the K-th kind of query alone (1 to 5), for a profiler or an instruction
// counter: under valgrind --tool=callgrind the inclusive counts of ApiSide::Run and
// ComponentSide::Run (never inlined, so that they show) compare the two sides in a way the
// machine's load does not change.
//
// Usage: bench_api_ledger [--rows N] [--rounds N] [--only K]
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/query/query.h"
#include "platform/data/field.h"
#include "platform/data/params.h"
#include "platform/text/code_page.h"
#include "platform/text/date_utils.h"
#include "tests/os/test_dir.h"
#include "veltra/veltra.h"

namespace veltra {
namespace {

// Returns the CPU time used so far by the whole process, in milliseconds, so the cost of every
// thread the engine or SQLite runs is counted, not the wall clock.
double CpuMs() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) * 1e-6;
}

struct Row {
  int id;
  int day;  // days since 2019-01-01
  std::string supplier, product, method;
  double price;
};

// Builds `n` rows from a generator seeded with 7, so every run and every side gets the same data;
// the ids run from 0 to n-1.
std::vector<Row> MakeRows(int n) {
  static const char* nouns[] = {"cavo", "lampada", "borsa", "tazza", "cuffie", "mouse", "zaino",
                                "penna", "libro", "scarpe", "giacca", "caffè"};
  static const char* methods[] = {"paypal", "carta", "bonifico", "contrassegno"};
  std::mt19937 rng(7);
  std::vector<Row> rows;
  for (int i = 0; i < n; ++i) {
    char supplier[16];
    // Supplier names run from forn000 to forn199, which the supplier searches of the workloads
    // fall inside.
    std::snprintf(supplier, sizeof supplier, "forn%03u", static_cast<unsigned>(rng() % 200));
    // The day grows with the id from 0 to 1824; with n = 100000, id 50000 gets day 50000 * 1825 /
    // 100000 = 912, and the 64-bit product keeps i * 1825 from overflowing at large n.
    rows.push_back({i, static_cast<int>(static_cast<int64_t>(i) * 1825 / n), supplier,
                    std::string(nouns[rng() % 12]) + " " + std::to_string(rng() % 500),
                    methods[rng() % 4], static_cast<double>(rng() % 50000) / 100.0 + 1.0});
  }
  return rows;
}

const std::chrono::sys_days kFirstDay = std::chrono::year(2019) / 1 / 1;
// Turns a day count into a date: day 0 is 2019-01-01 and day 31 is 2019-02-01.
LocalDate DayOf(int day) { return LocalDate(kFirstDay + std::chrono::days(day)); }

// What a side found: compared between sides.
struct Answer {
  int64_t rows = 0;
  double sum = 0;
  // Row counts must match exactly, while sums may differ by a millionth of this side's sum (at
  // least 1e-6): for a sum of 2e9 the other side may be off by up to 2000.
  bool operator==(const Answer& o) const {
    return rows == o.rows && std::fabs(sum - o.sum) <= 1e-6 * std::max(1.0, std::fabs(sum));
  }
};

// One kind of query, run `runs` times with the parameter values of run r.
struct Workload {
  const char* name;
  const char* sql;  // '?' parameters, the same on every side
  int runs;
  // The values of run r: integers (ids, days) and texts.
  std::function<std::vector<std::pair<int, std::string>>(int r)> params;  // first<0: text
};

std::vector<Workload> Workloads(int rows) {
  // A pair with a negative first member is a text parameter and `second` holds it; `num` leaves
  // the text empty and carries the integer, which must be 0 or more to be read as a number.
  auto text = [](std::string s) { return std::pair<int, std::string>(-1, std::move(s)); };
  auto num = [](int v) { return std::pair<int, std::string>(v, ""); };
  static const char* words[] = {"cavo", "tazza", "zaino", "caffè", "libro"};
  // Run r takes forn000, forn004 and so on up to forn196; the month ranges cover days 0 to 1799;
  // the LIKE queries take the five words one by one; a lookup of run 13 asks for id 13 * 7919 %
  // 100000 = 2947 at the default size.
  return {
      {"50 searches by supplier (index)", "SELECT id, DataOrd, Fornitore, Prodotto, Prezzo, MezzoPag FROM ordini WHERE Fornitore = ?", 50,
       [=](int r) { char s[16]; std::snprintf(s, sizeof s, "forn%03d", r * 4); return std::vector{text(s)}; }},
      {"60 month ranges of order dates (index)", "SELECT id, DataOrd, Fornitore, Prodotto, Prezzo, MezzoPag FROM ordini WHERE DataOrd >= ? AND DataOrd < ?", 60,
       [=](int r) { return std::vector{num(r * 30), num(r * 30 + 30)}; }},
      {"5 LIKE '%word%' on the product (scan)", "SELECT id, DataOrd, Fornitore, Prodotto, Prezzo, MezzoPag FROM ordini WHERE Prodotto LIKE ?", 5,
       [=](int r) { return std::vector{text(std::string("%") + words[r] + "%")}; }},
      {"2000 lookups by key", "SELECT id, DataOrd, Fornitore, Prodotto, Prezzo, MezzoPag FROM ordini WHERE id = ?", 2000,
       [=](int r) { return std::vector{num(static_cast<int>((r * 7919L) % rows))}; }},
      {"20 totals of all prices", "SELECT SUM(Prezzo) FROM ordini", 20,
       [=](int) { return std::vector<std::pair<int, std::string>>{}; }},
  };
}

// The API and component sides share this schema; the SQLite side creates its own table with the
// same column names, keeping DataOrd as an integer day count.
constexpr const char* kCreate =
    "CREATE TABLE ordini (id INTEGER, DataOrd DATE, Fornitore VARCHAR(20), Prodotto VARCHAR(40), "
    "Prezzo DOUBLE, MezzoPag VARCHAR(20), PRIMARY KEY (id))";
constexpr const char* kIndexes[] = {"CREATE INDEX byforn ON ordini (Fornitore)",
                                    "CREATE INDEX bydata ON ordini (DataOrd)"};
constexpr const char* kInsert = "INSERT INTO ordini VALUES (?, ?, ?, ?, ?, ?)";

// --- The public API ---------------------------------------------------------------------------

class ApiSide {
  static OpenOptions Created() {
    OpenOptions o;
    o.create_if_missing = true;
    return o;
  }

 public:
  // The file is created if it is not there; the same file is opened afterwards by the component
  // side.
  explicit ApiSide(const std::string& path) : db_(Database::Open(path, Created())) {}
  void Fill(const std::vector<Row>& rows) {
    db_.Execute(kCreate);
    {
      Statement ins = db_.Prepare(kInsert);
      Transaction tx(db_);
      for (const Row& r : rows) {
        // The API binds from index 0; the date goes in as a LocalDate made from the row's day
        // count.
        ins.Bind(0, r.id).Bind(1, DayOf(r.day)).Bind(2, r.supplier).Bind(3, r.product);
        ins.Bind(4, r.price).Bind(5, r.method).Execute();
      }
      tx.Commit();
    }  // the prepared INSERT keeps its table open while it lives
    // The indexes are created after the rows are in, as on the SQLite side, so neither timed fill
    // keeps an index up to date while inserting.
    for (const char* sql : kIndexes) db_.Execute(sql);
  }
  // Prepares once, then for each run binds that run's values and steps to the end; every column of
  // every row goes into the answer's sum, so all sides must read the same values to agree.
  [[gnu::noinline]] Answer Run(const Workload& w) {
    Statement s = db_.Prepare(w.sql);
    Answer a;
    for (int r = 0; r < w.runs; ++r) {
      int i = 0;
      for (const auto& [n, t] : w.params(r)) {
        if (n < 0)
          s.Bind(i, t);
        else if (std::strstr(w.sql, "WHERE DataOrd") != nullptr)
          s.Bind(i, DayOf(n));
        else
          s.Bind(i, n);
        ++i;
      }
      while (s.Step()) {
        ++a.rows;
        const int columns = s.ColumnCount();
        // A single column is the SUM query; a missing total counts as 0.
        if (columns == 1) {
          a.sum += s.GetDouble(0).value_or(0);
          continue;
        }
        a.sum += static_cast<double>(*s.GetInt64(0));
        // The day of the month, not the day count, goes into the sum, which the other two sides
        // match by decoding their dates the same way.
        a.sum += static_cast<double>(s.GetDate(1)->day().operator unsigned());
        // Texts count by their size in bytes as UTF-8, which the component side gets back by
        // converting its code page 1252 strings to UTF-8.
        a.sum += static_cast<double>(s.GetText(2)->size() + s.GetText(3)->size());
        a.sum += *s.GetDouble(4);
        a.sum += static_cast<double>(s.GetText(5)->size());
      }
    }
    return a;
  }

 private:
  Database db_;
};

// --- The components ---------------------------------------------------------------------------

class ComponentSide {
 public:
  // Opens the file the public API filled.
  explicit ComponentSide(const std::string& path) {
    // The component side finds this database by its name; each query below names the same
    // database.
    db_.SetDatabaseName("BENCH_COMPONENTS");
    db_.SetDatabaseFileName(path);
    db_.Open();
  }
  ~ComponentSide() { db_.Close(); }
  [[gnu::noinline]] Answer Run(const Workload& w) {
    TZDBQuery q;
    q.SetDatabaseName(db_.DatabaseName());
    q.SetParamCheck(false);
    q.SetSQLText(w.sql);
    // One parameter is made per '?' in the SQL, named Param1, Param2 and so on; the date-range
    // query gets two.
    const int count = static_cast<int>(std::count(w.sql, w.sql + std::strlen(w.sql), '?'));
    for (int i = 0; i < count; ++i) q.Params().CreateParam(ftUnknown, "Param" + std::to_string(i + 1), ptInput);
    q.Prepare();
    Answer a;
    for (int r = 0; r < w.runs; ++r) {
      int i = 0;
      for (const auto& [n, t] : w.params(r)) {
        // Parameters are filled in the order the workload lists them, the same as the positional
        // order of the '?' marks.
        TParam* p = q.Params()[i++];
        if (n < 0)
          p->SetAsString(Utf8ToAnsi(t));
        else if (std::strstr(w.sql, "WHERE DataOrd") != nullptr)
          p->SetAsDate(EncodeDate(2019, 1, 1) + n);
        else
          p->SetAsInteger(n);
      }
      q.Open();
      std::vector<TField*> f;
      // The field pointers are taken once after each Open and reused for every row of that run.
      for (int c = 0; c < q.FieldCount(); ++c) f.push_back(q.Fields()[c]);
      for (; !q.Eof(); q.Next()) {
        ++a.rows;
        if (f.size() == 1) {
          a.sum += f[0]->IsNull() ? 0 : f[0]->AsFloat();
          continue;
        }
        int y = 0, m = 0, d = 0;
        // Only the day of the month of DataOrd is added, as on the other sides.
        DecodeDate(f[1]->AsDateTime(), y, m, d);
        a.sum += static_cast<double>(f[0]->AsLargeInt()) + d;
        a.sum += static_cast<double>(AnsiToUtf8(f[2]->AsString()).size() + AnsiToUtf8(f[3]->AsString()).size());
        a.sum += f[4]->AsFloat();
        a.sum += static_cast<double>(AnsiToUtf8(f[5]->AsString()).size());
      }
      // The query is closed after each run so that the next Open takes the new parameter values;
      // the prepared statement stays until UnPrepare.
      q.Close();
    }
    q.UnPrepare();
    return a;
  }
  TZDBDatabase db_;
};

// --- SQLite -----------------------------------------------------------------------------------

class SqliteSide {
 public:
  explicit SqliteSide(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite open");
  }
  ~SqliteSide() { sqlite3_close(db_); }
  void Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      // A failure message is copied before sqlite3_free releases it; a missing message becomes
      // "?".
      std::string m = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(m);
    }
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
    return s;
  }
  void Fill(const std::vector<Row>& rows) {
    // Here DataOrd is an INTEGER holding the day count, so the month ranges bind plain integers
    // against it.
    Exec("CREATE TABLE ordini (id INTEGER PRIMARY KEY, DataOrd INTEGER, Fornitore TEXT, "
         "Prodotto TEXT, Prezzo REAL, MezzoPag TEXT)");
    sqlite3_stmt* s = Prepare(kInsert);
    Exec("BEGIN");
    for (const Row& r : rows) {
      sqlite3_bind_int(s, 1, r.id);
      sqlite3_bind_int(s, 2, r.day);
      // SQLITE_TRANSIENT makes SQLite copy the text, so the string may change before the step.
      sqlite3_bind_text(s, 3, r.supplier.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 4, r.product.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(s, 5, r.price);
      sqlite3_bind_text(s, 6, r.method.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
      // Resetting lets the one prepared INSERT run again with the next row's values.
      sqlite3_reset(s);
    }
    Exec("COMMIT");
    sqlite3_finalize(s);
    for (const char* sql : kIndexes) Exec(sql);
  }
  [[gnu::noinline]] Answer Run(const Workload& w) {
    sqlite3_stmt* s = Prepare(w.sql);
    Answer a;
    for (int r = 0; r < w.runs; ++r) {
      // SQLite numbers parameters from 1, unlike the API side's 0.
      int i = 1;
      for (const auto& [n, t] : w.params(r)) {
        if (n < 0)
          sqlite3_bind_text(s, i, t.c_str(), -1, SQLITE_TRANSIENT);
        else
          sqlite3_bind_int(s, i, n);
        ++i;
      }
      while (sqlite3_step(s) == SQLITE_ROW) {
        ++a.rows;
        // With one column this is the SUM query; sqlite3_column_double gives 0.0 for a NULL total.
        if (sqlite3_column_count(s) == 1) {
          a.sum += sqlite3_column_double(s, 0);
          continue;
        }
        a.sum += static_cast<double>(sqlite3_column_int64(s, 0));
        // The stored day count is turned into a date for its day of the month, matching the other
        // sides.
        a.sum += static_cast<double>(unsigned(DayOf(sqlite3_column_int(s, 1)).day()));
        for (int c : {2, 3, 5}) {
          // Asking for the text first makes SQLite hold the column as UTF-8, so
          // sqlite3_column_bytes gives its UTF-8 length.
          sqlite3_column_text(s, c);
          a.sum += sqlite3_column_bytes(s, c);
        }
        a.sum += sqlite3_column_double(s, 4);
      }
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    return a;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The element at index size / 2 of the sorted times: with 3 rounds the middle one, with 4 the
// upper of the two middle ones.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int Main(int argc, char** argv) {
  int rows = 100000, rounds = 3, only = 0;
  // Options are read in pairs, so a last flag without a value is ignored and a value that is not a
  // number becomes 0.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rows") == 0) rows = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--only") == 0) only = std::atoi(argv[i + 1]);
  }
  // The temporary folder holds both database files for the whole run.
  test_support::TestDir dir;
  const std::vector<Row> data = MakeRows(rows);
  ApiSide api(dir.Path("api.zdb"));
  SqliteSide lite(dir.Path("lite.db"));
  double t0 = CpuMs();
  api.Fill(data);
  const double api_fill = CpuMs() - t0;
  t0 = CpuMs();
  lite.Fill(data);
  const double lite_fill = CpuMs() - t0;
  // The component side opens the API's file only after the API has filled it and made its indexes.
  ComponentSide components(dir.Path("api.zdb"));

  std::printf("%d rows, median CPU ms of %d rounds; every row and column read on every side\n\n",
              rows, rounds);
  std::printf("| %-42s | %9s | %10s | %9s | %10s | %10s |\n", "operation", "API", "components",
              "SQLite", "API/SQLite", "API/compon");
  std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(44, '-').c_str(), std::string(11, '-').c_str(),
              std::string(12, '-').c_str(), std::string(11, '-').c_str(),
              std::string(12, '-').c_str(), std::string(12, '-').c_str());
  // Only the inserts have no component figure; their ratio is API / SQLite.
  std::printf("| %-42s | %9.1f | %10s | %9.1f | %9.2fx | %10s |\n",
              ("insert " + std::to_string(rows) + " rows, one transaction").c_str(), api_fill, "",
              lite_fill, api_fill / lite_fill, "");
  double api_total = 0, comp_total = 0;
  bool same = true;
  int kind = 0;
  for (const Workload& w : Workloads(rows)) {
    ++kind;
    if (only != 0 && kind != only) continue;
    std::vector<double> ta, tc, tl;
    Answer aa, ac, al;
    for (int round = 0; round < rounds; ++round) {
      // The order of the sides turns from round to round.
      for (int k = 0; k < 3; ++k) {
        // Round 0 runs API, components, SQLite; round 1 runs components, SQLite, API; round 2 runs
        // SQLite, API, components.
        const int side = (k + round) % 3;
        const double start = CpuMs();
        if (side == 0) aa = api.Run(w);
        if (side == 1) ac = components.Run(w);
        if (side == 2) al = lite.Run(w);
        (side == 0 ? ta : side == 1 ? tc : tl).push_back(CpuMs() - start);
      }
    }
    // The answers kept are those of the last round, while each time is the median over all rounds.
    const double a = Median(ta), c = Median(tc), l = Median(tl);
    api_total += a;
    comp_total += c;
    // A difference is reported on stderr and makes the exit status 1, but the times are still
    // printed.
    if (!(aa == ac) || !(aa == al)) {
      same = false;
      std::fprintf(stderr, "%s: answers differ: API %lld/%.3f, components %lld/%.3f, SQLite %lld/%.3f\n",
                   w.name, static_cast<long long>(aa.rows), aa.sum, static_cast<long long>(ac.rows),
                   ac.sum, static_cast<long long>(al.rows), al.sum);
    }
    std::printf("| %-42s | %9.1f | %10.1f | %9.1f | %9.2fx | %9.3fx |\n", w.name, a, c, l, a / l,
                a / c);
  }
  // For example, 110 ms on the API and 100 ms on the components print as 10.0%.
  std::printf("\nqueries in all: API %.1f ms, components %.1f ms: the public layer adds %.1f%%\n",
              api_total, comp_total, (api_total / comp_total - 1.0) * 100.0);
  return same ? 0 : 1;
}

}  // namespace
}  // namespace veltra

int main(int argc, char** argv) {
  try {
    // Any exception from the benchmark, such as a SQLite error, ends it with a message and status
    // 1.
    return veltra::Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return 1;
  }
}
