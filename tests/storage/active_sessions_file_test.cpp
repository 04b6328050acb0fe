// The sessions file: identifiers from the first free byte, the limit on sessions, single-user
// processes holding every byte, the file lock that must be had before the bytes are scanned,
// and the same between real processes (a killed process frees its identifier).
#include "engine/storage/active_sessions_file.h"

#include <gtest/gtest.h>

#include <map>

#include "storage/locks_fixture.h"

namespace veltra {
namespace {

using namespace test_support;

class SessionsFileTest : public ::testing::Test {
 protected:
  void Make(int32_t max_sessions) { pages = CreateLocksDatabase(path, max_sessions); }
  // A process's view: its own handle of the database and the sessions file.
  struct Process {
    std::unique_ptr<TZDBDiskPageManager> pm;
    std::unique_ptr<TZDBActiveSessionsFile> sessions;
    TZDBActiveSessionsFile* operator->() { return sessions.get(); }
  };
  Process Open(bool multi_user, Env* env = nullptr) {
    Process p{OpenShared(path, multi_user, false, env), nullptr};
    p.sessions = std::make_unique<TZDBActiveSessionsFile>(p.pm.get());
    p.sessions->OpenFile(pages.sessions);
    return p;
  }
  // The sessions file's bytes as another handle sees them.
  std::unique_ptr<TZDBInternalDBDirectAccessFile> Bytes(TZDBDiskPageManager* pm) {
    auto f = std::make_unique<TZDBInternalDBDirectAccessFile>(pm, ptActiveSessionList);
    f->OpenFile(pages.sessions);
    return f;
  }

