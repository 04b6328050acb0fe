// The ledger's own work on Veltra and on SQLite, side by side in one process: a purchases
// table (the ledger's fields) with indexes on the supplier and the order date, filled with
// generated purchases (about 200 suppliers, 5,000 products, five years of dates), then the
// searches, ranges, totals and lookups the ledger makes. Veltra is driven through its table
// component (ranges, filter text, key searches, index orders); SQLite through prepared
// statements that step the same rows. Each operation runs on both engines in turn (the order
// alternates between rounds) and is timed in process CPU time; the table shows the median of
// the rounds and the ratio Veltra / SQLite. Both engines' answers (row counts and sums) are
// compared, so a faster wrong answer shows.
//
// Usage: bench_ledger [--rows N] [--rounds N] [--scaling] [--only TEXT]
//   --scaling also times point lookups at 10,000, 100,000 and 1,000,000 rows;
//   --only runs the bulk insert and the operations whose name contains TEXT (for profiling).
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/process_measure.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/sql/cursor_filters.h"
#include "engine/storage/database_file.h"
#include "platform/data/field.h"
#include "platform/text/date_utils.h"
#include "platform/text/variant.h"
#include "tests/os/test_dir.h"

namespace veltra {
namespace {

using veltra::bench::CpuSeconds;

// Keeps each timed operation a function of its own, so that profilers can collect inside one.
#define BENCH_NOINLINE __attribute__((noinline))

// Returns the file's size in bytes from stat, or -1 when stat fails, for example when the file
// does not exist.
int64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// --- The generated ledger ----------------------------------------------------------------------

struct Purchase {
  // Day numbers from EncodeDate are kept as doubles, so the same value can be written to a Veltra
  // date field and bound as an SQLite REAL.
  double DataOrd;
  std::string Fornitore;
  std::string Prodotto;
  double Prezzo;
  double DataPag;
  std::string Note;
  std::string MezzoPag;
  double DataSped;
  double DataCons;
  // Days from order to delivery; Delta2 holds days from shipping to delivery. Both are derived
  // from the dates in MakeLedger.
  int16_t Delta;
  int16_t Delta2;
};

const char* const kNouns[] = {
    "cavo",     "lampada",  "borsa",    "tazza",     "cuffie",    "mouse",   "zaino",
    "penna",    "libro",    "scarpe",   "giacca",    "orologio",  "piatto",  "coltello",
    "pentola",  "cuscino",  "tenda",    "sedia",     "tavolo",    "mensola", "filtro",
    "batteria", "toner",    "carta",    "quaderno",  "matita",    "forbici", "colla",
    "nastro",   "spazzola", "sapone",   "crema",     "profumo",   "guanti",  "calze",
    "cintura",  "occhiali", "ombrello", "borraccia", "adattatore"};
const char* const kQualities[] = {"rosso", "blu",   "nero",  "bianco", "verde", "mini", "maxi",
                                  "pro",   "lite",  "xl",    "usb",    "hd",    "bio",  "eco",
                                  "smart", "retro", "basic", "plus",   "duo",   "trio", "extra",
                                  "sport", "casa",  "auto",  "kids"};
const char* const kPayments[] = {"paypal",       "carta di credito", "bonifico",
                                 "contrassegno", "satispay",         "buono regalo"};

// Builds Rows purchases from a fixed Mersenne Twister seed, so each call with the same Rows and
// Seed gives the same ledger, and both engines are filled from one vector.
std::vector<Purchase> MakeLedger(int32_t Rows, uint32_t Seed) {
  std::mt19937 rng(Seed);
  const double first_day = EncodeDate(2019, 1, 1);
  const double days = EncodeDate(2024, 1, 1) - first_day;
  std::vector<double> dates(static_cast<size_t>(Rows));
  // Dividing the 32-bit draw by 2^32 gives a fraction in [0, 1), so after floor the offset is a
  // whole day from 0 to days - 1. Every date therefore falls between 2019-01-01 and 2023-12-31.
  for (double& d : dates) d = first_day + std::floor(days * (rng() / 4294967296.0));
  // A ledger is written as purchases happen: order dates arrive ascending.
  std::sort(dates.begin(), dates.end());
  // Dates are drawn and sorted first, so row i gets the i-th smallest date, and insertion order,
  // which is the autoinc num order, matches date order.
  std::vector<Purchase> out;
  out.reserve(static_cast<size_t>(Rows));
  for (int32_t i = 0; i < Rows; ++i) {
    Purchase p;
    p.DataOrd = dates[static_cast<size_t>(i)];
    char supplier[16];
    // Suppliers run from forn000 to forn199, so they are seven characters and fit the 10-character
    // Fornitore column.
    std::snprintf(supplier, sizeof supplier, "forn%03u", static_cast<unsigned>(rng() % 200));
    p.Fornitore = supplier;
    const uint32_t product = rng() % 5000;
    // The product number picks the noun (mod 40), the quality ((n / 40) mod 25) and a digit (n /
    // 1000, from 0 to 4). For example, 1234 gives noun 34 "calze", quality 30 mod 25 = 5 "mini"
    // and digit 1, so "calze mini 1".
    p.Prodotto = std::string(kNouns[product % 40]) + " " + kQualities[(product / 40) % 25] + " " +
                 std::to_string(product / 1000);
    // With these word lists the name is at most 18 characters; the cut only holds it to the
    // 20-character Prodotto column.
    p.Prodotto.resize(std::min<size_t>(p.Prodotto.size(), 20));
    // Prices run from 1.00 to 500.99 in steps of one hundredth.
    p.Prezzo = static_cast<double>(rng() % 50000) / 100.0 + 1.0;
    p.DataPag = p.DataOrd + rng() % 3;
    // About one row in four gets a note; the rest keep an empty string, which each Insert turns
    // into an unset field or an SQL NULL.
    p.Note = rng() % 4 == 0 ? "regalo" : "";
    p.MezzoPag = kPayments[rng() % 6];
    // Shipping is 1 to 4 days after the order and delivery 1 to 10 days after shipping, so Delta
    // is 2 to 14 and Delta2 is 1 to 10, well inside int16_t.
    p.DataSped = p.DataOrd + 1 + rng() % 4;
    p.DataCons = p.DataSped + 1 + rng() % 10;
    p.Delta = static_cast<int16_t>(p.DataCons - p.DataOrd);
    p.Delta2 = static_cast<int16_t>(p.DataCons - p.DataSped);
    out.push_back(std::move(p));
  }
  return out;
}

// Formats the supplier name for number i the same way MakeLedger does ("forn" plus three digits),
// so searches hit generated names.
std::string Supplier(int32_t i) {
  char s[16];
  std::snprintf(s, sizeof s, "forn%03d", i);
  return s;
}

// What an operation found: compared between the engines.
struct Answer {
  // Rows visited; Sum adds their Prezzo values. Both engines fill one Answer per operation, and
  // RunPair compares the two.
  int64_t Count = 0;
  double Sum = 0;
  void Add(double Value) {
    ++Count;
    Sum += Value;
  }
};

bool SameAnswer(const Answer& A, const Answer& B) {
  // Counts must match exactly. Sums may differ by one part in a million, or by 1e-6 when the sum
  // is below 1, because the engines may add the same prices in a different order. For example,
  // sums of 25,000,000 may differ by up to 25.
  return A.Count == B.Count && std::fabs(A.Sum - B.Sum) <= 1e-6 * std::max(1.0, std::fabs(A.Sum));
}

// --- Veltra through its components ---------------------------------------------------------------

class VeltraLedger {
 public:
  // Creates a new database file at Path, defines the ledger table with an autoinc key and three
  // indexes, creates it, and leaves FTable open on the num order. Lookups and Total depend on that
  // order.
  VeltraLedger(const std::string& Path, const std::string& Name) : FPath(Path) {
    FDatabase = std::make_unique<TZDBDatabase>();
    FDatabase->SetDatabaseName(Name);
    FDatabase->SetDatabaseFileName(Path);
    FDatabase->CreateDatabase();
    FDatabase->Open();
    FTable = NewTable();
    FTable->FieldDefs().Add("num", ftAutoInc);
    FTable->FieldDefs().Add("DataOrd", ftDate, 0, true);
    FTable->FieldDefs().Add("Fornitore", ftString, 10, true);
    FTable->FieldDefs().Add("Prodotto", ftString, 20, true);
    FTable->FieldDefs().Add("Prezzo", ftFloat);
    FTable->FieldDefs().Add("DataPag", ftDate);
    FTable->FieldDefs().Add("Note", ftString, 20);
    FTable->FieldDefs().Add("MezzoPag", ftString, 20);
    FTable->FieldDefs().Add("DataSped", ftDate);
    FTable->FieldDefs().Add("DataCons", ftDate);
    FTable->FieldDefs().Add("delta", ftSmallint);
    FTable->FieldDefs().Add("delta2", ftSmallint);
    FTable->IndexDefs().Add("PK_num", "num", ixPrimary | ixUnique);
    FTable->IndexDefs().Add("IX_Fornitore", "Fornitore", 0);
    FTable->IndexDefs().Add("IX_DataOrd", "DataOrd", 0);
    FTable->CreateTable();
    // num is the order every operation must leave behind: FindKey in Lookups searches the current
    // index, so methods that switch index switch back to num.
    FTable->SetIndexFieldNames("num");
    FTable->Open();
  }
  // The table is released before the database closes, since it belongs to that database. The file
  // is then deleted, so each round and each scaling size starts from an empty file.
  ~VeltraLedger() {
    FTable.reset();
    FDatabase->Close();
    FDatabase.reset();
    std::remove(FPath.c_str());
  }

