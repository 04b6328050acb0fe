// The disk page manager on real files: the bytes of a new database, page placement,
// checksums and encryption, opening checks, commit states and the raw region access.
#include "engine/storage/disk_page_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "engine/codecs/feedback_cipher.h"
#include "engine/core/block_crc32.h"
#include "platform/os/timing.h"
#include "storage/disk_fixture.h"

namespace veltra {
namespace {

using namespace test_support;

constexpr int64_t kFirstPage = 380;

class DiskPageManagerTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir.Path("db.zdb"); }
  std::string Bytes() const { return ReadWholeFile(Path()); }
  void Patch(int64_t offset, const std::string& bytes) {
    std::fstream f(Path(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.close();
    ResealFile(Path());
  }
  TestDir dir;
};

TEST_F(DiskPageManagerTest, NewFileHasTheFixedAreaAndNoPage) {
  CreateDatabase(Path(), {}, 4096, 8)->CloseDatabase();
  const std::string b = Bytes();
  ASSERT_EQ(b.size(), 380u);
  EXPECT_EQ(Slice(b, 0, 16), "ZDB0SINGLEFILEDB");
  EXPECT_EQ(I16At(b, 16), 76);
  EXPECT_EQ(F64At(b, 18), 7.8);
  EXPECT_EQ(U16At(b, 26), 4096);
  EXPECT_EQ(U16At(b, 28), 8);
  EXPECT_EQ(I32At(b, 30), 0);   // TotalPageCount
  EXPECT_EQ(I32At(b, 34), -1);  // LastUsedPageNo
  EXPECT_EQ(I32At(b, 38), 0);   // State
  EXPECT_EQ(ByteAt(b, 42), 2);  // WriteChangesState
  EXPECT_EQ(ByteAt(b, 43), 0);  // Encrypted
  // Crypto header: size 280 and nothing else without a password.
  EXPECT_EQ(I16At(b, 76), 280);
  EXPECT_EQ(Slice(b, 78, 278), std::string(278, '\0'));
  EXPECT_EQ(I16At(b, 356), 20);  // LockedByteSize
  EXPECT_EQ(I32At(b, 376), 0);   // LastObjectID
}

TEST_F(DiskPageManagerTest, CreationRefusesImpossibleGeometryAndCiphers) {
  TZDBDiskPageManager pm;
  EXPECT_EQ(ErrorCodeOf([&] { pm.CreateAndOpenDatabase(Path(), {}, 64, 8); }), 30515);
  EXPECT_EQ(ErrorCodeOf([&] { pm.CreateAndOpenDatabase(Path(), {}, 4096, 0); }), 30515);
  TZDBPassword bad{"pw", static_cast<TZDBCryptoAlgorithm>(8)};
  EXPECT_EQ(ErrorCodeOf([&] { pm.CreateAndOpenDatabase(Path(), bad, 4096, 8); }), 30519);
  EXPECT_FALSE(pm.IsOpened());
  // Nothing can be done with pages while no database is open.
  EXPECT_EQ(ErrorCodeOf([&] { pm.GetPage(0, 2); }), 30520);
  EXPECT_EQ(ErrorCodeOf([&] { pm.AddPage(0, ptTableRecord); }), 30520);
  EXPECT_EQ(ErrorCodeOf([&] { pm.RemovePage(0, 2); }), 30520);
}

TEST_F(DiskPageManagerTest, FirstPageIsTwoInASixPageFileWithItsMaps) {
  auto pm = CreateDatabase(Path());
  const int32_t no = AddFilledPage(*pm, 0, ptTableRecord, 0x5A);
  EXPECT_EQ(no, 2);
  pm->ApplyChanges(0);
  pm->CloseDatabase();
  const std::string b = Bytes();
  ASSERT_EQ(b.size(), 380u + 6 * 4096);
  EXPECT_EQ(I32At(b, 30), 6);  // TotalPageCount
  EXPECT_EQ(I32At(b, 34), 2);  // LastUsedPageNo
  EXPECT_EQ(I32At(b, 38), 1);  // State: one commit
  EXPECT_EQ(ByteAt(b, 42), 2);
  // Page 0: PFS page, pages 0, 1 and 2 in use.
  EXPECT_EQ(Slice(b, kFirstPage, 4), "ZDBP");
  EXPECT_EQ(U16At(b, kFirstPage + 8), ptPFS);
  EXPECT_EQ(ByteAt(b, kFirstPage + 40), 0x07);
  // Page 1: EAM page, extent 0 (pages 0..7) has free pages.
  EXPECT_EQ(U16At(b, kFirstPage + 4096 + 8), ptEAM);
  EXPECT_EQ(ByteAt(b, kFirstPage + 4096 + 40), 0x01);
  // Page 2: the data page, plain, with its header.
  const int64_t p2 = kFirstPage + 2 * 4096;
  EXPECT_EQ(Slice(b, p2, 4), "ZDBP");
  EXPECT_EQ(U16At(b, p2 + 8), ptTableRecord);
  EXPECT_EQ(I32At(b, p2 + 10), -1);  // NextPageNo
  EXPECT_EQ(ByteAt(b, p2 + 20), 0);  // not enciphered
  EXPECT_EQ(Slice(b, p2 + 40, 4056), std::string(4056, '\x5A'));
}

TEST_F(DiskPageManagerTest, CommitStatesAndRepairNeeded) {
  {
    auto pm = CreateDatabase(Path());
    AddFilledPage(*pm, 0, ptTableRecord, 1);
    pm->ApplyChanges(0);
    FillPage(*pm, 0, 2, 2);
    pm->ApplyChanges(0);
    pm->ApplyChanges(0);  // nothing to do: no header write
    EXPECT_EQ(pm->DBHeader().State, 2);
  }
  EXPECT_EQ(I32At(Bytes(), 38), 2);
  OpenResult r;
  {
    auto pm = OpenDatabase(Path(), r);
    EXPECT_FALSE(r.repair_needed);
    EXPECT_FALSE(r.read_only);
    EXPECT_EQ(PageByte(*pm, 2), 2);
  }
  Patch(42, std::string(1, '\x01'));  // a commit was interrupted
  {
    auto pm = OpenDatabase(Path(), r);
    EXPECT_TRUE(r.repair_needed);
    // A later commit keeps the evidence.
    FillPage(*pm, 0, 2, 3);
    pm->ApplyChanges(0);
  }
  EXPECT_EQ(ByteAt(Bytes(), 42), 1);
  EXPECT_EQ(I32At(Bytes(), 38), 3);
}

TEST_F(DiskPageManagerTest, OpeningChecksTheFile) {
  CreateDatabase(Path())->CloseDatabase();
  OpenResult r;
  Patch(76, std::string("\x19\x01", 2));  // crypto header size 281
  EXPECT_EQ(ErrorCodeOf([&] { OpenDatabase(Path(), r); }), 20237);
  Patch(76, std::string("\x18\x01", 2));
  EXPECT_EQ(ErrorCodeOf([&] { OpenDatabase(Path(), r); }), 0);
  Patch(26, std::string("\x00\x00", 2));  // page size 0
  EXPECT_EQ(ErrorCodeOf([&] { OpenDatabase(Path(), r); }), 20237);
  Patch(26, std::string("\x00\x10", 2));
  Patch(34, std::string("\x05\x00\x00\x00", 4));  // last used page beyond the page count
  EXPECT_EQ(ErrorCodeOf([&] { OpenDatabase(Path(), r); }), 20237);
  Patch(34, std::string("\xFF\xFF\xFF\xFF", 4));
  Patch(0, "XDB0");
  try {
    OpenDatabase(Path(), r);
    FAIL();
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.NativeError(), 10470);
    EXPECT_EQ(e.Message(),
              "Invalid file format. Found signature: 'XDB0SINGLEFILEDB', expected: "
              "'ZDB0SINGLEFILEDB' - Native error: 10470");
  }
  auto open = std::make_unique<TZDBDiskPageManager>();
  Patch(0, "ZDB0");
  bool ro = false, repair = false, mu = false;
  open->OpenDatabase(Path(), {}, ro, repair, false, mu);
  EXPECT_EQ(ErrorCodeOf([&] { open->OpenDatabase(Path(), {}, ro, repair, false, mu); }), 10462);
  EXPECT_EQ(ErrorCodeOf([&] { open->CreateAndOpenDatabase(Path(), {}, 4096, 8); }), 10461);
}

TEST_F(DiskPageManagerTest, DatabaseInsideALargerFile) {
  {
    auto pm = CreateDatabase(Path());
    AddFilledPage(*pm, 0, ptTableRecord, 0x33);
    pm->ApplyChanges(0);
  }
  const std::string db = Bytes();
  const std::string prefix(12345, 'p');
  const std::string outer = dir.WriteFile("outer.bin", prefix + db);
  OpenResult r;
  auto pm = OpenDatabase(outer, r);
  EXPECT_EQ(pm->OffsetToDBHeader(), 12345);
  EXPECT_EQ(pm->OffsetToFirstPage(), 12345 + 380);
  EXPECT_EQ(PageByte(*pm, 2), 0x33);
  // The header lock lies at base + 360, where another user of the file looks for it.
  ASSERT_TRUE(pm->LockDBHeader());
  TZDBDatabaseFile other;
  other.OpenFile(outer, amReadOnly, smShareDenyNone);
  EXPECT_TRUE(other.IsByteLocked(12345 + 360));
  EXPECT_FALSE(other.IsByteLocked(360));
  pm->UnlockDBHeader();
  EXPECT_FALSE(other.IsByteLocked(12345 + 360));
  // Commits work in place.
  FillPage(*pm, 0, 2, 0x44);
  pm->ApplyChanges(0);
  pm->CloseDatabase();
  const std::string after = ReadWholeFile(outer);
  EXPECT_EQ(Slice(after, 0, 12345), prefix);
  EXPECT_EQ(ByteAt(after, 12345 + kFirstPage + 2 * 4096 + 40), 0x44);
}

TEST_F(DiskPageManagerTest, MapPagesAreRefusedAndBadPositionsRaise) {
  auto pm = CreateDatabase(Path());
  AddFilledPage(*pm, 0, ptTableRecord, 1);
  pm->ApplyChanges(0);
  EXPECT_EQ(ErrorCodeOf([&] { pm->GetPage(0, 0); }), 30434);
  EXPECT_EQ(ErrorCodeOf([&] { pm->RemovePage(0, 1); }), 30434);
  EXPECT_EQ(ErrorCodeOf([&] { pm->PagePosition(-1); }), 10471);
  EXPECT_EQ(ErrorCodeOf([&] { pm->GetPage(0, -5); }), 10471);
  uint8_t buf[16];
  EXPECT_EQ(ErrorCodeOf([&] { pm->ReadPageRegion(buf, 2, 4090, 7); }), 10476);
  EXPECT_EQ(ErrorCodeOf([&] { pm->WritePageRegion(buf, 2, 4095, 2); }), 10477);
  // Raw access bypasses the cache.
  std::memcpy(buf, "raw!", 4);
  pm->WritePageRegion(buf, 2, 100, 4);
  uint8_t back[4] = {};
  pm->ReadPageRegion(back, 2, 100, 4);
  EXPECT_EQ(std::memcmp(back, "raw!", 4), 0);
  pm->CloseDatabase();
  EXPECT_EQ(Slice(Bytes(), kFirstPage + 2 * 4096 + 100, 4), "raw!");
}

TEST_F(DiskPageManagerTest, PageStateAdvancesWithoutOverflow) {
  const std::pair<int32_t, int32_t> cases[] = {
      {0, 1},          {41, 42},        {0x7FFFFFFB, 0x7FFFFFFC},
      {0x7FFFFFFC, 0}, {0x7FFFFFFD, 0}, {0x7FFFFFFE, 0},
      {0x7FFFFFFF, 0}, {-1, 0},         {INT32_MIN, 0}};
  for (auto [from, to] : cases) {
    EXPECT_EQ(TZDBDiskPageManager::NextPageState(from), to) << from;
  }
  // Written pages carry the advanced state.
  auto pm = CreateDatabase(Path());
  int32_t no;
  {
    TZDBPageHolder page(pm.get(), pm->AddPage(0, ptTableRecord));
    no = page->PageNo();
    page->SetState(0x7FFFFFFF);  // as a freed page read back would have
  }
  pm->ApplyChanges(0);
  pm->CloseDatabase();
  EXPECT_EQ(I32At(Bytes(), kFirstPage + no * 4096 + 4), 0);
}

TEST_F(DiskPageManagerTest, ReadOnlyFileIssuesIdsWithoutWriting) {
  {
    auto pm = CreateDatabase(Path());
    EXPECT_EQ(pm->GetNextObjectID(1, 0), 1);
    EXPECT_EQ(pm->GetNextObjectID(1, 0), 2);
  }
  std::filesystem::permissions(
      Path(), std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  OpenResult r;
  r.multi_user = true;
  auto pm = OpenDatabase(Path(), r);
  EXPECT_TRUE(r.read_only);
  EXPECT_FALSE(r.multi_user);
  const int32_t id = pm->GetNextObjectID(1, 0);
  EXPECT_GE(id, 3);
  EXPECT_LE(id, 3 + 9999);
  pm->CloseDatabase();
  EXPECT_EQ(I32At(Bytes(), 376), 2);
}

TEST_F(DiskPageManagerTest, ApplyWritesRemovesAndFreesPages) {
  auto pm = CreateDatabase(Path());
  const int32_t a = AddFilledPage(*pm, 0, ptTableRecord, 1);
  const int32_t b = AddFilledPage(*pm, 0, ptTableRecord, 2);
  pm->ApplyChanges(0);
  EXPECT_TRUE(pm->FreeSpaceManager()->GetPageUsageFromPFS(a));
  pm->RemovePage(0, a);
  pm->ApplyChanges(0);
  EXPECT_FALSE(pm->FreeSpaceManager()->GetPageUsageFromPFS(a));
  EXPECT_TRUE(pm->FreeSpaceManager()->GetPageUsageFromPFS(b));
  // The freed page is marked on disk and its number is handed out again.
  uint8_t state[4];
  pm->ReadPageRegion(state, a, 4, 4);
  EXPECT_EQ(LoadI32(state), 0x7FFFFFFF);
  EXPECT_EQ(AddFilledPage(*pm, 0, ptTableRecord, 3), a);
  // Cancelling returns the new page to the map.
  pm->CancelChanges(0);
  EXPECT_FALSE(pm->FreeSpaceManager()->GetPageUsageFromPFS(a));
}

// A session's new pages come from a reserve taken a batch at a time: they are the numbers single
// allocations give, another session never gets one of them, and those the session did not use
// are free again, in the file, once its changes are applied or dropped.
TEST_F(DiskPageManagerTest, ReservedPagesGoBackWhenTheSessionsChangesEnd) {
  auto pm = CreateDatabase(Path());
  auto used = [](TZDBDiskPageManager& m) {
    TZDBDatabaseFreeSpaceManager& fsm = *m.FreeSpaceManager();
    std::set<int32_t> u;
    for (int32_t p = 0; p < fsm.TotalPageCount(); ++p)
      if (!fsm.IsMapPage(p) && fsm.GetPageUsageFromPFS(p)) u.insert(p);
    return u;
  };
  // Four pages: batches of 1, 2 and 4, so three wait in the reserve.
  std::vector<int32_t> mine;
  for (uint8_t i = 0; i < 4; ++i) mine.push_back(AddFilledPage(*pm, 0, ptTableRecord, i));
  for (size_t i = 0; i < mine.size(); ++i) EXPECT_EQ(mine[i], mine[0] + static_cast<int32_t>(i));
  const int32_t other = AddFilledPage(*pm, 1, ptTableRecord, 9);
  EXPECT_EQ(other, mine.back() + 4);
  EXPECT_EQ(used(*pm).size(), 4u + 3u + 1u);

  pm->ApplyChanges(0);
  std::set<int32_t> expected(mine.begin(), mine.end());
  expected.insert(other);
  EXPECT_EQ(used(*pm), expected);
  pm->CancelChanges(1);
  expected.erase(other);
  EXPECT_EQ(used(*pm), expected);
  // The numbers given back are handed out again, lowest first, and go back with a cancel.
  EXPECT_EQ(AddFilledPage(*pm, 0, ptTableRecord, 5), mine.back() + 1);
  pm->CancelChanges(0);
  EXPECT_EQ(used(*pm), expected);
  pm.reset();
  OpenResult r;
  auto again = OpenDatabase(Path(), r);
  EXPECT_EQ(used(*again), expected);
}

}  // namespace
}  // namespace veltra

