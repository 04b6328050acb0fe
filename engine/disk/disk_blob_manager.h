// TZDBDiskBlobManager: the BLOB values of one stored table. Small values share blob pages
// (found through the table's blob page index, which the manager owns); large ones take a chain
// of blob pages of their own with a list of their data pages. While a record is read or edited,
// the values a cursor touches are held in cache entries (owned by the manager) that the record
// buffer's BLOB slot refers to; new values reach the pages only when the record is stored
// (WriteBlobs), and every page change joins the caller's session. A large value given through
// a stream stays in that stream's scratch storage until it is written, and a stored large
// value read for a stream goes there page by page: neither is held in memory whole. The page, field
// and record managers belong to the table and are not owned. No lock of its own: every call is made
// under the table's (the database's) lock.
//
// BLOB slot of a record buffer (10 bytes at the field's memory offset): [0,4) PageNo i32 and
// [4,6) PageItemNo u16 of the stored value (PageNo 0 or -1: none; PageItemNo 0xFFFF: large,
// 255: either kind, found by a test), [6,10) the cache reference u32 (memory only; a value the
// manager does not know counts as none).
//
// Native errors besides those of the blob pages and the page layer: 20149 block size 0;
// 20150 cache not released; 20161 a value with a plain size but no stored bytes; 20162 / 20291
// a value that cannot be read; 20248 negative plain size; 20290 a small value does not fit the
// page the index chose; 20523 not a BLOB field; 20524 / 20528 metadata short read / write;
// 20525 a large value's sizes and page list locator disagree; 20526 its page list chain is
// broken, loops or overlaps its data; 20527 a page number in its list is impossible or
// repeated; 20529 impossible index root; 20530 impossible direct descriptor; 20531 short read
// of a local stream; 20532 short write to a stream; 20533 a referenced page is not a blob
// page; 20534 impossible counts in a local stream; 20535 impossible page number in a slot;
// 20536 the blob page index cannot give an entry's share back; 20537 no record manager;
// 20538 a value given through a stream larger than a stored value may be.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/core/blob_descriptor.h"
#include "engine/index/btree_blob_page_index.h"
#include "engine/storage/page_header.h"
#include "engine/storage/page_manager.h"
#include "engine/storage/small_blob_page.h"
#include "engine/tables/table_blob_stream.h"

namespace veltra {

class TZDBBaseFieldManager;
class TZDBBaseRecordManager;
class TZDBBaseCursor;
class TZDBFieldDef;
class TZDBStream;

enum class TZDBStoredBlobKind : uint8_t { sbkSmall, sbkLarge };

class TZDBDiskBlobManager {
 public:
  // Bytes of a BLOB slot in a record buffer, and where the cache reference lies in it.
  static constexpr int32_t kSlotSize = 10;
  static constexpr int32_t kCacheRefOffset = 6;
  // A large BLOB's first page: the 22-byte header (2 unused bytes, NumBlocks, DataSize,
  // UncompressedSize), the 10-byte page list locator, then the data.
  static constexpr int32_t kLargeHeaderSize = 22;
  static constexpr int32_t kLargeDataOffset = 32;
  static constexpr uint16_t kLargeBlobItemNo = 0xFFFF;
  // PageItemNo whose kind is decided by looking at the page.
  static constexpr uint16_t kEitherKindItemNo = 255;

  // An empty cache and a blob page index over the page manager (not opened).
  TZDBDiskBlobManager(TZDBPageManager* PageManager, TZDBBaseFieldManager* FieldManager,
                      TZDBBaseRecordManager* RecordManager);
  TZDBDiskBlobManager(const TZDBDiskBlobManager&) = delete;
  TZDBDiskBlobManager& operator=(const TZDBDiskBlobManager&) = delete;
  // Frees every cache entry still alive. Owners call CheckBlobCacheReleased first where a
  // live entry would be an error (a destructor cannot raise).
  ~TZDBDiskBlobManager();
  // Raises 20150 "Blob cache not released" while any cache entry is alive.
  void CheckBlobCacheReleased() const;

  // --- Metadata: the blob page index's root page (4 bytes; -1 for a table without BLOB
  // fields). Short reads and writes raise 20524 / 20528; a root below -1 raises 20529.
  void LoadMetadata(TZDBStream& Stream);
  void SaveMetadata(TZDBStream& Stream) const;
  // Creates the index (engine session -2 unless told otherwise).
  void CreateBlobPageIndex(int32_t SessionID = kEngineSessionID);
  TZDBBTreeBlobPageIndex& BlobPageIndex() { return *FBlobPageIndex; }