  // Returns a new, unopened table on the same database and table name. The caller sets its index
  // and opens it.
  std::unique_ptr<TZDBTable> NewTable() {
    auto t = std::make_unique<TZDBTable>();
    t->SetDatabaseName(FDatabase->DatabaseName());
    t->SetTableName("ordaTB");
    return t;
  }

  // Looks up the eleven field pointers once, outside the loop, and writes every row in a single
  // transaction. num is never set, so the autoinc field numbers the rows in vector order.
  void Insert(const std::vector<Purchase>& Rows) {
    TZDBTable& t = *FTable;
    TField* f[11];
    const char* names[11] = {"DataOrd",  "Fornitore", "Prodotto", "Prezzo", "DataPag", "Note",
                             "MezzoPag", "DataSped",  "DataCons", "delta",  "delta2"};
    for (int i = 0; i < 11; ++i) f[i] = t.FieldByName(names[i]);
    FDatabase->StartTransaction();
    for (const Purchase& p : Rows) {
      t.Append();
      f[0]->SetAsDateTime(p.DataOrd);
      f[1]->SetAsString(p.Fornitore);
      f[2]->SetAsString(p.Prodotto);
      f[3]->SetAsFloat(p.Prezzo);
      f[4]->SetAsDateTime(p.DataPag);
      // An empty note is left unset rather than written as "", matching the NULL that SqliteLedger
      // binds.
      if (!p.Note.empty()) f[5]->SetAsString(p.Note);
      f[6]->SetAsString(p.MezzoPag);
      f[7]->SetAsDateTime(p.DataSped);
      f[8]->SetAsDateTime(p.DataCons);
      f[9]->SetAsInteger(p.Delta);
      f[10]->SetAsInteger(p.Delta2);
      t.Post();
    }
    FDatabase->Commit();
  }

