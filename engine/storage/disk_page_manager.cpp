#include "engine/storage/disk_page_manager.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/codecs/ripemd.h"
#include "engine/codecs/wiped_bytes.h"
#include "engine/core/block_crc32.h"
#include "engine/core/memory_manager.h"
#include "engine/core/scope_guard.h"
#include "engine/core/zdb_exception.h"
#include "engine/storage/commit_journal.h"
#include "engine/storage/free_space_manager.h"
#include "engine/storage/page_checksum.h"
#include "platform/os/endian.h"
#include "platform/os/env.h"

namespace veltra {

// NOTES ON THE DESIGN OF THE COMMIT (the steps; why a rollback journal, what each sync protects
// and what a crash at each step leaves are in commit_journal.cpp)
//
// A session's changed pages reach the file in ApplyChanges, under the database's lock in this
// process and the database-header byte lock across processes:
//
// 1. LockDBHeaderWaiting takes the header byte: one process commits at a time, and the header
//    read under it is the latest. Waiters are served first come first served (the wait
//    byte), so a busy writer cannot starve an opener. RecoverInterruptedCommit runs first
//    when a dead commit's journal may be hot, so nothing is written over a half-applied state.
// 2. BeginJournal puts the before-image of every page the commit will overwrite (and the
//    state stamps of pages it frees, and the map pages) into the journal and syncs it. The
//    stored bytes of consecutive pages are read in one vectored read straight into the
//    journal's records, and the records go to the journal file in large vectored writes.
// 3. The header says "in progress", TZDBPageManager::ApplyChanges writes the pages, a run of
//    consecutive pages per vectored write (a page the journal did not foresee is journaled and
//    synced first, in JournalPage/JournalState, before its run is written), and the header
//    says "complete" with State + 1, unless "in progress" was already set before this commit:
//    that evidence of older damage is kept for the repair. The pages written are kept aside
//    (FKeepWrittenPages) with their headers as they were, not filed in the cache yet.
// 4. FlushFile makes every new byte durable; FJournal->Finish invalidates the journal and syncs
//    it, which is the commit point. Only then are the kept pages filed in the cache
//    (FinishCommit): from the commit point on nothing raises, since a commit reported failed
//    would be applied twice by a caller that retries; a late failure is kept as a warning.
// 5. On any failure AbortCommit rolls the file back from the journal at once and gives the
//    session its changes back (the kept pages, with their old headers; nothing was copied for
//    it); if even that fails, FRecoveryDue keeps every page read (GetPage) and the next commit
//    behind a recovery.
// 6. UnlockDBHeader, on success and on failure alike.
// 7. A session's changed pages beyond SpillThreshold wait in its spill (TZDBPageSpill), not in
//    memory; BeginJournal spills the rest of a large change set and keeps the slots as the
//    commit's snapshot, so that step 5 gives the pages back from the same slots. The spill is
//    dropped only once the commit is durable.

// Codes of this file beyond the ones of the page manager's own checks:
//   30515  CreateAndOpenDatabase with a page size below kZDBMinPageSize or an extent size of 0
//   30518  TruncateDatabase could not get the header lock
//   30519  CreateAndOpenDatabase with a password and an unknown crypto algorithm
//   30520  a page taken, added or removed while no database is open
//   30521  a page whose checksums do not match (database with checksums, not encrypted)
//   30522  an interrupted commit must be rolled back but the file cannot be written
//   30523  the database header's checksum does not match
//   30526  the old bytes of a page cannot be read for the journal
//   30561  the system gives no random bytes for a new control block

namespace {

constexpr int32_t kPageStateLimit = 0x7FFFFFFD;

uint32_t Checksum(const uint8_t* data, size_t size) { return ZDBBlockCrc32(0, data, size); }

// Pages of the direct-access files (sessions, table locks) are written in place a few bytes at
// a time, outside the cache: their data checksum is that of their first write only.
// Zero apart from the state stamp, which freeing writes into pages never written otherwise.
bool AllZero(const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0 &&
        (i < TZDBDiskPageHeader::kStateOffset || i >= TZDBDiskPageHeader::kStateOffset + 4)) {
      return false;
    }
  }
  return true;
}

bool KeepsLiveBytes(uint16_t page_type) {
  return page_type == ptActiveSessionList || page_type == ptTableLocks;
}

// `size` bytes from the system's cryptographic source, each uniform over 0..`limit`.
void RandomBytesUpTo(Env* env, uint8_t* out, size_t size, uint8_t limit) {
  uint8_t batch[64];
  size_t used = sizeof batch;
  for (size_t i = 0; i < size;) {
    if (used == sizeof batch) {
      const OsStatus s = env->RandomBytes(batch, sizeof batch);
      if (!s.IsOk()) {
        throw EZDBException(30561, "Cannot get random bytes from the system: %s", {s.ToString()});
      }
      used = 0;
    }
    const uint8_t b = batch[used++];
    if (b <= limit) out[i++] = b;  // rejection keeps every value equally likely
  }
  ZDBWipeMemory(batch, sizeof batch);
}

}  // namespace

namespace {

thread_local TZDBRecursiveLock* tReleasableLock = nullptr;

}  // namespace

TZDBReleaseWhileWaiting::TZDBReleaseWhileWaiting(TZDBRecursiveLock* Lock)
    : LPrevious(tReleasableLock) {
  tReleasableLock = Lock;
}

TZDBReleaseWhileWaiting::~TZDBReleaseWhileWaiting() { tReleasableLock = LPrevious; }

bool ZDBRetryLoop(int32_t count, int32_t delay_ms, const std::function<bool()>& lock, Env* env) {
  if (env == nullptr) env = Env::Default();
  for (int32_t i = 0; i < count; ++i) {
    if (lock()) return true;
    TZDBReleasedLock released(tReleasableLock);
    env->SleepMilliseconds(delay_ms);
  }
  return false;
}

int32_t TZDBDiskPageManager::NextPageState(int32_t state) {
  const uint32_t next = static_cast<uint32_t>(state) + 1u;
  return next >= static_cast<uint32_t>(kPageStateLimit) ? 0 : static_cast<int32_t>(next);
}

TZDBDiskPageManager::TZDBDiskPageManager(Env* env)
    : LEnv(env != nullptr ? env : Env::Default()),
      FDatabaseFile(std::make_unique<TZDBDatabaseFile>(LEnv)),
      FTablePagesCacheManager(std::make_unique<TZDBDiskTablePagesCacheManager>()) {
  FRuleCacheCapacity = CacheCapacity();
  // A failed commit gives the session back the very pages it wrote (see ApplyChanges).
  FKeepWrittenPages = true;
  ResetHeaders();
}

void TZDBDiskPageManager::SetCacheBytes(int64_t bytes) {
  FCacheBytes = std::max<int64_t>(bytes, 0);
  ApplyCacheBytes();
}

void TZDBDiskPageManager::ApplyCacheBytes() {
  if (FPageSize == 0) return;
  const int64_t bytes = std::min(FCacheBytes, ZDBMemoryManager().GetFreeMemorySize() / 4);
  const int64_t pages = std::clamp<int64_t>(bytes / FPageSize, 0, INT32_MAX);
  SetCacheCapacity(std::max<int32_t>(FRuleCacheCapacity, static_cast<int32_t>(pages)));
}

