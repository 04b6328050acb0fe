#include "engine/core/temporary_stream.h"

#include "engine/core/stream_helpers.h"
#include "engine/core/zdb_exception.h"

namespace veltra {

TZDBTemporaryStream::TZDBTemporaryStream(bool disable_temp_files, Env* env)
    : FMemoryStream(std::make_unique<TZDBMemoryStream>()),
      FDisableTempFiles(disable_temp_files),
      LEnv(env) {
  SetBlockSize(kDefaultBlockSize);
}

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
  if (size > 0) {
    file_stream->SetPosition(0);
    WriteToStream(FMemoryStream->Memory(), size, *file_stream, 10155);
  }
  SetStreamPosition(*file_stream, 10156, position);
  FFileStream = std::move(file_stream);
  FFileName = path;
  FMemoryStream.reset();
  FInMemory = false;
}

int64_t TZDBTemporaryStream::Read(void* buffer, int64_t count) {
  return Current().Read(buffer, count);
}

int64_t TZDBTemporaryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (FInMemory) MoveToFileIfNeeded(FMemoryStream->Position() + count);
  return Current().Write(buffer, count);
}

int64_t TZDBTemporaryStream::Seek(int64_t offset, TSeekOrigin origin) {
  return Current().Seek(offset, origin);
}

void TZDBTemporaryStream::SetSize(int64_t new_size) {
  if (FInMemory) MoveToFileIfNeeded(new_size);
  Current().SetSize(new_size);
}

int64_t TZDBTemporaryStream::Size() { return Current().Size(); }

}  // namespace veltra
