// An Env that keeps a copy of every byte written to the temporary files it hands out (the
// anonymous ones and the named ones), so that a test can look for plain text that should never
// reach the disk. Thread-safe: the engine may write scratch files from several threads.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/env.h"

namespace veltra::test_support {

class ScratchRecordingEnv : public EnvWrapper {
 public:
  ScratchRecordingEnv() : EnvWrapper(Env::Posix()) {}

  OsStatus OpenTempFile(std::unique_ptr<File>* result) override {
    OsStatus s = EnvWrapper::OpenTempFile(result);
    if (s.IsOk()) Wrap(result);
    return s;
  }
  OsStatus CreateTempFile(std::string_view prefix, std::string* path,
                          std::unique_ptr<File>* result) override {
    OsStatus s = EnvWrapper::CreateTempFile(prefix, path, result);
    if (s.IsOk()) Wrap(result);
    return s;
  }
  // Everything written since the last call.
  std::string Take() {
    std::lock_guard<std::mutex> l(mutex_);
    std::string out;
    out.swap(written_);
    return out;
  }
  int FilesOpened() {
    std::lock_guard<std::mutex> l(mutex_);
    return files_opened_;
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

  void Wrap(std::unique_ptr<File>* file) {
    *file = std::make_unique<RecordingFile>(std::move(*file), this);
    std::lock_guard<std::mutex> l(mutex_);
    ++files_opened_;
  }

  std::mutex mutex_;
  std::string written_;
  int files_opened_ = 0;
};

}  // namespace veltra::test_support