TZDBDiskPageManager::~TZDBDiskPageManager() { CloseDatabase(); }

void TZDBDiskPageManager::ResetHeaders() {
  FDBHeader = TZDBDBHeader::NewFile();
  FCryptoHeader = TZDBCryptoHeader::NewFile();
  FLockedBytes = TZDBLockedBytes::NewFile();
  FOffsetToDBHeader = 0;
  FOffsetToCryptoHeader = TZDBDBHeader::kSize;
  FOffsetToLockedBytes = FOffsetToCryptoHeader + TZDBCryptoHeader::kSize;
  FOffsetToLastObjectID = FOffsetToLockedBytes + TZDBLockedBytes::kSize;
  FOffsetToFirstPage = FOffsetToLastObjectID + 4;
  FLockDBHeaderCount = 0;
  FPageChecksums = false;
  for (auto& c : FCiphers) c.reset();
}

bool TZDBDiskPageManager::IsOpened() const { return FDatabaseFile->IsOpened(); }

void TZDBDiskPageManager::CheckOpened(int32_t code) const {
  if (!FDatabaseFile->IsOpened()) throw EZDBException(code, "Error - database file is not opened.");
}

void TZDBDiskPageManager::ValidateDBHeader(const TZDBDBHeader& h, int32_t code) const {
  const bool ok = h.HeaderSize == kZDBDBHeaderSize && h.PageSize >= kZDBMinPageSize &&
                  h.PageCountInExtent >= 1 && h.TotalPageCount >= 0 && h.LastUsedPageNo >= -1 &&
                  h.LastUsedPageNo < h.TotalPageCount;
  if (!ok) throw EZDBException(code, "Invalid database format");
}

int64_t TZDBDiskPageManager::PagePosition(int32_t page_no) const {
  if (page_no < 0) throw EZDBException(10471, "Invalid PageNo = %d", {page_no});
  return FOffsetToFirstPage + int64_t{page_no} * FPageSize;
}

bool TZDBDiskPageManager::IsMapPageSlow(int32_t page_no) const {
  return FDatabaseFreeSpaceManager != nullptr && page_no >= 0 &&
         FDatabaseFreeSpaceManager->IsMapPage(page_no);
}

void TZDBDiskPageManager::SetFreeSpaceManager(
    std::unique_ptr<TZDBDatabaseFreeSpaceManager> manager) {
  FDatabaseFreeSpaceManager = std::move(manager);
  FFirstMapPageAfterStart = 0;
  FPFSPagesAddressed = 1;
  FEAMPagesAddressed = 1;
  if (FDatabaseFreeSpaceManager != nullptr) {
    const TZDBFreeSpaceGeometry& g = FDatabaseFreeSpaceManager->Geometry();
    FFirstMapPageAfterStart = std::min(g.PFSPagesAddressed, g.EAMPagesAddressed);
    FPFSPagesAddressed = g.PFSPagesAddressed;
    FEAMPagesAddressed = g.EAMPagesAddressed;
  }
}

const TZDBFeedbackCipher& TZDBDiskPageManager::CipherFor(TZDBCryptoAlgorithm algorithm) {
  auto& cipher = FCiphers[algorithm];
  if (!cipher) cipher = std::make_unique<TZDBFeedbackCipher>(algorithm, FPassword.Password.View());
  return *cipher;
}

// --- Header area ------------------------------------------------------------------------

void TZDBDiskPageManager::ReadStoredDBHeader(uint8_t* bytes) {
  CheckOpened(10459);
  std::memset(bytes, 0, TZDBDBHeader::kSize);
  FDatabaseFile->ReadBuffer(bytes, TZDBDBHeader::kSize, FOffsetToDBHeader, 10464);
}

void TZDBDiskPageManager::ReadDBHeader() {
  uint8_t bytes[TZDBDBHeader::kSize];
  ReadStoredDBHeader(bytes);
  if (ZDBHasChecksumMark(bytes) && !FIgnoreCRCErrors && !ZDBDBHeaderChecksumOk(bytes)) {
    throw EZDBException(30523, "Database header is damaged. Check CRC failed");
  }
  FDBHeader = TZDBDBHeader::Decode(bytes);
  FPageChecksums = ZDBHasChecksumMark(bytes);
}

void TZDBDiskPageManager::WriteDBHeader(bool /*check*/) {
  // The check against external modification belongs to design-time mode, which this build
  // does not have.
  CheckOpened(10460);
  uint8_t bytes[TZDBDBHeader::kSize];
  FDBHeader.Encode(bytes);
  if (ZDBHasChecksumMark(bytes)) ZDBSealDBHeader(bytes);
  FDatabaseFile->WriteBuffer(bytes, TZDBDBHeader::kSize, FOffsetToDBHeader, 10462);
}

void TZDBDiskPageManager::ReadCryptoHeader() {
  CheckOpened(30436);
  uint8_t bytes[TZDBCryptoHeader::kSize] = {};
  FDatabaseFile->ReadBuffer(bytes, TZDBCryptoHeader::kSize, FOffsetToCryptoHeader, 30439);
  FCryptoHeader = TZDBCryptoHeader::Decode(bytes);
}

void TZDBDiskPageManager::WriteCryptoHeader() {
  CheckOpened(30437);
  uint8_t bytes[TZDBCryptoHeader::kSize];
  FCryptoHeader.Encode(bytes);
  FDatabaseFile->WriteBuffer(bytes, TZDBCryptoHeader::kSize, FOffsetToCryptoHeader, 30438);
}

void TZDBDiskPageManager::ReadLockedBytes() {
  CheckOpened(30441);
  uint8_t bytes[2] = {};
  FDatabaseFile->ReadBuffer(bytes, 2, FOffsetToLockedBytes, 30442);
  FLockedBytes.LockedByteSize = LoadI16(bytes);
}

void TZDBDiskPageManager::WriteLockedBytes() {
  CheckOpened(30443);
  uint8_t bytes[TZDBLockedBytes::kSize];
  FLockedBytes.Encode(bytes);
  FDatabaseFile->WriteBuffer(bytes, TZDBLockedBytes::kSize, FOffsetToLockedBytes, 30444);
}

void TZDBDiskPageManager::FlushFile() { FDatabaseFile->FlushFileBuffers(); }

// --- Creating, opening, closing ---------------------------------------------------------

