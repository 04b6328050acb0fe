// Encrypted databases: the control block and the password check, enciphered pages with the
// checksum of their plain data, every algorithm, and damaged pages.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/codecs/feedback_cipher.h"
#include "engine/core/block_crc32.h"
#include "storage/disk_fixture.h"

namespace veltra {
namespace {

using namespace test_support;

// Pages begin after the 380-byte fixed area of header and crypto header, so page n of a
// 4096-byte-page file starts at 380 + n * 4096.
constexpr int64_t kFirstPage = 380;

class EncryptionTest : public ::testing::Test {
 protected:
  // Every test gets its own fresh directory, so the database file name can be the same in each
  // test.
  std::string Path() const { return dir.Path("db.zdb"); }
  // Reads the file as it is on disk at that moment, so it shows only what has been written or
  // closed.
  std::string Bytes() const { return ReadWholeFile(Path()); }
  TestDir dir;
};

TEST_F(EncryptionTest, CryptoHeaderOfAnEncryptedFile) {
  CreateDatabase(Path(), {"x", craBlowfish})->CloseDatabase();
  const std::string b = Bytes();
  EXPECT_EQ(ByteAt(b, 43), 0xFF);  // Encrypted
  EXPECT_EQ(I16At(b, 76), 280);
  EXPECT_EQ(ByteAt(b, 78), 4);  // craBlowfish
  EXPECT_EQ(ByteAt(b, 79), 0);  // CryptoMode
  // The block checksum sits 260 bytes into the crypto header, at 336, just after the 256-byte
  // block that starts at 80.
  const uint32_t crc = U32At(b, 76 + 260);
  EXPECT_NE(crc, 0u);
  // The stored block is the plain block enciphered; deciphered it has the stored checksum and
  // only bytes 0..254.
  std::string block = Slice(b, 80, 256);
  // Built from the same algorithm and password, it reproduces the cipher stream, and deciphering
  // in place needs only one buffer.
  TZDBFeedbackCipher cipher(craBlowfish, "x");
  auto* p = reinterpret_cast<uint8_t*>(block.data());
  // Deciphering turns the stored 256 bytes back into the plain control block, which is the data
  // the checksum read at 336 was taken over.
  cipher.Decipher(p, p, 256);
  EXPECT_EQ(ZDBBlockCrc32(0, p, 256), crc);
  for (int i = 0; i < 256; ++i) ASSERT_NE(p[i], 0xFF);
}

TEST_F(EncryptionTest, EncryptedPageCarriesCipherAndPlainChecksum) {
  auto pm = CreateDatabase(Path(), {"secret", craTwofish_256});
  int32_t no;
  std::string plain;
  {
    TZDBPageHolder page(pm.get(), pm->AddPage(0, ptTableRecord));
    no = page->PageNo();
    // Bytes counting 0..255 over and over make any misplaced or still-enciphered byte show up in
    // the comparisons.
    for (int i = 0; i < page->PageDataSize(); ++i) page->PageData()[i] = static_cast<uint8_t>(i);
    plain.assign(reinterpret_cast<char*>(page->PageData()), page->PageDataSize());
  }
  pm->ApplyChanges(0);
  // The cached copy stays plain after the write.
  {
    TZDBPageHolder page(pm.get(), pm->GetPage(0, no));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(page->PageData()), page->PageDataSize()), plain);
  }
  const std::string b = Bytes();
  // The offset is computed in 64 bits, so large page numbers do not overflow int32.
  const int64_t at = kFirstPage + int64_t{no} * 4096;
  EXPECT_EQ(Slice(b, at, 4), "ZDBP");  // the header is never enciphered
  EXPECT_EQ(U16At(b, at + 8), ptTableRecord);
  EXPECT_EQ(ByteAt(b, at + 20), craTwofish_256);
  // The checksum at header offset 14 covers the plain data, so it can only be checked after
  // deciphering.
  EXPECT_EQ(U32At(b, at + 14), ZDBBlockCrc32(0, plain.data(), plain.size()));
  std::string stored = Slice(b, at + 40, 4056);
  EXPECT_NE(stored, plain);
  TZDBFeedbackCipher cipher(craTwofish_256, "secret");
  auto* s = reinterpret_cast<uint8_t*>(stored.data());
  cipher.Decipher(s, s, stored.size());
  EXPECT_EQ(stored, plain);
  // Map pages stay plain.
  EXPECT_EQ(ByteAt(b, kFirstPage + 20), 0);
  // The PFS bitmap is still readable as plain bytes: its low three bits mark pages 0, 1 and 2 in
  // use.
  EXPECT_EQ(ByteAt(b, kFirstPage + 40) & 0x07, 0x07);
}

