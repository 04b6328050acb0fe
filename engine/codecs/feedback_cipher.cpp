#include "engine/codecs/feedback_cipher.h"

#include <algorithm>
#include <cstring>

#include "engine/codecs/ripemd.h"
#include "platform/text/exception.h"
#include "platform/text/format.h"

namespace veltra {
namespace {

// The widest block of all algorithms (triple DES, 24 bytes).
constexpr size_t kMaxBlock = 32;

// Wipes key material from the stack once the cipher is keyed.
void Wipe(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n-- > 0) *v++ = 0;
}

}  // namespace

TZDBFeedbackCipher::TZDBFeedbackCipher(TZDBCryptoAlgorithm algorithm, std::string_view password)
    : FAlgorithm(algorithm), FCipher(TZDBBlockCipher::Create(algorithm)) {
  if (!FCipher) {
    throw Exception(Format("Unknown crypto algorithm: %d", {static_cast<int>(algorithm)}));
  }
  uint8_t digest[32];
  size_t digest_size;
  if (KeyHashOf(algorithm) == TZDBKeyHash::khRIPEMD256) {
    auto d = RIPEMD256(password);
    std::memcpy(digest, d.data(), d.size());
    digest_size = d.size();
    Wipe(d.data(), d.size());
  } else {
    auto d = RIPEMD128(password);
    std::memcpy(digest, d.data(), d.size());
    digest_size = d.size();
    Wipe(d.data(), d.size());
  }
  FKeySize = std::min(digest_size, FCipher->MaxKeySize());
  FCipher->SetKey(digest, FKeySize);
  Wipe(digest, sizeof digest);
}

void TZDBFeedbackCipher::PartialBlock(const uint8_t* in, uint8_t* out, size_t size,
                                      uint8_t* feedback) const {
  const size_t bs = FCipher->BlockSize();
  uint8_t s[kMaxBlock];
  FCipher->EncryptBlock(feedback, s);
  for (size_t i = 0; i < size; ++i) out[i] = in[i] ^ s[i];
  for (size_t i = 0; i < bs; ++i) feedback[i] ^= s[i];
}

void TZDBFeedbackCipher::Encipher(const uint8_t* in, uint8_t* out, size_t size) const {
  const size_t bs = FCipher->BlockSize();
  uint8_t f[kMaxBlock];
  uint8_t c[kMaxBlock];
  std::memset(f, 0xFF, bs);
  size_t pos = 0;
  for (; pos + bs <= size; pos += bs) {
    for (size_t i = 0; i < bs; ++i) c[i] = in[pos + i] ^ f[i];
    FCipher->EncryptBlock(c, c);
    for (size_t i = 0; i < bs; ++i) {
      out[pos + i] = c[i];
      f[i] ^= c[i];
    }
  }
  if (pos < size) PartialBlock(in + pos, out + pos, size - pos, f);
}

void TZDBFeedbackCipher::Decipher(const uint8_t* in, uint8_t* out, size_t size) const {
  const size_t bs = FCipher->BlockSize();
  uint8_t f[kMaxBlock];
  uint8_t c[kMaxBlock];
  uint8_t p[kMaxBlock];
  std::memset(f, 0xFF, bs);
  size_t pos = 0;
  for (; pos + bs <= size; pos += bs) {
    std::memcpy(c, in + pos, bs);  // kept: `out` may overwrite `in`
    FCipher->DecryptBlock(c, p);
    for (size_t i = 0; i < bs; ++i) {
      out[pos + i] = p[i] ^ f[i];
      f[i] ^= c[i];
    }
  }
  if (pos < size) PartialBlock(in + pos, out + pos, size - pos, f);
}

}  // namespace veltra