void TZDBDiskPageManager::CreateAndOpenDatabase(const std::string& database_file_name,
                                                const TZDBPassword& password, uint16_t page_size,
                                                uint16_t extent_page_count) {
  if (FDatabaseFile->IsOpened()) {
    throw EZDBException(10461, "Error - database file %s is in use.", {FDatabaseFile->FileName()});
  }
  if (page_size < kZDBMinPageSize || extent_page_count == 0) {
    throw EZDBException(30515, "Invalid page size %d or extent size %d",
                        {static_cast<int>(page_size), static_cast<int>(extent_page_count)});
  }
  if (!password.Password.Empty() && !IsValidCryptoAlgorithm(password.CryptoAlgorithm)) {
    throw EZDBException(30519, "Invalid crypto algorithm %d",
                        {static_cast<int>(password.CryptoAlgorithm)});
  }
  ResetHeaders();
  SetPageGeometry(page_size, TZDBDiskPageHeader::kSize);
  ApplyCacheBytes();
  FPassword = password;
  FReadOnly = false;
  FExclusive = true;
  FMultiUser = false;
  FDatabaseFile->CreateAndOpenFile(database_file_name);
  try {
    // A journal left by an earlier database of this name must never be applied to this one.
    const std::string journal = TZDBCommitJournal::PathFor(database_file_name);
    if (LEnv->FileExists(journal)) {
      const OsStatus removed = LEnv->DeleteFile(journal);
      if (!removed.IsOk()) {
        throw EZDBException(30524, "Cannot remove the old commit journal '%s': %s",
                            {journal, removed.ToString()});
      }
    }
    FWriteBuffer.reset(ZDBMemoryManager().AllocMem(page_size));
    FDBHeader.Encrypted = password.Password.Empty() ? 0 : 0xFF;
    FDBHeader.PageSize = page_size;
    FDBHeader.PageCountInExtent = extent_page_count;
    // Every page of a new database carries checksums; the header says so.
    FDBHeader.Reserved[kZDBChecksumMarkOffset - 44] = kZDBChecksumMark;
    FPageChecksums = true;
    FJournal = std::make_unique<TZDBCommitJournal>(LEnv, database_file_name);
    if (!password.Password.Empty()) {
      FCryptoHeader.CryptoAlgorithm = password.CryptoAlgorithm;
      RandomBytesUpTo(LEnv, FCryptoHeader.ControlBlock.data(), FCryptoHeader.ControlBlock.size(),
                      254);
      FCryptoHeader.ControlBlockCRC =
          Checksum(FCryptoHeader.ControlBlock.data(), FCryptoHeader.ControlBlock.size());
      CipherFor(password.CryptoAlgorithm)
          .Encipher(FCryptoHeader.ControlBlock.data(), FCryptoHeader.ControlBlock.data(),
                    FCryptoHeader.ControlBlock.size());
    }
    WriteDBHeader(true);
    WriteCryptoHeader();
    WriteLockedBytes();
    InitObjectID(1, 0);
    FlushFile();
    SetFreeSpaceManager(std::make_unique<TZDBDatabaseFreeSpaceManager>(this));
    BindJournal();
  } catch (...) {
    CloseDatabase();
    throw;
  }
}

bool TZDBDiskPageManager::ProbeWritable(const std::string& file_name, bool multi_user,
                                        bool& multi_user_out) {
  FileAttributes attributes;
  if (!LEnv->GetFileAttributes(file_name, &attributes).IsOk() || !attributes.exists) return true;
  if (attributes.read_only) {
    multi_user_out = false;
    return false;
  }
  FileOpenOptions options;
  options.access = FileAccess::kReadWrite;
  options.share = multi_user ? FileShare::kDenyNone : FileShare::kDenyWrite;
  options.creation = FileCreation::kOpenExisting;
  std::unique_ptr<File> probe;
  if (!LEnv->OpenFile(file_name, options, &probe).IsOk()) return false;
  uint8_t first = 0;
  size_t count = 0;
  bool writable = true;
  if (probe->Read(0, &first, 1, &count).IsOk() && count == 1) {
    size_t written = 0;
    writable = probe->Write(0, &first, 1, &written).IsOk() && written == 1;
  }
  probe->Close();
  return writable;
}

void TZDBDiskPageManager::OpenDatabase(const std::string& database_file_name,
                                       const TZDBPassword& password, bool& read_only,
                                       bool& repair_needed, bool exclusive, bool& multi_user) {
  if (FDatabaseFile->IsOpened()) {
    throw EZDBException(10462, "Error - database file %s is in use.", {FDatabaseFile->FileName()});
  }
  ResetHeaders();
  FPassword = password;
  if (!read_only && !ProbeWritable(database_file_name, multi_user, multi_user)) read_only = true;
  FMultiUser = multi_user;
  FExclusive = exclusive;
  FReadOnly = read_only;
  TZDBAccessMode access = amReadOnly;
  TZDBShareMode share = smShareDenyNone;
  if (!read_only) {
    access = amReadWrite;
    if (exclusive) {
      share = smExclusive;
      FMultiUser = false;
    }
  }
  FDatabaseFile->OpenFile(database_file_name, access, share);
  try {
    // The base offset is found first, so that the header lock is taken where every other
    // user of this database takes it (base + 360), also for a database inside a larger file.
    int64_t base = 0;
    if (!FDatabaseFile->FindSignature(base)) base = 0;
    FOffsetToDBHeader = base;
    FOffsetToCryptoHeader = base + TZDBDBHeader::kSize;
    FOffsetToLockedBytes = FOffsetToCryptoHeader + TZDBCryptoHeader::kSize;
    if (!LockDBHeaderWaiting()) RaiseHeaderLocked(20230);
    FJournal = std::make_unique<TZDBCommitJournal>(LEnv, database_file_name);
    try {
      // The first to open after a crash puts an interrupted commit back, under the header
      // lock, before anyone reads the header or a page.
      RecoverInterruptedCommit(true);
      ReadDBHeader();
    } catch (...) {
      UnlockDBHeader();
      throw;
    }
    UnlockDBHeader();
    repair_needed = FDBHeader.WriteChangesState != kZDBWriteChangesDone || FDBHeader.Version < 2.99;

    if (!FDBHeader.HasSignature()) {
      std::string found = FDBHeader.SignatureText();
      found = found.substr(0, found.find('\0'));
      throw EZDBException(10470, "Invalid file format. Found signature: '%s', expected: '%s'",
                          {found, kZDBSignature});
    }
    ValidateDBHeader(FDBHeader, 20237);
    SetPageGeometry(FDBHeader.PageSize, TZDBDiskPageHeader::kSize);
    ApplyCacheBytes();
    FOffsetToCryptoHeader = base + FDBHeader.HeaderSize;
    FOffsetToLockedBytes = FOffsetToCryptoHeader + TZDBCryptoHeader::kSize;
    ReadCryptoHeader();

    if (FDBHeader.IsEncrypted()) {
      if (!IsValidCryptoAlgorithm(FCryptoHeader.CryptoAlgorithm)) {
        throw EZDBException(20237, "Invalid database format");
      }
      FPassword.CryptoAlgorithm = static_cast<TZDBCryptoAlgorithm>(FCryptoHeader.CryptoAlgorithm);
      auto plain = FCryptoHeader.ControlBlock;
      CipherFor(FPassword.CryptoAlgorithm).Decipher(plain.data(), plain.data(), plain.size());
      if (Checksum(plain.data(), plain.size()) != FCryptoHeader.ControlBlockCRC) {
        throw EZDBException(30445, "Cannot open database - incorrect password");
      }
      FCryptoHeader.ControlBlock = plain;
    }
    if (FOffsetToCryptoHeader + FCryptoHeader.CryptoHeaderSize != FOffsetToLockedBytes) {
      throw EZDBException(20237, "Invalid database format");
    }
    ReadLockedBytes();
    // The lock targets lie inside the block; a size that leaves them out, or an absurd one,
    // is a damaged file.
    if (FLockedBytes.LockedByteSize < TZDBLockedBytes::kDBHeaderByteOffset + 1 ||
        FLockedBytes.LockedByteSize > 4096) {
      throw EZDBException(20237, "Invalid database format");
    }
    FOffsetToLastObjectID = FOffsetToLockedBytes + FLockedBytes.LockedByteSize;
    FOffsetToFirstPage = FOffsetToLastObjectID + 4;
    // A file shorter than its header says lost the end of a growth: report it for repair.
    const int64_t needed = FOffsetToFirstPage + int64_t{FDBHeader.TotalPageCount} * FPageSize;
    if (FDatabaseFile->GetSize() < needed) repair_needed = true;
    FWriteBuffer.reset(ZDBMemoryManager().AllocMem(FPageSize));
    SetFreeSpaceManager(std::make_unique<TZDBDatabaseFreeSpaceManager>(this));
    BindJournal();
  } catch (...) {
    CloseDatabase();
    throw;
  }
}