  // Every visible record of the table from the first: count and sum of Prezzo.
  static void Walk(TZDBTable& t, Answer& A) {
    TField* price = t.FieldByName("Prezzo");
    // The loop follows whatever range, filter or index the caller set, so callers must set those
    // before walking and clear them afterwards.
    for (t.First(); !t.Eof(); t.Next()) A.Add(price->AsFloat());
  }

  // Switches to the Fornitore index and sets an equal lower and upper bound for each supplier. The
  // searches cover forn000, forn004 and so on up to forn196 for 50 searches, every fourth of the
  // 200 suppliers.
  BENCH_NOINLINE Answer SupplierRanges(int32_t Searches) {
    TZDBTable& t = *FTable;
    t.SetIndexFieldNames("Fornitore");
    Answer a;
    for (int32_t i = 0; i < Searches; ++i) {
      const Variant s = Variant::FromString(Supplier(i * 4));
      t.SetRange({s}, {s});
      Walk(t, a);
    }
    // The range is cancelled and num restored, because later operations walk or search the shared
    // FTable in num order.
    t.CancelRange();
    t.SetIndexFieldNames("num");
    return a;
  }

  // Same suppliers as SupplierRanges, selected by filter text while the table stays in num order.
  // The filter is switched off after each walk so the next operation sees every row.
  BENCH_NOINLINE Answer SupplierFilters(int32_t Searches) {
    TZDBTable& t = *FTable;
    Answer a;
    for (int32_t i = 0; i < Searches; ++i) {
      t.SetFilter("Fornitore = '" + Supplier(i * 4) + "'");
      t.SetFiltered(true);
      Walk(t, a);
      t.SetFiltered(false);
    }
    return a;
  }

  // Each word becomes a '%word%' pattern, so any product name containing it counts. Words and
  // names are lowercase, so SQLite's ASCII case folding in LIKE cannot change the count.
  BENCH_NOINLINE Answer ProductLike(const std::vector<std::string>& Words) {
    TZDBTable& t = *FTable;
    Answer a;
    for (const std::string& w : Words) {
      t.SetFilter("Prodotto LIKE '%" + w + "%'");
      t.SetFiltered(true);
      Walk(t, a);
      t.SetFiltered(false);
    }
    return a;
  }

