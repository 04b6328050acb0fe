// TZDBFeedbackCipher: the feedback mode that enciphers page data and the password control
// block, over the block function of one algorithm keyed from a password.
//
// Key: the password bytes are hashed with the algorithm's key hash (RIPEMD-128 or RIPEMD-256);
// the key is the first min(digest size, cipher's largest key size) bytes of the digest.
// Each call starts with a feedback register F of one block of 0xFF bytes:
//   encipher, whole block P:  C := E(P xor F); F := C xor F
//   decipher, whole block C:  P := D(C) xor F; F := C xor F
//   final partial block of r bytes (both directions): S := E(F); the r bytes are xored with
//   the first r bytes of S; F := S xor F
// Each call is independent of the ones before, exactly as if the cipher were set up afresh;
// the keyed block cipher is only kept to save the key schedule. Immutable after construction:
// safe to use from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/codecs/block_cipher.h"
#include "engine/codecs/crypto_algorithm.h"

namespace veltra {

class TZDBFeedbackCipher {
 public:
  // `algorithm` must satisfy IsValidCryptoAlgorithm (Exception otherwise); `password` is the
  // code page 1252 bytes of the password.
  TZDBFeedbackCipher(TZDBCryptoAlgorithm algorithm, std::string_view password);

  TZDBCryptoAlgorithm Algorithm() const { return FAlgorithm; }
  size_t BlockSize() const { return FCipher->BlockSize(); }
  size_t KeySize() const { return FKeySize; }

  // `in` and `out` hold `size` bytes each and may be the same buffer (but must not otherwise
  // overlap).
  void Encipher(const uint8_t* in, uint8_t* out, size_t size) const;
  void Decipher(const uint8_t* in, uint8_t* out, size_t size) const;

 private:
  void PartialBlock(const uint8_t* in, uint8_t* out, size_t size, uint8_t* feedback) const;

  TZDBCryptoAlgorithm FAlgorithm;
  std::unique_ptr<TZDBBlockCipher> FCipher;
  size_t FKeySize = 0;
};

}  // namespace veltra