void TZDBDiskPageManager::CloseDatabase() {
  while (!FPageReserves.empty()) ReturnPageReserve(FPageReserves.begin()->first);
  if (FJournal) {
    // Alone with the file (single user, writing), an invalid journal is not needed any more.
    bool remove = false;
    if (FDatabaseFile->IsOpened() && !FMultiUser && !FReadOnly) {
      try {
        // Only a journal of ours: another account's file is not ours to delete.
        remove = TZDBCommitJournal::IsSpent(LEnv, FDatabaseFile->FileName(), *FDatabaseFile,
                                            FJournal->Binding());
      } catch (const EZDBException&) {
        remove = false;
      }
    }
    FJournal->Close(remove && LEnv->FileExists(FJournal->Path()));
    FJournal.reset();
  }
  FInCommit = false;
  FTruncatePending = false;
  FCheckedState.reset();
  FRecoveryDue = false;
  if (FDatabaseFile->IsOpened()) {
    try {
      FDatabaseFile->CloseFile();
    } catch (...) {
      // Closing errors are swallowed; the object counts as closed.
    }
  }
  SetFreeSpaceManager(nullptr);
  FEmptyData.reset();  // sized for this database's pages
  FLockDBHeaderCount = 0;
}

void TZDBDiskPageManager::TruncateDatabase() {
  // Under the header lock and from a fresh header: another process may have allocated pages
  // since this copy was read, and they must not be cut off.
  if (!LockDBHeaderWaiting()) RaiseHeaderLocked(30518);
  try {
    ReadDBHeader();
    const int32_t free_at_end = FDBHeader.TotalPageCount - 1 - FDBHeader.LastUsedPageNo;
    if (free_at_end > 0) TruncateFile(free_at_end);
  } catch (...) {
    UnlockDBHeader();
    throw;
  }
  UnlockDBHeader();
}

void TZDBDiskPageManager::ExtendFile(int32_t page_count) {
  // (The free space manager syncs the grown file before its header names the new pages.)
  if (page_count < 1) return;
  const int64_t size = FDatabaseFile->GetSize();
  FDatabaseFile->SetSize(size + int64_t{page_count} * FPageSize);
  FDBHeader.TotalPageCount += page_count;
}

void TZDBDiskPageManager::TruncateFile(int32_t page_count) {
  if (page_count < 1 || page_count > FDBHeader.TotalPageCount) return;
  if (FInCommit) {
    FTruncatePending = true;
    return;
  }
  FDBHeader.TotalPageCount -= page_count;
  if (FDBHeader.LastUsedPageNo >= FDBHeader.TotalPageCount) {
    FDBHeader.LastUsedPageNo = FDBHeader.TotalPageCount - 1;
  }
  WriteDBHeader(true);
  FlushFile();
  const int64_t size = FDatabaseFile->GetSize();
  FDatabaseFile->SetSize(size - int64_t{page_count} * FPageSize);
}

// --- Pages --------------------------------------------------------------------------------

int32_t TZDBDiskPageManager::GetPageCount() {
  if (!LockDBHeader()) RaiseHeaderLocked(20236);
  int32_t count;
  try {
    ReadDBHeader();
    count = FDBHeader.TotalPageCount;
  } catch (...) {
    UnlockDBHeader();
    throw;
  }
  UnlockDBHeader();
  return count;
}

bool TZDBDiskPageManager::InternalReadPage(TZDBPage* page) {
  if (page->PageBuffer() == nullptr) page->AllocPageBuffer();
  const int64_t position = PagePosition(page->PageNo());
  // A read past the end of the file leaves zeros, never bytes of an earlier content (the
  // file's read fills what lies past its end with zeros).
  if (!FDatabaseFile->ReadBuffer(page->PageBuffer(), FPageSize, position)) {
    page->SetState(kPageStateInvalid);
    return false;
  }
  // Every page inside a file with checksums carries them (new pages get an empty page when
  // the file grows); only past the end of the file, where another process may have cut it,
  // is a page of zeros not damage. The callers' page type checks refuse such a page.
  const bool check =
      FPageChecksums && !FIgnoreCRCErrors &&
      !ZDBPageHeaderChecksumOk(page->PageBuffer(), page->PageNo()) &&
      !(AllZero(page->PageBuffer(), FPageSize) && position + FPageSize > FDatabaseFile->GetSize());
  if (check) ChecksumError(page->PageNo());
  const bool check_data =
      FPageChecksums && !FIgnoreCRCErrors && page->PageType() != ptUnknownPage;
  if (Encrypted() && !IsMapPage(page->PageNo())) {
    const uint8_t cipher = page->Cipherype();
    if (IsValidCryptoAlgorithm(cipher)) {
      CipherFor(static_cast<TZDBCryptoAlgorithm>(cipher))
          .Decipher(page->PageData(), page->PageData(), FPageDataSize);
    }
    if (!FIgnoreCRCErrors && (!IsValidCryptoAlgorithm(cipher) ||
                              Checksum(page->PageData(), FPageDataSize) != page->CRC32())) {
      throw EZDBException(30446, "Decrypt page error. Check CRC failed. PageNo: %d",
                          {page->PageNo()});
    }
  } else if (check_data && !KeepsLiveBytes(page->PageType()) &&
             ZDBPageDataChecksum(page->PageData(), FPageDataSize) != page->CRC32()) {
    ChecksumError(page->PageNo());
  }
  page->SetReloaded(true);
  return true;
}

bool TZDBDiskPageManager::PrepareWrite(TZDBPage* page) {
  page->SetState(NextPageState(page->State()));
  const bool encipher = Encrypted() && !IsMapPage(page->PageNo()) && page->EncryptionEnabled();
  if (encipher) {
    page->SetCipherype(FPassword.CryptoAlgorithm);
    page->SetCRC32(Checksum(page->PageData(), FPageDataSize));
  } else if (FPageChecksums) {
    page->SetCRC32(ZDBPageDataChecksum(page->PageData(), FPageDataSize));
  }
  if (FPageChecksums) ZDBSealPageHeader(page->PageBuffer(), page->PageNo());
  return encipher;
}

void TZDBDiskPageManager::InternalWritePages(TZDBPage* const* pages, size_t count) {
  // Enciphered pages go through the one write buffer, a page at a time.
  if (count < 2 || Encrypted()) {
    TZDBPageManager::InternalWritePages(pages, count);
    return;
  }
  // Every page's old bytes are in the journal (and synced) before any of the run is written.
  if (FInCommit) {
    for (size_t i = 0; i < count; ++i) JournalPage(pages[i]->PageNo());
  }
  std::vector<FileSlice>& slices = FWriteSlices;
  slices.resize(count);
  for (size_t i = 0; i < count; ++i) {
    PrepareWrite(pages[i]);
    slices[i] = {pages[i]->PageBuffer(), FPageSize};
  }
  FDatabaseFile->WriteBuffers(slices.data(), count, PagePosition(pages[0]->PageNo()), 10469);
}

