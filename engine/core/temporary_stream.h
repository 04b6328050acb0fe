// TZDBTemporaryStream: scratch data that stays in engine memory while small and moves, once and
// for good, to an anonymous temporary file ("ZDB" prefix, in the system's temporary folder)
// when a write or a size change would make it larger than MemoryLimit (1 MB by default), unless
// temporary files are disabled. The file disappears when the stream is freed.
// Not thread-safe; see TZDBStream::Lock.
//
// A stream that holds data of an encrypted database (SetEncryptFile) enciphers everything it
// puts in its file (TZDBScratchCipher, a key of its own held in memory only); what it reads
// back is deciphered, so callers see the plain bytes. Writing again over bytes already in the
// file moves the whole file to a new key stream first, so that none is used twice.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/file_stream.h"
#include "engine/core/memory_stream.h"
#include "engine/core/stream.h"
#include "platform/os/env.h"

namespace veltra {

class TZDBScratchCipher;

class TZDBTemporaryStream : public TZDBStream {
 public:
  static constexpr int64_t kDefaultMemoryLimit = 1048576;

  explicit TZDBTemporaryStream(bool disable_temp_files = false, Env* env = Env::Default());
  ~TZDBTemporaryStream() override;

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
  // Whether the file's bytes are enciphered; set it before the data moves to the file.
  void SetEncryptFile(bool Value) { FEncryptFile = Value; }
  bool EncryptFile() const { return FEncryptFile; }

 private:
  // Moves to a file when `needed_size` bytes would not fit in memory. A failure to create the
  // file raises 10154 "Cannot create file. FileName = %s"; copying raises 10155/10156.
  void MoveToFileIfNeeded(int64_t needed_size);
  TZDBStream& Current();
  // The enciphered file: writes at the file's position, and reads deciphered.
  int64_t WriteEnciphered(const void* buffer, int64_t count);
  int64_t ReadDeciphered(void* buffer, int64_t count);
  // Moves the file's content to a new nonce (before bytes already written are written again).
  void Rekey();

  int64_t FMemoryLimit = kDefaultMemoryLimit;
  std::unique_ptr<TZDBMemoryStream> FMemoryStream;
  std::unique_ptr<TZDBFileStream> FFileStream;
  std::string FFileName;
  bool FInMemory = true;
  bool FDisableTempFiles;
  bool FEncryptFile = false;
  std::unique_ptr<TZDBScratchCipher> FCipher;  // present once an enciphered file exists
  uint64_t FNonce = 0;
  int64_t FWrittenEnd = 0;  // bytes below this were written under FNonce
  Env* LEnv;
};

}  // namespace veltra
