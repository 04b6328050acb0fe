#include "engine/storage/internal_db_transacted_access_file.h"

#include <algorithm>
#include <cstring>

#include "engine/core/zdb_exception.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/page_chain_guard.h"

namespace veltra {

// Codes of this file beyond the ones of the internal file's own checks:
//   30384  a page link of the chain names a page outside the file or a map page
//   30385  the chain reaches a page it has already passed (a cycle)
//   30386  the content header cannot describe a file of this database (content offset not
//          10, a negative size, an unknown algorithm or one the engine never writes into this
//          kind of file, more stored bytes than the file holds, zlib content said to expand
//          more than zlib can)
//   30390  SetFileSize with a negative size or an unknown compression algorithm
//   30391  ReadFile with a negative count
//   30394  WriteFile with a negative count
//   30359  a page of the chain found in the cache has another page type (the page manager
//          checks the type only when it reads a page from the file)

namespace {

constexpr int32_t kLinkErrorCode = 30384;
constexpr int32_t kCycleErrorCode = 30385;
constexpr int64_t kZlibMaxExpansion = 1032;

bool HeaderIsValid(const TZDBInternalFileHeader& h, int64_t file_page_count,
                   uint16_t page_data_size, uint32_t allowed_compressions) {
  if (h.ContentOffset != TZDBInternalFileHeader::kContentOffset || h.Size < 0 ||
      h.DecompressedSize < 0 ||
      h.CompressionAlgorithm > TZDBInternalFileHeader::kLastCompressionAlgorithm ||
      (allowed_compressions & (uint32_t{1} << h.CompressionAlgorithm)) == 0) {
    return false;
  }
  if (InternalFilePagesNeeded(h.Size, page_data_size) > file_page_count) return false;
  // Deflate codes at most 258 bytes in two bits: zlib content cannot expand more than 1032
  // times, so a larger decompressed size is damage (and would size a buffer from it).
  if (h.CompressionAlgorithm == acaZLIB &&
      h.DecompressedSize > int64_t{h.Size} * kZlibMaxExpansion + kZlibMaxExpansion) {
    return false;
  }
  // Plain content: every byte the decompressed size promises is stored. Compressed content
  // is never empty (an empty file is stored plain).
  return h.CompressionAlgorithm == acaNone ? h.DecompressedSize <= h.Size
                                           : h.Size > 0 && h.DecompressedSize > 0;
}

// Sets the page manager's flag for the lifetime of the object and puts the old value back.
class TIgnoreCRCErrorsScope {
 public:
  explicit TIgnoreCRCErrorsScope(TZDBPageManager* pm)
      : LPageManager(pm), FOld(pm->IgnoreCRCErrors()) {
    pm->SetIgnoreCRCErrors(true);
  }
  ~TIgnoreCRCErrorsScope() { LPageManager->SetIgnoreCRCErrors(FOld); }
  TIgnoreCRCErrorsScope(const TIgnoreCRCErrorsScope&) = delete;
  TIgnoreCRCErrorsScope& operator=(const TIgnoreCRCErrorsScope&) = delete;