void TZDBDiskPageManager::InternalWritePage(TZDBPage* page) {
  if (FInCommit) JournalPage(page->PageNo());
  const uint8_t* out = page->PageBuffer();
  const bool encipher = PrepareWrite(page);
  if (encipher) {
    // Enciphered into the write buffer: the cached page stays plain whatever happens to the
    // write, and a retry starts again from the plain bytes.
    uint8_t* buffer = Bytes(FWriteBuffer);
    std::memcpy(buffer, page->PageBuffer(), FPageHeaderSize);
    CipherFor(FPassword.CryptoAlgorithm)
        .Encipher(page->PageData(), buffer + FPageHeaderSize, FPageDataSize);
    out = buffer;
  }
  FDatabaseFile->WriteBuffer(out, FPageSize, PagePosition(page->PageNo()), 10469);
}

void TZDBDiskPageManager::WriteEmptyPages(int32_t first_page_no, int32_t count) {
  while (count > 0) {
    const int32_t n = std::min(count, kMaxEmptyRun);
    if (n == 1 || Encrypted()) {
      // An enciphered empty page carries the cipher's bytes: one at a time, as any page.
      TZDBPage empty(this, first_page_no, kEngineSessionID);
      empty.AllocPageBuffer();
      empty.SetPageType(ptEmpty);
      InternalWritePage(&empty);
      ++first_page_no;
      --count;
      continue;
    }
    // Each page goes out as its own header and one shared page of zero data, so that a
    // growth of the file touches no fresh memory for its pages.
    if (FEmptyData == nullptr) FEmptyData.reset(ZDBMemoryManager().AllocMem(FPageDataSize));
    std::vector<uint8_t>& headers = FEmptyHeaders;
    headers.resize(static_cast<size_t>(n) * FPageHeaderSize);
    // The first header is made as InternalWritePage makes it; the others differ from it only
    // in the seal over the page number (the data's checksum is the same).
    TZDBPage first(this, first_page_no, kEngineSessionID);
    first.AllocPageBuffer();
    first.SetPageType(ptEmpty);
    if (FInCommit) JournalPage(first_page_no);
    PrepareWrite(&first);
    std::vector<FileSlice>& slices = FWriteSlices;
    slices.resize(static_cast<size_t>(n) * 2);
    for (int32_t i = 0; i < n; ++i) {
      uint8_t* header = headers.data() + static_cast<size_t>(i) * FPageHeaderSize;
      std::memcpy(header, first.PageBuffer(), FPageHeaderSize);
      if (FInCommit && i > 0) JournalPage(first_page_no + i);
      if (FPageChecksums) ZDBSealPageHeader(header, first_page_no + i);
      slices[2 * static_cast<size_t>(i)] = {header, FPageHeaderSize};
      slices[2 * static_cast<size_t>(i) + 1] = {FEmptyData.get(), FPageDataSize};
    }
    FDatabaseFile->WriteBuffers(slices.data(), slices.size(), PagePosition(first_page_no), 10469);
    first_page_no += n;
    count -= n;
  }
}

void TZDBDiskPageManager::SynchronizePage(TZDBPage* page) {
  if (!FMultiUser) return;
  const int32_t state = InternalReadPageState(page->PageNo());
  if (state == kPageStateInvalid || state == page->State()) {
    page->SetState(state);
  } else {
    InternalReadPage(page);
  }
}

TZDBDatabaseFreeSpaceManager& TZDBDiskPageManager::OpenFreeSpaceManager() const {
  if (!FDatabaseFreeSpaceManager) {
    throw EZDBException(30520, "Error - database file is not opened.");
  }
  return *FDatabaseFreeSpaceManager;
}

void TZDBDiskPageManager::InternalAddPage(TZDBPage* page) {
  TZDBDatabaseFreeSpaceManager& fsm = OpenFreeSpaceManager();
  TPageReserve& reserve = FPageReserves[page->SessionID()];
  if (reserve.Pages.empty()) {
    fsm.GetPages(reserve.NextBatch, reserve.Pages);
    std::reverse(reserve.Pages.begin(), reserve.Pages.end());
    reserve.NextBatch = std::min(reserve.NextBatch * 2, kMaxPageReserve);
  }
  page->SetPageNo(reserve.Pages.back());
  reserve.Pages.pop_back();
  page->AllocPageBuffer();
}

void TZDBDiskPageManager::ReturnPageReserve(int32_t session_id) noexcept {
  auto it = FPageReserves.find(session_id);
  if (it == FPageReserves.end()) return;
  std::vector<int32_t> pages = std::move(it->second.Pages);
  FPageReserves.erase(it);
  if (pages.empty() || !FDatabaseFreeSpaceManager) return;
  // When the batch cannot be given back, each page is tried alone; a page that cannot be
  // given back stays allocated and unused.
  try {
    FDatabaseFreeSpaceManager->FreePages(pages);
  } catch (...) {
    // Called where no error may be raised (after a commit point, when changes are dropped):
    // the pages are only unused reserve, so a failure costs space and never data.
    for (int32_t page_no : pages) BestEffort([&] { FDatabaseFreeSpaceManager->FreePage(page_no); });
  }
}

void TZDBDiskPageManager::ChangesDropped(int32_t session_id) noexcept {
  ReturnPageReserve(session_id);
}

void TZDBDiskPageManager::InternalRemovePage(int32_t page_no) {
  TZDBDatabaseFreeSpaceManager& fsm = OpenFreeSpaceManager();
  InternalWritePageState(page_no, kPageStateInvalid);
  fsm.FreePage(page_no);
}

void TZDBDiskPageManager::RemovePage(int32_t session_id, int32_t page_no) {
  OpenFreeSpaceManager().CheckPageNoForSystemPages(page_no);
  TZDBPageManager::RemovePage(session_id, page_no);
}

TZDBPage* TZDBDiskPageManager::GetPageSlow(int32_t session_id, int32_t page_no, uint16_t page_type,
                                           bool synchronize_allowed) {
  if (page_no <= 1 || page_no >= FFirstMapPageAfterStart)
    OpenFreeSpaceManager().CheckPageNoForSystemPages(page_no);
  // A failed commit of this process whose rollback failed too: no page is read from the
  // half-written file before the rollback is done (taking the header lock does it).
  if (FRecoveryDue && FLockDBHeaderCount == 0 && LockDBHeaderWaiting()) UnlockDBHeader();
  return TZDBPageManager::GetPage(session_id, page_no, page_type, synchronize_allowed);
}

