// Several processes, each with several threads, writing one table at the same time in
// transactions, with a reader beside them; and one process changing the table's indexes while
// another keeps writing. Each writer keeps an oracle of what it committed; afterwards every
// committed record is in the table once with its last committed value, every index reaches
// every record, and no operation ran out of its lock window. The workers are this executable
// started again (VELTRA_LOAD_WORKER). VELTRA_LOAD_SIZE=big runs a larger load than CI's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "local_fixture.h"
#include "platform/os/env.h"
#include "tests/support/self_worker.h"

namespace veltra::local_test {
namespace {

using test_support::TestDir;

constexpr const char* kWorkerVariable = "VELTRA_LOAD_WORKER";
// Lock windows are the engine's retry counts and delays times this scale: long enough that a
// wait behind another session's short transaction never uses the whole window.
constexpr double kLoadTimingScale = 0.2;

using Oracle = std::map<std::string, double>;

std::unique_ptr<TZDBLocalSession> Connect(const std::string& path, const std::string& name) {
  auto s = NewSession(Storage::File, path, true, name);
  s->SetConnected(true);
  return s;
}

bool IsLockTimeout(int32_t code) { return code == -12 || code == -13; }

// One writing thread: transactions of one to three changes of its own records (insert, price
// change, delete), committed, or rolled back when a step fails. Answers its committed records.
struct WriterResult {
  Oracle committed;
  int commits = 0;
  int timeouts = 0;  // operations that used their whole lock window
  int errors = 0;    // any other failure
  std::string first_error;
};

WriterResult RunWriter(const std::string& path, const std::string& session_name,
                       const std::string& prefix, int transactions, unsigned seed) {
  WriterResult out;
  std::mt19937 rng(seed);
  auto s = Connect(path, session_name);
  auto c = NewCursor(s.get(), "ORDERS");
  c->OpenTableByFieldDefs();
  int next = 0;
  for (int t = 0; t < transactions; ++t) {
    Oracle pending = out.committed;
    s->StartTransaction();
    int32_t code = 0;
    try {
      const int steps = 1 + static_cast<int>(rng() % 3);
      for (int k = 0; k < steps && code == 0; ++k) {
        const unsigned what = pending.empty() ? 0 : rng() % 4;
        if (what <= 1) {
          const std::string name = prefix + std::to_string(next++);
          const double price = static_cast<double>(rng() % 1000);
          c->InternalInsert();
          c->InternalInitRecord(c->CurrentRecordBuffer(), true);
          SetValues(c.get(), name, price);
          if (rng() % 8 == 0) WriteBlob(c.get(), true, Text(2000, t));
          c->InternalPost(true);
          code = c->ErrorCode();
          if (code != 0 && out.first_error.empty())
            out.first_error = "insert " + std::to_string(code) + " " + c->ErrorMessage();
          if (code != 0) c->InternalCancel(true);
          if (code == 0) pending[name] = price;
          continue;
        }
        auto it = pending.begin();
        std::advance(it, static_cast<long>(rng() % pending.size()));
        if (!Find(c.get(), it->first)) {
          code = 1;  // its own committed record must be there
          break;
        }
        if (what == 2) {
          const double price = it->second + 1;
          c->InternalEdit();
          code = c->ErrorCode();
          if (code == 0) {
            SetValues(c.get(), it->first, price);
            c->InternalPost(false);
            code = c->ErrorCode();
          }
          if (code != 0) c->InternalCancel(false);
          if (code == 0) it->second = price;
        } else {
          c->InternalDelete();
          code = c->ErrorCode();
          if (code == 0) pending.erase(it);
        }
      }
      if (code == 0) {
        s->Commit(true);
        out.committed = pending;
        ++out.commits;
        continue;
      }
    } catch (const EZDBException& e) {
      code = e.NativeError() == 20233 ? -13 : 2;
      if (out.first_error.empty()) out.first_error = e.what();
    } catch (...) {
      code = 2;
    }
    if (out.first_error.empty() && code != 0)
      out.first_error = "code " + std::to_string(code) + " " + c->ErrorMessage();
    if (IsLockTimeout(code))
      ++out.timeouts;
    else
      ++out.errors;
    try {
      if (s->InTransaction()) s->Rollback();
    } catch (...) {
      ++out.errors;
    }
  }
  return out;
}

// Reads the whole table again and again until `stop`, at least once; says `ready` once its
// table is open; answers the reads that timed out.
int RunReader(const std::string& path, const std::string& session_name,
              const std::atomic<bool>& stop, std::atomic<bool>& ready, int* reads) {
  auto s = Connect(path, session_name);
  auto c = NewCursor(s.get(), "ORDERS");
  c->OpenTableByFieldDefs();
  ready = true;
  int timeouts = 0;
  for (bool first = true; first || !stop.load(); first = false) {
    try {
      int64_t n = 0;
      for (bool ok = c->First(); ok; ok = c->Next()) ++n;
      (void)c->GetRecordCount();
      ++*reads;
    } catch (const EZDBException&) {
      ++timeouts;
    }
  }
  return timeouts;
}

// --- The worker process ------------------------------------------------------------------------

struct WorkerState {};

std::string WriteOracle(const std::string& file, const Oracle& oracle) {
  std::ofstream out(file);
  for (const auto& [name, price] : oracle) out << name << ' ' << price << '\n';
  return out ? "" : "cannot write " + file;
}

// load PATH PROCESS THREADS TRANSACTIONS ORACLE_FILE -> "ok COMMITS TIMEOUTS ERRORS READS"
// writer PATH PREFIX ROUNDS ORACLE_FILE -> "ok TIMEOUTS ERRORS": each round opens the table,
//   inserts three records and closes it again (as one SQL statement does)
std::string Execute(WorkerState&, const std::vector<std::string>& a) {
  const std::string& command = a.at(0);
  if (command == "scale") {
    double scale = 1;
    ParseTimingScale(a.at(1), &scale);
    SetTimingScale(scale);
    return "ok";
  }
  if (command == "load") {
    const std::string& path = a.at(1);
    const int process = std::stoi(a.at(2));
    const int threads = std::stoi(a.at(3));
    const int transactions = std::stoi(a.at(4));
    std::vector<WriterResult> results(static_cast<size_t>(threads));
    // The reader starts first, so that its reads overlap the writes however the threads are
    // scheduled.
    std::atomic<bool> stop{false};
    std::atomic<bool> reader_ready{false};
    int reads = 0;
    int read_timeouts = 0;
    std::thread reader([&] { read_timeouts = RunReader(path, "W", stop, reader_ready, &reads); });
    while (!reader_ready.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        // Threads of a process share one database object, except the last, which has its own.
        const std::string session = t + 1 == threads && threads > 1 ? "OWN" : "W";
        const std::string prefix = "P" + std::to_string(process) + "T" + std::to_string(t) + "N";
        results[static_cast<size_t>(t)] =
            RunWriter(path, session, prefix, transactions, 1000u * process + t);
      });
    }
    for (std::thread& th : pool) th.join();
    stop = true;
    reader.join();
    Oracle all;
    int commits = 0, timeouts = read_timeouts, errors = 0;
    for (const WriterResult& r : results) {
      all.insert(r.committed.begin(), r.committed.end());
      commits += r.commits;
      timeouts += r.timeouts;
      errors += r.errors;
    }
    const std::string problem = WriteOracle(a.at(5), all);
    if (!problem.empty()) return "error " + problem;
    std::string first;
    for (const WriterResult& r : results)
      if (first.empty()) first = r.first_error;
    for (char& ch : first)
      if (ch == ' ') ch = '_';
    return "ok " + std::to_string(commits) + " " + std::to_string(timeouts) + " " +
           std::to_string(errors) + " " + std::to_string(reads) +
           (first.empty() ? "" : " " + first);
  }
  if (command == "writer") {
    const std::string& path = a.at(1);
    const std::string& prefix = a.at(2);
    const int rounds = std::stoi(a.at(3));
    auto s = Connect(path, "W");
    Oracle written;
    std::string first;
    int timeouts = 0, errors = 0;
    for (int r = 0; r < rounds; ++r) {
      auto c = NewCursor(s.get(), "ORDERS");
      try {
        c->OpenTableByFieldDefs();
      } catch (const EZDBException& e) {
        ++(e.NativeError() == 20209 ? timeouts : errors);
        if (first.empty()) first = e.what();
        continue;
      }
      for (int k = 0; k < 3; ++k) {
        const std::string name = prefix + std::to_string(r * 3 + k);
        const int32_t code = Insert(c.get(), {name, 1.0 * r, ""});
        if (code == 0)
          written[name] = 1.0 * r;
        else
          ++(IsLockTimeout(code) ? timeouts : errors);
        if (code != 0 && first.empty()) first = "insert " + std::to_string(code);
      }
      c->CloseTable();
    }
    const std::string problem = WriteOracle(a.at(4), written);
    if (!problem.empty()) return "error " + problem;
    for (char& ch : first)
      if (ch == ' ') ch = '_';
    return "ok " + std::to_string(timeouts) + " " + std::to_string(errors) +
           (first.empty() ? "" : " " + first);
  }
  return "error unknown command";
}

