/*
 * Keeps the table list in memory and moves it whole to and from a transacted internal file, each
 * table stored as one fixed-size record. Load decodes the file's content into the list, and Save
 * encodes the list back in the engine session. AddTable, OpenTable, RemoveTable, RenameTable and
 * TableExists work only on the in-memory list, so a change reaches the file only through Save.
 * Names are matched case-insensitively on their stored, truncated form, so names that differ only
 * in case, or only past kMaxNameLength, denote the same table.
 */
#include "engine/storage/table_list_file.h"

#include <algorithm>
#include <cstring>

#include "engine/core/zdb_exception.h"
#include "engine/storage/disk_page_manager.h"
#include "platform/os/endian.h"
#include "platform/text/collation.h"

namespace veltra {

// Codes of this file beyond the ones of the list's own checks:
//   30426  Load found a content size that is not a whole number of items
//   30429  Load found the content stored compressed (it is always written plain, so this is
//          damage; its decompressed size could not be trusted to size a buffer)
//   30433  RenameTable to the name of another table of the list

namespace {

// Cuts a name to what the record's name field holds, so lookups compare exactly the form that
// Encode stores.
std::string_view StoredName(std::string_view name) {
  return name.substr(0, std::min<size_t>(name.size(), TZDBTableListItem::kMaxNameLength));
}

}  // namespace

void TZDBTableListItem::Encode(uint8_t* out) const {
  // Zeroing first leaves the unused tail of the name field at 0, so equal items always encode to
  // equal bytes.
  std::memset(out, 0, kSize);
  const std::string_view name = StoredName(TableName);
  // Record layout: the length byte, the name's characters from offset 1, then four 32-bit integers
  // at offsets 256, 260, 264 and 268.
  out[0] = static_cast<uint8_t>(name.size());
  std::memcpy(out + 1, name.data(), name.size());
  StoreI32(out + 256, TableID);
  StoreI32(out + 260, MetaDataFilePageNo);
  StoreI32(out + 264, MostUpdatedFilePageNo);
  StoreI32(out + 268, LocksFilePageNo);
}

TZDBTableListItem TZDBTableListItem::Decode(const uint8_t* in) {
  // The length byte can name at most the 255 characters the field holds, so the name never
  // reaches past its 256 bytes.
  TZDBTableListItem item;
  // Only in[0] characters are taken; whatever follows them in the name field is ignored.
  item.TableName.assign(reinterpret_cast<const char*>(in + 1), in[0]);
  item.TableID = LoadI32(in + 256);
  item.MetaDataFilePageNo = LoadI32(in + 260);
  item.MostUpdatedFilePageNo = LoadI32(in + 264);
  item.LocksFilePageNo = LoadI32(in + 268);
  return item;
}

TZDBTableListFile::TZDBTableListFile(TZDBDiskPageManager* page_manager)
    : LPageManager(page_manager),
      FHandle(std::make_unique<TZDBInternalDBTransactedAccessFile>(page_manager, ptTableList)) {}

bool TZDBTableListFile::SameTableName(std::string_view a, std::string_view b) {
  a = StoredName(a);
  b = StoredName(b);
  // An exact match skips the upper-casing; otherwise, for example, "Orders" and "ORDERS" match
  // through AnsiUpperCase.
  return a == b || AnsiUpperCase(a) == AnsiUpperCase(b);
}

// A linear scan that returns the index of the first match.
int TZDBTableListFile::FindTable(std::string_view table_name) const {
  for (size_t i = 0; i < FTableList.size(); ++i) {
    if (SameTableName(FTableList[i].TableName, table_name)) return static_cast<int>(i);
  }
  return -1;
}

int32_t TZDBTableListFile::CreateFile() {
  FHandle->CreateFile(kEngineSessionID);
  FTableList.clear();
  // The start page is whichever page the page manager handed out; callers keep it to reopen the
  // file later.
  return FHandle->StartPageNo();
}

void TZDBTableListFile::OpenFile(int32_t start_page_no) {
  if (FHandle->IsOpened()) throw EZDBException(30393, "Table list file already opened.");
  FHandle->OpenFile(start_page_no);
}

void TZDBTableListFile::CloseFile() {
  // The handle is replaced by a fresh, unopened one, so OpenFile's IsOpened check passes again
  // afterwards.
  FHandle = std::make_unique<TZDBInternalDBTransactedAccessFile>(LPageManager, ptTableList);
  FTableList.clear();
}

void TZDBTableListFile::Load() {
  int32_t stored = 0, size = 0;
  TZDBCompressionAlgorithm algorithm = acaNone;
  bool changed = false;
  FHandle->GetFileSize(kEngineSessionID, stored, size, algorithm, changed, true);
  if (algorithm != acaNone) {
    throw EZDBException(30429, "Invalid table list file. CompressionAlgorithm=%d",
                        {static_cast<int>(algorithm)});
  }
  if (size % TZDBTableListItem::kSize != 0) {
    throw EZDBException(30426, "Invalid table list file. Size=%d is not a multiple of %d",
                        {size, TZDBTableListItem::kSize});
  }
  // Plain content: the size is at most the stored bytes, which the file holds.
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  FHandle->ReadFile(kEngineSessionID, bytes.data(), size, true);
  std::vector<TZDBTableListItem> items;
  items.reserve(bytes.size() / TZDBTableListItem::kSize);
  // The earlier multiple-of-kSize check guarantees that the last step still decodes a whole
  // record.
  for (size_t at = 0; at < bytes.size(); at += TZDBTableListItem::kSize) {
    items.push_back(TZDBTableListItem::Decode(bytes.data() + at));
  }
  // The list is replaced only after every record has been decoded, so a throw earlier in Load
  // leaves the previous list in place.
  FTableList = std::move(items);
}

void TZDBTableListFile::Save() {
  std::vector<uint8_t> bytes(FTableList.size() * TZDBTableListItem::kSize);
  for (size_t i = 0; i < FTableList.size(); ++i) {
    FTableList[i].Encode(bytes.data() + i * TZDBTableListItem::kSize);
  }
  FHandle->WriteFile(kEngineSessionID, bytes.data(), static_cast<int32_t>(bytes.size()), acaNone,
                     0);
}

void TZDBTableListFile::AddTable(int32_t table_id, const std::string& table_name,
                                 int32_t metadata_file_page_no, int32_t most_updated_file_page_no,
                                 int32_t locks_file_page_no) {
  // Names are compared in stored form, so a name that equals an existing one up to the truncation
  // point is rejected.
  if (FindTable(table_name) >= 0) {
    throw EZDBException(30395, "Cannot create table. Table '%s' already exists", {table_name});
  }
  TZDBTableListItem item;
  // The name is stored truncated, so later lookups and Encode see the same name.
  item.TableName = std::string(StoredName(table_name));
  item.TableID = table_id;
  item.MetaDataFilePageNo = metadata_file_page_no;
  item.MostUpdatedFilePageNo = most_updated_file_page_no;
  item.LocksFilePageNo = locks_file_page_no;
  FTableList.push_back(std::move(item));
}

void TZDBTableListFile::OpenTable(const std::string& table_name, int32_t& table_id,
                                  int32_t& metadata_file_page_no,
                                  int32_t& most_updated_file_page_no,
                                  int32_t& locks_file_page_no) const {
  const int i = FindTable(table_name);
  if (i < 0) throw EZDBException(30396, "Table '%s' not exists.", {table_name});
  const TZDBTableListItem& item = FTableList[static_cast<size_t>(i)];
  table_id = item.TableID;
  metadata_file_page_no = item.MetaDataFilePageNo;
  most_updated_file_page_no = item.MostUpdatedFilePageNo;
  locks_file_page_no = item.LocksFilePageNo;
}

void TZDBTableListFile::RemoveTable(const std::string& table_name) {
  const int i = FindTable(table_name);
  if (i < 0) throw EZDBException(30405, "Table '%s' not exists.", {table_name});
  // Erasing keeps the remaining tables in their order, which Save then writes unchanged.
  FTableList.erase(FTableList.begin() + i);
}

void TZDBTableListFile::RenameTable(const std::string& table_name,
                                    const std::string& new_table_name) {
  const int i = FindTable(table_name);
  if (i < 0) throw EZDBException(30397, "Table '%s' not exists.", {table_name});
  const int other = FindTable(new_table_name);
  // Allowing other == i lets a table be renamed to another case of its own name, for example
  // "orders" to "Orders".
  if (other >= 0 && other != i) {
    throw EZDBException(30433, "Cannot rename table. Table '%s' already exists", {new_table_name});
  }
  FTableList[static_cast<size_t>(i)].TableName = std::string(StoredName(new_table_name));
}

bool TZDBTableListFile::TableExists(const std::string& table_name) const {
  return FindTable(table_name) >= 0;
}

void TZDBTableListFile::GetTablesList(std::vector<std::string>& list) {
  // Reloads from the file first, so in-memory changes not yet saved are dropped; the names are
  // appended to whatever the list already holds.
  Load();
  for (const auto& item : FTableList) list.push_back(item.TableName);
}

}  // namespace veltra