void TZDBDiskPageManager::ApplyChanges(int32_t session_id) {
  // The order of writes and syncs, and what a crash at each step leaves, are described in
  // commit_journal.cpp.
  if (LChangesListener != nullptr) LChangesListener->BeforeApplyChanges(session_id);
  if (!HasChanges(session_id)) {
    ReturnPageReserve(session_id);
    return;
  }
  if (!LockDBHeaderWaiting()) RaiseHeaderLocked(20213);
  // The wait may have let other threads of the process in (TZDBReleaseWhileWaiting): the
  // session's changes may be gone meanwhile (rolled back by another thread of the session).
  if (!HasChanges(session_id)) {
    UnlockDBHeader();
    return;
  }
  try {
    if (FRecoveryDue) RecoverInterruptedCommit(true);
    ReadDBHeader();
    // Under the lock nobody else commits: "in progress" found here without a journal to roll
    // back is damage or an old interrupted commit, and stays until the database is repaired.
    const bool interrupted_before = FDBHeader.WriteChangesState != kZDBWriteChangesDone;
    BeginJournal(session_id);
    FInCommit = true;
    FCommitTouched = true;
    FDBHeader.WriteChangesState = kZDBWriteChangesInProgress;
    WriteDBHeader(true);
    TZDBPageManager::ApplyChanges(session_id);
    FDBHeader.State = static_cast<int32_t>(static_cast<uint32_t>(FDBHeader.State) + 1u);
    FDBHeader.WriteChangesState =
        interrupted_before ? kZDBWriteChangesInProgress : kZDBWriteChangesDone;
    WriteDBHeader(false);
    FlushFile();
    FInCommit = false;
    FJournal->Finish();  // the commit point
  } catch (...) {
    AbortCommit(session_id);
    UnlockDBHeader();
    throw;
  }
  // The commit has happened: nothing from here on may report it failed (a caller that
  // retried would apply it twice). What fails is kept as the late error of the commit.
  FinishCommit(session_id);
  UnlockDBHeader();
}

void TZDBDiskPageManager::FinishCommit(int32_t session_id) noexcept {
  FLateCommitError.clear();
  FCommitTouched = false;
  FCheckedState = FDBHeader.State;
  try {
    FileKeptPages();
  } catch (const std::exception& e) {
    // The pages written are on disk: dropping them from memory only costs a read.
    DropKeptPages();
    FLateCommitError = e.what();
  }
  FCommitSnapshot = {};
  BestEffort([&] { DropSpill(session_id); });
  // The pages the commit did not need go back, never failing it.
  ReturnPageReserve(session_id);
  if (FTruncatePending) {
    FTruncatePending = false;
    // Giving free pages at the end back to the system is a separate step: when it fails they
    // stay free pages of the file.
    try {
      OpenFreeSpaceManager().ShrinkFreeTail();
    } catch (const std::exception& e) {
      if (FLateCommitError.empty())
        FLateCommitError = std::string("Free pages at the end of the file were kept: ") + e.what();
    }
  }
}

std::string TZDBDiskPageManager::ReadFailureCause() const {
  return FDatabaseFile ? FDatabaseFile->LastReadError() : std::string();
}

std::string TZDBDiskPageManager::TakeLateCommitError() {
  std::string error = std::move(FLateCommitError);
  FLateCommitError.clear();
  return error;
}

void TZDBDiskPageManager::ChecksumError(int32_t page_no) const {
  if (Encrypted()) {
    throw EZDBException(30446, "Decrypt page error. Check CRC failed. PageNo: %d", {page_no});
  }
  throw EZDBException(30521, "Page checksum error. Possible data corruption. PageNo: %d",
                      {page_no});
}

bool TZDBDiskPageManager::NeedsBeforeImage(int32_t page_no) const {
  // Pages the transaction added were free before it; pages past the old end of the file go
  // when a rollback cuts it back.
  return !std::binary_search(FCommitAdded.begin(), FCommitAdded.end(), page_no) &&
         PagePosition(page_no) + FPageSize <= FCommitOriginalSize;
}

void TZDBDiskPageManager::JournalPage(int32_t page_no) {
  if (FJournal->HasPage(page_no) || !NeedsBeforeImage(page_no)) return;
  JournalPageRun(page_no, 1);
  if (FInCommit) FJournal->Sync();
}

void TZDBDiskPageManager::JournalPageRun(int32_t first_page_no, int32_t count) {
  // Read straight into the journal's records, a run of the file at a time.
  FJournal->AddPageRun(first_page_no, count,
                       [this, &first_page_no](const FileSlice* slices, size_t n) {
                         FDatabaseFile->ReadBuffers(slices, n, PagePosition(first_page_no), 30526);
                         first_page_no += static_cast<int32_t>(n);
                       });
}

void TZDBDiskPageManager::JournalState(int32_t page_no) {
  if (FJournal->HasState(page_no) || !NeedsBeforeImage(page_no)) return;
  uint8_t stored[4];
  FDatabaseFile->ReadBuffer(stored, 4, PagePosition(page_no) + TZDBDiskPageHeader::kStateOffset,
                            30526);
  FJournal->AddState(page_no, stored);
  if (FInCommit) FJournal->Sync();
}

void TZDBDiskPageManager::BeginJournal(int32_t session_id) {
  uint8_t header[TZDBDBHeader::kSize];
  ReadStoredDBHeader(header);
  FCommitOriginalSize = FDatabaseFile->GetSize();
  FTruncatePending = false;
  TZDBSessionPageInfo* info = FindSession(session_id);
  FCommitAdded.clear();
  FCommitSnapshot = {};
  if (info != nullptr) {
    FCommitAdded.assign(info->AddedPageNumbers.begin(), info->AddedPageNumbers.end());
    std::sort(FCommitAdded.begin(), FCommitAdded.end());
    FCommitSnapshot.Taken = true;
    FCommitSnapshot.Removed = info->RemovedPageNumbers;
    FCommitSnapshot.Added = info->AddedPageNumbers;
    // A large change set is kept by slot, not copied: its pages go to the spill first.
    if (info->Spill || info->DirtyPages.Count() > SpillThreshold()) SpillSessionPages(*info);
    // The pages in memory are not copied: the commit keeps the very pages it writes aside
    // until it is durable (FKeepWrittenPages), and a failure gives them back.
    info->DirtyPages.ForEach([this](TZDBPage* p) {
      if (IsSpilled(p)) FCommitSnapshot.Spilled.emplace_back(p->PageNo(), SpillSlotOf(p));
    });
  }
  FJournal->Begin(FCommitOriginalSize, header);
  if (info != nullptr) {
    // Everything the commit is known to overwrite goes in before the one sync: changed
    // pages (read a run of consecutive pages at a time), stamps of freed pages and the map
    // pages their freeing changes.
    int32_t run_first = 0;
    int32_t run_count = 0;
    info->DirtyPages.ForEach([&](TZDBPage* p) {
      const int32_t page_no = p->PageNo();
      if (FJournal->HasPage(page_no) || !NeedsBeforeImage(page_no)) return;
      if (run_count > 0 && page_no == int64_t{run_first} + run_count) {
        ++run_count;
        return;
      }
      if (run_count > 0) JournalPageRun(run_first, run_count);
      run_first = page_no;
      run_count = 1;
    });
    if (run_count > 0) JournalPageRun(run_first, run_count);
    const TZDBFreeSpaceGeometry& g = OpenFreeSpaceManager().Geometry();
    for (int32_t page_no : info->RemovedPageNumbers) {
      JournalState(page_no);
      const int64_t pfs = g.PFSPageNo(g.PFSIndexOf(page_no));
      const int64_t eam = g.EAMPageNo(g.EAMIndexOf(page_no));
      if (pfs <= INT32_MAX) JournalPage(static_cast<int32_t>(pfs));
      if (eam <= INT32_MAX) JournalPage(static_cast<int32_t>(eam));
    }
  }
  FJournal->Sync();
}

