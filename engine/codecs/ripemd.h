// RIPEMD-128 and RIPEMD-256 digests of a byte string, as published by their designers. They turn
// a database password into cipher key bytes. Stateless functions, safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veltra {

std::array<uint8_t, 16> RIPEMD128(const void* data, size_t size);
std::array<uint8_t, 32> RIPEMD256(const void* data, size_t size);

inline std::array<uint8_t, 16> RIPEMD128(std::string_view bytes) {
  return RIPEMD128(bytes.data(), bytes.size());
}
inline std::array<uint8_t, 32> RIPEMD256(std::string_view bytes) {
  return RIPEMD256(bytes.data(), bytes.size());
}

}  // namespace veltra
