// The layout of an index page's data area (the bytes after the page header): an 18-byte
// B-tree header followed by packed entries of key + reference, in key order. All integers are
// little-endian and read and written through memcpy; nothing here trusts the bytes it reads,
// TZDBBTreePage checks a page's header against the tree before it uses it.
//
//   0 IsRoot (1) | 1 IsLeaf (1) | 2 LeftPageNo (int32) | 6 RightPageNo (int32) |
//   10 HasKeys (1) | 11 HasSuffixes (1) | 12 KeyPrefixSize (u16) | 14 EntryCount (u16) |
//   16 PagePrefixSize (u16) | 18 page prefix | entries
#pragma once

#include <cstdint>
#include <cstring>

namespace veltra {
namespace btree_format {

constexpr int32_t kIsRoot = 0;
constexpr int32_t kIsLeaf = 1;
constexpr int32_t kLeftPageNo = 2;
constexpr int32_t kRightPageNo = 6;
constexpr int32_t kHasKeys = 10;
constexpr int32_t kHasSuffixes = 11;
constexpr int32_t kKeyPrefixSize = 12;
constexpr int32_t kEntryCount = 14;
constexpr int32_t kPagePrefixSize = 16;
constexpr int32_t kHeaderSize = 18;
constexpr int32_t kSuffixPtrSize = 6;
// Page type of index pages in the page header.
constexpr uint16_t kIndexPageType = 12;
// A node entry's reference is the 32-bit page number of its child.
constexpr int32_t kNodeReferenceSize = 4;
// The fewest entries every page of a tree must be able to hold.
constexpr int32_t kMinEntriesPerPage = 3;

inline uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline int32_t LoadI32(const uint8_t* p) {
  uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  int32_t v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}
inline void StoreU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreI32(uint8_t* p, int32_t v) {
  uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}

// Most entries of `entry_size` bytes that a data area of `page_data_size` bytes holds.
inline int32_t MaxEntries(int32_t page_data_size, int32_t entry_size) {
  if (entry_size <= 0 || page_data_size <= kHeaderSize) return 0;
  return (page_data_size - kHeaderSize) / entry_size;
}

}  // namespace btree_format
}  // namespace veltra