void TZDBDiskPageManager::AbortCommit(int32_t session_id) {
  const bool touched = FCommitTouched;
  FInCommit = false;
  FCommitTouched = false;
  FTruncatePending = false;
  FJournal->Abandon();
  FCheckedState.reset();
  if (touched) {
    try {
      TZDBCommitJournal::RollBack(LEnv, FDatabaseFile->FileName(), *FDatabaseFile,
                                  FJournal->Binding());
    } catch (const EZDBException&) {
      // The journal stays complete on disk; whoever takes the header lock next rolls back.
      FRecoveryDue = true;
    }
  }
  RestoreSessionChanges(session_id);
  FCommitSnapshot = {};
}

void TZDBDiskPageManager::RestoreSessionChanges(int32_t session_id) {
  if (!FCommitSnapshot.Taken) return;
  TZDBSessionPageInfo& info = SessionInfo(session_id);
  // Pages never written are still there; those written were kept aside, never filed in the
  // cache, and go back as they were.
  TakeBackKeptPages(info);
  for (const auto& [page_no, slot] : FCommitSnapshot.Spilled) {
    if (info.DirtyPages.Find(page_no) != nullptr) continue;
    DropFromSharedCache(page_no);
    AddSpilledPage(info, page_no, slot);
  }
  // Map pages written by the failed commit are not cached; nothing else to drop.
  info.RemovedPageNumbers = FCommitSnapshot.Removed;
  info.AddedPageNumbers = FCommitSnapshot.Added;
}

void TZDBDiskPageManager::ForgetCachedPages() {
  std::vector<int32_t> clean;
  FSharedPages.ForEach([&](TZDBPage* p) {
    if (p->UseCount() == 0 && !p->IsDirty()) clean.push_back(p->PageNo());
  });
  for (int32_t page_no : clean) DropFromSharedCache(page_no);
}

bool TZDBDiskPageManager::RecoverInterruptedCommit(bool force) {
  VELTRA_ASSERT_LOCK_HELD(DBHeaderLockHeld());
  uint8_t header[TZDBDBHeader::kSize];
  const std::string& name = FDatabaseFile->FileName();
  if (!force && !FRecoveryDue) {
    ReadStoredDBHeader(header);
    const TZDBDBHeader stored = TZDBDBHeader::Decode(header);
    // An unchanged header does not prove that no commit died: one killed after its journal
    // was synced but before it wrote the header leaves the header as it was. Such a journal
    // must be spent now, by the holder of the header lock, before anything changes the file:
    // a later opener would otherwise apply it over allocations made meanwhile (their map
    // bits, the header's page counts and the file's size would go back, and pages in use
    // would be handed out again).
    if (FCheckedState && *FCheckedState == stored.State &&
        stored.WriteChangesState == kZDBWriteChangesDone &&
        !TZDBCommitJournal::MayBeHot(LEnv, name)) {
      return false;
    }
  }
  bool rolled_back = false;
  const std::optional<TZDBJournalBinding> binding = StoredJournalBinding();
  if (binding && FDatabaseFile->AccessMode() == amReadWrite) {
    rolled_back = TZDBCommitJournal::RollBack(LEnv, name, *FDatabaseFile, *binding);
  } else if (binding && TZDBCommitJournal::IsHot(LEnv, name, *FDatabaseFile, *binding)) {
    // A reader never writes, not even to repair: the pages it would read are torn until
    // someone who opens the database for writing rolls the commit back.
    throw EZDBException(30522,
                        "Cannot open database '%s': a commit was interrupted and must be "
                        "rolled back, but the file cannot be written",
                        {name});
  }
  FRecoveryDue = false;
  if (rolled_back) ForgetCachedPages();
  ReadStoredDBHeader(header);
  FCheckedState = TZDBDBHeader::Decode(header).State;
  return rolled_back;
}

std::optional<TZDBJournalBinding> TZDBDiskPageManager::StoredJournalBinding() {
  return TZDBCommitJournal::BindingOf(*FDatabaseFile, FOffsetToDBHeader, FPassword);
}

void TZDBDiskPageManager::BindJournal() {
  std::optional<TZDBJournalBinding> binding = StoredJournalBinding();
  if (!binding) throw EZDBException(20237, "Invalid database format");
  FJournal->Bind(*binding);
}

void TZDBDiskPageManager::CheckForInterruptedCommit() {
  if (!FMultiUser || !FDatabaseFile->IsOpened()) return;
  uint8_t header[TZDBDBHeader::kSize];
  ReadStoredDBHeader(header);
  const TZDBDBHeader stored = TZDBDBHeader::Decode(header);
  if (FCheckedState && *FCheckedState == stored.State &&
      stored.WriteChangesState == kZDBWriteChangesDone) {
    return;
  }
  // Taking the header lock checks (and rolls back) by itself; when someone holds it, that
  // writer is alive and its tables are locked against this reader.
  if (LockDBHeader()) UnlockDBHeader();
}

// --- Raw access ----------------------------------------------------------------------------

void TZDBDiskPageManager::ReadPageRegion(void* buffer, int32_t page_no, uint16_t offset,
                                         uint16_t count) {
  if (int32_t{offset} + count > FPageSize) {
    throw EZDBException(10476, "Error - invalid page offset = %d, page size = %d",
                        {int32_t{offset} + count, static_cast<int>(FPageSize)});
  }
  FDatabaseFile->ReadBuffer(buffer, count, PagePosition(page_no) + offset, 10474);
}

void TZDBDiskPageManager::WritePageRegion(const void* buffer, int32_t page_no, uint16_t offset,
                                          uint16_t count) {
  if (int32_t{offset} + count > FPageSize) {
    throw EZDBException(10477, "Error - invalid page offset = %d, page size = %d",
                        {int32_t{offset} + count, static_cast<int>(FPageSize)});
  }
  FDatabaseFile->WriteBuffer(buffer, count, PagePosition(page_no) + offset, 10475);
}

int32_t TZDBDiskPageManager::InternalReadPageState(int32_t page_no) {
  if (!FMultiUser) return 0;
  try {
    uint8_t bytes[4];
    FDatabaseFile->ReadBuffer(bytes, 4, PagePosition(page_no) + TZDBDiskPageHeader::kStateOffset,
                              20197);
    return LoadI32(bytes);
  } catch (...) {
    // The invalid stamp never matches a cached page: the caller reads the whole page again,
    // and that read reports the error of the file with its cause.
    return kPageStateInvalid;
  }
}

void TZDBDiskPageManager::InternalWritePageState(int32_t page_no, int32_t page_state) {
  if (FInCommit) JournalState(page_no);
  uint8_t bytes[4];
  StoreI32(bytes, page_state);
  FDatabaseFile->WriteBuffer(bytes, 4, PagePosition(page_no) + TZDBDiskPageHeader::kStateOffset,
                             20198);
}

// --- Cache validity (multi-user) ------------------------------------------------------------

bool TZDBDiskPageManager::PageTableStateMatches(int32_t session_id, TZDBPage* page) {
  if (!FMultiUser) return true;
  // The same state of another table says nothing about the page: table states are counted per
  // table, and the page may have belonged to another table when it was validated.
  int32_t work_table = 0, work_state = 0, page_table = 0, page_state = 0;
  return FTablePagesCacheManager->GetWorkTableState(session_id, work_table, work_state) &&
         page->GetTableState(session_id, page_table, page_state) && work_table == page_table &&
         work_state == page_state;
}

