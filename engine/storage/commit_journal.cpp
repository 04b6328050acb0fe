#include "engine/storage/commit_journal.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

#include "engine/core/block_crc32.h"
#include "engine/core/zdb_exception.h"
#include "engine/storage/database_file.h"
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
//      size and its 76-byte header before the commit, checksum) and one record per page
//      about to be overwritten: the whole page as stored for a changed page, the 4-byte state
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
//      point: from here a power loss can no longer roll the commit back.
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
// The database file keeps its format: when no commit is in flight its bytes are what they
// always were ("complete" in the header). A header found saying "in progress" with no complete
// journal comes from something else (an older engine's crash, damage) and still reports that a
// repair is needed.

namespace {

constexpr char kMagic[8] = {'Z', 'D', 'B', 'J', 'R', 'N', 'L', '1'};
constexpr uint8_t kWholePage = 1;
constexpr uint8_t kStateStamp = 2;
constexpr int kStampSize = 4;
constexpr uint32_t kHeaderSeed = 0xFFFFFFFFu;
constexpr uint32_t kRecordSeed = 0x4A524E4Cu;

// Header layout: 0 magic | 8 nonce | 12 page size | 16 record count | 20 database size |
// 28 base offset | 36 first page offset | 44 database header image (76) | 508 checksum.
constexpr int kNonceOffset = 8;
constexpr int kPageSizeOffset = 12;
constexpr int kCountOffset = 16;
constexpr int kSizeOffset = 20;
constexpr int kBaseOffset = 28;
constexpr int kFirstPageOffset = 36;
constexpr int kImageOffset = 44;
constexpr int kChecksumOffset = TZDBCommitJournal::kHeaderSize - 4;
constexpr int kStateOffsetInHeader = 38;  // the change counter in the database header

[[noreturn]] void JournalError(const std::string& path, const OsStatus& s) {
  throw EZDBException(30524, "Cannot write the commit journal '%s': %s", {path, s.ToString()});
}

uint32_t RecordChecksum(const uint8_t* head, const uint8_t* payload, size_t size) {
  uint32_t crc = ZDBBlockCrc32(kRecordSeed, head, 12);
  return ZDBBlockCrc32(crc, payload, size);
}

std::mt19937& NonceSource() {
  thread_local std::mt19937 rng(std::random_device{}());
  return rng;
}

struct ParsedJournal {
  bool complete = false;  // a header with a valid checksum, and every record it names
  bool present = false;   // the file has a header with the magic (valid or not)
  TZDBJournalGeometry geometry;
  int64_t database_size = 0;
  std::vector<uint8_t> header_image;
  struct Entry {
    int32_t page_no;
    bool whole_page;
    std::vector<uint8_t> bytes;
  };
  std::vector<Entry> entries;
};

ParsedJournal Parse(File& file) {
  ParsedJournal j;
  int64_t size = 0;
  if (!file.GetSize(&size).IsOk() || size < TZDBCommitJournal::kHeaderSize) return j;
  uint8_t h[TZDBCommitJournal::kHeaderSize];
  size_t got = 0;
  if (!file.Read(0, h, sizeof h, &got).IsOk() || got != sizeof h) return j;
  if (std::memcmp(h, kMagic, sizeof kMagic) != 0) return j;
  j.present = true;
  if (ZDBBlockCrc32(kHeaderSeed, h, kChecksumOffset) != LoadU32(h + kChecksumOffset)) return j;
  const uint32_t nonce = LoadU32(h + kNonceOffset);
  j.geometry.PageSize = LoadI32(h + kPageSizeOffset);
  const uint32_t count = LoadU32(h + kCountOffset);
  j.database_size = LoadI64(h + kSizeOffset);
  j.geometry.BaseOffset = LoadI64(h + kBaseOffset);
  j.geometry.FirstPageOffset = LoadI64(h + kFirstPageOffset);
  j.header_image.assign(h + kImageOffset, h + kImageOffset + TZDBCommitJournal::kDBHeaderImageSize);
  if (j.geometry.PageSize < kZDBMinPageSize || j.geometry.BaseOffset < 0 ||
      j.geometry.FirstPageOffset < j.geometry.BaseOffset || j.database_size < 0) {
    return j;
  }
  int64_t at = TZDBCommitJournal::kHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t head[TZDBCommitJournal::kRecordHeadSize];
    if (!file.Read(at, head, sizeof head, &got).IsOk() || got != sizeof head) return j;
    const uint8_t kind = head[8];
    const size_t payload = kind == kWholePage    ? static_cast<size_t>(j.geometry.PageSize)
                           : kind == kStateStamp ? size_t{kStampSize}
                                                 : 0;
    if (payload == 0 || LoadU32(head + 4) != nonce || LoadI32(head) < 0) return j;
    ParsedJournal::Entry e{LoadI32(head), kind == kWholePage, std::vector<uint8_t>(payload)};
    if (!file.Read(at + sizeof head, e.bytes.data(), payload, &got).IsOk() || got != payload) {
      return j;
    }
    if (RecordChecksum(head, e.bytes.data(), payload) != LoadU32(head + 12)) return j;
    j.entries.push_back(std::move(e));
    at += static_cast<int64_t>(sizeof head + payload);
  }
  j.complete = true;
  return j;
}

