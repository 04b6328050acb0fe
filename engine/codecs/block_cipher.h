// TZDBBlockCipher: the raw block function (one block in, one block out) of one of the page
// cipher algorithms, keyed once. The feedback mode of the pages is built on top of it
// (feedback_cipher.h). An object is immutable after SetKey and may then be used from several
// threads at once; SetKey itself needs exclusive access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/codecs/crypto_algorithm.h"

namespace veltra {

class TZDBBlockCipher {
 public:
  virtual ~TZDBBlockCipher() = default;

  virtual size_t BlockSize() const = 0;
  // The largest key the cipher accepts; key material longer than this is cut to it.
  virtual size_t MaxKeySize() const = 0;
  // Keys the cipher. `size` must be a length the cipher accepts (MaxKeySize or, for the
  // ciphers with variable keys, one of their shorter lengths); raises Exception otherwise
  // (a caller's mistake: key lengths come from the algorithm table, never from a file).
  virtual void SetKey(const uint8_t* key, size_t size) = 0;
  // One block; `in` and `out` may be the same buffer.
  virtual void EncryptBlock(const uint8_t* in, uint8_t* out) const = 0;
  virtual void DecryptBlock(const uint8_t* in, uint8_t* out) const = 0;
  // `count` consecutive blocks, each independently (no chaining); `in` and `out` must not
  // overlap. Ciphers that can work on several blocks at once override this.
  virtual void DecryptBlocks(const uint8_t* in, uint8_t* out, size_t count) const {
    const size_t bs = BlockSize();
    for (size_t i = 0; i < count; ++i) DecryptBlock(in + i * bs, out + i * bs);
  }

  // A new, unkeyed cipher for the algorithm; nullptr for a value outside the enumeration
  // (callers check bytes read from a file with IsValidCryptoAlgorithm and raise their own code).
  static std::unique_ptr<TZDBBlockCipher> Create(TZDBCryptoAlgorithm algorithm);
};

}  // namespace veltra
