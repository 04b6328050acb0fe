// SQL data changes against SQLite on the same work, in the same process, both on files in a
// temporary directory: INSERT of 100,000 rows in one transaction (one prepared statement with
// parameters, run once per row), UPDATE of 10% of them by a key range, DELETE of 10% of them by
// a filter on another column. Each benchmark runs once on a fresh file and prints its time;
// the pairs (Veltra_*, Sqlite_*) give the ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/components/database.h"
#include "engine/core/variant.h"
#include "engine/query/query_layer.h"
#include "engine/query/sql_processor.h"
#include "tests/os/test_dir.h"

namespace veltra {
namespace {

// VELTRA_BENCH_ROWS overrides the row count (for profiling a shorter run).
const int kRows = [] {
  const char* env = std::getenv("VELTRA_BENCH_ROWS");
  return env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 100000;
}();

// The updated range: the fifth tenth of the keys, whatever the row count.
std::string UpdateSql() {
  return "UPDATE t SET price = price + 1 WHERE id >= " + std::to_string(kRows / 10 * 4) +
         " AND id < " + std::to_string(kRows / 10 * 5);
}

// User and system CPU time of the process so far, in ms, and its minor page faults: the
// counters "user_ms", "sys_ms" and "faults" split a run's CPU time, since a commit's writes and
// syncs and the first touch of fresh memory are system time.
struct CpuTimes {
  double user_ms = 0;
  double sys_ms = 0;
  double faults = 0;
  static CpuTimes Now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {u.ru_utime.tv_sec * 1e3 + u.ru_utime.tv_usec / 1e3,
            u.ru_stime.tv_sec * 1e3 + u.ru_stime.tv_usec / 1e3, static_cast<double>(u.ru_minflt)};
  }
};

// Adds the CPU time split of what runs between construction and Stop() to the benchmark's
// counters (summed over iterations, then averaged).
class CpuSplit {
 public:
  explicit CpuSplit(benchmark::State& state) : state_(state), start_(CpuTimes::Now()) {}
  void Stop() {
    const CpuTimes end = CpuTimes::Now();
    user_ms_ += end.user_ms - start_.user_ms;
    sys_ms_ += end.sys_ms - start_.sys_ms;
    faults_ += end.faults - start_.faults;
  }
  void Restart() { start_ = CpuTimes::Now(); }
  ~CpuSplit() {
    state_.counters["user_ms"] = benchmark::Counter(user_ms_, benchmark::Counter::kAvgIterations);
    state_.counters["sys_ms"] = benchmark::Counter(sys_ms_, benchmark::Counter::kAvgIterations);
    state_.counters["faults"] = benchmark::Counter(faults_, benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  CpuTimes start_;
  double user_ms_ = 0;
  double sys_ms_ = 0;
  double faults_ = 0;
};

test_support::TestDir& Dir() {
  static auto* dir = new test_support::TestDir();
  return *dir;
}

// --- Veltra ------------------------------------------------------------------------------------

struct VeltraDb {
  explicit VeltraDb(const std::string& file) {
    InstallQueryLayer();  // Google Benchmark's main runs first: each database installs it
    static int n = 0;
    db.SetDatabaseName("BENCH" + std::to_string(++n));
    db.SetDatabaseFileName(Dir().Path(file));
    db.CreateDatabase();
    db.Open();
    TZDBSQLQueryContext c;
    c.Database = &db;
    context = c;
  }
  ~VeltraDb() { db.Close(); }
  int64_t Run(const std::string& sql) {
    TZDBLocalSQLProcessor p(context);
    p.PrepareStatement(sql);
    p.ExecuteQuery();
    return p.RowsAffected();
  }
  void Fill() {
    Run("CREATE TABLE t (id INTEGER, grp INTEGER, price INTEGER, name VARCHAR(20), "
        "PRIMARY KEY (id))");
    TZDBLocalSQLProcessor p(context);
    TZDBSQLParam* id = p.SQLParams().AddCreated();
    id->SetName("id");
    TZDBSQLParam* grp = p.SQLParams().AddCreated();
    grp->SetName("grp");
    p.SetKeepTables(true);
    p.PrepareStatement("INSERT INTO t VALUES (:id, :grp, :id * 3, 'fornitore')");
    db.StartTransaction();
    for (int i = 0; i < kRows; ++i) {
      id->Clear(bftSignedInt32);
      id->SetAsInt64(i);
      grp->Clear(bftSignedInt32);
      grp->SetAsInt64(i % 10);
      p.ExecuteQuery();
    }
    db.Commit(true);
  }
  TZDBDatabase db;
  TZDBSQLQueryContext context;
};

void Veltra_Insert100k(benchmark::State& state) {
  int n = 0;
  CpuSplit split(state);
  for (auto _ : state) {
    split.Restart();
    VeltraDb v("vi" + std::to_string(++n) + ".zdb");
    v.Fill();
    split.Stop();
  }
}

void Veltra_UpdateRange10pc(benchmark::State& state) {
  int n = 0;
  CpuSplit split(state);
  for (auto _ : state) {
    state.PauseTiming();
    VeltraDb v("vu" + std::to_string(++n) + ".zdb");
    v.Fill();
    state.ResumeTiming();
    split.Restart();
    const int64_t changed = v.Run(UpdateSql());
    split.Stop();
    if (changed != kRows / 10) throw std::runtime_error("update count");
  }
}

void Veltra_DeleteFilter10pc(benchmark::State& state) {
  int n = 0;
  CpuSplit split(state);
  for (auto _ : state) {
    state.PauseTiming();
    VeltraDb v("vd" + std::to_string(++n) + ".zdb");
    v.Fill();
    state.ResumeTiming();
    split.Restart();
    const int64_t changed = v.Run("DELETE FROM t WHERE grp = 3");
    split.Stop();
    if (changed != kRows / 10) throw std::runtime_error("delete count");
  }
}

// --- SQLite ------------------------------------------------------------------------------------

struct SqliteDb {
  explicit SqliteDb(const std::string& file) {
    if (sqlite3_open(Dir().Path(file).c_str(), &db) != SQLITE_OK)
      throw std::runtime_error("sqlite open");
  }
  ~SqliteDb() { sqlite3_close(db); }
  int Exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db));
    return sqlite3_changes(db);
  }
  void Fill() {
    Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, grp INTEGER, price INTEGER, name VARCHAR(20))");
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1, ?2, ?1 * 3, 'fornitore')", -1, &s, nullptr);
    Exec("BEGIN");
    for (int i = 0; i < kRows; ++i) {
      sqlite3_bind_int(s, 1, i);
      sqlite3_bind_int(s, 2, i % 10);
      if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error("sqlite insert");
      sqlite3_reset(s);
    }
    Exec("COMMIT");
    sqlite3_finalize(s);
  }
  sqlite3* db = nullptr;
};

