// Multi-user caching: the per-session table bookkeeping, and cached pages checked against
// the file unless the session holds a table lock under which they were validated.
#include <gtest/gtest.h>

#include "engine/storage/disk_table_pages_cache_manager.h"
#include "storage/disk_fixture.h"

namespace veltra {
namespace {

using namespace test_support;

TEST(DiskTablePagesCache, WorkTableStateNeedsALockAndALoadedState) {
  TZDBDiskTablePagesCacheManager m;
  int32_t table = 0, state = 0;
  EXPECT_FALSE(m.GetWorkTableState(1, table, state));  // no table pushed
  m.BeginWorkWithTable(1, 7);
  EXPECT_FALSE(m.GetWorkTableState(1, table, state));  // no lock
  m.TableIsSLocked(1, 7);
  EXPECT_FALSE(m.GetWorkTableState(1, table, state));  // state not loaded
  m.SetIsMostUpdatedLoaded(1, 7, 100);
  m.SetIsMostUpdatedLoaded(1, 7, 200);  // only the first call after a reset counts
  ASSERT_TRUE(m.GetWorkTableState(1, table, state));
  EXPECT_EQ(table, 7);
  EXPECT_EQ(state, 100);
  EXPECT_FALSE(m.GetWorkTableState(2, table, state));  // other sessions know nothing
  m.TableIsRWLocked(1, 7);
  m.TableIsSUnlocked(1, 7);
  EXPECT_TRUE(m.GetIsMostUpdatedLoaded(1, 7));  // still locked read-write
  m.TableIsRWUnlocked(1, 7);
  EXPECT_FALSE(m.GetIsMostUpdatedLoaded(1, 7));  // all locks gone: reset
  EXPECT_FALSE(m.GetWorkTableState(1, table, state));
  // The work stack: the last pushed table answers.
  m.TableIsSLocked(kEngineSessionID, 3);
  m.SetIsMostUpdatedLoaded(kEngineSessionID, 3, 33);
  m.BeginWorkWithTable(kEngineSessionID, 3);
  m.BeginWorkWithTable(kEngineSessionID, 4);
  EXPECT_FALSE(m.GetWorkTableState(kEngineSessionID, table, state));
  m.EndWorkWithTable(kEngineSessionID, 4);
  ASSERT_TRUE(m.GetWorkTableState(kEngineSessionID, table, state));
  EXPECT_EQ(table, 3);
  EXPECT_EQ(state, 33);
  EXPECT_EQ(ErrorCodeOf([&] { m.TableIsSLocked(-3, 1); }), 20186);
}

TEST(MultiUserCache, CachedPagesFollowTheFileUnlessValidatedUnderATableLock) {
  TestDir dir;
  const std::string path = dir.Path("db.zdb");
  int32_t no;
  {
    auto pm = CreateDatabase(path);
    no = AddFilledPage(*pm, 0, ptTableRecord, 1);
    pm->ApplyChanges(0);
  }
  OpenResult ra, rb;
  ra.multi_user = rb.multi_user = true;
  auto a = OpenDatabase(path, ra);
  auto b = OpenDatabase(path, rb);
  ASSERT_TRUE(ra.multi_user && rb.multi_user);
  EXPECT_EQ(PageByte(*a, no), 1);  // cached in a

  FillPage(*b, 0, no, 2);
  b->ApplyChanges(0);
  // Without a table lock a's cached copy is checked against the file's state stamp.
  EXPECT_EQ(PageByte(*a, no), 2);

  // Under a table lock with its state loaded, the page validated under that state is used
  // as cached.
  auto& cache = a->TablePagesCacheManager();
  cache.TableIsSLocked(0, 9);
  cache.SetIsMostUpdatedLoaded(0, 9, 555);
  cache.BeginWorkWithTable(0, 9);
  EXPECT_EQ(PageByte(*a, no), 2);  // read, and stamped with state 555
  FillPage(*b, 0, no, 3);
  b->ApplyChanges(0);
  EXPECT_EQ(PageByte(*a, no), 2);  // the lock's promise: nothing changed under it
  cache.EndWorkWithTable(0, 9);
  cache.TableIsSUnlocked(0, 9);
  EXPECT_EQ(PageByte(*a, no), 3);
  // The same state of another table vouches for nothing: table states count per table, and
  // the other process may have given the page to a new table (a restructure, a drop and a
  // create).
  cache.TableIsSLocked(0, 9);
  cache.SetIsMostUpdatedLoaded(0, 9, 555);
  cache.BeginWorkWithTable(0, 9);
  EXPECT_EQ(PageByte(*a, no), 3);  // stamped with table 9, state 555
  cache.EndWorkWithTable(0, 9);
  cache.TableIsSUnlocked(0, 9);
  FillPage(*b, 0, no, 4);
  b->ApplyChanges(0);
  cache.TableIsSLocked(0, 10);
  cache.SetIsMostUpdatedLoaded(0, 10, 555);
  cache.BeginWorkWithTable(0, 10);
  EXPECT_EQ(PageByte(*a, no), 4);
  cache.EndWorkWithTable(0, 10);
  cache.TableIsSUnlocked(0, 10);
  // A page freed by the other process keeps its freed stamp in the cache.
  b->RemovePage(0, no);
  b->ApplyChanges(0);
  {
    TZDBPageHolder page(a.get(), a->GetPage(0, no));
    EXPECT_EQ(page->State(), 0x7FFFFFFF);
  }
  EXPECT_EQ(a->InternalReadPageState(no), 0x7FFFFFFF);
  // A single-user manager never asks the file for a page's stamp.
  a.reset();
  b.reset();
  OpenResult rc;
  auto c = OpenDatabase(path, rc);
  EXPECT_EQ(c->InternalReadPageState(no), 0);
}

}  // namespace
}  // namespace veltra
