// The ledger's SQL as a user meets it in process: Veltra through the query component (every
// field of every row read as text), SQLite through prepared statements (every column read with
// sqlite3_column_text), both on files in one temporary directory filled with the same
// ledger-like rows (1,000 suppliers, 5,000 products, order dates in entry order, indexes on
// Fornitore and DataOrd, a 1,000-row supplier table).
//
// Every query of every side runs in a child process of its own (this program started again),
// so that its peak resident size (getrusage ru_maxrss) belongs to that query alone. A child
// opens the database, runs the query once to warm the caches (unless that run alone took over
// two seconds, which then is the measurement) and then repeats it until a second of CPU time
// has passed (at most --reps times); it reports the CPU time per run (user + system).
//
// Usage: bench_select [--rows N (default 100000)] [--reps N (default 5)] [--only NAME] [--shell]
// Prints one line per query: CPU ms of each side, the ratio Veltra/SQLite, the rows each side
// returned, and each side's resident size after opening and its peak during the query.
//
// With --shell the same queries (not the prepared lookups) run through the shells instead: the
// `veltra` program and the `sqlite3` program, each started on the file with the statement as
// its argument, its rows printed in list mode to /dev/null; CPU time and peak resident size of
// the whole program as wait4 reports them, the best of --reps runs (at most 5). The first line,
// `(one row)`, one supplier by its index, is mostly what starting and ending
// each program costs.
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/process_measure.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/core/variant.h"
#include "engine/query/query.h"
#include "engine/query/query_layer.h"
#include "platform/data/field.h"
#include "platform/data/params.h"
#include "tests/os/test_dir.h"

