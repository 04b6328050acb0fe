#include "engine/core/temporary_stream.h"

#include <algorithm>

#include "engine/codecs/scratch_cipher.h"
#include "engine/core/stream_helpers.h"
#include "engine/core/zdb_exception.h"

namespace veltra {

TZDBTemporaryStream::TZDBTemporaryStream(bool disable_temp_files, Env* env)
    : FMemoryStream(std::make_unique<TZDBMemoryStream>()),
      FDisableTempFiles(disable_temp_files),
      LEnv(env) {
  SetBlockSize(kDefaultBlockSize);
}

TZDBTemporaryStream::~TZDBTemporaryStream() = default;

TZDBStream& TZDBTemporaryStream::Current() {
  if (FInMemory) return *FMemoryStream;
  return *FFileStream;
}

void TZDBTemporaryStream::MoveToFileIfNeeded(int64_t needed_size) {
  if (!FInMemory || FDisableTempFiles || needed_size <= FMemoryLimit) return;
  std::string path;
  std::unique_ptr<File> file;
  const OsStatus status = LEnv->CreateTempFile("ZDB", &path, &file);
  if (!status.IsOk()) {
    throw EZDBException(10154, "Cannot create file. FileName = %s",
                        {LEnv->TempDirectory() + "/ZDB"});
  }
  LEnv->DeleteFile(path);  // delete on close: only the open handle keeps the data
  auto file_stream = std::make_unique<TZDBFileStream>(std::move(file), path, true);
  const int64_t position = FMemoryStream->Position();
  const int64_t size = FMemoryStream->Size();
  FFileStream = std::move(file_stream);
  FInMemory = false;
  try {
    if (FEncryptFile) FCipher = std::make_unique<TZDBScratchCipher>();
    if (size > 0) {
      FFileStream->SetPosition(0);
      // Through this stream's own Write: enciphered when the file is.
      WriteToStream(FMemoryStream->Memory(), size, *this, 10155);
    }
    SetStreamPosition(*FFileStream, 10156, position);
  } catch (...) {
    // The data stays in memory, as it was.
    FFileStream.reset();
    FCipher.reset();
    FNonce = 0;
    FWrittenEnd = 0;
    FInMemory = true;
    throw;
  }
  FFileName = path;
  FMemoryStream.reset();
}

// --- The enciphered file -----------------------------------------------------------------------

namespace {

constexpr int64_t kCipherChunk = 65536;

}  // namespace

int64_t TZDBTemporaryStream::WriteEnciphered(const void* buffer, int64_t count) {
  int64_t position = FFileStream->Position();
  // A write past the end: the gap is filled with enciphered zeros, not the file's plain ones.
  if (position > FFileStream->Size()) {
    SetSize(position);
    FFileStream->SetPosition(position);
  }
  // Bytes already written under this nonce would get the same key stream again.
  if (position < FWrittenEnd) {
    Rekey();
    FFileStream->SetPosition(position);
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[static_cast<size_t>(std::min(count, kCipherChunk))]);
  int64_t done = 0;
  while (done < count) {
    const int64_t n = std::min(count - done, kCipherChunk);
    FCipher->Apply(FNonce, static_cast<uint64_t>(position), in + done, chunk.get(),
                   static_cast<size_t>(n));
    const int64_t written = FFileStream->Write(chunk.get(), n);
    if (written > 0) {
      done += written;
      position += written;
      FWrittenEnd = std::max(FWrittenEnd, position);
    }
    if (written != n) break;
  }
  return done;
}

int64_t TZDBTemporaryStream::ReadDeciphered(void* buffer, int64_t count) {
  const int64_t position = FFileStream->Position();
  const int64_t got = FFileStream->Read(buffer, count);
  if (got > 0) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    FCipher->Apply(FNonce, static_cast<uint64_t>(position), bytes, bytes, static_cast<size_t>(got));
  }
  return got;
}

void TZDBTemporaryStream::Rekey() {
  const int64_t end = std::min(FWrittenEnd, FFileStream->Size());
  const uint64_t old_nonce = FNonce;
  const uint64_t new_nonce = FNonce + 1;
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[static_cast<size_t>(kCipherChunk)]);
  for (int64_t at = 0; at < end; at += kCipherChunk) {
    const int64_t n = std::min(end - at, kCipherChunk);
    FFileStream->SetPosition(at);
    ReadFromStream(chunk.get(), n, *FFileStream, 10156);
    FCipher->Apply(old_nonce, static_cast<uint64_t>(at), chunk.get(), chunk.get(),
                   static_cast<size_t>(n));
    FCipher->Apply(new_nonce, static_cast<uint64_t>(at), chunk.get(), chunk.get(),
                   static_cast<size_t>(n));
    FFileStream->SetPosition(at);
    WriteToStream(chunk.get(), n, *FFileStream, 10155);
  }
  FNonce = new_nonce;
  FWrittenEnd = end;
}

// --- Stream ------------------------------------------------------------------------------------

int64_t TZDBTemporaryStream::Read(void* buffer, int64_t count) {
  if (FCipher) return ReadDeciphered(buffer, count);
  return Current().Read(buffer, count);
}

int64_t TZDBTemporaryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (FInMemory) MoveToFileIfNeeded(FMemoryStream->Position() + count);
  if (FCipher) return WriteEnciphered(buffer, count);
  return Current().Write(buffer, count);
}

int64_t TZDBTemporaryStream::Seek(int64_t offset, TSeekOrigin origin) {
  return Current().Seek(offset, origin);
}

void TZDBTemporaryStream::SetSize(int64_t new_size) {
  if (FInMemory) MoveToFileIfNeeded(new_size);
  if (!FCipher) {
    Current().SetSize(new_size);
    return;
  }
  const int64_t old_size = FFileStream->Size();
  if (new_size <= old_size) {
    FFileStream->SetSize(new_size);
    return;
  }
  // The file would grow with plain zero bytes, which read back deciphered as noise: the new
  // bytes are written as enciphered zeros instead.
  const int64_t position = FFileStream->Position();
  FFileStream->SetPosition(old_size);
  std::unique_ptr<uint8_t[]> zeros(new uint8_t[static_cast<size_t>(kCipherChunk)]());
  for (int64_t at = old_size; at < new_size; at += kCipherChunk) {
    WriteToStream(zeros.get(), std::min(new_size - at, kCipherChunk), *this, 10155);
  }
  FFileStream->SetPosition(position);
}

int64_t TZDBTemporaryStream::Size() { return Current().Size(); }

}  // namespace veltra
