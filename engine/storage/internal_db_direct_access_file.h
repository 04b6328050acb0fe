// TZDBInternalDBDirectAccessFile: an internal file whose bytes are read and written directly
// in the database file (raw page regions), bypassing the page cache, sessions and encryption,
// so that every process sees them at once and can lock them: the sessions file and the table
// locks files keep their lock bytes here. Its pages are created in the engine's session (-2)
// with encryption disabled and reach the file when that session is applied. The chain's page
// numbers are loaded (and checked) by OpenFile. Does not own the page manager; used under the
// database's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltra {

class TZDBDiskPageManager;

class TZDBInternalDBDirectAccessFile {
 public:
  TZDBInternalDBDirectAccessFile(TZDBDiskPageManager* page_manager, uint16_t page_type_id);
  TZDBInternalDBDirectAccessFile(const TZDBInternalDBDirectAccessFile&) = delete;
  TZDBInternalDBDirectAccessFile& operator=(const TZDBInternalDBDirectAccessFile&) = delete;

  // A new file of `size` content bytes (zero), its pages added in the engine's session.
  // 20157 when the object is open, 20163 for a negative size.
  void CreateFile(int32_t size);
  // Removes every page of the chain from `start_page_no` (-1: this file's start page) in the
  // engine's session and closes the object. The chain is checked before any page is removed.
  void DeleteFile(int32_t start_page_no = -1);
  // Opens the file at `start_page_no` (-1 leaves the object as it is): reads its size and
  // loads the page numbers of the chain the size needs. A one-page file addresses the whole
  // page (page data size - 10 bytes); GetSize still reports the stored size.
  void OpenFile(int32_t start_page_no);
  // The size stored in the content header, read from the file.
  int32_t GetSize();
  // Reads up to `count` bytes at content position `position`; the number read (fewer only when
  // the loaded chain ends). 20159 for a position outside the file.
  int32_t ReadBuffer(void* buffer, int32_t count, int32_t position);
  // Writes `count` bytes at `position`; 20158 when they would pass the end of the file.
  void WriteBuffer(const void* buffer, int32_t count, int32_t position);

  // Byte-range locks, never waited for. The file lock is the first byte of the start page.
  bool LockFile();
  bool UnlockFile();
  bool LockByte(int32_t byte_no);
  bool UnlockByte(int32_t byte_no);
  bool IsByteLocked(int32_t byte_no);
  // True when any byte of the range is locked; false for a count of 0 or less.
  bool IsRegionLocked(int32_t byte_no, int32_t byte_count);
  // Locks the range with one lock per page it lies on: all of it, or (false) none when any
  // byte is locked already. UnlockRegion releases a range locked so, with the same bounds.
  bool LockRegion(int32_t byte_no, int32_t byte_count);
  bool UnlockRegion(int32_t byte_no, int32_t byte_count);

  int32_t StartPageNo() const { return FStartPageNo; }
  int32_t FileSize() const { return FFileSize; }
  const std::vector<int32_t>& FilePages() const { return FFilePages; }
  bool IsOpened() const { return FStartPageNo != -1; }
  uint16_t PageTypeID() const { return FPageTypeID; }

 private:
  struct TLink {
    uint16_t PageType;
    int32_t NextPageNo;
  };
  struct TLocation {
    size_t PageIndex;
    int32_t PageNo;
    uint16_t PageOffset;  // from the start of the page (header included)
  };

  void CheckOpened(const char* operation) const;
  // The part of the range on each page it lies on, in order: page, offset, count.
  struct TSegment {
    int32_t PageNo;
    uint16_t Offset;
    uint16_t Count;
  };
  std::vector<TSegment> Segments(int32_t byte_no, int32_t byte_count);
  // Page type and link of a page, read from the file without the page's first byte (the file
  // lock byte of a start page, which another process may hold). 20155 for another type.
  TLink ReadLink(int32_t page_no);
  // The stored size of the file starting at `start_page_no`; 30398 for an impossible header.
  int32_t ReadSize(int32_t start_page_no);
  // Where content byte `position` lies; 20159 when it is outside the file.
  TLocation Locate(int64_t position) const;

  TZDBDiskPageManager* LPageManager;
  int32_t FStartPageNo = -1;
  uint16_t FPageTypeID;
  int32_t FFileSize = 0;
  std::vector<int32_t> FFilePages;
};

}  // namespace veltra
