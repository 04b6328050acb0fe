// TZDBTripleDES24: triple DES with a 24-byte block, the cipher of craDES_Triple.
//
// Construction (fixed: it is part of the file format). The block is three 8-byte lanes
// A | B | C. The key is K1 | K2 | K3 (24 bytes); a 16-byte key means K3 = K1 (two-key
// triple DES), an 8-byte key K1 = K2 = K3. Encryption runs three passes, in the
// encrypt-decrypt-encrypt order of triple DES:
//   pass 1: every lane := DES-encrypt(K1, lane), then mix
//   pass 2: every lane := DES-decrypt(K2, lane), then mix
//   pass 3: every lane := DES-encrypt(K3, lane)
// where mix is B ^= A; C ^= B; A ^= C. Mixing after the first two passes makes every
// byte of the output depend on every byte of the input, so the three lanes form one
// 24-byte block rather than three independent 8-byte ones. Decryption undoes the steps in
// reverse order (unmix is A ^= C; C ^= B; B ^= A).
#pragma once

#include <cryptopp/des.h>

#include "engine/codecs/block_cipher.h"

namespace veltra {

class TZDBTripleDES24 final : public TZDBBlockCipher {
 public:
  static constexpr size_t kBlockSize = 24;
  static constexpr size_t kMaxKeySize = 24;

  size_t BlockSize() const override { return kBlockSize; }
  size_t MaxKeySize() const override { return kMaxKeySize; }
  // Accepts keys of 8, 16 or 24 bytes.
  void SetKey(const uint8_t* key, size_t size) override;
  void EncryptBlock(const uint8_t* in, uint8_t* out) const override;
  void DecryptBlock(const uint8_t* in, uint8_t* out) const override;

 private:
  CryptoPP::DES::Encryption FEnc1, FEnc3;
  CryptoPP::DES::Decryption FDec1, FDec3;
  CryptoPP::DES::Encryption FEnc2;
  CryptoPP::DES::Decryption FDec2;
};

}  // namespace veltra
