// TZDBLocalBLOBStream: the stream a local cursor hands out for one BLOB field of its current
// record. Reads, writes, seeks and size changes pass to the table's stream over the value
// (owned, made by the table object for its storage kind); a stream opened for reading refuses
// writes. The cursor that made it keeps it in its list and closes it; a dataset stream that
// wraps it registers itself (not owned) and is told when the cursor closes the stream.
// Used by the cursor's thread; the cursor holds the table lock while it closes a stream.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/stream.h"
#include "engine/tables/table_blob_stream.h"

namespace veltra {

class TZDBLocalCursor;

// What a dataset's BLOB stream registers with the engine stream it wraps.
class TZDBLocalBLOBUserStream {
 public:
  virtual ~TZDBLocalBLOBUserStream() = default;
  // The cursor closed the engine stream (its value went to the record buffer or was dropped);
  // the user stream must not use it any more.
  virtual void BLOBStreamClosed() = 0;
};

class TZDBLocalBLOBStream : public TZDBStream {
 public:
  // `FieldNo` is the table's field number.
  TZDBLocalBLOBStream(std::unique_ptr<TZDBTableBLOBStream> TemporaryStream, TZDBLocalCursor* Cursor,
                      TZDBBLOBOpenMode OpenMode, int32_t FieldNo);
  ~TZDBLocalBLOBStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  // 10115 "Cannot write to read only stream" for a stream opened for reading.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // 10116 "Cannot write to read only stream" for a stream opened for reading.
  void SetSize(int64_t new_size) override;
  int64_t Size() override;

  TZDBBLOBOpenMode OpenMode() const { return FOpenMode; }
  bool OpenedForWriting() const { return FOpenMode != bomRead; }
  int32_t FieldNo() const { return FFieldNo; }
  TZDBLocalCursor* Cursor() const { return LCursor; }
  TZDBTableBLOBStream& TemporaryStream() { return *FTemporaryStream; }
  // Written to since it was opened (or since its value went to the record buffer).
  bool ValueModified() const { return FTemporaryStream->Modified(); }
  TZDBLocalBLOBUserStream* UserBLOBStream() const { return LUserBLOBStream; }
  void SetUserBLOBStream(TZDBLocalBLOBUserStream* Value) { LUserBLOBStream = Value; }

 private:
  TZDBBLOBOpenMode FOpenMode;
  std::unique_ptr<TZDBTableBLOBStream> FTemporaryStream;
  TZDBLocalBLOBUserStream* LUserBLOBStream = nullptr;  // not owned
  int32_t FFieldNo;
  TZDBLocalCursor* LCursor;  // not owned
};

}  // namespace veltra
