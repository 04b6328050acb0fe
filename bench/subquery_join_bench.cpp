// Subqueries and joins of many tables side by side with SQLite, on ledger-like data: 100,000
// purchases of 1,000 suppliers and 5,000 products, dates in entry order, indexes on Fornitore
// and DataOrd, a 1,000-row supplier table; and tables of 10 rows joined 8 and 20 at a time in
// a FROM order that ends with the table linking them. Each query runs in a child process of
// its own (the database opened there), so that its peak RSS (getrusage ru_maxrss) is its
// own; the CPU time is the best of up to three runs of the query alone, every column of every
// row read as text on both sides.
// Usage: bench_subquery_join [DIR [QUERY]]  (a temporary folder when not given; QUERY: one name)
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/process_measure.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/core/variant.h"
#include "engine/query/query_layer.h"
#include "engine/query/sql_processor.h"

namespace veltra {
namespace {

using veltra::bench::CpuSeconds;

constexpr int kPurchases = 100000;
constexpr int kSuppliers = 1000;
constexpr int kProducts = 5000;

// Set in main before any database is created or opened; every file path is built from it.
std::string g_dir;

// The kind is picked by i % 5 and followed by the number, e.g. 11 gives "Emporio 11", the supplier
// filtered on by the "text = in a filter" query.
std::string SupplierName(int i) {
  static const char* kinds[] = {"Negozio", "Emporio", "Bottega", "Market", "Store"};
  return std::string(kinds[i % 5]) + " " + std::to_string(i);
}

// The text is ISO year-month-day, e.g. "2014-01-01"; 16 bytes hold its 10 characters and the
// terminator.
std::string DateText(std::chrono::sys_days Day) {
  const std::chrono::year_month_day d(Day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return text;
}

struct Purchase {
  std::string date;
  std::string supplier, product;
  double price;
};

// The fixed seed makes the two separate calls, from CreateVeltra and CreateSqlite, yield identical
// rows; the braced list evaluates supplier, product and price in that order, so the draw order is
// fixed.
std::vector<Purchase> MakePurchases() {
  std::mt19937 rng(17);
  std::vector<Purchase> out;
  // Dates in entry order: from 2014-01-01 on, 27 purchases a day.
  using namespace std::chrono;
  // With i / 27, purchase 27 is the first on 2014-01-02, and the 100,000 purchases span 3,704
  // days.
  for (int i = 0; i < kPurchases; ++i)
    out.push_back({DateText(sys_days(year(2014) / 1 / 1) + days(i / 27)),
                   SupplierName(static_cast<int>(rng() % kSuppliers)),
                   "prodotto " + std::to_string(rng() % kProducts),
                   static_cast<double>(rng() % 20000) / 100.0});
  return out;
}

// The 8- and 20-table joins: tables jN (id, k) of 10 rows; the first table links to all others.
std::string StarJoin(int Tables) {
  // The table count includes j0. For example, StarJoin(3) gives "SELECT t0.id, t1.k, t2.id FROM j1
  // t1, j2 t2, j0 t0 WHERE t0.k = t1.id AND t0.k = t2.id".
  std::string from, where;
  for (int i = 1; i < Tables; ++i) {
    from += "j" + std::to_string(i) + " t" + std::to_string(i) + ", ";
    where += std::string(where.empty() ? "" : " AND ") + "t0.k = t" + std::to_string(i) + ".id";
  }
  return "SELECT t0.id, t1.k, t" + std::to_string(Tables - 1) + ".id FROM " + from +
         "j0 t0 WHERE " + where;
}

struct Query {
  const char* name;
  std::string veltra, sqlite;
};

// Each query text is the same for both engines, so any difference in row count between them is
// flagged in the table.
std::vector<Query> Queries() {
  const std::string corr =
      "SELECT f.Fornitore FROM fornTB f WHERE (SELECT COUNT(*) FROM ordaTB o WHERE o.Fornitore "
      "= f.Fornitore) > 50";
  const std::string corr_few =
      "SELECT f.Fornitore FROM fornTB f WHERE f.Citta = 'Roma' AND (SELECT COUNT(*) FROM ordaTB o "
      "WHERE o.Fornitore = f.Fornitore) > 50";
  const std::string exists =
      "SELECT COUNT(*) FROM fornTB f WHERE EXISTS (SELECT * FROM ordaTB o WHERE o.Fornitore = "
      "f.Fornitore AND o.Prezzo > 199.5)";
  // a20 holds the multiples of 3 below 60,000 and b20 the multiples of 2 below 40,000, so the
  // matches are the multiples of 6 from 0 to 39,996, which is 6,667 rows.
  const std::string in_int = "SELECT COUNT(*) FROM a20 WHERE x IN (SELECT y FROM b20)";
  const std::string in_text =
      "SELECT COUNT(*) FROM ordaTB WHERE Fornitore IN (SELECT Fornitore FROM fornTB WHERE Citta "
      "= 'Roma')";
  // Prices are 0 to 199.99, so Prezzo < 0 matches no row and the count equals the purchases of
  // supplier "Emporio 11".
  const std::string eq_text =
      "SELECT COUNT(*) FROM ordaTB WHERE Fornitore = 'Emporio 11' OR Prezzo < 0";
  // The name is the label in the output, and the QUERY argument must equal it exactly.
  return {{"correlated COUNT(*) > 50", corr, corr},
          {"correlated COUNT(*), 100 outer rows", corr_few, corr_few},
          {"correlated EXISTS", exists, exists},
          {"IN (subquery) 20k x 20k", in_int, in_int},  {"text IN (subquery)", in_text, in_text},
          {"text = in a filter", eq_text, eq_text},     {"8-table join", StarJoin(8), StarJoin(8)},
          {"20-table join", StarJoin(20), StarJoin(20)}};
}

// --- Veltra ------------------------------------------------------------------------------------

void OpenVeltra(TZDBDatabase& Db, bool Create) {
  // Every process opens the same name and file; only the child that builds the data passes Create.
  Db.SetDatabaseName("BENCH");
  Db.SetDatabaseFileName(g_dir + "/bench.zdb");
  if (Create) Db.CreateDatabase();
  Db.Open();
}

// Results are discarded, so this is used only for DDL and inserts.
void RunVeltraSql(TZDBSQLQueryContext& Ctx, const std::string& Sql) {
  TZDBLocalSQLProcessor p(Ctx);
  p.PrepareStatement(Sql);
  p.ExecuteQuery();
}

void CreateVeltra() {
  TZDBDatabase db;
  OpenVeltra(db, true);
  TZDBSQLQueryContext ctx;
  ctx.Database = &db;
  {
    TZDBTable t;
    t.SetDatabaseName("BENCH");
    t.SetTableName("ordaTB");
    // Field positions follow the order of Add: DataOrd is 1, Fornitore 2, Prodotto 3 and Prezzo 4,
    // matching the SetFieldValue indices below; num is left to the autoincrement.
    t.AdvFieldDefs().Add("num", aftAutoInc);
    t.AdvFieldDefs().Add("DataOrd", aftDate);
    t.AdvFieldDefs().Add("Fornitore", aftString, 20);
    t.AdvFieldDefs().Add("Prodotto", aftString, 20);
    t.AdvFieldDefs().Add("Prezzo", aftDouble);
    t.AdvIndexDefs().Add("IdxForn", "Fornitore", 0);
    t.AdvIndexDefs().Add("IdxData", "DataOrd", 0);
    t.CreateTable();
    t.Open();
    TZDBVariant v;
    int n = 0;
    db.StartTransaction();
    for (const Purchase& p : MakePurchases()) {
      // Because n is incremented before the test, the commit and the new transaction come just
      // before the 5,000th, 10,000th and later rows are appended.
      if (++n % 5000 == 0) {
        db.Commit();
        db.StartTransaction();
      }
      t.Append();
      // The date is set as a varchar and then Cast to bftDate.
      v.Clear(bftVarchar);
      v.SetAsAnsiString(p.date);
      v.Cast(bftDate);
      t.SetFieldValue(v, 1, false);
      // The variant is cleared back to varchar after the date cast; the product then reuses that
      // varchar type without another Clear.
      v.Clear(bftVarchar);
      v.SetAsAnsiString(p.supplier);
      t.SetFieldValue(v, 2, false);
      v.SetAsAnsiString(p.product);
      t.SetFieldValue(v, 3, false);
      v.Clear(bftDouble);
      v.SetAsDouble(p.price);
      t.SetFieldValue(v, 4, false);
      t.Post();
    }
    db.Commit();
  }
  RunVeltraSql(ctx, "CREATE TABLE fornTB (Fornitore VARCHAR(20), Citta VARCHAR(20))");
  RunVeltraSql(ctx, "CREATE TABLE a20 (x INTEGER)");
  RunVeltraSql(ctx, "CREATE TABLE b20 (y INTEGER)");
  for (int i = 0; i < 20; ++i)
    RunVeltraSql(ctx, "CREATE TABLE j" + std::to_string(i) + " (id INTEGER, k INTEGER)");
  // One transaction covers all the SQL inserts below and ends with the Commit after them.
  db.StartTransaction();
  for (int i = 0; i < kSuppliers; ++i)
    RunVeltraSql(ctx, "INSERT INTO fornTB VALUES ('" + SupplierName(i) + "', '" +
                          (i % 10 == 0 ? "Roma" : "Milano") + "')");
  for (int i = 0; i < 20000; ++i) {
    RunVeltraSql(ctx, "INSERT INTO a20 VALUES (" + std::to_string(i * 3) + ")");
    RunVeltraSql(ctx, "INSERT INTO b20 VALUES (" + std::to_string(i * 2) + ")");
  }
  // k = (i * 7) % 10 is a permutation of 0..9, so each t0 row matches exactly one id in every
  // other table and each star join returns 10 rows.
  for (int t = 0; t < 20; ++t)
    for (int i = 0; i < 10; ++i)
      RunVeltraSql(ctx, "INSERT INTO j" + std::to_string(t) + " VALUES (" + std::to_string(i) +
                            ", " + std::to_string((i * 7) % 10) + ")");
  db.Commit();
  db.Close();
}

// Runs the query and reads every column of every row as text; the number of rows.
size_t RunVeltra(TZDBSQLQueryContext& Ctx, const std::string& Sql) {
  // Mirrors RunSqlite: the same count of rows and the same text reads on each result column.
  TZDBLocalSQLProcessor p(Ctx);
  p.PrepareStatement(Sql);
  p.ExecuteQuery();
  TZDBTable* result = p.LastCommand()->GetResultDataset();
  size_t rows = 0, bytes = 0;
  TZDBVariant v;
  for (result->First(); !result->Eof(); result->Next()) {
    for (int i = 0; i < result->FieldCount(); ++i) {
      result->GetFieldValue(v, i, false);
      if (!v.IsNull()) bytes += v.AsAnsiString().size();
    }
    ++rows;
  }
  // bytes feeds the result only through the SIZE_MAX test, which adds 1 only if the total equals
  // SIZE_MAX; this keeps the text conversions part of the returned value.
  return rows + (bytes == SIZE_MAX ? 1 : 0);
}

// --- SQLite ------------------------------------------------------------------------------------

void Exec(sqlite3* Db, const std::string& Sql) {
  char* err = nullptr;
  // Any failure prints the statement and SQLite's message, then exits the process, which in a
  // child ends only that child.
  if (sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", Sql.c_str(), err ? err : "");
    std::exit(1);
  }
}

void CreateSqlite() {
  sqlite3* db = nullptr;
  sqlite3_open((g_dir + "/bench.sqlite").c_str(), &db);
  Exec(db,
       "CREATE TABLE ordaTB (num INTEGER PRIMARY KEY, DataOrd TEXT, Fornitore TEXT, "
       "Prodotto TEXT, Prezzo REAL)");
  Exec(db, "CREATE INDEX IdxForn ON ordaTB (Fornitore)");
  Exec(db, "CREATE INDEX IdxData ON ordaTB (DataOrd)");
  Exec(db, "CREATE TABLE fornTB (Fornitore TEXT, Citta TEXT)");
  Exec(db, "CREATE TABLE a20 (x INTEGER)");
  Exec(db, "CREATE TABLE b20 (y INTEGER)");
  for (int i = 0; i < 20; ++i)
    Exec(db, "CREATE TABLE j" + std::to_string(i) + " (id INTEGER, k INTEGER)");
  Exec(db, "BEGIN");
  sqlite3_stmt* st = nullptr;
  // NULL for num, declared INTEGER PRIMARY KEY, lets SQLite assign the rowid, as aftAutoInc does
  // for Veltra.
  sqlite3_prepare_v2(db, "INSERT INTO ordaTB VALUES (NULL, ?, ?, ?, ?)", -1, &st, nullptr);
  for (const Purchase& p : MakePurchases()) {
    // SQLITE_TRANSIENT makes SQLite copy each string at bind time.
    sqlite3_bind_text(st, 1, p.date.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, p.supplier.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, p.product.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(st, 4, p.price);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  for (int i = 0; i < kSuppliers; ++i)
    Exec(db, "INSERT INTO fornTB VALUES ('" + SupplierName(i) + "', '" +
                 (i % 10 == 0 ? "Roma" : "Milano") + "')");
  for (int i = 0; i < 20000; ++i) {
    Exec(db, "INSERT INTO a20 VALUES (" + std::to_string(i * 3) + ")");
    Exec(db, "INSERT INTO b20 VALUES (" + std::to_string(i * 2) + ")");
  }
  for (int t = 0; t < 20; ++t)
    for (int i = 0; i < 10; ++i)
      Exec(db, "INSERT INTO j" + std::to_string(t) + " VALUES (" + std::to_string(i) + ", " +
                   std::to_string((i * 7) % 10) + ")");
  Exec(db, "COMMIT");
  sqlite3_close(db);
}

size_t RunSqlite(sqlite3* Db, const std::string& Sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(Db, Sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(Db));
    std::exit(1);
  }
  size_t rows = 0, bytes = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      // sqlite3_column_text converts numbers to text and returns nullptr for NULL, so both engines
      // do the same text work.
      const unsigned char* t = sqlite3_column_text(st, i);
      if (t != nullptr) bytes += std::char_traits<char>::length(reinterpret_cast<const char*>(t));
    }
    ++rows;
  }
  sqlite3_finalize(st);
  return rows + (bytes == SIZE_MAX ? 1 : 0);
}

// --- Measuring ---------------------------------------------------------------------------------

struct Measure {
  // -1 remains when no measure was received, for example after a short read from the child's pipe.
  double seconds = -1;
  double peak_mb = 0;
  size_t rows = 0;
};

// The best CPU time of up to three runs of RunOnce (one when a run takes over two seconds).
Measure Best(const std::function<size_t()>& RunOnce) {
  Measure m;
  for (int i = 0; i < 3; ++i) {
    const double start = CpuSeconds();
    m.rows = RunOnce();
    const double took = CpuSeconds() - start;
    m.seconds = i == 0 ? took : std::min(m.seconds, took);
    if (took > 2.0) break;
  }
  return m;
}

// Runs Body in a child process, which hands back its measure; adds the child's peak RSS.
Measure InChild(const std::function<Measure()>& Body) {
  // The pipe carries the raw bytes of Measure, which works because the child is a fork of the same
  // binary.
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  // Flushing before fork keeps buffered output from being written by both processes.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const Measure m = Body();
    // _Exit ends the child without running atexit handlers, static destructors or stdio flushing.
    if (write(fds[1], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) std::_Exit(1);
    std::_Exit(0);
  }
  close(fds[1]);
  Measure m;
  // A short read leaves seconds at -1 while still collecting the child's peak RSS.
  if (read(fds[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) m.seconds = -1;
  close(fds[0]);
  int status = 0;
  rusage usage{};
  // wait4 reaps the child and fills in its resource usage; ru_maxrss is taken as kilobytes and
  // divided by 1024 to get MB.
  wait4(pid, &status, 0, &usage);
  m.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return m;
}

}  // namespace
}  // namespace veltra

int main(int argc, char** argv) {
  using namespace veltra;
  // Installed before any SQL runs, in the parent, so every forked child inherits it.
  InstallQueryLayer();
  std::string made;
  if (argc > 1) {
    g_dir = argv[1];
  } else {
    char tmpl[] = "/tmp/bench_subquery_join_XXXXXX";
    // The created path is kept in made, so only a folder this run created is removed at the end.
    g_dir = made = mkdtemp(tmpl);
  }
  std::filesystem::create_directories(g_dir);
  // The data is built only when bench.zdb is missing, so a given DIR reuses earlier data; it is
  // built in a child so that its memory does not count toward later measures.
  if (!std::filesystem::exists(g_dir + "/bench.zdb")) {
    std::printf("creating the data in %s\n", g_dir.c_str());
    std::fflush(stdout);
    InChild([] {
      CreateVeltra();
      CreateSqlite();
      return Measure{};
    });
  }
  // The peak RSS of a child that only opens the database, a baseline for the Veltra column.
  const Measure base = InChild([] {
    TZDBDatabase db;
    OpenVeltra(db, false);
    return Measure{};
  });
  std::printf("peak RSS of opening the Veltra database alone: %.1f MB\n\n", base.peak_mb);
  std::printf(
      "| query | Veltra ms | SQLite ms | CPU ratio | Veltra peak MB | SQLite peak MB | rows |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  const std::string only = argc > 2 ? argv[2] : "";
  for (const Query& q : Queries()) {
    if (!only.empty() && only != q.name) continue;
    const Measure v = InChild([&] {
      TZDBDatabase db;
      OpenVeltra(db, false);
      TZDBSQLQueryContext ctx;
      ctx.Database = &db;
      return Best([&] { return RunVeltra(ctx, q.veltra); });
    });
    const Measure l = InChild([&] {
      sqlite3* db = nullptr;
      sqlite3_open((g_dir + "/bench.sqlite").c_str(), &db);
      const Measure m = Best([&] { return RunSqlite(db, q.sqlite); });
      sqlite3_close(db);
      return m;
    });
    // The ratio divides by at least 1e-6 to avoid division by zero; a mismatch in row counts is
    // marked in the rows column.
    std::printf("| %s | %.2f | %.2f | %.2fx | %.1f | %.1f | %zu%s |\n", q.name, v.seconds * 1e3,
                l.seconds * 1e3, v.seconds / std::max(l.seconds, 1e-6), v.peak_mb, l.peak_mb,
                v.rows, v.rows == l.rows ? "" : " (SQLite differs!)");
    std::fflush(stdout);
  }
  if (!made.empty()) std::filesystem::remove_all(made);
  return 0;
}