  TestDir dir;
  std::string path = dir.Path("db.zdb");
  LocksDatabasePages pages;
};

TEST_F(SessionsFileTest, MultiUserSessionsTakeTheFirstFreeByte) {
  Make(3);
  Process a = Open(true), b = Open(true);
  EXPECT_EQ(a->MaxSessionCount(), 3);
  EXPECT_EQ(a->MultiUserConnect(), 0);
  EXPECT_EQ(b->MultiUserConnect(), 1);
  EXPECT_EQ(a->MultiUserConnect(), 2);  // two sessions of one process: two bytes
  EXPECT_EQ(ErrorCodeOf([&] { b->MultiUserConnect(); }), 20094);
  EXPECT_EQ(ErrorCodeOf([&] { a->MultiUserDisconnect(1); }), 20095);  // b's byte
  a->MultiUserDisconnect(0);
  EXPECT_EQ(b->MultiUserConnect(), 0);

  // A database not opened multi-user has session 0 and never touches the bytes.
  Process single = Open(false);
  ASSERT_FALSE(single.pm->MultiUser());
  EXPECT_EQ(single->MultiUserConnect(), 0);
  single->MultiUserDisconnect(0);
  EXPECT_TRUE(Bytes(single.pm.get())->IsByteLocked(0));  // still b's
}

TEST_F(SessionsFileTest, SingleUserProcessHoldsEveryByte) {
  Make(4);
  Process a = Open(false), b = Open(false), m = Open(true);
  EXPECT_TRUE(a->SingleUserConnect());
  EXPECT_FALSE(b->SingleUserConnect());  // b opens read-only
  EXPECT_EQ(ErrorCodeOf([&] { m->MultiUserConnect(); }), 20094);
  a->SingleUserDisconnect();
  EXPECT_EQ(m->MultiUserConnect(), 0);
  EXPECT_FALSE(b->SingleUserConnect());                   // a multi-user session is connected
  EXPECT_FALSE(Bytes(b.pm.get())->IsRegionLocked(1, 3));  // the refused connect kept nothing
  m->MultiUserDisconnect(0);
  EXPECT_TRUE(b->SingleUserConnect());
  EXPECT_TRUE(Bytes(a.pm.get())->IsRegionLocked(0, 4));
  b->SingleUserDisconnect();
  EXPECT_FALSE(Bytes(a.pm.get())->IsRegionLocked(0, 4));
}

// A single-user process takes the bytes with one lock per page of the file: over several
// pages, one byte held elsewhere on the last page refuses the whole lock and leaves no page's
// part held (also when the lock is tried without looking first); once free, every byte of
// every page is held, and a disconnect frees them.
TEST_F(SessionsFileTest, SingleUserBytesOverSeveralPagesAreAllOrNothing) {
  Make(9000);  // three pages of 4 KB
  Process a = Open(false), other = Open(true);
  auto held = Bytes(other.pm.get());
  ASSERT_GE(held->FilePages().size(), 3u);
  ASSERT_TRUE(held->LockByte(8990));
  EXPECT_FALSE(a->SingleUserConnect());
  EXPECT_FALSE(held->IsRegionLocked(0, 8990));
  EXPECT_FALSE(Bytes(a.pm.get())->LockRegion(0, 9000));
  EXPECT_FALSE(held->IsRegionLocked(0, 8990));
  ASSERT_TRUE(held->UnlockByte(8990));
  EXPECT_TRUE(a->SingleUserConnect());
  for (int32_t byte : {0, 4000, 4100, 8200, 8999}) EXPECT_TRUE(held->IsByteLocked(byte)) << byte;
  EXPECT_FALSE(held->LockByte(5000));
  a->SingleUserDisconnect();
  EXPECT_FALSE(held->IsRegionLocked(0, 9000));
}

TEST_F(SessionsFileTest, BytesAreNotScannedWithoutTheFileLock) {
  Make(3);
  CountingSleepEnv env;
  Process a = Open(true, &env), single = Open(false, &env), other = Open(true);
  const int32_t id = a->MultiUserConnect();
  auto holder = Bytes(other.pm.get());
  ASSERT_TRUE(holder->LockFile());  // a process stuck while holding the file lock

  env.Reset();
  EXPECT_EQ(ErrorCodeOf([&] { a->MultiUserConnect(); }), 20239);
  EXPECT_EQ(env.SleptMS(), 4500 * 20);         // after waiting 90 seconds
  EXPECT_FALSE(holder->IsRegionLocked(1, 2));  // no byte taken
  EXPECT_EQ(ErrorCodeOf([&] { single->SingleUserConnect(); }), 20228);
  // Giving a byte back needs no protection: the session's byte is released anyway.
  a->MultiUserDisconnect(id);
  EXPECT_FALSE(holder->IsByteLocked(id));

  ASSERT_TRUE(holder->UnlockFile());
  EXPECT_EQ(a->MultiUserConnect(), 0);
}

TEST_F(SessionsFileTest, CreateChecksTheSessionCount) {
  auto pm = CreateDatabase(path);
  TZDBActiveSessionsFile sessions(pm.get());
  EXPECT_EQ(ErrorCodeOf([&] { sessions.CreateFile(0); }), 20207);
  EXPECT_EQ(ErrorCodeOf([&] { sessions.CreateFile(TZDBActiveSessionsFile::kMaxSessionCount + 1); }),
            20207);
  EXPECT_FALSE(sessions.IsOpened());
  const int32_t start = sessions.CreateFile(500);
  EXPECT_EQ(sessions.StartPageNo(), start);
  EXPECT_EQ(sessions.MaxSessionCount(), 500);
  sessions.CloseFile();
  EXPECT_FALSE(sessions.IsOpened());
}

// The session counts of the sessions and table-locks files come from the stored size, which a
// damaged file may have wrong: opening checks them as creating does and leaves the file closed.
TEST_F(SessionsFileTest, OpenChecksTheStoredSessionCounts) {
  auto pm = CreateDatabase(path);
  struct Case {
    uint16_t type;
    int32_t size;
    int code;  // 0: opens with size (div 12 for a locks file) sessions
  };
  const Case cases[] = {
      {ptActiveSessionList, 0, 20207},
      {ptActiveSessionList, TZDBActiveSessionsFile::kMaxSessionCount + 1, 20207},
      {ptActiveSessionList, 3, 0},
      {ptTableLocks, 0, 20251},
      {ptTableLocks, 13, 20251},
      {ptTableLocks, 12 * (TZDBTableLocksFile::kMaxSessionCount + 1), 20251},
      {ptTableLocks, 24, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " of " + std::to_string(c.size) + " bytes");
    TZDBInternalDBDirectAccessFile raw(pm.get(), c.type);
    raw.CreateFile(c.size);
    pm->ApplyChanges(kEngineSessionID);
    if (c.type == ptActiveSessionList) {
      TZDBActiveSessionsFile f(pm.get());
      EXPECT_EQ(ErrorCodeOf([&] { f.OpenFile(raw.StartPageNo()); }), c.code);
      EXPECT_EQ(f.IsOpened(), c.code == 0);
      EXPECT_EQ(f.MaxSessionCount(), c.code == 0 ? c.size : 0);
    } else {
      TZDBTableLocksFile f(pm.get());
      EXPECT_EQ(ErrorCodeOf([&] { f.OpenFile(raw.StartPageNo()); }), c.code);
      EXPECT_EQ(f.IsOpened(), c.code == 0);
      EXPECT_EQ(f.MaxSessionCount(), c.code == 0 ? c.size / 12 : 0);
    }
  }
}

TEST(SessionsProcesses, AKilledProcessFreesItsIdentifier) {
  TestDir dir;
  const std::string path = dir.Path("db.zdb");
  const LocksDatabasePages pages = CreateLocksDatabase(path, 3);
  std::map<std::string, std::unique_ptr<LocksWorker>> by_id;
  for (int i = 0; i < 3; ++i) {
    auto worker = StartLocksWorker();
    ASSERT_TRUE(worker);
    ASSERT_EQ(worker->Call("open " + path + " 1"), "ok 0 1");
    ASSERT_EQ(worker->Call("sessions " + std::to_string(pages.sessions)), "ok 3");
    by_id[worker->Call("connect")] = std::move(worker);
  }
  ASSERT_EQ(by_id.size(), 3u);
  EXPECT_TRUE(by_id.count("id 0") && by_id.count("id 1") && by_id.count("id 2"));

  auto pm = OpenShared(path);
  TZDBActiveSessionsFile sessions(pm.get());
  sessions.OpenFile(pages.sessions);
  EXPECT_EQ(ErrorCodeOf([&] { sessions.MultiUserConnect(); }), 20094);
  EXPECT_EQ(by_id["id 2"]->Call("single"), "false");  // a single-user request is refused too

  // The process of identifier 1 dies without disconnecting.
  EXPECT_EQ(by_id["id 2"]->Call("disconnect 1"), "err 20095");  // not its byte
  by_id["id 1"]->Kill();
  EXPECT_EQ(sessions.MultiUserConnect(), 1);
}

TEST(SessionsProcesses, SingleUserAndMultiUserProcessesExcludeEachOther) {
  TestDir dir;
  const std::string path = dir.Path("db.zdb");
  const LocksDatabasePages pages = CreateLocksDatabase(path, 4);
  const std::string open_sessions = "sessions " + std::to_string(pages.sessions);
  {
    // A multi-user process is connected: a single-user process opens read-only.
    auto multi = StartLocksWorker();
    ASSERT_TRUE(multi);
    ASSERT_EQ(multi->Call("open " + path + " 1"), "ok 0 1");
    ASSERT_EQ(multi->Call(open_sessions), "ok 4");
    ASSERT_EQ(multi->Call("connect"), "id 0");
    auto pm = OpenShared(path, false);
    TZDBActiveSessionsFile sessions(pm.get());
    sessions.OpenFile(pages.sessions);
    EXPECT_FALSE(sessions.SingleUserConnect());
  }
  {
    // A single-user process holds every byte: no multi-user session can connect until it
    // ends.
    auto single = StartLocksWorker();
    ASSERT_TRUE(single);
    ASSERT_EQ(single->Call("open " + path + " 0"), "ok 0 0");
    ASSERT_EQ(single->Call(open_sessions), "ok 4");
    ASSERT_EQ(single->Call("single"), "true");
    auto pm = OpenShared(path);
    TZDBActiveSessionsFile sessions(pm.get());
    sessions.OpenFile(pages.sessions);
    EXPECT_EQ(ErrorCodeOf([&] { sessions.MultiUserConnect(); }), 20094);
    single->Kill();
    EXPECT_EQ(sessions.MultiUserConnect(), 0);
  }
}

}  // namespace
}  // namespace veltra
