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
#include <set>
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
  bool HasPage(int32_t page_no) const { return FPages.count(page_no) != 0; }
  bool HasState(int32_t page_no) const { return HasPage(page_no) || FStates.count(page_no) != 0; }
  // Keeps the stored bytes of a whole page (PageSize bytes) / of its 4-byte state stamp. Not
  // durable until Sync. Beyond kPendingBytes the records kept are written to the file at once
  // (not synced, and not named by the header until Sync), so a large commit holds a bounded
  // part of its before-images in memory.
  void AddPage(int32_t page_no, const uint8_t* stored_bytes);
  void AddState(int32_t page_no, const uint8_t* stored_state);
  // True when something was added since the last Sync.
  bool NeedsSync() const { return !FPending.empty() || FUnsyncedRecords; }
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
  struct Record {
    int32_t PageNo;
    bool WholePage;
    std::vector<uint8_t> Bytes;
  };
  void OpenFile();
  void WriteAt(int64_t offset, const uint8_t* data, size_t size);
  void SyncFile();
  std::vector<uint8_t> EncodeHeader(uint32_t record_count) const;
  void AppendRecord(const Record& r);

  Env* LEnv;
  std::string FPath;
  std::unique_ptr<File> FFile;
  bool FActive = false;
  bool FHeaderSynced = false;
  uint32_t FNonce = 0;
  TZDBJournalGeometry FGeometry;
  int64_t FDatabaseSize = 0;
  std::vector<uint8_t> FDBHeaderImage;
  std::set<int32_t> FPages;
  std::set<int32_t> FStates;
  std::vector<Record> FPending;
  size_t FPendingBytes = 0;
  // Records written since the last Sync (the header does not name them yet).
  bool FUnsyncedRecords = false;
  void WritePending();
  uint32_t FRecordCount = 0;  // records written to the file in this commit
  int64_t FWriteOffset = 0;   // where the next record goes
  int64_t FSyncCount = 0;
};

}  // namespace veltra
