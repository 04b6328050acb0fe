/*
 * Maps each TZDBCryptoAlgorithm to an unkeyed block-cipher object. Most algorithms are served by
 * one template that wraps a Crypto++ cipher and holds separate encryption and decryption objects,
 * both keyed by the same SetKey call. Triple DES comes from TZDBTripleDES24. The 128- and 256-bit
 * variants of Rijndael and Twofish share one class, so the key length given to SetKey is what
 * separates them.
 */
#include "engine/codecs/block_cipher.h"

#include <cryptopp/blowfish.h>
#include <cryptopp/des.h>
#include <cryptopp/rijndael.h>
#include <cryptopp/square.h>
#include <cryptopp/twofish.h>

#include "engine/codecs/triple_des24.h"
#include "platform/text/exception.h"
#include "platform/text/format.h"

namespace veltra {
namespace {

// A Crypto++ block cipher behind the engine's interface. `Name` is for error messages.
template <typename Cipher>
class TCryptoPPCipher final : public TZDBBlockCipher {
 public:
  explicit TCryptoPPCipher(const char* name) : FName(name) {}

  size_t BlockSize() const override { return Cipher::BLOCKSIZE; }
  size_t MaxKeySize() const override { return Cipher::MAX_KEYLENGTH; }
  void SetKey(const uint8_t* key, size_t size) override {
    // The length is checked against the encryption object alone, and an invalid length throws with
    // the cipher's name before either object is keyed.
    if (!FEnc.IsValidKeyLength(size)) {
      throw Exception(
          Format("Invalid key size %d for cipher %s", {static_cast<long long>(size), FName}));
    }
    FEnc.SetKey(key, size);
    FDec.SetKey(key, size);
  }
  void EncryptBlock(const uint8_t* in, uint8_t* out) const override { FEnc.ProcessBlock(in, out); }
  void DecryptBlock(const uint8_t* in, uint8_t* out) const override { FDec.ProcessBlock(in, out); }

 private:
  const char* FName;
  typename Cipher::Encryption FEnc;
  typename Cipher::Decryption FDec;
};

}  // namespace

std::unique_ptr<TZDBBlockCipher> TZDBBlockCipher::Create(TZDBCryptoAlgorithm algorithm) {
  switch (algorithm) {
    case craRijndael_128:
    case craRijndael_256:
      return std::make_unique<TCryptoPPCipher<CryptoPP::Rijndael>>("Rijndael");
    case craDES_Single:
      return std::make_unique<TCryptoPPCipher<CryptoPP::DES>>("DES");
    case craDES_Triple:
      return std::make_unique<TZDBTripleDES24>();
    case craBlowfish:
      return std::make_unique<TCryptoPPCipher<CryptoPP::Blowfish>>("Blowfish");
    case craTwofish_128:
    case craTwofish_256:
      return std::make_unique<TCryptoPPCipher<CryptoPP::Twofish>>("Twofish");
    case craSquare:
      return std::make_unique<TCryptoPPCipher<CryptoPP::Square>>("Square");
  }
  // Reached only for a value outside the enumeration, because every enumerator returns above.
  return nullptr;
}

}  // namespace veltra
