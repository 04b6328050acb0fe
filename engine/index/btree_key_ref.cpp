/*
 * Allocates the buffers for a tree's keys and orders references. Six-byte references are record
 * identifiers and compare by page number, then by item number, both read low byte first.
 * References of any other size compare byte by byte.
 */
#include "engine/index/btree_key_ref.h"

#include <cstring>

namespace veltra {

namespace {

int32_t LoadI32(const uint8_t* p) {
  uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(u);
}

}  // namespace

TZDBKeyBuffer TZDBBTreeKeyRef::AllocShortKeyBuffer() const {
  // A zero or negative key size still asks for one byte, so the memory manager is never asked for
  // zero bytes.
  return TZDBKeyBuffer(ZDBMemoryManager().AllocMem(FShortKeySize > 0 ? FShortKeySize : 1));
}

TZDBKeyBuffer TZDBBTreeKeyRef::AllocFullKeyBuffer() const {
  return TZDBKeyBuffer(ZDBMemoryManager().AllocMem(FFullKeySize > 0 ? FFullKeySize : 1));
}

int32_t TZDBBTreeKeyRef::CompareReferences(const uint8_t* Reference1, const uint8_t* Reference2,
                                           uint16_t Size) {
  if (Size == 6) {
    int32_t page1 = LoadI32(Reference1);
    int32_t page2 = LoadI32(Reference2);
    if (page1 != page2) return page1 < page2 ? -1 : 1;
    // The item number is bytes 4 and 5, low byte first, compared unsigned; bytes 0x01, 0x02 give
    // 513.
    uint16_t item1 = static_cast<uint16_t>(Reference1[4] | Reference1[5] << 8);
    uint16_t item2 = static_cast<uint16_t>(Reference2[4] | Reference2[5] << 8);
    if (item1 != item2) return item1 < item2 ? -1 : 1;
    return 0;
  }
  // With Size 0 every pair compares equal without touching either pointer.
  int r = Size == 0 ? 0 : std::memcmp(Reference1, Reference2, Size);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

}  // namespace veltra
