// Exact reads, writes and positioning of engine streams. Each helper raises EZDBException with
// the native code of the caller's raise site when the stream does less than asked, so that two
// places reporting the same failure still carry different codes.
#pragma once

#include <cstdint>

#include "engine/core/stream.h"

namespace veltra {

// Reads exactly `count` bytes; otherwise raises `native_error` with "Cannot read from stream.
// Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d" (position before the read,
// stream size, count, bytes read).
void ReadFromStream(void* buffer, int64_t count, TZDBStream& stream, int32_t native_error);

// Writes exactly `count` bytes; otherwise raises `native_error` with "Cannot write to stream.
// Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d".
void WriteToStream(const void* buffer, int64_t count, TZDBStream& stream, int32_t native_error);

// Moves to `position`; when the stream's position is then not `position` raises `native_error`
// with "Cannot set stream position to %d. Position = %d, Size = %d" (wanted position, previous
// position, size).
void SetStreamPosition(TZDBStream& stream, int32_t native_error, int64_t position);

}  // namespace veltra
