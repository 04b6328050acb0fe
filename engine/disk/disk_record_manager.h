// TZDBDiskRecordManager: the records of a stored table, in record pages (page type 10, see
// TZDBSmallRecordPage) of the database's disk page manager, with the record page index that
// lists every record page of the table and its record count. A record is identified by (page,
// slot) and keeps it until deleted. Records come in and go out in the memory layout and are
// stored in the disk layout (converted by the field manager). Every page access carries the
// caller's session, so a session's changes stay private until applied. Owns the record page
// index; the page manager and field manager belong to the table's owners. Every call is made
// under the database's lock (and, in multi-user mode, the table locks of the table layer).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/memory_manager.h"
#include "engine/index/btree_record_page_index.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/free_space_manager.h"
#include "engine/storage/small_record_page.h"
#include "engine/tables/base_record_manager.h"
#include "engine/tables/field_manager.h"
#include "engine/tables/record_changer.h"

namespace veltra {

class TZDBStream;

class TZDBDiskRecordManager : public TZDBBaseRecordManager {
 public:
  // Files of a format older than this carry no reliable owner or state in their record pages.
  static constexpr double kRecordPageChecksVersion = 2.99;
  // Highest state stamp of a live page (0x7FFFFFFE and 0x7FFFFFFF mark freed or unreadable
  // pages).
  static constexpr int32_t kMaxLivePageState = 0x7FFFFFFD;

  // Bytes the record manager keeps in the table's most-updated data: the table state and the
  // low 32 bits of the record count.
  static constexpr int64_t kMostUpdatedSize = 8;
  // The record count is stored in 32 bits: a table never holds more records than this.
  static constexpr int64_t kMaxRecordCount = 0xFFFFFFFFll;

  // TableID is the table's object identifier, written in the header of its record pages.
  TZDBDiskRecordManager(TZDBDiskPageManager* PageManager, TZDBBaseFieldManager* FieldManager,
                        int32_t TableID);
  ~TZDBDiskRecordManager() override;

  // Sizes of the memory and the disk record; computes the records per page (20174 when not
  // one record fits in a page, 20304 for a size below 1), sets the record count and the table
  // state to 0.
  void Init(int32_t RecordBufferSize, int32_t DiskRecordBufferSize);

  // Table state (4 bytes) then the low 32 bits of the record count (4 bytes), at Offset in a
  // block of Size bytes, advancing Offset. Data that does not fit (saving, 20305) or is cut
  // short (loading, 20306) raises and changes nothing.
  void SaveMostUpdated(uint8_t* Buf, int64_t Size, int64_t& Offset) const;
  void LoadMostUpdated(const uint8_t* Buf, int64_t Size, int64_t& Offset);
  // The root page of the record page index, 4 bytes (20307 / 20308 when the stream fails).
  void SaveMetadata(TZDBStream& Stream) const;
  void LoadMetadata(TZDBStream& Stream);

  // A new, empty record page index in the session (the engine's session when a table is made).
  void CreateRecordPageIndex(int32_t SessionID);

  // Frees every record page of the table (at apply time) and empties the index (its root
  // stays). Pages the index lists that are not record pages of this table are left alone.
  bool Empty(int32_t SessionID) override;
  // Empty, then frees the index with its root.
  void Delete(int32_t SessionID);
  // False when the record page index names a page that is not this table's. Any other failure
  // raises the error of the step that failed (a page that cannot be written or allocated, with
  // its system error), so that its cause reaches the caller; either way neither the pages, the
  // index nor the counters have changed. A table already holding kMaxRecordCount records
  // refuses with 20309.
  bool AddRecord(int32_t SessionID, const uint8_t* RecordBuffer, TZDBPageItemID& RecordID) override;
  // False when the slot holds no record of this table.
  bool UpdateRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                    TZDBPageItemID RecordID) override;
  // False when the slot holds no record of this table. A page left empty is freed when the
  // session's changes are applied and leaves the index at once. 20310 when the record count
  // is already 0 (a damaged count), before anything changes.
  bool DeleteRecord(int32_t SessionID, TZDBPageItemID& RecordID) override;
  // What runs between reading a record and taking it off its page (DeleteReadRecord).
  class TBeforeRemoval {
   public:
    virtual void Run() = 0;

