#include "engine/storage/commit_journal.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "engine/codecs/feedback_cipher.h"
#include "engine/codecs/ripemd.h"
#include "engine/core/block_crc32.h"
#include "engine/core/zdb_exception.h"
#include "engine/storage/database_file.h"
#include "engine/storage/database_file_header.h"
#include "platform/os/endian.h"

namespace veltra {

// NOTES ON THE DESIGN OF THE COMMIT
//
// Why a rollback journal. The database file is the one place every process reads pages from:
// the multi-user protocol validates cached pages by the state stamps in the file, the
// allocation maps and the direct-access files (sessions, table locks) are read and written in
// place, and a user copying "the database" copies one file. A rollback journal keeps all of
// that: pages are still written in place, and only the bytes a commit overwrites are copied
// aside first. A write-ahead log would make every reader of every process consult the log for
// the newest copy of each page (a shared index of the log), and would leave committed data
// outside the database file between checkpoints. The journal is a side file next to the
// database, "<database>-journal"; it is created once, kept, and invalidated (not deleted)
// after each commit, so that no commit pays for creating a file and syncing its directory.
//
// What a commit does, under the database header lock (TZDBDiskPageManager::ApplyChanges):
//   1. Journal: the header (magic, a random nonce of this commit, geometry, the database's
//      size and its 76-byte header before the commit, its identity, checksum) and one record per
//      page about to be overwritten: the whole page as stored for a changed page, the 4-byte state
//      stamp for a page being freed (freeing only writes the stamp), each with the nonce and
//      a checksum. Pages the transaction added are not journaled: they were free before, and
//      a rollback cuts the file back to its old size. The allocation-map pages that the frees
//      will change are journaled up front too.
//   2. fdatasync(journal)  [sync 1] - the old bytes are durable before any of them is
//      overwritten. Until it returns, the database file is untouched.
//   3. Write the database header saying "commit in progress", then the changed pages in page
//      order, stamps of freed pages, allocation-map changes, and the header saying "complete"
//      with State + 1. A write the commit did not foresee (a page not yet in the journal)
//      first appends that page to the journal: records synced, then the header naming them
//      synced (two more syncs, only then).
//   4. fdatasync(database) [sync 2] - every new byte is durable before the journal stops
//      protecting the old ones.
//   5. Invalidate the journal (zero its header) and fdatasync(journal) [sync 3] - the commit
//      point: from here a power loss can no longer roll the commit back. Then the records are
//      cut off (not synced: the header no longer names them).
// So a commit costs three fdatasync calls, whatever its size; each protects one ordering edge
// (old bytes before overwrite, new bytes before forgetting the old, the commit before its
// acknowledgement). Without sync 3 a commit stays atomic but a power loss right after it
// returned could undo it. Growing the file (outside commits) syncs once before the header
// names the new pages, so a header never counts pages the disk has not got; shrinking is done
// after the commit, header first, so a crash leaves at worst free pages at the end.
//
// What a crash leaves, at each step:
//   - before sync 1 returns: the database is untouched; the journal is absent, invalidated,
//     or incomplete (a record missing or of another nonce). Recovery ignores it: old state.
//   - between sync 1 and sync 3: a complete journal. Recovery writes every old byte back,
//     restores the header and cuts the file to its old size: old state. Pages the
//     transaction added stay marked in use in the allocation map (they leak; they are never
//     handed out twice and never read).
//   - after sync 3: an invalidated journal: new state.
//   A crash in the middle of a transaction (before its commit) leaves no journal; the pages
//   it had allocated leak as above. A crash during recovery leaves the journal complete, and
//   recovery runs again.
//
// Recovery and several processes. The header lock is a byte-range lock, dropped by the system
// when its holder dies, so a journal found complete by someone holding the header lock
// belongs to a dead commit. Every holder of the header lock checks first
// (TZDBDiskPageManager::RecoverInterruptedCommit): on opening the database (the first to open
// after a crash repairs it) and whenever it takes the header lock to commit or to allocate.
// A holder of the header lock looks at the journal itself, not only at the database header: a
// commit killed after sync 1 but before its first write leaves the header as it was, and its
// journal, applied later by an opener, would take back every allocation made in between.
// Readers of another process take no header lock, but they take table locks before reading,
// and the dead writer's table locks vanished with it; so after taking a table lock a reader
// checks too (cheaply: the database header it reads says "in progress", or its change
// counter moved since the last check) and rolls a dead commit back before trusting any page.
// A live committer holds the header lock and the write locks of the tables it changes, so no
// reader can see its pages half written.
//
// Encrypted databases. The journal keeps pages exactly as they are stored, so a page of an
// encrypted database is kept enciphered; the database header and the map pages are plain in the
// database file as well. Nothing reaches the journal in plain form that is not plain in the
// database file itself.
//
// Hostile journals. The journal lies at a name anyone who may create files in the folder can
// plant something at, and a rollback writes whatever it holds into the database. So a journal
// is applied only when (CheckedJournal, Trusted):
//   - it is a plain file with one name, opened without following a link (O_NOFOLLOW), whose
//     owner is the database's owner, or whose group is the database's when that group may
//     write the database: nobody else could have written the same bytes into the database;
//   - its header checksum holds over the whole header, and it names this database: the
//     identity (a digest of the stored crypto header, which in an encrypted database holds 256
//     random bytes, and of the base offset and page size) and the geometry (page size, base
//     and first-page offsets) equal those of the database's own header; the database header it
//     would restore is one of this database; the old size lies between the fixed area and the
//     present size of the file; every record names a page inside the old size;
//   - for an encrypted database, an HMAC over the header and a running HMAC over every record,
//     under a key derived from the plain control block (so from the password), holds.
// The database header's bytes are fixed by the file format (its reserved bytes are zero), so
// a random identity of its own cannot be stored there; a plain database is told apart from a
// copy of itself by its change counter only (below), which is enough against accidents, while
// the owner check is what keeps others' journals out. A journal that fails is never applied;
// one that is ours to write is invalidated. Reading a journal holds one record at a time.
// A read-only open never writes (not even to roll back): it reports that a rollback is due
// (30522), and the next open for writing does it.
// The journal is created with the database's permissions, owner (when the system allows) and
// group, and is cut back to its header at every commit point, so that old page images never
// outlive their commit.
//
// The database file keeps its format: when no commit is in flight its bytes are what they
// always were ("complete" in the header). A header found saying "in progress" with no complete
// journal comes from something else (an older engine's crash, damage) and still reports that a
// repair is needed.

namespace {

constexpr char kMagic[8] = {'Z', 'D', 'B', 'J', 'R', 'N', 'L', '2'};
constexpr uint8_t kWholePage = 1;
constexpr uint8_t kStateStamp = 2;
constexpr int kStampSize = 4;
constexpr uint32_t kHeaderSeed = 0xFFFFFFFFu;
constexpr uint32_t kRecordSeed = 0x4A524E4Cu;
constexpr uint32_t kFlagAuthenticated = 1;

// Header layout: 0 magic | 8 nonce | 12 page size | 16 record count | 20 database size |
// 28 base offset | 36 first page offset | 44 database header image (76) | 120 database
// identity (16) | 136 flags | 140 tag (32, encrypted database) | 508 checksum of 0..507.
constexpr int kNonceOffset = 8;
constexpr int kPageSizeOffset = 12;
constexpr int kCountOffset = 16;
constexpr int kSizeOffset = 20;
constexpr int kBaseOffset = 28;
constexpr int kFirstPageOffset = 36;
constexpr int kImageOffset = 44;
constexpr int kIdOffset = 120;
constexpr int kFlagsOffset = 136;
constexpr int kTagOffset = 140;
constexpr int kChecksumOffset = TZDBCommitJournal::kHeaderSize - 4;
constexpr int kStateOffsetInHeader = 38;  // the change counter in the database header

[[noreturn]] void JournalError(const std::string& path, const OsStatus& s) {
  throw EZDBException(30524, "Cannot write the commit journal '%s': %s", {path, s.ToString()});
}

uint32_t RecordChecksum(const uint8_t* head, const uint8_t* payload, size_t size) {
  uint32_t crc = ZDBBlockCrc32(kRecordSeed, head, 12);
  return ZDBBlockCrc32(crc, payload, size);
}

// The running tag of an encrypted database's journal after one more record.
TZDBKeyedDigest::Tag ChainRecord(const TZDBWipedBytes& key, const TZDBKeyedDigest::Tag& chain,
                                 const uint8_t* head, const uint8_t* payload, size_t size) {
  TZDBKeyedDigest mac(key.Data(), key.Size());
  mac.Update(chain.data(), chain.size());
  mac.Update(head, TZDBCommitJournal::kRecordHeadSize);
  mac.Update(payload, size);
  return mac.Final();
}

// The tag of the header: its bytes before the tag and the running tag of its records.
TZDBKeyedDigest::Tag HeaderTag(const TZDBWipedBytes& key, const uint8_t* header,
                               const TZDBKeyedDigest::Tag& chain) {
  TZDBKeyedDigest mac(key.Data(), key.Size());
  mac.Update(header, kTagOffset);
  mac.Update(chain.data(), chain.size());
  return mac.Final();
}

uint32_t NewNonce(Env* env) {
  uint32_t nonce = 0;
  while (nonce == 0) {
    if (!env->RandomBytes(&nonce, sizeof nonce).IsOk()) {
      // Only tells apart the records of two commits; a predictable value costs nothing here.
      nonce = static_cast<uint32_t>(env->NowMicros()) | 1u;
    }
  }
  return nonce;
}

// A journal as found on disk, checked against the database it would be applied to. Reading
// it holds one record at a time, whatever its size.
struct CheckedJournal {
  bool complete = false;  // bound to this database, intact, every record present
  bool present = false;   // the file starts with the magic (valid or not)
  int64_t database_size = 0;
  uint8_t header_image[TZDBCommitJournal::kDBHeaderImageSize] = {};
  uint32_t nonce = 0;
  uint32_t count = 0;
};

// Reads the records of `file` in order, checking each (its nonce, kind, page number inside
// the database's old size, checksum, and for an encrypted database the running tag), and
// gives each to `visit(page_no, whole_page, payload)` when given. Answers whether all
// `count` records were there and sound; `chain` receives the final running tag.
template <typename Visit>
bool ReadRecords(File& file, const TZDBJournalBinding& binding, const CheckedJournal& j,
                 TZDBKeyedDigest::Tag* chain, Visit&& visit) {
  const TZDBJournalGeometry& g = binding.Geometry;
  const bool authenticated = !binding.AuthKey.Empty();
  std::vector<uint8_t> payload(static_cast<size_t>(g.PageSize));
  chain->fill(0);
  int64_t at = TZDBCommitJournal::kHeaderSize;
  size_t got = 0;
  for (uint32_t i = 0; i < j.count; ++i) {
    uint8_t head[TZDBCommitJournal::kRecordHeadSize];
    if (!file.Read(at, head, sizeof head, &got).IsOk() || got != sizeof head) return false;
    const uint8_t kind = head[8];
    const size_t size = kind == kWholePage    ? static_cast<size_t>(g.PageSize)
                        : kind == kStateStamp ? size_t{kStampSize}
                                              : 0;
    const int32_t page_no = LoadI32(head);
    if (size == 0 || LoadU32(head + 4) != j.nonce || page_no < 0) return false;
    // The page lay wholly inside the database before the commit (no overflow: page numbers
    // are below 2^31 and page sizes below 2^16).
    if (g.FirstPageOffset + (int64_t{page_no} + 1) * g.PageSize > j.database_size) return false;
    if (!file.Read(at + sizeof head, payload.data(), size, &got).IsOk() || got != size) {
      return false;
    }
    if (RecordChecksum(head, payload.data(), size) != LoadU32(head + 12)) return false;
    if (authenticated) *chain = ChainRecord(binding.AuthKey, *chain, head, payload.data(), size);
    visit(page_no, kind == kWholePage, payload.data());
    at += static_cast<int64_t>(sizeof head + size);
  }
  return true;
}

// Checks the journal in `file` against the database: header checksum, identity, geometry and
// sizes against the database's own header and file, every record, and for an encrypted
// database the tag. Reads only.
CheckedJournal Check(File& file, TZDBDatabaseFile& db, const TZDBJournalBinding& binding) {
  CheckedJournal j;
  int64_t size = 0;
  if (!file.GetSize(&size).IsOk() || size < TZDBCommitJournal::kHeaderSize) return j;
  uint8_t h[TZDBCommitJournal::kHeaderSize];
  size_t got = 0;
  if (!file.Read(0, h, sizeof h, &got).IsOk() || got != sizeof h) return j;
  if (std::memcmp(h, kMagic, sizeof kMagic) != 0) return j;
  j.present = true;
  if (ZDBBlockCrc32(kHeaderSeed, h, kChecksumOffset) != LoadU32(h + kChecksumOffset)) return j;
  if (std::memcmp(h + kIdOffset, binding.DatabaseId.data(), binding.DatabaseId.size()) != 0) {
    return j;
  }
  const bool authenticated = (LoadU32(h + kFlagsOffset) & kFlagAuthenticated) != 0;
  if (authenticated != !binding.AuthKey.Empty()) return j;
  // The geometry is the database's, never the journal's word.
  const TZDBJournalGeometry& g = binding.Geometry;
  if (LoadI32(h + kPageSizeOffset) != g.PageSize || LoadI64(h + kBaseOffset) != g.BaseOffset ||
      LoadI64(h + kFirstPageOffset) != g.FirstPageOffset || g.PageSize < kZDBMinPageSize) {
    return j;
  }
  j.nonce = LoadU32(h + kNonceOffset);
  j.count = LoadU32(h + kCountOffset);
  j.database_size = LoadI64(h + kSizeOffset);
  std::memcpy(j.header_image, h + kImageOffset, sizeof j.header_image);
  // The old size held the fixed area and is no larger than the file now: a commit never
  // shrinks the file, and a rollback never grows it.
  const int64_t file_size = db.GetSize();
  if (j.database_size < g.FirstPageOffset || j.database_size > file_size) return j;
  // The old header is a header of this database, with the pages it counts inside the old size.
  const TZDBDBHeader image = TZDBDBHeader::Decode(j.header_image);
  if (!image.HasSignature() || image.HeaderSize != kZDBDBHeaderSize ||
      image.PageSize != g.PageSize || image.TotalPageCount < 0 ||
      g.FirstPageOffset + int64_t{image.TotalPageCount} * g.PageSize > j.database_size) {
    return j;
  }
  // Every record takes at least a head and a stamp.
  if (int64_t{j.count} >
      (size - TZDBCommitJournal::kHeaderSize) / (TZDBCommitJournal::kRecordHeadSize + kStampSize)) {
    return j;
  }
  TZDBKeyedDigest::Tag chain;
  if (!ReadRecords(file, binding, j, &chain, [](int32_t, bool, const uint8_t*) {})) return j;
  if (authenticated) {
    TZDBKeyedDigest::Tag stored;
    std::memcpy(stored.data(), h + kTagOffset, stored.size());
    if (!TZDBKeyedDigest::Equal(stored, HeaderTag(binding.AuthKey, h, chain))) return j;
  }
  j.complete = true;
  return j;
}

// How a journal that must already exist is opened: never through a link, others may share it.
FileOpenOptions ExistingJournal(bool write) {
  FileOpenOptions options;
  options.access = write ? FileAccess::kReadWrite : FileAccess::kRead;
  options.share = FileShare::kDenyNone;
  options.creation = FileCreation::kOpenExisting;
  options.no_follow = true;
  return options;
}

// Opens the journal for reading, or (`write`) for reading and writing, never through a link.
// Null when there is none, or when the file there may not be trusted for this database.
std::unique_ptr<File> OpenTrusted(Env* env, const std::string& path, const FileAttributes& database,
                                  bool write) {
  const FileOpenOptions options = ExistingJournal(write);
  std::unique_ptr<File> file;
  if (!env->OpenFile(path, options, &file).IsOk()) return nullptr;
  FileAttributes attributes;
  if (!file->Stat(&attributes).IsOk() || !TZDBCommitJournal::Trusted(attributes, database)) {
    return nullptr;
  }
  return file;
}

void Invalidate(File& file, const std::string& path) {
  const std::vector<uint8_t> zero(TZDBCommitJournal::kHeaderSize, 0);
  size_t written = 0;
  OsStatus s = file.Write(0, zero.data(), zero.size(), &written);
  if (s.IsOk() && written != zero.size()) s = OsStatus::FromErrno(EIO, "Write");
  if (s.IsOk()) s = file.Sync();
  if (!s.IsOk()) JournalError(path, s);
  // The old pages are of no use any more: not kept where the file's readers could see them.
  file.Truncate(TZDBCommitJournal::kHeaderSize);
}

}  // namespace

TZDBCommitJournal::TZDBCommitJournal(Env* env, const std::string& database_file_name)
    : LEnv(env), FPath(PathFor(database_file_name)) {}

TZDBCommitJournal::~TZDBCommitJournal() = default;

std::string TZDBCommitJournal::PathFor(const std::string& database_file_name) {
  return database_file_name + "-journal";
}

void TZDBCommitJournal::Bind(const TZDBJournalBinding& binding) { FBinding = binding; }

bool TZDBCommitJournal::Trusted(const FileAttributes& journal, const FileAttributes& database) {
  if (!journal.is_regular || journal.links != 1 || journal.owner < 0) return false;
  if (journal.owner == database.owner) return true;
  // A database its group may write: whoever of the group committed last left the journal, and
  // could write the database itself anyway.
  return (database.mode & 020) != 0 && journal.group == database.group;
}

void TZDBCommitJournal::OpenFile() {
  // The file may have been deleted by a process that closed the database alone; a handle
  // of a deleted file would journal into nothing.
  if (FFile && LEnv->FileExists(FPath)) return;
  FFile.reset();
  const FileAttributes& database = FBinding.Database;
  const unsigned mode = database.mode & 0666;
  FileOpenOptions options = ExistingJournal(true);
  OsStatus s = LEnv->OpenFile(FPath, options, &FFile);
  if (s.IsOk()) {
    FileAttributes attributes;
    if (FFile->Stat(&attributes).IsOk() && Trusted(attributes, database)) {
      // A journal of an older engine, or one the database's permissions were narrowed after,
      // is not readable by more people than the database.
      if ((attributes.mode & 0777 & ~mode) != 0) FFile->SetMode(attributes.mode & mode);
      return;
    }
    FFile.reset();
  }
  if (!s.IsOk() && s.ErrorCode() != ENOENT && s.ErrorCode() != ELOOP && s.ErrorCode() != EACCES) {
    JournalError(FPath, s);
  }
  // Whatever else lies at the name (a link, another account's file, a second name of some
  // other file) is removed, never written through.
  if (s.ErrorCode() != ENOENT) {
    const OsStatus removed = LEnv->DeleteFile(FPath);
    if (!removed.IsOk() && removed.ErrorCode() != ENOENT) JournalError(FPath, removed);
  }
  options.creation = FileCreation::kCreateNew;
  options.permissions = mode;
  s = LEnv->OpenFile(FPath, options, &FFile);
  if (!s.IsOk()) {
    FFile.reset();
    JournalError(FPath, s);
  }
  // The database's owner (possible for a privileged process) or at least its group (for a
  // member of it), so that whoever recovers the database trusts the journal.
  if (database.owner >= 0) {
    FileAttributes created;
    if (FFile->Stat(&created).IsOk()) {
      if (created.owner != database.owner) FFile->SetOwner(database.owner, database.group);
      FFile->Stat(&created);
      if (created.group != database.group) FFile->SetOwner(-1, database.group);
    }
  }
  const std::filesystem::path parent = std::filesystem::path(FPath).parent_path();
  s = LEnv->SyncDirectory(parent.empty() ? std::filesystem::path(".").string() : parent.string());
  if (!s.IsOk()) JournalError(FPath, s);
}

void TZDBCommitJournal::WriteAt(int64_t offset, const uint8_t* data, size_t size) {
  // Tried twice, as the database file's writes are; a sync is never retried.
  OsStatus s;
  for (int attempt = 0; attempt < 2; ++attempt) {
    size_t written = 0;
    s = FFile->Write(offset, data, size, &written);
    if (s.IsOk() && written != size) s = OsStatus::FromErrno(EIO, "Write");
    if (s.IsOk()) return;
  }
  JournalError(FPath, s);
}

void TZDBCommitJournal::SyncFile() {
  const OsStatus s = FFile->Sync();
  ++FSyncCount;
  if (!s.IsOk()) JournalError(FPath, s);
}

void TZDBCommitJournal::Begin(int64_t database_size, const uint8_t* db_header_image) {
  OpenFile();
  FActive = true;
  FHeaderSynced = false;
  FChain.fill(0);
  FDatabaseSize = database_size;
  FDBHeaderImage.assign(db_header_image, db_header_image + kDBHeaderImageSize);
  FPages.clear();
  FStates.clear();
  FPendingUsed = 0;
  FPendingPlaced = 0;
  FUnsyncedRecords = false;
  FRecordCount = 0;
  FWriteOffset = kHeaderSize;
  FNonce = NewNonce(LEnv);
  // Room for a buffer's worth of records and one more whole page.
  const size_t capacity = kPendingBytes + kRecordHeadSize + static_cast<size_t>(FGeometry.PageSize);
  if (FPendingCapacity < capacity) {
    FPending.reset(new uint8_t[capacity]);
    FPendingCapacity = capacity;
  }
}

bool TZDBCommitJournal::Contains(const std::vector<int32_t>& sorted, int32_t page_no) {
  return std::binary_search(sorted.begin(), sorted.end(), page_no);
}

void TZDBCommitJournal::InsertSorted(std::vector<int32_t>& sorted, int32_t page_no) {
  // Pages mostly come in ascending order: an append.
  if (sorted.empty() || sorted.back() < page_no) {
    sorted.push_back(page_no);
    return;
  }
  const auto at = std::lower_bound(sorted.begin(), sorted.end(), page_no);
  if (at == sorted.end() || *at != page_no) sorted.insert(at, page_no);
}

uint8_t* TZDBCommitJournal::PlaceRecord(int32_t page_no, bool whole_page) {
  const size_t payload = whole_page ? static_cast<size_t>(FGeometry.PageSize) : kStampSize;
  if (FPendingPlaced + kRecordHeadSize + payload > FPendingCapacity) WritePending();
  uint8_t* record = FPending.get() + FPendingPlaced;
  std::memset(record, 0, kRecordHeadSize);
  StoreI32(record, page_no);
  StoreU32(record + 4, FNonce);
  record[8] = whole_page ? kWholePage : kStateStamp;
  FPendingPlaced += kRecordHeadSize + payload;
  return record + kRecordHeadSize;
}

void TZDBCommitJournal::SealRecord(uint8_t* record, size_t payload) {
  StoreU32(record + 12, RecordChecksum(record, record + kRecordHeadSize, payload));
  // Records are sealed in the order they go to the file.
  if (!FBinding.AuthKey.Empty()) {
    FChain = ChainRecord(FBinding.AuthKey, FChain, record, record + kRecordHeadSize, payload);
  }
}

void TZDBCommitJournal::AddState(int32_t page_no, const uint8_t* stored_state) {
  if (HasState(page_no)) return;
  uint8_t* payload = PlaceRecord(page_no, false);
  std::memcpy(payload, stored_state, kStampSize);
  SealRecord(payload - kRecordHeadSize, kStampSize);
  FPendingUsed = FPendingPlaced;
  InsertSorted(FStates, page_no);
  if (FPendingUsed > kPendingBytes) WritePending();
}

int32_t TZDBCommitJournal::ReservePages(int32_t first_page_no, int32_t count) {
  const size_t record = kRecordHeadSize + static_cast<size_t>(FGeometry.PageSize);
  size_t room = (FPendingCapacity - FPendingPlaced) / record;
  // Rather one large read than a short one to fill the end of the buffer.
  if (room < static_cast<size_t>(count) && room < FPendingCapacity / record / 4) {
    WritePending();
    room = FPendingCapacity / record;
  }
  const int32_t n = static_cast<int32_t>(std::min<size_t>(room, static_cast<size_t>(count)));
  FSlices.resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    FSlices[static_cast<size_t>(i)] = {PlaceRecord(first_page_no + i, true),
                                       static_cast<size_t>(FGeometry.PageSize)};
  }
  FReservedFirst = first_page_no;
  return n;
}

