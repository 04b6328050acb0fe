// Helpers for tests of internal files: a database that can be closed and opened again, raw
// patches of page bytes (to damage chains and headers), the page numbers of a chain as the
// page manager sees them, and test contents.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/disk_page_manager.h"
#include "engine/storage/free_space_manager.h"
#include "storage/disk_fixture.h"

namespace veltra::test_support {

class InternalFileTest : public ::testing::Test {
 protected:
  static constexpr int64_t kFirstPageOffset = 380;
  static constexpr int64_t kNextPageNoOffset = 10;
  static constexpr int64_t kContentOffset = 40;

  std::string Path() const { return dir.Path("db.zdb"); }
  void Create(uint16_t page_size = 4096, const TZDBPassword& password = {}) {
    page_size_ = page_size;
    password_ = password;
    pm = CreateDatabase(Path(), password, page_size);
  }
  // Closes the database (changes not applied are lost) and opens it again.
  void Reopen(bool multi_user = false) {
    pm.reset();
    OpenResult result;
    result.multi_user = multi_user;
    pm = OpenDatabase(Path(), result, password_);
  }
  // Closes the database; the file can then be patched.
  void Close() { pm.reset(); }

  int64_t PageOffset(int32_t page_no) const {
    return kFirstPageOffset + int64_t{page_no} * page_size_;
  }
  void Patch(int64_t offset, const void* bytes, size_t count) const {
    std::fstream f(Path(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    ASSERT_TRUE(f.good());
    f.close();
    ResealFile(Path());
  }
  void PatchI32(int64_t offset, int32_t value) const {
    uint8_t b[4];
    StoreI32(b, value);
    Patch(offset, b, 4);
  }
  void PatchU8(int64_t offset, uint8_t value) const { Patch(offset, &value, 1); }
  void PatchNextPageNo(int32_t page_no, int32_t next) const {
    PatchI32(PageOffset(page_no) + kNextPageNoOffset, next);
  }
  std::string FileBytes() const { return ReadWholeFile(Path()); }

  // The chain from `start` as the page manager reads it (no bound: for intact chains only).
  std::vector<int32_t> Chain(int32_t start, int32_t session = kEngineSessionID) {
    std::vector<int32_t> pages;
    for (int32_t p = start; p != -1 && pages.size() < 100000;) {
      pages.push_back(p);
      TZDBPageHolder page(pm.get(), pm->GetPage(session, p));
      p = page->NextPageNo();
    }
    return pages;
  }
  bool PageInUse(int32_t page_no) { return pm->FreeSpaceManager()->GetPageUsageFromPFS(page_no); }

  TestDir dir;
  std::unique_ptr<TZDBDiskPageManager> pm;
  uint16_t page_size_ = 4096;
  TZDBPassword password_;
};

// `size` bytes: text that compresses well, or random bytes that do not.
inline std::vector<uint8_t> TestContent(size_t size, bool compressible, uint32_t seed = 1) {
  std::vector<uint8_t> bytes(size);
  std::mt19937 rng(seed);
  if (compressible) {
    const std::string words[] = {"ordine ", "fornitore ", "prodotto ", "prezzo ", "consegna "};
    size_t i = 0;
    while (i < size) {
      const std::string w = words[rng() % 5] + std::to_string(rng() % 100) + ";";
      for (char c : w) {
        if (i == size) break;
        bytes[i++] = static_cast<uint8_t>(c);
      }
    }
  } else {
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  }
  return bytes;
}

}  // namespace veltra::test_support
