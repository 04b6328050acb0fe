// TZDBDiskPageManager: the page manager of a database stored in a file. It creates and opens
// the file, checks its header and password, places pages in the file, reads and writes them
// with checksums and optional encryption, hands allocation to the free space manager, commits
// a session's pages all or nothing through a rollback journal (TZDBCommitJournal) and rolls an
// interrupted commit back, issues object identifiers and offers the byte-range locks of the
// multi-user protocol. Owns the file object, the free space manager and the cache bookkeeping.
// Every method runs under the database's lock; across processes the header lock serialises commits,
// allocation and header reads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/codecs/crypto_algorithm.h"
#include "engine/codecs/feedback_cipher.h"
#include "engine/core/memory_manager.h"
#include "engine/core/recursive_lock.h"
#include "engine/storage/commit_journal.h"
#include "engine/storage/database_file.h"
#include "engine/storage/disk_table_pages_cache_manager.h"
#include "engine/storage/page_manager.h"

namespace veltra {

class TZDBDatabaseFreeSpaceManager;
class TZDBCommitJournal;

// Calls `lock` up to `count` times, sleeping `delay_ms` (scaled by the timing scale, through
// `env` or the default Env) after every call that returns false, the last one included. True
// when one call succeeded. While a TZDBReleaseWhileWaiting scope of the calling thread is
// open, every level of its lock is released for each sleep and taken back after it.
bool ZDBRetryLoop(int32_t count, int32_t delay_ms, const std::function<bool()>& lock,
                  Env* env = nullptr);

// Marks, for the calling thread and the scope, an in-process lock (a database's) that its
// waits for a file byte may give up while they sleep: set only where nothing that lock guards
// is half changed, and where the caller looks again at what it guards once the wait is over.
// Scopes nest; the innermost counts.
class TZDBReleaseWhileWaiting {
 public:
  explicit TZDBReleaseWhileWaiting(TZDBRecursiveLock* Lock);
  ~TZDBReleaseWhileWaiting();
  TZDBReleaseWhileWaiting(const TZDBReleaseWhileWaiting&) = delete;
  TZDBReleaseWhileWaiting& operator=(const TZDBReleaseWhileWaiting&) = delete;

 private:
  TZDBRecursiveLock* LPrevious;
};

class TZDBDiskPageManager : public TZDBPageManager {
 public:
  // Attempts and delay of every wait for the database header lock (up to 90 seconds).
  static constexpr int32_t kHeaderLockTryCount = 4500;
  static constexpr int32_t kHeaderLockDelayMS = 20;

  // `env` is the OS layer for the file (nullptr: the process default).
  explicit TZDBDiskPageManager(Env* env = nullptr);
  // Closes the database. Changes not applied are dropped.
  ~TZDBDiskPageManager() override;

  // --- Database lifecycle.
  // Creates a new file (replacing one of that name) with its header area; no page yet.
  // Raises 10461 when a database is open, 30515 for a page size below kZDBMinPageSize or an
  // extent size of 0, 30519 for an unknown crypto algorithm.
  void CreateAndOpenDatabase(const std::string& database_file_name, const TZDBPassword& password,
                             uint16_t page_size, uint16_t extent_page_count);
  // Opens an existing database, first rolling back a commit that a crash interrupted (its
  // journal is found complete). ReadOnly in: open for reading only; out: the file could not
  // be written. RepairNeeded out: a commit was interrupted, or the file is of an older format,
  // or shorter than its header says. Raises 10462 when open, 20230 when the header stays
  // locked, 10470 for a file without signature, 20237 for an impossible header, 30445 for a
  // wrong password. A failed open leaves the database closed.
  void OpenDatabase(const std::string& database_file_name, const TZDBPassword& password,
                    bool& read_only, bool& repair_needed, bool exclusive, bool& multi_user);
  void CloseDatabase();
  // Cuts the free pages at the end of the file.
  void TruncateDatabase();
  // Grows the file by `page_count` pages and adds them to TotalPageCount (the header is
  // written later, by the free space manager).
  void ExtendFile(int32_t page_count);
  // Shrinks the file by `page_count` pages. The header with the smaller TotalPageCount is
  // written and synced before the file is cut, so a crash never leaves a header naming pages
  // the file no longer has. Inside a commit the cut waits for the commit's end (the journal
  // restores the old size, never cut pages), and is then made by the free space manager.
  void TruncateFile(int32_t page_count);

