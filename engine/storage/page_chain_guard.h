// TZDBPageChainGuard: the check every walk of an internal file's page chain goes through, so
// that a damaged file raises instead of looping or reading outside the database. Each page
// number met (the start page, then every NextPageNo followed) must be a page of the file
// (0 .. pages the file holds - 1) that is not a map page, and must not have been met before
// in this walk (a cycle). Lives for one walk; used under the database's lock.
#pragma once

#include <cstdint>
#include <unordered_set>

namespace veltra {

class TZDBDiskPageManager;

class TZDBPageChainGuard {
 public:
  // `link_error_code` is raised for a page number outside the file or a map page,
  // `cycle_error_code` for a page met twice. The page count is taken from the file's size
  // once, when the first page number is checked.
  TZDBPageChainGuard(TZDBDiskPageManager* page_manager, int32_t link_error_code,
                     int32_t cycle_error_code);

  // Checks `page_no`, reached from page `from_page_no` (-1 for the start page).
  void Enter(int32_t page_no, int32_t from_page_no = -1);
  // Records a page just allocated for the chain. Only the cycle check applies (the file may
  // have grown for it); a page already in the chain means the map handed out a page the
  // chain still links, which only a damaged file does.
  void EnterAllocated(int32_t page_no, int32_t from_page_no);
  // Pages the walk has entered.
  int64_t Count() const { return static_cast<int64_t>(FSeen.size()); }
  // Pages the database file holds (read from its size on first use).
  int64_t FilePageCount();

 private:
  TZDBDiskPageManager* LPageManager;
  int32_t FLinkErrorCode;
  int32_t FCycleErrorCode;
  int64_t FFilePageCount = -1;
  std::unordered_set<int32_t> FSeen;
};

}  // namespace veltra
