/*
 * Reads and writes the primitive values of a definition stream. Integers are packed byte by byte
 * in little-endian order whatever the host, and each call passes a code through to the stream
 * helpers for their errors. DefRequire raises EZDBException with that code before a read would run
 * past the end, and DefRefuseWrite raises it instead of writing, both reporting position, size and
 * block size.
 */
#include "engine/tables/def_stream.h"

#include <cstring>

#include "engine/core/stream.h"
#include "engine/core/stream_helpers.h"
#include "engine/core/zdb_exception.h"

namespace veltra {

namespace {

template <typename T>
void PutLE(uint8_t* out, T value) {
  using U = std::make_unsigned_t<T>;
  // Shifting an unsigned copy keeps negative values well defined: int32 -1 gives bytes FF FF FF
  // FF, and 0x01020304 gives 04 03 02 01.
  U u = static_cast<U>(value);
  for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
}

template <typename T>
T GetLE(const uint8_t* in) {
  using U = std::make_unsigned_t<T>;
  U u = 0;
  // Rebuilds from the lowest byte up: bytes 04 03 02 01 give 0x01020304, and FF FF FF FF casts
  // back to -1.
  for (size_t i = 0; i < sizeof(T); ++i) u |= static_cast<U>(in[i]) << (8 * i);
  return static_cast<T>(u);
}

}  // namespace

void DefWriteBytes(TZDBStream& stream, const void* data, int64_t count, int32_t code) {
  WriteToStream(data, count, stream, code);
}

void DefReadBytes(TZDBStream& stream, void* data, int64_t count, int32_t code) {
  ReadFromStream(data, count, stream, code);
}

void DefWriteU8(TZDBStream& stream, uint8_t value, int32_t code) {
  WriteToStream(&value, 1, stream, code);
}

void DefWriteI32(TZDBStream& stream, int32_t value, int32_t code) {
  uint8_t bytes[4];
  PutLE(bytes, value);
  // Always exactly four bytes, so the value reads back the same on any host.
  WriteToStream(bytes, 4, stream, code);
}

void DefWriteI64(TZDBStream& stream, int64_t value, int32_t code) {
  uint8_t bytes[8];
  PutLE(bytes, value);
  WriteToStream(bytes, 8, stream, code);
}

uint8_t DefReadU8(TZDBStream& stream, int32_t code) {
  uint8_t value = 0;
  ReadFromStream(&value, 1, stream, code);
  return value;
}

int32_t DefReadI32(TZDBStream& stream, int32_t code) {
  uint8_t bytes[4];
  ReadFromStream(bytes, 4, stream, code);
  return GetLE<int32_t>(bytes);
}

int64_t DefReadI64(TZDBStream& stream, int32_t code) {
  uint8_t bytes[8];
  ReadFromStream(bytes, 8, stream, code);
  return GetLE<int64_t>(bytes);
}

int64_t DefRemaining(TZDBStream& stream) {
  int64_t left = stream.Size() - stream.Position();
  // Clamped to 0 when the position lies past the end.
  return left > 0 ? left : 0;
}

void DefRequire(TZDBStream& stream, int64_t needed, int32_t code) {
  // A zero request always passes; a negative one throws, as does one larger than what remains:
  // with size 100 and position 96, needing 8 throws.
  if (needed >= 0 && needed <= DefRemaining(stream)) return;
  throw EZDBException(
      code,
      "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
      {stream.Position(), stream.Size(), needed, int64_t{0}});
}

void DefRefuseWrite(TZDBStream& stream, int64_t count, int32_t code) {
  // Always throws; the bytes-written field is reported as 0.
  throw EZDBException(code,
                      "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, "
                      "Bytes Write = %d",
                      {stream.Position(), stream.Size(), count, int64_t{0}});
}

}  // namespace veltra
