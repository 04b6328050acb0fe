// TZDBFileStream: an engine stream over one operating-system file, opened through the OS layer
// (platform/os Env). It owns its file handle; a temporary file has no name left on disk once
// open, so it disappears when the stream is freed (or the process ends). Read and Write answer
// 0 when the system call fails. Not thread-safe; see TZDBStream::Lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/stream.h"
#include "platform/os/env.h"

namespace veltra {

// Open modes (the platform's values): fmCreate creates or empties the file for reading and
// writing, unshared; otherwise an access value combined with a share value.
constexpr uint16_t fmCreate = 0xFF00;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;

class TZDBFileStream : public TZDBStream {
 public:
  // Opens `file_name` with `mode`. fmCreate failing raises 10104 "Cannot create file.
  // FileName = %s"; other modes failing raise 10105 "Cannot open file. FileName = %s,
  // Mode = %d". A temporary file's name is removed as soon as it is open.
  TZDBFileStream(const std::string& file_name, uint16_t mode, bool is_temporary = false,
                 Env* env = Env::Default());
  // Adopts a file already open read-write (for example one the Env created as temporary).
  TZDBFileStream(std::unique_ptr<File> file, std::string file_name, bool is_temporary);
  ~TZDBFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // A system failure raises EOSError with the system's text.
  void SetSize(int64_t new_size) override;
  // A system failure raises EOSError with the system's text.
  int64_t Size() override;

  const std::string& FileName() const { return FFileName; }
  uint16_t Mode() const { return FMode; }
  bool IsTemporary() const { return FIsTemporary; }
  // Forces written data to the device; a failure raises EOSError.
  void Flush();

 private:
  std::unique_ptr<File> FHandle;
  std::string FFileName;
  uint16_t FMode = fmCreate;
  bool FIsTemporary = false;
  int64_t FPosition = 0;
};

}  // namespace veltra
