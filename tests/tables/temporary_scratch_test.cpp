// The overflow file of a temporary table may hold rows of an encrypted database: what reaches
// it is enciphered, and reads give the records back as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>

#include "engine/core/memory_manager.h"
#include "engine/tables/temporary_record_manager.h"
#include "platform/os/env.h"

namespace veltra {
namespace {

constexpr char kMarker[] = "RISERVATO-7731-RISERVATO";

// Keeps a copy of every byte written to the anonymous temporary files it hands out.
class RecordingEnv : public EnvWrapper {
 public:
  RecordingEnv() : EnvWrapper(Env::Posix()) {}
  OsStatus OpenTempFile(std::unique_ptr<File>* result) override {
    OsStatus s = EnvWrapper::OpenTempFile(result);
    if (s.IsOk()) *result = std::make_unique<RecordingFile>(std::move(*result), this);
    return s;
  }
  std::string written;

 private:
  class RecordingFile : public File {
   public:
    RecordingFile(std::unique_ptr<File> target, RecordingEnv* env)
        : target_(std::move(target)), env_(env) {}
    const std::string& Path() const override { return target_->Path(); }
    FileAccess Access() const override { return target_->Access(); }
    OsStatus Read(int64_t offset, void* buffer, size_t count, size_t* bytes_read) override {
      return target_->Read(offset, buffer, count, bytes_read);
    }
    OsStatus Write(int64_t offset, const void* buffer, size_t count,
                   size_t* bytes_written) override {
      env_->written.append(static_cast<const char*>(buffer), count);
      return target_->Write(offset, buffer, count, bytes_written);
    }
    OsStatus GetSize(int64_t* size) override { return target_->GetSize(size); }
    OsStatus Truncate(int64_t size) override { return target_->Truncate(size); }
    OsStatus Sync() override { return target_->Sync(); }
    OsStatus Close() override { return target_->Close(); }
    OsStatus Lock(int64_t offset, int64_t length, bool* granted) override {
      return target_->Lock(offset, length, granted);
    }
    OsStatus Unlock(int64_t offset, int64_t length, bool* released) override {
      return target_->Unlock(offset, length, released);
    }
    OsStatus IsLocked(int64_t offset, int64_t length, bool* locked) override {
      return target_->IsLocked(offset, length, locked);
    }
    std::vector<LockRange> HeldLocks() const override { return target_->HeldLocks(); }

   private:
    std::unique_ptr<File> target_;
    RecordingEnv* env_;
  };
};

TEST(TemporaryScratchTest, OverflowRecordsAreEnciphered) {
  // A tenth of 4 KB of free memory: a few records in memory, the rest in the file.
  ZDBMemoryManager().SetFreeMemoryProvider([] { return int64_t{4096}; });
  RecordingEnv env;
  constexpr int32_t kSize = 64;
  {
    TZDBTemporaryRecordManager records(kSize, 4, 4, false, &env);
    constexpr int kCount = 200;
    for (int i = 0; i < kCount; ++i) {
      uint8_t rec[kSize] = {};
      std::memcpy(rec, kMarker, sizeof kMarker);
      rec[sizeof kMarker] = static_cast<uint8_t>(i);
      TZDBPageItemID id;
      ASSERT_TRUE(records.AddRecord(0, rec, id));
    }
    ASSERT_TRUE(records.HasFile());
    for (int i = 0; i < kCount; ++i) {
      uint8_t rec[kSize] = {};
      records.ReadRecord(i, rec);
      ASSERT_EQ(std::memcmp(rec, kMarker, sizeof kMarker), 0) << i;
      ASSERT_EQ(rec[sizeof kMarker], static_cast<uint8_t>(i)) << i;
    }
  }
  ZDBMemoryManager().SetFreeMemoryProvider(nullptr);
  EXPECT_GT(env.written.size(), 0u);
  EXPECT_EQ(env.written.find("RISERVATO"), std::string::npos);
}

}  // namespace
}  // namespace veltra
