// What an encrypted database keeps for a while in scratch files of its own (the changed pages
// of a large transaction, a large BLOB value on its way in and out) never reaches them as plain
// text; a database without a password keeps them as they are (which shows that the check
// below sees what reaches those files).
#include <gtest/gtest.h>

#include <mutex>

#include "engine/disk/disk_database_data.h"
#include "engine/storage/disk_page_manager.h"
#include "local_fixture.h"
#include "platform/os/env.h"

namespace veltra::local_test {
namespace {

using test_support::TestDir;

constexpr const char* kMarker = "RISERVATO-7731";
constexpr int32_t kNote = test_support::kOrdersNote;

// Keeps a copy of every byte written to the temporary files it hands out.
class ScratchRecordingEnv : public EnvWrapper {
 public:
  ScratchRecordingEnv() : EnvWrapper(Env::Posix()) {}

  OsStatus OpenTempFile(std::unique_ptr<File>* result) override {
    OsStatus s = EnvWrapper::OpenTempFile(result);
    if (s.IsOk()) *result = std::make_unique<RecordingFile>(std::move(*result), this);
    return s;
  }
  OsStatus CreateTempFile(std::string_view prefix, std::string* path,
                          std::unique_ptr<File>* result) override {
    OsStatus s = EnvWrapper::CreateTempFile(prefix, path, result);
    if (s.IsOk()) *result = std::make_unique<RecordingFile>(std::move(*result), this);
    return s;
  }
  std::string Take() {
    std::lock_guard<std::mutex> l(mutex_);
    std::string out;
    out.swap(written_);
    return out;
  }
  bool WroteAnything() {
    std::lock_guard<std::mutex> l(mutex_);
    return !written_.empty();
  }

 private:
  class RecordingFile : public File {
   public:
    RecordingFile(std::unique_ptr<File> target, ScratchRecordingEnv* env)
        : target_(std::move(target)), env_(env) {}
    const std::string& Path() const override { return target_->Path(); }
    FileAccess Access() const override { return target_->Access(); }
    OsStatus Read(int64_t offset, void* buffer, size_t count, size_t* bytes_read) override {
      return target_->Read(offset, buffer, count, bytes_read);
    }
    OsStatus Write(int64_t offset, const void* buffer, size_t count,
                   size_t* bytes_written) override {
      {
        std::lock_guard<std::mutex> l(env_->mutex_);
        env_->written_.append(static_cast<const char*>(buffer), count);
      }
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
    ScratchRecordingEnv* env_;
  };

  std::mutex mutex_;
  std::string written_;
};

// A text of `n` bytes in which the marker comes back again and again.
std::string MarkedText(size_t n) {
  std::string s;
  for (int i = 0; s.size() < n; ++i)
    s += std::string(kMarker) + " riga " + std::to_string(i) + "\n";
  s.resize(n);
  return s;
}

void WriteNote(TZDBLocalCursor* c, bool to_insert, const std::string& value) {
  TZDBLocalBLOBStream* s =
      c->InternalCreateBlobStream(to_insert, !to_insert, kNote, bomWrite, false);
  ASSERT_NE(s, nullptr);
  // In pieces, as a user's stream writes; pieces that do not fill the value's blocks make the
  // stream write its last block again and again.
  for (size_t at = 0; at < value.size(); at += 1000) {
    const int64_t n = static_cast<int64_t>(std::min<size_t>(1000, value.size() - at));
    ASSERT_EQ(s->Write(value.data() + at, n), n);
  }
  c->InternalCloseBLOB(kNote);
}

class ScratchEncryption : public ::testing::TestWithParam<bool> {
 protected:
  bool Encrypted() const { return GetParam(); }
  std::string Password() const { return Encrypted() ? "parola" : ""; }
  std::unique_ptr<TZDBLocalSession> Open(const std::string& path) {
    auto s = NewSession(Storage::File, path);
    TZDBPassword pw;
    pw.Password = Password();
    s->SetPassword(pw);
    s->SetConnected(true);
    return s;
  }
  void CreateTable(TZDBLocalSession* s) {
    auto defs = test_support::OrdersDefs(4096, true);
    auto c = NewCursor(s, "ORDERS");
    c->CreateTable(defs->Fields, defs->Indexes, defs->Constraints);
  }
  // Whether the marker reached the scratch files (what was written since the last call).
  bool MarkerInScratch() { return env_.Take().find(kMarker) != std::string::npos; }

  ScratchRecordingEnv env_;
  ScopedDefaultEnv use_env_{&env_};
  TestDir dir_;
};

TEST_P(ScratchEncryption, ALargeTransactionsPagesWaitEnciphered) {
  const std::string path = dir_.Path("spill.zdb");
  CreateFile(path, Password());
  auto s = Open(path);
  CreateTable(s.get());
  s->DiskDatabaseData()->DiskPageManager()->SetSpillThreshold(16);
  auto c = NewCursor(s.get(), "ORDERS");
  c->OpenTableByFieldDefs();
  env_.Take();
  s->StartTransaction();
  const std::string note = MarkedText(3000);
  for (int i = 0; i < 300; ++i) {
    c->InternalInsert();
    c->InternalInitRecord(c->CurrentRecordBuffer(), true);
    SetValues(c.get(), std::string(kMarker) + "-" + std::to_string(i), 1.0 * i);
    WriteNote(c.get(), true, note);
    c->InternalPost(true);
    ASSERT_EQ(c->ErrorCode(), 0) << c->ErrorMessage();
  }
  EXPECT_GT(s->DiskDatabaseData()->DiskPageManager()->SpilledPageCount(s->SessionID()), 0);
  s->Commit(true);
  EXPECT_EQ(MarkerInScratch(), !Encrypted());
  // Every record came back from the scratch file whole.
  int count = 0;
  for (bool ok = c->First(); ok; ok = c->Next(), ++count) EXPECT_EQ(ReadBlob(c.get(), kNote), note);
  EXPECT_EQ(count, 300);
}

TEST_P(ScratchEncryption, ALargeBlobValueWaitsEnciphered) {
  const std::string path = dir_.Path("blob.zdb");
  CreateFile(path, Password());
  auto s = Open(path);
  CreateTable(s.get());
  auto c = NewCursor(s.get(), "ORDERS");
  c->OpenTableByFieldDefs();
  // Past the megabyte a stream keeps in memory.
  const std::string value = MarkedText(3 << 20);
  env_.Take();
  c->InternalInsert();
  c->InternalInitRecord(c->CurrentRecordBuffer(), true);
  SetValues(c.get(), "grande", 1);
  WriteNote(c.get(), true, value);
  c->InternalPost(true);
  ASSERT_EQ(c->ErrorCode(), 0) << c->ErrorMessage();
  ASSERT_TRUE(c->First());
  EXPECT_EQ(ReadBlob(c.get(), kNote), value);
  EXPECT_EQ(MarkerInScratch(), !Encrypted());
}

INSTANTIATE_TEST_SUITE_P(Databases, ScratchEncryption, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Encrypted" : "Plain"; });

}  // namespace
}  // namespace veltra::local_test