  // --- Page manager overrides.
  int32_t GetPageCount() override;
  bool PageTableStateMatches(int32_t session_id, TZDBPage* page) override;
  void StorePageTableState(int32_t session_id, TZDBPage* page) override;
  void InternalAddPage(TZDBPage* page) override;
  void InternalRemovePage(int32_t page_no) override;
  bool InternalReadPage(TZDBPage* page) override;
  void InternalWritePage(TZDBPage* page) override;
  // A run of consecutive pages in one vectored write (one by one when encrypted).
  void InternalWritePages(TZDBPage* const* pages, size_t count) override;
  void SynchronizePage(TZDBPage* page) override;
  // Writes an empty page (type ptEmpty, no data) at each of the `count` pages from
  // `first_page_no`, as InternalWritePage would write a fresh page of that type: the file's
  // new pages carry checksums like every other. In runs of up to kMaxEmptyRun pages.
  void WriteEmptyPages(int32_t first_page_no, int32_t count);
  static constexpr int32_t kMaxEmptyRun = 256;
  void RemovePage(int32_t session_id, int32_t page_no) override;
  // A page in memory that needs no synchronisation (see TakeHeldPage) is taken inline; a
  // cached page is current without asking when no other process writes the file (see
  // PageTableStateMatches) or when the caller allows no synchronisation.
  TZDBPage* GetPage(int32_t session_id, int32_t page_no, uint16_t page_type = kAnyPageType,
                    bool synchronize_allowed = true) final {
    if (TZDBPage* page = TakePageInMemory(session_id, page_no, synchronize_allowed)) return page;
    return GetPageSlow(session_id, page_no, page_type, synchronize_allowed);
  }
  // GetPage's inline part: the page taken when it is in memory and needs nothing more, else
  // nil (GetPage then takes the general path, which may read, synchronise or raise).
  TZDBPage* TakePageInMemory(int32_t session_id, int32_t page_no, bool synchronize_allowed) {
    if (FRecoveryDue || !IsOpenDataPageNo(page_no)) return nullptr;
    return TakeHeldPage(session_id, page_no, !FMultiUser || !synchronize_allowed);
  }
  // Commits the session's changes all or nothing: under the header lock the bytes about to be
  // overwritten go to the journal (synced), the header says "commit in progress", removals
  // and pages are written in page order, the header says "complete" with State + 1, the file
  // is synced and the journal invalidated (synced): three fdatasync calls. A failure rolls the
  // file back from the journal before the error passes on. A header already saying "in
  // progress" without a journal (damage, or a crash of an engine without journal) keeps
  // saying it, so the evidence is not erased before a repair. Raises 20213 when the header
  // stays locked, 30524 when the journal cannot be written; the lock is released on every
  // path.
  void ApplyChanges(int32_t session_id) override;
  // What went wrong after the last commit point (filing the written pages in the cache,
  // giving free pages at the end back), or empty; cleared by taking it. Such a failure never
  // makes the commit fail: the commit has happened.
  std::string TakeLateCommitError();
  // The file's reason for the last failed page read.
  std::string ReadFailureCause() const override;
  // Changed pages of large transactions wait in a temporary file of the environment.
  Env* SpillEnv() const override { return LEnv; }
  // The pages of an encrypted database are enciphered there too.
  bool EncryptsScratch() const override { return Encrypted(); }

  // --- Interrupted commits.
  // Rolls back a commit that a crash interrupted, when its journal is found complete. Caller
  // holds the header lock. Without `force`, and when this process has seen the stored header
  // since its last check with no commit in progress, nothing is read beyond the header. A
  // read-only open never writes a byte: a complete journal found by it raises 30522 (the
  // database must be opened for writing once, which rolls the commit back). A journal that is
  // not bound to this database or not trustworthy is never applied (see TZDBCommitJournal).
  // True when something was rolled back.
  bool RecoverInterruptedCommit(bool force);
  // For readers in multi-user mode, after taking a table lock and before trusting pages: when
  // the stored header shows a commit in progress or a change since the last check, and nobody
  // holds the header lock (so that commit's writer is gone), rolls it back.
  void CheckForInterruptedCommit();
  // Whether the database keeps page checksums (its header carries the mark).
  bool PageChecksums() const { return FPageChecksums; }

