/*
 * Implements the exact-transfer helpers: each notes the position first, then reads, writes or
 * seeks, and raises the caller's native code when the stream did less than asked, reporting the
 * position from before the attempt.
 */
#include "engine/core/stream_helpers.h"

#include "engine/core/zdb_exception.h"

namespace veltra {

void ReadFromStream(void* buffer, int64_t count, TZDBStream& stream, int32_t native_error) {
  const int64_t position = stream.Position();
  // A count of zero or less is not passed to the stream and is never an error; only a short
  // positive read raises.
  const int64_t read = count > 0 ? stream.Read(buffer, count) : 0;
  if (read != count && count > 0) {
    // The "Block size" field carries count. Asking for 100 bytes at position 950 of a 1000-byte
    // stream reads 50 and reports Position 950, Stream size 1000, Block size 100, Bytes Read 50.
    throw EZDBException(native_error,
                        "Cannot read from stream. Position = %d, Stream size = %d, "
                        "Block size = %d, Bytes Read = %d",
                        {static_cast<long long>(position), static_cast<long long>(stream.Size()),
                         static_cast<long long>(count), static_cast<long long>(read)});
  }
}

void WriteToStream(const void* buffer, int64_t count, TZDBStream& stream, int32_t native_error) {
  const int64_t position = stream.Position();
  const int64_t written = count > 0 ? stream.Write(buffer, count) : 0;
  if (written != count && count > 0) {
    throw EZDBException(native_error,
                        "Cannot write to stream. Position = %d, Stream size = %d, "
                        "Block size = %d, Bytes Write = %d",
                        {static_cast<long long>(position), static_cast<long long>(stream.Size()),
                         static_cast<long long>(count), static_cast<long long>(written)});
  }
}

void SetStreamPosition(TZDBStream& stream, int32_t native_error, int64_t position) {
  const int64_t previous = stream.Position();
  // Success is judged by the position Seek answers: a stream that refuses the move keeps its old
  // position and answers it, and that mismatch raises.
  if (stream.Seek(position, TSeekOrigin::soBeginning) != position) {
    throw EZDBException(native_error, "Cannot set stream position to %d. Position = %d, Size = %d",
                        {static_cast<long long>(position), static_cast<long long>(previous),
                         static_cast<long long>(stream.Size())});
  }
}

}  // namespace veltra
