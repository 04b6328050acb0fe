/*
 * Computes RIPEMD-128 and RIPEMD-256 digests through Crypto++: each call hashes the whole buffer
 * in one step with a fresh hash object, so calls share no state.
 */
#include "engine/codecs/ripemd.h"

#include <cryptopp/ripemd.h>

namespace veltra {

std::array<uint8_t, 16> RIPEMD128(const void* data, size_t size) {
  std::array<uint8_t, 16> digest;
  CryptoPP::RIPEMD128().CalculateDigest(digest.data(), static_cast<const CryptoPP::byte*>(data),
                                        size);
  return digest;
}

std::array<uint8_t, 32> RIPEMD256(const void* data, size_t size) {
  std::array<uint8_t, 32> digest;
  CryptoPP::RIPEMD256().CalculateDigest(digest.data(), static_cast<const CryptoPP::byte*>(data),
                                        size);
  return digest;
}

}  // namespace veltra
