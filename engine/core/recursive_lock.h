// TZDBRecursiveLock: a recursive mutex that knows its owner and how many levels the owner
// holds, so that a thread about to sleep (waiting for another process or another thread) can
// release every level it holds and take them all back afterwards. Anyone may lock and unlock
// it like a std::recursive_mutex; ReleaseAll and Reacquire are for the owner only, and code
// that calls them must re-check afterwards whatever the lock guards, since other threads may
// have changed it meanwhile. Raises nothing.
//
// VELTRA_ASSERT_LOCK_HELD(held) checks, where a function starts, the lock its contract says the
// caller holds (`held` is a condition such as `FCSect.HeldByThisThread()`). It is active in
// debug builds and in builds that define VELTRA_CHECK_LOCKS (the sanitizer build does) and
// compiles to nothing otherwise, so that release builds pay nothing; the condition must have
// no effect of its own. A failed check is a caller's fault: it names the condition, file and
// line on standard error and aborts.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#if !defined(NDEBUG) || defined(VELTRA_CHECK_LOCKS)
#define VELTRA_ASSERT_LOCK_HELD(held) \
  ((held) ? static_cast<void>(0) : ::veltra::ZDBLockNotHeld(#held, __FILE__, __LINE__))
#else
#define VELTRA_ASSERT_LOCK_HELD(held) static_cast<void>(0)
#endif

namespace veltra {

// Reports a lock a function expected its caller to hold, and aborts.
[[noreturn]] void ZDBLockNotHeld(const char* condition, const char* file, int line);

class TZDBRecursiveLock {
 public:
  TZDBRecursiveLock() = default;
  TZDBRecursiveLock(const TZDBRecursiveLock&) = delete;
  TZDBRecursiveLock& operator=(const TZDBRecursiveLock&) = delete;

  // The levels below the outermost only count, inline: a table operation nests several.
  void lock() {
    if (FOwner.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
      ++FDepth;
      return;
    }
    LockOutermost();
  }
  void unlock() {
    if (--FDepth > 0) return;
    UnlockOutermost();
  }
  bool try_lock();
  bool HeldByThisThread() const;
  // Releases every level the calling thread holds and answers how many (0 when it holds none).
  int ReleaseAll();
  // Takes the lock again `depth` levels deep (as ReleaseAll answered).
  void Reacquire(int depth);

 private:
  void LockOutermost();
  void UnlockOutermost();

  // The mutex is taken once by the outermost level; deeper levels of the owner only count,
  // which keeps nested locking (a table lock inside a database lock inside a cursor step)
  // free of atomic read-modify-write operations. Only the owner ever stores its own id in
  // FOwner, so a thread that reads its own id there is the owner.
  std::mutex FMutex;
  std::atomic<std::thread::id> FOwner{};
  int FDepth = 0;  // read and written by the owner only
};

// Releases every level the calling thread holds of a lock for a scope (a sleep) and takes
// them back when the scope ends, also by an exception. A null lock is ignored.
class TZDBReleasedLock {
 public:
  explicit TZDBReleasedLock(TZDBRecursiveLock* Lock)
      : LLock(Lock), FDepth(Lock != nullptr ? Lock->ReleaseAll() : 0) {}
  ~TZDBReleasedLock() {
    if (LLock != nullptr) LLock->Reacquire(FDepth);
  }
  TZDBReleasedLock(const TZDBReleasedLock&) = delete;
  TZDBReleasedLock& operator=(const TZDBReleasedLock&) = delete;

 private:
  TZDBRecursiveLock* LLock;
  int FDepth;
};

}  // namespace veltra