void TZDBCommitJournal::KeepReserved() {
  for (size_t i = 0; i < FSlices.size(); ++i) {
    auto* payload = static_cast<uint8_t*>(FSlices[i].data);
    SealRecord(payload - kRecordHeadSize, FSlices[i].size);
    InsertSorted(FPages, FReservedFirst + static_cast<int32_t>(i));
  }
  FSlices.clear();
  FPendingUsed = FPendingPlaced;
  if (FPendingUsed > kPendingBytes) WritePending();
}

void TZDBCommitJournal::DropReserved() {
  FSlices.clear();
  FPendingPlaced = FPendingUsed;
}

void TZDBCommitJournal::WritePending() {
  // Past the records the header names: a crash before the next Sync leaves them unnamed, and
  // the database has not been written for them yet. One slice per record, in one call.
  FPendingPlaced = FPendingUsed;
  if (FPendingUsed == 0) return;
  std::vector<FileSlice>& slices = FWriteSlices;
  slices.clear();
  for (size_t at = 0; at < FPendingUsed;) {
    uint8_t* record = FPending.get() + at;
    const size_t size =
        kRecordHeadSize +
        (record[8] == kWholePage ? static_cast<size_t>(FGeometry.PageSize) : size_t{kStampSize});
    slices.push_back({record, size});
    at += size;
  }
  // Tried twice, as the database file's writes are; a sync is never retried.
  OsStatus s;
  for (int attempt = 0; attempt < 2; ++attempt) {
    size_t written = 0;
    s = FFile->WriteV(FWriteOffset, slices.data(), slices.size(), &written);
    if (s.IsOk() && written != FPendingUsed) s = OsStatus::FromErrno(EIO, "Write");
    if (s.IsOk()) break;
  }
  if (!s.IsOk()) JournalError(FPath, s);
  FWriteOffset += static_cast<int64_t>(FPendingUsed);
  FRecordCount += static_cast<uint32_t>(slices.size());
  FUnsyncedRecords = true;
  FPendingUsed = 0;
  FPendingPlaced = 0;
}