   protected:
    ~TBeforeRemoval() = default;
  };
  // DeleteRecord of a record that is read in the same page fetch: RecordBuffer receives the
  // record as stored (the memory layout, as a read gives it), Before runs (a failure there
  // leaves the page as it was), then the record goes. False, with nothing run or changed, when
  // the slot holds no record of this table (where a read answers none).
  bool DeleteReadRecord(int32_t SessionID, const TZDBPageItemID& RecordID, uint8_t* RecordBuffer,
                        TBeforeRemoval& Before);
  // UpdateRecord of a record that is read in the same page fetch: RecordBuffer receives the
  // record as stored (the memory layout, as a read gives it), Change runs on it, and when it
  // answers true the record is stored from RecordBuffer (Stored says so). When Change raises
  // or answers false the page stays as it was. False, with nothing run or changed, when the
  // slot holds no record of this table (where a read answers none).
  bool ChangeReadRecord(int32_t SessionID, const TZDBPageItemID& RecordID, uint8_t* RecordBuffer,
                        TZDBRecordChanger& Change, bool& Stored);
  // Whether no other process changes the file (a single-user database): deletes may then
  // keep what they found in the record page index for the next delete.
  void SetFileExclusive(bool Value) { FFileExclusive = Value; }
  // Physical order (page number, then slot). A record whose page is no longer a record page
  // of this table (freed, or reused by another process) is not an error: next answers EOF,
  // prior the last record, current grrError. An index whose page numbers are out of order
  // raises 20311.
  void GetRecordBuffer(int32_t SessionID, TZDBNavigationInfo& NavigationInfo) override;
  // A walk that steps past damage (a table opened for repair): moving to the next record
  // skips a page that cannot be read (its checksum fails, or it is no record page of the
  // table) and a record that cannot be decoded, and counts the records it skipped, the
  // index's count for a skipped page. Other modes of navigation are not changed.
  void SetSkipDamaged(bool Value) { FSkipDamaged = Value; }
  bool SkipDamaged() const { return FSkipDamaged; }
  // The records skipped since the last call.
  int64_t TakeSkippedRecords() {
    const int64_t n = FSkippedRecords;
    FSkippedRecords = 0;
    return n;
  }
  // Answers from a copy of the page the previous read used when this read is on the same
  // page under the same session, table state and ChangeGeneration; the third read of a page
  // in a row makes the copy, so records read far apart never pay for one.
  void ReadRecordInRun(int32_t SessionID, TZDBNavigationInfo& NavigationInfo,
                       uint64_t ChangeGeneration) override;
  // The rest of the record's page, else the whole next page (the first page from the first
  // position), with the same checks as a step of GetRecordBuffer. A walk that steps past
  // damage reads record by record, as its steps do.
  int32_t ReadRecordsAhead(int32_t SessionID, TZDBNavigationInfo& NavigationInfo,
                           std::vector<TZDBPageItemID>& IDs, std::vector<uint8_t>& Values) override;
  // The pages ReadRecordsAhead would read, each record tested on the page's bytes
  // (disk_record_manager_scan.cpp). Not for a walk that steps past damage (-1).
  int32_t CollectStoredAhead(int32_t SessionID, TZDBNavigationInfo& NavigationInfo,
                             const TZDBRecordPredicate& Test,
                             std::vector<TZDBPageItemID>& IDs) override;
  // Half the record count, whatever the record.
  int64_t GetApproximateRecNo(int32_t SessionID, const TZDBPageItemID& RecordID) override;
  // 1-based record numbers in physical order, through the record page index's counters.
  void SetRecNo(int32_t SessionID, int64_t RecNo, TZDBPageItemID& RecordID);
  void GetRecNo(int32_t SessionID, const TZDBPageItemID& RecordID, int64_t& RecNo);

  // Makes a new record page index from the record pages of the table found in the file (and
  // the record count from theirs); the old index and count stay when it fails (the caller
  // cancels the session). The old index's pages are freed when that is safe: see the
  // implementation. 20312 when the pages hold more records than the count can store, 20313
  // without an open database.
  void RebuildRecordPageIndex(int32_t SessionID);
  // The index's counters must add up to the record count (20292 otherwise).
  void ValidateRecordPageIndex(int32_t SessionID);

  // True when the page counts as a record page of this table (type 10, this table's
  // identifier, a live state stamp), or when checks are suppressed (repair, or a file of an
  // older format).
  // The page's own header is looked at first: it passes in the common case.
  bool IsValidRecordPage(const TZDBPage* Page) const {
    if (Page->State() <= kMaxLivePageState && Page->PageType() == ptTableRecord &&
        Page->ObjectID() == FTableID)
      return true;
    const TZDBDatabaseFreeSpaceManager* fsm = LPageManager->FreeSpaceManager();
    return (fsm != nullptr && fsm->SuppressDBHeaderErrors()) ||
           LPageManager->DBHeader().Version < kRecordPageChecksVersion;
  }

  int32_t TableID() const { return FTableID; }
  void SetTableID(int32_t TableID) { FTableID = TableID; }
  int32_t MaxRecordsOnPage() const { return FMaxRecordsOnPage; }
  int32_t DiskRecordBufferSize() const { return FDiskRecordBufferSize; }
  TZDBBTreeRecordPageIndex& RecordPageIndex() { return *FRecordPageIndex; }
  // Pages the last RebuildRecordPageIndex gave back (its old index), for diagnostics.
  int32_t LastRebuildFreedPageCount() const { return FLastRebuildFreedPageCount; }

