// The cipher algorithms that can protect the pages of a database, and the password that
// selects one. A password is an 8-bit string in code page 1252; its bytes (not any other
// encoding of the text) are what the key hash sees. An empty password means no encryption.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/codecs/wiped_bytes.h"

namespace veltra {

// Stored as one byte in the crypto header and in every encrypted page header.
enum TZDBCryptoAlgorithm : uint8_t {
  craRijndael_128 = 0,
  craRijndael_256 = 1,
  craDES_Single = 2,
  craDES_Triple = 3,
  craBlowfish = 4,
  craTwofish_128 = 5,
  craTwofish_256 = 6,
  craSquare = 7,
};

inline constexpr int kCryptoAlgorithmCount = 8;

// True for the ordinals 0..7; a byte read from a file must pass this before it is used.
constexpr bool IsValidCryptoAlgorithm(int value) {
  return value >= 0 && value < kCryptoAlgorithmCount;
}

// "Rijndael_128", "Rijndael_256", "DES_Single", "DES_Triple", "Blowfish", "Twofish_128",
// "Twofish_256", "Square"; an empty view for an invalid value.
std::string_view CryptoAlgorithmName(TZDBCryptoAlgorithm algorithm);

// The hash that turns a password into key bytes for an algorithm.
enum class TZDBKeyHash { khRIPEMD128, khRIPEMD256 };
TZDBKeyHash KeyHashOf(TZDBCryptoAlgorithm algorithm);

struct TZDBPassword {
  TZDBWipedBytes Password;  // code page 1252 bytes, wiped when let go; empty: no encryption
  TZDBCryptoAlgorithm CryptoAlgorithm = craRijndael_128;
};

}  // namespace veltra
