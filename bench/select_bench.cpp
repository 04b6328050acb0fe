// The ledger's queries through SQL over 100,000 purchases, and a join of 100,000 x 1,000 rows
// on an indexed key, each side by side with SQLite in the same process, both on files in a
// temporary directory. Veltra runs each statement through the SQL processor (its result is
// materialised into a temporary table, as the query component shows it); SQLite steps through
// every row and reads every column. The pairs (Veltra_*, Sqlite_*) give the ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/core/variant.h"
#include "engine/query/sql_processor.h"
#include "tests/os/test_dir.h"

namespace veltra {
namespace {

constexpr int kPurchases = 100000;
constexpr int kSuppliers = 1000;

test_support::TestDir& Dir() {
  static auto* dir = new test_support::TestDir();
  return *dir;
}

struct Purchase {
  std::string date, supplier, product, method;
  double price;
};

std::vector<Purchase> MakePurchases() {
  static const char* suppliers[] = {"Amazon",    "ebay",    "Zalando",     "Ikea",
                                    "Decathlon", "Unieuro", "Feltrinelli", "Mediaworld"};
  static const char* products[] = {"cavo usb", "mouse",   "libro", "scarpe", "hub usb",
                                   "tastiera", "lampada", "zaino", "penna",  "cuffie"};
  static const char* methods[] = {"Paypal", "Carta", "Bonifico", "Contrassegno"};
  std::mt19937 rng(17);
  std::vector<Purchase> out;
  for (int i = 0; i < kPurchases; ++i) {
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2014 + static_cast<int>(rng() % 10),
                  1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28));
    out.push_back({date, suppliers[rng() % 8],
                   std::string(products[rng() % 10]) + " " + std::to_string(rng() % 100),
                   methods[rng() % 4], static_cast<double>(rng() % 20000) / 100.0});
  }
  return out;
}

// --- Veltra ------------------------------------------------------------------------------------

struct VeltraSide {
  std::unique_ptr<TZDBDatabase> db;
  TZDBSQLQueryContext ctx;

  VeltraSide() {
    db = std::make_unique<TZDBDatabase>();
    db->SetDatabaseName("BENCH");
    db->SetDatabaseFileName(Dir().Path("bench.zdb"));
    db->CreateDatabase();
    db->Open();
    ctx.Database = db.get();
    const std::vector<Purchase> rows = MakePurchases();
    {
      TZDBTable t;
      t.SetDatabaseName("BENCH");
      t.SetTableName("ordaTB");
      t.AdvFieldDefs().Add("num", aftAutoInc);
      t.AdvFieldDefs().Add("DataOrd", aftDate);
      t.AdvFieldDefs().Add("Fornitore", aftString, 10);
      t.AdvFieldDefs().Add("Prodotto", aftString, 20);
      t.AdvFieldDefs().Add("Prezzo", aftDouble);
      t.AdvFieldDefs().Add("MezzoPag", aftString, 20);
      t.AdvIndexDefs().Add("IdxForn", "Fornitore", 0);
      t.AdvIndexDefs().Add("IdxData", "DataOrd", 0);
      t.CreateTable();
      t.Open();
      TZDBVariant v;
      int n = 0;
      db->StartTransaction();
      for (const Purchase& p : rows) {
        if (++n % 5000 == 0) {
          db->Commit();
          db->StartTransaction();
        }
        t.Append();
        v.SetAsAnsiString(p.date);
        v.Cast(bftDate);
        t.SetFieldValue(v, 1, false);
        v.Clear(bftVarchar);
        v.SetAsAnsiString(p.supplier);
        t.SetFieldValue(v, 2, false);
        v.SetAsAnsiString(p.product);
        t.SetFieldValue(v, 3, false);
        v.Clear(bftDouble);
        v.SetAsDouble(p.price);
        t.SetFieldValue(v, 4, false);
        v.Clear(bftVarchar);
        v.SetAsAnsiString(p.method);
        t.SetFieldValue(v, 5, false);
        t.Post();
      }
      db->Commit();
    }
    {
      TZDBTable big;
      big.SetDatabaseName("BENCH");
      big.SetTableName("big");
      big.AdvFieldDefs().Add("id", aftInteger);
      big.AdvFieldDefs().Add("k", aftInteger);
      big.AdvIndexDefs().Add("IdxK", "k", 0);
      big.CreateTable();
      big.Open();
      TZDBVariant v;
      db->StartTransaction();
      for (int i = 0; i < kPurchases; ++i) {
        if (i % 5000 == 4999) {
          db->Commit();
          db->StartTransaction();
        }
        big.Append();
        v.SetAsInteger(i);
        big.SetFieldValue(v, 0, false);
        v.SetAsInteger(i % kSuppliers);
        big.SetFieldValue(v, 1, false);
        big.Post();
      }
      db->Commit();
      TZDBTable small;
      small.SetDatabaseName("BENCH");
      small.SetTableName("small");
      small.AdvFieldDefs().Add("k", aftInteger);
      small.AdvFieldDefs().Add("name", aftString, 20);
      small.AdvIndexDefs().Add("IdxSK", "k", 0);
      small.CreateTable();
      small.Open();
      db->StartTransaction();
      for (int i = 0; i < kSuppliers; ++i) {
        small.Append();
        v.Clear(bftSignedInt32);
        v.SetAsInteger(i);
        small.SetFieldValue(v, 0, false);
        v.Clear(bftVarchar);
        v.SetAsAnsiString("fornitore " + std::to_string(i));
        small.SetFieldValue(v, 1, false);
        small.Post();
      }
      db->Commit();
    }
  }
  int64_t Run(const std::string& sql) {
    TZDBLocalSQLProcessor p(ctx);
    p.PrepareStatement(sql);
    p.ExecuteQuery();
    TZDBTable* result = p.LastCommand()->GetResultDataset();
    return result != nullptr ? result->RecordCount() : 0;
  }
};

