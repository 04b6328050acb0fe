#include "engine/codecs/scratch_cipher.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>

#include <cstring>

namespace veltra {

TZDBScratchCipher::TZDBScratchCipher() { CryptoPP::OS_GenerateRandomBlock(false, FKey, kKeySize); }

TZDBScratchCipher::~TZDBScratchCipher() {
  // The key does not outlive its object in freed memory.
  volatile uint8_t* key = FKey;
  for (size_t i = 0; i < kKeySize; ++i) key[i] = 0;
}

void TZDBScratchCipher::Apply(uint64_t nonce, uint64_t offset, const uint8_t* in, uint8_t* out,
                              size_t size) const {
  if (size == 0) return;
  // Counter block: the nonce (big-endian) in the high half, the block number in the low half,
  // which the mode counts up from there.
  uint8_t iv[CryptoPP::AES::BLOCKSIZE];
  for (int i = 0; i < 8; ++i) iv[i] = static_cast<uint8_t>(nonce >> (56 - 8 * i));
  std::memset(iv + 8, 0, 8);
  CryptoPP::CTR_Mode<CryptoPP::AES>::Encryption mode;
  mode.SetKeyWithIV(FKey, kKeySize, iv, sizeof iv);
  mode.Seek(offset);
  mode.ProcessData(out, in, size);
}

}  // namespace veltra