const bool kWorkerStarted = [] {
  test_support::RunSelfWorkerIfAsked<WorkerState>(kWorkerVariable, Execute);
  return true;
}();

// --- The checks --------------------------------------------------------------------------------

Oracle ReadOracle(const std::string& file) {
  Oracle oracle;
  std::ifstream in(file);
  std::string name;
  double price;
  while (in >> name >> price) oracle[name] = price;
  return oracle;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Every record of the table once, with its committed price, in natural order and through every
// index of the table.
void ExpectTableHolds(const std::string& path, const Oracle& expected) {
  auto s = Connect(path, "CHECK");
  auto c = NewCursor(s.get(), "ORDERS");
  c->OpenTableByFieldDefs();
  EXPECT_EQ(c->GetRecordCount(), static_cast<int64_t>(expected.size()));
  std::vector<std::string> orders = {""};
  const TZDBIndexDefs& indexes = c->GetIndexDefs();
  for (int32_t i = 0; i < indexes.Count(); ++i) orders.push_back(indexes.GetIndexDef(i)->Name());
  for (const std::string& order : orders) {
    SCOPED_TRACE("order: " + (order.empty() ? std::string("natural") : order));
    c->SetIndexName(order);
    std::map<std::string, int> seen;
    bool prices_match = true;
    for (bool ok = c->First(); ok; ok = c->Next()) {
      const Row r = ReadRow(c.get());
      ++seen[r.name];
      auto it = expected.find(r.name);
      if (it == expected.end() || it->second != r.price) prices_match = false;
    }
    EXPECT_TRUE(prices_match) << "a record that no one committed, or with another price";
    EXPECT_EQ(seen.size(), expected.size());
    for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << name;
    for (const auto& [name, price] : expected) EXPECT_EQ(seen.count(name), 1u) << name;
  }
}

bool BigLoad() {
  const char* size = std::getenv("VELTRA_LOAD_SIZE");
  return size != nullptr && std::string(size) == "big";
}

std::unique_ptr<test_support::SelfWorker> StartWorker() {
  return test_support::SelfWorker::Start(kWorkerVariable, kLoadTimingScale, 600000);
}

// `threads` writing threads in each of `processes` processes, and a reader in each.
void RunLoad(int processes, int threads, int transactions) {
  TestDir dir;
  const std::string path = dir.Path("load.zdb");
  CreateFile(path);
  {
    auto s = Connect(path, "SETUP");
    CreateOrders(s.get(), "ORDERS");
  }
  std::vector<std::unique_ptr<test_support::SelfWorker>> workers;
  for (int p = 0; p < processes; ++p) {
    workers.push_back(StartWorker());
    ASSERT_NE(workers.back(), nullptr);
  }
  std::vector<std::string> answers(static_cast<size_t>(processes));
  std::vector<std::thread> calls;
  for (int p = 0; p < processes; ++p) {
    calls.emplace_back([&, p] {
      answers[static_cast<size_t>(p)] = workers[static_cast<size_t>(p)]->Call(
          "load " + path + " " + std::to_string(p) + " " + std::to_string(threads) + " " +
          std::to_string(transactions) + " " + path + ".oracle" + std::to_string(p));
    });
  }
  for (std::thread& th : calls) th.join();
  for (int p = 0; p < processes; ++p) {
    if (!answers[static_cast<size_t>(p)].empty()) continue;
    int status = 0;
    workers[static_cast<size_t>(p)]->Process().Wait(&status);
    ADD_FAILURE() << "worker " << p << " gave no answer; wait status " << status;
  }
  Oracle expected;
  int commits = 0;
  for (int p = 0; p < processes; ++p) {
    const std::vector<std::string> w = Words(answers[static_cast<size_t>(p)]);
    ASSERT_GE(w.size(), 5u) << answers[static_cast<size_t>(p)];
    EXPECT_EQ(w.size(), 5u) << "first failure: " << answers[static_cast<size_t>(p)];
    ASSERT_EQ(w[0], "ok");
    commits += std::stoi(w[1]);
    EXPECT_EQ(w[2], "0") << "operations of process " << p << " ran out of their lock window";
    EXPECT_EQ(w[3], "0") << "operations of process " << p << " failed";
    EXPECT_GT(std::stoi(w[4]), 0) << "the reader of process " << p << " never finished a read";
    const Oracle part = ReadOracle(path + ".oracle" + std::to_string(p));
    expected.insert(part.begin(), part.end());
  }
  EXPECT_EQ(commits, processes * threads * transactions);
  ExpectTableHolds(path, expected);
}

TEST(ConcurrentLoad, ProcessesWriteOneTableInTransactionsBesideAReader) {
  RunLoad(BigLoad() ? 4 : 2, 1, BigLoad() ? 150 : 12);
}

TEST(ConcurrentLoad, ProcessesAndThreadsWriteOneTableInTransactions) {
  RunLoad(BigLoad() ? 4 : 2, BigLoad() ? 4 : 2, BigLoad() ? 150 : 12);
}

TEST(ConcurrentLoad, IndexesChangeWhileAnotherProcessKeepsWriting) {
  const int rounds = BigLoad() ? 300 : 40;
  ScopedTimingScale scale(kLoadTimingScale);
  TestDir dir;
  const std::string path = dir.Path("indexes.zdb");
  CreateFile(path);
  auto s = Connect(path, "CHANGER");
  CreateOrders(s.get(), "ORDERS");
  auto writer = StartWorker();
  ASSERT_NE(writer, nullptr);
  std::string answer;
  std::atomic<bool> written{false};
  std::thread call([&] {
    answer = writer->Call("writer " + path + " W " + std::to_string(rounds) + " " + path + ".w");
    written = true;
  });
  // Adds and drops an index while the writer works; a change refused because the writer has the
  // table open is tried again.
  int changes = 0;
  auto c = NewCursor(s.get(), "ORDERS");
  c->OpenTableByFieldDefs();
  TZDBIndexDef by_price;
  test_support::AddIndexDef(by_price, "IDX_PRICE", {"PRICE"});
  bool present = false;
  // Four changes, each after the writer has written again (the last ones may come after it
  // finished on a slow machine; what the file holds afterwards is checked all the same).
  while (changes < 4) {
    const int code = CodeOf([&] {
      if (present)
        c->DeleteIndex("IDX_PRICE");
      else
        c->AddIndex(by_price);
    });
    if (code == 0) {
      present = !present;
      ++changes;
      // The next change waits until the writer has written again, as a user between two
      // changes would: the writer is never kept out for its whole window.
      const int64_t seen = c->GetRecordCount();
      while (!written.load() && c->GetRecordCount() == seen)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      EXPECT_EQ(code, 20671);
      if (code != 20671) break;
    }
  }
  if (!present) c->AddIndex(by_price);
  call.join();
  c->CloseTable();
  const std::vector<std::string> w = Words(answer);
  ASSERT_GE(w.size(), 3u) << answer;
  EXPECT_EQ(w.size(), 3u) << "first failure: " << answer;
  EXPECT_EQ(w[1], "0") << "writes ran out of their lock window";
  EXPECT_EQ(w[2], "0") << "writes failed";
  ExpectTableHolds(path, ReadOracle(path + ".w"));
}

}  // namespace
}  // namespace veltra::local_test
