/*
 * Reads and edits the entries packed back to back in one small blob page, and gives the byte size
 * of a BLOB value held in memory. Every operation first walks the entries through EndOfEntries,
 * which raises on any header or size that leaves the page; the later walks rely on that check and
 * read without bounds tests. AddBlob appends at the end of the entries under an identifier from
 * NewBlobID. DeleteBlob closes the gap and clears the tail, and ReadBlob copies an entry's bytes
 * into a fresh memory block.
 */
#include "engine/storage/small_blob_page.h"

#include <cstring>
#include <vector>

#include "engine/core/zdb_exception.h"
#include "platform/os/endian.h"

namespace veltra {

namespace {

// Offsets inside an entry.
constexpr int32_t kIDOffset = 0;
constexpr int32_t kNumBlocksOffset = 2;
constexpr int32_t kDataSizeOffset = 6;
constexpr int32_t kUncompressedSizeOffset = 14;

}  // namespace

int64_t TZDBDiskBLOBCache::DataSize() const {
  // A stream, when present, takes precedence over any memory block; with neither the size is 0.
  if (BlobStream) return BlobStream->Size();
  return BlobData ? ZDBMemoryManager().GetMemoryBufferSize(BlobData.get()) : 0;
}

uint16_t TZDBSmallBlobPage::BlobCount() const { return LoadLE<uint16_t>(PageData()); }

void TZDBSmallBlobPage::InitEmpty() {
  std::memset(PageData(), 0, PageDataSize());
  SetIsDirty(true);
}

int32_t TZDBSmallBlobPage::EndOfEntries() const {
  const uint8_t* data = PageData();
  const int64_t page_data_size = PageDataSize();
  const int32_t count = BlobCount();
  int64_t offset = kBlobCountSize;
  for (int32_t i = 0; i < count; ++i) {
    int64_t size = -1;
    // A header that would not fit leaves size at -1, so the test below raises for it as well.
    if (offset + kEntryHeaderSize <= page_data_size) {
      size = LoadLE<int64_t>(data + offset + kDataSizeOffset);
    }
    // Example: with 4000 data bytes and an entry at offset 2, its DataSize may be at most 4000 - 2
    // - 22 = 3976.
    if (size < 0 || size > page_data_size - offset - kEntryHeaderSize) {
      throw EZDBException(20520,
                          "Invalid blob page. PageNo=%d, BlobCount=%d, Entry=%d, Offset=%d, "
                          "DataSize=%d, PageDataSize=%d",
                          {PageNo(), count, i, offset, size, page_data_size});
    }
    offset += kEntryHeaderSize + size;
  }
  return static_cast<int32_t>(offset);
}

bool TZDBSmallBlobPage::FindBlob(uint16_t ID, int32_t& Offset, int64_t& DataSize) const {
  // Only the check matters; the offsets below are computed again without bounds tests.
  EndOfEntries();  // every entry lies inside the page
  const uint8_t* data = PageData();
  const int32_t count = BlobCount();
  int32_t offset = kBlobCountSize;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t size = LoadLE<int64_t>(data + offset + kDataSizeOffset);
    if (LoadLE<uint16_t>(data + offset + kIDOffset) == ID) {
      Offset = offset;
      DataSize = size;
      return true;
    }
    offset += kEntryHeaderSize + static_cast<int32_t>(size);
  }
  return false;
}

uint16_t TZDBSmallBlobPage::NewBlobID() const {
  EndOfEntries();
  const uint8_t* data = PageData();
  const int32_t count = BlobCount();
  // Taking the next candidate whenever an entry has it and scanning again comes to the first
  // identifier from BlobCount upwards that no entry has.
  std::vector<bool> taken(0x10000, false);
  int32_t offset = kBlobCountSize;
  for (int32_t i = 0; i < count; ++i) {
    taken[LoadLE<uint16_t>(data + offset + kIDOffset)] = true;
    offset +=
        kEntryHeaderSize + static_cast<int32_t>(LoadLE<int64_t>(data + offset + kDataSizeOffset));
  }
  // Example: 3 entries with identifiers 0, 1 and 3 start the search at 3, which is taken, so 4 is
  // answered.
  uint32_t candidate = static_cast<uint32_t>(count);
  // At most count + 1 candidates can be tried before one is free.
  for (int32_t tries = 0; tries <= count && candidate != kLargeBlobID && taken[candidate]; ++tries)
    candidate = candidate == 0xFFFE ? 0 : candidate + 1;
  // Increments wrap from 0xFFFE to 0, so this is reached only when the count itself is 0xFFFF.
  if (candidate == kLargeBlobID) throw EZDBException(20172, "Invalid blob field ID");
  return static_cast<uint16_t>(candidate);
}

