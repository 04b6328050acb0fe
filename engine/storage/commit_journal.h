// TZDBCommitJournal: the rollback journal that makes a commit of a database file all or
// nothing. Before a commit overwrites anything in the database file, the bytes it is about to
// overwrite (pages as stored, so an encrypted page stays enciphered; the 76-byte database
// header; the file size) are written to a side file next to the database and made durable.
// A commit that is interrupted leaves that journal behind, and whoever takes the database
// header lock next writes the old bytes back (RollBack). The design, the sync order and what
// a crash at each step leaves are written down in commit_journal.cpp.
//
// A journal is applied only when it is bound to the database it lies next to and comes from
// someone who may write that database: it names the database's identity and geometry (checked
// against the database's own header), its owner is the database's (or, for a database its
// group may write, it carries that group), it is a plain file with one name (never a link),
// and for an encrypted database a tag made with a key derived from the password covers every
// byte of it. Anything else is left alone and never applied.
//
// Owned by the disk page manager, one per open database; every call is made under the
// database's lock and, for Begin .. Finish and RollBack, under the database header lock (the
// file lock that serialises commits across processes). Raises 30524 when the journal file
// cannot be opened, written or synced, 30525 when a journal cannot be applied to the database.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/codecs/crypto_algorithm.h"
#include "engine/codecs/keyed_digest.h"
#include "engine/codecs/wiped_bytes.h"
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

// What ties a journal to its database, taken from the database file itself (never from a
// journal): its geometry, an identity derived from its stored crypto header (which holds 256
// random bytes in an encrypted database), the key that authenticates the journal of an
// encrypted database (empty otherwise), and the owner, group and mode of the open file.
struct TZDBJournalBinding {
  TZDBJournalGeometry Geometry;
  std::array<uint8_t, 16> DatabaseId{};
  TZDBWipedBytes AuthKey;
  FileAttributes Database;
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

  // What every journal of this database is written for (see TZDBJournalBinding); set once the
  // database is open, before the first Begin.
  void Bind(const TZDBJournalBinding& binding);
  const TZDBJournalBinding& Binding() const { return FBinding; }
  // Starts the journal of one commit: the database's size and its header bytes as they are
  // before the commit. Opens the journal file, creating it (with the database's owner, group
  // and permissions, and syncing its directory, so that the file itself survives a power loss)
  // when missing; a file at the journal's name that is not a trustworthy journal of this
  // database (a link, another owner) is removed first, and a commit refused when it cannot be.
  void Begin(int64_t database_size, const uint8_t* db_header_image);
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
  // The commit is durable in the database: the journal is invalidated and that is synced;
  // then the before-images are cut off, so that no old page outlives its commit in the file.
  void Finish();
  // Forgets the commit in memory (after a failure); the file is left as it is.
  void Abandon();
  // Closes the journal file (it is kept on disk). With `remove`, the file is deleted; only
  // done when no other process can be using the database.
  void Close(bool remove);
  // fdatasync calls made on the journal since this object was created.
  int64_t SyncCount() const { return FSyncCount; }

  // Recovery. When the journal of `database_file_name` is a complete journal of a commit of
  // this very database (`binding`), writes every kept byte back into `db` (pages, header,
  // size), syncs the database, then invalidates the journal and syncs it; returns true. A
  // journal that is missing, not trustworthy (a link, another owner: left untouched), not
  // bound to this database, or incomplete (a commit that never got as far as touching the
  // database) is invalidated when it is ours to write, and false is returned. Idempotent: a
  // crash during recovery is recovered again. Caller holds the database header lock; `db`
  // must be open for writing.
  static bool RollBack(Env* env, const std::string& database_file_name, TZDBDatabaseFile& db,
                       const TZDBJournalBinding& binding);
  // Whether the journal of `database_file_name` is a complete, trustworthy journal of this
  // database (a rollback is due). Reads only.
  static bool IsHot(Env* env, const std::string& database_file_name, TZDBDatabaseFile& db,
                    const TZDBJournalBinding& binding);
  // Cheap first look, for whoever takes the database header lock: false only when there is no
  // journal or its header is invalidated (nothing can be due); true otherwise, also when the
  // file cannot be read (the full check decides). Reads at most the magic.
  static bool MayBeHot(Env* env, const std::string& database_file_name);
  // Whether the journal of `database_file_name` is one of this database's that holds nothing
  // to roll back (so it may be deleted); false for a file there that is not trusted.
  static bool IsSpent(Env* env, const std::string& database_file_name, TZDBDatabaseFile& db,
                      const TZDBJournalBinding& binding);
  // The same for the database in the file `database_file_name` (opened read-only for the
  // check), for tools and tests.
  static bool IsHot(Env* env, const std::string& database_file_name,
                    const TZDBPassword& password = {});
  // What ties a journal to the database at `base` in `db`, from the stored fixed area and the
  // open file; none when the area is not a sound one or `password` does not open an encrypted
  // database's control block (then no journal can be checked, and none is applied).
  static std::optional<TZDBJournalBinding> BindingOf(TZDBDatabaseFile& db, int64_t base,
                                                     const TZDBPassword& password);
  // Whether `journal` (attributes of the open file) may be applied to a database with the
  // attributes `database`: a plain file with one name, owned by the database's owner or, when
  // the database's group may write it, carrying that group.
  static bool Trusted(const FileAttributes& journal, const FileAttributes& database);

 private:
  static bool Contains(const std::vector<int32_t>& sorted, int32_t page_no);
  static void InsertSorted(std::vector<int32_t>& sorted, int32_t page_no);
  void OpenFile();
  void SealChain(const uint8_t* record, size_t payload);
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
  TZDBJournalBinding FBinding;
  const TZDBJournalGeometry& FGeometry = FBinding.Geometry;
  // Encrypted database: the running tag over the records written so far, in file order.
  TZDBKeyedDigest::Tag FChain{};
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
