/*
 * Tests a file-backed stream: writing, seeking and resizing, reopening read-only, open failures
 * with their native error codes and message text, unnamed temporary files, and system call
 * failures injected through a fault injection environment. Each test gets a unique temporary path,
 * which TearDown deletes.
 */
#include "engine/core/file_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/os/fault_injection_env.h"
#include "stream_test_util.h"

namespace veltra {
namespace {

using stream_test::NativeErrorOf;

class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The GUID part and the current microseconds keep the paths of repeated or parallel runs
    // apart.
    path_ = Env::Posix()->TempDirectory() + "/veltra_fs_" +
            std::to_string(Env::Posix()->NewGuid().D1) + std::to_string(Env::Posix()->NowMicros());
  }
  void TearDown() override { Env::Posix()->DeleteFile(path_); }
  std::string path_;
};

TEST_F(FileStreamTest, CreateWriteReopenAndResize) {
  {
    TZDBFileStream s(path_, fmCreate);
    // A new stream reports a block size of 102400.
    EXPECT_EQ(s.BlockSize(), 102400);
    EXPECT_EQ(s.Write("hello world", 11), 11);
    EXPECT_EQ(s.Size(), 11);
    // -5 from the end of 11 bytes gives position 6.
    EXPECT_EQ(s.Seek(-5, soEnd), 6);
    char buf[8] = {};
    EXPECT_EQ(s.Read(buf, 8), 5);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(s.Seek(20, soBeginning), 20);
    // Writing at 20 makes the size 21, so SetSize(15) truncates and pulls the position back to 15.
    // A later shrink to 12 leaves position 3 alone.
    EXPECT_EQ(s.Write("!", 1), 1);  // past the end: the gap reads as zeros
    s.SetSize(15);
    EXPECT_EQ(s.Size(), 15);
    EXPECT_EQ(s.Position(), 15);  // was beyond the new end
    s.SetPosition(3);
    s.SetSize(12);
    EXPECT_EQ(s.Position(), 3);
  }
  {
    TZDBFileStream r(path_, fmOpenRead | fmShareDenyWrite);
    std::vector<char> all(12);
    EXPECT_EQ(r.Read(all.data(), 12), 12);
    EXPECT_EQ(std::string(all.data(), 11), "hello world");
    // Byte 11 lies in the gap left by the write at 20, so it reads as zero.
    EXPECT_EQ(all[11], 0);
    // Write reports a failure as a count of 0 rather than an exception.
    EXPECT_EQ(r.Write("x", 1), 0);  // read-only handle: the failed call answers 0
  }
  TZDBFileStream again(path_, fmCreate);  // empties an existing file
  EXPECT_EQ(again.Size(), 0);
}

TEST_F(FileStreamTest, OpenFailuresAndShareModes) {
  std::string msg;
  // A missing file fails to open with 10105, and the message gives the name and the numeric mode
  // (0 for fmOpenRead).
  EXPECT_EQ(NativeErrorOf([&] { TZDBFileStream s(path_, fmOpenRead); }, &msg), 10105);
  EXPECT_EQ(msg, "Cannot open file. FileName = " + path_ + ", Mode = 0 - Native error: 10105");
  const std::string bad_dir = path_ + "/missing/file";
  EXPECT_EQ(NativeErrorOf([&] { TZDBFileStream s(bad_dir, fmCreate); }, &msg), 10104);
  EXPECT_EQ(msg, "Cannot create file. FileName = " + bad_dir + " - Native error: 10104");
  TZDBFileStream created(path_, fmCreate);  // unshared
  // While the unshared fmCreate handle is open, even a deny-none open fails with 10105.
  EXPECT_EQ(NativeErrorOf([&] { TZDBFileStream s(path_, fmOpenRead | fmShareDenyNone); }), 10105);
}

TEST_F(FileStreamTest, TemporaryFileHasNoNameOnDisk) {
  // The third argument makes a temporary stream, so path_ never appears on disk.
  TZDBFileStream t(path_, fmCreate, true);
  EXPECT_FALSE(Env::Posix()->FileExists(path_));
  EXPECT_EQ(t.Write("data", 4), 4);
  t.SetPosition(0);
  char buf[4];
  EXPECT_EQ(t.Read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "data");
}

TEST_F(FileStreamTest, SystemFailures) {
  FaultInjectionEnv env;
  // Passing env routes this stream's system calls through the fault rules added below.
  TZDBFileStream s(path_, fmCreate, false, &env);
  env.AddRule(FaultRule::Fail(FaultOp::kWrite, ENOSPC));
  // A write failing with ENOSPC answers 0 and leaves the position unchanged.
  EXPECT_EQ(s.Write("abc", 3), 0);
  EXPECT_EQ(s.Position(), 0);
  env.AddRule(FaultRule::Fail(FaultOp::kTruncate, EIO));
  // Unlike read and write, a failed truncate throws EOSError.
  EXPECT_THROW(s.SetSize(10), EOSError);
  env.AddRule(FaultRule::Fail(FaultOp::kRead, EIO));
  char buf[3];
  EXPECT_EQ(s.Read(buf, 3), 0);
}

}  // namespace
}  // namespace veltra