namespace veltra {
namespace {

using namespace test_support;

// Another handle holding the header lock: every operation that needs it gives up with its own
// code (after the full retry loop, made short by the timing scale).
TEST(DiskPageManagerLocks, HeldHeaderLockIsReportedByEachOperation) {
  ScopedTimingScale fast(0.001);
  TestDir dir;
  const std::string path = dir.Path("db.zdb");
  {
    auto pm = CreateDatabase(path);
    AddFilledPage(*pm, 0, ptTableRecord, 1);
    pm->ApplyChanges(0);
  }
  OpenResult r;
  r.multi_user = true;
  auto pm = OpenDatabase(path, r);
  FillPage(*pm, 0, 2, 5);
  TZDBDatabaseFile other;
  other.OpenFile(path, amReadWrite, smShareDenyNone);
  ASSERT_TRUE(other.LockByte(360, 1));
  EXPECT_EQ(ErrorCodeOf([&] { pm->GetPageCount(); }), 20236);
  EXPECT_EQ(ErrorCodeOf([&] { pm->AddPage(0, ptTableRecord); }), 20231);
  EXPECT_EQ(ErrorCodeOf([&] { pm->ApplyChanges(0); }), 20213);
  EXPECT_EQ(ErrorCodeOf([&] { pm->TruncateDatabase(); }), 30518);
  OpenResult r2;
  r2.multi_user = true;
  EXPECT_EQ(ErrorCodeOf([&] { OpenDatabase(path, r2); }), 20230);
  ASSERT_TRUE(other.LockByte(376, 1));  // the object counter
  EXPECT_EQ(ErrorCodeOf([&] { pm->GetNextObjectID(1, 0); }), 30401);
  other.UnlockByte(376, 1);
  other.UnlockByte(360, 1);
  // Released: the commit goes through and the change is there.
  pm->ApplyChanges(0);
  EXPECT_EQ(pm->GetPageCount(), 6);
  EXPECT_EQ(pm->GetNextObjectID(1, 0), 1);
}

TEST(DiskPageManagerFile, FileShorterThanItsHeaderNeedsRepair) {
  TestDir dir;
  const std::string path = dir.Path("db.zdb");
  {
    auto pm = CreateDatabase(path);
    AddFilledPage(*pm, 0, ptTableRecord, 1);
    pm->ApplyChanges(0);
  }
  OpenResult r;
  OpenDatabase(path, r);
  EXPECT_FALSE(r.repair_needed);
  std::filesystem::resize_file(path, 380 + 5 * 4096);
  OpenDatabase(path, r);
  EXPECT_TRUE(r.repair_needed);
}

}  // namespace
}  // namespace veltra