std::vector<uint8_t> TZDBCommitJournal::EncodeHeader(uint32_t record_count) const {
  std::vector<uint8_t> h(kHeaderSize, 0);
  std::memcpy(h.data(), kMagic, sizeof kMagic);
  StoreU32(h.data() + kNonceOffset, FNonce);
  StoreI32(h.data() + kPageSizeOffset, FGeometry.PageSize);
  StoreU32(h.data() + kCountOffset, record_count);
  StoreI64(h.data() + kSizeOffset, FDatabaseSize);
  StoreI64(h.data() + kBaseOffset, FGeometry.BaseOffset);
  StoreI64(h.data() + kFirstPageOffset, FGeometry.FirstPageOffset);
  std::memcpy(h.data() + kImageOffset, FDBHeaderImage.data(), kDBHeaderImageSize);
  std::memcpy(h.data() + kIdOffset, FBinding.DatabaseId.data(), FBinding.DatabaseId.size());
  if (!FBinding.AuthKey.Empty()) {
    StoreU32(h.data() + kFlagsOffset, kFlagAuthenticated);
    const TZDBKeyedDigest::Tag tag = HeaderTag(FBinding.AuthKey, h.data(), FChain);
    std::memcpy(h.data() + kTagOffset, tag.data(), tag.size());
  }
  StoreU32(h.data() + kChecksumOffset, ZDBBlockCrc32(kHeaderSeed, h.data(), kChecksumOffset));
  return h;
}

