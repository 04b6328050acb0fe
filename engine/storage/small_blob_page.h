// TZDBSmallBlobPage: the view of one blob page (type 11) shared by several small BLOB values,
// and TZDBDiskBLOBCache, one BLOB value as the disk BLOB manager holds it in memory (its stored
// bytes, block count and plain size). The view does not own the page; it is made for one
// operation on a page its caller has taken and releases. Every size and count read from the
// page is checked against the page before it is used, so a damaged page raises instead of
// reading or writing past its end. Used under the database's lock.
//
// Page data layout (little-endian): [0,2) BlobCount u16, then the entries back to back:
// [0,2) ID u16 | [2,6) NumBlocks i32 | [6,14) DataSize i64 | [14,22) UncompressedSize i64 |
// [22,22+DataSize) the stored bytes. Bytes after the last entry have no meaning (kept zero).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/memory_manager.h"
#include "engine/core/stream.h"
#include "engine/storage/page.h"

namespace veltra {

// A BLOB value in memory: the stored (compressed) bytes in one engine memory block whose size
// is the stored byte count (none when there are no bytes), the chain's block count and the
// plain size. Modified: given by the user and not stored yet. A large value given through a
// stream keeps its bytes in that stream instead (all of it, from position 0; shared with a
// backup of a record being stored), so that it is never held in memory whole.
struct TZDBDiskBLOBCache {
  int32_t NumBlocks = 0;
  int64_t UncompressedSize = 0;
  bool Modified = false;
  ZDBMemPtr BlobData;
  std::shared_ptr<TZDBStream> BlobStream;

  // Stored bytes held (0 without data).
  int64_t DataSize() const;
  // The bytes in memory (null when they are in BlobStream).
  const uint8_t* Data() const { return Bytes(BlobData); }
};

class TZDBSmallBlobPage : public TZDBPageController {
 public:
  static constexpr int32_t kBlobCountSize = 2;
  static constexpr int32_t kEntryHeaderSize = 22;
  // Identifier no entry ever gets: it marks a large BLOB in a BLOB reference.
  static constexpr uint16_t kLargeBlobID = 0xFFFF;

  explicit TZDBSmallBlobPage(TZDBPage* Page) : TZDBPageController(Page) {}

  uint16_t BlobCount() const;
  // A fresh page: no entries, the data area zeroed.
  void InitEmpty();
  // Offset just after the last entry. An entry that does not lie wholly inside the page
  // raises 20520.
  int32_t EndOfEntries() const;
  // The entry with identifier ID: its offset and stored byte count.
  bool FindBlob(uint16_t ID, int32_t& Offset, int64_t& DataSize) const;
  // The identifier a new entry gets: from BlobCount upwards (0xFFFE wraps to 0), the first one
  // no entry has. 20172 when that would be 0xFFFF.
  uint16_t NewBlobID() const;

  // The entry's share of the page (DataSize + 22); 20171 "Cannot find blob field" when the page
  // has no entry with that identifier.
  int32_t BlobShare(uint16_t ID) const;

  // Appends an entry with the value's stored bytes and answers its identifier; marks the page
  // dirty. 20521 when the entry does not fit (the caller checks room first).
  void AddBlob(const TZDBDiskBLOBCache& BlobCache, uint16_t& PageItemID);
  // Removes the entry, moving the later entries down so that they stay contiguous, and
  // answers its share of the page (DataSize + 22); marks the page dirty. 20171 when missing.
  void DeleteBlob(uint16_t PageItemID, int32_t& BlobSize);
  // Fills the value from the entry (not modified). 20522 when the page has no such entry.
  void ReadBlob(TZDBDiskBLOBCache& BlobCache, uint16_t PageItemID) const;

 private:
  // FindBlob, raising 20171 when the entry is missing.
  void LocateOrRaise(uint16_t ID, int32_t& Offset, int64_t& DataSize) const;
};

}  // namespace veltra
