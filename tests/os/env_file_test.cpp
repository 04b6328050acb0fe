#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "os/test_dir.h"
#include "platform/os/env.h"
#include "platform/os/fault_injection_env.h"

namespace veltra {
namespace {

using test_support::TestDir;

std::unique_ptr<File> Open(const std::string& path, FileAccess access, FileShare share,
                           FileCreation creation = FileCreation::kOpenExisting,
                           OsStatus* status = nullptr) {
  FileOpenOptions o;
  o.access = access;
  o.share = share;
  o.creation = creation;
  std::unique_ptr<File> f;
  OsStatus s = Env::Default()->OpenFile(path, o, &f);
  if (status) *status = s;
  return f;
}

TEST(EnvFileTest, WriteReadSizeTruncateSync) {
  TestDir dir;
  auto f =
      Open(dir.Path("a"), FileAccess::kReadWrite, FileShare::kExclusive, FileCreation::kCreateNew);
  ASSERT_TRUE(f);
  size_t n = 0;
  ASSERT_TRUE(f->Write(100, "hello", 5, &n).IsOk());
  EXPECT_EQ(n, 5u);
  int64_t size = 0;
  ASSERT_TRUE(f->GetSize(&size).IsOk());
  EXPECT_EQ(size, 105);
  // Reading across the end: OK with the bytes that exist, the rest of the buffer untouched.
  char buf[10];
  std::memset(buf, 'x', sizeof buf);
  ASSERT_TRUE(f->Read(102, buf, sizeof buf, &n).IsOk());
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::string(buf, 10), "lloxxxxxxx");
  // The hole before the data reads as zeros.
  ASSERT_TRUE(f->Read(0, buf, 2, &n).IsOk());
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(buf[0], 0);
  ASSERT_TRUE(f->Truncate(101).IsOk());
  ASSERT_TRUE(f->GetSize(&size).IsOk());
  EXPECT_EQ(size, 101);
  ASSERT_TRUE(f->Truncate(4096).IsOk());
  ASSERT_TRUE(f->GetSize(&size).IsOk());
  EXPECT_EQ(size, 4096);
  EXPECT_TRUE(f->Sync().IsOk());
  EXPECT_TRUE(f->Close().IsOk());
  // Every call on a closed handle reports EBADF.
  EXPECT_EQ(f->GetSize(&size).ErrorCode(), EBADF);
  EXPECT_EQ(f->Close().ErrorCode(), EBADF);
}

TEST(EnvFileTest, ErrorsCarryErrnoAndSystemText) {
  TestDir dir;
  OsStatus s;
  EXPECT_FALSE(Open(dir.Path("missing"), FileAccess::kRead, FileShare::kDenyNone,
                    FileCreation::kOpenExisting, &s));
  EXPECT_EQ(s.ErrorCode(), ENOENT);
  EXPECT_EQ(s.ErrorText(), "No such file or directory");
  EXPECT_EQ(s.ToString(), "open: No such file or directory (errno 2)");
  dir.WriteFile("x", "1");
  EXPECT_FALSE(Open(dir.Path("x"), FileAccess::kReadWrite, FileShare::kDenyNone,
                    FileCreation::kCreateNew, &s));
  EXPECT_EQ(s.ErrorCode(), EEXIST);
  EXPECT_FALSE(
      Open(dir.Dir(), FileAccess::kRead, FileShare::kDenyNone, FileCreation::kOpenExisting, &s));
  EXPECT_EQ(s.ErrorCode(), EISDIR);
  // A read-only handle cannot write.
  auto f = Open(dir.Path("x"), FileAccess::kRead, FileShare::kDenyNone);
  ASSERT_TRUE(f);
  size_t n = 9;
  s = f->Write(0, "z", 1, &n);
  EXPECT_EQ(s.ErrorCode(), EBADF);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(f->Read(-1, &n, 1, &n).ErrorCode(), EINVAL);
}

TEST(EnvFileTest, CreateAlwaysEmptiesOnlyAfterTheShareCheck) {
  TestDir dir;
  std::string p = dir.WriteFile("db", "precious");
  auto holder = Open(p, FileAccess::kRead, FileShare::kDenyWrite);
  ASSERT_TRUE(holder);
  OsStatus s;
  EXPECT_FALSE(
      Open(p, FileAccess::kReadWrite, FileShare::kExclusive, FileCreation::kCreateAlways, &s));
  EXPECT_EQ(s.ErrorCode(), kErrSharingViolation);
  EXPECT_EQ(TestDir::ReadFile(p), "precious");
  holder.reset();
  auto f = Open(p, FileAccess::kReadWrite, FileShare::kExclusive, FileCreation::kCreateAlways);
  ASSERT_TRUE(f);
  EXPECT_EQ(TestDir::ReadFile(p), "");
}

TEST(EnvFileTest, AttributesReadOnlyComesFromModeBits) {
  TestDir dir;
  Env* env = Env::Default();
  std::string p = dir.WriteFile("f", "abc");
  FileAttributes a;
  ASSERT_TRUE(env->GetFileAttributes(p, &a).IsOk());
  EXPECT_TRUE(a.exists);
  EXPECT_FALSE(a.is_directory);
  EXPECT_FALSE(a.read_only);
  EXPECT_EQ(a.size, 3);
  ASSERT_TRUE(env->SetFileReadOnly(p, true).IsOk());
  ASSERT_TRUE(env->GetFileAttributes(p, &a).IsOk());
  // Read-only by the mode bits, also for a privileged process that could still write it.
  EXPECT_TRUE(a.read_only);
  EXPECT_EQ(a.mode & 0222, 0u);
  ASSERT_TRUE(env->SetFileReadOnly(p, false).IsOk());
  ASSERT_TRUE(env->GetFileAttributes(p, &a).IsOk());
  EXPECT_FALSE(a.read_only);
  ASSERT_TRUE(env->GetFileAttributes(dir.Path("none"), &a).IsOk());
  EXPECT_FALSE(a.exists);
  ASSERT_TRUE(env->GetFileAttributes(dir.Dir(), &a).IsOk());
  EXPECT_TRUE(a.is_directory);
}

TEST(EnvFileTest, DeleteRenameExists) {
  TestDir dir;
  Env* env = Env::Default();
  std::string p = dir.WriteFile("f", "abc");
  EXPECT_TRUE(env->FileExists(p));
  ASSERT_TRUE(env->RenameFile(p, dir.Path("g")).IsOk());
  EXPECT_FALSE(env->FileExists(p));
  EXPECT_TRUE(env->FileExists(dir.Path("g")));
  ASSERT_TRUE(env->DeleteFile(dir.Path("g")).IsOk());
  EXPECT_FALSE(env->FileExists(dir.Path("g")));
  EXPECT_EQ(env->DeleteFile(dir.Path("g")).ErrorCode(), ENOENT);
  EXPECT_TRUE(env->SyncDirectory(dir.Dir()).IsOk());
}

TEST(EnvFileTest, TemporaryFiles) {
  Env* env = Env::Default();
  std::unique_ptr<File> anon;
  ASSERT_TRUE(env->OpenTempFile(&anon).IsOk());
  EXPECT_EQ(anon->Path(), "");
  size_t n = 0;
  ASSERT_TRUE(anon->Write(0, "data", 4, &n).IsOk());
  char buf[4];
  ASSERT_TRUE(anon->Read(0, buf, 4, &n).IsOk());
  EXPECT_EQ(std::string(buf, 4), "data");

  std::string path;
  std::unique_ptr<File> named;
  ASSERT_TRUE(env->CreateTempFile("vtest_", &path, &named).IsOk());
  std::filesystem::path fp(path);
  EXPECT_EQ(fp.parent_path().string(), env->TempDirectory());
  EXPECT_EQ(fp.filename().string().rfind("vtest_", 0), 0u);
  EXPECT_TRUE(env->FileExists(path));
  named.reset();
  EXPECT_TRUE(env->FileExists(path));
  EXPECT_TRUE(env->DeleteFile(path).IsOk());

  int64_t free_bytes = -1;
  ASSERT_TRUE(env->GetFreeDiskSpace(env->TempDirectory(), &free_bytes).IsOk());
  EXPECT_GT(free_bytes, 0);
}

TEST(EnvFileTest, FilesAreNotInheritedByChildren) {
  // Every descriptor is opened close-on-exec, so a spawned process cannot keep a lock alive.
  TestDir dir;
  auto f =
      Open(dir.Path("c"), FileAccess::kReadWrite, FileShare::kDenyNone, FileCreation::kCreateNew);
  ASSERT_TRUE(f);
  std::unique_ptr<File> anon;
  ASSERT_TRUE(Env::Default()->OpenTempFile(&anon).IsOk());
  int checked = 0;
  for (auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (ec || target.string().find(dir.Dir()) != 0) continue;
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << target;
    ++checked;
  }
  EXPECT_EQ(checked, 1);
}

// Vectored reads and writes treat their slices as one run of bytes: empty slices, slices cut
// anywhere, more slices than one system call takes. The POSIX file and the default of a
// wrapping File (a call per slice) must agree.
TEST(EnvFileTest, VectoredReadsAndWritesTreatTheSlicesAsOneRun) {
  TestDir dir;
  FaultInjectionEnv wrapping;
  for (Env* env : {Env::Posix(), static_cast<Env*>(&wrapping)}) {
    SCOPED_TRACE(env == Env::Posix() ? "posix" : "wrapper");
    FileOpenOptions o;
    o.access = FileAccess::kReadWrite;
    o.creation = FileCreation::kCreateAlways;
    std::unique_ptr<File> f;
    ASSERT_TRUE(env->OpenFile(dir.Path("v"), o, &f).IsOk());
    // 2,500 slices of 0 to 6 bytes (over IOV_MAX of them), each byte its own value.
    std::string expected;
    std::vector<std::string> pieces;
    for (int i = 0; i < 2500; ++i) {
      std::string piece;
      for (int k = 0; k < i % 7; ++k) piece.push_back(static_cast<char>((i * 7 + k) % 251));
      expected += piece;
      pieces.push_back(piece);
    }
    std::vector<FileSlice> slices;
    for (std::string& piece : pieces) slices.push_back({piece.data(), piece.size()});
    size_t n = 0;
    ASSERT_TRUE(f->WriteV(10, slices.data(), slices.size(), &n).IsOk());
    EXPECT_EQ(n, expected.size());
    std::string whole(expected.size(), '\0');
    ASSERT_TRUE(f->Read(10, whole.data(), whole.size(), &n).IsOk());
    EXPECT_EQ(whole, expected);

    // Read back into slices laid out another way, running 5 bytes past the end of the file:
    // the read stops there and the bytes past it are not touched.
    std::vector<std::string> back;
    for (size_t at = 0; at < expected.size() + 5; at += 1000) {
      back.emplace_back(std::min<size_t>(1000, expected.size() + 5 - at), 'x');
    }
    std::vector<FileSlice> into;
    for (std::string& b : back) into.push_back({b.data(), b.size()});
    ASSERT_TRUE(f->ReadV(10, into.data(), into.size(), &n).IsOk());
    EXPECT_EQ(n, expected.size());
    std::string joined;
    for (const std::string& b : back) joined += b;
    EXPECT_EQ(joined, expected + "xxxxx");
    f->Close();
  }
}

// Through the wrapper a vectored write is one write per slice: a failure at the fourth slice
// reports what the first three wrote, and the file holds exactly those bytes.
TEST(EnvFileTest, AVectoredWriteThatFailsPartWaySaysHowFarItGot) {
  TestDir dir;
  FaultInjectionEnv env;
  FileOpenOptions o;
  o.access = FileAccess::kReadWrite;
  o.creation = FileCreation::kCreateAlways;
  std::unique_ptr<File> f;
  ASSERT_TRUE(env.OpenFile(dir.Path("w"), o, &f).IsOk());
  std::string a = "aaaa", b = "bb", c = "cccccc", d = "dd";
  const FileSlice slices[] = {{a.data(), 4}, {b.data(), 2}, {c.data(), 6}, {d.data(), 2}};
  env.AddRule(FaultRule::Fail(FaultOp::kWrite, ENOSPC, 3));
  size_t n = 0;
  EXPECT_EQ(f->WriteV(0, slices, 4, &n).ErrorCode(), ENOSPC);
  EXPECT_EQ(n, 12u);
  int64_t size = 0;
  ASSERT_TRUE(f->GetSize(&size).IsOk());
  EXPECT_EQ(size, 12);
  f->Close();
}

}  // namespace
}  // namespace veltra