TEST_F(EncryptionTest, EveryAlgorithmRoundTripsAndChecksThePassword) {
  for (int a = 0; a < kCryptoAlgorithmCount; ++a) {
    const auto alg = static_cast<TZDBCryptoAlgorithm>(a);
    SCOPED_TRACE(CryptoAlgorithmName(alg));
    const std::string path = dir.Path("db" + std::to_string(a) + ".zdb");
    // The byte \xE4 puts a non-ASCII byte in the password, and the index makes each file's
    // password differ.
    const std::string password = "p\xE4ss " + std::to_string(a);  // code page 1252 bytes
    int32_t no;
    {
      auto pm = CreateDatabase(path, {password, alg});
      no = AddFilledPage(*pm, 0, ptTableBlob, static_cast<uint8_t>(0x30 + a));
      pm->ApplyChanges(0);
    }
    OpenResult r;
    // Another algorithm selected: the stored one is used.
    const auto other = static_cast<TZDBCryptoAlgorithm>((a + 1) % kCryptoAlgorithmCount);
    auto pm = OpenDatabase(path, r, {password, other});
    EXPECT_EQ(pm->Password().CryptoAlgorithm, alg);
    EXPECT_EQ(PageByte(*pm, no), 0x30 + a);
    pm->CloseDatabase();
    // A wrong password and an empty one both fail with 30445.
    EXPECT_EQ(ErrorCodeOf([&] { OpenDatabase(path, r, {password + "!", alg}); }), 30445);
    EXPECT_EQ(ErrorCodeOf([&] { OpenDatabase(path, r, {"", alg}); }), 30445);
  }
}

TEST_F(EncryptionTest, DamagedEncryptedPageFailsItsChecksum) {
  int32_t no;
  {
    auto pm = CreateDatabase(Path(), {"k", craRijndael_128});
    no = AddFilledPage(*pm, 0, ptTableRecord, 7);
    pm->ApplyChanges(0);
  }
  {
    std::fstream f(Path(), std::ios::in | std::ios::out | std::ios::binary);
    // Byte 2000 lies in the data area, past the 40-byte header, so only the data checksum can
    // catch the damage.
    f.seekp(kFirstPage + int64_t{no} * 4096 + 2000);
    f.put('\x55');
  }
  OpenResult r;
  auto pm = OpenDatabase(Path(), r, {"k", craRijndael_128});
  EXPECT_EQ(ErrorCodeOf([&] { pm->GetPage(0, no); }), 30446);
  // A failed read leaves no shared copy in the cache, so the next read goes back to the file.
  EXPECT_EQ(pm->FindSharedPage(no), nullptr);
  pm->SetIgnoreCRCErrors(true);
  // With CRC errors ignored, the damaged page is still returned deciphered.
  TZDBPageHolder page(pm.get(), pm->GetPage(0, no));
  EXPECT_EQ(page->PageData()[0], 7);  // the damage only spoils its own block onwards
}

TEST_F(EncryptionTest, PageWithEncryptionDisabledIsWrittenPlain) {
  auto pm = CreateDatabase(Path(), {"k", craSquare});
  int32_t no;
  {
    TZDBPageHolder page(pm.get(), pm->AddPage(0, ptFileSystemDirectory));
    no = page->PageNo();
    // The page's own flag overrides the database cipher: its header byte 20 stays 0 and its data
    // is written plain.
    page->SetEncryptionEnabled(false);
    std::memcpy(page->PageData(), "visible", 7);
  }
  pm->ApplyChanges(0);
  pm->CloseDatabase();
  const std::string b = Bytes();
  EXPECT_EQ(Slice(b, kFirstPage + int64_t{no} * 4096 + 40, 7), "visible");
  EXPECT_EQ(ByteAt(b, kFirstPage + int64_t{no} * 4096 + 20), 0);
}

}  // namespace
}  // namespace veltra
