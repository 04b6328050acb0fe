// A wait for the database header byte that ends in "Database is locked" names the process that
// holds the byte, so that a user can find who keeps everyone else waiting.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/os/timing.h"
#include "storage/disk_fixture.h"

namespace veltra {
namespace {

using namespace test_support;

TEST(LockHolderTest, AFailedWaitForTheHeaderLockNamesItsHolder) {
  ScopedTimingScale fast(0.0001);
  TestDir dir;
  const std::string path = dir.Path("db.zdb");
  CreateDatabase(path)->CloseDatabase();
  OpenResult r;
  r.multi_user = true;
  auto pm = OpenDatabase(path, r);
  AddFilledPage(*pm, 0, ptTableRecord, 7);
  // Another handle of the file holds the header byte (locked-bytes block at 356, byte 4).
  FileOpenOptions o;
  o.access = FileAccess::kReadWrite;
  std::unique_ptr<File> other;
  ASSERT_TRUE(Env::Default()->OpenFile(path, o, &other).IsOk());
  bool granted = false;
  ASSERT_TRUE(other->Lock(360, 1, &granted).IsOk());
  ASSERT_TRUE(granted);
  const std::string named =
      "Database is locked (held by process " + std::to_string(::getpid()) + ")";
  // A single attempt (the page count) and a wait (a commit, which also gives pages back).
  try {
    pm->GetPageCount();
    ADD_FAILURE() << "the page count did not need the header lock";
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.NativeError(), 20236);
    EXPECT_NE(e.Message().find(named), std::string::npos) << e.Message();
  }
  try {
    pm->ApplyChanges(0);
    ADD_FAILURE() << "the commit did not wait for the header lock";
  } catch (const EZDBException& e) {
    EXPECT_NE(e.Message().find(named), std::string::npos) << e.Message();
  }
  other.reset();  // the pages the transaction took go back under the header lock
  pm->CancelChanges(0);
}

}  // namespace
}  // namespace veltra