namespace veltra {
namespace {

using veltra::bench::CpuSeconds;
using veltra::bench::PeakRssKb;
using veltra::bench::CurrentRssKb;

constexpr int kSuppliers = 1000;
constexpr int kProducts = 5000;
constexpr int kLookups = 1000;

// --- The rows ----------------------------------------------------------------------------------

std::string SupplierName(int i) {
  static const char* known[] = {"Amazon",    "ebay",    "Zalando",     "Ikea",
                                "Decathlon", "Unieuro", "Feltrinelli", "Mediaworld"};
  if (i < 8) return known[i];
  char name[16];
  std::snprintf(name, sizeof name, "Forn%04d", i);
  return name;
}

struct Purchase {
  std::string date, supplier, product, method;
  double price;
};

// Row i of n: dates advance with the entries over ten years (2014-2023), as a ledger fills;
// a third of the purchases go to the eight well-known suppliers, the rest to any of the 1,000.
Purchase MakePurchase(std::mt19937& rng, int i, int n) {
  static const char* words[] = {"cavo usb", "mouse",   "libro", "scarpe", "hub usb",
                                "tastiera", "lampada", "zaino", "penna",  "cuffie"};
  static const char* methods[] = {"Paypal", "Carta", "Bonifico", "Contrassegno"};
  // Days from 2014-01-01 to 2023-12-31 (3,652 days).
  const long day = static_cast<long>(static_cast<long long>(i) * 3652 / n);
  std::tm t{};
  t.tm_year = 114;
  t.tm_mday = 1 + static_cast<int>(day);
  t.tm_hour = 12;
  std::mktime(&t);
  char date[40];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  const int supplier = rng() % 3 == 0 ? static_cast<int>(rng() % 8)
                                      : static_cast<int>(rng() % kSuppliers);
  const int product = static_cast<int>(rng() % kProducts);
  return {date, SupplierName(supplier),
          std::string(words[product % 10]) + " " + std::to_string(product / 10),
          methods[rng() % 4], static_cast<double>(rng() % 20000) / 100.0};
}

void ForEachPurchase(int n, const std::function<void(const Purchase&)>& f) {
  std::mt19937 rng(17);
  for (int i = 0; i < n; ++i) f(MakePurchase(rng, i, n));
}

std::string City(int i) { return "Citta " + std::to_string(i % 97); }
std::string Mail(int i) { return "ordini@" + SupplierName(i) + ".it"; }

// The keys of the point lookups (the same on both sides).
int LookupKey(int i, int rows) { return 1 + static_cast<int>((i * 7919LL) % rows); }

// --- The queries -------------------------------------------------------------------------------

struct Query {
  const char* name;
  const char* sql;
  bool lookups;  // run kLookups times with the parameter bound to LookupKey
};

const Query kQueries[] = {
    {"Supplier", "select * from ordaTB where Fornitore ='Zalando'", false},
    {"Quarter", "select * from ordaTB where DataOrd >= '2018-01-01' AND DataOrd <= '2018-03-31'",
     false},
    {"OrderByDate", "select * from ordaTB ORDER BY DataOrd ASC", false},
    {"OrderBySupplierDate", "select * from ordaTB ORDER BY Fornitore,DataOrd ASC", false},
    {"JoinSuppliers",
     "select o.num, o.DataOrd, o.Fornitore, o.Prodotto, o.Prezzo, f.Citta from ordaTB o "
     "JOIN fornTB f ON o.Fornitore = f.Fornitore",
     false},
    {"GroupOrderBySum",
     "select Fornitore, SUM(Prezzo) AS Totale from ordaTB GROUP BY Fornitore ORDER BY Totale DESC",
     false},
    {"CorrelatedCount",
     "select * from fornTB f WHERE (select COUNT(*) from ordaTB o WHERE o.Fornitore = "
     "f.Fornitore) > 50",
     false},
    {"Lookups1000", "select * from ordaTB where num = :k", true},
    {"LikeProduct", "select * from ordaTB where Prodotto LIKE '%usb%'", false},
    {"Totals", "select COUNT(*), SUM(Prezzo), AVG(Prezzo) from ordaTB", false},
};
constexpr int kQueryCount = sizeof kQueries / sizeof kQueries[0];

// --- Measuring ---------------------------------------------------------------------------------

// Runs `once` (which returns the rows it read) as the file comment says; prints the child's
// report line: CPU seconds per run, rows, resident KB before, peak KB.
// A negative `reps` runs the query exactly -reps times, whatever they take (for counting
// instructions, where both sides must run alike).
void Measure(int reps, const std::function<int64_t()>& once) {
  const int64_t before = CurrentRssKb();
  double start = CpuSeconds();
  int64_t rows = once();
  double first = CpuSeconds() - start;
  double total = 0;
  int runs = 0;
  if (reps < 0) {
    total = first;
    runs = 1;
    for (; runs < -reps; ++runs) {
      start = CpuSeconds();
      rows = once();
      total += CpuSeconds() - start;
    }
  } else if (first > 2.0) {
    total = first;
    runs = 1;
  } else {
    while (runs < reps && (runs == 0 || total < 1.0)) {
      start = CpuSeconds();
      rows = once();
      total += CpuSeconds() - start;
      ++runs;
    }
  }
  std::printf("%.6f %lld %lld %lld\n", total / runs, static_cast<long long>(rows),
              static_cast<long long>(before), static_cast<long long>(PeakRssKb()));
}

// --- Veltra ------------------------------------------------------------------------------------

std::unique_ptr<TZDBDatabase> OpenVeltra(const std::string& dir, bool create) {
  auto db = std::make_unique<TZDBDatabase>();
  db->SetDatabaseName("BENCH");
  db->SetDatabaseFileName(dir + "/bench.zdb");
  if (create) db->CreateDatabase();
  db->Open();
  return db;
}

void SetText(TZDBTable& t, TZDBVariant& v, int field, const std::string& s) {
  v.Clear(bftVarchar);
  v.SetAsAnsiString(s);
  t.SetFieldValue(v, field, false);
}

void FillVeltra(const std::string& dir, int rows) {
  auto db = OpenVeltra(dir, true);
  TZDBTable t;
  t.SetDatabaseName("BENCH");
  t.SetTableName("ordaTB");
  t.AdvFieldDefs().Add("num", aftAutoInc);
  t.AdvFieldDefs().Add("DataOrd", aftDate);
  t.AdvFieldDefs().Add("Fornitore", aftString, 10);
  t.AdvFieldDefs().Add("Prodotto", aftString, 20);
  t.AdvFieldDefs().Add("Prezzo", aftDouble);
  t.AdvFieldDefs().Add("MezzoPag", aftString, 20);
  t.AdvIndexDefs().Add("idxNum", "num", ixPrimary);
  t.AdvIndexDefs().Add("IdxForn", "Fornitore", 0);
  t.AdvIndexDefs().Add("IdxData", "DataOrd", 0);
  t.CreateTable();
  t.Open();
  TZDBVariant v;
  int n = 0;
  db->StartTransaction();
  ForEachPurchase(rows, [&](const Purchase& p) {
    if (++n % 5000 == 0) {
      db->Commit();
      db->StartTransaction();
    }
    t.Append();
    v.Clear(bftVarchar);
    v.SetAsAnsiString(p.date);
    v.Cast(bftDate);
    t.SetFieldValue(v, 1, false);
    SetText(t, v, 2, p.supplier);
    SetText(t, v, 3, p.product);
    v.Clear(bftDouble);
    v.SetAsDouble(p.price);
    t.SetFieldValue(v, 4, false);
    SetText(t, v, 5, p.method);
    t.Post();
  });
  db->Commit();
  t.Close();
  TZDBTable f;
  f.SetDatabaseName("BENCH");
  f.SetTableName("fornTB");
  f.AdvFieldDefs().Add("Fornitore", aftString, 10);
  f.AdvFieldDefs().Add("Citta", aftString, 20);
  f.AdvFieldDefs().Add("Email", aftString, 40);
  f.AdvIndexDefs().Add("IdxFForn", "Fornitore", 0);
  f.CreateTable();
  f.Open();
  db->StartTransaction();
  for (int i = 0; i < kSuppliers; ++i) {
    f.Append();
    SetText(f, v, 0, SupplierName(i));
    SetText(f, v, 1, City(i));
    SetText(f, v, 2, Mail(i));
    f.Post();
  }
  db->Commit();
  f.Close();
  db->Close();
}

// Reads every field of every row of the open query as text.
int64_t ReadAll(TZDBQuery& q) {
  std::vector<TField*> fields;
  for (int c = 0; c < q.FieldCount(); ++c) fields.push_back(q.Fields()[c]);
  int64_t rows = 0;
  size_t bytes = 0;
  for (; !q.Eof(); q.Next()) {
    for (TField* f : fields) bytes += f->AsString().size();
    ++rows;
  }
  if (bytes == SIZE_MAX) std::puts("");  // keeps the reads
  return rows;
}

void RunVeltra(const std::string& dir, const Query& query, int rows, int reps) {
  auto db = OpenVeltra(dir, false);
  if (!query.lookups) {
    Measure(reps, [&] {
      TZDBQuery q;
      q.SetDatabaseName("BENCH");
      q.SetSQLText(query.sql);
      q.Open();
      const int64_t n = ReadAll(q);
      q.Close();
      return n;
    });
    return;
  }
  TZDBQuery q;
  q.SetDatabaseName("BENCH");
  q.SetSQLText(query.sql);
  q.Prepare();
  Measure(reps, [&] {
    int64_t n = 0;
    for (int i = 0; i < kLookups; ++i) {
      q.ParamByName("k")->SetAsInteger(LookupKey(i, rows));
      q.Open();
      n += ReadAll(q);
      q.Close();
    }
    return n;
  });
  q.UnPrepare();
}

// --- SQLite ------------------------------------------------------------------------------------

sqlite3* OpenSqlite(const std::string& dir) {
  sqlite3* db = nullptr;
  if (sqlite3_open((dir + "/bench.sqlite").c_str(), &db) != SQLITE_OK)
    throw std::runtime_error("sqlite open");
  return db;
}

void Exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db));
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db));
  return st;
}

