// 80-bit extended codec built from the value's parts (frexp/ldexp), so that it does not rely
// on how the compiler lays out long double and so that any 10 bytes decode without undefined
// behaviour (unnormals and pseudo-denormals included).
#include "engine/core/extended.h"

#include <cmath>
#include <limits>

namespace veltra {

void ExtendedToBytes(long double value, uint8_t* out) {
  uint64_t mantissa = 0;
  uint16_t se = std::signbit(value) ? 0x8000 : 0;
  if (std::isnan(value)) {
    se |= 0x7FFF;
    mantissa = 0xC000000000000000ull;  // quiet NaN
  } else if (std::isinf(value)) {
    se |= 0x7FFF;
    mantissa = 0x8000000000000000ull;
  } else if (value != 0) {
    int exp = 0;
    long double frac = std::frexp(std::fabs(value), &exp);  // [0.5, 1) * 2^exp
    int biased = exp - 1 + 16383;
    if (biased <= 0) {
      // Subnormal: the exponent field is 0 and the significand has no integer bit.
      mantissa = static_cast<uint64_t>(std::ldexp(frac, exp + 16445));
      biased = 0;
    } else if (biased >= 0x7FFF) {
      biased = 0x7FFF;  // cannot happen with an 80-bit long double; infinity as a guard
      mantissa = 0x8000000000000000ull;
    } else {
      mantissa = static_cast<uint64_t>(std::ldexp(frac, 64));
    }
    se |= static_cast<uint16_t>(biased);
  }
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(mantissa >> (8 * i));
  out[8] = static_cast<uint8_t>(se);
  out[9] = static_cast<uint8_t>(se >> 8);
}

long double BytesToExtended(const uint8_t* in) {
  uint64_t mantissa = 0;
  for (int i = 0; i < 8; ++i) mantissa |= static_cast<uint64_t>(in[i]) << (8 * i);
  uint16_t se = static_cast<uint16_t>(in[8] | (in[9] << 8));
  bool negative = (se & 0x8000) != 0;
  int exp = se & 0x7FFF;
  long double v;
  if (exp == 0x7FFF) {
    v = (mantissa << 1) == 0 ? std::numeric_limits<long double>::infinity()
                             : std::numeric_limits<long double>::quiet_NaN();
  } else {
    // value = mantissa * 2^(exp - 16383 - 63); exponent 0 behaves as 1 (denormals).
    v = std::ldexp(static_cast<long double>(mantissa), (exp == 0 ? 1 : exp) - 16383 - 63);
  }
  return negative ? -v : v;
}

}  // namespace veltra