void TZDBCommitJournal::Sync() {
  if (!FActive) return;
  if (FHeaderSynced && !NeedsSync()) return;
  WritePending();
  if (FHeaderSynced) SyncFile();  // the new records, before the header that names them
  const std::vector<uint8_t> header = EncodeHeader(FRecordCount);
  WriteAt(0, header.data(), header.size());
  SyncFile();
  FHeaderSynced = true;
  FUnsyncedRecords = false;
}

void TZDBCommitJournal::Finish() {
  if (!FActive) return;
  const std::vector<uint8_t> zero(kHeaderSize, 0);
  size_t written = 0;
  OsStatus s = FFile->Write(0, zero.data(), zero.size(), &written);
  if (s.IsOk() && written != zero.size()) s = OsStatus::FromErrno(EIO, "Write");
  if (s.IsOk()) {
    s = FFile->Sync();
    ++FSyncCount;
  }
  if (!s.IsOk()) {
    // Whether the invalidation is durable is unknown: make the journal complete again, so
    // that the failed commit is rolled back rather than left to chance.
    const std::vector<uint8_t> header = EncodeHeader(FRecordCount);
    FFile->Write(0, header.data(), header.size(), &written);
    JournalError(FPath, s);
  }
  FActive = false;
  // The before-images are of no use any more and must not outlive the commit where another
  // reader of the file could find them (no sync needed: the header is already invalid). The
  // commit has happened: a failure here is not reported.
  FFile->Truncate(kHeaderSize);
}