void Sqlite_Insert100k(benchmark::State& state) {
  int n = 0;
  CpuSplit split(state);
  for (auto _ : state) {
    split.Restart();
    SqliteDb s("si" + std::to_string(++n) + ".db");
    s.Fill();
    split.Stop();
  }
}

void Sqlite_UpdateRange10pc(benchmark::State& state) {
  int n = 0;
  CpuSplit split(state);
  for (auto _ : state) {
    state.PauseTiming();
    SqliteDb s("su" + std::to_string(++n) + ".db");
    s.Fill();
    state.ResumeTiming();
    split.Restart();
    s.Exec(UpdateSql().c_str());
    split.Stop();
  }
}

void Sqlite_DeleteFilter10pc(benchmark::State& state) {
  int n = 0;
  CpuSplit split(state);
  for (auto _ : state) {
    state.PauseTiming();
    SqliteDb s("sd" + std::to_string(++n) + ".db");
    s.Fill();
    state.ResumeTiming();
    split.Restart();
    s.Exec("DELETE FROM t WHERE grp = 3");
    split.Stop();
  }
}

BENCHMARK(Veltra_Insert100k)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Sqlite_Insert100k)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Veltra_UpdateRange10pc)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Sqlite_UpdateRange10pc)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Veltra_DeleteFilter10pc)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Sqlite_DeleteFilter10pc)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veltra
