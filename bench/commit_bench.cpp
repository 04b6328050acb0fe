// Commit latency and fdatasync calls per commit: one small ledger row (a name, a number and a
// 2,000-byte BLOB) inserted and committed per transaction, on a stored table with a unique
// index, against SQLite on the same row in rollback-journal mode (journal_mode=DELETE) and in
// WAL mode, both with synchronous=FULL (every commit durable). Veltra's syncs are counted
// through its OS layer, SQLite's through a VFS that forwards to the default one and counts
// xSync. Counters: syncs_per_commit.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/local/local_cursor.h"
#include "engine/local/local_session.h"
#include "engine/tables/record_layout.h"
#include "platform/os/fault_injection_env.h"
#include "tests/os/test_dir.h"

namespace veltra {
namespace {

// Both engines store a BLOB of this many bytes in every row, so their per-commit writes are the
// same size.
constexpr int kBlobSize = 2000;

// Allocated on first use and never deleted, so every benchmark in this file shares one directory
// and it stays valid for the whole run.
test_support::TestDir& Dir() {
  static auto* dir = new test_support::TestDir();
  return *dir;
}

// --- Veltra -----------------------------------------------------------------------------------

std::unique_ptr<TZDBLocalSession> VeltraSession(const std::string& path) {
  // Each call returns a new, unconnected session with the same settings; VeltraCreate and
  // Veltra_Commit each build their own from the same path.
  auto s = std::make_unique<TZDBLocalSession>();
  s->SetDatabaseName("BENCH");
  s->SetDatabaseFileName(path);
  s->SetMaxSessionCount(8);
  return s;
}

void VeltraCreate(const std::string& path) {
  // The session that creates the file is a temporary, destroyed at the end of this statement; a
  // second session is then connected to define the table.
  VeltraSession(path)->CreateDatabase();
  auto s = VeltraSession(path);
  s->SetConnected(true);
  TZDBFieldDefs fields;
  TZDBIndexDefs indexes;
  TZDBConstraintDefs constraints;
  // Appends one field definition; a size of 0 is passed for the auto-increment and BLOB types.
  auto field = [&](const char* name, TZDBAdvancedFieldType type, int32_t size) {
    TZDBFieldDef* d = fields.AddCreated();
    d->SetName(name);
    d->SetFieldDefDataType(type, size);
  };
  // The order fixes the field numbers VeltraInsert relies on: ID is 0, NAME is 1 and DOC is 2.
  field("ID", aftAutoInc, 0);
  field("NAME", aftString, 30);
  field("DOC", aftBlob, 0);
  TZDBIndexDef* pk = indexes.AddCreated();
  pk->SetName("PK");
  pk->SetUnique(true);
  pk->SetPrimary(true);
  pk->SetColumnCount(1);
  pk->GetIndexColumn(0).FieldName = "ID";
  TZDBLocalCursor c(s.get());
  c.FTableName = "LEDGER";
  c.CreateTable(fields, indexes, constraints);
}

// One row per transaction, in this order: enter insert state, initialise the record buffer, set
// NAME, write DOC through a BLOB stream on field 2 and close it, post, check the error code, then
// commit. For i = 5 the name is "fornitore 5".
void VeltraInsert(TZDBLocalSession* s, TZDBLocalCursor* c, int i, const std::string& blob) {
  s->StartTransaction();
  c->InternalInsert();
  c->InternalInitRecord(c->CurrentRecordBuffer(), true);
  TZDBVariant v;
  v.SetAsAnsiString("fornitore " + std::to_string(i));
  c->SetFieldValue(v, 1, true);
  TZDBLocalBLOBStream* b = c->InternalCreateBlobStream(true, false, 2, bomWrite, false);
  b->Write(blob.data(), static_cast<int64_t>(blob.size()));
  c->InternalCloseBLOB(2);
  c->InternalPost(true);
  if (c->ErrorCode() != 0) throw std::runtime_error("insert failed");
  s->Commit(false);
}

void Veltra_Commit(benchmark::State& state) {
  FaultInjectionEnv counting;  // no rules: forwards everything, counts the calls
  ScopedDefaultEnv use(&counting);
  // Each call of the benchmark function gets its own file (veltra0.zdb, veltra1.zdb, ...), so the
  // table always starts empty.
  static int run = 0;
  const std::string path = Dir().Path("veltra" + std::to_string(run++) + ".zdb");
  VeltraCreate(path);
  auto s = VeltraSession(path);
  s->SetConnected(true);
  TZDBLocalCursor c(s.get());
  c.FTableName = "LEDGER";
  c.OpenTableByFieldDefs();
  const std::string blob(kBlobSize, 'x');
  int i = 0;
  VeltraInsert(s.get(), &c, i++, blob);  // the journal file exists from here on
  // The baseline is taken after the first, untimed commit, so syncs made while setting up the file
  // are left out of the average.
  const int64_t syncs_before = counting.CallCount(FaultOp::kSync);
  for (auto _ : state) VeltraInsert(s.get(), &c, i++, blob);
  // Average over timed commits: 3,000 syncs in 1,000 iterations gives 3.0.
  state.counters["syncs_per_commit"] =
      static_cast<double>(counting.CallCount(FaultOp::kSync) - syncs_before) /
      static_cast<double>(state.iterations());
}
BENCHMARK(Veltra_Commit)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// --- SQLite through a counting VFS -------------------------------------------------------------

int64_t g_sqlite_syncs = 0;
// Set once inside CountingVfs; every forwarding function below calls through it.
sqlite3_vfs* g_base_vfs = nullptr;

// base must be the first member so that the sqlite3_file* SQLite hands back can be cast to
// CountingFile*; the space for real comes from the larger szOsFile set in CountingVfs.
struct CountingFile {
  sqlite3_file base;   // our methods
  sqlite3_file* real;  // the default VFS's file, allocated right after this struct
};

sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<CountingFile*>(f)->real; }

int CClose(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
int CRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
  return Real(f)->pMethods->xRead(Real(f), b, n, o);
}
int CWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  return Real(f)->pMethods->xWrite(Real(f), b, n, o);
}
int CTruncate(sqlite3_file* f, sqlite3_int64 s) { return Real(f)->pMethods->xTruncate(Real(f), s); }
// The only method that counts; every xSync adds one, whether it targets the database, the rollback
// journal or the WAL file.
int CSync(sqlite3_file* f, int flags) {
  ++g_sqlite_syncs;
  return Real(f)->pMethods->xSync(Real(f), flags);
}
int CFileSize(sqlite3_file* f, sqlite3_int64* s) {
  return Real(f)->pMethods->xFileSize(Real(f), s);
}
int CLock(sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); }
int CUnlock(sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); }
int CCheck(sqlite3_file* f, int* r) { return Real(f)->pMethods->xCheckReservedLock(Real(f), r); }
int CControl(sqlite3_file* f, int op, void* a) {
  return Real(f)->pMethods->xFileControl(Real(f), op, a);
}
int CSector(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int CDevice(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
int CShmMap(sqlite3_file* f, int i, int s, int e, void volatile** p) {
  return Real(f)->pMethods->xShmMap(Real(f), i, s, e, p);
}
int CShmLock(sqlite3_file* f, int o, int n, int fl) {
  return Real(f)->pMethods->xShmLock(Real(f), o, n, fl);
}
void CShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int CShmUnmap(sqlite3_file* f, int d) { return Real(f)->pMethods->xShmUnmap(Real(f), d); }

// Version 2 with the four shared-memory methods, which WAL mode needs; the two trailing null
// entries are the version-3 memory-mapping methods.
const sqlite3_io_methods kCountingMethods = {2,           CClose,    CRead,   CWrite,  CTruncate,
                                             CSync,       CFileSize, CLock,   CUnlock, CCheck,
                                             CControl,    CSector,   CDevice, CShmMap, CShmLock,
                                             CShmBarrier, CShmUnmap, nullptr, nullptr};

// The base file lives in the tail of the same allocation, just past CountingFile. pMethods is left
// null whenever the base open left its own null, so SQLite calls close on the wrapper exactly when
// the base file has one to close.
int COpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  auto* cf = reinterpret_cast<CountingFile*>(f);
  cf->real = reinterpret_cast<sqlite3_file*>(cf + 1);
  const int rc = g_base_vfs->xOpen(g_base_vfs, name, cf->real, flags, out_flags);
  cf->base.pMethods = cf->real->pMethods != nullptr ? &kCountingMethods : nullptr;
  return rc;
}

sqlite3_vfs* CountingVfs() {
  static sqlite3_vfs vfs = [] {
    g_base_vfs = sqlite3_vfs_find(nullptr);
    sqlite3_vfs v = *g_base_vfs;
    // The copied entries of later versions would receive this VFS rather than the base one, so the
    // lowered version keeps SQLite from calling them.
    v.iVersion = 1;  // only the first set of methods is overridden
    // SQLite allocates this many bytes per open file: the wrapper followed by the base VFS's own
    // file object.
    v.szOsFile = static_cast<int>(sizeof(CountingFile)) + g_base_vfs->szOsFile;
    v.zName = "counting";
    // None of the forwarders reads it; each passes g_base_vfs to the base method.
    v.pAppData = nullptr;
    v.xOpen = COpen;
    v.xDelete = [](sqlite3_vfs*, const char* n, int s) {
      return g_base_vfs->xDelete(g_base_vfs, n, s);
    };
    v.xAccess = [](sqlite3_vfs*, const char* n, int f, int* r) {
      return g_base_vfs->xAccess(g_base_vfs, n, f, r);
    };
    v.xFullPathname = [](sqlite3_vfs*, const char* n, int s, char* o) {
      return g_base_vfs->xFullPathname(g_base_vfs, n, s, o);
    };
    v.xRandomness = [](sqlite3_vfs*, int n, char* o) {
      return g_base_vfs->xRandomness(g_base_vfs, n, o);
    };
    v.xSleep = [](sqlite3_vfs*, int m) { return g_base_vfs->xSleep(g_base_vfs, m); };
    v.xCurrentTime = [](sqlite3_vfs*, double* t) {
      return g_base_vfs->xCurrentTime(g_base_vfs, t);
    };
    v.xGetLastError = [](sqlite3_vfs*, int n, char* o) {
      return g_base_vfs->xGetLastError(g_base_vfs, n, o);
    };
    return v;
  }();
  // Registered once and not as the default, so only connections that name "counting" pass through
  // it.
  static const bool registered = (sqlite3_vfs_register(&vfs, 0), true);
  (void)registered;
  return &vfs;
}

// Runs SQL with no row callback and throws SQLite's error text, or "?" when SQLite gives none.
void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error != nullptr ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

void Sqlite_Commit(benchmark::State& state, const char* journal_mode) {
  static int run = 0;  // Google Benchmark calls this more than once
  const std::string path =
      Dir().Path(std::string("sqlite_") + journal_mode + std::to_string(run++) + ".db");
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      CountingVfs()->zName) != SQLITE_OK)
    throw std::runtime_error("sqlite open");
  // Set before the table exists; the journal mode decides which files are written and synced on
  // every commit.
  Exec(db, std::string("PRAGMA journal_mode=") + journal_mode);
  Exec(db, "PRAGMA synchronous=FULL");
  Exec(db, "CREATE TABLE ledger(id INTEGER PRIMARY KEY, name TEXT, doc BLOB)");
  sqlite3_stmt* insert = nullptr;
  // Prepared once and reused for every row; sqlite3_reset after each step lets it run again.
  sqlite3_prepare_v2(db, "INSERT INTO ledger(name, doc) VALUES(?, ?)", -1, &insert, nullptr);
  const std::string blob(kBlobSize, 'x');
  int i = 0;
  auto one = [&] {
    Exec(db, "BEGIN");
    const std::string name = "fornitore " + std::to_string(i++);
    // The name is copied because the string dies when the lambda returns; the BLOB is bound
    // without a copy because blob outlives every step.
    sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("sqlite insert");
    sqlite3_reset(insert);
    Exec(db, "COMMIT");
  };
  one();
  // g_sqlite_syncs is shared by both SQLite benchmarks and never reset, so only the difference
  // from this baseline belongs to this run.
  const int64_t syncs_before = g_sqlite_syncs;
  for (auto _ : state) one();
  state.counters["syncs_per_commit"] =
      static_cast<double>(g_sqlite_syncs - syncs_before) / static_cast<double>(state.iterations());
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

// In DELETE mode the rollback journal is created and removed by every commit.
void Sqlite_Commit_RollbackJournal(benchmark::State& state) { Sqlite_Commit(state, "DELETE"); }
void Sqlite_Commit_Wal(benchmark::State& state) { Sqlite_Commit(state, "WAL"); }
BENCHMARK(Sqlite_Commit_RollbackJournal)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(Sqlite_Commit_Wal)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
}  // namespace veltra
