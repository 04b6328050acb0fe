// The fixed area of a database file byte for byte, the signature search, and files whose
// fixed area is too short or garbage.
#include <gtest/gtest.h>

#include "tests/support/native_error.h"

#include <cmath>
#include <functional>
#include <random>

#include "engine/core/zdb_exception.h"
#include "engine/storage/database_file.h"
#include "os/test_dir.h"
#include "platform/os/fault_injection_env.h"

namespace veltra {
namespace {

using test_support::TestDir;

using test_support::NativeErrorOf;

std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ' || hex[i] == '\n') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// The fixed area of a new file with 4096-byte pages and 8 pages per extent, written out by
// hand from the file format.
std::vector<uint8_t> NewFileFixture() {
  std::vector<uint8_t> f =
      Hex("5A 44 42 30 53 49 4E 47 4C 45 46 49 4C 45 44 42"  // "ZDB0SINGLEFILEDB"
          "4C 00"                                            // HeaderSize 76
          "33 33 33 33 33 33 1F 40"                          // Version 7.8
          "00 10"                                            // PageSize 4096
          "08 00"                                            // PageCountInExtent 8
          "00 00 00 00"                                      // TotalPageCount 0
          "FF FF FF FF"                                      // LastUsedPageNo -1
          "00 00 00 00"                                      // State 0
          "02"                                               // WriteChangesState 2
          "00");                                             // Encrypted false
  f.resize(76, 0);                                           // Reserved
  f.push_back(0x18);                                         // CryptoHeaderSize 280
  f.push_back(0x01);
  f.resize(356, 0);   // the rest of the crypto header
  f.push_back(0x14);  // LockedByteSize 20
  f.push_back(0x00);
  f.resize(380, 0);  // lock bytes, reserved, LastObjectID
  return f;
}

TEST(DatabaseFileLayoutTest, NewFileFixedAreaMatchesTheFixtureByteForByte) {
  TZDBFixedArea area = TZDBFixedArea::NewFile();
  area.DBHeader.PageSize = 4096;
  area.DBHeader.PageCountInExtent = 8;
  EXPECT_EQ(area.Encode(), NewFileFixture());

  // Written to a new file through the file object, the file holds exactly those bytes.
  TestDir dir;
  std::string path = dir.Path("new.zdb");
  TZDBDatabaseFile file;
  file.CreateAndOpenFile(path);
  std::vector<uint8_t> bytes = area.Encode();
  file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()), 0, 1);
  file.CloseFile();
  std::string on_disk = TestDir::ReadFile(path);
  EXPECT_EQ(std::vector<uint8_t>(on_disk.begin(), on_disk.end()), NewFileFixture());
}

