// The shell's .import of a ledger-like CSV file into a new table, against SQLite importing the
// same file the way its shell does (the `sqlite3` program is not installed here: its C API,
// one prepared INSERT with text bindings, one transaction, the file read as it goes). Each side
// runs in a child process of its own; its CPU time (user + system) and peak resident size are
// what wait4 reports for that child alone.
//
//   bench_shell_import [ROWS [FOLDER]]    (ROWS: 1,000,000 by default)
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/process_measure.h"
#include "platform/csv/csv_reader.h"

namespace {

using veltra::bench::ChildUsage;
using veltra::bench::WaitForChild;

// A ledger-like file: dates in entry order, 1,000 suppliers, 5,000 products, prices with
// cents, every fourth note empty (a NULL).
void WriteLedgerCsv(const std::string& path, int64_t rows) {
  std::ofstream out(path, std::ios::binary);
  out << "num,DataOrd,Fornitore,Prodotto,Prezzo,DataPag,Note,MezzoPag,DataSped,DataCons,delta,"
         "delta2\n";
  uint32_t r = 12345;
  auto next = [&r] { return r = r * 1103515245u + 12345u; };
  static const char* kPay[] = {"Carta", "PayPal", "Bonifico", "Contrassegno"};
  char line[256];
  for (int64_t i = 0; i < rows; ++i) {
    const int64_t day = i * 4383 / rows;  // 12 years in entry order
    const int y = 2013 + static_cast<int>(day / 365), d = static_cast<int>(day % 365);
    const int m = d / 31 + 1, dd = d % 28 + 1;
    const unsigned v = next() >> 8;
    std::snprintf(line, sizeof line,
                  "%lld,%04d-%02d-%02d,Emporio %u,Prodotto %u,%u.%02u,%04d-%02d-%02d,%s,%s,"
                  "%04d-%02d-%02d,%04d-%02d-%02d,%u,%u\n",
                  static_cast<long long>(i + 1), y, m, dd, v % 1000, (v / 1000) % 5000,
                  v % 500, v % 100, y, m, dd, i % 4 == 0 ? "" : "consegna al portiere",
                  kPay[v % 4], y, m, std::min(dd + 1, 28), y, m, std::min(dd + 3, 28), v % 5,
                  v % 3);
    out << line;
  }
}

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s: %s\n", what, sqlite3_errmsg(db));
    std::_Exit(1);
  }
}

// SQLite's side, in the child: the file mapped and released as it is read (as the shell's
// .import reads it), one transaction.
int SqliteImport(const std::string& csv, const std::string& database) {
  const int fd = ::open(csv.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return 1;
  const size_t size = static_cast<size_t>(st.st_size);
  char* data = static_cast<char*>(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
  ::close(fd);
  if (data == MAP_FAILED) return 1;
  ::madvise(data, size, MADV_SEQUENTIAL);
  sqlite3* db = nullptr;
  Check(sqlite3_open(database.c_str(), &db), db, "open");
  veltra::CsvReader reader(std::string_view(data, size));
  veltra::CsvRecord r;
  reader.Next(r);
  std::string create = "CREATE TABLE t (";
  std::string insert = "INSERT INTO t VALUES (";
  for (size_t i = 0; i < r.Fields.size(); ++i) {
    create += (i ? ", \"" : "\"") + r.Fields[i] + "\" TEXT";
    insert += i ? ",?" : "?";
  }
  Check(sqlite3_exec(db, (create + ")").c_str(), nullptr, nullptr, nullptr), db, "create");
  sqlite3_stmt* stmt = nullptr;
  Check(sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &stmt, nullptr), db, "prepare");
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  const size_t columns = r.Fields.size();
  size_t released = 0;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  while (reader.Next(r)) {
    for (size_t i = 0; i < columns; ++i) {
      if (i < r.Fields.size())
        sqlite3_bind_text(stmt, static_cast<int>(i + 1), r.Fields[i].data(),
                          static_cast<int>(r.Fields[i].size()), SQLITE_TRANSIENT);
      else
        sqlite3_bind_null(stmt, static_cast<int>(i + 1));
    }
    Check(sqlite3_step(stmt), db, "insert");
    sqlite3_reset(stmt);
    if (reader.Position() >= released + (8u << 20)) {
      const size_t end = reader.Position() / page * page;
      ::madvise(data + released, end - released, MADV_DONTNEED);
      released = end;
    }
  }
  sqlite3_finalize(stmt);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t rows = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const std::filesystem::path folder =
      argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path() /
                                                      ("veltra-import-bench-" +
                                                       std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string csv = (folder / ("ledger-" + std::to_string(rows) + ".csv")).string();
  if (!std::filesystem::exists(csv)) WriteLedgerCsv(csv, rows);
  std::printf(".import of %lld rows (%.1f MB of CSV), CPU ms and peak MB of each child:\n",
              static_cast<long long>(rows), std::filesystem::file_size(csv) / 1e6);
  for (int run = 1; run <= 3; ++run) {
    const std::string ours = (folder / ("veltra-" + std::to_string(run) + ".zdb")).string();
    const std::string theirs = (folder / ("sqlite-" + std::to_string(run) + ".db")).string();
    std::filesystem::remove(ours);
    std::filesystem::remove(theirs);
    pid_t pid = ::fork();
    if (pid == 0) {
      const std::string command = ".import " + csv + " ordaTB";
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, STDOUT_FILENO);
      ::execl(VELTRA_SHELL_PATH, VELTRA_SHELL_PATH, ours.c_str(), command.c_str(),
              static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    const ChildUsage v = WaitForChild(pid);
    pid = ::fork();
    if (pid == 0) std::_Exit(SqliteImport(csv, theirs));
    const ChildUsage s = WaitForChild(pid);
    if (v.status != 0 || s.status != 0) {
      std::fprintf(stderr, "an import failed (veltra %d, sqlite %d)\n", v.status, s.status);
      return 1;
    }
    std::printf("run %d: veltra %.0f ms, %.1f MB, file %.1f MB | sqlite %.0f ms, %.1f MB, file "
                "%.1f MB | ratio %.2f\n",
                run, v.cpu_ms, v.peak_mb, std::filesystem::file_size(ours) / 1e6, s.cpu_ms,
                s.peak_mb, std::filesystem::file_size(theirs) / 1e6, v.cpu_ms / s.cpu_ms);
  }
  if (argc <= 2) std::filesystem::remove_all(folder);
  return 0;
}
