// Little-endian load and store of integers and IEEE floats at any byte address, through
// memcpy (no alignment or aliasing assumptions, no packed structs). Every on-disk codec of the
// engine reads and writes its fields with these helpers.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace veltra {

namespace endian_detail {
template <typename U>
constexpr U ByteSwap(U v) {
  U r = 0;
  for (size_t i = 0; i < sizeof(U); ++i) {
    r = static_cast<U>((r << 8) | (v & 0xFF));
    v = static_cast<U>(v >> 8);
  }
  return r;
}
template <size_t N>
struct UIntOf;
template <>
struct UIntOf<1> {
  using type = uint8_t;
};
template <>
struct UIntOf<2> {
  using type = uint16_t;
};
template <>
struct UIntOf<4> {
  using type = uint32_t;
};
template <>
struct UIntOf<8> {
  using type = uint64_t;
};
template <typename U>
inline U FromLittle(U v) {
  if constexpr (std::endian::native == std::endian::little)
    return v;
  else
    return ByteSwap(v);
}
}  // namespace endian_detail

// Loads a T (integral, float or double) stored little-endian at p.
template <typename T>
inline T LoadLE(const void* p) {
  static_assert(std::is_arithmetic_v<T>);
  using U = typename endian_detail::UIntOf<sizeof(T)>::type;
  static_assert(sizeof(U) == sizeof(T));
  U u;
  std::memcpy(&u, p, sizeof u);
  u = endian_detail::FromLittle(u);
  T v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

// Stores v little-endian at p.
template <typename T>
inline void StoreLE(void* p, T v) {
  static_assert(std::is_arithmetic_v<T>);
  using U = typename endian_detail::UIntOf<sizeof(T)>::type;
  static_assert(sizeof(U) == sizeof(T));
  U u;
  std::memcpy(&u, &v, sizeof u);
  u = endian_detail::FromLittle(u);  // the swap is its own inverse
  std::memcpy(p, &u, sizeof u);
}

inline uint8_t LoadU8(const void* p) { return LoadLE<uint8_t>(p); }
inline int16_t LoadI16(const void* p) { return LoadLE<int16_t>(p); }
inline uint16_t LoadU16(const void* p) { return LoadLE<uint16_t>(p); }
inline int32_t LoadI32(const void* p) { return LoadLE<int32_t>(p); }
inline uint32_t LoadU32(const void* p) { return LoadLE<uint32_t>(p); }
inline int64_t LoadI64(const void* p) { return LoadLE<int64_t>(p); }
inline uint64_t LoadU64(const void* p) { return LoadLE<uint64_t>(p); }
inline double LoadF64(const void* p) { return LoadLE<double>(p); }
inline float LoadF32(const void* p) { return LoadLE<float>(p); }

inline void StoreU8(void* p, uint8_t v) { StoreLE(p, v); }
inline void StoreI16(void* p, int16_t v) { StoreLE(p, v); }
inline void StoreU16(void* p, uint16_t v) { StoreLE(p, v); }
inline void StoreI32(void* p, int32_t v) { StoreLE(p, v); }
inline void StoreU32(void* p, uint32_t v) { StoreLE(p, v); }
inline void StoreI64(void* p, int64_t v) { StoreLE(p, v); }
inline void StoreU64(void* p, uint64_t v) { StoreLE(p, v); }
inline void StoreF64(void* p, double v) { StoreLE(p, v); }
inline void StoreF32(void* p, float v) { StoreLE(p, v); }

}  // namespace veltra
