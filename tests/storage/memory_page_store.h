// A page manager over a map of page images, for tests of the page cache: it records every
// read, write and removal, and can be told to fail a read or a write.
#pragma once

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "engine/core/zdb_exception.h"
#include "engine/storage/page_manager.h"

namespace veltra::test_support {

class TMemoryPageStore : public TZDBPageManager {
 public:
  explicit TMemoryPageStore(uint16_t page_size = 256, uint16_t header_size = 40,
                            int32_t capacity = 100) {
    SetPageGeometry(page_size, header_size);
    if (capacity >= 0) SetCacheCapacity(capacity);  // negative: keep the one from free memory
  }

  void InternalAddPage(TZDBPage* page) override {
    int32_t no;
    if (!free_.empty()) {
      no = *free_.begin();
      free_.erase(free_.begin());
    } else {
      no = next_++;
    }
    page->SetPageNo(no);
    page->AllocPageBuffer();
  }
  void InternalRemovePage(int32_t page_no) override {
    if (free_.count(page_no) != 0 || page_no >= next_) {
      throw EZDBException(30427, "Page: %d already free", {page_no});
    }
    removes.push_back(page_no);
    free_.insert(page_no);
    images.erase(page_no);
  }
  bool InternalReadPage(TZDBPage* page) override {
    reads.push_back(page->PageNo());
    auto it = images.find(page->PageNo());
    if (it == images.end() || page->PageNo() == fail_read) return false;
    if (page->PageBuffer() == nullptr) page->AllocPageBuffer();
    std::memcpy(page->PageBuffer(), it->second.data(), PageSize());
    page->SetReloaded(true);
    return true;
  }
  void InternalWritePage(TZDBPage* page) override {
    if (page->PageNo() == fail_write) throw EZDBException(10469, "write failed");
    writes.push_back(page->PageNo());
    images[page->PageNo()].assign(page->PageBuffer(), page->PageBuffer() + PageSize());
  }

  // Stores a page image directly (a page committed earlier).
  void Seed(int32_t page_no, uint16_t page_type, uint8_t fill) {
    std::vector<uint8_t> image(PageSize(), fill);
    if (PageHeaderSize() > 0) {
      TZDBDiskPageHeader h;
      h.PageType = page_type;
      h.Store(image.data());
    }
    images[page_no] = image;
    if (page_no >= next_) next_ = page_no + 1;
  }
  bool IsFree(int32_t page_no) const { return free_.count(page_no) != 0; }

  std::map<int32_t, std::vector<uint8_t>> images;
  std::vector<int32_t> reads, writes, removes;
  int32_t fail_read = -100;
  int32_t fail_write = -100;

 private:
  std::set<int32_t> free_;
  int32_t next_ = 0;
};

}  // namespace veltra::test_support