std::unique_ptr<File> OpenExisting(Env* env, const std::string& path, bool write) {
  FileOpenOptions options;
  options.access = write ? FileAccess::kReadWrite : FileAccess::kRead;
  options.share = FileShare::kDenyNone;
  options.creation = FileCreation::kOpenExisting;
  std::unique_ptr<File> file;
  if (!env->OpenFile(path, options, &file).IsOk()) return nullptr;
  return file;
}

void Invalidate(File& file, const std::string& path) {
  const std::vector<uint8_t> zero(TZDBCommitJournal::kHeaderSize, 0);
  size_t written = 0;
  OsStatus s = file.Write(0, zero.data(), zero.size(), &written);
  if (s.IsOk() && written != zero.size()) s = OsStatus::FromErrno(EIO, "Write");
  if (s.IsOk()) s = file.Sync();
  if (!s.IsOk()) JournalError(path, s);
}

}  // namespace

TZDBCommitJournal::TZDBCommitJournal(Env* env, const std::string& database_file_name)
    : LEnv(env), FPath(PathFor(database_file_name)) {}

TZDBCommitJournal::~TZDBCommitJournal() = default;

std::string TZDBCommitJournal::PathFor(const std::string& database_file_name) {
  return database_file_name + "-journal";
}

void TZDBCommitJournal::OpenFile() {
  // The file may have been deleted by a process that closed the database alone; a handle
  // of a deleted file would journal into nothing.
  if (FFile && LEnv->FileExists(FPath)) return;
  FFile.reset();
  const bool existed = LEnv->FileExists(FPath);
  FileOpenOptions options;
  options.access = FileAccess::kReadWrite;
  options.share = FileShare::kDenyNone;
  options.creation = FileCreation::kOpenAlways;
  OsStatus s = LEnv->OpenFile(FPath, options, &FFile);
  if (!s.IsOk()) {
    FFile.reset();
    JournalError(FPath, s);
  }
  if (!existed) {
    const std::filesystem::path parent = std::filesystem::path(FPath).parent_path();
    s = LEnv->SyncDirectory(parent.empty() ? std::filesystem::path(".").string() : parent.string());
    if (!s.IsOk()) JournalError(FPath, s);
  }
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

void TZDBCommitJournal::Begin(const TZDBJournalGeometry& geometry, int64_t database_size,
                              const uint8_t* db_header_image) {
  OpenFile();
  FActive = true;
  FHeaderSynced = false;
  FGeometry = geometry;
  FDatabaseSize = database_size;
  FDBHeaderImage.assign(db_header_image, db_header_image + kDBHeaderImageSize);
  FPages.clear();
  FStates.clear();
  FPendingUsed = 0;
  FPendingPlaced = 0;
  FUnsyncedRecords = false;
  FRecordCount = 0;
  FWriteOffset = kHeaderSize;
  do {
    FNonce = NonceSource()();
  } while (FNonce == 0);
  // Room for a buffer's worth of records and one more whole page.
  const size_t capacity = kPendingBytes + kRecordHeadSize + static_cast<size_t>(geometry.PageSize);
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
  // A large commit leaves a large file; give the space back (no sync needed: the header is
  // already invalid).
  constexpr int64_t kKeepBytes = 1 << 20;
  if (FWriteOffset > kKeepBytes) FFile->Truncate(kHeaderSize);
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

bool TZDBCommitJournal::IsHot(Env* env, const std::string& database_file_name) {
  std::unique_ptr<File> file = OpenExisting(env, PathFor(database_file_name), false);
  return file && Parse(*file).complete;
}

bool TZDBCommitJournal::RollBack(Env* env, const std::string& database_file_name,
                                 TZDBDatabaseFile& db) {
  const std::string path = PathFor(database_file_name);
  if (!env->FileExists(path)) return false;
  std::unique_ptr<File> file = OpenExisting(env, path, true);
  if (!file) {
    throw EZDBException(30525, "Cannot open the commit journal '%s' to recover the database",
                        {path});
  }
  const ParsedJournal j = Parse(*file);
  if (!j.complete) {
    // Written by a commit that never reached the database: nothing to undo.
    if (j.present) Invalidate(*file, path);
    return false;
  }
  const TZDBJournalGeometry& g = j.geometry;
  // The commit it describes left the database's change counter at its old value or one
  // higher; any other value means the journal belongs to another database (a copy, an older
  // file of that name) and must not be applied.
  uint8_t current[kDBHeaderImageSize] = {};
  db.ReadBuffer(current, kDBHeaderImageSize, g.BaseOffset, 30525);
  const uint32_t before = LoadU32(j.header_image.data() + kStateOffsetInHeader);
  const uint32_t now = LoadU32(current + kStateOffsetInHeader);
  if (now != before && now != before + 1u) {
    Invalidate(*file, path);
    return false;
  }
  for (const auto& e : j.entries) {
    const int64_t position = g.FirstPageOffset + int64_t{e.page_no} * g.PageSize;
    if (e.whole_page) {
      db.WriteBuffer(e.bytes.data(), g.PageSize, position, 30525);
    } else {
      db.WriteBuffer(e.bytes.data(), kStampSize, position + 4, 30525);
    }
  }
  db.WriteBuffer(j.header_image.data(), kDBHeaderImageSize, g.BaseOffset, 30525);
  if (db.GetSize() != j.database_size) db.SetSize(j.database_size);
  db.FlushFileBuffers();
  Invalidate(*file, path);
  return true;
}

}  // namespace veltra
