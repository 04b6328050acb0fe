// TZDBTemporaryStream: scratch data that stays in engine memory while small and moves, once and
// for good, to an anonymous temporary file ("ZDB" prefix, in the system's temporary folder)
// when a write or a size change would make it larger than MemoryLimit (1 MB by default), unless
// temporary files are disabled. The file disappears when the stream is freed.
// Not thread-safe; see TZDBStream::Lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/file_stream.h"
#include "engine/core/memory_stream.h"
#include "engine/core/stream.h"
#include "platform/os/env.h"

namespace veltra {

class TZDBTemporaryStream : public TZDBStream {
 public:
  static constexpr int64_t kDefaultMemoryLimit = 1048576;

  explicit TZDBTemporaryStream(bool disable_temp_files = false, Env* env = Env::Default());

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t new_size) override;
  int64_t Size() override;

  bool InMemory() const { return FInMemory; }
  bool DisableTempFiles() const { return FDisableTempFiles; }
  int64_t MemoryLimit() const { return FMemoryLimit; }
  void SetMemoryLimit(int64_t limit) { FMemoryLimit = limit; }
  // Name the temporary file was created with ("" while in memory); it is already removed.
  const std::string& FileName() const { return FFileName; }

 private:
  // Moves to a file when `needed_size` bytes would not fit in memory. A failure to create the
  // file raises 10154 "Cannot create file. FileName = %s"; copying raises 10155/10156.
  void MoveToFileIfNeeded(int64_t needed_size);
  TZDBStream& Current();

  int64_t FMemoryLimit = kDefaultMemoryLimit;
  std::unique_ptr<TZDBMemoryStream> FMemoryStream;
  std::unique_ptr<TZDBFileStream> FFileStream;
  std::string FFileName;
  bool FInMemory = true;
  bool FDisableTempFiles;
  Env* LEnv;
};

}  // namespace veltra
