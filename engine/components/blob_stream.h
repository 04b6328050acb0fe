// TZDBBLOBStream: the stream through which an application reads and writes one BLOB or memo
// field of a dataset's current record in pieces, without the whole value in memory. It wraps the
// cursor's stream for the field (TZDBLocalBLOBStream, owned by the cursor; the engine keeps the
// value in a temporary stream that moves to a file once it grows past 1 MB) and registers
// itself with it, so that it is told when the cursor closes that stream. Freeing it closes the
// BLOB: a written value goes into the record buffer, and the field is marked changed.
// Used from the dataset's thread. Native errors: 10106 a writing mode on a read-only dataset
// (and those of the dataset's cursor stream: 10108 no cursor, 10111 not editing).
#pragma once

#include <cstdint>

#include "engine/core/stream.h"
#include "engine/local/local_blob_stream.h"
#include "platform/data/data_set_types.h"

namespace veltra {

class TField;
class TZDBDataSet;

class TZDBBLOBStream : public TZDBStream, public TZDBLocalBLOBUserStream {
 public:
  // bmWrite replaces the content (the value starts empty).
  TZDBBLOBStream(TField* Field, TBlobStreamMode Mode);
  ~TZDBBLOBStream() override;

  // Without a cursor stream (the record could not be read) reads give 0 bytes and writes
  // take none.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t new_size) override;
  int64_t Size() override;
  // Cuts the value at the current position.
  void Truncate();
  // Bytes of the value's compressed chain (0 without a stream).
  int64_t CompressedSize();
  TField* Field() const { return LField; }
  // False once the cursor closed its stream, or when it gave none.
  bool HasCursorStream() const { return LBLOBStream != nullptr; }

  void BLOBStreamClosed() override { LBLOBStream = nullptr; }

 private:
  void MarkModified();

  TField* LField;                              // not owned
  TZDBDataSet* LDataSet;                       // not owned
  TZDBLocalBLOBStream* LBLOBStream = nullptr;  // not owned: the cursor's
  TBlobStreamMode FMode;
};

}  // namespace veltra