void TZDBCommitJournal::Abandon() {
  FActive = false;
  FPendingUsed = 0;
  FPendingPlaced = 0;
  FSlices.clear();
  FUnsyncedRecords = false;
}

void TZDBCommitJournal::Close(bool remove) {
  FActive = false;
  if (FFile) {
    FFile->Close();
    FFile.reset();
  }
  if (remove) LEnv->DeleteFile(FPath);
}

std::optional<TZDBJournalBinding> TZDBCommitJournal::BindingOf(TZDBDatabaseFile& db, int64_t base,
                                                               const TZDBPassword& password) {
  uint8_t area[kZDBFixedAreaSize];
  if (db.ReadBuffer(area, sizeof area, base, 30525) != static_cast<int64_t>(sizeof area)) {
    return std::nullopt;
  }
  const TZDBDBHeader header = TZDBDBHeader::Decode(area);
  const TZDBCryptoHeader crypto = TZDBCryptoHeader::Decode(area + TZDBDBHeader::kSize);
  const TZDBLockedBytes locked =
      TZDBLockedBytes::Decode(area + TZDBDBHeader::kSize + TZDBCryptoHeader::kSize);
  if (!header.HasSignature() || header.HeaderSize != kZDBDBHeaderSize ||
      header.PageSize < kZDBMinPageSize || crypto.CryptoHeaderSize != kZDBCryptoHeaderSize ||
      locked.LockedByteSize < TZDBLockedBytes::kDBHeaderByteOffset + 1 ||
      locked.LockedByteSize > 4096) {
    return std::nullopt;
  }
  TZDBJournalBinding binding;
  const TZDBFixedAreaLayout layout =
      TZDBFixedAreaLayout::For(base, header.HeaderSize, locked.LockedByteSize);
  binding.Geometry = {layout.Base, layout.FirstPage, header.PageSize};
  // The identity: the stored crypto header (256 random bytes in an encrypted database) and
  // where the database lies. The database header itself has no room for an identity of its
  // own; see the notes at the top of this file.
  uint8_t identity[TZDBCryptoHeader::kSize + 10];
  std::memcpy(identity, area + TZDBDBHeader::kSize, TZDBCryptoHeader::kSize);
  StoreI64(identity + TZDBCryptoHeader::kSize, base);
  StoreU16(identity + TZDBCryptoHeader::kSize + 8, header.PageSize);
  binding.DatabaseId = RIPEMD128(identity, sizeof identity);
  if (header.IsEncrypted()) {
    // The key authenticating the journal comes from the plain control block: 256 random bytes
    // only the password reveals, so it is both secret and of this database alone.
    if (!IsValidCryptoAlgorithm(crypto.CryptoAlgorithm)) return std::nullopt;
    auto plain = crypto.ControlBlock;
    TZDBFeedbackCipher(static_cast<TZDBCryptoAlgorithm>(crypto.CryptoAlgorithm),
                       password.Password.View())
        .Decipher(plain.data(), plain.data(), plain.size());
    if (ZDBBlockCrc32(0, plain.data(), plain.size()) != crypto.ControlBlockCRC) {
      ZDBWipeMemory(plain.data(), plain.size());
      return std::nullopt;
    }
    static constexpr char kLabel[] = "Veltra commit journal key";
    uint8_t material[sizeof kLabel + 256];
    std::memcpy(material, kLabel, sizeof kLabel);
    std::memcpy(material + sizeof kLabel, plain.data(), plain.size());
    auto key = RIPEMD256(material, sizeof material);
    binding.AuthKey.Assign(key.data(), key.size());
    ZDBWipeMemory(key.data(), key.size());
    ZDBWipeMemory(material, sizeof material);
    ZDBWipeMemory(plain.data(), plain.size());
  }
  binding.Database = db.Attributes();
  return binding;
}

