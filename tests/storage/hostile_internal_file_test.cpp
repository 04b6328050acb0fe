// Internal files whose content header makes a read promise gigabytes: a compression the
// engine never writes into that kind of file is refused before anything is allocated, and a
// decompressed size the stored bytes do not yield costs no more memory than they do. The
// second is run in a child process under an address-space limit a few tens of megabytes
// above what the process already uses.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <new>

#include "engine/storage/internal_db_transacted_access_file.h"
#include "storage/internal_file_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELTRA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTRA_ASAN 1
#endif
#endif

namespace veltra {
namespace {

using namespace test_support;

constexpr int32_t kS = 0;
constexpr int64_t kHeaderSizeField = 1;
constexpr int64_t kDecompressedSizeField = 5;
constexpr int64_t kAlgorithmField = 9;

// Bytes of address space the process maps now (VmSize), 0 when unknown.
int64_t MappedBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoll(line.substr(7)) * 1024;
  }
  return 0;
}

class HostileInternalFileTest : public InternalFileTest {
 protected:
  // A file of `size` bytes of incompressible content stored with `algorithm`.
  int32_t Write(TZDBCompressionAlgorithm algorithm, int32_t size) {
    Create(4096);
    TZDBInternalDBTransactedAccessFile f(pm.get(), ptTableMetaData);
    f.CreateFile(kS);
    const auto data = TestContent(size, false);
    f.WriteFile(kS, data.data(), size, algorithm, 9);
    pm->ApplyChanges(kS);
    const int32_t start = f.StartPageNo();
    Close();
    return start;
  }
  void PatchHeader(int32_t start, int64_t field, int32_t value) {
    PatchI32(PageOffset(start) + kContentOffset + field, value);
  }
};

TEST_F(HostileInternalFileTest, ACompressionTheEngineNeverWritesThereIsRefused) {
  const int32_t start = Write(acaZLIB, 20000);
  PatchU8(PageOffset(start) + kContentOffset + kAlgorithmField, acaBZIP);
  PatchHeader(start, kDecompressedSizeField, 0x7FFFFFFF);
  Reopen();
  using File = TZDBInternalDBTransactedAccessFile;
  File metadata(pm.get(), ptTableMetaData);
  metadata.SetAllowedCompressions(File::CompressionBit(acaNone) | File::CompressionBit(acaZLIB));
  metadata.OpenFile(start);
  EXPECT_EQ(ErrorCodeOf([&] { metadata.GetSize(kS); }), 30386);
  ZDBMemPtr out;
  int32_t size = 0;
  EXPECT_EQ(ErrorCodeOf([&] { metadata.ReadContent(kS, out, size, true); }), 30386);
}

TEST_F(HostileInternalFileTest, AClaimedSizeTheDataDoesNotYieldCostsNoMemory) {
#ifdef VELTRA_ASAN
  GTEST_SKIP() << "an address-space limit and the sanitizer's shadow memory do not mix";
#endif
  // About 60 KB stored; the header claims 60 MB (within what zlib could expand to, so only
  // decompressing tells it is false).
  for (const auto algorithm : {acaZLIB, acaBZIP}) {
    SCOPED_TRACE(int{algorithm});
    const int32_t start = Write(algorithm, 60000);
    PatchHeader(start, kDecompressedSizeField, 60000000);
    Reopen();
    Close();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int code = 3;
      try {
        Reopen();
        TZDBInternalDBTransactedAccessFile f(pm.get(), ptTableMetaData);
        f.OpenFile(start);
        const int64_t limit = MappedBytes() + (int64_t{40} << 20);
        struct rlimit rl = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        if (limit <= (int64_t{40} << 20) || ::setrlimit(RLIMIT_AS, &rl) != 0) ::_exit(4);
        // The data ends after its 60,000 bytes: that, not a lack of memory, is the error.
        auto ends_early = [](const std::function<void()>& read) {
          try {
            read();
          } catch (const EZDBException& e) {
            return e.NativeError() == 20189 &&
                   e.Message().find("decompressed 60000 bytes, expected 60000000") !=
                       std::string::npos;
          }
          return false;
        };
        uint8_t first = 0;
        ZDBMemPtr out;
        int32_t size = 0;
        code = ends_early([&] { f.ReadFile(kS, &first, 1, true); }) &&
                       ends_early([&] { f.ReadContent(kS, out, size, true); })
                   ? 0
                   : 1;
      } catch (const std::bad_alloc&) {
        code = 2;
      } catch (...) {
        code = 3;
      }
      ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: not the short data's error, 2: out of memory, 3: other";
  }
}

}  // namespace
}  // namespace veltra
