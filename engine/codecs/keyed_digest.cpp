/*
 * Computes HMAC-SHA-256 tags with Crypto++, whose MAC object lives in Impl, defined only in this
 * file. The constructor keys the MAC, Update feeds bytes in any number of pieces, and Final writes
 * the 32-byte tag.
 */
#include "engine/codecs/keyed_digest.h"

#include <cryptopp/hmac.h>
#include <cryptopp/sha.h>

namespace veltra {

struct TZDBKeyedDigest::Impl {
  CryptoPP::HMAC<CryptoPP::SHA256> mac;
};

TZDBKeyedDigest::TZDBKeyedDigest(const uint8_t* key, size_t key_size)
    : FImpl(std::make_unique<Impl>()) {
  FImpl->mac.SetKey(key, key_size);
}

TZDBKeyedDigest::~TZDBKeyedDigest() = default;

void TZDBKeyedDigest::Update(const void* data, size_t size) {
  FImpl->mac.Update(static_cast<const CryptoPP::byte*>(data), size);
}

TZDBKeyedDigest::Tag TZDBKeyedDigest::Final() {
  Tag tag;
  FImpl->mac.Final(tag.data());
  return tag;
}

bool TZDBKeyedDigest::Equal(const Tag& a, const Tag& b) {
  uint8_t diff = 0;
  // Every byte difference is ORed in and the loop never stops early, so diff stays zero only when
  // all 32 bytes match.
  for (size_t i = 0; i < kTagSize; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace veltra