TEST(DatabaseFileLayoutTest, EveryFieldHasItsOwnBytes) {
  // Distinct values in every field: a field at a wrong offset or width shows up here.
  TZDBFixedArea a = TZDBFixedArea::NewFile();
  a.DBHeader.Version = -1.5;
  a.DBHeader.PageSize = 0xA1B2;
  a.DBHeader.PageCountInExtent = 0xC3D4;
  a.DBHeader.TotalPageCount = 0x01020304;
  a.DBHeader.LastUsedPageNo = -2;
  a.DBHeader.State = 0x7FFFFFFC;
  a.DBHeader.WriteChangesState = 1;
  a.DBHeader.Encrypted = 0xFF;
  a.DBHeader.Reserved[31] = 0xEE;
  a.CryptoHeader.CryptoAlgorithm = 4;
  a.CryptoHeader.CryptoMode = 9;
  a.CryptoHeader.ControlBlock[0] = 0x11;
  a.CryptoHeader.ControlBlock[255] = 0x22;
  a.CryptoHeader.ControlBlockCRC = 0xCA6598D0u;
  a.CryptoHeader.Reserverd[15] = 0x33;
  a.LockedBytes.FSMByte = 0x44;
  a.LockedBytes.TablesByte = 0x55;
  a.LockedBytes.DBHeaderByte = 0x66;
  a.LockedBytes.Reserved[14] = 0x77;
  a.LastObjectID = -123456;
  std::vector<uint8_t> b = a.Encode();
  ASSERT_EQ(b.size(), 380u);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 18, b.begin() + 26), Hex("00 00 00 00 00 00 F8 BF"));
  EXPECT_EQ(b[26], 0xB2);
  EXPECT_EQ(b[27], 0xA1);
  EXPECT_EQ(b[28], 0xD4);
  EXPECT_EQ(b[30], 0x04);
  EXPECT_EQ(b[33], 0x01);
  EXPECT_EQ(b[34], 0xFE);
  EXPECT_EQ(b[41], 0x7F);
  EXPECT_EQ(b[42], 1);
  EXPECT_EQ(b[43], 0xFF);
  EXPECT_EQ(b[75], 0xEE);
  EXPECT_EQ(b[78], 4);
  EXPECT_EQ(b[79], 9);
  EXPECT_EQ(b[80], 0x11);
  EXPECT_EQ(b[335], 0x22);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 336, b.begin() + 340), Hex("D0 98 65 CA"));
  EXPECT_EQ(b[355], 0x33);
  EXPECT_EQ(b[358], 0x44);
  EXPECT_EQ(b[359], 0x55);
  EXPECT_EQ(b[360], 0x66);
  EXPECT_EQ(b[375], 0x77);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 376, b.end()), Hex("C0 1D FE FF"));

  TZDBFixedArea back = TZDBFixedArea::Decode(b.data());
  EXPECT_EQ(back.Encode(), b);
  EXPECT_EQ(back.DBHeader.State, 0x7FFFFFFC);
  EXPECT_EQ(back.LastObjectID, -123456);
  EXPECT_TRUE(back.DBHeader.IsEncrypted());
  back.DBHeader.Encrypted = 1;  // any non-zero value reads as encrypted
  EXPECT_TRUE(back.DBHeader.IsEncrypted());
}

TEST(DatabaseFileLayoutTest, LayoutPlacesLockBytesAndPagesAtTheBase) {
  TZDBFixedAreaLayout at0 = TZDBFixedAreaLayout::For(0);
  EXPECT_EQ(at0.CryptoHeader, 76);
  EXPECT_EQ(at0.LockedBytes, 356);
  EXPECT_EQ(at0.FSMByte(), 358);
  EXPECT_EQ(at0.TablesByte(), 359);
  EXPECT_EQ(at0.DBHeaderByte(), 360);
  EXPECT_EQ(at0.LastObjectIDByte(), 376);
  EXPECT_EQ(at0.FirstPage, 380);
  TZDBFixedAreaLayout inside = TZDBFixedAreaLayout::For(12345);
  EXPECT_EQ(inside.DBHeaderByte(), 12345 + 360);
  EXPECT_EQ(inside.TablesByte(), 12345 + 359);
  EXPECT_EQ(inside.LastObjectIDByte(), 12345 + 376);
  // Positions are 64-bit: page 2^31-1 of 64 KiB pages lies far past 4 GiB.
  EXPECT_EQ(inside.PagePosition(0x7FFFFFFF, 65535), 12345 + 380 + int64_t{0x7FFFFFFF} * 65535);
}

// --- Signature search ----------------------------------------------------------------------

// Filler that cannot contain the signature by accident ('Z' never occurs).
std::string Filler(size_t n) {
  std::string s(n, 'x');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 25);
  return s;
}

std::string FixedAreaBytes() {
  TZDBFixedArea a = TZDBFixedArea::NewFile();
  a.DBHeader.PageSize = 4096;
  a.DBHeader.PageCountInExtent = 8;
  std::vector<uint8_t> b = a.Encode();
  return std::string(b.begin(), b.end());
}

class SignatureSearchTest : public ::testing::Test {
 protected:
  // Opens a file of `content`; returns FindSignature's result and offset (-1 untouched).
  std::pair<bool, int64_t> Find(const std::string& content) {
    std::string path = dir_.WriteFile("f" + std::to_string(count_++), content);
    TZDBDatabaseFile file;
    file.OpenFile(path, amReadOnly, smShareDenyNone);
    int64_t offset = -1;
    bool found = file.FindSignature(offset);
    if (found) {
      EXPECT_EQ(file.BaseOffset(), offset);
    }
    return {found, offset};
  }
  TestDir dir_;
  int count_ = 0;
};

