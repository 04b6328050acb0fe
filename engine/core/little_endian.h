// Little-endian loads and stores of fixed-size integers at any byte address (memcpy based, so
// no alignment or aliasing assumptions). Used by the byte codecs of on-disk structures.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace veltra {

static_assert(std::endian::native == std::endian::little,
              "the engine assumes a little-endian host");

template <typename T>
inline T LoadLE(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <typename T>
inline void StoreLE(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

}  // namespace veltra
