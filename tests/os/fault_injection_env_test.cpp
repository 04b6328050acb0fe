/*
 * Tests FaultInjectionEnv, an Env whose files and file operations fail or write short on request
 * through FaultRules passed to AddRule. The env also counts calls per FaultOp, records writes and
 * syncs to build power-loss images of a file, and keeps the sleeps it was asked for and a settable
 * free-memory figure. Each test makes its own TestDir and env. Files must be opened through the
 * env so that their calls meet its rules.
 */
#include "platform/os/fault_injection_env.h"

#include <gtest/gtest.h>

#include <set>

#include "os/test_dir.h"

namespace veltra {
namespace {

using test_support::TestDir;

// Opens path read-write through env, creating it if absent. A failed open is recorded as a test
// failure, and whatever OpenFile left in f is returned.
std::unique_ptr<File> OpenRW(Env& env, const std::string& path) {
  FileOpenOptions o;
  o.access = FileAccess::kReadWrite;
  o.creation = FileCreation::kOpenAlways;
  std::unique_ptr<File> f;
  OsStatus s = env.OpenFile(path, o, &f);
  EXPECT_TRUE(s.IsOk()) << s.ToString();
  return f;
}

TEST(FaultInjectionEnvTest, InjectedFailuresReachTheCaller) {
  TestDir dir;
  FaultInjectionEnv env;
  auto f = OpenRW(env, dir.Path("f"));
  size_t n = 0;
  int64_t size = 0;
  bool flag = false;
  char buf[8];

  env.AddRule(FaultRule::Fail(FaultOp::kRead, EIO));
  EXPECT_EQ(f->Read(0, buf, 8, &n).ErrorText(), "Input/output error");
  EXPECT_TRUE(f->Read(0, buf, 8, &n).IsOk());  // one failure only

  // Of the 6 bytes only the first 3 go to the file, and the call then returns ENOSPC.
  env.AddRule(FaultRule::ShortWrite(3, ENOSPC));
  OsStatus s = f->Write(0, "abcdef", 6, &n);
  EXPECT_EQ(s.ErrorCode(), ENOSPC);
  EXPECT_EQ(n, 3u);  // the part that reached the file is reported ...
  EXPECT_EQ(TestDir::ReadFile(dir.Path("f")), "abc");  // ... and is really there

  // An error code of 0 makes the short write report success, here with 2 of 3 bytes.
  env.AddRule(FaultRule::ShortWrite(2, 0));
  s = f->Write(0, "xyz", 3, &n);
  EXPECT_TRUE(s.IsOk());  // a silent short write: only the count tells
  EXPECT_EQ(n, 2u);

  env.AddRule(FaultRule::Fail(FaultOp::kSync, EIO));
  EXPECT_EQ(f->Sync().ErrorCode(), EIO);
  env.AddRule(FaultRule::Fail(FaultOp::kTruncate, EFBIG));
  EXPECT_EQ(f->Truncate(1).ErrorCode(), EFBIG);
  env.AddRule(FaultRule::Fail(FaultOp::kGetSize, EBADF));
  EXPECT_EQ(f->GetSize(&size).ErrorCode(), EBADF);
  env.AddRule(FaultRule::Fail(FaultOp::kLock, ENOLCK));
  EXPECT_EQ(f->Lock(0, 1, &flag).ErrorCode(), ENOLCK);
  // A failed Lock leaves the granted flag false.
  EXPECT_FALSE(flag);
  env.AddRule(FaultRule::Fail(FaultOp::kIsLocked, EIO));
  EXPECT_EQ(f->IsLocked(0, 1, &flag).ErrorCode(), EIO);
  env.AddRule(FaultRule::Fail(FaultOp::kUnlock, EIO));
  EXPECT_EQ(f->Unlock(0, 1, &flag).ErrorCode(), EIO);
  env.AddRule(FaultRule::Fail(FaultOp::kOpen, EACCES));
  std::unique_ptr<File> g;
  FileOpenOptions o;
  EXPECT_EQ(env.OpenFile(dir.Path("f"), o, &g).ErrorCode(), EACCES);
  // A refused open leaves the out pointer empty.
  EXPECT_FALSE(g);
  env.AddRule(FaultRule::Fail(FaultOp::kDelete, EPERM));
  EXPECT_EQ(env.DeleteFile(dir.Path("f")).ErrorCode(), EPERM);
  // A failed delete leaves the file in place.
  EXPECT_TRUE(env.FileExists(dir.Path("f")));
  env.AddRule(FaultRule::Fail(FaultOp::kClose, EIO));
  EXPECT_EQ(f->Close().ErrorCode(), EIO);
}

TEST(FaultInjectionEnvTest, RulesCountSkipAndFilterByPath) {
  TestDir dir;
  FaultInjectionEnv env;
  auto a = OpenRW(env, dir.Path("a.db"));
  auto b = OpenRW(env, dir.Path("b.log"));
  FaultRule rule;
  rule.op = FaultOp::kWrite;
  rule.error_code = EIO;
  // With skip 2 the first two matching calls pass; times -1 fails every matching call after them;
  // only paths containing ".db" match.
  rule.skip = 2;
  rule.times = -1;
  rule.path_contains = ".db";
  env.AddRule(rule);
  size_t n;
  EXPECT_TRUE(a->Write(0, "1", 1, &n).IsOk());
  EXPECT_TRUE(b->Write(0, "1", 1, &n).IsOk());  // other file: not counted
  EXPECT_TRUE(a->Write(0, "2", 1, &n).IsOk());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a->Write(0, "3", 1, &n).ErrorCode(), EIO);
  EXPECT_TRUE(b->Write(0, "2", 1, &n).IsOk());
  // The 5 writes to a, including the 3 failed ones, plus the 2 to b make 7, so the count covers
  // every path and outcome.
  EXPECT_EQ(env.CallCount(FaultOp::kWrite), 7);
  env.ClearRules();
  EXPECT_TRUE(a->Write(0, "4", 1, &n).IsOk());
}

TEST(FaultInjectionEnvTest, PowerLossImagesKeepOnlyWhatWasSynced) {
  TestDir dir;
  std::string path = dir.WriteFile("db", "0123456789");
  FaultInjectionEnv env;
  env.SetRecording(true);
  auto f = OpenRW(env, path);
  size_t n;
  ASSERT_TRUE(f->Write(0, "AB", 2, &n).IsOk());
  ASSERT_TRUE(f->Sync().IsOk());
  ASSERT_TRUE(f->Write(4, "CD", 2, &n).IsOk());
  // Offset 12 lies past the 10-byte end, so the kept image has zero bytes at 10 and 11.
  ASSERT_TRUE(f->Write(12, "EF", 2, &n).IsOk());
  // A failed sync makes nothing durable.
  env.AddRule(FaultRule::Fail(FaultOp::kSync, EIO));
  ASSERT_FALSE(f->Sync().IsOk());

  // The failed sync is not among the four, so the writes before it stay unsynced.
  EXPECT_EQ(env.Operations(path).size(), 4u);  // write, sync, write, write
  EXPECT_EQ(env.UnsyncedOperations(path).size(), 2u);
  EXPECT_EQ(env.PowerLossImage(path, UnsyncedPolicy::kDropAll), "AB23456789");
  EXPECT_EQ(env.PowerLossImage(path, UnsyncedPolicy::kKeepAll),
            std::string("AB23CD6789\0\0EF", 14));
  // Random subsets give every combination of the two unsynced writes over enough seeds.
  std::set<std::string> seen;
  for (uint64_t seed = 0; seed < 64; ++seed)
    seen.insert(env.PowerLossImage(path, UnsyncedPolicy::kRandomSubset, seed));
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_TRUE(seen.count("AB23456789"));

  // Closes the handle before the file on disk is replaced by the image.
  f.reset();
  ASSERT_TRUE(env.SimulatePowerLoss(path, UnsyncedPolicy::kDropAll).IsOk());
  EXPECT_EQ(TestDir::ReadFile(path), "AB23456789");
}

TEST(FaultInjectionEnvTest, SleepsAndFreeMemoryAreObservableAndInjectable) {
  FaultInjectionEnv env;
  env.SleepMilliseconds(0);
  env.SleepMilliseconds(0);
  EXPECT_EQ(env.Sleeps(), (std::vector<int64_t>{0, 0}));
  env.SetAvailableMemory(12345);
  EXPECT_EQ(env.AvailableMemory(), 12345);
  // Once the injected value is cleared with nullopt, the figure is positive again.
  env.SetAvailableMemory(std::nullopt);
  EXPECT_GT(env.AvailableMemory(), 0);
}

}  // namespace
}  // namespace veltra
