// TZDBTableLockWait: one table-lock request of a session that may take many attempts (a retry
// loop of its caller, or of the lock manager). While it lasts, every failed attempt announces
// on the table's wait bytes how long the session has waited, in classes that double with the
// time; a session that asks for a kind which would keep a longer waiter out lets that waiter go
// first (TZDBDatabaseTableLockManager::LockTable). So waiters are served in the order they came,
// across threads and processes, and a session that has just given a lock back cannot take it
// again ahead of those that waited for it. Owned by the caller for its whole retry loop, used by
// one thread; its destructor withdraws the announcement. Raises nothing.
//
// A commit's wait (ForCommit) is announced in the top class from its first failed attempt: a
// commit already holds the table's exclusive-intent lock, so it is the only writer the table
// can have, and it waits for nothing but the readers of the moment. Every session that only
// reads the table lets it go first, so busy readers cannot keep it out for longer than their
// reads in progress take; they wait for one commit at a time, never a stream of them.
#pragma once

#include <cstdint>

namespace veltra {

class TZDBDatabaseTableLockManager;

class TZDBTableLockWait {
 public:
  // Wait classes: class 0 below kClassUnitMS of waiting, then one class more for every
  // doubling of the time waited (ticks of the timing scale), up to kClassCount - 1.
  static constexpr int kClassCount = 16;
  static constexpr int64_t kClassUnitMS = 20;

  TZDBTableLockWait() = default;
  explicit TZDBTableLockWait(bool ForCommit) : FForCommit(ForCommit) {}
  ~TZDBTableLockWait() { End(); }
  TZDBTableLockWait(const TZDBTableLockWait&) = delete;
  TZDBTableLockWait& operator=(const TZDBTableLockWait&) = delete;

  // Withdraws the announcement and forgets the start: the object can serve a new request.
  void End();
  // The class of a wait that has lasted `elapsed_ms`.
  static int ClassOf(int64_t elapsed_ms);

 private:
  friend class TZDBDatabaseTableLockManager;

  TZDBDatabaseTableLockManager* LManager = nullptr;  // set while a byte is announced
  int64_t FStartTick = -1;                           // first attempt; -1 before it
  int64_t FAnnouncedOffset = -1;                     // wait byte held; -1 none
  bool FForCommit = false;                           // announced in the top class
};

}  // namespace veltra
