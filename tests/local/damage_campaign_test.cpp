// Damaged-file campaign: copies of a database made with checksums are damaged (random byte
// flips, zeroed pages, truncations, garbage appended) and each is opened and read whole (every
// record, through both unique indexes, every BLOB) by a reader process. Counted: copies read
// exactly, copies where the engine raised an error, copies it reported as needing a repair on
// opening, and the failures: wrong data returned without any of those, a crashed reader, a
// reader that hangs. CI checks a few hundred copies; by hand: VELTRA_DAMAGE_COPIES=7000.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>

#include "local/campaign_workload.h"
#include "tests/support/self_worker.h"

namespace veltra::campaign {
namespace {

constexpr const char* kReaderVariable = "VELTRA_DAMAGE_CAMPAIGN_READER";
constexpr uint32_t kSeed = 17;
constexpr int64_t kCommits = 12;

// The reader: "read PATH" opens the copy, reads it whole and answers "ok", "repair ok",
// "repair wrong ..." or "wrong ..."; an engine error is answered by the loop ("err CODE").
struct ReaderState {};

std::string Read(const std::string& path) {
  auto s = local_test::NewSession(local_test::Storage::File, path);
  s->SetConnected(true);
  const bool repair = s->RepairNeeded();
  const std::string diff = Compare(s.get(), "T", ModelAfter(kSeed, kCommits));
  return std::string(repair ? "repair " : "") + (diff.empty() ? "ok" : "wrong " + diff);
}

const bool kReaderInstalled = [] {
  test_support::RunSelfWorkerIfAsked<ReaderState>(
      kReaderVariable, [](ReaderState&, const std::vector<std::string>& a) -> std::string {
        if (a[0] == "scale" && a.size() == 2) {
          SetTimingScale(std::stod(a[1]));
          return "ok";
        }
        if (a[0] == "read" && a.size() == 2) return Read(a[1]);
        return "error unknown command";
      });
  return true;
}();

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

enum Kind { kFlip, kZeroPage, kTruncate, kAppend, kKinds };
const char* const kKindNames[kKinds] = {"byte flips", "zeroed pages", "truncations",
                                        "garbage appended"};

std::string Damage(const std::string& good, Kind kind, std::mt19937& rng) {
  std::string bad = good;
  const int64_t page = 4096;
  const int64_t pages = (static_cast<int64_t>(good.size()) - 380) / page;
  switch (kind) {
    case kFlip: {
      const size_t at = rng() % bad.size();
      bad[at] = static_cast<char>(bad[at] ^ static_cast<char>(1 + rng() % 255));
      break;
    }
    case kZeroPage: {
      const int64_t k = static_cast<int64_t>(rng() % static_cast<uint64_t>(pages));
      std::fill(bad.begin() + 380 + k * page, bad.begin() + 380 + (k + 1) * page, '\0');
      break;
    }
    case kTruncate:
      bad.resize(rng() % bad.size());
      break;
    default:
      for (size_t n = 1 + rng() % (3 * page); n > 0; --n) bad.push_back(static_cast<char>(rng()));
      break;
  }
  return bad;
}

struct Tally {
  int exact = 0, error = 0, flagged = 0, wrong = 0, crash = 0, hang = 0;
};

TEST(DamageCampaign, DamagedCopiesNeverCrashHangOrReadWrongWithoutAnError) {
  test_support::TestDir dir;
  const std::string good_path = dir.Path("good.zdb");
  local_test::CreateFile(good_path);
  {
    auto s = local_test::NewSession(local_test::Storage::File, good_path);
    s->SetConnected(true);
    CreateTable(s.get(), "T");
    for (int64_t t = 1; t <= kCommits; ++t) {
      Model m = ModelAfter(kSeed, t - 1);
      s->StartTransaction();
      auto c = local_test::NewCursor(s.get(), "T");
      c->OpenTableByFieldDefs();
      ASSERT_EQ(Apply(c.get(), NextTransaction(m, kSeed, t)), "");
      c.reset();
      s->Commit(false);
    }
  }
  const std::string good = ReadAll(good_path);
  const char* env_copies = std::getenv("VELTRA_DAMAGE_COPIES");
  const int copies = env_copies != nullptr ? std::atoi(env_copies) : 240;
  std::mt19937 rng(4242);
  Tally tally[kKinds];
  std::unique_ptr<test_support::SelfWorker> reader;
  const std::string copy = dir.Path("copy.zdb");
  for (int i = 0; i < copies; ++i) {
    const Kind kind = static_cast<Kind>(i % kKinds);
    WriteAll(copy, Damage(good, kind, rng));
    if (!reader) reader = test_support::SelfWorker::Start(kReaderVariable, TimingScale(), 20000);
    ASSERT_TRUE(reader);
    const std::string answer = reader->Call("read " + copy);
    Tally& t = tally[kind];
    if (answer.empty()) {
      // No answer: the reader died (a crash) or is still busy after 20 s (a hang).
      reader->Process().Kill(SIGKILL);
      int status = 0;
      reader->Process().Wait(&status);
      const bool killed_by_us = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      (killed_by_us ? t.hang : t.crash)++;
      ADD_FAILURE() << "copy " << i << " (" << kKindNames[kind]
                    << "): " << (killed_by_us ? "hang" : "crash");
      WriteAll(dir.Path("failed" + std::to_string(i) + ".zdb"), ReadAll(copy));
      reader.reset();
      continue;
    }
    if (answer == "ok") {
      ++t.exact;
    } else if (answer.rfind("err", 0) == 0) {
      ++t.error;
    } else if (answer.rfind("repair", 0) == 0) {
      ++t.flagged;
    } else {
      ++t.wrong;
      ADD_FAILURE() << "copy " << i << " (" << kKindNames[kind] << "): " << answer;
      WriteAll(dir.Path("wrong" + std::to_string(i) + ".zdb"), ReadAll(copy));
    }
  }
  for (int k = 0; k < kKinds; ++k) {
    const Tally& t = tally[k];
    std::cout << "[damage] " << kKindNames[k] << ": read exactly " << t.exact << ", error raised "
              << t.error << ", repair reported on opening " << t.flagged << ", wrong reads "
              << t.wrong << ", crashes " << t.crash << ", hangs " << t.hang << "\n";
  }
}

}  // namespace
}  // namespace veltra::campaign
