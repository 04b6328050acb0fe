// Helpers for tests of the disk page manager: a fresh directory, raw file bytes, and short
// ways to create, open and fill a database.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/disk_page_manager.h"
#include "engine/storage/free_space_manager.h"
#include "engine/storage/page_checksum.h"
#include "os/test_dir.h"
#include "platform/os/endian.h"
#include "storage/error_code.h"

namespace veltra::test_support {

struct OpenResult {
  bool read_only = false;
  bool repair_needed = false;
  bool multi_user = false;
};

inline std::unique_ptr<TZDBDiskPageManager> CreateDatabase(const std::string& path,
                                                           const TZDBPassword& password = {},
                                                           uint16_t page_size = 4096,
                                                           uint16_t extent = 8,
                                                           Env* env = nullptr) {
  auto pm = std::make_unique<TZDBDiskPageManager>(env);
  pm->CreateAndOpenDatabase(path, password, page_size, extent);
  return pm;
}

inline std::unique_ptr<TZDBDiskPageManager> OpenDatabase(const std::string& path,
                                                         OpenResult& result,
                                                         const TZDBPassword& password = {},
                                                         bool exclusive = false,
                                                         Env* env = nullptr) {
  auto pm = std::make_unique<TZDBDiskPageManager>(env);
  pm->OpenDatabase(path, password, result.read_only, result.repair_needed, exclusive,
                   result.multi_user);
  return pm;
}

// Adds a page of `type` whose data is `fill` bytes, for the session; returns its number.
inline int32_t AddFilledPage(TZDBPageManager& pm, int32_t session, uint16_t type, uint8_t fill) {
  TZDBPageHolder page(&pm, pm.AddPage(session, type));
  std::memset(page->PageData(), fill, page->PageDataSize());
  return page->PageNo();
}

inline void FillPage(TZDBPageManager& pm, int32_t session, int32_t page_no, uint8_t fill) {
  TZDBPageHolder page(&pm, pm.GetPage(session, page_no));
  std::memset(page->PageData(), fill, page->PageDataSize());
  page->SetIsDirty(true);
}

// The first data byte of a page as the manager reads it (cache or file).
inline uint8_t PageByte(TZDBPageManager& pm, int32_t page_no, int32_t session = 0) {
  TZDBPageHolder page(&pm, pm.GetPage(session, page_no));
  return page->PageData()[0];
}

// The whole file, read in one piece (large files too).
inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

inline std::string Slice(const std::string& bytes, int64_t offset, int64_t size) {
  return bytes.substr(static_cast<size_t>(offset), static_cast<size_t>(size));
}
inline int32_t I32At(const std::string& bytes, int64_t offset) {
  return LoadI32(reinterpret_cast<const uint8_t*>(bytes.data()) + offset);
}
inline uint32_t U32At(const std::string& bytes, int64_t offset) {
  return LoadU32(reinterpret_cast<const uint8_t*>(bytes.data()) + offset);
}
inline int16_t I16At(const std::string& bytes, int64_t offset) {
  return LoadI16(reinterpret_cast<const uint8_t*>(bytes.data()) + offset);
}
inline uint16_t U16At(const std::string& bytes, int64_t offset) {
  return LoadU16(reinterpret_cast<const uint8_t*>(bytes.data()) + offset);
}
inline double F64At(const std::string& bytes, int64_t offset) {
  return LoadF64(reinterpret_cast<const uint8_t*>(bytes.data()) + offset);
}
inline uint8_t ByteAt(const std::string& bytes, int64_t offset) {
  return static_cast<uint8_t>(bytes[static_cast<size_t>(offset)]);
}

// Tests of the structural checks behind the checksums damage a file on purpose and then put
// the checksums right, as a bug writing wrong bytes with right checksums would: the damage
// then reaches the check under test instead of the checksum check.
inline void ResealPageBytes(uint8_t* page, int32_t page_no, int page_size) {
  const uint16_t type = LoadU16(page + TZDBDiskPageHeader::kPageTypeOffset);
  if (type != ptActiveSessionList && type != ptTableLocks) {
    StoreU32(page + TZDBDiskPageHeader::kCRC32Offset,
             ZDBPageDataChecksum(page + TZDBDiskPageHeader::kSize,
                                 page_size - TZDBDiskPageHeader::kSize));
  }
  ZDBSealPageHeader(page, page_no);
}

// Reseals the header and every page of an unencrypted database file that keeps checksums.
inline void ResealFile(const std::string& path) {
  std::string bytes = ReadWholeFile(path);
  auto* b = reinterpret_cast<uint8_t*>(bytes.data());
  if (bytes.size() < 380 || !ZDBHasChecksumMark(b)) return;
  ZDBSealDBHeader(b);
  const int page_size = LoadU16(b + 26);
  for (size_t off = 380; page_size > 0 && off + page_size <= bytes.size(); off += page_size) {
    if (LoadU32(b + off) != TZDBDiskPageHeader::kSignature) continue;
    ResealPageBytes(b + off, static_cast<int32_t>((off - 380) / page_size), page_size);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The same for one page of an open database, through raw page access.
inline void ResealPage(TZDBDiskPageManager& pm, int32_t page_no) {
  std::vector<uint8_t> page(pm.PageSize());
  pm.ReadPageRegion(page.data(), page_no, 0, pm.PageSize());
  ResealPageBytes(page.data(), page_no, pm.PageSize());
  pm.WritePageRegion(page.data(), page_no, 0, pm.PageSize());
}

}  // namespace veltra::test_support