TEST_F(SignatureSearchTest, FindsADatabaseAtZeroOrAppendedToAnotherFile) {
  EXPECT_EQ(Find(FixedAreaBytes()), std::make_pair(true, int64_t{0}));
  EXPECT_EQ(Find(Filler(12345) + FixedAreaBytes() + Filler(5000)),
            std::make_pair(true, int64_t{12345}));
  EXPECT_EQ(Find(""), std::make_pair(false, int64_t{-1}));
  EXPECT_EQ(Find(Filler(30000)), std::make_pair(false, int64_t{-1}));
  // The first qualifying position in file order wins.
  EXPECT_EQ(Find(Filler(100) + FixedAreaBytes() + Filler(20000) + FixedAreaBytes()),
            std::make_pair(true, int64_t{100}));
}

TEST_F(SignatureSearchTest, FindsSignaturesAcrossEveryWindowBorder) {
  // Windows are 10000 bytes and overlap by 17, so they start at 0, 9983, 19966, ...; every
  // placement of the 18 checked bytes around those borders must be found, including a
  // signature whose header-size bytes are the first bytes of the next window, and one that
  // ends the file.
  const std::string sig = std::string(kZDBSignature) + std::string("\x4C\x00", 2);
  for (int64_t border : {int64_t{10000}, int64_t{19983}}) {
    for (int64_t p = border - 20; p <= border + 2; ++p) {
      SCOPED_TRACE(p);
      EXPECT_EQ(Find(Filler(p) + sig + Filler(100)), std::make_pair(true, p));
    }
  }
  EXPECT_EQ(Find(Filler(9984) + sig), std::make_pair(true, int64_t{9984}));
  EXPECT_EQ(Find(Filler(25000) + sig), std::make_pair(true, int64_t{25000}));
  // A signature cut short by the end of the file does not qualify.
  EXPECT_EQ(Find(Filler(9984) + sig.substr(0, 17)), std::make_pair(false, int64_t{-1}));
}

TEST_F(SignatureSearchTest, HeaderSizeOtherThan76IsSkipped) {
  std::string bad = FixedAreaBytes();
  bad[16] = 77;
  EXPECT_EQ(Find(bad + Filler(5000) + FixedAreaBytes()), std::make_pair(true, int64_t{5380}));
  EXPECT_EQ(Find(bad + Filler(5000)), std::make_pair(false, int64_t{-1}));
  // The signature text alone, or with a size of 76 in the wrong byte order, is not enough.
  std::string swapped = FixedAreaBytes();
  swapped[16] = 0;
  swapped[17] = 76;
  EXPECT_EQ(Find(Filler(10) + swapped), std::make_pair(false, int64_t{-1}));
}

TEST_F(SignatureSearchTest, FilePositionIsRestoredAlsoAfterAnError) {
  std::string path = dir_.WriteFile("pos", Filler(12345) + FixedAreaBytes());
  FaultInjectionEnv env;
  TZDBDatabaseFile file(&env);
  file.OpenFile(path, amReadOnly, smShareDenyNone);
  file.SetPosition(777);
  int64_t offset = 0;
  ASSERT_TRUE(file.FindSignature(offset));
  EXPECT_EQ(offset, 12345);
  EXPECT_EQ(file.GetPosition(), 777);
  EXPECT_EQ(file.Layout().DBHeaderByte(), 12345 + 360);

  // Every read fails from the second one on: the search stops with an error, position kept.
  env.AddRule(FaultRule::Fail(FaultOp::kRead, EIO, /*skip=*/1, /*times=*/-1));
  file.SetPosition(55);
  EXPECT_EQ(NativeErrorOf([&] { file.FindSignature(offset); }), 30375);
  EXPECT_EQ(file.GetPosition(), 55);
}

// --- Bad input -----------------------------------------------------------------------------

