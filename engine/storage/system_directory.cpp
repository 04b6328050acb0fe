#include "engine/storage/system_directory.h"

#include "engine/core/zdb_exception.h"
#include "engine/storage/disk_page_manager.h"
#include "platform/os/endian.h"

namespace veltra {

// Codes of this file beyond the ones of the directory's own checks:
//   30449  the directory's content is stored compressed (it is always written plain, so this
//          is damage; its decompressed size could not be trusted to size a buffer)

TZDBSystemDirectory::TZDBSystemDirectory(TZDBDiskPageManager* page_manager)
    : LPageManager(page_manager),
      FHandle(std::make_unique<TZDBInternalDBTransactedAccessFile>(page_manager,
                                                                   ptFileSystemDirectory)) {}

void TZDBSystemDirectory::CreateDirectory() {
  FHandle->CreateFile(kEngineSessionID);
  const int32_t start = FHandle->StartPageNo();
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
  int32_t stored = 0, size = 0;
  TZDBCompressionAlgorithm algorithm = acaNone;
  bool changed = false;
  FHandle->GetFileSize(kEngineSessionID, stored, size, algorithm, changed, true);
  if (algorithm != acaNone) {
    throw EZDBException(30449, "Invalid system directory. CompressionAlgorithm=%d",
                        {static_cast<int>(algorithm)});
  }
  // Plain content: the size is at most the stored bytes, which the file holds.
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  FHandle->ReadFile(kEngineSessionID, bytes.data(), size, true);
  std::vector<TZDBSystemDirectoryListItem> items(static_cast<size_t>(size) /
                                                 TZDBSystemDirectoryListItem::kSize);
  for (size_t i = 0; i < items.size(); ++i) {
    const uint8_t* p = bytes.data() + i * TZDBSystemDirectoryListItem::kSize;
    items[i].FileID = LoadU8(p);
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
  FFileList.push_back({file_type, first_page_no});
}

int32_t TZDBSystemDirectory::GetFileFirstPageNo(TZDBDBFileType file_type) const {
  for (const auto& item : FFileList) {
    if (item.FileID == file_type) return item.FirstPageNo;
  }
  return -1;
}

}  // namespace veltra
