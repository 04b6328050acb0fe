// TZDBCommitJournal: the rollback journal that makes a commit of a database file all or
// nothing. Before a commit overwrites anything in the database file, the bytes it is about to
// overwrite (pages as stored, so an encrypted page stays enciphered; the 76-byte database
// header; the file size) are written to a side file next to the database and made durable.
// A commit that is interrupted leaves that journal behind, and whoever takes the database
// header lock next writes the old bytes back (RollBack). The design, the sync order and what
// a crash at each step leaves are written down in commit_journal.cpp.
//
// Owned by the disk page manager, one per open database; every call is made under the
// database's lock and, for Begin .. Finish and RollBack, under the database header lock (the
// file lock that serialises commits across processes). Raises 30524 when the journal file
// cannot be opened, written or synced, 30525 when a journal cannot be applied to the database.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/env.h"

namespace veltra {

class TZDBDatabaseFile;

// Where the pages of the database lie in its file; the journal records it so that a rollback
// needs nothing from the (possibly half-written) database header.
struct TZDBJournalGeometry {
  int64_t BaseOffset = 0;       // the database header
  int64_t FirstPageOffset = 0;  // page N at FirstPageOffset + N * PageSize
  int32_t PageSize = 0;
};

class TZDBCommitJournal {
 public:
  static constexpr int kHeaderSize = 512;  // one sector: never torn together with a record
  static constexpr int kRecordHeadSize = 16;
  static constexpr int kDBHeaderImageSize = 76;

  // `env` is not owned. The journal of `database_file_name` is PathFor(database_file_name).
  TZDBCommitJournal(Env* env, const std::string& database_file_name);
  ~TZDBCommitJournal();
  TZDBCommitJournal(const TZDBCommitJournal&) = delete;
  TZDBCommitJournal& operator=(const TZDBCommitJournal&) = delete;

  // The side file of a database: its name followed by "-journal".
  static std::string PathFor(const std::string& database_file_name);
  const std::string& Path() const { return FPath; }

  // Starts the journal of one commit: the database's geometry, its size and its header bytes
  // as they are before the commit. Opens the journal file, creating it (and syncing its
  // directory, so that the file itself survives a power loss) when missing.
  void Begin(const TZDBJournalGeometry& geometry, int64_t database_size,
             const uint8_t* db_header_image);
  bool Active() const { return FActive; }
  // Whether the page's old bytes (whole page or state stamp) are already kept.
  bool HasPage(int32_t page_no) const { return Contains(FPages, page_no); }
  bool HasState(int32_t page_no) const { return HasPage(page_no) || Contains(FStates, page_no); }
  // Keeps the stored bytes of a page's 4-byte state stamp. Not durable until Sync. Records
  // wait in one buffer of kPendingBytes; when it is full they are written to the file at once
  // (not synced, and not named by the header until Sync), so a large commit holds a bounded
  // part of its before-images in memory.
  void AddState(int32_t page_no, const uint8_t* stored_state);
  // Keeps the stored bytes of the `count` pages from `first_page_no` on, none of them kept yet:
  // `read` is given one slice of PageSize bytes per page, in page order (at most as many as
  // the buffer holds at a time, so it may be called several times), and fills them with the
  // stored bytes, which thus go straight into their records. When `read` raises, the pages of
  // that call are not kept.
  template <typename ReadFn>
  void AddPageRun(int32_t first_page_no, int32_t count, ReadFn&& read) {
    while (count > 0) {
      const int32_t n = ReservePages(first_page_no, count);
      try {
        read(static_cast<const FileSlice*>(FSlices.data()), static_cast<size_t>(n));
      } catch (...) {
        DropReserved();
        throw;
      }
      KeepReserved();
      first_page_no += n;
      count -= n;
    }
  }
  // True when something was added since the last Sync.
  bool NeedsSync() const { return FPendingUsed > 0 || FUnsyncedRecords; }
  static constexpr size_t kPendingBytes = size_t{1} << 20;
  // Makes everything added durable. The first call of a commit writes the records and the
  // header naming them, then syncs once (the database is untouched until it returns). A later
  // call (the commit found one more page to overwrite) syncs the new records first and only
  // then the header that names them, so that no header ever names a record a power loss could
  // lose.
  void Sync();
  // The commit is durable in the database: the journal is invalidated and that is synced.
  void Finish();
  // Forgets the commit in memory (after a failure); the file is left as it is.
  void Abandon();
  // Closes the journal file (it is kept on disk). With `remove`, the file is deleted; only
  // done when no other process can be using the database.
  void Close(bool remove);
  // fdatasync calls made on the journal since this object was created.
  int64_t SyncCount() const { return FSyncCount; }

  // Recovery. When the journal of `database_file_name` holds a complete journal of a commit,
  // writes every kept byte back into `db` (pages, header, size), syncs the database, then
  // invalidates the journal and syncs it; returns true. A journal that is missing, invalidated
  // or incomplete (a commit that never got as far as touching the database) is invalidated if
  // needed and false is returned. Idempotent: a crash during recovery is recovered again.
  // Caller holds the database header lock; `db` must be open for writing.
  static bool RollBack(Env* env, const std::string& database_file_name, TZDBDatabaseFile& db);
  // Whether the journal of `database_file_name` holds a complete journal (a rollback is due).
  static bool IsHot(Env* env, const std::string& database_file_name);

 private:
  static bool Contains(const std::vector<int32_t>& sorted, int32_t page_no);
  static void InsertSorted(std::vector<int32_t>& sorted, int32_t page_no);
  void OpenFile();
  void WriteAt(int64_t offset, const uint8_t* data, size_t size);
  void SyncFile();
  std::vector<uint8_t> EncodeHeader(uint32_t record_count) const;
  // A record of `payload` bytes at the end of the pending buffer (written out first when it
  // would not fit): its head is filled in, its payload is the caller's to fill; it counts once
  // SealRecord has run. Answers the payload.
  uint8_t* PlaceRecord(int32_t page_no, bool whole_page);
  void SealRecord(uint8_t* record, size_t payload);
  // Places up to `count` whole-page records for the pages from `first_page_no` and points
  // FSlices at their payloads; KeepReserved seals them and counts them kept.
  int32_t ReservePages(int32_t first_page_no, int32_t count);
  void KeepReserved();
  void DropReserved();

  Env* LEnv;
  std::string FPath;
  std::unique_ptr<File> FFile;
  bool FActive = false;
  bool FHeaderSynced = false;
  uint32_t FNonce = 0;
  TZDBJournalGeometry FGeometry;
  int64_t FDatabaseSize = 0;
  std::vector<uint8_t> FDBHeaderImage;
  // Pages kept whole / by their stamp in this commit, ascending.
  std::vector<int32_t> FPages;
  std::vector<int32_t> FStates;
  // Records not written yet, one after the other as they go to the file (kept between
  // commits, so that a commit allocates nothing for its before-images).
  std::unique_ptr<uint8_t[]> FPending;
  size_t FPendingCapacity = 0;
  size_t FPendingUsed = 0;    // bytes of sealed records
  size_t FPendingPlaced = 0;  // bytes of records placed (sealed or reserved)
  int32_t FReservedFirst = 0;
  std::vector<FileSlice> FSlices;       // the reserved records' payloads
  std::vector<FileSlice> FWriteSlices;  // the records of one write
  // Records written since the last Sync (the header does not name them yet).
  bool FUnsyncedRecords = false;
  void WritePending();
  uint32_t FRecordCount = 0;  // records written to the file in this commit
  int64_t FWriteOffset = 0;   // where the next record goes
  int64_t FSyncCount = 0;
};

}  // namespace veltra
