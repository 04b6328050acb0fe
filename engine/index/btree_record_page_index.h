// TZDBBTreeRecordPageIndex: every record page of a table with the number of records on it. It
// finds a page with room for a record, gives the physical record order (page number, then
// slot) and converts between 0-based record numbers and (page, slot) by adding up counters.
// Owned by the disk record manager, which sets MaxRecordsOnPage from its page geometry.
#pragma once

#include <cstdint>

#include "engine/index/btree_page_index.h"

namespace veltra {

class TZDBBTreeRecordPageIndex : public TZDBBTreePageIndex {
 public:
  using TZDBBTreePageIndex::TZDBBTreePageIndex;

  int32_t MaxRecordsOnPage() const { return FMaxRecordsOnPage; }
  void SetMaxRecordsOnPage(int32_t Value) { FMaxRecordsOnPage = Value; }
  bool CanAddToPage(int32_t Value, int32_t Added) override;

  // A page with room for one more record. AddRecord for that page by the same session next
  // goes straight to its entry (checked there) instead of searching from the root.
  bool FindPageForNewRecord(int32_t SessionID, int32_t& PageNo);
  void AddRecord(int32_t SessionID, int32_t PageNo, int32_t AddCount);
  // FindPageForNewRecord and AddRecord of one record in one go: the page found has its counter
  // raised already (one read of the index leaf instead of two). A record that then cannot be
  // put on the page gives its place back through GiveBackRoom.
  bool TakeRoomForNewRecord(int32_t SessionID, int32_t& PageNo);
  void GiveBackRoom(int32_t SessionID, int32_t PageNo);
  // Sets the page's record count; 0 removes the page from the index. With KeepLeaf (only for
  // a file no other process changes) the leaf the entry was found on is kept, and the next
  // call of the same session looks there first: records deleted in physical order lie on
  // pages whose entries share a leaf, so most deletes need no search from the root.
  void DeleteRecord(int32_t SessionID, int32_t PageNo, int32_t NewItemCount, bool KeepLeaf = false);
  bool GetFirstRecordPage(int32_t SessionID, int32_t& PageNo);
  // A walk over the pages in page order for a caller that holds the table's locks from its
  // first step to its last (no other process changes the tree meanwhile): each step starts
  // from the leaf entry of the step before instead of a search from the root. NextPageOfWalk
  // answers the page after PageNo (a search when PageNo is not where the walk stands); false
  // after the last page.
  bool FirstPageOfWalk(int32_t SessionID, int32_t& PageNo);
  bool NextPageOfWalk(int32_t SessionID, int32_t PageNo, int32_t& NextPageNo);
  bool GetLastRecordPage(int32_t SessionID, int32_t& PageNo);
  bool GetNextRecordPage(int32_t SessionID, int32_t CurrentPageNo, int32_t& NextPageNo);
  bool GetPriorRecordPage(int32_t SessionID, int32_t CurrentPageNo, int32_t& PriorPageNo);
  // RecNo is 0-based; past the last record raises 20113.
  void GetRecordByRecNo(int32_t SessionID, int64_t RecNo, int32_t& PageNo, int32_t& RecNoOnPage);
  void GetRecNoByRecord(int32_t SessionID, int32_t PageNo, int32_t RecNoOnPage, int64_t& RecNo);
  // The record count the index keeps for the page; 0 when it does not list the page.
  int32_t PageRecordCount(int32_t SessionID, int32_t PageNo);
  // The sum of all counters; raises 20292 when it differs from StoredRecordCount.
  int64_t Validate(int32_t SessionID, int64_t StoredRecordCount);

 private:
  int32_t FMaxRecordsOnPage = 0;
  // Where FindPageForNewRecord found room (FRoomPageNo -1: nowhere remembered).
  TZDBKeyPath FRoomPath;
  int32_t FRoomSessionID = -1;
  int32_t FRoomPageNo = -1;

  // A leaf and entry of the tree kept between calls, with what must stand for the page to be a
  // leaf of this tree still and its entries where they were: the session (whose copies of the
  // pages were read), the root, the page manager's changes generation (applies and cancels,
  // which free and reuse pages) and the tree's structure changes (splits, merges, pages
  // removed).
  struct TKeptLeaf {
    int32_t LeafPageNo = -1;
    int32_t EntryNo = -1;
    int32_t SessionID = -1;
    int32_t RootPageNo = -1;
    uint64_t Generation = 0;
    uint64_t Structure = 0;
  };
  TKeptLeaf Keep(int32_t SessionID, int32_t LeafPageNo, int32_t EntryNo) const;
  bool Holds(const TKeptLeaf& Kept, int32_t SessionID) const;
  // Where DeleteRecord last set a counter.
  TKeptLeaf FDeleteLeaf;
  // Sets PageNo's counter to NewItemCount (above 0) on the kept leaf when the stamp stands and
  // the leaf holds PageNo's entry; false (nothing changed) otherwise.
  bool SetCounterOnKeptLeaf(int32_t SessionID, int32_t PageNo, int32_t NewItemCount);
  // Where the walk of FirstPageOfWalk and NextPageOfWalk stands.
  TKeptLeaf FWalk;
};

}  // namespace veltra
