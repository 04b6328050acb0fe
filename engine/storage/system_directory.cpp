/*
 * Keeps the directory's entries in memory and moves them to and from its transacted internal file
 * as packed 5-byte records. CreateDirectory or LoadDirectory sets up the file and the in-memory
 * list, and SaveDirectory writes through the handle that one of them created or opened. CreateFile
 * and GetFileFirstPageNo work only on the in-memory list, so an added entry reaches the file only
 * through SaveDirectory.
 */
#include "engine/storage/system_directory.h"

#include "engine/core/zdb_exception.h"
#include "engine/storage/disk_page_manager.h"
#include "platform/os/endian.h"

namespace veltra {

TZDBSystemDirectory::TZDBSystemDirectory(TZDBDiskPageManager* page_manager)
    : LPageManager(page_manager),
      FHandle(std::make_unique<TZDBInternalDBTransactedAccessFile>(page_manager,
                                                                   ptFileSystemDirectory)) {}

void TZDBSystemDirectory::CreateDirectory() {
  FHandle->CreateFile(kEngineSessionID);
  const int32_t start = FHandle->StartPageNo();
  // LoadDirectory always opens the file at page 2, so a directory started on any other page could
  // never be found again.
  if (start != kSystemDirectoryPageNo) {
    // The page goes back with the session's changes, applied or cancelled.
    FHandle->DeleteFile(kEngineSessionID);
    throw EZDBException(30392,
                        "Error Creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d.",
                        {start, kSystemDirectoryPageNo});
  }
  FFileList.clear();
}

void TZDBSystemDirectory::LoadDirectory() {
  FHandle->OpenFile(kSystemDirectoryPageNo);
  const int32_t size = FHandle->GetSize(kEngineSessionID);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  FHandle->ReadFile(kEngineSessionID, bytes.data(), size, true);
  // Integer division: a content size of 12 gives two entries, and the 2 trailing bytes are not
  // decoded.
  std::vector<TZDBSystemDirectoryListItem> items(static_cast<size_t>(size) /
                                                 TZDBSystemDirectoryListItem::kSize);
  for (size_t i = 0; i < items.size(); ++i) {
    const uint8_t* p = bytes.data() + i * TZDBSystemDirectoryListItem::kSize;
    items[i].FileID = LoadU8(p);
    // FirstPageNo follows the one-byte kind at offset 1, unaligned, so it is read byte-wise rather
    // than through a struct.
    items[i].FirstPageNo = LoadI32(p + 1);
  }
  FFileList = std::move(items);
}

void TZDBSystemDirectory::SaveDirectory() {
  std::vector<uint8_t> bytes(FFileList.size() * TZDBSystemDirectoryListItem::kSize);
  for (size_t i = 0; i < FFileList.size(); ++i) {
    uint8_t* p = bytes.data() + i * TZDBSystemDirectoryListItem::kSize;
    StoreU8(p, FFileList[i].FileID);
    StoreI32(p + 1, FFileList[i].FirstPageNo);
  }
  FHandle->WriteFile(kEngineSessionID, bytes.data(), static_cast<int32_t>(bytes.size()), acaNone,
                     0);
}

void TZDBSystemDirectory::CreateFile(TZDBDBFileType file_type, int32_t first_page_no) {
  // Duplicates are not checked; GetFileFirstPageNo returns the first match, so a later entry of
  // the same kind is never found.
  FFileList.push_back({file_type, first_page_no});
}

int32_t TZDBSystemDirectory::GetFileFirstPageNo(TZDBDBFileType file_type) const {
  for (const auto& item : FFileList) {
    if (item.FileID == file_type) return item.FirstPageNo;
  }
  return -1;
}

}  // namespace veltra