  // --- Raw access (bypasses cache and encryption).
  void ReadPageRegion(void* buffer, int32_t page_no, uint16_t offset, uint16_t count);
  void WritePageRegion(const void* buffer, int32_t page_no, uint16_t offset, uint16_t count);
  // Single user: 0 without reading. Multi-user: the State stamp in the file; 0x7FFFFFFF on
  // any error.
  int32_t InternalReadPageState(int32_t page_no);
  void InternalWritePageState(int32_t page_no, int32_t page_state);

  // --- Header area I/O (raise 10459/10460/30436/30437/30441/30443 on a closed file).
  void ReadDBHeader();
  void WriteDBHeader(bool check);
  void ReadCryptoHeader();
  void WriteCryptoHeader();
  void ReadLockedBytes();
  void WriteLockedBytes();
  // Forces what was written to the device (fdatasync).
  void FlushFile();

  // --- Locks (one byte each, exclusive, never waited for).
  bool LockTables();
  bool UnlockTables();
  // Nested: only the outermost call locks and unlocks.
  bool LockDBHeader();
  bool UnlockDBHeader();
  // LockDBHeader through the retry loop (4500 x 20 ms), first come first served across
  // processes: a waiter holds the wait byte, and others step aside for it.
  bool LockDBHeaderWaiting();
  // Whether this object holds the header lock (the callers of LockDBHeader hold the
  // database's lock, so under it this says whether the calling thread's work holds it).
  bool DBHeaderLockHeld() const { return FLockDBHeaderCount > 0; }

  // Raises `code` with "Database is locked", naming the process that holds the header byte
  // when the system tells (a wait for it has failed).
  [[noreturn]] void RaiseHeaderLocked(int32_t code);
  bool LockLastObjectID();
  bool UnlockLastObjectID();
  bool LockPageByte(int32_t page_no, uint16_t offset);
  bool UnlockPageByte(int32_t page_no, uint16_t offset);
  bool IsPageByteLocked(int32_t page_no, uint16_t offset);
  // `count` bytes of a page under one lock (given back with the same bounds).
  bool LockPageRegion(int32_t page_no, uint16_t offset, uint16_t count);
  bool UnlockPageRegion(int32_t page_no, uint16_t offset, uint16_t count);
  bool IsPageRegionLocked(int32_t page_no, uint16_t offset, uint16_t count);

  // --- Object identifiers. `try_count` and `delay_ms` are not used: the counter lock is
  // always waited for with the header lock's retry loop.
  int32_t GetNextObjectID(int32_t try_count, int32_t delay_ms);
  void InitObjectID(int32_t try_count, int32_t delay_ms);

  // --- Properties.
  const TZDBDBHeader& DBHeader() const { return FDBHeader; }
  TZDBDBHeader& MutableDBHeader() { return FDBHeader; }
  const TZDBCryptoHeader& CryptoHeader() const { return FCryptoHeader; }
  const TZDBPassword& Password() const { return FPassword; }
  bool Encrypted() const { return FDBHeader.IsEncrypted(); }
  bool IsOpened() const;
  bool ReadOnly() const { return FReadOnly; }
  bool Exclusive() const { return FExclusive; }
  int64_t OffsetToDBHeader() const { return FOffsetToDBHeader; }
  int64_t OffsetToFirstPage() const { return FOffsetToFirstPage; }
  // Position of page `page_no` in the file; 10471 for a negative number.
  int64_t PagePosition(int32_t page_no) const;
  // Whether the page is a map page of the free space manager (false while no database is
  // open). The pages between the first two and the first map page after them are answered
  // inline: every record and index page request asks.
  bool IsMapPage(int32_t page_no) const {
    if (page_no > 1 && page_no < FFirstMapPageAfterStart) return false;
    return IsMapPageSlow(page_no);
  }
  // True when a database is open and the page is above 1 and no map page: the arithmetic of
  // the free space manager's geometry, without a call.
  bool IsOpenDataPageNo(int32_t page_no) const {
    if (page_no <= 1 || FFirstMapPageAfterStart == 0) return false;
    if (page_no < FFirstMapPageAfterStart) return true;
    const int64_t p = page_no;
    if (p % FPFSPagesAddressed == 0 || p % FEAMPagesAddressed == 0) return false;
    return (p - 1) % FPFSPagesAddressed != 0 || (p - 1) % FEAMPagesAddressed != 0;
  }
  TZDBDatabaseFreeSpaceManager* FreeSpaceManager() const { return FDatabaseFreeSpaceManager.get(); }
  TZDBDiskTablePagesCacheManager& TablePagesCacheManager() { return *FTablePagesCacheManager; }
  TZDBDatabaseFile* DatabaseFile() const { return FDatabaseFile.get(); }

