// TZDBSystemDirectory: the root of a database's internal files. A transacted internal file of
// page type 4 that always starts at page 2 (the first page a new database hands out) and
// lists, for each database-wide file, its kind and its first page. Owns its internal file
// object, not the page manager; every change is made in the engine's session (-2) and reaches
// the file when that session is applied. Used under the database's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/internal_db_transacted_access_file.h"

namespace veltra {

class TZDBDiskPageManager;

enum TZDBDBFileType : uint8_t {
  dbftUnknown = 0,
  dbftTablesList = 1,
  dbftActiveSessionsList = 2,
};

// One entry of the directory; stored as 5 packed bytes: FileID u8, FirstPageNo i32.
struct TZDBSystemDirectoryListItem {
  static constexpr int kSize = 5;
  uint8_t FileID = dbftUnknown;
  int32_t FirstPageNo = -1;
  friend bool operator==(const TZDBSystemDirectoryListItem&,
                         const TZDBSystemDirectoryListItem&) = default;
};

class TZDBSystemDirectory {
 public:
  static constexpr int32_t kSystemDirectoryPageNo = 2;

  explicit TZDBSystemDirectory(TZDBDiskPageManager* page_manager);
  TZDBSystemDirectory(const TZDBSystemDirectory&) = delete;
  TZDBSystemDirectory& operator=(const TZDBSystemDirectory&) = delete;

  // Creates the directory's file, empty. It must start at page 2, else 30392 (the page it got
  // is then given back in the session).
  void CreateDirectory();
  // Opens the file at page 2 and reads every entry (synchronised with the file).
  void LoadDirectory();
  // Writes every entry, uncompressed.
  void SaveDirectory();
  // Appends an entry (in memory; SaveDirectory stores it).
  void CreateFile(TZDBDBFileType file_type, int32_t first_page_no);
  // First page of the first entry of that kind, -1 when there is none.
  int32_t GetFileFirstPageNo(TZDBDBFileType file_type) const;

  const std::vector<TZDBSystemDirectoryListItem>& FileList() const { return FFileList; }
  TZDBInternalDBTransactedAccessFile& Handle() { return *FHandle; }

 private:
  TZDBDiskPageManager* LPageManager;
  std::unique_ptr<TZDBInternalDBTransactedAccessFile> FHandle;
  std::vector<TZDBSystemDirectoryListItem> FFileList;
};

}  // namespace veltra
