// TZDBScratchCipher: hides the bytes an encrypted database keeps for a while in a scratch file
// of its own (the changed pages of a large transaction, a large BLOB value on its way in or
// out) under a random key that exists only in this object's memory: AES-128 in counter mode,
// the counter block made of a 64-bit nonce the caller picks and the number of the 16-byte
// block the bytes sit in. A scratch file left behind by a crash, or read by another account
// meanwhile, holds nothing but noise, and the key is gone with the object. Any byte range can
// be enciphered or deciphered on its own (random access). A caller that writes the same
// position again uses a new nonce, so that no key stream is used twice. Immutable after
// construction: safe to use from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veltra {

class TZDBScratchCipher {
 public:
  static constexpr size_t kKeySize = 16;

  // A fresh random key from the system's generator (Exception when it cannot give one).
  TZDBScratchCipher();
  ~TZDBScratchCipher();
  TZDBScratchCipher(const TZDBScratchCipher&) = delete;
  TZDBScratchCipher& operator=(const TZDBScratchCipher&) = delete;

  // Enciphers or deciphers (the same operation) `size` bytes that sit at byte `offset` of the
  // scratch data written under `nonce`. `in` and `out` may be the same buffer.
  void Apply(uint64_t nonce, uint64_t offset, const uint8_t* in, uint8_t* out, size_t size) const;

 private:
  uint8_t FKey[kKeySize];
};

}  // namespace veltra
