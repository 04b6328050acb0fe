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

// dst = a ^ b over `n` bytes, eight at a time (every block size is a multiple of 8).
inline void Xor(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    x ^= y;
    std::memcpy(dst + i, &x, 8);
  }
}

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
    Xor(c, in + pos, f, bs);
    FCipher->EncryptBlock(c, c);
    std::memcpy(out + pos, c, bs);
    Xor(f, f, c, bs);
  }
  if (pos < size) PartialBlock(in + pos, out + pos, size - pos, f);
}

void TZDBFeedbackCipher::Decipher(const uint8_t* in, uint8_t* out, size_t size) const {
  // Deciphering needs only the ciphertext to run the feedback register, so the whole blocks
  // are deciphered in batches (several blocks in flight at once) and then combined with F.
  const size_t bs = FCipher->BlockSize();
  uint8_t f[kMaxBlock];
  std::memset(f, 0xFF, bs);
  constexpr size_t kBatch = 768;  // a multiple of 8, 16 and 24
  uint8_t c[kBatch];
  uint8_t p[kBatch];
  const size_t whole = size / bs * bs;
  size_t pos = 0;
  while (pos < whole) {
    const size_t n = std::min(kBatch, whole - pos);
    std::memcpy(c, in + pos, n);  // kept: `out` may overwrite `in`
    FCipher->DecryptBlocks(c, p, n / bs);
    for (size_t b = 0; b < n; b += bs) {
      Xor(out + pos + b, p + b, f, bs);
      Xor(f, f, c + b, bs);
    }
    pos += n;
  }
  if (pos < size) PartialBlock(in + pos, out + pos, size - pos, f);
}

}  // namespace veltra
