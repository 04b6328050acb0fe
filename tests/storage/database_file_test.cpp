// TZDBDatabaseFile: opening and creating, reads and writes, locks between handles and
// processes, the error messages, and the behaviour under injected system failures.
#include "engine/storage/database_file.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/core/zdb_exception.h"
#include "mp/worker_client.h"
#include "os/test_dir.h"
#include "platform/os/fault_injection_env.h"
#include "platform/os/timing.h"
#include "tests/support/native_error.h"

namespace veltra {
namespace {

using test_support::TestDir;

// The exception's message, or "" when none was raised.
std::string MessageOf(const std::function<void()>& f) {
  // Only EZDBException is caught, so any other exception still escapes and fails the test. A call
  // that returns normally yields an empty string, which never equals an expected message, so a
  // missing raise shows up as a mismatch.
  try {
    f();
  } catch (const EZDBException& e) {
    return e.Message();
  }
  return "";
}

using test_support::NativeErrorOf;

// Each test gets a fresh TestDir, so files never carry over between tests. fast_ shortens the
// pauses of the reopen loop for the whole test.
class DatabaseFileTest : public ::testing::Test {
 protected:
  // Writes the content under the test directory and returns the full path that the tests open.
  std::string NewFile(const std::string& name, const std::string& content) {
    return dir_.WriteFile(name, content);
  }
  TestDir dir_;
  ScopedTimingScale fast_{0.001};  // reopen pauses of 1000 ms last 1 ms here
};

// A fresh object is closed, read-write and has the default attribute flags. CreateAndOpenFile
// opens an empty file in read-write, exclusive mode.
TEST_F(DatabaseFileTest, CreateReadWriteSizeAndClose) {
  std::string path = dir_.Path("a.zdb");
  TZDBDatabaseFile file;
  EXPECT_FALSE(file.IsOpened());
  EXPECT_EQ(file.AccessMode(), amReadWrite);
  EXPECT_EQ(file.AttrFlags(), 0x08000080u);
  file.CreateAndOpenFile(path);
  EXPECT_TRUE(file.IsOpened());
  EXPECT_EQ(file.AccessMode(), amReadWrite);
  EXPECT_EQ(file.ShareMode(), smExclusive);
  EXPECT_EQ(file.GetSize(), 0);
  // The fourth argument is the native error code a failure would report (compare 12345 in
  // ErrorMessages). Writing 10 bytes at offset 100 into an empty file leaves both the position and
  // the size at 100 + 10 = 110.
  file.WriteBuffer("0123456789", 10, 100, 1);
  EXPECT_EQ(file.GetPosition(), 110);
  EXPECT_EQ(file.GetSize(), 110);
  char buf[10] = {};
  // Offset 103 is the fourth byte written at 100, so 4 bytes give "3456", and the position moves
  // to 103 + 4 = 107.
  EXPECT_EQ(file.ReadBuffer(buf, 4, 103, 1), 4);
  EXPECT_EQ(std::string(buf, 4), "3456");
  EXPECT_EQ(file.GetPosition(), 107);
  // Shrinking to 105, below the position 107, pulls the position back to the new end.
  file.SetSize(105);
  EXPECT_EQ(file.GetSize(), 105);
  EXPECT_EQ(file.GetPosition(), 105);
  // Growing works too: 1 << 20 is 1048576 bytes.
  file.SetSize(1 << 20);
  EXPECT_EQ(file.GetSize(), 1 << 20);
  file.FlushFileBuffers();
  file.SetPosition(3);
  EXPECT_EQ(file.GetPosition(), 3);
  // After CloseFile the object is not opened and has no valid handle, so both flags must drop.
  file.CloseFile();
  EXPECT_FALSE(file.IsOpened());
  EXPECT_FALSE(file.HandleValid());
}

TEST_F(DatabaseFileTest, ShortReadsAtTheEndOfTheFile) {
  std::string path = NewFile("s", std::string(1000, 'd'));
  TZDBDatabaseFile file;
  file.OpenFile(path, amReadOnly, smShareDenyNone);
  // The Boolean read succeeds and leaves no stale bytes past the end of the file either (a
  // page read into a reused buffer relies on it).
  std::string buf(100, '#');
  EXPECT_TRUE(file.ReadBuffer(buf.data(), 100, 990));
  EXPECT_EQ(buf, std::string(10, 'd') + std::string(90, '\0'));
  // The raising read says how many bytes it got and leaves no stale bytes behind.
  buf.assign(100, '#');
  // 1000 - 990 = 10 bytes exist, and the rest of the buffer is zeroed.
  EXPECT_EQ(file.ReadBuffer(buf.data(), 100, 990, 1), 10);
  EXPECT_EQ(buf, std::string(10, 'd') + std::string(90, '\0'));
  // An offset wholly past the end is not an error for the raising form: it returns 0 bytes.
  EXPECT_EQ(file.ReadBuffer(buf.data(), 100, 5000, 1), 0);
  // A negative offset makes the Boolean form return false instead of raising.
  EXPECT_FALSE(file.ReadBuffer(buf.data(), 1, -1));
}

TEST_F(DatabaseFileTest, CreatingOverAReadOnlyFileReplacesIt) {
  std::string path = NewFile("ro.zdb", "old content");
  // ASSERT rather than EXPECT: without the read-only attribute the test would prove nothing.
  ASSERT_TRUE(Env::Default()->SetFileReadOnly(path, true).IsOk());
  TZDBDatabaseFile file;
  // Creation truncates the read-only file to 0 bytes and leaves it writable through this handle.
  file.CreateAndOpenFile(path);
  EXPECT_EQ(file.GetSize(), 0);
  file.WriteBuffer("new", 3, 0, 1);
  file.CloseFile();
  EXPECT_EQ(TestDir::ReadFile(path), "new");
}

TEST_F(DatabaseFileTest, CreatingOverAFileInUseIsRefusedAndLeavesItIntact) {
  std::string path = NewFile("busy.zdb", "precious");
  TZDBDatabaseFile user;
  user.OpenFile(path, amReadOnly, smShareDenyNone);
  TZDBDatabaseFile creator;
  // The refused creation reports the same native code as other creation failures (30361 in
  // ErrorMessages), and the object stays closed.
  EXPECT_EQ(NativeErrorOf([&] { creator.CreateAndOpenFile(path); }), 30361);
  EXPECT_FALSE(creator.IsOpened());
  EXPECT_EQ(TestDir::ReadFile(path), "precious");
}

TEST_F(DatabaseFileTest, ErrorMessages) {
  std::string path = NewFile("e.zdb", std::string(50, 'e'));
  std::string missing = dir_.Path("missing.zdb");
  TZDBDatabaseFile closed;
  char buf[4];
  // Only FindSignature needs this: it takes its offset by reference.
  int64_t offset = 0;
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  // Every call on a closed object names its own operation in the message and reports 30376. The
  // blank name and the out-of-range access and share values are refused with their own codes
  // before any file is touched. A missing file or directory carries the system error 2 and its
  // text.
  const Case cases[] = {
      {[&] { closed.ReadBuffer(buf, 1, 0, 7); },
       "Cannot perform this operation (ReadBuffer) on a closed file - Native error: 30376"},
      {[&] { closed.ReadBuffer(buf, 1, 0); },
       "Cannot perform this operation (ReadBuffer) on a closed file - Native error: 30376"},
      {[&] { closed.WriteBuffer(buf, 1, 0, 7); },
       "Cannot perform this operation (WriteBuffer) on a closed file - Native error: 30376"},
      {[&] { closed.CloseFile(); },
       "Cannot perform this operation (CloseFile) on a closed file - Native error: 30376"},
      {[&] { closed.GetSize(); },
       "Cannot perform this operation (GetSize) on a closed file - Native error: 30376"},
      {[&] { closed.SetSize(1); },
       "Cannot perform this operation (SetSize) on a closed file - Native error: 30376"},
      {[&] { closed.GetPosition(); },
       "Cannot perform this operation (GetPosition) on a closed file - Native error: 30376"},
      {[&] { closed.SetPosition(1); },
       "Cannot perform this operation (SetPosition) on a closed file - Native error: 30376"},
      {[&] { closed.FlushFileBuffers(); },
       "Cannot perform this operation (FlushFileBuffers) on a closed file - Native error: 30376"},
      {[&] { closed.LockByte(0, 1); },
       "Cannot perform this operation (LockByte) on a closed file - Native error: 30376"},
      {[&] { closed.UnlockByte(0, 1); },
       "Cannot perform this operation (UnlockByte) on a closed file - Native error: 30376"},
      {[&] { closed.IsByteLocked(0); },
       "Cannot perform this operation (IsByteLocked) on a closed file - Native error: 30376"},
      {[&] { closed.IsRegionLocked(0, 1); },
       "Cannot perform this operation (IsRegionLocked) on a closed file - Native error: 30376"},
      {[&] { closed.FindSignature(offset); },
       "Cannot perform this operation (FindSignature) on a closed file - Native error: 30376"},
      {[&] { closed.CreateAndOpenFile(""); },
       "Cannot create file with blank FileName - Native error: 30374"},
      {[&] { closed.OpenFile(path, static_cast<TZDBAccessMode>(2), smExclusive); },
       "Unknown Access mode: '2' - Native error: 30366"},
      {[&] { closed.OpenFile(path, amReadOnly, static_cast<TZDBShareMode>(-1)); },
       "Unknown Share mode: '-1' - Native error: 30367"},
      {[&] { closed.OpenFile(missing, amReadOnly, smShareDenyNone); },
       "Cannot open file:'" + missing +
           "' Error code: 2. ErrorMessage: No such file or directory - Native error: 30364"},
      {[&] { closed.CreateAndOpenFile(dir_.Path("no/such/dir.zdb")); },
       "Cannot create file: '" + dir_.Path("no/such/dir.zdb") +
           "' Error code: 2. ErrorMessage: No such file or directory - Native error: 30361"},
  };
  // EXPECT_EQ does not stop the loop, so every mismatching case is reported in one run.
  for (const Case& c : cases) EXPECT_EQ(MessageOf(c.call), c.message);

  TZDBDatabaseFile open;
  open.OpenFile(path, amReadWrite, smShareDenyNone);
  // Opening an already opened object raises 30377. For CreateAndOpenFile the message names the
  // operation CreateFile.
  EXPECT_EQ(MessageOf([&] { open.OpenFile(path, amReadOnly, smShareDenyNone); }),
            "Cannot perform this operation (OpenFile) on a opened file - Native error: 30377");
  EXPECT_EQ(MessageOf([&] { open.CreateAndOpenFile(path); }),
            "Cannot perform this operation (CreateFile) on a opened file - Native error: 30377");
  // The position is set to 20 so the following messages show FilePosition = 20 next to FileSize =
  // 50.
  open.SetPosition(20);
  EXPECT_EQ(MessageOf([&] { open.SetPosition(-5); }),
            "Cannot Set File Position to -5. FileName='" + path +
                "'. FilePosition = 20, FileSize = 50 - Native error: 30372");
  // A write at a negative position fails at the seek, before any byte is written. It gives the
  // seek message, but with the caller's code 12345 in place of 30372.
  EXPECT_EQ(MessageOf([&] { open.WriteBuffer("x", 1, -5, 12345); }),
            "Cannot Set File Position to -5. FileName='" + path +
                "'. FilePosition = 20, FileSize = 50 - Native error: 12345");
  // A read at -5 reports a read failure with system error 22 and the caller's code 10464, not the
  // seek message.
  EXPECT_EQ(MessageOf([&] { open.ReadBuffer(buf, 1, -5, 10464); }),
            "Cannot Read from file: '" + path +
                "' Position = -5, Count = 1, FilePosition = 20, FileSize = 50, ErrorCode:22. "
                "ErrorMessage: Invalid argument - Native error: 10464");
}

// The vectored forms: a read that runs past the end of the file zeroes the slices beyond it
// (never leaving bytes of an earlier use), a write failing in the middle of its slices is
// retried whole, and one that keeps failing raises with the whole run's position and count.
TEST_F(DatabaseFileTest, VectoredReadsAndWritesKeepTheRulesOfSingleOnes) {
  std::string path = NewFile("v.zdb", std::string(50, 'f'));
  FaultInjectionEnv env;
  // Passing the env routes every system call of this object through the fault rules.
  TZDBDatabaseFile file(&env);
  file.OpenFile(path, amReadWrite, smShareDenyNone);

  // Filled with 's' so that any byte the read does not set stays visible.
  std::string a(30, 's'), b(30, 's'), c(30, 's');
  const FileSlice read[] = {{a.data(), 30}, {b.data(), 30}, {c.data(), 30}};
  // The file holds 50 bytes, so from offset 10 only 40 remain. a gets 30 real bytes, b gets 10
  // real bytes and 20 zeros, c gets 30 zeros, and the call returns 40.
  EXPECT_EQ(file.ReadBuffers(read, 3, 10, 10474), 40);
  EXPECT_EQ(a, std::string(30, 'f'));
  EXPECT_EQ(b, std::string(10, 'f') + std::string(20, '\0'));
  EXPECT_EQ(c, std::string(30, '\0'));

  std::string x = "xxxx", y = "yyyy", z = "zzzz";
  const FileSlice write[] = {{x.data(), 4}, {y.data(), 4}, {z.data(), 4}};
  env.AddRule(FaultRule::Fail(FaultOp::kWrite, EIO, 1));  // the second slice, once
  // The second slice fails once, the whole run is written again, and bytes 20..31 end up as the
  // three slices in order.
  file.WriteBuffers(write, 3, 20, 10469);
  EXPECT_EQ(TestDir::ReadFile(path).substr(20, 12), "xxxxyyyyzzzz");

  // With -1 the rule keeps failing on the retries too. The first slice's 4 bytes still land at 60,
  // so the message shows FileSize = 64 while Count is the whole run's 12.
  env.AddRule(FaultRule::Fail(FaultOp::kWrite, ENOSPC, 1, -1));
  EXPECT_EQ(MessageOf([&] { file.WriteBuffers(write, 3, 60, 10469); }),
            "Cannot Write to file: '" + path +
                "' Position = 60, Count = 12, FilePosition = 60, FileSize = 64, ErrorCode:28. "
                "ErrorMessage: No space left on device - Native error: 10469");
  // Rules persist until cleared, so each block removes its own before the next one starts.
  env.ClearRules();

  env.AddRule(FaultRule::Fail(FaultOp::kRead, EIO, 0, -1));
  // A vectored read that keeps failing raises with the caller's code.
  EXPECT_EQ(NativeErrorOf([&] { file.ReadBuffers(read, 3, 0, 30526); }), 30526);
  env.ClearRules();
}

// Each failure the system can report reaches the caller as the right error.
TEST_F(DatabaseFileTest, InjectedSystemFailuresBecomeTheRightErrors) {
  std::string path = NewFile("f.zdb", std::string(50, 'f'));
  FaultInjectionEnv env;
  TZDBDatabaseFile file(&env);
  file.OpenFile(path, amReadWrite, smShareDenyNone);
  char buf[8];
  // The read and the write below share this part of the message: 8 bytes at position 10 of a
  // 50-byte file.
  const std::string prefix = "' Position = 10, Count = 8, FilePosition = 10, FileSize = 50, ";

  env.AddRule(FaultRule::Fail(FaultOp::kRead, EIO, 0, -1));
  EXPECT_EQ(MessageOf([&] { file.ReadBuffer(buf, 8, 10, 10464); }),
            "Cannot Read from file: '" + path + prefix +
                "ErrorCode:5. ErrorMessage: Input/output error - Native error: 10464");
  // Under the same rule the Boolean form returns false instead of raising.
  EXPECT_FALSE(file.ReadBuffer(buf, 8, 10));
  env.ClearRules();

  env.AddRule(FaultRule::Fail(FaultOp::kWrite, ENOSPC, 0, -1));
  EXPECT_EQ(MessageOf([&] { file.WriteBuffer("abcdefgh", 8, 10, 10469); }),
            "Cannot Write to file: '" + path + prefix +
                "ErrorCode:28. ErrorMessage: No space left on device - Native error: 10469");
  env.ClearRules();

  // A write that reports fewer bytes than asked, even without an error, is a failure.
  FaultRule short_write = FaultRule::ShortWrite(3, 0);
  // times = -1 makes the short write repeat on every retry. The 3 bytes written move the position
  // to 10 + 3 = 13, which the message reports as FilePosition = 13 with error code 5.
  short_write.times = -1;
  env.AddRule(short_write);
  EXPECT_EQ(MessageOf([&] { file.WriteBuffer("abcdefgh", 8, 10, 10462); }),
            "Cannot Write to file: '" + path +
                "' Position = 10, Count = 8, FilePosition = 13, FileSize = 50, ErrorCode:5. "
                "ErrorMessage: Only 3 of 8 bytes were written - Native error: 10462");
  env.ClearRules();

  // One failure alone is overcome by the retry.
  env.AddRule(FaultRule::ShortWrite(3, ENOSPC));
  // Without a times setting the short write happens once, and the retry writes all 8 bytes.
  file.WriteBuffer("abcdefgh", 8, 10, 10462);
  EXPECT_EQ(TestDir::ReadFile(path).substr(10, 8), "abcdefgh");

  // The truncate failure surfaces from SetSize as 30370 with system error 27.
  env.AddRule(FaultRule::Fail(FaultOp::kTruncate, EFBIG, 0, -1));
  EXPECT_EQ(MessageOf([&] { file.SetSize(99); }),
            "Cannot Truncate File '" + path +
                "' to 99 bytes. ErrorCode:27. ErrorMessage: File too large - Native error: 30370");
  env.ClearRules();

  env.AddRule(FaultRule::Fail(FaultOp::kGetSize, EIO, 0, -1));
  // Opens fail as well, so a reopen cannot hide the size failure and GetSize raises 30371.
  env.AddRule(FaultRule::Fail(FaultOp::kOpen, EACCES, 0, -1));
  EXPECT_EQ(MessageOf([&] { file.GetSize(); }),
            "Cannot Get File Size for file: '" + path +
                "'. ErrorCode:5. ErrorMessage: Input/output error - Native error: 30371");
  env.ClearRules();
  // Closing and reopening gives the following steps a fresh handle with no rules in force.
  file.CloseFile();
  file.OpenFile(path, amReadWrite, smShareDenyNone);

  // A failed flush is final: it is not retried (a second sync could succeed after the data
  // of the first was dropped).
  env.AddRule(FaultRule::Fail(FaultOp::kSync, EIO));
  int64_t syncs = env.CallCount(FaultOp::kSync);
  EXPECT_EQ(MessageOf([&] { file.FlushFileBuffers(); }),
            "Cannot flush file buffers for file: '" + path +
                "'. ErrorCode:5. ErrorMessage: Input/output error - Native error: 30379");
  // Exactly one more sync call: the failed flush raised without a second attempt.
  EXPECT_EQ(env.CallCount(FaultOp::kSync), syncs + 1);
  // The sync rule fired once, so this flush succeeds.
  file.FlushFileBuffers();

  env.AddRule(FaultRule::Fail(FaultOp::kClose, EIO));
  EXPECT_EQ(MessageOf([&] { file.CloseFile(); }),
            "Cannot close file:'" + path +
                "' Error code: 5. ErrorMessage: Input/output error - Native error: 30365");
  // CloseFile raises 30365, yet the object ends closed.
  EXPECT_FALSE(file.IsOpened());  // the handle is gone all the same
}

// With the volume gone, a read tries to reopen the file three times and pauses 1000 ms between
// attempts.
TEST_F(DatabaseFileTest, BrokenHandleIsReopenedThreeTimesWithTwoPauses) {
  std::string path = NewFile("r.zdb", std::string(50, 'r'));
  FaultInjectionEnv env;
  TZDBDatabaseFile file(&env);
  file.OpenFile(path, amReadWrite, smShareDenyNone);
  // The volume is gone: reads fail, the handle answers no size, and the file cannot be opened.
  env.AddRule(FaultRule::Fail(FaultOp::kRead, EIO, 0, -1));
  env.AddRule(FaultRule::Fail(FaultOp::kGetSize, EIO, 0, -1));
  env.AddRule(FaultRule::Fail(FaultOp::kOpen, ENOENT, 0, -1));
  int64_t opens = env.CallCount(FaultOp::kOpen);
  char buf[4];
  EXPECT_EQ(NativeErrorOf([&] { file.ReadBuffer(buf, 4, 0, 10474); }), 10474);
  // Three open attempts mean two pauses between them, recorded as requested (1000 ms each) even
  // though fast_ shortens the real wait.
  EXPECT_EQ(env.CallCount(FaultOp::kOpen) - opens, 3);
  EXPECT_EQ(env.Sleeps(), (std::vector<int64_t>{1000, 1000}));
  EXPECT_FALSE(file.HandleValid());
  // The handle is gone, but the object still counts as opened, so the next call may reopen it.
  EXPECT_TRUE(file.IsOpened());

  // The volume is back: the next operation reopens the file and succeeds.
  env.ClearRules();
  // With no rules left, the read reopens the file itself and returns all 4 bytes.
  EXPECT_EQ(file.ReadBuffer(buf, 4, 0, 10474), 4);
  EXPECT_TRUE(file.HandleValid());
  file.CloseFile();
}

TEST_F(DatabaseFileTest, ReopenKeepsTheLocksOrFails) {
  std::string path = NewFile("k.zdb", std::string(500, 'k'));
  FaultInjectionEnv env;
  TZDBDatabaseFile file(&env), other;
  file.OpenFile(path, amReadWrite, smShareDenyNone);
  other.OpenFile(path, amReadWrite, smShareDenyNone);
  ASSERT_TRUE(file.LockByte(360, 1));
  char buf[4];
  // The handle breaks once; the reopened handle holds the lock again.
  env.AddRule(FaultRule::Fail(FaultOp::kRead, EIO, 0, 2));
  env.AddRule(FaultRule::Fail(FaultOp::kGetSize, EIO));
  EXPECT_EQ(file.ReadBuffer(buf, 4, 0, 1), 4);
  // other still cannot take byte 360, because the reopen took file's lock again.
  EXPECT_FALSE(other.LockByte(360, 1));
  EXPECT_TRUE(file.IsByteLocked(360));
  EXPECT_TRUE(file.UnlockByte(360, 1));
  // After file releases the byte through the reopened handle, other can take it.
  EXPECT_TRUE(other.LockByte(360, 1));
  ASSERT_TRUE(other.UnlockByte(360, 1));

  // When the lock cannot be taken again, the reopen fails: exclusion is never lost silently.
  ASSERT_TRUE(file.LockByte(361, 1));
  env.AddRule(FaultRule::Fail(FaultOp::kRead, EIO, 0, 2));
  env.AddRule(FaultRule::Fail(FaultOp::kGetSize, EIO));
  // Locks now always fail, so retaking byte 361 during the reopen fails. The read raises with the
  // caller's code and leaves the handle invalid.
  env.AddRule(FaultRule::Fail(FaultOp::kLock, ENOLCK, 0, -1));
  EXPECT_EQ(NativeErrorOf([&] { file.ReadBuffer(buf, 4, 0, 10474); }), 10474);
  EXPECT_FALSE(file.HandleValid());
}

TEST_F(DatabaseFileTest, LocksThroughOneAndTwoObjects) {
  std::string path = NewFile("l.zdb", std::string(500, 'l'));
  TZDBDatabaseFile a, b;
  a.OpenFile(path, amReadWrite, smShareDenyNone);
  b.OpenFile(path, amReadOnly, smShareDenyNone);
  EXPECT_TRUE(a.LockByte(360, 1));
  // A second lock on the same byte through the same object is refused, not counted.
  EXPECT_FALSE(a.LockByte(360, 1));  // the same byte twice through one object
  EXPECT_TRUE(a.IsByteLocked(360));  // locked through this very object counts
  // The region 350..369 contains byte 360.
  EXPECT_TRUE(a.IsRegionLocked(350, 20));
  EXPECT_FALSE(b.LockByte(360, 1));
  EXPECT_TRUE(b.IsByteLocked(360));
  EXPECT_FALSE(b.IsByteLocked(361));
  // IsByteLocked(361) through b must release any lock it takes while testing, otherwise a could
  // not take 361 here.
  EXPECT_TRUE(a.LockByte(361, 1));  // the test of 361 left no lock behind
  // b cannot release a lock that a holds.
  EXPECT_FALSE(b.UnlockByte(360, 1));
  EXPECT_TRUE(a.UnlockByte(360, 1));
  EXPECT_FALSE(a.UnlockByte(360, 1));
  EXPECT_TRUE(b.LockByte(360, 1));
  // Offsets are 64-bit: a byte past 4 GiB is its own lock target.
  const int64_t far = (int64_t{1} << 32) + 360;
  EXPECT_TRUE(a.LockByte(far, 1));
  EXPECT_FALSE(b.LockByte(far, 1));
  EXPECT_TRUE(b.IsByteLocked(far));
  // Zero-length locks and region tests are refused rather than treated as empty successes.
  EXPECT_FALSE(a.LockByte(0, 0));
  EXPECT_FALSE(a.IsRegionLocked(0, 0));
  EXPECT_FALSE(a.WasCriticalError());
}

TEST_F(DatabaseFileTest, LockFailureIsNeverReportedAsGranted) {
  std::string path = NewFile("c.zdb", std::string(500, 'c'));
  FaultInjectionEnv env;
  TZDBDatabaseFile file(&env), other;
  file.OpenFile(path, amReadWrite, smShareDenyNone);
  other.OpenFile(path, amReadWrite, smShareDenyNone);
  env.AddRule(FaultRule::Fail(FaultOp::kLock, EIO, 0, -1));
  // A lock call that keeps failing raises 30362 and sets the critical-error flag, instead of
  // returning false as a conflict would.
  EXPECT_EQ(MessageOf([&] { file.LockByte(360, 1); }),
            "Cannot lock file: '" + path +
                "' Offset = 360, Count = 1. ErrorCode:5. ErrorMessage: Input/output error - "
                "Native error: 30362");
  EXPECT_TRUE(file.WasCriticalError());
  // Nothing is held, and a later conflict is reported as a conflict, not as a grant.
  EXPECT_TRUE(file.GetEnv() == &env);
  // other gets byte 360, so the failed lock left nothing held by file.
  EXPECT_TRUE(other.LockByte(360, 1));
  env.ClearRules();
  EXPECT_FALSE(file.LockByte(360, 1));
  // A single failure is overcome by the retry after the handle check.
  ASSERT_TRUE(other.UnlockByte(360, 1));
  env.AddRule(FaultRule::Fail(FaultOp::kLock, EIO));
  // One failure is retried and granted, and the critical-error flag is clear again after the
  // success.
  EXPECT_TRUE(file.LockByte(360, 1));
  EXPECT_FALSE(file.WasCriticalError());
  // Lock tests that fail raise instead of guessing.
  env.AddRule(FaultRule::Fail(FaultOp::kIsLocked, EIO, 0, 2));
  EXPECT_EQ(NativeErrorOf([&] { file.IsByteLocked(5); }), 30378);
  env.AddRule(FaultRule::Fail(FaultOp::kIsLocked, EIO, 0, 2));
  EXPECT_EQ(NativeErrorOf([&] { file.IsRegionLocked(5, 3); }), 30363);
  // A failing unlock reports false and never raises.
  env.AddRule(FaultRule::Fail(FaultOp::kUnlock, EIO, 0, 2));
  // The unlock fails on its try and its retry, yet reports false without raising.
  EXPECT_FALSE(file.UnlockByte(360, 1));
}

TEST_F(DatabaseFileTest, ShareModesBetweenObjectsAndProcesses) {
  std::string path = NewFile("m.zdb", std::string(500, 'm'));
  TZDBDatabaseFile exclusive, second;
  exclusive.OpenFile(path, amReadWrite, smExclusive);
  // An exclusive holder makes another open fail with system error 16, explained in the message,
  // and 30364.
  EXPECT_EQ(MessageOf([&] { second.OpenFile(path, amReadOnly, smShareDenyNone); }),
            "Cannot open file:'" + path +
                "' Error code: 16. ErrorMessage: The file is open through another handle whose "
                "share mode forbids this access - Native error: 30364");
  EXPECT_FALSE(second.IsOpened());
  exclusive.CloseFile();

  mp::WorkerClient worker;
  ASSERT_TRUE(worker.Started()) << worker.StartStatus().ToString();
  // "ok" confirms the worker holds its handle before this process tries to open.
  ASSERT_EQ(worker.Call("open 1 " + path + " r dw"), "ok");  // another process denies writing
  EXPECT_EQ(NativeErrorOf([&] { second.OpenFile(path, amReadWrite, smShareDenyNone); }), 30364);
  // Reading is still allowed next to the worker's handle; only writing is denied.
  second.OpenFile(path, amReadOnly, smShareDenyNone);
  second.CloseFile();
  worker.Crash();
  // The crash released the worker's handle, so even an exclusive open now succeeds.
  second.OpenFile(path, amReadWrite, smExclusive);
  // rfind(..., 0) == 0 checks that the reply starts with "dead".
  EXPECT_EQ(worker.Call("ping").rfind("dead", 0), 0u);
}

TEST_F(DatabaseFileTest, DesignTimeOpensNestAndUnlockAlwaysSucceeds) {
  std::string path = NewFile("d.zdb", std::string(10, 'd'));
  TZDBDatabaseFile file;
  file.OpenFile(path, amReadWrite, smShareDenyWrite);
  file.CloseFile();
  file.CloseFileForDesignTime();  // count already 0: nothing happens
  // The design-time open reuses the share mode of the last OpenFile, smShareDenyWrite.
  file.OpenFileForDesignTime();
  EXPECT_TRUE(file.IsOpened());
  EXPECT_EQ(file.ShareMode(), smShareDenyWrite);
  file.OpenFileForDesignTime();
  // Design-time opens nest: each needs its own close, and the file closes only when the count
  // returns to 0.
  EXPECT_EQ(file.DesignOpenCount(), 2);
  file.CloseFileForDesignTime();
  EXPECT_TRUE(file.IsOpened());
  file.CloseFileForDesignTime();
  EXPECT_FALSE(file.IsOpened());

  EXPECT_FALSE(DesignTimeMode());
  file.OpenFileForDesignTime();
  // Outside design-time mode, unlocking a byte that is not locked returns false.
  EXPECT_FALSE(file.UnlockByte(3, 1));
  SetDesignTimeMode(true);
  EXPECT_TRUE(file.UnlockByte(3, 1));
  // The design-time flag is not tied to this object, so the test sets it back to false before it
  // ends.
  SetDesignTimeMode(false);
  file.CloseFileForDesignTime();
}

}  // namespace
}  // namespace veltra