 private:
  TZDBPageManager* LPageManager;
  bool FOld;
};

}  // namespace

TZDBInternalDBTransactedAccessFile::TZDBInternalDBTransactedAccessFile(
    TZDBDiskPageManager* page_manager, uint16_t page_type_id)
    : LPageManager(page_manager), FPageTypeID(page_type_id) {}

void TZDBInternalDBTransactedAccessFile::CheckOpened(const char* operation) const {
  if (FStartPageNo == -1) {
    throw EZDBException(30389, "Cannot perform this operation (%s) on closed internal file",
                        {operation});
  }
}

void TZDBInternalDBTransactedAccessFile::CheckHeader(const TZDBInternalFileHeader& h,
                                                     int64_t file_page_count) const {
  if (!HeaderIsValid(h, file_page_count, LPageManager->PageDataSize(), FAllowedCompressions)) {
    throw EZDBException(30386,
                        "Invalid internal file header. StartPageNo=%d, ContentOffset=%d, "
                        "Size=%d, DecompressedSize=%d, CompressionAlgorithm=%d",
                        {FStartPageNo, static_cast<int>(h.ContentOffset), h.Size,
                         h.DecompressedSize, static_cast<int>(h.CompressionAlgorithm)});
  }
}

TZDBPageHolder TZDBInternalDBTransactedAccessFile::TakePage(int32_t session_id, int32_t page_no,
                                                            bool synchronize_allowed) {
  TZDBPageHolder page(LPageManager,
                      LPageManager->GetPage(session_id, page_no, FPageTypeID, synchronize_allowed));
  if (!LPageManager->IgnoreCRCErrors() && page->PageType() != FPageTypeID) {
    throw EZDBException(30359,
                        "Invalid page type. Possible data corruption. Expecting type %d, but "
                        "found %d",
                        {static_cast<int>(FPageTypeID), static_cast<int>(page->PageType())});
  }
  return page;
}

void TZDBInternalDBTransactedAccessFile::OpenFile(int32_t start_page_no) {
  if (start_page_no != -1) FStartPageNo = start_page_no;
}

void TZDBInternalDBTransactedAccessFile::CreateFile(int32_t session_id) {
  if (FStartPageNo != -1) {
    throw EZDBException(30383, "Cannot create Internal file. File already exists. StartPageNo=%d",
                        {FStartPageNo});
  }
  TZDBPageHolder page(LPageManager, LPageManager->AddPage(session_id, FPageTypeID));
  TZDBInternalFileHeader{}.Store(page->PageData());
  FStartPageNo = page->PageNo();
}

void TZDBInternalDBTransactedAccessFile::DeleteFile(int32_t session_id, int32_t start_page_no) {
  const int32_t start = start_page_no != -1 ? start_page_no : FStartPageNo;
  if (start != -1) {
    // The whole chain first: a damaged link raises before anything is removed.
    TZDBPageChainGuard guard(LPageManager, kLinkErrorCode, kCycleErrorCode);
    std::vector<int32_t> pages;
    for (int32_t page_no = start, from = -1; page_no != -1;) {
      guard.Enter(page_no, from);
      TZDBPageHolder page = TakePage(session_id, page_no);
      pages.push_back(page_no);
      from = page_no;
      page_no = page->NextPageNo();
    }
    for (int32_t page_no : pages) LPageManager->RemovePage(session_id, page_no);
  }
  FStartPageNo = -1;
}

void TZDBInternalDBTransactedAccessFile::InitFileHeader(int32_t session_id) {
  if (FStartPageNo == -1) throw EZDBException(20301, "Invalid page number");
  TZDBPageChainGuard guard(LPageManager, kLinkErrorCode, kCycleErrorCode);
  guard.Enter(FStartPageNo);
  TIgnoreCRCErrorsScope ignore(LPageManager);
  TZDBPageHolder page = TakePage(session_id, FStartPageNo);
  // The change stamp goes on from its present value, so that other processes' cached copies
  // of the page are seen as out of date.
  const int32_t state = page->State();
  page->InitHeader();
  page->SetPageType(FPageTypeID);
  page->SetState(state);
  std::memset(page->PageData(), 0, page->PageDataSize());
  TZDBInternalFileHeader{}.Store(page->PageData());
  page->SetIsDirty(true);
}

void TZDBInternalDBTransactedAccessFile::ResizeChain(
    int32_t session_id, int64_t new_pages, const TZDBInternalFileHeader& header,
    const std::function<void(TZDBPage*, int64_t)>& visit) {
  TZDBDiskPageManager* pm = LPageManager;
  TZDBPageChainGuard guard(pm, kLinkErrorCode, kCycleErrorCode);
  guard.Enter(FStartPageNo);
  FCheckedStartPageNo = FStartPageNo;
  TZDBPageHolder first = TakePage(session_id, FStartPageNo);
  // Pages the present content needs: the chain must have at least these. A header that
  // cannot be trusted gives no such promise; the chain is then rebuilt to the new size.
  const TZDBInternalFileHeader old = TZDBInternalFileHeader::Load(first->PageData());
  const int64_t old_pages = HeaderIsValid(old, guard.FilePageCount(), pm->PageDataSize(),
                                                  FAllowedCompressions)
                                ? InternalFilePagesNeeded(old.Size, pm->PageDataSize())
                                : 1;

  // First the walk: every link is checked and missing pages are appended before any content
  // byte changes, so a damaged chain or a failed allocation leaves the content as it was.
  std::vector<int32_t> pages{FStartPageNo};
  {
    TZDBPage* last = first.get();
    TZDBPageHolder current;
    for (int64_t index = 1; index < new_pages; ++index) {
      const int32_t next = last->NextPageNo();
      TZDBPageHolder taken;
      if (next == -1) {
        if (index < old_pages) {
          throw EZDBException(
              20300,
              "Error getting %d-th table file page. Probably database is corrupted and needs "
              "repair.",
              {index - 1});
        }
        taken = TZDBPageHolder(pm, pm->AddPage(session_id, FPageTypeID));
        guard.EnterAllocated(taken->PageNo(), last->PageNo());
        last->SetNextPageNo(taken->PageNo());
        last->SetIsDirty(true);
      } else {
        guard.Enter(next, last->PageNo());
        taken = TakePage(session_id, next);
      }
      current = std::move(taken);
      last = current.get();
      pages.push_back(last->PageNo());
    }
  }
  // Pages past the new end: checked now, cut off and removed last. The chain never keeps
  // unused pages, so a later growth cannot lose pages that are still linked.
  std::vector<int32_t> tail;
  {
    TZDBPageHolder last_page = TakePage(session_id, pages.back(), false);
    for (int32_t page_no = last_page->NextPageNo(), from = last_page->PageNo(); page_no != -1;) {
      guard.Enter(page_no, from);
      TZDBPageHolder page = TakePage(session_id, page_no);
      tail.push_back(page_no);
      from = page_no;
      page_no = page->NextPageNo();
    }
  }

  if (visit) {
    visit(first.get(), 0);
    for (size_t index = 1; index < pages.size(); ++index) {
      TZDBPageHolder page = TakePage(session_id, pages[index], false);
      visit(page.get(), static_cast<int64_t>(index));
    }
  }
  header.Store(first->PageData());
  first->SetIsDirty(true);
  if (!tail.empty()) {
    TZDBPageHolder last_page = TakePage(session_id, pages.back(), false);
    last_page->SetNextPageNo(-1);
    last_page->SetIsDirty(true);
    for (int32_t page_no : tail) pm->RemovePage(session_id, page_no);
  }
}

void TZDBInternalDBTransactedAccessFile::SetFileSize(
    int32_t session_id, int32_t new_size, int32_t decompressed_size,
    TZDBCompressionAlgorithm compression_algorithm) {
  CheckOpened("SetSize");
  if (new_size < 0 || decompressed_size < 0 ||
      compression_algorithm > TZDBInternalFileHeader::kLastCompressionAlgorithm) {
    throw EZDBException(30390,
                        "Invalid internal file size. Size=%d, DecompressedSize=%d, "
                        "CompressionAlgorithm=%d",
                        {new_size, decompressed_size, static_cast<int>(compression_algorithm)});
  }
  TZDBInternalFileHeader header;
  header.Size = new_size;
  header.DecompressedSize = decompressed_size;
  header.CompressionAlgorithm = compression_algorithm;
  ResizeChain(session_id, InternalFilePagesNeeded(new_size, LPageManager->PageDataSize()), header,
              nullptr);
}

void TZDBInternalDBTransactedAccessFile::GetFileSize(
    int32_t session_id, int32_t& size, int32_t& decompressed_size,
    TZDBCompressionAlgorithm& compression_algorithm, bool& file_was_changed,
    bool synchronize_allowed) {
  CheckOpened("GetSize");
  TZDBPageChainGuard guard(LPageManager, kLinkErrorCode, kCycleErrorCode);
  guard.Enter(FStartPageNo);
  TZDBPageHolder page = TakePage(session_id, FStartPageNo, synchronize_allowed);
  const TZDBInternalFileHeader h = TZDBInternalFileHeader::Load(page->PageData());
  CheckHeader(h, guard.FilePageCount());
  size = h.Size;
  decompressed_size = h.DecompressedSize;
  compression_algorithm = static_cast<TZDBCompressionAlgorithm>(h.CompressionAlgorithm);
  file_was_changed = page->Reloaded();
}

int32_t TZDBInternalDBTransactedAccessFile::GetSize(int32_t session_id) {
  int32_t size = 0, decompressed_size = 0;
  TZDBCompressionAlgorithm algorithm = acaNone;
  bool changed = false;
  GetFileSize(session_id, size, decompressed_size, algorithm, changed, true);
  return decompressed_size;
}

void TZDBInternalDBTransactedAccessFile::ReadFile(int32_t session_id, void* buffer, int32_t count,
                                                  bool synchronize_allowed) {
  CheckOpened("ReadFile");
  if (count < 0) {
    throw EZDBException(30391, "Cannot Read internal file. Invalid ReadSize=%d", {count});
  }
  ZDBMemPtr plain;
  int32_t size = 0;
  ReadContentUpTo(session_id, count, plain, size, synchronize_allowed, buffer);
}

void TZDBInternalDBTransactedAccessFile::ReadContent(int32_t session_id, ZDBMemPtr& out,
                                                     int32_t& size, bool synchronize_allowed) {
  CheckOpened("ReadFile");
  ReadContentUpTo(session_id, -1, out, size, synchronize_allowed, nullptr);
}

std::shared_ptr<const TZDBDecodedContent> TZDBInternalDBTransactedAccessFile::ReadContentCached(
    int32_t session_id, bool synchronize_allowed,
    const std::shared_ptr<const TZDBDecodedContent>& Cached) {
  CheckOpened("ReadFile");
  auto fresh = std::make_shared<TZDBDecodedContent>();
  ZDBMemPtr plain;
  int32_t size = 0;
  bool unchanged = false;
  ReadContentUpTo(session_id, -1, plain, size, synchronize_allowed, nullptr, &fresh->Stamp,
                  Cached ? &Cached->Stamp : nullptr, &unchanged);
  if (unchanged) return Cached;
  if (size > 0) fresh->Plain.assign(Bytes(plain), Bytes(plain) + size);
  return fresh;
}

void TZDBInternalDBTransactedAccessFile::ReadContentUpTo(int32_t session_id, int32_t count,
                                                         ZDBMemPtr& plain, int32_t& size,
                                                         bool synchronize_allowed, void* buffer,
                                                         std::vector<uint8_t>* stamp,
                                                         const std::vector<uint8_t>* known,
                                                         bool* unchanged) {
  TZDBDiskPageManager* pm = LPageManager;
  TZDBPageChainGuard guard(pm, kLinkErrorCode, kCycleErrorCode);
  guard.Enter(FStartPageNo);
  TZDBPageHolder first = TakePage(session_id, FStartPageNo, synchronize_allowed);
  const TZDBInternalFileHeader h = TZDBInternalFileHeader::Load(first->PageData());
  CheckHeader(h, guard.FilePageCount());
  if (count < 0) count = h.DecompressedSize;
  if (h.DecompressedSize < count) {
    throw EZDBException(30387, "Cannot Read internal file. FileSize=%d. ReadSize=%d",
                        {h.DecompressedSize, count});
  }
  size = count;
  if (stamp != nullptr) {
    const uint8_t* head = first->PageData();
    stamp->assign(head, head + TZDBInternalFileHeader::kSize);
  }
  if (count == 0) {
    if (stamp != nullptr && known != nullptr && *stamp == *known) *unchanged = true;
    return;
  }

  const bool compressed = h.CompressionAlgorithm != acaNone;
  const int32_t to_read = compressed ? h.Size : count;
  // The stored bytes: at most what the chain holds (CheckHeader).
  ZDBMemPtr stored;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (compressed || out == nullptr) {
    stored.reset(ZDBMemoryManager().GetMem(to_read));
    out = Bytes(stored);
  }

  const int32_t data_size = pm->PageDataSize();
  int32_t done = 0;
  int32_t offset = TZDBInternalFileHeader::kSize;
  TZDBPage* page = first.get();
  TZDBPageHolder current;
  for (;;) {
    const int32_t piece = std::min(data_size - offset, to_read - done);
    std::memcpy(out + done, page->PageData() + offset, static_cast<size_t>(piece));
    done += piece;
    if (done >= to_read) break;
    const int32_t next = page->NextPageNo();
    if (next == -1) break;
    guard.Enter(next, page->PageNo());
    current = TakePage(session_id, next, synchronize_allowed);
    page = current.get();
    offset = 0;
  }
  if (done < to_read) {
    throw EZDBException(30388,
                        "Cannot Read internal file. Bytes needed=%d, FileSize=%d, BytesRead=%d, "
                        "ReadSize=%d",
                        {to_read, h.Size, done, count});
  }
  if (stamp != nullptr) {
    stamp->insert(stamp->end(), out, out + to_read);
    if (known != nullptr && *stamp == *known) {
      *unchanged = true;
      return;
    }
  }
  if (!compressed) {
    if (buffer == nullptr) plain = std::move(stored);
    return;
  }

  int64_t produced = h.DecompressedSize;
  if (!DecompressBuffer(static_cast<TZDBCompressionAlgorithm>(h.CompressionAlgorithm), out, to_read,
                        produced, plain)) {
    throw EZDBException(20189, "Table file decompression error. Possible table corruption (%s)",
                        {LastCompressionError()});
  }
  if (produced != h.DecompressedSize) {
    throw EZDBException(20189, "Table file decompression error. Possible table corruption (%s)",
                        {Format("decompressed %d bytes, expected %d",
                                {produced, static_cast<int64_t>(h.DecompressedSize)})});
  }
  if (buffer != nullptr) std::memcpy(buffer, Bytes(plain), static_cast<size_t>(count));
}

void TZDBInternalDBTransactedAccessFile::WriteFile(int32_t session_id, const void* buffer,
                                                   int32_t count,
                                                   TZDBCompressionAlgorithm algorithm,
                                                   int compression_mode) {
  CheckOpened("WriteFile");
  if (count < 0) {
    throw EZDBException(30394, "Cannot write internal file. Invalid WriteSize=%d", {count});
  }
  TZDBInternalFileHeader header;
  header.DecompressedSize = count;
  const uint8_t* stored = static_cast<const uint8_t*>(buffer);
  int32_t stored_size = count;
  ZDBMemPtr compressed;
  // Empty content is stored plain: there is nothing to compress.
  if (algorithm != acaNone && count > 0) {
    TZDBCompressedStreamBlockHeader block;
    if (!CompressBuffer(algorithm, compression_mode, buffer, count, block, compressed) ||
        block.CompressedSize <= 0) {
      throw EZDBException(20187, "Table file compression error");
    }
    stored = Bytes(compressed);
    stored_size = block.CompressedSize;
    header.CompressionAlgorithm = algorithm;
  }
  header.Size = stored_size;

  const int32_t data_size = LPageManager->PageDataSize();
  // A table's most-updated data is rewritten on every change of the table: a content that
  // fits the checked start page of a one-page chain goes there directly, as the walk below
  // would put it.
  if (FCheckedStartPageNo == FStartPageNo && InternalFilePagesNeeded(stored_size, data_size) == 1) {
    TZDBPageHolder first = TakePage(session_id, FStartPageNo);
    if (first->NextPageNo() == -1) {
      if (stored_size > 0)
        std::memcpy(first->PageData() + TZDBInternalFileHeader::kSize, stored,
                    static_cast<size_t>(stored_size));
      header.Store(first->PageData());
      first->SetIsDirty(true);
      return;
    }
  }
  int32_t done = 0;
  ResizeChain(session_id, InternalFilePagesNeeded(stored_size, data_size), header,
              [&](TZDBPage* page, int64_t index) {
                const int32_t offset = index == 0 ? TZDBInternalFileHeader::kSize : 0;
                const int32_t piece = std::min(data_size - offset, stored_size - done);
                if (piece > 0) {
                  std::memcpy(page->PageData() + offset, stored + done, static_cast<size_t>(piece));
                  done += piece;
                }
                page->SetIsDirty(true);
              });
}

}  // namespace veltra