TEST(DatabaseFileBadInputTest, TooShortFileRaisesItsOwnCode) {
  TestDir dir;
  for (size_t size : {size_t{0}, size_t{10}, size_t{76}, size_t{379}}) {
    SCOPED_TRACE(size);
    std::string path = dir.WriteFile("short", FixedAreaBytes().substr(0, size));
    TZDBDatabaseFile file;
    file.OpenFile(path, amReadOnly, smShareDenyNone);
    EXPECT_EQ(NativeErrorOf([&] { file.ReadFixedArea(0); }), 30368);
  }
  std::string path = dir.WriteFile("short2", Filler(100) + FixedAreaBytes().substr(0, 300));
  TZDBDatabaseFile file;
  file.OpenFile(path, amReadOnly, smShareDenyNone);
  try {
    file.ReadFixedArea(100);
    FAIL() << "no exception";
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.Message(), "Database file '" + path +
                               "' is too short: 400 bytes, a database at offset 100 needs at "
                               "least 380 - Native error: 30368");
  }
  EXPECT_EQ(NativeErrorOf([&] { file.ReadFixedArea(-1); }), 30368);
  EXPECT_EQ(NativeErrorOf([&] { file.ReadFixedArea(INT64_MAX); }), 30368);
}

TEST(DatabaseFileBadInputTest, GarbageFixedAreaRaisesItsOwnCode) {
  TestDir dir;
  auto check = [&](const std::string& content, int64_t base) {
    std::string path = dir.WriteFile("g", content);
    TZDBDatabaseFile file;
    file.OpenFile(path, amReadOnly, smShareDenyNone);
    return NativeErrorOf([&] { file.ValidateFixedArea(file.ReadFixedArea(base), base); });
  };
  EXPECT_EQ(check(FixedAreaBytes() + Filler(4096), 0), 0);  // a sound new file passes

  struct Damage {
    const char* what;
    std::function<void(TZDBFixedArea&)> apply;
  };
  const Damage damages[] = {
      {"signature", [](TZDBFixedArea& a) { a.DBHeader.Signature[3] = '1'; }},
      {"header size", [](TZDBFixedArea& a) { a.DBHeader.HeaderSize = 80; }},
      {"version", [](TZDBFixedArea& a) { a.DBHeader.Version = std::nan(""); }},
      {"page size 0", [](TZDBFixedArea& a) { a.DBHeader.PageSize = 0; }},
      {"page size 40", [](TZDBFixedArea& a) { a.DBHeader.PageSize = 40; }},
      {"extent 0", [](TZDBFixedArea& a) { a.DBHeader.PageCountInExtent = 0; }},
      {"page count", [](TZDBFixedArea& a) { a.DBHeader.TotalPageCount = -5; }},
      {"last used", [](TZDBFixedArea& a) { a.DBHeader.LastUsedPageNo = -2; }},
      {"crypto size", [](TZDBFixedArea& a) { a.CryptoHeader.CryptoHeaderSize = 0; }},
      {"cipher",
       [](TZDBFixedArea& a) {
         a.DBHeader.Encrypted = 0xFF;
         a.CryptoHeader.CryptoAlgorithm = 8;
       }},
      {"locked size", [](TZDBFixedArea& a) { a.LockedBytes.LockedByteSize = -300; }},
      {"locked size past end", [](TZDBFixedArea& a) { a.LockedBytes.LockedByteSize = 30000; }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    TZDBFixedArea a = TZDBFixedArea::NewFile();
    a.DBHeader.PageSize = 4096;
    a.DBHeader.PageCountInExtent = 8;
    d.apply(a);
    std::vector<uint8_t> b = a.Encode();
    EXPECT_EQ(check(Filler(50) + std::string(b.begin(), b.end()) + Filler(100), 50), 30369);
  }

  // Random bytes never crash the reader and are refused.
  std::mt19937 rng(7);
  for (int i = 0; i < 50; ++i) {
    std::string junk(400 + rng() % 2000, '\0');
    for (char& c : junk) c = static_cast<char>(rng());
    EXPECT_EQ(check(junk, 0), 30369);
  }
}

}  // namespace
}  // namespace veltra