  // The page state after `state`: one more, or 0 once it would reach 0x7FFFFFFD; any value
  // outside 0 .. 0x7FFFFFFC (a freed page, a failed read, a damaged stamp) also becomes 0.
  // Computed without signed overflow; the result is always in 0 .. 0x7FFFFFFC.
  static int32_t NextPageState(int32_t state);

  // The shared cache of a database file is sized in bytes: a table read over and over (scans,
  // lookups) stays in memory instead of being read and checksummed again on every pass. The
  // capacity becomes Bytes / page size pages, at most a quarter of the free memory and never
  // fewer than the page manager's own rule gives; it is worked out again at every create and
  // open (a host's SetCacheCapacity after opening stands). 0 keeps the page manager's rule.
  static constexpr int64_t kDefaultCacheBytes = int64_t{256} << 20;
  void SetCacheBytes(int64_t bytes);
  int64_t CacheBytes() const { return FCacheBytes; }

 private:
  void ApplyCacheBytes();
  void ResetHeaders();
  void CheckOpened(int32_t code) const;
  int64_t FCacheBytes = kDefaultCacheBytes;
  int32_t FRuleCacheCapacity = 0;  // the page manager's own rule, taken at construction
  // The stored database header, raw (76 bytes).
  void ReadStoredDBHeader(uint8_t* bytes);
  // What ties a journal to this database, from its stored fixed area and the open file; none
  // when the stored area is not a sound one or the password does not open its control block
  // (then no journal can be checked, and none is applied).
  std::optional<TZDBJournalBinding> StoredJournalBinding();
  void BindJournal();
  // Journal: the pages a commit of the session is known to overwrite, then sync.
  void BeginJournal(int32_t session_id);
  void JournalPage(int32_t page_no);
  // Keeps the stored bytes of `count` consecutive pages, none kept yet (no sync).
  void JournalPageRun(int32_t first_page_no, int32_t count);
  // Sets the page's state stamp, checksums and seal for writing; true when it must be
  // enciphered.
  bool PrepareWrite(TZDBPage* page);
  std::vector<FileSlice> FWriteSlices;
  // What WriteEmptyPages writes: the pages' headers, and one page's data of zeros.
  std::vector<uint8_t> FEmptyHeaders;
  ZDBMemPtr FEmptyData;
  void JournalState(int32_t page_no);
  bool NeedsBeforeImage(int32_t page_no) const;
  // After a failed commit: puts the file back from the journal, drops the pages written from
  // the cache. When that fails too, the journal stays for the next holder of the header lock.
  void AbortCommit(int32_t session_id);
  // The steps after the commit point: never raises (a failure becomes FLateCommitError).
  void FinishCommit(int32_t session_id) noexcept;
  std::string FLateCommitError;
  // Gives the session back every change it had before the failed commit, so that a retry
  // writes all of them again (never only the rest) and a cancel drops all of them.
  void RestoreSessionChanges(int32_t session_id);
  // Drops every clean, unused page of the shared cache (the file changed under it).
  void ForgetCachedPages();
  // Raises the checksum error of a page (30446 when encrypted, 30521 otherwise).
  [[noreturn]] void ChecksumError(int32_t page_no) const;
  // The free space manager of the open database; 30520 when none is open.
  TZDBDatabaseFreeSpaceManager& OpenFreeSpaceManager() const;
  bool IsMapPageSlow(int32_t page_no) const;
  // GetPage's checks (map pages, a rollback due) and the page manager's GetPage.
  TZDBPage* GetPageSlow(int32_t session_id, int32_t page_no, uint16_t page_type,
                        bool synchronize_allowed);
  // Makes (or, with nil, drops) the free space manager and notes where its first map page
  // after the start of the file lies.
  void SetFreeSpaceManager(std::unique_ptr<TZDBDatabaseFreeSpaceManager> manager);
  // Pages a session's changes take come from a reserve of its own, filled a batch at a time
  // (1, 2, 4, ... up to kMaxPageReserve pages, so that a short transaction takes no more than
  // it needs) under one hold of the header lock. The pages of the reserve are marked in use in
  // the file, so no other session or process takes them; those not used go back when the
  // session's changes are applied or dropped (at best effort: a failure leaves them allocated,
  // as a crash leaves the pages of an unfinished transaction, and never fails the commit).
  static constexpr int32_t kMaxPageReserve = 64;
  struct TPageReserve {
    std::vector<int32_t> Pages;  // the next page to hand out last
    int32_t NextBatch = 1;
  };
  void ChangesDropped(int32_t session_id) noexcept override;
  void ReturnPageReserve(int32_t session_id) noexcept;
  std::map<int32_t, TPageReserve> FPageReserves;
  // Checks the header's geometry and counts before they are used (raises `code`).
  void ValidateDBHeader(const TZDBDBHeader& header, int32_t code) const;
  const TZDBFeedbackCipher& CipherFor(TZDBCryptoAlgorithm algorithm);
  bool ProbeWritable(const std::string& file_name, bool multi_user, bool& multi_user_out);

