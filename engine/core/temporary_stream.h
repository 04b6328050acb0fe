// TZDBTemporaryStream: scratch data that stays in engine memory while small and moves, once and
// for good, to an anonymous temporary file ("ZDB" prefix, in the system's temporary folder)
// when a write or a size change would make it larger than MemoryLimit (1 MB by default), unless
// temporary files are disabled. The file disappears when the stream is freed.
// Not thread-safe; see TZDBStream::Lock.
//
// A stream that holds data of an encrypted database (SetEncryptFile) enciphers everything it
// puts in its file (TZDBScratchCipher, a key of its own held in memory only); what it reads
// back is deciphered, so callers see the plain bytes. The file is enciphered in segments of
// kSegmentSize bytes, each under a nonce of its own: writing again over bytes of a segment
// writes that segment whole under a new nonce, so that no key stream is used twice and a
// rewrite costs at most one segment (the nonces take 16 bytes per segment of memory).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
  static constexpr int64_t kSegmentSize = 8192;
  struct TSegment {
    uint64_t Nonce = 0;   // 0: none given yet
    int32_t Written = 0;  // bytes from the segment's start written under Nonce
  };
  int64_t WriteEnciphered(const void* buffer, int64_t count);
  int64_t ReadDeciphered(void* buffer, int64_t count);
  // The segment, with a nonce given.
  TSegment& SegmentAt(int64_t index);
  // Writes segment `index` whole under a new nonce: its first `keep` bytes as they were, then
  // `count` bytes of `data` at `offset` (zeros between).
  void RewriteSegment(int64_t index, int64_t keep, const uint8_t* data, int64_t offset,
                      int64_t count);
  void ShrinkEnciphered(int64_t new_size);

  int64_t FMemoryLimit = kDefaultMemoryLimit;
  std::unique_ptr<TZDBMemoryStream> FMemoryStream;
  std::unique_ptr<TZDBFileStream> FFileStream;
  std::string FFileName;
  bool FInMemory = true;
  bool FDisableTempFiles;
  bool FEncryptFile = false;
  std::unique_ptr<TZDBScratchCipher> FCipher;  // present once an enciphered file exists
  std::vector<TSegment> FSegments;
  uint64_t FNextNonce = 1;
  Env* LEnv;
};

}  // namespace veltra
