// Little-endian reads and writes of the items of stored definitions (field, index and
// constraint lists). Every call carries the native error code of its own raise site, so that a
// short or damaged stream names the item that could not be read. Reads never trust the stream:
// counts and lengths are checked against the bytes that remain before anything is allocated.
#pragma once

#include <cstdint>
#include <string>

namespace veltra {

class TZDBStream;

void DefWriteBytes(TZDBStream& stream, const void* data, int64_t count, int32_t code);
void DefReadBytes(TZDBStream& stream, void* data, int64_t count, int32_t code);

void DefWriteU8(TZDBStream& stream, uint8_t value, int32_t code);
void DefWriteI32(TZDBStream& stream, int32_t value, int32_t code);
void DefWriteI64(TZDBStream& stream, int64_t value, int32_t code);
uint8_t DefReadU8(TZDBStream& stream, int32_t code);
int32_t DefReadI32(TZDBStream& stream, int32_t code);
int64_t DefReadI64(TZDBStream& stream, int32_t code);

// Bytes between the stream's position and its end (0 when the position is past the end).
int64_t DefRemaining(TZDBStream& stream);

// Raises `code` with the stream's read message (block size = `needed`, bytes read = 0) when
// fewer than `needed` bytes remain, or when `needed` is negative (a count, length or type that
// cannot be right). Nothing is read.
void DefRequire(TZDBStream& stream, int64_t needed, int32_t code);

// Raises `code` with the stream's write message (block size = `count`, bytes written = 0):
// an item that its stored form cannot hold is refused rather than written damaged.
[[noreturn]] void DefRefuseWrite(TZDBStream& stream, int64_t count, int32_t code);

}  // namespace veltra