  // Month m runs from the first of that month to the day before the first of the next. For
  // example, m = 11 gives 2019-12-01 to 2020-01-01 minus one, so 2019-12-31. Sixty months cover
  // every generated date, so the count equals the row count.
  BENCH_NOINLINE Answer MonthRanges(int32_t Months) {
    TZDBTable& t = *FTable;
    t.SetIndexFieldNames("DataOrd");
    Answer a;
    for (int32_t m = 0; m < Months; ++m) {
      const double from = EncodeDate(2019 + m / 12, 1 + m % 12, 1);
      const double to = EncodeDate(2019 + (m + 1) / 12, 1 + (m + 1) % 12, 1) - 1;
      t.SetRange({Variant::FromDate(from)}, {Variant::FromDate(to)});
      Walk(t, a);
    }
    t.CancelRange();
    t.SetIndexFieldNames("num");
    return a;
  }

  // Walks every row of FTable in its current num order; the SQLite side orders by num too.
  BENCH_NOINLINE Answer Total() {
    Answer a;
    Walk(*FTable, a);
    return a;
  }

  // Draws keys from 1 to Rows with its own seed, so both engines look up the same keys in the same
  // order when given the same Seed. This requires the autoinc numbers to start at 1 with no gaps,
  // and it throws on the first miss.
  BENCH_NOINLINE Answer Lookups(int32_t Count, int32_t Rows, uint32_t Seed) {
    TZDBTable& t = *FTable;
    TField* price = t.FieldByName("Prezzo");
    std::mt19937 rng(Seed);
    Answer a;
    for (int32_t i = 0; i < Count; ++i) {
      const int32_t key = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(Rows));
      if (!t.FindKey({Variant::FromInteger(key)})) throw std::runtime_error("key not found");
      a.Add(price->AsFloat());
    }
    return a;
  }

