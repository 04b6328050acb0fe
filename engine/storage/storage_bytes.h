// Little-endian reads and writes of the integers stored in database pages and headers. Every
// on-disk integer goes through these (memcpy plus an explicit byte order), never through a
// packed struct, so the code is independent of alignment and of the host's byte order.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace veltra::storage_bytes {

// The engine targets little-endian hosts (x86-64, AArch64); a big-endian port adds the swap here.
static_assert(std::endian::native == std::endian::little);

template <typename T>
inline T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
inline void Store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

inline int16_t LoadI16(const uint8_t* p) { return Load<int16_t>(p); }
inline uint16_t LoadU16(const uint8_t* p) { return Load<uint16_t>(p); }
inline int32_t LoadI32(const uint8_t* p) { return Load<int32_t>(p); }
inline uint32_t LoadU32(const uint8_t* p) { return Load<uint32_t>(p); }
inline int64_t LoadI64(const uint8_t* p) { return Load<int64_t>(p); }
inline double LoadF64(const uint8_t* p) { return std::bit_cast<double>(Load<uint64_t>(p)); }

inline void StoreI16(uint8_t* p, int16_t v) { Store(p, v); }
inline void StoreU16(uint8_t* p, uint16_t v) { Store(p, v); }
inline void StoreI32(uint8_t* p, int32_t v) { Store(p, v); }
inline void StoreU32(uint8_t* p, uint32_t v) { Store(p, v); }
inline void StoreI64(uint8_t* p, int64_t v) { Store(p, v); }
inline void StoreF64(uint8_t* p, double v) { Store(p, std::bit_cast<uint64_t>(v)); }

}  // namespace veltra::storage_bytes
