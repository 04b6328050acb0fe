/*
 * Forwards each read, seek and size request to the owned table BLOB stream it was given, so those
 * behave exactly as that stream does. Writes and size changes are refused first when the stream
 * was opened with bomRead.
 */
#include "engine/local/local_blob_stream.h"

#include "engine/core/zdb_exception.h"

namespace veltra {

TZDBLocalBLOBStream::TZDBLocalBLOBStream(std::unique_ptr<TZDBTableBLOBStream> TemporaryStream,
                                         TZDBLocalCursor* Cursor, TZDBBLOBOpenMode OpenMode,
                                         int32_t FieldNo)
    : FOpenMode(OpenMode),
      FTemporaryStream(std::move(TemporaryStream)),
      FFieldNo(FieldNo),
      LCursor(Cursor) {
  // Every member forwards to this stream, so a missing one fails construction at once rather than
  // on the first call.
  if (!FTemporaryStream) throw EZDBException(20621, "Nil pointer occured");
}

TZDBLocalBLOBStream::~TZDBLocalBLOBStream() = default;

int64_t TZDBLocalBLOBStream::Read(void* buffer, int64_t count) {
  return FTemporaryStream->Read(buffer, count);
}

int64_t TZDBLocalBLOBStream::Write(const void* buffer, int64_t count) {
  if (FOpenMode == bomRead) throw EZDBException(10115, "Cannot write to read only stream");
  return FTemporaryStream->Write(buffer, count);
}

int64_t TZDBLocalBLOBStream::Seek(int64_t offset, TSeekOrigin origin) {
  return FTemporaryStream->Seek(offset, origin);
}

void TZDBLocalBLOBStream::SetSize(int64_t new_size) {
  // Changing the size is a write, so a read-only stream refuses it as Write does, under its own
  // code.
  if (FOpenMode == bomRead) throw EZDBException(10116, "Cannot write to read only stream");
  FTemporaryStream->SetSize(new_size);
}

int64_t TZDBLocalBLOBStream::Size() { return FTemporaryStream->Size(); }

}  // namespace veltra