  // Each pass opens a fresh table in supplier order, reads at most Rows records and closes it, so
  // the time includes opening the table and positioning on the Fornitore index.
  BENCH_NOINLINE Answer OpenFirstRows(int32_t Times, int32_t Rows) {
    Answer a;
    for (int32_t i = 0; i < Times; ++i) {
      auto t = NewTable();
      t->SetIndexFieldNames("Fornitore");
      t->Open();
      TField* price = t->FieldByName("Prezzo");
      int32_t n = 0;
      for (t->First(); !t->Eof() && n < Rows; t->Next(), ++n) a.Add(price->AsFloat());
      t->Close();
    }
    return a;
  }

  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
  std::unique_ptr<TZDBDatabase> FDatabase;
  std::unique_ptr<TZDBTable> FTable;
};

// --- SQLite
// ----------------------------------------------------------------------------------------

class SqliteLedger {
 public:
  // Creates the same table and the two secondary indexes. num INTEGER PRIMARY KEY is SQLite's
  // rowid alias, so an insert without num numbers rows from 1 like Veltra's autoinc.
  explicit SqliteLedger(const std::string& Path) : FPath(Path) {
    if (sqlite3_open(Path.c_str(), &FDb) != SQLITE_OK) throw std::runtime_error("sqlite open");
    Exec(
        "CREATE TABLE ordaTB (num INTEGER PRIMARY KEY, DataOrd REAL NOT NULL, "
        "Fornitore VARCHAR(10) NOT NULL, Prodotto VARCHAR(20) NOT NULL, Prezzo REAL, "
        "DataPag REAL, Note VARCHAR(20), MezzoPag VARCHAR(20), DataSped REAL, DataCons REAL, "
        "delta SMALLINT, delta2 SMALLINT)");
    Exec("CREATE INDEX IX_Fornitore ON ordaTB (Fornitore)");
    Exec("CREATE INDEX IX_DataOrd ON ordaTB (DataOrd)");
  }
  // Closes the connection, then deletes the file, mirroring VeltraLedger so each round starts
  // empty.
  ~SqliteLedger() {
    sqlite3_close(FDb);
    std::remove(FPath.c_str());
  }
  // Any failing statement throws with SQLite's message; main catches it and exits with status 1.
  void Exec(const char* Sql) {
    if (sqlite3_exec(FDb, Sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(FDb));
  }
  // The caller owns the returned statement and must finalize it.
  sqlite3_stmt* Prepare(const char* Sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(FDb, Sql, -1, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(FDb));
    return s;
  }
  // Steps every row, adding column 0 as the price.
  static void Walk(sqlite3_stmt* S, Answer& A) {
    while (sqlite3_step(S) == SQLITE_ROW) A.Add(sqlite3_column_double(S, 0));
    // Reset rewinds the statement but keeps its bindings, so callers can bind new values and walk
    // again.
    sqlite3_reset(S);
  }

  // Prepares one INSERT and reuses it for every row inside a single BEGIN/COMMIT. SQLITE_STATIC is
  // enough because each row's strings outlive the step that reads them. Every parameter is rebound
  // per row, so nothing carries over from the previous one.
  void Insert(const std::vector<Purchase>& Rows) {
    sqlite3_stmt* s = Prepare(
        "INSERT INTO ordaTB (DataOrd, Fornitore, Prodotto, Prezzo, DataPag, Note, MezzoPag, "
        "DataSped, DataCons, delta, delta2) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    Exec("BEGIN");
    for (const Purchase& p : Rows) {
      sqlite3_bind_double(s, 1, p.DataOrd);
      sqlite3_bind_text(s, 2, p.Fornitore.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(s, 3, p.Prodotto.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_double(s, 4, p.Prezzo);
      sqlite3_bind_double(s, 5, p.DataPag);
      // An empty note becomes NULL, matching the unset Veltra field.
      if (p.Note.empty())
        sqlite3_bind_null(s, 6);
      else
        sqlite3_bind_text(s, 6, p.Note.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(s, 7, p.MezzoPag.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_double(s, 8, p.DataSped);
      sqlite3_bind_double(s, 9, p.DataCons);
      sqlite3_bind_int(s, 10, p.Delta);
      sqlite3_bind_int(s, 11, p.Delta2);
      // Any result other than SQLITE_DONE throws and leaves the statement unfinalized and the
      // transaction open; the exception ends the program.
      if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(FDb));
      sqlite3_reset(s);
    }
    Exec("COMMIT");
    sqlite3_finalize(s);
  }

  // Stands in for both SupplierRanges and SupplierFilters. SQLITE_TRANSIENT makes SQLite copy the
  // name, which is destroyed at the end of each iteration.
  Answer BySupplier(int32_t Searches) {
    sqlite3_stmt* s = Prepare("SELECT Prezzo FROM ordaTB WHERE Fornitore = ?");
    Answer a;
    for (int32_t i = 0; i < Searches; ++i) {
      const std::string name = Supplier(i * 4);
      sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      Walk(s, a);
    }
    sqlite3_finalize(s);
    return a;
  }

  Answer ProductLike(const std::vector<std::string>& Words) {
    sqlite3_stmt* s = Prepare("SELECT Prezzo FROM ordaTB WHERE Prodotto LIKE ?");
    Answer a;
    for (const std::string& w : Words) {
      const std::string pattern = "%" + w + "%";
      sqlite3_bind_text(s, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
      Walk(s, a);
    }
    sqlite3_finalize(s);
    return a;
  }

  // Binds the same inclusive month bounds as VeltraLedger::MonthRanges; BETWEEN includes both
  // ends.
  Answer MonthRanges(int32_t Months) {
    sqlite3_stmt* s = Prepare("SELECT Prezzo FROM ordaTB WHERE DataOrd BETWEEN ? AND ?");
    Answer a;
    for (int32_t m = 0; m < Months; ++m) {
      sqlite3_bind_double(s, 1, EncodeDate(2019 + m / 12, 1 + m % 12, 1));
      sqlite3_bind_double(s, 2, EncodeDate(2019 + (m + 1) / 12, 1 + (m + 1) % 12, 1) - 1);
      Walk(s, a);
    }
    sqlite3_finalize(s);
    return a;
  }

  // Returns each price to C++ to be summed, like the Veltra walk. TotalBySum lets SQLite aggregate
  // instead.
  Answer Total() {
    sqlite3_stmt* s = Prepare("SELECT Prezzo FROM ordaTB ORDER BY num");
    Answer a;
    Walk(s, a);
    sqlite3_finalize(s);
    return a;
  }

  // Reads the count and sum from one aggregate row. The sums may differ slightly from Veltra's
  // because of addition order, which SameAnswer allows for.
  Answer TotalBySum() {
    sqlite3_stmt* s = Prepare("SELECT COUNT(*), SUM(Prezzo) FROM ordaTB");
    Answer a;
    if (sqlite3_step(s) == SQLITE_ROW) {
      a.Count = sqlite3_column_int64(s, 0);
      a.Sum = sqlite3_column_double(s, 1);
    }
    sqlite3_finalize(s);
    return a;
  }

  // Uses the same key rule and seed handling as VeltraLedger::Lookups, so both sides fetch
  // identical rows; a missing key throws.
  Answer Lookups(int32_t Count, int32_t Rows, uint32_t Seed) {
    sqlite3_stmt* s = Prepare("SELECT Prezzo FROM ordaTB WHERE num = ?");
    std::mt19937 rng(Seed);
    Answer a;
    for (int32_t i = 0; i < Count; ++i) {
      sqlite3_bind_int(s, 1, 1 + static_cast<int>(rng() % static_cast<uint32_t>(Rows)));
      if (sqlite3_step(s) != SQLITE_ROW) throw std::runtime_error("key not found");
      a.Add(sqlite3_column_double(s, 0));
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    return a;
  }

  // Prepares and finalizes the statement on every pass, as the Veltra side opens a new table each
  // time. All twelve columns are selected, as a table open makes every field available, and only
  // column 0 is summed.
  Answer OpenFirstRows(int32_t Times, int32_t Rows) {
    Answer a;
    for (int32_t i = 0; i < Times; ++i) {
      sqlite3_stmt* s = Prepare(
          "SELECT Prezzo, num, DataOrd, Fornitore, Prodotto, DataPag, Note, MezzoPag, DataSped, "
          "DataCons, delta, delta2 FROM ordaTB ORDER BY Fornitore LIMIT ?");
      sqlite3_bind_int(s, 1, Rows);
      while (sqlite3_step(s) == SQLITE_ROW) a.Add(sqlite3_column_double(s, 0));
      sqlite3_finalize(s);
    }
    return a;
  }

  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
  sqlite3* FDb = nullptr;
};

// --- Where the file's bytes go -------------------------------------------------------------------

// Pages of the database file by their header: record pages (type 10), index pages (type 12),
// free pages (state 0x7FFFFFFF, or never written) and the rest (header, maps, directories, table
// files); and how full the index pages are (entries area over page data).
void PrintFileShares(const std::string& Path, int32_t PageSize) {
  // A file that cannot be opened, or a seek that fails, prints nothing.
  std::FILE* f = std::fopen(Path.c_str(), "rb");
  if (f == nullptr) return;
  std::vector<uint8_t> page(static_cast<size_t>(PageSize));
  // index_used sums the bytes counted for each index page: 18 per page plus entries times (key
  // length + reference size). It is compared with 40 bytes less than the page size per index page.
  int64_t records = 0, indexes = 0, free_pages = 0, other = 0, index_used = 0;
  // The pages follow the database's fixed header area.
  const int64_t first_page = TZDBFixedAreaLayout::For(0).FirstPage;
  // The fixed header area in front of the pages is counted as one page of "other", whatever its
  // size.
  other += first_page > 0 ? 1 : 0;
  if (std::fseek(f, static_cast<long>(first_page), SEEK_SET) != 0) {
    std::fclose(f);
    return;
  }
  // Only whole pages are counted; a shorter tail at the end of the file is ignored.
  while (std::fread(page.data(), 1, page.size(), f) == page.size()) {
    int32_t state;
    uint16_t type;
    // State and type are copied from offsets 4 and 8 of the page header in host byte order,
    // matching how the engine writes them in this process.
    std::memcpy(&state, page.data() + 4, 4);
    std::memcpy(&type, page.data() + 8, 2);
    // Pages of an extent not yet handed out were never written.
    if (state == 0x7FFFFFFF || std::memcmp(page.data(), "ZDBP", 4) != 0) {
      ++free_pages;
    } else if (type == 10) {
      ++records;
    } else if (type == 12) {
      ++indexes;
      // The index fields are read relative to 40 bytes into the page, the same 40 that the fill
      // ratio subtracts from each page.
      const uint8_t* d = page.data() + 40;
      uint16_t key, entries;
      std::memcpy(&key, d + 12, 2);
      std::memcpy(&entries, d + 14, 2);
      // Record index leaves carry 6-byte record references, nodes 4-byte page numbers (the
      // few pages of the record page index are counted the same way).
      const int32_t reference = d[1] ? 6 : 4;
      index_used += 18 + static_cast<int64_t>(entries) * (key + reference);
    } else {
      ++other;
    }
  }
  std::fclose(f);
  const double total = static_cast<double>(records + indexes + free_pages + other);
  std::printf(
      "Veltra file: %lld pages (the fixed header counted as one); records %.1f%%, indexes %.1f%% "
      "(entries fill %.0f%% of their "
      "pages), free %.1f%%, other %.1f%%\n",
      static_cast<long long>(total), 100.0 * records / total, 100.0 * indexes / total,
      indexes ? 100.0 * index_used / (static_cast<double>(indexes) * (PageSize - 40)) : 0.0,
      100.0 * free_pages / total, 100.0 * other / total);
}

// --- Rounds and the table ----------------------------------------------------------------------

struct Operation {
  // One benchmark row: both engines' closures, one time per run from each, and a flag that stays
  // set once any round's answers differed.
  std::string Name;
  std::function<Answer()> Veltra;
  std::function<Answer()> Sqlite;
  std::vector<double> VeltraTimes;
  std::vector<double> SqliteTimes;
  bool Mismatch = false;
};

// Takes a copy so sorting leaves the recorded order alone. For an even count the two middle values
// are averaged, so {3, 1, 4, 2} gives 2.5. Callers pass only vectors that have times in them.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs both sides of the operation once, in the given order, and keeps their times.
void RunPair(Operation& Op, bool VeltraFirst) {
  Answer va, sa;
  // The clock is read just around the call, so only the operation's own CPU time is recorded and
  // the answer comparison is left out.
  auto run = [](const std::function<Answer()>& f, Answer& a, std::vector<double>& times) {
    const double t0 = CpuSeconds();
    a = f();
    times.push_back(CpuSeconds() - t0);
  };
  if (VeltraFirst) {
    run(Op.Veltra, va, Op.VeltraTimes);
    run(Op.Sqlite, sa, Op.SqliteTimes);
  } else {
    run(Op.Sqlite, sa, Op.SqliteTimes);
    run(Op.Veltra, va, Op.VeltraTimes);
  }
  // The answers are compared after both sides have run. A mismatch is reported on stderr each
  // round and marked in the table.
  if (!SameAnswer(va, sa)) {
    Op.Mismatch = true;
    std::fprintf(stderr, "answers differ for \"%s\": Veltra %lld rows, %.2f; SQLite %lld, %.2f\n",
                 Op.Name.c_str(), static_cast<long long>(va.Count), va.Sum,
                 static_cast<long long>(sa.Count), sa.Sum);
  }
}

void PrintRow(const std::string& Name, double V, double S, bool Mismatch) {
  // Times are shown in milliseconds, and the ratio is Veltra over SQLite, so values below 1 mean
  // Veltra was faster.
  std::printf("| %-62s | %9.1f | %9.1f | %6.2fx |%s\n", Name.c_str(), V * 1000, S * 1000, V / S,
              Mismatch ? " ANSWERS DIFFER" : "");
}

// Parses options, builds the ledger once, runs every selected operation on fresh files in each
// round, then prints the medians. With --scaling it then times point lookups at three sizes.
int Main(int argc, char** argv) {
  int32_t rows = 100000;
  int32_t rounds = 5;
  bool scaling = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rows" && i + 1 < argc)
      rows = std::atoi(argv[++i]);
    else if (a == "--rounds" && i + 1 < argc)
      rounds = std::atoi(argv[++i]);
    else if (a == "--scaling")
      scaling = true;
    else if (a == "--only" && i + 1 < argc)
      only = argv[++i];
    else {
      // Any unknown option, or an option missing its value, prints usage and exits with status 2.
      std::fprintf(stderr, "usage: %s [--rows N] [--rounds N] [--scaling] [--only TEXT]\n",
                   argv[0]);
      return 2;
    }
  }
  if (rows < 1000 || rounds < 1) {
    std::fprintf(stderr, "at least 1000 rows and one round\n");
    return 2;
  }
  RegisterLocalCursorParsers();
  test_support::TestDir dir;
  // A fixed seed, so every round and every run loads the same purchases.
  const std::vector<Purchase> ledger = MakeLedger(rows, 2026);
  const std::vector<std::string> words = {"cavo", "mini", "rosso", "tazza", "pro"};
  constexpr int32_t kSuppliers = 50, kMonths = 60, kLookups = 10000, kOpens = 20;

  std::unique_ptr<VeltraLedger> v;
  std::unique_ptr<SqliteLedger> s;
  std::vector<Operation> ops;
  // The closures capture v and s by reference, so each round's new VeltraLedger and SqliteLedger
  // are used without rebuilding the operations.
  auto add = [&](const std::string& name, std::function<Answer()> fv, std::function<Answer()> fs) {
    ops.push_back({name, fv, fs, {}, {}, false});
  };
  // The bulk insert must be the first operation. It always runs, even under --only, because every
  // later operation reads the rows it writes. Its answer carries only the row count, since no sum
  // is computed.
  add(
      "bulk insert of " + std::to_string(rows) + " rows in one transaction",
      [&] {
        v->Insert(ledger);
        return Answer{rows, 0};
      },
      [&] {
        s->Insert(ledger);
        return Answer{rows, 0};
      });
  add(
      "50 searches by supplier through an index range (count and sum)",
      [&] { return v->SupplierRanges(kSuppliers); }, [&] { return s->BySupplier(kSuppliers); });
  add(
      "same through filter text", [&] { return v->SupplierFilters(kSuppliers); },
      [&] { return s->BySupplier(kSuppliers); });
  add(
      "LIKE '%word%' on the product, full scan (5 words)", [&] { return v->ProductLike(words); },
      [&] { return s->ProductLike(words); });
  add(
      "60 one-month date ranges through an index range", [&] { return v->MonthRanges(kMonths); },
      [&] { return s->MonthRanges(kMonths); });
  add(
      "total of all prices, full scan", [&] { return v->Total(); }, [&] { return s->Total(); });
  // Same Veltra walk as the row above, timed against SQLite's own aggregate rather than a
  // row-by-row fetch.
  add(
      "  (against SQLite's SUM)", [&] { return v->Total(); }, [&] { return s->TotalBySum(); });
  add(
      "10,000 point lookups by unique key", [&] { return v->Lookups(kLookups, rows, 7); },
      [&] { return s->Lookups(kLookups, rows, 7); });
  add(
      "open and read the first 30 rows in supplier order (x20)",
      [&] { return v->OpenFirstRows(kOpens, 30); }, [&] { return s->OpenFirstRows(kOpens, 30); });

  int64_t veltra_size = 0, sqlite_size = 0;
  for (int32_t r = 0; r < rounds; ++r) {
    const std::string tag = std::to_string(r);
    // Round r uses files tagged with r and a database name tagged with r. Both are deleted when
    // the ledgers are reset at the end of the round.
    v = std::make_unique<VeltraLedger>(dir.Path("ledger" + tag + ".zdb"), "LEDGER" + tag);
    s = std::make_unique<SqliteLedger>(dir.Path("ledger" + tag + ".sqlite"));
    // Even rounds run Veltra first and odd rounds run SQLite first, so cache warming from the
    // first run does not always favour the same engine.
    const bool veltra_first = r % 2 == 0;
    for (Operation& op : ops)
      if (&op == &ops.front() || only.empty() || op.Name.find(only) != std::string::npos)
        RunPair(op, veltra_first);
    // Sizes are read after all of the round's operations; the values from the last round are the
    // ones printed.
    veltra_size = FileSize(v->Path());
    sqlite_size = FileSize(s->Path());
    // Page shares are printed only for the last round, with a page size of 4096.
    if (r + 1 == rounds) PrintFileShares(v->Path(), 4096);
    v.reset();
    s.reset();
    std::fprintf(stderr, "round %d of %d done\n", r + 1, rounds);
  }

  std::printf("Ledger workload, %d purchases; CPU time in ms, median of %d rounds\n\n", rows,
              rounds);
  std::printf("| %-62s | %9s | %9s | %7s |\n", "operation", "Veltra", "SQLite", "ratio");
  std::printf("|%s|%s|%s|%s|\n", std::string(64, '-').c_str(), std::string(11, '-').c_str(),
              std::string(11, '-').c_str(), std::string(9, '-').c_str());
  // Operations skipped by --only have no times and get no row.
  for (const Operation& op : ops)
    if (!op.VeltraTimes.empty())
      PrintRow(op.Name, Median(op.VeltraTimes), Median(op.SqliteTimes), op.Mismatch);
  std::printf("| %-62s | %7.1f MB | %7.1f MB | %6.2fx |\n", "file size after the bulk insert",
              veltra_size / 1048576.0, sqlite_size / 1048576.0,
              static_cast<double>(veltra_size) / static_cast<double>(sqlite_size));

  // Each size gets its own ledger (seed 99), built and inserted outside the timing. Only the
  // lookups are timed over the given number of rounds, with the same alternating order.
  if (scaling) {
    std::printf("\nPoint lookups by unique key (10,000 per size), CPU time in ms\n\n");
    std::printf("| %10s | %9s | %9s | %7s |\n", "rows", "Veltra", "SQLite", "ratio");
    for (int32_t n : {10000, 100000, 1000000}) {
      const std::vector<Purchase> data = MakeLedger(n, 99);
      // The same file names are reused for every size; resetting v and s at the end of each size
      // deletes the files before the next size creates them.
      v = std::make_unique<VeltraLedger>(dir.Path("scale.zdb"), "SCALE" + std::to_string(n));
      s = std::make_unique<SqliteLedger>(dir.Path("scale.sqlite"));
      v->Insert(data);
      s->Insert(data);
      Operation op{"lookups",
                   [&] { return v->Lookups(kLookups, n, 5); },
                   [&] { return s->Lookups(kLookups, n, 5); },
                   {},
                   {},
                   false};
      for (int32_t r = 0; r < rounds; ++r) RunPair(op, r % 2 == 0);
      const double tv = Median(op.VeltraTimes), ts = Median(op.SqliteTimes);
      std::printf("| %10d | %9.1f | %9.1f | %6.2fx |\n", n, tv * 1000, ts * 1000, tv / ts);
      v.reset();
      s.reset();
    }
  }
  return 0;
}

}  // namespace
}  // namespace veltra

// Errors thrown from either engine, including a missing lookup key, are reported on stderr and end
// the run with status 1.
int main(int argc, char** argv) {
  try {
    return veltra::Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return 1;
  }
}
