// Crash campaign: writer processes make transactions (campaign_workload.h) on a stored or
// encrypted database, single- or multi-user, and log every commit to an fsync'ed oracle log;
// they are killed with SIGKILL at random moments. After every kill the file is opened again:
// it must need no repair and hold exactly the last logged commit or the one after it, with
// both unique indexes agreeing with the records and every BLOB reading back exact. In
// multi-user mode a session also opens the file while the other writer still runs, as a
// reader of the ledger would; no open may wait longer than kReopenLimit (a writer commits in
// a small fraction of that even on a loaded machine; the header lock's own give-up is 90 s).
//
// CI runs a short campaign. By hand: VELTRA_CRASH_KILLS=1000 test_local
// --gtest_filter='CrashCampaign*' (each configuration then gets that many kills).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "engine/storage/commit_journal.h"
#include "local/campaign_workload.h"
#include "platform/os/process.h"
#include "tests/support/self_worker.h"

namespace veltra::campaign {
namespace {

constexpr const char* kWorkerVariable = "VELTRA_CRASH_CAMPAIGN_WORKER";
constexpr uint32_t kSeeds[2] = {11, 23};

TZDBPassword PasswordOf(const std::string& word) {
  TZDBPassword p;
  if (word != "-") p.Password = word;
  return p;
}

std::unique_ptr<TZDBLocalSession> Connect(const std::string& path, const std::string& password,
                                          bool multi_user) {
  auto s = local_test::NewSession(local_test::Storage::File, path, multi_user);
  s->SetPassword(PasswordOf(password));
  s->SetConnected(true);
  return s;
}

// The writer: "run PATH PASSWORD MULTI TABLE SEED ORACLE FIRST" makes transactions FIRST,
// FIRST + 1, ... for ever, appending each number to ORACLE (synced) once its commit returned.
// It answers only when something goes wrong.
struct WorkerState {};

std::string RunWriter(const std::vector<std::string>& a) {
  const std::string& table = a[4];
  const uint32_t seed = static_cast<uint32_t>(std::stoul(a[5]));
  int64_t t = std::stoll(a[7]);
  Model model = ModelAfter(seed, t - 1);
  auto s = Connect(a[1], a[2], a[3] == "1");
  const int fd = ::open(a[6].c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return "error oracle";
  for (;; ++t) {
    const std::vector<Op> ops = NextTransaction(model, seed, t);
    s->StartTransaction();
    std::string failure;
    {
      auto c = local_test::NewCursor(s.get(), table);
      c->OpenTableByFieldDefs();
      failure = Apply(c.get(), ops);
    }
    if (!failure.empty()) {
      s->Rollback();
      return "error transaction " + std::to_string(t) + ": " + failure;
    }
    s->Commit(false);
    const std::string line = std::to_string(t) + "\n";
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
        ::fdatasync(fd) != 0) {
      return "error oracle write";
    }
  }
}

const bool kWorkerInstalled = [] {
  test_support::RunSelfWorkerIfAsked<WorkerState>(
      kWorkerVariable, [](WorkerState&, const std::vector<std::string>& a) -> std::string {
        if (a[0] == "scale" && a.size() == 2) {
          SetTimingScale(std::stod(a[1]));
          return "ok";
        }
        if (a[0] == "run" && a.size() == 8) return RunWriter(a);
        return "error unknown command";
      });
  return true;
}();

int64_t LastLogged(const std::string& oracle) {
  std::ifstream in(oracle);
  int64_t last = 0;
  for (int64_t t; in >> t;) last = t;
  return last;
}

void Log(const std::string& oracle, int64_t t) {
  const int fd = ::open(oracle.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string line = std::to_string(t) + "\n";
  ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::fdatasync(fd);
  ::close(fd);
}

struct Config {
  const char* name;
  std::string password;  // "-": none
  bool multi_user;
};

struct Counts {
  int kills = 0, last_logged = 0, one_after = 0, repairs = 0, failures = 0, rollbacks = 0;
  double slowest_open = 0;
};

constexpr double kReopenLimit = 30;

// Opens a session on the file, noting how long the open took.
std::unique_ptr<TZDBLocalSession> TimedConnect(const std::string& path, const Config& cfg,
                                               Counts& counts, const char* when) {
  const auto started = std::chrono::steady_clock::now();
  auto s = Connect(path, cfg.password, cfg.multi_user);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  counts.slowest_open = std::max(counts.slowest_open, seconds);
  EXPECT_LT(seconds, kReopenLimit) << "opening " << when << " took " << seconds << " s";
  return s;
}

class CrashCampaign : public ::testing::TestWithParam<Config> {
 protected:
  test_support::TestDir dir_;
};

TEST_P(CrashCampaign, EveryKillLeavesTheLastCommitOrTheNextWithoutRepair) {
  const Config& cfg = GetParam();
  const char* env_kills = std::getenv("VELTRA_CRASH_KILLS");
  const int kills = env_kills != nullptr ? std::atoi(env_kills) : (cfg.multi_user ? 12 : 14);
  const int writers = cfg.multi_user ? 2 : 1;
  const std::string path = dir_.Path("campaign.zdb");
  local_test::CreateFile(path, cfg.password == "-" ? "" : cfg.password);
  std::vector<std::string> tables, oracles;
  {
    auto s = Connect(path, cfg.password, cfg.multi_user);
    for (int w = 0; w < writers; ++w) {
      tables.push_back("T" + std::to_string(w));
      oracles.push_back(dir_.Path("oracle" + std::to_string(w) + ".log"));
      CreateTable(s.get(), tables.back());
    }
  }
  std::mt19937 rng(static_cast<uint32_t>(kills * 31 + writers));
  Counts counts;
  const auto started = std::chrono::steady_clock::now();
  for (int k = 0; k < kills; ++k) {
    std::vector<std::unique_ptr<test_support::SelfWorker>> procs;
    for (int w = 0; w < writers; ++w) {
      auto p = test_support::SelfWorker::Start(kWorkerVariable, TimingScale(), 20000);
      ASSERT_TRUE(p);
      const std::string run = "run " + path + " " + cfg.password + " " +
                              (cfg.multi_user ? "1 " : "0 ") + tables[w] + " " +
                              std::to_string(kSeeds[w]) + " " + oracles[w] + " " +
                              std::to_string(LastLogged(oracles[w]) + 1);
      ASSERT_TRUE(p->Process().WriteLine(run).IsOk());
      procs.push_back(std::move(p));
    }
    // Kill the writers one after the other at random moments: in multi-user mode the one left
    // running meets the other's interrupted commit.
    for (size_t w = 0; w < procs.size(); ++w) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 180));
      procs[w]->Kill();
      // A reader opens (and leaves) while the writer left runs on and meets the killed one's
      // interrupted commit.
      if (w + 1 < procs.size()) TimedConnect(path, cfg, counts, "beside a running writer");
    }
    ++counts.kills;
    // A journal left complete: the kill came inside a commit, which opening rolls back.
    if (TZDBCommitJournal::IsHot(Env::Default(), path, PasswordOf(cfg.password))) ++counts.rollbacks;
    auto s = TimedConnect(path, cfg, counts, "after the kill");
    if (s->RepairNeeded()) ++counts.repairs;
    if (counts.kills % 100 == 0) {
      std::cout << "[campaign] " << cfg.name << ": " << counts.kills << " kills so far, "
                << counts.rollbacks << " rolled back, " << counts.repairs << " repairs, "
                << counts.failures << " wrong states" << std::endl;
    }
    for (int w = 0; w < writers; ++w) {
      const int64_t last = LastLogged(oracles[w]);
      const std::string now = Compare(s.get(), tables[w], ModelAfter(kSeeds[w], last));
      if (now.empty()) {
        ++counts.last_logged;
        continue;
      }
      const std::string next = Compare(s.get(), tables[w], ModelAfter(kSeeds[w], last + 1));
      if (next.empty()) {
        ++counts.one_after;
        Log(oracles[w], last + 1);  // the writer committed it but was killed before logging
        continue;
      }
      ++counts.failures;
      ADD_FAILURE() << "kill " << k << ", " << tables[w] << " after commit " << last
                    << ": not that state (" << now << ") nor the next (" << next << ")";
      return;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(counts.repairs, 0);
  EXPECT_EQ(counts.failures, 0);
  int64_t commits = 0;
  for (const auto& o : oracles) commits += LastLogged(o);
  EXPECT_GT(commits, 0);
  std::cout << "[campaign] " << cfg.name << ": " << counts.kills << " kills, " << commits
            << " commits, tables at the last logged commit " << counts.last_logged
            << ", at the one after " << counts.one_after << ", commits rolled back on opening "
            << counts.rollbacks << ", repairs " << counts.repairs << ", wrong states "
            << counts.failures << ", slowest open " << counts.slowest_open << " s, " << seconds
            << " s\n";
}

INSTANTIATE_TEST_SUITE_P(Configurations, CrashCampaign,
                         ::testing::Values(Config{"stored_single", "-", false},
                                           Config{"encrypted_single", "segreto", false},
                                           Config{"stored_multi", "-", true},
                                           Config{"encrypted_multi", "segreto", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veltra::campaign