  Env* LEnv;
  std::unique_ptr<TZDBDatabaseFreeSpaceManager> FDatabaseFreeSpaceManager;
  // No page above 1 and below this is a map page; 0 while there is no free space manager.
  int64_t FFirstMapPageAfterStart = 0;
  // The map page spacing of the free space manager's geometry (1 while there is none).
  int64_t FPFSPagesAddressed = 1;
  int64_t FEAMPagesAddressed = 1;
  std::unique_ptr<TZDBDatabaseFile> FDatabaseFile;
  TZDBDBHeader FDBHeader = TZDBDBHeader::NewFile();
  TZDBCryptoHeader FCryptoHeader = TZDBCryptoHeader::NewFile();
  TZDBPassword FPassword;
  TZDBLockedBytes FLockedBytes = TZDBLockedBytes::NewFile();
  int32_t FLockDBHeaderCount = 0;
  bool FExclusive = false;
  bool FReadOnly = false;
  std::unique_ptr<TZDBDiskTablePagesCacheManager> FTablePagesCacheManager;
  int64_t FOffsetToDBHeader = 0;
  int64_t FOffsetToCryptoHeader = 0;
  int64_t FOffsetToLockedBytes = 0;
  int64_t FOffsetToLastObjectID = 0;
  int64_t FOffsetToFirstPage = 0;
  // Keyed ciphers, one per algorithm met (the password never changes while open).
  std::unique_ptr<TZDBFeedbackCipher> FCiphers[kCryptoAlgorithmCount];
  // Where an encrypted page is assembled for writing, so the cached page stays plain.
  ZDBMemPtr FWriteBuffer;
  // The database header says pages carry checksums.
  bool FPageChecksums = false;
  // Commit state: the journal, whether the database is being written under it, the pages
  // the session added (no before-image needed), the file size before the commit, and a
  // shrink deferred to its end.
  std::unique_ptr<TZDBCommitJournal> FJournal;
  bool FInCommit = false;
  std::vector<int32_t> FCommitAdded;  // ascending
  int64_t FCommitOriginalSize = 0;
  bool FTruncatePending = false;
  // Set once the journal is synced and the database may be written, until the journal is
  // invalidated: a failure in between must roll the file back.
  bool FCommitTouched = false;
  // The session's changes as they were when the commit began (the changed pages in memory
  // are the ones the page manager keeps aside while it writes them).
  struct TCommitSnapshot {
    bool Taken = false;
    std::vector<int32_t> Removed;
    std::vector<int32_t> Added;
    // Pages that live in the session's spill: their slots, which stay until the commit ends.
    std::vector<std::pair<int32_t, int64_t>> Spilled;
  };
  TCommitSnapshot FCommitSnapshot;
  // The stored header's State at the last check for an interrupted commit (none: check).
  std::optional<int32_t> FCheckedState;
  // A commit of this process failed and could not be rolled back: the next holder of the
  // header lock must.
  bool FRecoveryDue = false;
};

}  // namespace veltra