 private:
  // The common end of the deletes: the record at RecordID of Page (present) leaves it.
  void RemoveFromPage(int32_t SessionID, TZDBPageHolder& Page, TZDBSmallRecordPage& View,
                      const TZDBPageItemID& RecordID);
  // The common start of the changes of a record read in the same page fetch: the record at
  // RecordID read into RecordBuffer, its page held by Page and seen through View. False, with
  // nothing read, when the slot holds no record of this table (where a read answers none).
  bool ReadHeldRecord(int32_t SessionID, const TZDBPageItemID& RecordID, uint8_t* RecordBuffer,
                      TZDBPageHolder& Page, std::optional<TZDBSmallRecordPage>& View);
  // The page the last ReadRecordInRun read, and the copy of it once kRunCopyAfterReads reads
  // of it came in a row.
  struct TZDBRunPage {
    int32_t SessionID = -1;
    int32_t PageNo = -1;
    int32_t TableState = -1;
    uint64_t ChangeGeneration = 0;
    int32_t Reads = 0;  // reads of the page in a row so far
    std::unique_ptr<TZDBPage> Copy;
    std::optional<TZDBSmallRecordPage> View;  // over Copy, once made
  };
  // The read of a page in a row that copies it.
  static constexpr int32_t kRunCopyAfterReads = 3;

  // A record page of this table taken for a change (page type 10); nil when it is not one.
  // A page in memory is taken inline.
  TZDBPageHolder TakeChangePage(int32_t SessionID, int32_t PageNo) {
    if (TZDBPage* page = LPageManager->TakePageInMemory(SessionID, PageNo, true)) {
      TZDBPageHolder held(LPageManager, page);
      if (!IsValidRecordPage(page)) return {};
      return held;
    }
    return TakeChangePageSlow(SessionID, PageNo);
  }
  TZDBPageHolder TakeChangePageSlow(int32_t SessionID, int32_t PageNo);
  // A page taken for navigation (any type); nil when the number cannot be a page or the page
  // cannot be read (freed and cut off the file by another process). A page in memory is
  // taken inline.
  TZDBPageHolder TakeNavigationPage(int32_t SessionID, int32_t PageNo) {
    if (TZDBPage* page = LPageManager->TakePageInMemory(SessionID, PageNo, true))
      return TZDBPageHolder(LPageManager, page);
    return TakeNavigationPageSlow(SessionID, PageNo);
  }
  TZDBPageHolder TakeNavigationPageSlow(int32_t SessionID, int32_t PageNo);
  TZDBSmallRecordPage View(TZDBPage* Page) const { return TZDBSmallRecordPage(Page, FLayout); }
  // The indexed page after / before PageNo (whether or not PageNo itself is indexed).
  bool NextIndexedPage(int32_t SessionID, int32_t PageNo, int32_t& NextPageNo);
  // The page of the record after Nav's position in physical order (the first record from the
  // first position), with ID set to that record; empty at the end or where a step would
  // fail. 20146 when the next indexed page is no record page.
  TZDBPageHolder PageAfter(int32_t SessionID, const TZDBNavigationInfo& Nav, TZDBPageItemID& ID);
  bool PriorIndexedPage(int32_t SessionID, int32_t PageNo, int32_t& PriorPageNo);
  // Every page the index lists, in order.
  std::vector<int32_t> IndexedPages(int32_t SessionID);
  // Answers the record: copies it (converted) when a buffer was given, raising ErrorCode when
  // the slot cannot be read.
  void AnswerRecord(const TZDBSmallRecordPage& Page, const TZDBPageItemID& RecordID,
                    TZDBNavigationInfo& Nav, int32_t ErrorCode);
  // The same for a record whose stored bytes are at hand (a present slot's).
  void AnswerRecordData(const uint8_t* Disk, const TZDBPageItemID& RecordID,
                        TZDBNavigationInfo& Nav);
  // Nav names the record as read, at no end.
  void AnswerFound(const TZDBPageItemID& RecordID, TZDBNavigationInfo& Nav);
  // The first record of the first page / last record of the last page.
  void AnswerFirst(int32_t SessionID, TZDBNavigationInfo& Nav);
  void AnswerLast(int32_t SessionID, TZDBNavigationInfo& Nav);
  void AnswerEnd(TZDBNavigationInfo& Nav, TZDBGetRecordResult Result);
  // The next readable record past damage (SetSkipDamaged); disk_record_repair_walk.cpp.
  void NextSkippingDamage(int32_t SessionID, TZDBNavigationInfo& Nav);
  // The record page PageNo when it can be read and is one of this table's; nil otherwise.
  TZDBPageHolder TakeReadablePage(int32_t SessionID, int32_t PageNo);

  std::unique_ptr<TZDBBTreeRecordPageIndex> FRecordPageIndex;
  TZDBDiskPageManager* LPageManager;
  TZDBBaseFieldManager* LFieldManager;
  int32_t FMaxRecordsOnPage = 0;
  int32_t FDiskRecordBufferSize = 0;
  // The shape of the table's record pages (empty until Init).
  TZDBSmallRecordPage::TLayout FLayout;
  ZDBMemPtr FTempDiskRecordBuffer;
  int32_t FTableID;
  int32_t FLastRebuildFreedPageCount = 0;
  bool FSkipDamaged = false;
  bool FFileExclusive = false;
  TZDBRunPage FRun;
  int64_t FSkippedRecords = 0;
};

}  // namespace veltra