  // --- The table as a whole (nothing for a table without BLOB fields).
  // Deletes the BLOBs of every record (read through the record manager) and empties the index.
  void Empty(int32_t SessionID);
  // Empty, then drops the index.
  void Delete(int32_t SessionID);

  // --- One record buffer. FieldNo must be a BLOB field (else 20523).
  // Reads the stored value into a cache entry unless the field has one or no stored value.
  void ReadBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo);
  // Stores the field's modified value: the new value is written first, then the value it
  // replaces is deleted; the slot then names the new value ((-1, -1) for an empty or NULL
  // one: a NULL field stores nothing) and the entry is freed. On failure the slot and the
  // entry are as they were and the new value's pages are given back; every replaced value is
  // checked before the first is deleted, so only a failure of the page layer in the middle of
  // the deletions (memory, I/O) can leave some of them deleted in the session.
  void WriteBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo);
  // WriteBlob for every BLOB field, as one step: every new value is written before any
  // replaced one is deleted, and a failure leaves every slot and entry as it was (as above).
  void WriteBlobs(int32_t SessionID, uint8_t* RecordBuffer);
  // Deletes the field's stored value (not for a NULL field) and makes its entry unmodified;
  // the slot is left as it is.
  void DeleteBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo);
  void DeleteBlobs(int32_t SessionID, uint8_t* RecordBuffer);

  // The field's stored bytes into Stream and its block count and plain size into the
  // descriptor (a NULL field: 0 and 0, nothing written). 20162 when the value cannot be had.
  void CopyBlobFromRecordBufferToStream(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo,
                                        TZDBBLOBDescriptor& BLOBDescriptor, TZDBStream& Stream);
  // A modified local BLOB stream's value becomes the field's modified entry (replacing any
  // entry); the field is NULL when the stream is empty. An unmodified stream changes nothing.
  void CopyBlobFromStreamToRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo,
                                        TZDBTableBLOBStream& Stream);
  // Frees the field's entry; a modified one only with ForceClear. No buffer: nothing.
  void ClearBlobInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo, bool ForceClear);
  // ClearBlobInRecordBuffer of every BLOB field, without force (cached values) or with force
  // (also the given values that are not to be stored).
  void ClearBlobsCacheInRecordBuffer(uint8_t* RecordBuffer) noexcept;
  void ClearModifiedBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer) noexcept;

  // Direct copying between tables without recompressing. Get: the value's counts and its
  // stored bytes (the entry's own block, valid until the entry is freed: FreeDirectBlobData);
  // a NULL field gives zeros and no data; 20291 when the value cannot be had. Set: a modified
  // entry with a copy of the bytes; the field is NULL when CompressedSize is 0; negative
  // counts raise 20530 and leave the field as it was.
  void GetDirectBlobInfoFromRecordBuffer(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo,
                                         TZDBPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                         const uint8_t*& pBlobData);
  void SetDirectBlobInfoFromRecordBuffer(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo,
                                         const TZDBPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                         const uint8_t* pBlobData);
  // A modified entry whose stored bytes stay in Stream (all of it, from position 0), shared
  // with the caller; the field is NULL when the stream is empty.
  void SetStreamBlobInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo, int32_t NumBlocks,
                                   int64_t UncompressedSize, std::shared_ptr<TZDBStream> Stream);
  // The field's cache reference as the slot holds it (0: none), and a way back to it: gives the
  // field's live entry the reference `Ref` when no live entry has it, so that every copy of a
  // record buffer made before an edit (a dataset keeps its own) names the entry the failed
  // edit gave back. True when the field's entry has `Ref` afterwards. Raises nothing.
  uint32_t CacheRefOf(const uint8_t* RecordBuffer, int32_t FieldNo) const;
  bool RenumberEntry(uint8_t* RecordBuffer, int32_t FieldNo, uint32_t Ref) noexcept;
  // Frees the field's entry unless it is modified.
  void FreeDirectBlobData(uint8_t* RecordBuffer, int32_t FieldNo) {
    ClearBlobInRecordBuffer(RecordBuffer, FieldNo, false);
  }

  // The local BLOB stream of a field for a cursor: empty for bomWrite, without a record
  // buffer or for a NULL field, else over a copy of the stored bytes. 20149 for a field with
  // block size 0, 20248 for a negative plain size. A failure frees the entry it read (a
  // modified entry, the user's pending value, is kept).
  std::unique_ptr<TZDBTableBLOBStream> CreateBlobStream(int32_t SessionID, uint8_t* RecordBuffer,
                                                        int32_t FieldNo, TZDBBLOBOpenMode OpenMode,
                                                        bool DisableTempFiles,
                                                        TZDBBaseCursor* Cursor);

  // --- Stored values, by reference.
  // Small when S + 24 < page data size.
  bool IsSmallBlob(int64_t StoredSize) const;
  // Writes the value's bytes as a small or large BLOB; answers its reference. On failure the
  // pages of the half-written value are given back and the error passes on.
  TZDBPageItemID StoreValue(int32_t SessionID, const TZDBDiskBLOBCache& Value);
  // Reads a stored value (its kind decided as described for PageItemNo).
  void ReadStoredValue(int32_t SessionID, const TZDBPageItemID& ID, TZDBDiskBLOBCache& Value);
  // Deletes a stored value: every check is made before the first page changes.
  void DeleteStoredValue(int32_t SessionID, const TZDBPageItemID& ID);
  // 0xFFFF: large; 255: by the test on the first page; any other: small.
  TZDBStoredBlobKind StoredValueKind(int32_t SessionID, const TZDBPageItemID& ID);

  // --- Slots and cache entries.
  static TZDBPageItemID ReadSlotID(const uint8_t* Slot);
  static void WriteSlotID(uint8_t* Slot, const TZDBPageItemID& ID);
  // A stored value is referred to: PageNo neither 0 nor -1.
  static bool HasStoredValue(const TZDBPageItemID& ID) { return ID.PageNo != 0 && ID.PageNo != -1; }
  // The field's live cache entry, or nil.
  TZDBDiskBLOBCache* FindCacheEntry(const uint8_t* RecordBuffer, int32_t FieldNo) const;
  int64_t CacheEntryCount() const { return static_cast<int64_t>(FBlobCacheList.size()); }

 private:
  struct TLargeLayout;
  struct TDeletePlan;
  struct TFieldWrite;

  const TZDBFieldDef& BlobField(int32_t FieldNo) const;
  uint8_t* SlotOf(uint8_t* RecordBuffer, int32_t FieldNo) const;
  // Adds the entry to the list and stores its reference in the slot.
  TZDBDiskBLOBCache* AttachEntry(uint8_t* Slot, std::unique_ptr<TZDBDiskBLOBCache> Entry);
  void FreeEntry(uint8_t* Slot, bool Force) noexcept;
  uint32_t NewCacheRef();
  // Takes a blob page (type 11) of the caller's session; any other type raises.
  TZDBPageHolder GetBlobPage(int32_t SessionID, int32_t PageNo);
  // Whether the BLOB with first page PageNo looks like a large one (any failure: no).
  bool LooksLarge(int32_t SessionID, int32_t PageNo) noexcept;

  TZDBPageItemID WriteSmall(int32_t SessionID, const TZDBDiskBLOBCache& Value);
  TZDBPageItemID WriteLarge(int32_t SessionID, const TZDBDiskBLOBCache& Value);
  void ReadSmall(int32_t SessionID, const TZDBPageItemID& ID, TZDBDiskBLOBCache& Value);
  void ReadLarge(int32_t SessionID, int32_t PageNo, TZDBDiskBLOBCache& Value);
  // A large value's stored bytes into Stream, page by page (checked as ReadLarge checks them).
  void CopyLargeToStream(int32_t SessionID, int32_t PageNo, TZDBStream& Stream, int32_t& NumBlocks,
                         int64_t& UncompressedSize);
  // The whole of Stream into Value's memory block (none when empty).
  static void LoadStreamBytes(TZDBStream& Stream, TZDBDiskBLOBCache& Value);
  // Reads and checks a large BLOB's header and page lists.
  TLargeLayout ReadLargeLayout(int32_t SessionID, int32_t PageNo);
  TDeletePlan PlanSmallDelete(int32_t SessionID, const TZDBPageItemID& ID);
  TDeletePlan PlanLargeDelete(int32_t SessionID, int32_t PageNo);
  TDeletePlan PlanDelete(int32_t SessionID, const TZDBPageItemID& ID);
  void ExecuteDelete(int32_t SessionID, const TDeletePlan& Plan);
  // Deletes a value written by this call again, giving its pages back; never raises.
  void UndoStore(int32_t SessionID, const TZDBPageItemID& ID) noexcept;
  void WriteFields(int32_t SessionID, uint8_t* RecordBuffer, const std::vector<int32_t>& Fields);

  TZDBPageManager* LPageManager;
  TZDBBaseFieldManager* LFieldManager;
  TZDBBaseRecordManager* LRecordManager;
  std::unordered_map<uint32_t, std::unique_ptr<TZDBDiskBLOBCache>> FBlobCacheList;
  std::unique_ptr<TZDBBTreeBlobPageIndex> FBlobPageIndex;
  uint32_t FNextCacheRef = 1;
};

}  // namespace veltra
