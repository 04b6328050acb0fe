// Locks and share modes seen across processes: a worker process (tests/mp) started with
// posix_spawn holds locks and opens files while this process checks what it sees.
#include <gtest/gtest.h>

#include "mp/worker_client.h"
#include "os/test_dir.h"
#include "platform/os/env.h"

namespace veltra {
namespace {

using mp::WorkerClient;
using test_support::TestDir;

class MultiProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.WriteFile("db", std::string(4096, 'a'));
    ASSERT_TRUE(worker_.Started()) << worker_.StartStatus().ToString();
    ASSERT_EQ(worker_.Call("ping"), "pong");
  }
  std::unique_ptr<File> Open(FileAccess access, FileShare share, OsStatus* status = nullptr) {
    FileOpenOptions o;
    o.access = access;
    o.share = share;
    std::unique_ptr<File> f;
    OsStatus s = Env::Default()->OpenFile(path_, o, &f);
    if (status) *status = s;
    return f;
  }
  std::string W(const std::string& command) { return worker_.Call(command); }

  TestDir dir_;
  std::string path_;
  WorkerClient worker_;
};

TEST_F(MultiProcessTest, LocksConflictBetweenProcessesBothWays) {
  ASSERT_EQ(W("open 1 " + path_ + " rw dn"), "ok");
  auto mine = Open(FileAccess::kReadWrite, FileShare::kDenyNone);
  ASSERT_TRUE(mine);
  EXPECT_EQ(W("lock 1 360 1"), "granted");
  bool granted = true, locked = false;
  ASSERT_TRUE(mine->Lock(360, 1, &granted).IsOk());
  EXPECT_FALSE(granted);
  ASSERT_TRUE(mine->IsLocked(360, 1, &locked).IsOk());
  EXPECT_TRUE(locked);
  ASSERT_TRUE(mine->Lock(361, 1, &granted).IsOk());
  EXPECT_TRUE(granted);
  EXPECT_EQ(W("lock 1 361 1"), "refused");
  EXPECT_EQ(W("test 1 361 1"), "locked");
  EXPECT_EQ(W("unlock 1 361 1"), "notheld");  // the worker cannot release our lock
  // The worker's second lock of its own byte through the same handle is refused.
  EXPECT_EQ(W("lock 1 360 1"), "refused");
  EXPECT_EQ(W("unlock 1 360 1"), "released");
  ASSERT_TRUE(mine->Lock(360, 1, &granted).IsOk());
  EXPECT_TRUE(granted);
}

TEST_F(MultiProcessTest, ClosingAnotherDescriptorDropsNoLock) {
  // The worker holds a lock through one handle and closes a second handle of the same file;
  // with per-process locks this would drop the lock, with per-handle locks it must not.
  ASSERT_EQ(W("open 1 " + path_ + " rw dn"), "ok");
  ASSERT_EQ(W("open 2 " + path_ + " rw dn"), "ok");
  ASSERT_EQ(W("lock 1 500 1"), "granted");
  ASSERT_EQ(W("close 2"), "ok");
  auto mine = Open(FileAccess::kReadWrite, FileShare::kDenyNone);
  bool granted = true;
  ASSERT_TRUE(mine->Lock(500, 1, &granted).IsOk());
  EXPECT_FALSE(granted);
}

TEST_F(MultiProcessTest, LocksOfAKilledProcessAreFreeAtOnce) {
  ASSERT_EQ(W("open 1 " + path_ + " rw dn"), "ok");
  ASSERT_EQ(W("lock 1 360 1"), "granted");
  ASSERT_EQ(W("lock 1 1000 100"), "granted");
  auto mine = Open(FileAccess::kReadWrite, FileShare::kDenyNone);
  bool granted = true;
  ASSERT_TRUE(mine->Lock(360, 1, &granted).IsOk());
  ASSERT_FALSE(granted);
  worker_.Crash();
  bool locked = true;
  ASSERT_TRUE(mine->IsLocked(0, 5000, &locked).IsOk());
  EXPECT_FALSE(locked);
  ASSERT_TRUE(mine->Lock(360, 1, &granted).IsOk());
  EXPECT_TRUE(granted);
  ASSERT_TRUE(mine->Lock(1050, 1, &granted).IsOk());
  EXPECT_TRUE(granted);
}

TEST_F(MultiProcessTest, ExclusiveOpenIsRefusedToASecondProcess) {
  auto mine = Open(FileAccess::kReadWrite, FileShare::kExclusive);
  ASSERT_TRUE(mine);
  EXPECT_EQ(W("open 1 " + path_ + " r dn"),
            "err 16 The file is open through another handle "
            "whose share mode forbids this access");
  mine.reset();
  EXPECT_EQ(W("open 1 " + path_ + " r dn"), "ok");
  // And the other way round: the worker's open stops our exclusive one.
  OsStatus s;
  EXPECT_FALSE(Open(FileAccess::kReadWrite, FileShare::kExclusive, &s));
  EXPECT_EQ(s.ErrorCode(), kErrSharingViolation);
  worker_.Crash();
  EXPECT_TRUE(Open(FileAccess::kReadWrite, FileShare::kExclusive));
}

TEST_F(MultiProcessTest, DenyWriteOpenRefusesWriters) {
  ASSERT_EQ(W("open 1 " + path_ + " r dw"), "ok");
  OsStatus s;
  EXPECT_FALSE(Open(FileAccess::kReadWrite, FileShare::kDenyNone, &s));
  EXPECT_EQ(s.ErrorCode(), kErrSharingViolation);
  // Readers are welcome.
  EXPECT_TRUE(Open(FileAccess::kRead, FileShare::kDenyNone));
  EXPECT_TRUE(Open(FileAccess::kRead, FileShare::kDenyWrite));
  // A writer in this process stops the worker's deny-write open.
  ASSERT_EQ(W("close 1"), "ok");
  auto writer = Open(FileAccess::kReadWrite, FileShare::kDenyNone);
  ASSERT_TRUE(writer);
  EXPECT_EQ(W("open 2 " + path_ + " r dw").rfind("err 16 ", 0), 0u);
  EXPECT_EQ(W("open 2 " + path_ + " rw dn"), "ok");
}

}  // namespace
}  // namespace veltra
