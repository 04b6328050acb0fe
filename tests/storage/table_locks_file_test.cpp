// Table locks files: where each session's lock and record bytes lie, what another session's
// bytes allow, record slots, and the errors of a closed file and of foreign session numbers.
#include "engine/storage/table_locks_file.h"

#include <gtest/gtest.h>

#include "platform/os/fault_injection_env.h"
#include "storage/locks_fixture.h"

namespace veltra {
namespace {

using namespace test_support;

constexpr int32_t kSessions = 4;

// Two page managers are opened on the same database. `locks` works through a, and `raw` reads the
// same pages through b, so every byte-lock check is made from a handle other than the one that
// took the lock.
class TableLocksFileTest : public ::testing::Test {
 protected:
  // The database holds two locks files, locks_a and locks_b. Every fixture handle opens locks_a;
  // only the deletion test touches locks_b.
  void SetUp() override {
    pages = CreateLocksDatabase(path, kSessions);
    a = OpenShared(path);
    b = OpenShared(path);
    locks = std::make_unique<TZDBTableLocksFile>(a.get());
    locks->OpenFile(pages.locks_a);
    raw = std::make_unique<TZDBInternalDBDirectAccessFile>(b.get(), ptTableLocks);
    raw->OpenFile(pages.locks_a);
  }
  // Whether exactly the content byte `position` of the 48 is locked (seen from b's handle).
  bool OnlyByteLocked(int32_t position) {
    // Besides the byte itself, [0, position) and (position, 48) must both be free. For position 0
    // the lower region has length 0, and for 47 the upper one does.
    return raw->IsByteLocked(position) && !raw->IsRegionLocked(0, position) &&
           !raw->IsRegionLocked(position + 1, kSessions * 12 - position - 1);
  }