bool TZDBCommitJournal::IsHot(Env* env, const std::string& database_file_name,
                              const TZDBPassword& password) {
  TZDBDatabaseFile db(env);
  try {
    db.OpenFile(database_file_name, amReadOnly, smShareDenyNone);
  } catch (const EZDBException&) {
    return false;
  }
  int64_t base = 0;
  if (!db.FindSignature(base)) base = 0;
  const std::optional<TZDBJournalBinding> binding = BindingOf(db, base, password);
  const bool hot = binding && IsHot(env, database_file_name, db, *binding);
  db.CloseFile();
  return hot;
}

bool TZDBCommitJournal::IsHot(Env* env, const std::string& database_file_name, TZDBDatabaseFile& db,
                              const TZDBJournalBinding& binding) {
  std::unique_ptr<File> file =
      OpenTrusted(env, PathFor(database_file_name), binding.Database, false);
  return file && Check(*file, db, binding).complete;
}

bool TZDBCommitJournal::MayBeHot(Env* env, const std::string& database_file_name) {
  const FileOpenOptions options = ExistingJournal(false);
  std::unique_ptr<File> file;
  const OsStatus opened = env->OpenFile(PathFor(database_file_name), options, &file);
  if (opened.ErrorCode() == ENOENT) return false;
  if (!opened.IsOk()) return true;
  uint8_t magic[sizeof kMagic] = {};
  size_t got = 0;
  if (!file->Read(0, magic, sizeof magic, &got).IsOk()) return true;
  return got == sizeof magic && std::memcmp(magic, kMagic, sizeof kMagic) == 0;
}

