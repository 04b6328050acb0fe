// A stored table against SQLite on the same work, in the same process, both on files in a
// temporary directory with their default durability (every commit reaches the disk): batches
// of 1,000 inserts per transaction into a table of four columns with a unique and a
// non-unique index; a full scan; a lookup by the unique key. Each benchmark prints its time;
// the pairs (Veltra_*, Sqlite_*) give the ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "engine/disk/disk_database_data.h"
#include "tests/os/test_dir.h"
#include "tests/tables/cursor_test_util.h"

namespace veltra {
namespace {

using namespace test_support;

// Records per transaction in every insert batch on both sides; the items-processed counts are
// iterations times this value.
constexpr int kBatch = 1000;
// Rows in the shared scan and lookup tables, built as 50 batches of kBatch, so ids 0..49,999 all
// exist and every key a lookup draws from [0, kScanRecords) must be found.
constexpr int32_t kScanRecords = 50000;

// Allocated once and never deleted here, so the paths it hands out stay usable by the scan tables
// that are kept in other function-local statics until the process exits.
test_support::TestDir& Dir() {
  static auto* dir = new test_support::TestDir();
  return *dir;
}

// --- Veltra ------------------------------------------------------------------------------------

class TBenchDatabase : public TZDBDiskDatabaseData {
 public:
  // The page size is set before CreateDatabase, which runs inside the constructor, so the new file
  // is created with 4096-byte pages.
  explicit TBenchDatabase(const std::string& path) : TZDBDiskDatabaseData(path) {
    SetPageSize(4096);
    CreateDatabase();
  }
};

// DiskDatabaseMaker must be replaced before the fixture is built, so that the disk fixture created
// next gets a TBenchDatabase over this file name; the lambda ignores its uint16_t argument.
std::unique_ptr<CursorFixture> NewVeltraTable(const std::string& name) {
  DiskDatabaseMaker() = [name](uint16_t) {
    return std::make_unique<TBenchDatabase>(Dir().Path(name));
  };
  auto f = std::make_unique<CursorFixture>(TStorage::Disk);
  // IA on A is non-unique and IU on ID carries the true flag, matching SQLite's CREATE INDEX IA
  // and CREATE UNIQUE INDEX IU.
  f->Create({{"IA", {"A"}}, {"IU", {"ID"}, true}});
  return f;
}

// Inserts `count` records from `first_id` in one transaction, then commits it.
void VeltraInsertBatch(CursorFixture& f, int32_t first_id, int count, std::mt19937& rng) {
  // The whole batch runs in one session transaction with a single commit at the end, so 1,000
  // inserts share one commit, as BEGIN/COMMIT does for SQLite.
  f.session.SetInTransaction(true);
  for (int i = 0; i < count; ++i)
    f.Insert(first_id + i, static_cast<int32_t>(rng() % 1000), static_cast<int32_t>(rng() % 10),
             "fornitore");
  f.db.Commit(f.session.SessionID(), true);
  f.session.SetInTransaction(false);
}

void BM_Veltra_InsertBatchOf1000(benchmark::State& state) {
  auto f = NewVeltraTable("insert.zdb");
  // Seed 1 is also used by BM_Sqlite_InsertBatchOf1000, so both engines insert the same A and B
  // values.
  std::mt19937 rng(1);
  // Ids continue across iterations: iteration k inserts k*1000 to k*1000+999, so the unique key IU
  // never sees a duplicate.
  int32_t next = 0;
  for (auto _ : state) {
    VeltraInsertBatch(*f, next, kBatch, rng);
    next += kBatch;
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
// The iteration count is fixed at 20, so each engine ends with 20,000 rows and both time the same
// growth of the table.
BENCHMARK(BM_Veltra_InsertBatchOf1000)->Unit(benchmark::kMillisecond)->Iterations(20);

CursorFixture& VeltraScanTable() {
  // Built on the first call and shared by the scan and lookup benchmarks; seed 2 matches
  // SqliteScanTable, so both tables hold the same rows.
  static std::unique_ptr<CursorFixture> f = [] {
    auto t = NewVeltraTable("scan.zdb");
    std::mt19937 rng(2);
    for (int32_t id = 0; id < kScanRecords; id += kBatch) VeltraInsertBatch(*t, id, kBatch, rng);
    return t;
  }();
  return *f;
}

void BM_Veltra_FullScan(benchmark::State& state) {
  CursorFixture& f = VeltraScanTable();
  TZDBCursor* c = f.cursor;
  // Field A read straight from the record buffer, as SQLite's column read by position.
  const int32_t offset = c->FieldDefs().GetFieldDefByName("A")->MemoryOffset();
  // The field offset is looked up once, outside the timed loop; each pass walks First/Next over
  // all 50,000 records and sums A.
  for (auto _ : state) {
    int64_t sum = 0;
    for (bool ok = c->First(); ok; ok = c->Next()) {
      int32_t a;
      std::memcpy(&a, c->CurrentRecordBuffer() + offset, sizeof a);
      sum += a;
    }
    // The sum is passed to DoNotOptimize so the reads of A cannot be dropped as dead code.
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kScanRecords);
}
BENCHMARK(BM_Veltra_FullScan)->Unit(benchmark::kMillisecond);

void BM_Veltra_LookupByUniqueKey(benchmark::State& state) {
  CursorFixture& f = VeltraScanTable();
  TZDBCursor* c = f.cursor;
  std::mt19937 rng(3);
  TZDBVariant id;
  for (auto _ : state) {
    // Keys are drawn with seed 3, the same as the SQLite lookup, so both engines look up the same
    // sequence of ids.
    id.SetAsInteger(static_cast<int32_t>(rng() % kScanRecords));
    // The lookup is a Locate on field ID; a miss throws, which aborts the benchmark instead of
    // timing a failed search.
    if (!c->Locate({"ID"}, {&id}, false, false)) throw std::runtime_error("not found");
  }
}
BENCHMARK(BM_Veltra_LookupByUniqueKey);

// --- SQLite ------------------------------------------------------------------------------------

class TSqlite {
 public:
  explicit TSqlite(const std::string& name) {
    // A failed open throws; the CREATE statements that follow also throw through Exec if the file
    // already holds table T.
    if (sqlite3_open(Dir().Path(name).c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open");
    Exec("CREATE TABLE T (ID INTEGER, A INTEGER, B INTEGER, S VARCHAR(20))");
    Exec("CREATE UNIQUE INDEX IU ON T (ID)");
    Exec("CREATE INDEX IA ON T (A)");
    // Prepared once and reused by every InsertBatch; the destructor finalizes it before closing
    // the connection.
    Prepare("INSERT INTO T VALUES (?, ?, ?, ?)", &insert_);
  }
  ~TSqlite() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
  }
  void Prepare(const char* sql, sqlite3_stmt** stmt) {
    if (sqlite3_prepare_v2(db_, sql, -1, stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
  }
  void InsertBatch(int32_t first_id, int count, std::mt19937& rng) {
    // An explicit BEGIN/COMMIT puts the 1,000 steps in one transaction; without it SQLite would
    // commit after every step.
    Exec("BEGIN");
    for (int i = 0; i < count; ++i) {
      sqlite3_bind_int(insert_, 1, first_id + i);
      sqlite3_bind_int(insert_, 2, static_cast<int>(rng() % 1000));
      sqlite3_bind_int(insert_, 3, static_cast<int>(rng() % 10));
      // SQLITE_STATIC suits the string literal, because it outlives the statement.
      sqlite3_bind_text(insert_, 4, "fornitore", -1, SQLITE_STATIC);
      if (sqlite3_step(insert_) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
      // The statement must be reset before it can be stepped again for the next row; every
      // parameter is rebound on each pass.
      sqlite3_reset(insert_);
    }
    Exec("COMMIT");
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

void BM_Sqlite_InsertBatchOf1000(benchmark::State& state) {
  TSqlite s("insert.sqlite");
  std::mt19937 rng(1);
  int32_t next = 0;
  for (auto _ : state) {
    s.InsertBatch(next, kBatch, rng);
    next += kBatch;
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Sqlite_InsertBatchOf1000)->Unit(benchmark::kMillisecond)->Iterations(20);

TSqlite& SqliteScanTable() {
  // A raw pointer that is never deleted, so the connection and its statement stay open for every
  // later benchmark.
  static TSqlite* s = [] {
    auto* t = new TSqlite("scan.sqlite");
    std::mt19937 rng(2);
    for (int32_t id = 0; id < kScanRecords; id += kBatch) t->InsertBatch(id, kBatch, rng);
    return t;
  }();
  return *s;
}

void BM_Sqlite_FullScan(benchmark::State& state) {
  TSqlite& s = SqliteScanTable();
  sqlite3_stmt* scan;
  // Prepared outside the timed loop; the reset after each pass restarts the scan from the first
  // row.
  s.Prepare("SELECT ID, A, B, S FROM T", &scan);
  for (auto _ : state) {
    int64_t sum = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) sum += sqlite3_column_int(scan, 1);
    sqlite3_reset(scan);
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(scan);
  state.SetItemsProcessed(state.iterations() * kScanRecords);
}
BENCHMARK(BM_Sqlite_FullScan)->Unit(benchmark::kMillisecond);

void BM_Sqlite_LookupByUniqueKey(benchmark::State& state) {
  TSqlite& s = SqliteScanTable();
  sqlite3_stmt* find;
  s.Prepare("SELECT ID, A, B, S FROM T WHERE ID = ?", &find);
  std::mt19937 rng(3);
  for (auto _ : state) {
    sqlite3_bind_int(find, 1, static_cast<int>(rng() % kScanRecords));
    // SQLITE_ROW means the id was found; only the first row is stepped before the statement is
    // reset for the next key.
    if (sqlite3_step(find) != SQLITE_ROW) throw std::runtime_error("not found");
    sqlite3_reset(find);
  }
  sqlite3_finalize(find);
}
BENCHMARK(BM_Sqlite_LookupByUniqueKey);

}  // namespace
}  // namespace veltra