void FillSqlite(const std::string& dir, int rows) {
  sqlite3* db = OpenSqlite(dir);
  Exec(db,
       "CREATE TABLE ordaTB (num INTEGER PRIMARY KEY, DataOrd TEXT, Fornitore TEXT, "
       "Prodotto TEXT, Prezzo REAL, MezzoPag TEXT)");
  Exec(db, "CREATE INDEX IdxForn ON ordaTB (Fornitore)");
  Exec(db, "CREATE INDEX IdxData ON ordaTB (DataOrd)");
  Exec(db, "CREATE TABLE fornTB (Fornitore TEXT, Citta TEXT, Email TEXT)");
  Exec(db, "CREATE INDEX IdxFForn ON fornTB (Fornitore)");
  Exec(db, "BEGIN");
  sqlite3_stmt* st = Prepare(db, "INSERT INTO ordaTB VALUES (NULL, ?, ?, ?, ?, ?)");
  ForEachPurchase(rows, [&](const Purchase& p) {
    sqlite3_bind_text(st, 1, p.date.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, p.supplier.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, p.product.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(st, 4, p.price);
    sqlite3_bind_text(st, 5, p.method.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(st);
  });
  sqlite3_finalize(st);
  st = Prepare(db, "INSERT INTO fornTB VALUES (?, ?, ?)");
  for (int i = 0; i < kSuppliers; ++i) {
    sqlite3_bind_text(st, 1, SupplierName(i).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, City(i).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, Mail(i).c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  Exec(db, "COMMIT");
  Exec(db, "ANALYZE");
  sqlite3_close(db);
}

// Steps through every row of a prepared statement, reading every column as text.
int64_t StepAll(sqlite3_stmt* st) {
  int64_t rows = 0;
  size_t bytes = 0;
  const int columns = sqlite3_column_count(st);
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int i = 0; i < columns; ++i) {
      const unsigned char* text = sqlite3_column_text(st, i);
      if (text != nullptr) bytes += std::strlen(reinterpret_cast<const char*>(text));
    }
    ++rows;
  }
  if (bytes == SIZE_MAX) std::puts("");  // keeps the reads
  return rows;
}

void RunSqlite(const std::string& dir, const Query& query, int rows, int reps) {
  sqlite3* db = OpenSqlite(dir);
  if (!query.lookups) {
    Measure(reps, [&] {
      sqlite3_stmt* st = Prepare(db, query.sql);
      const int64_t n = StepAll(st);
      sqlite3_finalize(st);
      return n;
    });
  } else {
    sqlite3_stmt* st = Prepare(db, query.sql);
    Measure(reps, [&] {
      int64_t n = 0;
      for (int i = 0; i < kLookups; ++i) {
        sqlite3_bind_int(st, 1, LookupKey(i, rows));
        n += StepAll(st);
        sqlite3_reset(st);
      }
      return n;
    });
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
}

// --- The parent --------------------------------------------------------------------------------

std::string SelfPath() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) throw std::runtime_error("cannot find this program");
  path[n] = 0;
  return path;
}

// Runs this program again with `args`; its one output line.
std::string Child(const std::string& args) {
  const std::string command = "'" + SelfPath() + "' " + args;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot start " + command);
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  if (pclose(pipe) != 0) throw std::runtime_error("failed: " + command + "\n" + out);
  return out;
}

struct Report {
  double seconds = 0;
  long long rows = 0, before_kb = 0, peak_kb = 0;
};

Report RunChild(const std::string& side, const std::string& dir, int query, int rows, int reps) {
  const std::string out = Child("--child " + side + " '" + dir + "' " + std::to_string(query) +
                                " " + std::to_string(rows) + " " + std::to_string(reps));
  Report r;
  if (std::sscanf(out.c_str(), "%lf %lld %lld %lld", &r.seconds, &r.rows, &r.before_kb,
                  &r.peak_kb) != 4)
    throw std::runtime_error("unexpected report: " + out);
  return r;
}

// --- Through the shells -------------------------------------------------------------------------

// Runs `argv` with its output to /dev/null; what wait4 says of it.
veltra::bench::ChildUsage RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    ::execvp(argv[0], argv.data());
    std::_Exit(127);
  }
  return veltra::bench::WaitForChild(pid);
}

