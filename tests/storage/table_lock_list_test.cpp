// A session's lock list: counting, removal with and without counts, and which of its locks
// cover a request.
#include "engine/storage/table_lock_list.h"

#include <gtest/gtest.h>

#include "storage/error_code.h"

namespace veltra {
namespace {

using test_support::ErrorCodeOf;

TEST(TableLockList, CountsAndRemovesLocks) {
  TZDBTableLockList list;
  list.AddLock(ltIS, 10, true, false);
  list.AddLock(ltIS, 10, false, true);  // counted; the first flags stay
  list.AddLock(ltIS, 11, false, false);
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.Item(0).Count, 2);
  EXPECT_TRUE(list.Item(0).HasPhysicalLock);
  EXPECT_FALSE(list.Item(0).IsXIRWAfterSIRWAllowed);
  EXPECT_TRUE(list.LockExists(ltIS, 10, false));
  EXPECT_FALSE(list.LockExists(ltIS, 10, true));
  EXPECT_FALSE(list.LockExists(ltS, 10));

  bool physical = true;
  list.RemoveLock(ltIS, 10, physical, false);
  EXPECT_FALSE(physical);  // one count left
  EXPECT_EQ(list.Item(0).Count, 1);
  list.RemoveLock(ltIS, 10, physical, false);
  EXPECT_TRUE(physical);  // gone: its flag is reported
  EXPECT_EQ(ErrorCodeOf([&] { list.RemoveLock(ltIS, 10, physical, false); }), 20202);
  EXPECT_EQ(ErrorCodeOf([&] { list.CheckNoLocks(); }), 20201);

  list.AddLock(ltS, 11, true, false);
  list.AddLock(ltS, 11, true, false);
  list.AddLock(ltS, 11, true, false);
  const TZDBTableLockItem saved = list.Item(1);
  list.RemoveLock(ltS, 11, physical, true);  // every count at once
  EXPECT_TRUE(physical);
  EXPECT_FALSE(list.LockExists(ltS, 11));
  list.RestoreLock(1, saved);
  EXPECT_EQ(list.Item(1), saved);
}

TEST(TableLockList, StrongerAndWeakerLocks) {
  TZDBTableLockList list;
  list.AddLock(ltXIRW, 10, true, false);
  list.AddLock(ltU, 10, false, false, {4, 2});
  list.AddLock(ltS, 10, false, false);
  list.AddLock(ltRW, 20, true, false);
  struct Case {
    TZDBLockType requested;
    int32_t table;
    bool stronger;
  };
  const Case cases[] = {
      {ltSIRW, 10, true},   // ltXIRW covers it
      {ltS, 10, true},      // the same kind does not count, ltXIRW does
      {ltXIRW, 10, false},  // only itself
      {ltRW, 10, false},   {ltIS, 10, true},  {ltSIRW, 20, true},  // ltRW on the other table
      {ltXIRW, 20, false}, {ltIS, 30, false},                      // nothing on this table
  };
  for (const Case& c : cases) {
    EXPECT_EQ(list.StrongerLockExists(c.requested, c.table), c.stronger)
        << ZDBLockTypeName(c.requested) << " on " << c.table;
  }
  // A record lock never covers a table lock.
  TZDBTableLockList records;
  records.AddLock(ltU, 10, true, false, {1, 1});
  EXPECT_FALSE(records.StrongerLockExists(ltIS, 10));

  EXPECT_FALSE(list.IsWeakerNonPhysicalLock(0, ltX));  // physical
  EXPECT_TRUE(list.IsWeakerNonPhysicalLock(1, ltXIRW));
  EXPECT_TRUE(list.IsWeakerNonPhysicalLock(2, ltXIRW));
  EXPECT_FALSE(list.IsWeakerNonPhysicalLock(2, ltSIRW));  // ltSIRW does not cover ltS
  list.SetPhysicalLock(2);
  EXPECT_FALSE(list.IsWeakerNonPhysicalLock(2, ltXIRW));
  EXPECT_EQ(list.Item(1).RecordID, (TZDBPageItemID{4, 2}));
}

}  // namespace
}  // namespace veltra