  TestDir dir;
  std::string path = dir.Path("db.zdb");
  LocksDatabasePages pages;
  std::unique_ptr<TZDBDiskPageManager> a, b;
  std::unique_ptr<TZDBTableLocksFile> locks;
  std::unique_ptr<TZDBInternalDBDirectAccessFile> raw;
};

TEST_F(TableLocksFileTest, EachSessionAndKindHasItsByte) {
  EXPECT_EQ(locks->MaxSessionCount(), kSessions);
  EXPECT_EQ(raw->GetSize(), 48);
  struct Case {
    int32_t session;
    TZDBLockType kind;
    int32_t position;
  };
  // Each position is the kind's row times the session count plus the session. For example, ltS for
  // session 1 is 1 × 4 + 1 = 5, and ltRW for session 3 is 4 × 4 + 3 = 19.
  const Case cases[] = {{0, ltIS, 0},    {3, ltIS, 3},    {1, ltS, 5},
                        {2, ltSIRW, 10}, {0, ltXIRW, 12}, {3, ltRW, 19}};
  for (const Case& c : cases) {
    ASSERT_TRUE(locks->LockTable(c.session, c.kind)) << c.position;
    EXPECT_TRUE(OnlyByteLocked(c.position)) << c.position;
    EXPECT_FALSE(locks->LockTable(c.session, c.kind));  // held already
    EXPECT_TRUE(locks->UnlockTable(c.session, c.kind));
    // Unlocking gives back the one byte, so the whole 48-byte region is free again before the next
    // case starts.
    EXPECT_FALSE(raw->IsRegionLocked(0, 48));
    EXPECT_FALSE(locks->UnlockTable(c.session, c.kind));  // not held any more
  }
  // The exclusive kind has no byte: its physical form is the file lock.
  EXPECT_FALSE(locks->LockTable(1, ltX));
  EXPECT_FALSE(locks->UnlockTable(1, ltX));
  EXPECT_FALSE(locks->IsTableLockedByAnyOtherSession(1, ltX));
  EXPECT_FALSE(raw->IsRegionLocked(0, 48));
  // The file lock is seen from b's page manager as byte 0 of the first page locked, and it keeps
  // b's direct-access handle from taking the file lock as well.
  ASSERT_TRUE(locks->LockFile());
  EXPECT_TRUE(b->IsPageByteLocked(pages.locks_a, 0));
  EXPECT_FALSE(raw->LockFile());
  EXPECT_TRUE(locks->UnlockFile());

  // A record lock: byte 5 N + s, and the record in the slot at 6 N + 6 s.
  ASSERT_TRUE(locks->LockRecord(2, {0x01020304, 0x0506}));
  // Session 2's record byte lies in row 5: 5 × 4 + 2 = 22.
  EXPECT_TRUE(OnlyByteLocked(22));
  uint8_t slot[6];
  // The six-byte slots follow the 24 bytes of rows, so session 2's slot starts at 6 × 4 + 6 × 2 =
  // 36.
  raw->ReadBuffer(slot, 6, 36);
  // The page number 0x01020304 is stored as four bytes, lowest first, followed by the item 0x0506
  // as two bytes, lowest first.
  const uint8_t expected[6] = {0x04, 0x03, 0x02, 0x01, 0x06, 0x05};
  EXPECT_EQ(std::memcmp(slot, expected, 6), 0);
  EXPECT_TRUE(locks->UnlockRecord(2, {0x01020304, 0x0506}));
  EXPECT_FALSE(raw->IsRegionLocked(0, 48));

  // Another handle finds the same geometry.
  TZDBTableLocksFile other(b.get());
  other.OpenFile(pages.locks_a);
  EXPECT_EQ(other.MaxSessionCount(), kSessions);
  EXPECT_EQ(other.StartPageNo(), pages.locks_a);
}

TEST_F(TableLocksFileTest, OtherSessionsBytesDecideWhatIsAllowed) {
  TZDBTableLocksFile other(b.get());
  other.OpenFile(pages.locks_a);
  // Session 1 (through b) holds kind H; session 0 (through a) asks for kind R.
  for (int held = ltIS; held <= ltU; ++held) {
    // Each held kind from ltIS to ltU is taken by session 1 through b and released at the end of
    // its pass, so only one foreign byte is held at any time.
    const auto h = static_cast<TZDBLockType>(held);
    ASSERT_TRUE(other.LockTable(1, h));
    EXPECT_FALSE(locks->IsTableLockedByAnyOtherSession(1, h));  // its own byte
    EXPECT_TRUE(locks->IsTableLockedByAnyOtherSession(0, h));
    EXPECT_TRUE(locks->IsTableLockedByAnyOtherSession(3, h));
    for (int requested = ltIS; requested <= ltX; ++requested) {
      const auto r = static_cast<TZDBLockType>(requested);
      // Session 0 is allowed kind r exactly when ZDBLockCompatible pairs h with r. Session 1 only
      // finds its own byte, which never blocks it.
      EXPECT_EQ(locks->IsTableLockAllowed(0, r, false), ZDBLockCompatible(h, r))
          << ZDBLockTypeName(h) << " held, " << ZDBLockTypeName(r) << " requested";
      EXPECT_TRUE(locks->IsTableLockAllowed(1, r, false));  // nobody else holds anything
    }
    // With the last argument true, session 0's request for ltXIRW is refused only while session 1
    // holds ltXIRW or ltRW.
    EXPECT_EQ(locks->IsTableLockAllowed(0, ltXIRW, true), h != ltXIRW && h != ltRW)
        << ZDBLockTypeName(h);
    ASSERT_TRUE(other.UnlockTable(1, h));
  }
  // Bytes below and above the asking session both count.
  ASSERT_TRUE(other.LockTable(0, ltS));
  // Session 0's byte lies below session 3's, and session 3's lies above session 0's, so the scan
  // covers both sides of the asking session.
  EXPECT_TRUE(locks->IsTableLockedByAnyOtherSession(3, ltS));
  ASSERT_TRUE(other.UnlockTable(0, ltS));
  ASSERT_TRUE(other.LockTable(3, ltS));
  EXPECT_TRUE(locks->IsTableLockedByAnyOtherSession(0, ltS));
  EXPECT_FALSE(locks->IsTableLockedByAnyOtherSession(3, ltS));
}

TEST_F(TableLocksFileTest, RecordsLockedByOtherSessionsAreFoundByTheirSlot) {
  TZDBTableLocksFile other(b.get());
  other.OpenFile(pages.locks_a);
  const TZDBPageItemID record{7, 3};
  EXPECT_FALSE(locks->IsRecordLockedByAnyOtherSession(0, record));
  ASSERT_TRUE(other.LockRecord(1, record));
  // A second record for the same session is refused while its record byte is held, since each
  // session has one byte and one slot.
  EXPECT_FALSE(other.LockRecord(1, {9, 9}));  // one record byte per session
  EXPECT_TRUE(locks->IsRecordLockedByAnyOtherSession(0, record));
  EXPECT_TRUE(locks->IsRecordLockedByAnyOtherSession(3, record));
  EXPECT_FALSE(locks->IsRecordLockedByAnyOtherSession(1, record));  // its own
  EXPECT_FALSE(locks->IsRecordLockedByAnyOtherSession(0, {7, 4}));
  EXPECT_FALSE(locks->IsRecordLockedByAnyOtherSession(0, {8, 3}));
  ASSERT_TRUE(locks->LockRecord(2, {8, 3}));
  EXPECT_TRUE(other.IsRecordLockedByAnyOtherSession(1, {8, 3}));
  // Unlocking frees the byte but leaves the slot's bytes as they were, so the lookup below shows
  // that a slot alone does not count as locked.
  ASSERT_TRUE(other.UnlockRecord(1, record));
  // The slot still names the record, but its byte is free: not locked.
  EXPECT_FALSE(locks->IsRecordLockedByAnyOtherSession(0, record));
}

// `closed` was never opened, and each call is expected to raise its own code. The session numbers
// -2, -1 and 4 (kSessions) fall outside 0..3 and are passed to the open `locks`.
TEST_F(TableLocksFileTest, ClosedFilesAndForeignSessionNumbersRaise) {
  TZDBTableLocksFile closed(a.get());
  const TZDBPageItemID r{1, 1};
  struct Case {
    const char* what;
    std::function<void()> call;
    int code;
  };
  const Case cases[] = {
      {"StartPageNo", [&] { closed.StartPageNo(); }, 10483},
      {"LockTable", [&] { closed.LockTable(0, ltS); }, 10489},
      {"UnlockTable", [&] { closed.UnlockTable(0, ltS); }, 10494},
      {"IsTableLocked", [&] { closed.IsTableLockedByAnyOtherSession(0, ltS); }, 10490},
      {"IsTableLockAllowed", [&] { closed.IsTableLockAllowed(0, ltS, false); }, 10490},
      {"LockRecord", [&] { closed.LockRecord(0, r); }, 10491},
      {"UnlockRecord", [&] { closed.UnlockRecord(0, r); }, 10492},
      {"IsRecordLocked", [&] { closed.IsRecordLockedByAnyOtherSession(0, r); }, 10493},
      {"LockFile", [&] { closed.LockFile(); }, 20156},
      {"LockTable session N", [&] { locks->LockTable(kSessions, ltS); }, 20200},
      {"LockTable session -1", [&] { locks->LockTable(-1, ltIS); }, 20200},
      {"UnlockTable session N", [&] { locks->UnlockTable(kSessions, ltS); }, 10484},
      {"IsTableLocked session N", [&] { locks->IsTableLockedByAnyOtherSession(kSessions, ltS); },
       10485},
      {"LockRecord session N", [&] { locks->LockRecord(kSessions, r); }, 10486},
      {"UnlockRecord session -2", [&] { locks->UnlockRecord(-2, r); }, 10487},
      {"IsRecordLocked session N", [&] { locks->IsRecordLockedByAnyOtherSession(kSessions, r); },
       10488},
      {"CreateFile for no session", [&] { closed.CreateFile(0); }, 20251},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorCodeOf(c.call), c.code) << c.what;
  // None of the failed calls, including those with foreign session numbers on the open `locks`,
  // left any byte locked.
  EXPECT_FALSE(raw->IsRegionLocked(0, 48));
}

TEST_F(TableLocksFileTest, ARecordByteWhoseSlotCannotBeWrittenIsGivenBack) {
  FaultInjectionEnv env;
  auto c = OpenShared(path, true, false, &env);
  TZDBTableLocksFile failing(c.get());
  failing.OpenFile(pages.locks_a);
  // From here every write through c's env fails with EIO, so LockRecord cannot write session 1's
  // slot after taking its byte.
  env.AddRule(FaultRule::Fail(FaultOp::kWrite, EIO, 0, -1));
  EXPECT_EQ(ErrorCodeOf([&] { failing.LockRecord(1, {5, 5}); }), 10475);
  env.ClearRules();
  // The byte taken before the failed write has been given back, so the retry below on the same
  // session and record succeeds once writes work again.
  EXPECT_FALSE(raw->IsRegionLocked(0, 48));
  EXPECT_TRUE(failing.LockRecord(1, {5, 5}));
}

// Every page manager and locks object from SetUp is dropped before the database is opened again
// for the deletion.
TEST_F(TableLocksFileTest, DeletingFreesThePages) {
  a.reset();
  b.reset();
  raw.reset();
  locks.reset();
  auto pm = OpenShared(path, false);
  TZDBTableLocksFile file(pm.get());
  file.OpenFile(pages.locks_b);
  file.DeleteFile();
  EXPECT_FALSE(file.IsOpened());
  // Changes are applied before the free-space map is read. Afterwards the deleted file's start
  // page reads as unused, while locks_a's stays in use.
  pm->ApplyChanges(kEngineSessionID);
  EXPECT_FALSE(pm->FreeSpaceManager()->GetPageUsageFromPFS(pages.locks_b));
  EXPECT_TRUE(pm->FreeSpaceManager()->GetPageUsageFromPFS(pages.locks_a));
}

}  // namespace
}  // namespace veltra
