// Reads the allocation maps of a database file directly (not through the manager) and checks
// them against the pages a test believes in use.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/storage/free_space_manager.h"
#include "storage/disk_fixture.h"

namespace veltra::test_support {

struct FileMaps {
  std::string bytes;
  int64_t base = 0;
  uint16_t page_size = 0;
  uint16_t extent = 0;
  int32_t total = 0;
  int32_t last_used = 0;

  explicit FileMaps(const std::string& file_bytes, int64_t base_offset = 0)
      : bytes(file_bytes), base(base_offset) {
    page_size = U16At(bytes, base + 26);
    extent = U16At(bytes, base + 28);
    total = I32At(bytes, base + 30);
    last_used = I32At(bytes, base + 34);
  }
  TZDBFreeSpaceGeometry Geometry() const {
    return TZDBFreeSpaceGeometry(static_cast<uint16_t>(page_size - 40), extent);
  }
  int64_t PageOffset(int64_t page_no) const { return base + 380 + page_no * page_size; }
  uint16_t PageType(int64_t page_no) const { return U16At(bytes, PageOffset(page_no) + 8); }
  bool PFSBit(int64_t page_no) const {
    const auto g = Geometry();
    const int64_t pfs = g.PFSPageNo(g.PFSIndexOf(page_no));
    const int64_t off = page_no - pfs;
    return (ByteAt(bytes, PageOffset(pfs) + 40 + off / 8) >> (off % 8)) & 1;
  }
  int EAMCode(int64_t extent_no) const {
    const auto g = Geometry();
    const int64_t eam = g.EAMPageNo(extent_no / g.EAMExtentsAddressed);
    const int64_t slot = extent_no % g.EAMExtentsAddressed;
    return (ByteAt(bytes, PageOffset(eam) + 40 + slot / 4) >> (2 * (slot % 4))) & 3;
  }
};

// The maps mark exactly the map pages and `in_use`; the file holds `total` pages; every map
// page has its type; an extent coded "full" has no free page, and a full extent with a data
// page, below the last used page, is coded "full". (An extent of map pages alone may keep the
// code "not full" it was created with: that only costs a look at its PFS page.)
inline void ExpectMapsMatch(const std::string& file_bytes, const std::set<int32_t>& in_use) {
  FileMaps m(file_bytes);
  const auto g = m.Geometry();
  ASSERT_EQ(static_cast<int64_t>(file_bytes.size()), m.PageOffset(m.total));
  const int32_t expect_last = in_use.empty() ? -1 : *in_use.rbegin();
  EXPECT_EQ(m.last_used, expect_last);
  for (int64_t p = 0; p < m.total; ++p) {
    const bool map = g.IsMapPage(p);
    const bool expect = map || in_use.count(static_cast<int32_t>(p)) != 0;
    ASSERT_EQ(m.PFSBit(p), expect) << "page " << p;
    if (map) {
      const bool pfs = p % g.PFSPagesAddressed == 0;
      ASSERT_EQ(m.PageType(p), pfs ? ptPFS : ptEAM) << "map page " << p;
    }
  }
  for (int64_t x = 0; x * g.PageCountInExtent < m.total; ++x) {
    bool all_used = true, has_data_page = false;
    for (int64_t p = x * g.PageCountInExtent; p < (x + 1) * g.PageCountInExtent; ++p) {
      all_used = all_used && p < m.total && m.PFSBit(p);
      has_data_page = has_data_page || !g.IsMapPage(p);
    }
    const int code = m.EAMCode(x);
    if (code == 3) {
      EXPECT_TRUE(all_used) << "extent " << x << " coded full";
    }
    if (all_used && has_data_page && (x + 1) * g.PageCountInExtent - 1 <= m.last_used) {
      EXPECT_EQ(code, 3) << "extent " << x;
    }
  }
}

}  // namespace veltra::test_support
