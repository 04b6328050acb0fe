#include "engine/core/temporary_stream.h"

#include <algorithm>
#include <cstring>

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
    FSegments.clear();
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

TZDBTemporaryStream::TSegment& TZDBTemporaryStream::SegmentAt(int64_t index) {
  if (static_cast<size_t>(index) >= FSegments.size())
    FSegments.resize(static_cast<size_t>(index) + 1);
  TSegment& g = FSegments[static_cast<size_t>(index)];
  if (g.Nonce == 0) g.Nonce = FNextNonce++;
  return g;
}

void TZDBTemporaryStream::RewriteSegment(int64_t index, int64_t keep, const uint8_t* data,
                                         int64_t offset, int64_t count) {
  TSegment& g = SegmentAt(index);
  const int64_t start = index * kSegmentSize;
  const int64_t length = std::max(keep, offset + count);
  uint8_t bytes[kSegmentSize];
  if (keep > 0) {
    FFileStream->SetPosition(start);
    ReadFromStream(bytes, keep, *FFileStream, 10156);
    FCipher->Apply(g.Nonce, static_cast<uint64_t>(start), bytes, bytes, static_cast<size_t>(keep));
  }
  // Bytes of the segment between what it kept and the new ones read as zeros.
  if (offset > keep) std::memset(bytes + keep, 0, static_cast<size_t>(offset - keep));
  if (count > 0) std::memcpy(bytes + offset, data, static_cast<size_t>(count));
  g.Nonce = FNextNonce++;
  FCipher->Apply(g.Nonce, static_cast<uint64_t>(start), bytes, bytes, static_cast<size_t>(length));
  FFileStream->SetPosition(start);
  WriteToStream(bytes, length, *FFileStream, 10155);
  g.Written = static_cast<int32_t>(length);
}

int64_t TZDBTemporaryStream::WriteEnciphered(const void* buffer, int64_t count) {
  int64_t position = FFileStream->Position();
  // A write past the end: the gap is filled with enciphered zeros, not the file's plain ones.
  if (position > FFileStream->Size()) {
    SetSize(position);
    FFileStream->SetPosition(position);
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  uint8_t chunk[kSegmentSize];
  int64_t done = 0;
  while (done < count) {
    const int64_t index = position / kSegmentSize;
    const int64_t offset = position % kSegmentSize;
    const int64_t n = std::min(count - done, kSegmentSize - offset);
    TSegment& g = SegmentAt(index);
    if (offset != g.Written) {
      // Bytes written before under this segment's nonce (or a gap before the new ones): the
      // segment is written again whole, under a new nonce.
      RewriteSegment(index, g.Written, in + done, offset, n);
    } else {
      FCipher->Apply(g.Nonce, static_cast<uint64_t>(position), in + done, chunk,
                     static_cast<size_t>(n));
      FFileStream->SetPosition(position);
      const int64_t written = std::max<int64_t>(FFileStream->Write(chunk, n), 0);
      g.Written = static_cast<int32_t>(offset + written);
      if (written != n) {
        done += written;
        position += written;
        break;
      }
    }
    done += n;
    position += n;
  }
  FFileStream->SetPosition(position);
  return done;
}

int64_t TZDBTemporaryStream::ReadDeciphered(void* buffer, int64_t count) {
  const int64_t position = FFileStream->Position();
  const int64_t got = FFileStream->Read(buffer, count);
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (int64_t done = 0; done < got;) {
    const int64_t at = position + done;
    const int64_t index = at / kSegmentSize;
    const int64_t n = std::min(got - done, kSegmentSize - at % kSegmentSize);
    // Every byte of the file was written through this stream, so its segment has a nonce.
    const uint64_t nonce = static_cast<size_t>(index) < FSegments.size()
                               ? FSegments[static_cast<size_t>(index)].Nonce
                               : 0;
    FCipher->Apply(nonce, static_cast<uint64_t>(at), bytes + done, bytes + done,
                   static_cast<size_t>(n));
    done += n;
  }
  return got;
}

void TZDBTemporaryStream::ShrinkEnciphered(int64_t new_size) {
  const int64_t position = FFileStream->Position();
  const int64_t index = new_size / kSegmentSize;
  const int64_t keep = new_size % kSegmentSize;
  // The segment the end falls in keeps its first bytes under a new nonce: the bytes cut off
  // were written under the old one.
  if (keep > 0 && static_cast<size_t>(index) < FSegments.size() &&
      FSegments[static_cast<size_t>(index)].Written > keep)
    RewriteSegment(index, keep, nullptr, 0, 0);
  FFileStream->SetSize(new_size);
  // Segments past the end start afresh: their next write gets a new nonce.
  for (size_t i = static_cast<size_t>(index + (keep > 0 ? 1 : 0)); i < FSegments.size(); ++i)
    FSegments[i] = {};
  FFileStream->SetPosition(position);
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
    ShrinkEnciphered(new_size);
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
