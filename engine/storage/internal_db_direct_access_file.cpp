/*
 * Keeps a byte file inside the database as a chain of pages of one page type, linked through each
 * page's next-page field, whose first page starts with an internal file header holding the size.
 * CreateFile and OpenFile fill three members (start page, usable size and the ordered list of
 * chain pages), and DeleteFile clears them; FStartPageNo of -1 means closed, and most other
 * methods raise while closed. Reads, writes and byte or region locks go straight to page regions
 * through the page manager: Locate turns a file position into a chain index, a page number and an
 * offset past the disk page header. Before each page is read or written, its page type is checked
 * again.
 */
#include "engine/storage/internal_db_direct_access_file.h"

#include <algorithm>

#include "engine/core/zdb_exception.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/internal_file_header.h"
#include "engine/storage/page_chain_guard.h"
#include "platform/os/endian.h"

namespace veltra {

// Codes of this file beyond the ones of the internal file's own checks:
//   20154  a page link of the chain names a page outside the file or a map page
//   20302  the chain reaches a page it has already passed (a cycle)
//   20163  CreateFile with a negative size
//   30381  the chain ends before the pages its size needs
//   30398  the content header cannot describe a file (content offset not 10, a negative
//          size, more bytes than the database holds)

namespace {

// Passed to every TZDBPageChainGuard of this file, so a bad link and a cycle raise the same codes
// from OpenFile and DeleteFile.
constexpr int32_t kLinkErrorCode = 20154;
constexpr int32_t kCycleErrorCode = 20302;

}  // namespace

TZDBInternalDBDirectAccessFile::TZDBInternalDBDirectAccessFile(TZDBDiskPageManager* page_manager,
                                                               uint16_t page_type_id)
    : LPageManager(page_manager), FPageTypeID(page_type_id) {}

void TZDBInternalDBDirectAccessFile::CheckOpened(const char* operation) const {
  // -1 is the closed state set by the initial member value and by DeleteFile; `operation` only
  // names the caller in the message.
  if (FStartPageNo == -1) {
    throw EZDBException(20156, "Cannot perform this operation (%s) on closed internal file",
                        {operation});
  }
}

TZDBInternalDBDirectAccessFile::TLink TZDBInternalDBDirectAccessFile::ReadLink(int32_t page_no) {
  // One region read covers the page type and the next-page number, from the type's offset to the
  // end of the four-byte link, so the type is at offset 0 of `bytes`.
  constexpr uint16_t kFrom = TZDBDiskPageHeader::kPageTypeOffset;
  constexpr uint16_t kCount = TZDBDiskPageHeader::kNextPageNoOffset + 4 - kFrom;
  uint8_t bytes[kCount] = {};
  LPageManager->ReadPageRegion(bytes, page_no, kFrom, kCount);
  TLink link{LoadU16(bytes), LoadI32(bytes + (TZDBDiskPageHeader::kNextPageNoOffset - kFrom))};
  // Any page reached through a link or position must carry this file's page type; otherwise 20155
  // is raised before its bytes are used.
  if (link.PageType != FPageTypeID) {
    throw EZDBException(20155, "Invalid PageType found: %d but expecting: %d",
                        {static_cast<int>(link.PageType), static_cast<int>(FPageTypeID)});
  }
  return link;
}

int32_t TZDBInternalDBDirectAccessFile::ReadSize(int32_t start_page_no) {
  uint8_t bytes[TZDBInternalFileHeader::kSize] = {};
  LPageManager->ReadPageRegion(bytes, start_page_no, TZDBDiskPageHeader::kSize,
                               TZDBInternalFileHeader::kSize);
  const TZDBInternalFileHeader h = TZDBInternalFileHeader::Load(bytes);
  // Checked before the size is used to count pages, so a header of another layout or a negative
  // size raises 30398 instead of driving the chain walk.
  if (h.ContentOffset != TZDBInternalFileHeader::kContentOffset || h.Size < 0) {
    throw EZDBException(30398,
                        "Invalid internal file header. StartPageNo=%d, ContentOffset=%d, Size=%d",
                        {start_page_no, static_cast<int>(h.ContentOffset), h.Size});
  }
  return h.Size;
}

void TZDBInternalDBDirectAccessFile::CreateFile(int32_t size) {
  if (FStartPageNo != -1) {
    throw EZDBException(20157, "Cannot create Internal file. File already exists. StartPageNo=%d",
                        {FStartPageNo});
  }
  if (size < 0) {
    throw EZDBException(20163, "Cannot create Internal file. Invalid FileSize=%d", {size});
  }
  TZDBDiskPageManager* pm = LPageManager;
  const int64_t page_count = InternalFilePagesNeeded(size, pm->PageDataSize());
  // The holder keeps the first page alive until the whole chain is linked, since `last` points
  // into it on the first pass.
  TZDBPageHolder first(pm, pm->AddPage(kEngineSessionID, FPageTypeID));
  // Written plain even in an encrypted database: these bytes are only ever read raw.
  first->SetEncryptionEnabled(false);
  TZDBInternalFileHeader header;
  header.Size = size;
  header.Store(first->PageData());
  std::vector<int32_t> pages{first->PageNo()};
  TZDBPage* last = first.get();
  TZDBPageHolder current;
  // Each new page is linked from the previous one before that page's holder is replaced; moving
  // into `current` keeps the page behind `last` alive while the next page is added.
  for (int64_t index = 1; index < page_count; ++index) {
    TZDBPageHolder page(pm, pm->AddPage(kEngineSessionID, FPageTypeID));
    page->SetEncryptionEnabled(false);
    last->SetNextPageNo(page->PageNo());
    pages.push_back(page->PageNo());
    current = std::move(page);
    last = current.get();
  }
  // Members are set only after every page is allocated, so a failure leaves the object closed.
  FStartPageNo = pages.front();
  FFileSize = size;
  FFilePages = std::move(pages);
}

void TZDBInternalDBDirectAccessFile::OpenFile(int32_t start_page_no) {
  // A start of -1 opens nothing and leaves the current state as it is.
  if (start_page_no == -1) return;
  TZDBPageChainGuard guard(LPageManager, kLinkErrorCode, kCycleErrorCode);
  guard.Enter(start_page_no);
  TLink link = ReadLink(start_page_no);
  const int32_t size = ReadSize(start_page_no);
  const uint16_t data_size = LPageManager->PageDataSize();
  const int64_t needed = InternalFilePagesNeeded(size, data_size);
  // A size needing more pages than the database holds cannot be real; it is rejected before the
  // walk, with the same code as a bad header.
  if (needed > guard.FilePageCount()) {
    throw EZDBException(
        30398, "Invalid internal file header. StartPageNo=%d, ContentOffset=%d, Size=%d",
        {start_page_no, static_cast<int>(TZDBInternalFileHeader::kContentOffset), size});
  }
  std::vector<int32_t> pages{start_page_no};
  int32_t file_size = size;
  // The stored size is replaced only for a single-page file with no successor, so the whole data
  // area after the internal header can be read and written.
  if (link.NextPageNo == -1 && needed == 1) {
    // One page: all of it is addressable.
    file_size = data_size - TZDBInternalFileHeader::kSize;
  }
  // Only the pages the size needs are loaded; links past them are not followed. A chain ending
  // early raises 30381, and each step goes through the guard first, which rejects links outside
  // the file, map pages and cycles.
  while (static_cast<int64_t>(pages.size()) < needed) {
    if (link.NextPageNo == -1) {
      throw EZDBException(
          30381,
          "Error getting %d-th table file page. Probably database is corrupted and needs repair.",
          {static_cast<int64_t>(pages.size())});
    }
    guard.Enter(link.NextPageNo, pages.back());
    const int32_t page_no = link.NextPageNo;
    link = ReadLink(page_no);
    pages.push_back(page_no);
  }
  // Assigned last, so a failed open leaves the previous state untouched.
  FStartPageNo = start_page_no;
  FFileSize = file_size;
  FFilePages = std::move(pages);
}

void TZDBInternalDBDirectAccessFile::DeleteFile(int32_t start_page_no) {
  // An explicit start deletes that chain; -1 deletes the chain of this object, if any.
  const int32_t start = start_page_no != -1 ? start_page_no : FStartPageNo;
  if (start != -1) {
    // The whole chain first: a damaged link or a page of another kind raises before anything
    // is removed.
    TZDBPageChainGuard guard(LPageManager, kLinkErrorCode, kCycleErrorCode);
    std::vector<int32_t> pages;
    for (int32_t page_no = start, from = -1; page_no != -1;) {
      guard.Enter(page_no, from);
      const TLink link = ReadLink(page_no);
      pages.push_back(page_no);
      from = page_no;
      page_no = link.NextPageNo;
    }
    // Pages are removed only after the full chain has been walked and checked.
    for (int32_t page_no : pages) LPageManager->RemovePage(kEngineSessionID, page_no);
  }
  // Reset even when there was nothing to delete, so the object is closed afterward.
  FStartPageNo = -1;
  FFileSize = 0;
  FFilePages.clear();
}

int32_t TZDBInternalDBDirectAccessFile::GetSize() {
  CheckOpened("GetSize");
  // Reads the header from disk each time instead of returning FFileSize, which for a one-page file
  // holds the page's capacity.
  return ReadSize(FStartPageNo);
}

TZDBInternalDBDirectAccessFile::TLocation TZDBInternalDBDirectAccessFile::Locate(
    int64_t position) const {
  const TZDBInternalFilePosition at =
      InternalFilePositionOf(position, LPageManager->PageDataSize());
  // A position equal to the size is allowed, for an append point, but only when its page index
  // lies inside the loaded chain; otherwise 20159.
  if (position < 0 || position > FFileSize ||
      at.PageIndex >= static_cast<int64_t>(FFilePages.size())) {
    throw EZDBException(20159, "Seek position bigger then file size. FileSize=%d. Position=%d",
                        {FFileSize, position});
  }
  const size_t index = static_cast<size_t>(at.PageIndex);
  return {index, FFilePages[index],
          static_cast<uint16_t>(TZDBDiskPageHeader::kSize + at.DataOffset)};
}

int32_t TZDBInternalDBDirectAccessFile::ReadBuffer(void* buffer, int32_t count, int32_t position) {
  CheckOpened("DirectReadBuffer");
  if (count <= 0) return 0;
  TLocation at = Locate(position);
  const int32_t page_size = LPageManager->PageSize();
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  for (;;) {
    ReadLink(at.PageNo);
    // A piece runs to the end of the page or of the request. Example: offset 4000 in a 4096-byte
    // page with 300 bytes wanted gives 96 bytes, then 204 from the next page's data start.
    const int32_t piece = std::min(page_size - at.PageOffset, count - done);
    LPageManager->ReadPageRegion(out + done, at.PageNo, at.PageOffset,
                                 static_cast<uint16_t>(piece));
    done += piece;
    // The read also stops at the last loaded page, so it can return fewer bytes than `count`; the
    // stored size is not checked here.
    if (done >= count || at.PageIndex + 1 >= FFilePages.size()) break;
    ++at.PageIndex;
    at.PageNo = FFilePages[at.PageIndex];
    at.PageOffset = TZDBDiskPageHeader::kSize;
  }
  return done;
}

void TZDBInternalDBDirectAccessFile::WriteBuffer(const void* buffer, int32_t count,
                                                 int32_t position) {
  CheckOpened("DirectWriteBuffer");
  const int64_t size = GetSize();
  // Bytes the loaded chain can hold: the write must fit both the stored size and the pages.
  const int64_t addressable =
      static_cast<int64_t>(FFilePages.size()) * LPageManager->PageDataSize() -
      TZDBInternalFileHeader::kSize;
  // The bound guarantees the loop below never runs past FFilePages, so it has no end-of-chain
  // check.
  if (position < 0 || count < 0 || int64_t{position} + count > std::min(size, addressable)) {
    throw EZDBException(20158, "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d",
                        {size, position, count});
  }
  if (count == 0) return;
  TLocation at = Locate(position);
  const int32_t page_size = LPageManager->PageSize();
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  int32_t done = 0;
  for (;;) {
    ReadLink(at.PageNo);
    const int32_t piece = std::min(page_size - at.PageOffset, count - done);
    LPageManager->WritePageRegion(in + done, at.PageNo, at.PageOffset,
                                  static_cast<uint16_t>(piece));
    done += piece;
    if (done >= count) break;
    ++at.PageIndex;
    at.PageNo = FFilePages[at.PageIndex];
    at.PageOffset = TZDBDiskPageHeader::kSize;
  }
}

bool TZDBInternalDBDirectAccessFile::LockFile() {
  CheckOpened("LockFile");
  // The whole file is locked through byte 0 of its start page, which lies in the disk page header
  // and not in any file byte.
  return LPageManager->LockPageByte(FStartPageNo, 0);
}

bool TZDBInternalDBDirectAccessFile::UnlockFile() {
  CheckOpened("UnlockFile");
  return LPageManager->UnlockPageByte(FStartPageNo, 0);
}

bool TZDBInternalDBDirectAccessFile::LockByte(int32_t byte_no) {
  CheckOpened("LockByte");
  const TLocation at = Locate(byte_no);
  return LPageManager->LockPageByte(at.PageNo, at.PageOffset);
}

bool TZDBInternalDBDirectAccessFile::UnlockByte(int32_t byte_no) {
  CheckOpened("UnlockByte");
  const TLocation at = Locate(byte_no);
  return LPageManager->UnlockPageByte(at.PageNo, at.PageOffset);
}

bool TZDBInternalDBDirectAccessFile::IsByteLocked(int32_t byte_no) {
  CheckOpened("IsByteLocked");
  const TLocation at = Locate(byte_no);
  return LPageManager->IsPageByteLocked(at.PageNo, at.PageOffset);
}

std::vector<TZDBInternalDBDirectAccessFile::TSegment> TZDBInternalDBDirectAccessFile::Segments(
    int32_t byte_no, int32_t byte_count) {
  std::vector<TSegment> segments;
  if (byte_count <= 0) return segments;
  const TLocation first = Locate(byte_no);
  const TLocation last = Locate(int64_t{byte_no} + byte_count - 1);
  const uint16_t page_size = LPageManager->PageSize();
  // Splits the byte range into one segment per page: the first starts at its offset, middle ones
  // cover the page from the header end to the page size, and the last ends after its final byte.
  // Locate raises when either end lies outside the file.
  for (size_t index = first.PageIndex; index <= last.PageIndex; ++index) {
    const uint16_t from = index == first.PageIndex ? first.PageOffset : TZDBDiskPageHeader::kSize;
    const uint16_t to = index == last.PageIndex ? last.PageOffset + 1 : page_size;
    segments.push_back({FFilePages[index], from, static_cast<uint16_t>(to - from)});
  }
  return segments;
}

bool TZDBInternalDBDirectAccessFile::LockRegion(int32_t byte_no, int32_t byte_count) {
  CheckOpened("LockRegion");
  const std::vector<TSegment> segments = Segments(byte_no, byte_count);
  if (segments.empty()) return false;
  // All or nothing: segments are locked in order, and when one is refused or throws, every segment
  // already taken is unlocked.
  size_t taken = 0;
  try {
    while (taken < segments.size()) {
      const TSegment& s = segments[taken];
      if (!LPageManager->LockPageRegion(s.PageNo, s.Offset, s.Count)) break;
      ++taken;
    }
  } catch (...) {
    for (size_t i = 0; i < taken; ++i) {
      LPageManager->UnlockPageRegion(segments[i].PageNo, segments[i].Offset, segments[i].Count);
    }
    throw;
  }
  if (taken == segments.size()) return true;
  for (size_t i = 0; i < taken; ++i) {
    LPageManager->UnlockPageRegion(segments[i].PageNo, segments[i].Offset, segments[i].Count);
  }
  return false;
}

bool TZDBInternalDBDirectAccessFile::UnlockRegion(int32_t byte_no, int32_t byte_count) {
  CheckOpened("UnlockRegion");
  const std::vector<TSegment> segments = Segments(byte_no, byte_count);
  bool all = !segments.empty();
  for (const TSegment& s : segments) {
    // The unlock is called before `all` is read, so every segment is unlocked even after one
    // fails; the result is true only for a non-empty range whose unlocks all succeeded.
    all = LPageManager->UnlockPageRegion(s.PageNo, s.Offset, s.Count) && all;
  }
  return all;
}

bool TZDBInternalDBDirectAccessFile::IsRegionLocked(int32_t byte_no, int32_t byte_count) {
  CheckOpened("IsRegionLocked");
  if (byte_count <= 0) return false;
  const TLocation first = Locate(byte_no);
  const TLocation last = Locate(int64_t{byte_no} + byte_count - 1);
  const uint16_t page_size = LPageManager->PageSize();
  // Within one page the byte count is the region length; across pages the range is true as soon as
  // any segment reports a lock.
  if (first.PageIndex == last.PageIndex) {
    return LPageManager->IsPageRegionLocked(first.PageNo, first.PageOffset,
                                            static_cast<uint16_t>(byte_count));
  }
  for (size_t index = first.PageIndex; index <= last.PageIndex; ++index) {
    const uint16_t from = index == first.PageIndex ? first.PageOffset : TZDBDiskPageHeader::kSize;
    const uint16_t to = index == last.PageIndex ? last.PageOffset + 1 : page_size;
    if (LPageManager->IsPageRegionLocked(FFilePages[index], from,
                                         static_cast<uint16_t>(to - from))) {
      return true;
    }
  }
  return false;
}

}  // namespace veltra
