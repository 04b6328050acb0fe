#include "engine/core/extended.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace veltra {
namespace {

// On x86-64 the first 10 bytes of a long double are the 80-bit format itself, which gives
// an independent reference for the codec.
std::string Native(long double v) {
  uint8_t b[sizeof(long double)];
  std::memcpy(b, &v, sizeof v);
  return std::string(reinterpret_cast<char*>(b), 10);
}

std::string Encoded(long double v) {
  uint8_t b[10];
  ExtendedToBytes(v, b);
  return std::string(reinterpret_cast<char*>(b), 10);
}

TEST(ExtendedTest, RoundTripsThroughTenBytes) {
  static_assert(std::numeric_limits<long double>::digits == 64);
  std::vector<long double> values = {0.0L,
                                     -0.0L,
                                     1.0L,
                                     -2.5L,
                                     1.0L / 3,
                                     0.1L,
                                     std::numeric_limits<long double>::max(),
                                     std::numeric_limits<long double>::lowest(),
                                     std::numeric_limits<long double>::min(),
                                     std::numeric_limits<long double>::denorm_min(),
                                     std::numeric_limits<long double>::min() / 3,
                                     std::numeric_limits<long double>::infinity(),
                                     -std::numeric_limits<long double>::infinity(),
                                     static_cast<long double>(std::numeric_limits<double>::max()),
                                     123456789012345678.0L};
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    long double m = static_cast<long double>(rng()) / 18446744073709551616.0L;
    int e = static_cast<int>(rng() % 32000) - 16000;
    values.push_back((rng() & 1 ? -1 : 1) * std::ldexp(m, e));
  }
  for (long double v : values) {
    ASSERT_EQ(Encoded(v), Native(v)) << static_cast<double>(v);
    uint8_t b[10];
    ExtendedToBytes(v, b);
    long double back = BytesToExtended(b);
    EXPECT_EQ(back, v);
    EXPECT_EQ(std::signbit(back), std::signbit(v));
  }
  uint8_t b[10];
  ExtendedToBytes(std::numeric_limits<long double>::quiet_NaN(), b);
  EXPECT_TRUE(std::isnan(BytesToExtended(b)));
  // 1.0: integer bit set, exponent 16383.
  ExtendedToBytes(1.0L, b);
  const uint8_t one[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
  EXPECT_EQ(std::memcmp(b, one, 10), 0);
}

TEST(ExtendedTest, AnyTenBytesDecode) {
  // Unnormals (integer bit clear with a non-zero exponent) and pseudo-denormals from a damaged
  // file decode to a value instead of faulting.
  const uint8_t unnormal[10] = {0, 0, 0, 0, 0, 0, 0, 0x40, 0xFF, 0x3F};
  EXPECT_EQ(BytesToExtended(unnormal), 0.5L);
  const uint8_t pseudo_denormal[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0};
  EXPECT_EQ(BytesToExtended(pseudo_denormal), std::numeric_limits<long double>::min());
  std::mt19937_64 rng(11);
  for (int i = 0; i < 1000; ++i) {
    uint8_t b[10];
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    long double v = BytesToExtended(b);
    int exp = (b[8] | (b[9] << 8)) & 0x7FFF;
    if ((b[7] & 0x80) && exp != 0 && exp != 0x7FFF) {
      // A normal number: the same value the processor reads from these bytes.
      long double native = 0;
      std::memcpy(&native, b, 10);
      EXPECT_EQ(v, native);
    } else if (!std::isnan(v)) {
      // Anything else decodes to a value that then round-trips in its canonical form.
      uint8_t again[10];
      ExtendedToBytes(v, again);
      EXPECT_EQ(BytesToExtended(again), v);
    }
  }
}

}  // namespace
}  // namespace veltra
