// Known-answer tests of the page ciphers and key hashes (published vectors), of our 24-byte
// triple DES, and of the feedback mode that enciphers page data.
#include <cryptopp/des.h>
#include <cryptopp/rijndael.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/codecs/block_cipher.h"
#include "engine/codecs/crypto_algorithm.h"
#include "engine/codecs/feedback_cipher.h"
#include "engine/codecs/ripemd.h"
#include "engine/codecs/triple_des24.h"
#include "platform/text/exception.h"

namespace veltra {
namespace {

// Reads the text two digits at a time as base-16 bytes, so "4e6f" gives {0x4e, 0x6f}; an odd last
// digit is dropped because the loop needs both digits of a pair, and a pair that is not hex makes
// std::stoi throw.
std::vector<uint8_t> Hex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

template <typename Container>
std::string ToHex(const Container& bytes) {
  // Lowercase digits, high nibble first: 0xA5 becomes "a5", which matches how every expected value
  // in these tests is written.
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

struct HashCase {
  std::string input;
  std::string ripemd128;
  std::string ripemd256;
};

TEST(KeyHash, RipemdPublishedVectors) {
  const HashCase cases[] = {
      {"", "cdf26213a150dc3ecb610f18f6b38b46",
       "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
      {"a", "86be7afa339d0fc7cfc785e72f578d33",
       "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
      {"abc", "c14a12199c66e4ba84636b0f69144c77",
       "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
      {"message digest", "9e327b3d6e523062afc1132d7df9d1b8",
       "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
      {"abcdefghijklmnopqrstuvwxyz", "fd2aa607f71dc8f510714922b371834e",
       "649d3034751ea216776bf9a18acc81bc7896118a5197968782dd1fd97d8d5133"},
  };
  for (const auto& c : cases) {
    // The input is printed in quotes on failure so that the empty-string case still shows up in
    // the message.
    EXPECT_EQ(ToHex(RIPEMD128(c.input)), c.ripemd128) << '"' << c.input << '"';
    EXPECT_EQ(ToHex(RIPEMD256(c.input)), c.ripemd256) << '"' << c.input << '"';
  }
}

struct CipherCase {
  TZDBCryptoAlgorithm algorithm;
  const char* name;
  std::string key, plain, cipher;
};

TEST(BlockCipher, PublishedVectors) {
  const CipherCase cases[] = {
      // AES, FIPS-197 appendix C
      {craRijndael_128, "AES-128", "000102030405060708090a0b0c0d0e0f",
       "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {craRijndael_256, "AES-256",
       "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
      // DES, the classic worked example and the FIPS 81 "Now is t" vector
      {craDES_Single, "DES", "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
      {craDES_Single, "DES", "0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
      // Blowfish, the designer's vectors
      {craBlowfish, "Blowfish", "0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {craBlowfish, "Blowfish", "ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
      // Twofish, the designers' vectors for zero keys
      {craTwofish_128, "Twofish-128", "00000000000000000000000000000000",
       "00000000000000000000000000000000", "9f589f5cf6122c32b6bfec2f2ae8c35a"},
      {craTwofish_256, "Twofish-256",
       "0000000000000000000000000000000000000000000000000000000000000000",
       "00000000000000000000000000000000", "57ff739d4dc92c1bd7fc01700cc8216f"},
      // Square, the designers' vector
      {craSquare, "Square", "000102030405060708090a0b0c0d0e0f", "000102030405060708090a0b0c0d0e0f",
       "7c3491d94994e70f0ec2e7a5ccb5a14f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Create returns null for an algorithm it does not know, and the ASSERT ends the whole test at
    // the first such case.
    auto cipher = TZDBBlockCipher::Create(c.algorithm);
    ASSERT_TRUE(cipher);
    auto key = Hex(c.key), plain = Hex(c.plain);
    // Each vector is exactly one block, because EncryptBlock and DecryptBlock each handle one
    // block.
    ASSERT_EQ(plain.size(), cipher->BlockSize());
    cipher->SetKey(key.data(), key.size());
    std::vector<uint8_t> out(plain.size()), back(plain.size());
    cipher->EncryptBlock(plain.data(), out.data());
    EXPECT_EQ(ToHex(out), c.cipher);
    cipher->DecryptBlock(out.data(), back.data());
    EXPECT_EQ(back, plain);
    // This overwrites plain, so it must come after the decryption check that compares against
    // plain.
    cipher->EncryptBlock(plain.data(), plain.data());  // in place gives the same
    EXPECT_EQ(ToHex(plain), c.cipher);
  }
}

TEST(BlockCipher, SizesAndInvalidAlgorithm) {
  struct Expect {
    size_t block, max_key;
  };
  // Indexed by the enum value, so the rows must follow the enum's order; row 3 is the only one
  // with a 24-byte block.
  const Expect expect[kCryptoAlgorithmCount] = {{16, 32}, {16, 32}, {8, 8},   {24, 24},
                                                {8, 56},  {16, 32}, {16, 32}, {16, 16}};
  for (int a = 0; a < kCryptoAlgorithmCount; ++a) {
    auto cipher = TZDBBlockCipher::Create(static_cast<TZDBCryptoAlgorithm>(a));
    ASSERT_TRUE(cipher);
    EXPECT_EQ(cipher->BlockSize(), expect[a].block) << a;
    EXPECT_EQ(cipher->MaxKeySize(), expect[a].max_key) << a;
  }
  // Value 8 is taken to be outside the enum: Create then yields null and the name lookup yields an
  // empty string.
  EXPECT_EQ(TZDBBlockCipher::Create(static_cast<TZDBCryptoAlgorithm>(8)), nullptr);
  EXPECT_EQ(CryptoAlgorithmName(craDES_Triple), "DES_Triple");
  EXPECT_EQ(CryptoAlgorithmName(craTwofish_256), "Twofish_256");
  EXPECT_EQ(CryptoAlgorithmName(static_cast<TZDBCryptoAlgorithm>(8)), "");
}

// The triple DES with a 24-byte block, rebuilt here step by step from its documented
// construction with plain DES.
std::vector<uint8_t> ReferenceTripleDes24(const std::vector<uint8_t>& key,
                                          std::vector<uint8_t> block) {
  // Key bytes 0-7, 8-15 and 16-23 act as K1, K2 and K3 in an encrypt-decrypt-encrypt sequence, and
  // each stage runs plain DES separately on the three 8-byte lanes.
  CryptoPP::DES::Encryption e1(key.data(), 8), e3(key.data() + 16, 8);
  CryptoPP::DES::Decryption d2(key.data() + 8, 8);
  auto lanes = [&](const CryptoPP::BlockTransformation& t) {
    for (int l = 0; l < 3; ++l) t.ProcessBlock(block.data() + 8 * l);
  };
  // Chained xors: lane 1 ^= lane 0, then lane 2 ^= the new lane 1, then lane 0 ^= the new lane 2.
  // Each step uses the value just updated, which makes every lane depend on the others.
  auto mix = [&] {
    for (int i = 0; i < 8; ++i) block[8 + i] ^= block[i];
    for (int i = 0; i < 8; ++i) block[16 + i] ^= block[8 + i];
    for (int i = 0; i < 8; ++i) block[i] ^= block[16 + i];
  };
  lanes(e1);
  mix();
  lanes(d2);
  mix();
  lanes(e3);
  return block;
}

TEST(TripleDES24, MatchesItsConstructionAndKeyForms) {
  // Three different 8-byte keys, so a mix-up of K1, K2 or K3 changes the output.
  const auto key24 = Hex("0123456789abcdef23456789abcdef01456789abcdef0123");
  const auto plain = Hex("4e6f77206973207468652074696d6520666f7220616c6c20");
  TZDBTripleDES24 cipher;
  cipher.SetKey(key24.data(), 24);
  std::vector<uint8_t> out(24), back(24);
  cipher.EncryptBlock(plain.data(), out.data());
  EXPECT_EQ(out, ReferenceTripleDes24(key24, plain));
  // Pinned: this value is part of the file format and must never change.
  EXPECT_EQ(ToHex(out), "a330d12d15ab8a6329c80771c37c2d8e7598a6a957a4f8f8");
  // Decryption must undo both the DES stages and the two mixes.
  cipher.DecryptBlock(out.data(), back.data());
  EXPECT_EQ(back, plain);

  // One input bit changes every lane of the output.
  auto flipped = plain;
  // Only lane 2 changes after the first stage. The first mix carries the change into lanes 2 and
  // 0, the DES decryption stage leaves lane 1 still unchanged, and the second mix then changes
  // lane 1 through lane 0.
  flipped[23] ^= 1;
  std::vector<uint8_t> out2(24);
  cipher.EncryptBlock(flipped.data(), out2.data());
  for (int lane = 0; lane < 3; ++lane) {
    EXPECT_NE(std::memcmp(out.data() + 8 * lane, out2.data() + 8 * lane, 8), 0) << lane;
  }

  // A 16-byte key is K1 | K2 with K3 = K1; an 8-byte key is single-key.
  auto key16 = std::vector<uint8_t>(key24.begin(), key24.begin() + 16);
  auto key16as24 = key16;
  // Builds K1|K2|K1 explicitly, so the reference gets a full 24-byte key.
  key16as24.insert(key16as24.end(), key24.begin(), key24.begin() + 8);
  cipher.SetKey(key16.data(), 16);
  cipher.EncryptBlock(plain.data(), out.data());
  EXPECT_EQ(out, ReferenceTripleDes24(key16as24, plain));
  std::vector<uint8_t> key8x3;
  for (int i = 0; i < 3; ++i) key8x3.insert(key8x3.end(), key24.begin(), key24.begin() + 8);
  // Only the first 8 bytes of key24 are used, so the reference key is K1 repeated three times.
  cipher.SetKey(key24.data(), 8);
  cipher.EncryptBlock(plain.data(), out.data());
  EXPECT_EQ(out, ReferenceTripleDes24(key8x3, plain));
}

TEST(FeedbackCipher, KeyIsTheCutDigestOfThePasswordBytes) {
  // Key sizes per algorithm: min(digest size, largest key size).
  const size_t expect[kCryptoAlgorithmCount] = {16, 32, 8, 16, 32, 16, 32, 16};
  for (int a = 0; a < kCryptoAlgorithmCount; ++a) {
    EXPECT_EQ(TZDBFeedbackCipher(static_cast<TZDBCryptoAlgorithm>(a), "x").KeySize(), expect[a]);
  }
  // Unlike TZDBBlockCipher::Create, an unknown algorithm makes the constructor throw instead of
  // returning null.
  EXPECT_THROW(TZDBFeedbackCipher(static_cast<TZDBCryptoAlgorithm>(9), "x"), Exception);
}

// The mode computed directly from its definition with AES-256 keyed by RIPEMD-256 of the
// password: whole blocks chain through F, the tail is xored with E(F).
TEST(FeedbackCipher, FollowsItsDefinition) {
  // \xE9 is a single byte, and the digest is taken over the raw bytes, unchanged.
  const std::string password = "Caf\xE9 1252";  // the password's code page 1252 bytes
  auto digest = RIPEMD256(password);
  // The whole 32-byte RIPEMD-256 digest is the AES-256 key.
  CryptoPP::Rijndael::Encryption aes(digest.data(), 32);

  // Three whole blocks and a 5-byte tail, so both the chaining path and the tail path run.
  std::vector<uint8_t> plain(16 * 3 + 5);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + 3);
  std::vector<uint8_t> expect(plain.size());
  uint8_t f[16];
  // The feedback value F starts as all 0xFF bytes.
  std::memset(f, 0xFF, 16);
  size_t pos = 0;
  // For each whole block, C = E(P xor F) is written out and then folded into F with F ^= C.
  for (; pos + 16 <= plain.size(); pos += 16) {
    uint8_t c[16];
    for (int i = 0; i < 16; ++i) c[i] = plain[pos + i] ^ f[i];
    aes.ProcessBlock(c);
    for (int i = 0; i < 16; ++i) {
      expect[pos + i] = c[i];
      f[i] ^= c[i];
    }
  }
  uint8_t s[16];
  // S = E(F) after the last whole block; tail bytes 48..52 are xored with S[0..4].
  aes.ProcessBlock(f, s);
  for (size_t i = pos; i < plain.size(); ++i) expect[i] = plain[i] ^ s[i - pos];

  TZDBFeedbackCipher cipher(craRijndael_256, password);
  std::vector<uint8_t> out(plain.size());
  cipher.Encipher(plain.data(), out.data(), plain.size());
  EXPECT_EQ(out, expect);
}

TEST(FeedbackCipher, RoundTripsEveryAlgorithmAndLength) {
  // The fixed seed makes any failing length reproducible.
  std::mt19937 rng(42);
  // Lengths include zero, lengths around the 8-, 16- and 24-byte block sizes, and 4057, which is
  // 4096 - 40 + 1.
  const size_t sizes[] = {0, 1, 5, 7, 8, 9, 15, 16, 17, 23, 24, 25, 256, 4056, 4096 - 40 + 1};
  for (int a = 0; a < kCryptoAlgorithmCount; ++a) {
    const auto alg = static_cast<TZDBCryptoAlgorithm>(a);
    SCOPED_TRACE(CryptoAlgorithmName(alg));
    TZDBFeedbackCipher cipher(alg, "secret");
    // The password differs only in letter case, so this checks that the key depends on case.
    TZDBFeedbackCipher wrong(alg, "Secret");
    for (size_t n : sizes) {
      std::vector<uint8_t> plain(n);
      for (auto& b : plain) b = static_cast<uint8_t>(rng());
      std::vector<uint8_t> enc(n), dec(n);
      cipher.Encipher(plain.data(), enc.data(), n);
      // Shorter outputs are not compared, because a single byte, for example, matches its
      // plaintext by chance one time in 256.
      if (n >= 8) {
        EXPECT_NE(enc, plain) << n;
      }
      cipher.Decipher(enc.data(), dec.data(), n);
      EXPECT_EQ(dec, plain) << n;
      // In place gives the same bytes, and every call starts afresh.
      auto inplace = plain;
      // A new object gives the same bytes as the one already used for earlier lengths, which shows
      // that Encipher keeps no feedback state between calls.
      TZDBFeedbackCipher(alg, "secret").Encipher(inplace.data(), inplace.data(), n);
      EXPECT_EQ(inplace, enc) << n;
      cipher.Decipher(inplace.data(), inplace.data(), n);
      EXPECT_EQ(inplace, plain) << n;
      if (n >= 8) {
        wrong.Decipher(enc.data(), dec.data(), n);
        EXPECT_NE(dec, plain) << n;
      }
    }
  }
}

TEST(FeedbackCipher, ChangeSpreadsToTheEndOfTheData) {
  // A changed byte in one block changes every later block (whole-block chaining).
  for (int a = 0; a < kCryptoAlgorithmCount; ++a) {
    const auto alg = static_cast<TZDBCryptoAlgorithm>(a);
    TZDBFeedbackCipher cipher(alg, "pw");
    // The inputs differ only in byte 0 of the first block.
    std::vector<uint8_t> p1(4056, 0), p2(4056, 0);
    p2[0] = 1;
    std::vector<uint8_t> c1(4056), c2(4056);
    cipher.Encipher(p1.data(), c1.data(), p1.size());
    cipher.Encipher(p2.data(), c2.data(), p2.size());
    const size_t bs = cipher.BlockSize();
    // Start of the last whole block. For bs 16, 4056/16 is 253, giving 4032 and leaving an 8-byte
    // tail at 4048. For bs 8, this gives 4048 with no tail. For bs 24, 4056 is exactly 169 blocks,
    // so the result is 4032.
    const size_t last_whole = (4056 / bs - 1) * bs;
    EXPECT_NE(std::memcmp(c1.data() + last_whole, c2.data() + last_whole, bs), 0)
        << CryptoAlgorithmName(alg);
    // The last byte lies in the tail when there is one, and the tail is derived from the final F,
    // so it must also change.
    EXPECT_NE(c1.back(), c2.back()) << CryptoAlgorithmName(alg);
  }
}

}  // namespace
}  // namespace veltra
