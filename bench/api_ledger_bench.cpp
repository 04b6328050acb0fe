// The ledger's SQL through the public API, through the components it is built on (a query
// component with its parameters and fields), and through SQLite's C API, side by side in one
// process on files in a temporary folder. Every side prepares each statement once, binds new
// values for each run, steps through every row and reads every column (text as UTF-8 on the
// public API, as code page 1252 text on the components, as UTF-8 on SQLite). Times are process
// CPU time, the median of the rounds; the ratios are public API / SQLite and public API /
// components (the public layer's own cost). Row counts and sums are compared between sides.
//
// Usage: bench_api_ledger [--rows N] [--rounds N]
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
#include "platform/text/date_utils.h"
#include "tests/os/test_dir.h"
#include "veltra/veltra.h"

namespace veltra {
namespace {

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

std::vector<Row> MakeRows(int n) {
  static const char* nouns[] = {"cavo", "lampada", "borsa", "tazza", "cuffie", "mouse", "zaino",
                                "penna", "libro", "scarpe", "giacca", "caffè"};
  static const char* methods[] = {"paypal", "carta", "bonifico", "contrassegno"};
  std::mt19937 rng(7);
  std::vector<Row> rows;
  for (int i = 0; i < n; ++i) {
    char supplier[16];
    std::snprintf(supplier, sizeof supplier, "forn%03u", static_cast<unsigned>(rng() % 200));
    rows.push_back({i, static_cast<int>(static_cast<int64_t>(i) * 1825 / n), supplier,
                    std::string(nouns[rng() % 12]) + " " + std::to_string(rng() % 500),
                    methods[rng() % 4], static_cast<double>(rng() % 50000) / 100.0 + 1.0});
  }
  return rows;
}

const std::chrono::sys_days kFirstDay = std::chrono::year(2019) / 1 / 1;
Date DayOf(int day) { return Date(kFirstDay + std::chrono::days(day)); }

// What a side found: compared between sides.
struct Answer {
  int64_t rows = 0;
  double sum = 0;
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

const char* kColumns = "id, DataOrd, Fornitore, Prodotto, Prezzo, MezzoPag";

std::vector<Workload> Workloads(int rows) {
  auto text = [](std::string s) { return std::pair<int, std::string>(-1, std::move(s)); };
  auto num = [](int v) { return std::pair<int, std::string>(v, ""); };
  static const char* words[] = {"cavo", "tazza", "zaino", "caffè", "libro"};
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

constexpr const char* kCreate =
    "CREATE TABLE ordini (id INTEGER, DataOrd DATE, Fornitore VARCHAR(20), Prodotto VARCHAR(40), "
    "Prezzo DOUBLE, MezzoPag VARCHAR(20), PRIMARY KEY (id))";
constexpr const char* kIndexes[] = {"CREATE INDEX byforn ON ordini (Fornitore)",
                                    "CREATE INDEX bydata ON ordini (DataOrd)"};
constexpr const char* kInsert = "INSERT INTO ordini VALUES (?, ?, ?, ?, ?, ?)";