// The best CPU time (and the peak memory of that run) of `reps` runs of `args`.
veltra::bench::ChildUsage BestOf(int reps, const std::vector<std::string>& args) {
  veltra::bench::ChildUsage best;
  for (int i = 0; i < reps; ++i) {
    const veltra::bench::ChildUsage u = RunProgram(args);
    if (u.status != 0) throw std::runtime_error(args[0] + " failed (" + std::to_string(u.status) +
                                                "): " + args.back());
    if (i == 0 || u.cpu_ms < best.cpu_ms) best = u;
  }
  return best;
}

void RunShells(const std::string& dir, const std::string& only, int reps) {
  if (RunProgram({"sqlite3", "-version"}).status != 0) {
    std::puts("the sqlite3 program is not installed: nothing to compare the shell with");
    return;
  }
  std::printf("through the shells: CPU ms and peak MB of the whole program, best of %d\n", reps);
  std::printf("%-20s %10s %10s %7s %10s %10s\n", "query", "veltra", "sqlite3", "ratio",
              "veltra MB", "sqlite3 MB");
  auto line = [&](const char* name, const std::string& sql) {
    const auto v = BestOf(reps, {VELTRA_SHELL_PATH, "--readonly", dir + "/bench.zdb", sql + ";"});
    const auto s = BestOf(reps, {"sqlite3", "-readonly", dir + "/bench.sqlite", sql + ";"});
    std::printf("%-20s %10.1f %10.1f %6.2fx %10.1f %10.1f\n", name, v.cpu_ms, s.cpu_ms,
                v.cpu_ms / s.cpu_ms, v.peak_mb, s.peak_mb);
    std::fflush(stdout);
  };
  line("(one row)", "select Citta from fornTB where Fornitore = 'Ikea'");
  for (const Query& q : kQueries)
    if (!q.lookups && (only.empty() || only == q.name)) line(q.name, q.sql);
}

