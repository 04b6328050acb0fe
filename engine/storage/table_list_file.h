// TZDBTableListFile: the list of a database's tables, each with its object identifier and the
// first pages of its metadata, most-updated and locks files. Kept in a transacted internal
// file of page type 6 as packed 272-byte items, stored uncompressed; every change is made in
// the engine's session (-2) and reaches the file when that session is applied. Names compare
// without regard to case. Owns its internal file object and the items in memory, not the page
// manager; used under the database's lock (changes also under the tables byte, which the
// table layer holds while it changes the list).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/internal_db_transacted_access_file.h"

namespace veltra {

class TZDBDiskPageManager;

// One table of the list. Stored as 272 packed bytes (little-endian):
//   0 TableName: length byte, then up to 255 8-bit characters (the rest zero) | 256 TableID
//   i32 | 260 MetaDataFilePageNo i32 | 264 MostUpdatedFilePageNo i32 | 268 LocksFilePageNo i32
struct TZDBTableListItem {
  static constexpr int kSize = 272;
  static constexpr int kMaxNameLength = 255;

  std::string TableName;
  int32_t TableID = -1;
  int32_t MetaDataFilePageNo = -1;
  int32_t MostUpdatedFilePageNo = -1;
  int32_t LocksFilePageNo = -1;

  // Writes the 272 bytes; a name longer than 255 characters is cut.
  void Encode(uint8_t* out) const;
  static TZDBTableListItem Decode(const uint8_t* in);

  friend bool operator==(const TZDBTableListItem&, const TZDBTableListItem&) = default;
};

class TZDBTableListFile {
 public:
  explicit TZDBTableListFile(TZDBDiskPageManager* page_manager);
  TZDBTableListFile(const TZDBTableListFile&) = delete;
  TZDBTableListFile& operator=(const TZDBTableListFile&) = delete;

  // A new, empty list file in the engine's session; returns its first page.
  int32_t CreateFile();
  // Opens the file at `start_page_no` (nothing is read). 30393 when already open.
  void OpenFile(int32_t start_page_no);
  // Forgets the file and the items.
  void CloseFile();
  // Replaces the items by the file's content (synchronised with the file). Raises 30426 for a
  // content size that is not a multiple of 272 and 30429 for content stored compressed.
  void Load();
  // Writes every item, uncompressed, in the engine's session.
  void Save();

  // Appends a table (its name cut to 255 characters). 30395 when the name is in the list.
  void AddTable(int32_t table_id, const std::string& table_name, int32_t metadata_file_page_no,
                int32_t most_updated_file_page_no, int32_t locks_file_page_no);
  // The table's identifier and file pages. 30396 when the name is not in the list.
  void OpenTable(const std::string& table_name, int32_t& table_id, int32_t& metadata_file_page_no,
                 int32_t& most_updated_file_page_no, int32_t& locks_file_page_no) const;
  // Removes the table, keeping the order of the others. 30405 when missing.
  void RemoveTable(const std::string& table_name);
  // Gives the table a new name. 30397 when missing; 30433 when the new name is another
  // table's (two items of one name would leave one table unreachable).
  void RenameTable(const std::string& table_name, const std::string& new_table_name);
  bool TableExists(const std::string& table_name) const;
  // Loads the list from the file, then appends every name, in stored order, to `list`.
  void GetTablesList(std::vector<std::string>& list);

  const std::vector<TZDBTableListItem>& Items() const { return FTableList; }
  int32_t StartPageNo() const { return FHandle->StartPageNo(); }
  bool IsOpened() const { return FHandle->IsOpened(); }

  // Whether two table names are the same table (compared upper-cased, on the stored 255
  // characters).
  static bool SameTableName(std::string_view a, std::string_view b);

 private:
  // Index of the table, -1 when missing.
  int FindTable(std::string_view table_name) const;

  TZDBDiskPageManager* LPageManager;
  std::unique_ptr<TZDBInternalDBTransactedAccessFile> FHandle;
  std::vector<TZDBTableListItem> FTableList;
};

}  // namespace veltra