void TZDBSmallBlobPage::AddBlob(const TZDBDiskBLOBCache& BlobCache, uint16_t& PageItemID) {
  const int32_t end = EndOfEntries();
  const int64_t size = BlobCache.DataSize();
  const int64_t need = size + kEntryHeaderSize;
  // Example: entries ending at 3900 on a 4000-byte data area leave room for at most 100 bytes,
  // i.e. a value of 78 stored bytes.
  if (end + need > PageDataSize()) {
    throw EZDBException(20521,
                        "Cannot add blob. Entry does not fit: PageNo=%d, BlobOffset=%d, "
                        "BlobSize=%d, PageDataSize=%d",
                        {PageNo(), end, need, static_cast<int32_t>(PageDataSize())});
  }
  // The identifier is chosen while the count still excludes the new entry, so the walk covers
  // exactly the existing entries.
  const uint16_t id = NewBlobID();
  uint8_t* entry = PageData() + end;
  StoreLE<uint16_t>(entry + kIDOffset, id);
  StoreLE<int32_t>(entry + kNumBlocksOffset, BlobCache.NumBlocks);
  StoreLE<int64_t>(entry + kDataSizeOffset, size);
  StoreLE<int64_t>(entry + kUncompressedSizeOffset, BlobCache.UncompressedSize);
  if (size > 0) std::memcpy(entry + kEntryHeaderSize, BlobCache.Data(), static_cast<size_t>(size));
  // The count is raised only after the entry is fully written, so a throw above leaves the page as
  // it was.
  StoreLE<uint16_t>(PageData(), static_cast<uint16_t>(BlobCount() + 1));
  SetIsDirty(true);
  PageItemID = id;
}

void TZDBSmallBlobPage::LocateOrRaise(uint16_t ID, int32_t& Offset, int64_t& DataSize) const {
  if (!FindBlob(ID, Offset, DataSize)) throw EZDBException(20171, "Cannot find blob field");
}

int32_t TZDBSmallBlobPage::BlobShare(uint16_t ID) const {
  int32_t offset = 0;
  int64_t size = 0;
  LocateOrRaise(ID, offset, size);
  // Example: an entry storing 100 bytes takes 122 bytes of the page.
  return kEntryHeaderSize + static_cast<int32_t>(size);
}

void TZDBSmallBlobPage::DeleteBlob(uint16_t PageItemID, int32_t& BlobSize) {
  int32_t offset = 0;
  int64_t size = 0;
  LocateOrRaise(PageItemID, offset, size);
  const int32_t end = EndOfEntries();
  const int32_t share = kEntryHeaderSize + static_cast<int32_t>(size);
  uint8_t* data = PageData();
  // The later entries move down over this one; the freed tail is cleared.
  std::memmove(data + offset, data + offset + share, static_cast<size_t>(end - offset - share));
  std::memset(data + end - share, 0, static_cast<size_t>(share));
  StoreLE<uint16_t>(data, static_cast<uint16_t>(BlobCount() - 1));
  SetIsDirty(true);
  BlobSize = share;
}

void TZDBSmallBlobPage::ReadBlob(TZDBDiskBLOBCache& BlobCache, uint16_t PageItemID) const {
  int32_t offset = 0;
  int64_t size = 0;
  // A missing entry raises 20522 here, not the 20171 of LocateOrRaise.
  if (!FindBlob(PageItemID, offset, size)) {
    throw EZDBException(20522, "Cannot find blob field. PageNo=%d, ID=%d",
                        {PageNo(), static_cast<int32_t>(PageItemID)});
  }
  const uint8_t* entry = PageData() + offset;
  ZDBMemPtr bytes;
  // An entry with no stored bytes leaves BlobData empty rather than holding a zero-size block.
  if (size > 0) {
    bytes.reset(ZDBMemoryManager().GetMem(size));
    std::memcpy(bytes.get(), entry + kEntryHeaderSize, static_cast<size_t>(size));
  }
  BlobCache.NumBlocks = LoadLE<int32_t>(entry + kNumBlocksOffset);
  BlobCache.UncompressedSize = LoadLE<int64_t>(entry + kUncompressedSizeOffset);
  // The value now matches what the page stores, so it is not marked as pending.
  BlobCache.Modified = false;
  BlobCache.BlobData = std::move(bytes);
}

}  // namespace veltra