void TZDBDiskPageManager::StorePageTableState(int32_t session_id, TZDBPage* page) {
  if (!FMultiUser) return;
  int32_t work_table = 0, work_state = 0;
  if (FTablePagesCacheManager->GetWorkTableState(session_id, work_table, work_state)) {
    page->SetTableState(session_id, work_table, work_state);
  }
}

// --- Locks ---------------------------------------------------------------------------------

bool TZDBDiskPageManager::LockTables() {
  return FDatabaseFile->LockByte(FOffsetToLockedBytes + TZDBLockedBytes::kTablesByteOffset, 1);
}

bool TZDBDiskPageManager::UnlockTables() {
  return FDatabaseFile->UnlockByte(FOffsetToLockedBytes + TZDBLockedBytes::kTablesByteOffset, 1);
}

bool TZDBDiskPageManager::LockDBHeader() {
  if (FLockDBHeaderCount > 0) {
    ++FLockDBHeaderCount;
    return true;
  }
  if (!FDatabaseFile->LockByte(FOffsetToLockedBytes + TZDBLockedBytes::kDBHeaderByteOffset, 1)) {
    return false;
  }
  FLockDBHeaderCount = 1;
  // Whoever holds the header lock may write the file: first put back a commit whose writer
  // died (other processes in multi-user mode, or this one after a failed rollback).
  if ((FMultiUser || FRecoveryDue) && FDatabaseFreeSpaceManager != nullptr) {
    try {
      RecoverInterruptedCommit(false);
    } catch (...) {
      UnlockDBHeader();
      throw;
    }
  }
  return true;
}

void TZDBDiskPageManager::RaiseHeaderLocked(int32_t code) {
  // Any process that can open the file can hold the byte (a reader too): naming it lets the
  // user find out who keeps the others waiting.
  const int64_t holder =
      FDatabaseFile->LockHolder(FOffsetToLockedBytes + TZDBLockedBytes::kDBHeaderByteOffset, 1);
  if (holder > 0) {
    throw EZDBException(code, "Database is locked (held by process %d)", {holder});
  }
  throw EZDBException(code, "Database is locked");
}

bool TZDBDiskPageManager::UnlockDBHeader() {
  if (FLockDBHeaderCount <= 0) return false;
  if (--FLockDBHeaderCount > 0) return true;
  return FDatabaseFile->UnlockByte(FOffsetToLockedBytes + TZDBLockedBytes::kDBHeaderByteOffset, 1);
}

bool TZDBDiskPageManager::LockDBHeaderWaiting() {
  // The header lock is polled, and a process that commits or allocates in a loop takes it
  // again within microseconds of giving it up: a poller (a process opening the database, a
  // reader recovering) could find it taken at every try for a minute or more. So the first
  // waiter takes the wait byte after its first failed try, and everyone else who comes for
  // the header lock while the wait byte is held by another steps aside: the waiter gets the
  // header lock as soon as its holder gives it up, and waits at most for one holder's work.
  if (FLockDBHeaderCount > 0) return LockDBHeader();
  const int64_t wait_byte = FOffsetToLockedBytes + TZDBLockedBytes::kDBHeaderWaitByteOffset;
  bool waiting = false;  // this handle holds the wait byte
  // An unlock that fails leaves the byte until the file is closed: others then only poll.
  TScopeGuard release([&] {
    if (waiting) BestEffort([&] { FDatabaseFile->UnlockByte(wait_byte, 1); });
  });
  return ZDBRetryLoop(
      kHeaderLockTryCount, kHeaderLockDelayMS,
      [&] {
        if (!waiting && FDatabaseFile->IsByteLocked(wait_byte)) return false;
        if (LockDBHeader()) return true;
        if (!waiting) waiting = FDatabaseFile->LockByte(wait_byte, 1);
        return false;
      },
      LEnv);
}

bool TZDBDiskPageManager::LockLastObjectID() {
  return FDatabaseFile->LockByte(FOffsetToLastObjectID, 1);
}

bool TZDBDiskPageManager::UnlockLastObjectID() {
  return FDatabaseFile->UnlockByte(FOffsetToLastObjectID, 1);
}

bool TZDBDiskPageManager::LockPageByte(int32_t page_no, uint16_t offset) {
  return FDatabaseFile->LockByte(PagePosition(page_no) + offset, 1);
}

bool TZDBDiskPageManager::UnlockPageByte(int32_t page_no, uint16_t offset) {
  return FDatabaseFile->UnlockByte(PagePosition(page_no) + offset, 1);
}

bool TZDBDiskPageManager::LockPageRegion(int32_t page_no, uint16_t offset, uint16_t count) {
  return FDatabaseFile->LockByte(PagePosition(page_no) + offset, count);
}

bool TZDBDiskPageManager::UnlockPageRegion(int32_t page_no, uint16_t offset, uint16_t count) {
  return FDatabaseFile->UnlockByte(PagePosition(page_no) + offset, count);
}

bool TZDBDiskPageManager::IsPageByteLocked(int32_t page_no, uint16_t offset) {
  return FDatabaseFile->IsByteLocked(PagePosition(page_no) + offset);
}

bool TZDBDiskPageManager::IsPageRegionLocked(int32_t page_no, uint16_t offset, uint16_t count) {
  return FDatabaseFile->IsRegionLocked(PagePosition(page_no) + offset, count);
}

// --- Object identifiers ----------------------------------------------------------------------

int32_t TZDBDiskPageManager::GetNextObjectID(int32_t /*try_count*/, int32_t /*delay_ms*/) {
  CheckOpened(30399);
  if (!ZDBRetryLoop(
          kHeaderLockTryCount, kHeaderLockDelayMS, [this] { return LockLastObjectID(); }, LEnv)) {
    throw EZDBException(30401, "Cannot get NextObjectID. File area is Locked.");
  }
  int32_t id;
  try {
    uint8_t bytes[4] = {};
    FDatabaseFile->ReadBuffer(bytes, 4, FOffsetToLastObjectID, 30400);
    id = static_cast<int32_t>(LoadU32(bytes) + 1u);
    if (!FReadOnly) {
      StoreI32(bytes, id);
      FDatabaseFile->WriteBuffer(bytes, 4, FOffsetToLastObjectID, 30404);
    } else {
      // Spreads the identifiers of several read-only users apart; no secret.
      uint32_t spread = 0;
      if (!LEnv->RandomBytes(&spread, sizeof spread).IsOk()) spread = 0;
      id = static_cast<int32_t>(static_cast<uint32_t>(id) + spread % 10000u);
    }
  } catch (...) {
    UnlockLastObjectID();
    throw;
  }
  UnlockLastObjectID();
  return id;
}

void TZDBDiskPageManager::InitObjectID(int32_t /*try_count*/, int32_t /*delay_ms*/) {
  const bool locked = ZDBRetryLoop(
      kHeaderLockTryCount, kHeaderLockDelayMS, [this] { return LockLastObjectID(); }, LEnv);
  try {
    if (!FReadOnly) {
      uint8_t zero[4] = {};
      FDatabaseFile->WriteBuffer(zero, 4, FOffsetToLastObjectID, 30406);
    }
  } catch (...) {
    if (locked) UnlockLastObjectID();
    throw;
  }
  if (locked) UnlockLastObjectID();
}

}  // namespace veltra
