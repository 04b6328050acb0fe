/*
 * Gives each cipher algorithm its display name and the hash that derives its key: Rijndael_256,
 * Blowfish and Twofish_256 use RIPEMD-256, and every other value uses RIPEMD-128.
 */
#include "engine/codecs/crypto_algorithm.h"

namespace veltra {

std::string_view CryptoAlgorithmName(TZDBCryptoAlgorithm algorithm) {
  static constexpr std::string_view kNames[kCryptoAlgorithmCount] = {
      "Rijndael_128", "Rijndael_256", "DES_Single",  "DES_Triple",
      "Blowfish",     "Twofish_128",  "Twofish_256", "Square"};
  // The table is indexed by the ordinal, so its order must follow the enum; an invalid value
  // yields an empty view instead of an out-of-range read.
  return IsValidCryptoAlgorithm(algorithm) ? kNames[algorithm] : std::string_view();
}

TZDBKeyHash KeyHashOf(TZDBCryptoAlgorithm algorithm) {
  switch (algorithm) {
    case craRijndael_256:
    case craBlowfish:
    case craTwofish_256:
      return TZDBKeyHash::khRIPEMD256;
    default:
      return TZDBKeyHash::khRIPEMD128;
  }
}

}  // namespace veltra
