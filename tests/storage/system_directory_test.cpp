// The system directory: created at page 2 of a new database, entries found by file kind after
// closing and opening the database, and a directory that cannot start at page 2.
#include "engine/storage/system_directory.h"

#include <gtest/gtest.h>

#include "storage/internal_file_fixture.h"

namespace veltra {
namespace {

using namespace test_support;

using SystemDirectoryTest = InternalFileTest;

TEST_F(SystemDirectoryTest, EntriesAreFoundByKindAfterReopen) {
  Create(4096);
  {
    TZDBSystemDirectory dir(pm.get());
    dir.CreateDirectory();
    EXPECT_EQ(dir.Handle().StartPageNo(), 2);
    dir.CreateFile(dbftActiveSessionsList, 3);
    dir.CreateFile(dbftTablesList, 4);
    dir.CreateFile(dbftTablesList, 9);  // a later entry of the same kind is not the one found
    dir.SaveDirectory();
    pm->ApplyChanges(kEngineSessionID);
  }
  Reopen();
  TZDBSystemDirectory dir(pm.get());
  dir.LoadDirectory();
  ASSERT_EQ(dir.FileList().size(), 3u);
  EXPECT_EQ(dir.GetFileFirstPageNo(dbftActiveSessionsList), 3);
  EXPECT_EQ(dir.GetFileFirstPageNo(dbftTablesList), 4);
  EXPECT_EQ(dir.GetFileFirstPageNo(dbftUnknown), -1);
  // Stored as 5-byte items, uncompressed, in a page of type 4.
  const std::string b = FileBytes();
  const int64_t page = PageOffset(2);
  EXPECT_EQ(U16At(b, page + 8), ptFileSystemDirectory);
  EXPECT_EQ(I32At(b, page + 41), 15);
  EXPECT_EQ(ByteAt(b, page + 49), 0);
  EXPECT_EQ(ByteAt(b, page + 50), dbftActiveSessionsList);
  EXPECT_EQ(I32At(b, page + 51), 3);
  EXPECT_EQ(ByteAt(b, page + 55), dbftTablesList);
  EXPECT_EQ(I32At(b, page + 56), 4);
}

TEST_F(SystemDirectoryTest, ADirectorySaidToBeCompressedIsRefused) {
  Create(4096);
  {
    TZDBSystemDirectory dir(pm.get());
    dir.CreateDirectory();
    dir.CreateFile(dbftTablesList, 3);
    dir.SaveDirectory();
    pm->ApplyChanges(kEngineSessionID);
  }
  Close();
  // bzip2 content of 2 GB: nothing bounds what it may expand to, so nothing may be sized by it.
  const uint8_t patch[] = {0xF0, 0xFF, 0xFF, 0x7F, acaBZIP};
  Patch(PageOffset(2) + 40 + 5, patch, sizeof patch);
  Reopen();
  TZDBSystemDirectory dir(pm.get());
  EXPECT_EQ(ErrorCodeOf([&] { dir.LoadDirectory(); }), 30449);
}

TEST_F(SystemDirectoryTest, ManyEntriesCrossPages) {
  Create(256);
  {
    TZDBSystemDirectory dir(pm.get());
    dir.CreateDirectory();
    for (int i = 0; i < 300; ++i) dir.CreateFile(static_cast<TZDBDBFileType>(i % 3), 1000 + i);
    dir.SaveDirectory();
    pm->ApplyChanges(kEngineSessionID);
    EXPECT_GT(Chain(2).size(), 5u);
  }
  Reopen();
  TZDBSystemDirectory dir(pm.get());
  dir.LoadDirectory();
  ASSERT_EQ(dir.FileList().size(), 300u);
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(dir.FileList()[i],
              (TZDBSystemDirectoryListItem{static_cast<uint8_t>(i % 3), 1000 + i}));
  }
}

TEST_F(SystemDirectoryTest, DirectoryNotAtPageTwoRaisesAndGivesItsPageBack) {
  Create(4096);
  const int32_t taken = AddFilledPage(*pm, kEngineSessionID, ptTableRecord, 1);
  ASSERT_EQ(taken, 2);
  TZDBSystemDirectory dir(pm.get());
  try {
    dir.CreateDirectory();
    FAIL() << "no error";
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.NativeError(), 30392);
    EXPECT_NE(e.Message().find("SystemDirectoryPageNo=3. Real PageNo=2."), std::string::npos)
        << e.Message();
  }
  EXPECT_FALSE(dir.Handle().IsOpened());
  pm->ApplyChanges(kEngineSessionID);
  EXPECT_TRUE(PageInUse(2));
  EXPECT_FALSE(PageInUse(3));
}

TEST_F(SystemDirectoryTest, LoadingAFileThatIsNotADirectoryRaises) {
  Create(4096);
  AddFilledPage(*pm, kEngineSessionID, ptTableRecord, 1);
  pm->ApplyChanges(kEngineSessionID);
  // The page as cached after writing, and as read from the file.
  TZDBSystemDirectory dir(pm.get());
  EXPECT_EQ(ErrorCodeOf([&] { dir.LoadDirectory(); }), 30359);
  Reopen();
  TZDBSystemDirectory reopened(pm.get());
  EXPECT_EQ(ErrorCodeOf([&] { reopened.LoadDirectory(); }), 20153);
}

}  // namespace
}  // namespace veltra