bool TZDBCommitJournal::IsSpent(Env* env, const std::string& database_file_name,
                                TZDBDatabaseFile& db, const TZDBJournalBinding& binding) {
  std::unique_ptr<File> file =
      OpenTrusted(env, PathFor(database_file_name), binding.Database, false);
  return file && !Check(*file, db, binding).complete;
}

bool TZDBCommitJournal::RollBack(Env* env, const std::string& database_file_name,
                                 TZDBDatabaseFile& db, const TZDBJournalBinding& binding) {
  const std::string path = PathFor(database_file_name);
  const FileOpenOptions options = ExistingJournal(true);
  std::unique_ptr<File> file;
  const OsStatus opened = env->OpenFile(path, options, &file);
  // No journal, or a link at its name: nothing that may be applied.
  if (opened.ErrorCode() == ENOENT || opened.ErrorCode() == ELOOP) return false;
  if (!opened.IsOk()) {
    // Perhaps a rollback is due and cannot be made: say so rather than read a torn database.
    if (IsHot(env, database_file_name, db, binding)) {
      throw EZDBException(30525, "Cannot open the commit journal '%s' to recover the database",
                          {path});
    }
    return false;
  }
  FileAttributes attributes;
  // Another account's file: never applied, never written.
  if (!file->Stat(&attributes).IsOk() || !Trusted(attributes, binding.Database)) return false;
  const CheckedJournal j = Check(*file, db, binding);
  if (!j.complete) {
    // Written by a commit that never reached the database, or for another database: nothing
    // to undo here.
    if (j.present) Invalidate(*file, path);
    return false;
  }
  const TZDBJournalGeometry& g = binding.Geometry;
  // The commit it describes left the database's change counter at its old value or one
  // higher; any other value means the journal belongs to another database (a copy, an older
  // file of that name) and must not be applied.
  uint8_t current[kDBHeaderImageSize] = {};
  db.ReadBuffer(current, kDBHeaderImageSize, g.BaseOffset, 30525);
  const uint32_t before = LoadU32(j.header_image + kStateOffsetInHeader);
  const uint32_t now = LoadU32(current + kStateOffsetInHeader);
  if (now != before && now != before + 1u) {
    Invalidate(*file, path);
    return false;
  }
  TZDBKeyedDigest::Tag chain;
  const bool read_all = ReadRecords(
      *file, binding, j, &chain, [&](int32_t page_no, bool whole_page, const uint8_t* bytes) {
        const int64_t position = g.FirstPageOffset + int64_t{page_no} * g.PageSize;
        if (whole_page) {
          db.WriteBuffer(bytes, g.PageSize, position, 30525);
        } else {
          db.WriteBuffer(bytes, kStampSize, position + 4, 30525);
        }
      });
  if (!read_all) {
    throw EZDBException(30525, "Cannot read the commit journal '%s' to recover the database",
                        {path});
  }
  db.WriteBuffer(j.header_image, kDBHeaderImageSize, g.BaseOffset, 30525);
  if (db.GetSize() != j.database_size) db.SetSize(j.database_size);
  db.FlushFileBuffers();
  Invalidate(*file, path);
  return true;
}

}  // namespace veltra
