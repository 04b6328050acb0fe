// The 10-byte form of `bftExtended` values: the x87 80-bit extended format (64-bit significand
// with explicit integer bit, 15-bit biased exponent, sign), little-endian, as stored in records
// and files. In memory the value is a long double (x86-64: the same 80-bit format). The codec
// works on the fields, so any 10 bytes from a file decode to a defined value.
#pragma once

#include <cstdint>

namespace veltra {

constexpr int kExtendedSize = 10;

void ExtendedToBytes(long double value, uint8_t* out10);
long double BytesToExtended(const uint8_t* in10);

}  // namespace veltra
