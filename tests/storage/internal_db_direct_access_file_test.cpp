// Direct internal files on real database files: content positions mapped onto the chain,
// plain pages in an encrypted database, byte locks seen through another handle, and damaged
// chains and headers that raise instead of looping or reading outside the file.
#include "engine/storage/internal_db_direct_access_file.h"

#include <gtest/gtest.h>

#include "storage/internal_file_fixture.h"

namespace veltra {
namespace {

using namespace test_support;

using DirectFileTest = InternalFileTest;

// Creates a direct file of `size` bytes, applies the engine's session; returns its start page.
int32_t NewDirectFile(TZDBDiskPageManager& pm, int32_t size, uint16_t type = ptTableLocks) {
  TZDBInternalDBDirectAccessFile f(&pm, type);
  f.CreateFile(size);
  pm.ApplyChanges(kEngineSessionID);
  return f.StartPageNo();
}

TEST_F(DirectFileTest, OnePageFileAddressesTheWholePageButWritesStopAtItsSize) {
  Create(4096);
  const int32_t start = NewDirectFile(*pm, 500);
  Reopen();
  TZDBInternalDBDirectAccessFile f(pm.get(), ptTableLocks);
  f.OpenFile(start);
  EXPECT_EQ(f.FileSize(), 4046);
  EXPECT_EQ(f.GetSize(), 500);
  const uint8_t one = 0x42;
  f.WriteBuffer(&one, 1, 499);
  EXPECT_EQ(ErrorCodeOf([&] { f.WriteBuffer(&one, 1, 500); }), 20158);
  EXPECT_EQ(ErrorCodeOf([&] { f.WriteBuffer(&one, -1, 0); }), 20158);
  uint8_t back = 0;
  EXPECT_EQ(f.ReadBuffer(&back, 1, 499), 1);
  EXPECT_EQ(back, 0x42);
  // A fresh file's bytes are zero.
  EXPECT_EQ(f.ReadBuffer(&back, 1, 0), 1);
  EXPECT_EQ(back, 0);
}

TEST_F(DirectFileTest, PositionsCrossPagesAndSurviveReopen) {
  Create(4096);
  const int32_t start = NewDirectFile(*pm, 10000);
  TZDBInternalDBDirectAccessFile f(pm.get(), ptTableLocks);
  f.OpenFile(start);
  ASSERT_EQ(f.FilePages().size(), 3u);
  EXPECT_EQ(f.FileSize(), 10000);
  const auto data = TestContent(10000, false);
  f.WriteBuffer(data.data(), 3000, 0);
  f.WriteBuffer(data.data() + 3000, 7000, 3000);  // crosses both page boundaries
  const auto pages = f.FilePages();
  Reopen();
  TZDBInternalDBDirectAccessFile g(pm.get(), ptTableLocks);
  // Content position 4046 is at offset 40 of the second page, 4045 at the last byte of the first.
  const std::string b = FileBytes();
  EXPECT_EQ(ByteAt(b, PageOffset(pages[1]) + 40), data[4046]);
  EXPECT_EQ(ByteAt(b, PageOffset(pages[0]) + 4095), data[4045]);
  EXPECT_EQ(ByteAt(b, PageOffset(pages[2]) + 40), data[8102]);
  g.OpenFile(start);
  std::vector<uint8_t> out(10000);
  EXPECT_EQ(g.ReadBuffer(out.data(), 10000, 0), 10000);
  EXPECT_EQ(out, data);
  std::vector<uint8_t> piece(100);
  EXPECT_EQ(g.ReadBuffer(piece.data(), 100, 4000), 100);
  EXPECT_TRUE(std::equal(piece.begin(), piece.end(), data.begin() + 4000));
  EXPECT_EQ(ErrorCodeOf([&] { g.ReadBuffer(piece.data(), 1, 10001); }), 20159);
  EXPECT_EQ(ErrorCodeOf([&] { g.ReadBuffer(piece.data(), 1, -1); }), 20159);
}

TEST_F(DirectFileTest, PagesArePlainInAnEncryptedDatabase) {
  Create(4096, {"segreto", craTwofish_256});
  const int32_t start = NewDirectFile(*pm, 64, ptActiveSessionList);
  TZDBInternalDBDirectAccessFile f(pm.get(), ptActiveSessionList);
  f.OpenFile(start);
  const std::string text = "visibile in chiaro";
  f.WriteBuffer(text.data(), static_cast<int32_t>(text.size()), 5);
  Reopen();
  const std::string b = FileBytes();
  EXPECT_EQ(ByteAt(b, PageOffset(start) + 20), 0);  // no cipher recorded
  EXPECT_EQ(I32At(b, PageOffset(start) + 41), 64);  // the size, readable raw
  EXPECT_EQ(Slice(b, PageOffset(start) + 40 + 10 + 5, static_cast<int64_t>(text.size())), text);
}

TEST_F(DirectFileTest, LocksAreSeenThroughAnotherHandle) {
  Create(4096);
  const int32_t start = NewDirectFile(*pm, 5000);
  Close();
  OpenResult r1, r2;
  r1.multi_user = r2.multi_user = true;
  auto pm1 = OpenDatabase(Path(), r1);
  auto pm2 = OpenDatabase(Path(), r2);
  TZDBInternalDBDirectAccessFile f1(pm1.get(), ptTableLocks), f2(pm2.get(), ptTableLocks);
  f1.OpenFile(start);
  f2.OpenFile(start);

  EXPECT_TRUE(f1.LockByte(3));
  EXPECT_TRUE(f2.IsByteLocked(3));
  EXPECT_TRUE(f1.IsByteLocked(3));  // also through the holder's own handle
  EXPECT_FALSE(f2.LockByte(3));
  EXPECT_FALSE(f2.IsByteLocked(4));
  EXPECT_TRUE(f2.LockByte(4));
  EXPECT_TRUE(f2.UnlockByte(4));
  EXPECT_TRUE(f1.UnlockByte(3));
  EXPECT_FALSE(f2.IsByteLocked(3));

  // The file lock is a byte of its own, not content byte 0.
  EXPECT_TRUE(f1.LockFile());
  EXPECT_FALSE(f2.LockFile());
  EXPECT_TRUE(f2.LockByte(0));
  EXPECT_TRUE(f2.UnlockByte(0));
  EXPECT_TRUE(f1.UnlockFile());
  EXPECT_TRUE(f2.LockFile());
  EXPECT_TRUE(f2.UnlockFile());

  // Regions over a page boundary are tested page part by page part.
  EXPECT_TRUE(f1.LockByte(4046));  // first byte of the second page
  EXPECT_TRUE(f2.IsRegionLocked(4000, 100));
  EXPECT_TRUE(f2.IsRegionLocked(4046, 1));
  EXPECT_FALSE(f2.IsRegionLocked(0, 4046));
  EXPECT_FALSE(f2.IsRegionLocked(4047, 900));
  EXPECT_FALSE(f2.IsRegionLocked(4046, 0));
  EXPECT_TRUE(f1.LockByte(4999));
  EXPECT_TRUE(f2.IsRegionLocked(4047, 953));
  EXPECT_TRUE(f1.UnlockByte(4046));
  EXPECT_TRUE(f1.UnlockByte(4999));
  EXPECT_FALSE(f2.IsRegionLocked(0, 5000));
}

TEST_F(DirectFileTest, ContractErrors) {
  Create(4096);
  TZDBInternalDBDirectAccessFile f(pm.get(), ptTableLocks);
  uint8_t b = 0;
  const std::pair<const char*, std::function<void()>> closed[] = {
      {"GetSize", [&] { f.GetSize(); }},
      {"DirectReadBuffer", [&] { f.ReadBuffer(&b, 1, 0); }},
      {"DirectWriteBuffer", [&] { f.WriteBuffer(&b, 1, 0); }},
      {"LockFile", [&] { f.LockFile(); }},
      {"UnlockFile", [&] { f.UnlockFile(); }},
      {"LockByte", [&] { f.LockByte(0); }},
      {"UnlockByte", [&] { f.UnlockByte(0); }},
      {"IsByteLocked", [&] { f.IsByteLocked(0); }},
      {"IsRegionLocked", [&] { f.IsRegionLocked(0, 1); }},
  };
  for (const auto& [name, call] : closed) {
    try {
      call();
      ADD_FAILURE() << name << " did not raise";
    } catch (const EZDBException& e) {
      EXPECT_EQ(e.NativeError(), 20156) << name;
      EXPECT_NE(e.Message().find(std::string("(") + name + ") on closed internal file"),
                std::string::npos)
          << e.Message();
    }
  }
  EXPECT_EQ(ErrorCodeOf([&] { f.CreateFile(-1); }), 20163);
  f.CreateFile(10);
  EXPECT_EQ(ErrorCodeOf([&] { f.CreateFile(10); }), 20157);
  pm->ApplyChanges(kEngineSessionID);
  // A transacted file's page is not a direct file.
  TZDBInternalDBDirectAccessFile wrong(pm.get(), ptActiveSessionList);
  EXPECT_EQ(ErrorCodeOf([&] { wrong.OpenFile(f.StartPageNo()); }), 20155);
  EXPECT_FALSE(wrong.IsOpened());
}

TEST_F(DirectFileTest, DeleteFileFreesEveryPage) {
  Create(512);
  const int32_t start = NewDirectFile(*pm, 2000);
  TZDBInternalDBDirectAccessFile f(pm.get(), ptTableLocks);
  f.OpenFile(start);
  const auto pages = f.FilePages();
  ASSERT_EQ(pages.size(), 5u);
  f.DeleteFile();
  EXPECT_FALSE(f.IsOpened());
  pm->ApplyChanges(kEngineSessionID);
  for (int32_t p : pages) EXPECT_FALSE(PageInUse(p)) << p;
}

// A database with a direct file of 2000 bytes on five 512-byte pages.
class DamagedDirectFileTest : public InternalFileTest {
 protected:
  void SetUp() override {
    Create(512);
    start = NewDirectFile(*pm, 2000);
    TZDBInternalDBDirectAccessFile f(pm.get(), ptTableLocks);
    f.OpenFile(start);
    pages = f.FilePages();
    ASSERT_EQ(pages.size(), 5u);
    Close();
  }
  int32_t start = -1;
  std::vector<int32_t> pages;
};

TEST_F(DamagedDirectFileTest, BadChainsRaiseOnOpenAndDelete) {
  struct Case {
    const char* what;
    int64_t offset;  // from the start of the page
    int32_t page_index;
    int32_t value;  // i32 written there; kToStart stands for the start page
    int open_code, delete_code;
  };
  constexpr int32_t kToStart = -100;
  const Case cases[] = {
      {"cycle back to the start", 10, 3, kToStart, 20302, 20302},
      {"link past the end of the file", 10, 1, 1 << 30, 20154, 20154},
      {"link to a map page", 10, 2, 1, 20154, 20154},
      {"chain ends early", 10, 2, -1, 30381, 0},
      {"cycle after the content", 10, 4, kToStart, 0, 20302},
      {"negative size", 41, 0, -5, 30398, 0},
      {"size beyond the file", 41, 0, 0x7FFFFFF0, 30398, 0},
      {"page of another kind in the chain", 8, 2, ptTableRecord, 20155, 20155},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const int32_t value = c.value == kToStart ? start : c.value;
    if (c.offset == 8) {
      uint8_t type[2] = {static_cast<uint8_t>(value), 0};
      Patch(PageOffset(pages[c.page_index]) + 8, type, 2);
    } else {
      PatchI32(PageOffset(pages[c.page_index]) + c.offset, value);
    }
    Reopen();
    TZDBInternalDBDirectAccessFile f(pm.get(), ptTableLocks);
    EXPECT_EQ(ErrorCodeOf([&] { f.OpenFile(start); }), c.open_code);
    EXPECT_EQ(ErrorCodeOf([&] { f.DeleteFile(start); }), c.delete_code);
    pm->ApplyChanges(kEngineSessionID);
    if (c.delete_code != 0) {
      for (int32_t p : pages) EXPECT_TRUE(PageInUse(p)) << p;
    }
    Close();
  }
}

}  // namespace
}  // namespace veltra