int Main(int argc, char** argv) {
  InstallQueryLayer();
  if (argc == 7 && std::strcmp(argv[1], "--child") == 0) {
    const std::string side = argv[2], dir = argv[3];
    const int query = std::atoi(argv[4]), rows = std::atoi(argv[5]), reps = std::atoi(argv[6]);
    if (side == "fill") {
      FillVeltra(dir, rows);
      FillSqlite(dir, rows);
      std::puts("0 0 0 0");
    } else if (side == "veltra") {
      RunVeltra(dir, kQueries[query], rows, reps);
    } else {
      RunSqlite(dir, kQueries[query], rows, reps);
    }
    return 0;
  }
  int rows = 100000, reps = 5;
  std::string only;
  bool shell = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--shell") == 0) {
      shell = true;
      continue;
    }
    if (i + 1 == argc) break;
    if (std::strcmp(argv[i], "--rows") == 0) rows = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--reps") == 0) reps = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    ++i;
  }
  test_support::TestDir dir;
  RunChild("fill", dir.Dir(), 0, rows, reps);
  if (shell) {
    std::printf("%d purchases, %d suppliers\n", rows, kSuppliers);
    RunShells(dir.Dir(), only, std::min(reps, 5));
    return 0;
  }
  std::printf("%d purchases, %d suppliers; CPU ms per run; RSS MB after opening / peak\n", rows,
              kSuppliers);
  std::printf("%-20s %10s %10s %7s %9s %9s %15s %15s\n", "query", "Veltra", "SQLite", "ratio",
              "rows V", "rows S", "Veltra MB", "SQLite MB");
  for (int q = 0; q < kQueryCount; ++q) {
    if (!only.empty() && only != kQueries[q].name) continue;
    const Report v = RunChild("veltra", dir.Dir(), q, rows, reps);
    const Report s = RunChild("sqlite", dir.Dir(), q, rows, reps);
    std::printf("%-20s %10.2f %10.2f %6.2fx %9lld %9lld %7.1f/%7.1f %7.1f/%7.1f\n",
                kQueries[q].name, v.seconds * 1e3, s.seconds * 1e3, v.seconds / s.seconds, v.rows,
                s.rows, v.before_kb / 1024.0, v.peak_kb / 1024.0, s.before_kb / 1024.0,
                s.peak_kb / 1024.0);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace
}  // namespace veltra

int main(int argc, char** argv) {
  try {
    return veltra::Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_select: %s\n", e.what());
    return 1;
  }
}