VeltraSide& Veltra() {
  static auto* side = new VeltraSide();
  return *side;
}

// --- SQLite ------------------------------------------------------------------------------------

struct SqliteSide {
  sqlite3* db = nullptr;
  SqliteSide() {
    if (sqlite3_open(Dir().Path("bench.sqlite").c_str(), &db) != SQLITE_OK)
      throw std::runtime_error("sqlite open");
    Exec(
        "CREATE TABLE ordaTB (num INTEGER PRIMARY KEY, DataOrd TEXT, Fornitore TEXT, "
        "Prodotto TEXT, Prezzo REAL, MezzoPag TEXT)");
    Exec("CREATE INDEX IdxForn ON ordaTB (Fornitore)");
    Exec("CREATE INDEX IdxData ON ordaTB (DataOrd)");
    Exec("CREATE TABLE big (id INTEGER, k INTEGER)");
    Exec("CREATE INDEX IdxK ON big (k)");
    Exec("CREATE TABLE small (k INTEGER, name TEXT)");
    Exec("CREATE INDEX IdxSK ON small (k)");
    Exec("BEGIN");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO ordaTB VALUES (NULL, ?, ?, ?, ?, ?)", -1, &st, nullptr);
    for (const Purchase& p : MakePurchases()) {
      sqlite3_bind_text(st, 1, p.date.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, p.supplier.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 3, p.product.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(st, 4, p.price);
      sqlite3_bind_text(st, 5, p.method.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    for (int i = 0; i < kPurchases; ++i)
      Exec("INSERT INTO big VALUES (" + std::to_string(i) + ", " + std::to_string(i % kSuppliers) +
           ")");
    for (int i = 0; i < kSuppliers; ++i)
      Exec("INSERT INTO small VALUES (" + std::to_string(i) + ", 'fornitore " + std::to_string(i) +
           "')");
    Exec("COMMIT");
    Exec("ANALYZE");
  }
  void Exec(const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db));
  }
  int64_t Run(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    int64_t rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); ++i)
        benchmark::DoNotOptimize(sqlite3_column_text(st, i));
      ++rows;
    }
    sqlite3_finalize(st);
    return rows;
  }
};

SqliteSide& Sqlite() {
  static auto* side = new SqliteSide();
  return *side;
}

// The same statement for both (dates are ISO texts in both).
const char* kQueries[] = {
    "select * from ordaTB where Fornitore ='Amazon'",
    "select * from ordaTB where Prodotto LIKE '%usb%'",
    "select * from ordaTB where DataOrd >= '2018-01-01' AND DataOrd <= '2018-03-31'",
    "SELECT COUNT(*), SUM(Prezzo), AVG(Prezzo) FROM ordaTB",
    "select * from ordaTB ORDER BY DataOrd ASC",
    "select * from ordaTB ORDER BY Fornitore,DataOrd ASC",
    "SELECT DISTINCT Fornitore, MezzoPag from ordaTB",
    "SELECT big.id, small.name FROM big JOIN small ON big.k = small.k",
};
const char* kNames[] = {"Supplier",    "LikeProduct",         "DateRange",     "Totals",
                        "OrderByDate", "OrderBySupplierDate", "DistinctPairs", "Join100kx1k"};

void BM_Veltra(benchmark::State& state) {
  VeltraSide& v = Veltra();
  const char* sql = kQueries[state.range(0)];
  int64_t rows = 0;
  for (auto _ : state) rows = v.Run(sql);
  state.SetLabel(std::string(kNames[state.range(0)]) + " rows=" + std::to_string(rows));
}

void BM_Sqlite(benchmark::State& state) {
  SqliteSide& s = Sqlite();
  const char* sql = kQueries[state.range(0)];
  int64_t rows = 0;
  for (auto _ : state) rows = s.Run(sql);
  state.SetLabel(std::string(kNames[state.range(0)]) + " rows=" + std::to_string(rows));
}

BENCHMARK(BM_Veltra)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Sqlite)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace veltra
