// Test key reference: a signed 32-bit key (little-endian) padded to KeySize bytes, and a
// reference of ReferenceSize bytes. Counts its comparisons.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/index/btree_key_ref.h"

namespace veltra::test_support {

class TIntKeyRef : public TZDBBTreeKeyRef {
 public:
  // Both key sizes are set to KeySize, so the short and full compare paths read the same bytes.
  // Only the first four bytes are compared, and any further bytes are padding.
  explicit TIntKeyRef(int32_t KeySize = 4, uint16_t ReferenceSize = 4) {
    FShortKeySize = KeySize;
    FFullKeySize = KeySize;
    FReferenceSize = ReferenceSize;
    SetPartCount(1);
    FCompareFieldCount = 1;
  }
  int32_t CompareShortKeys(const uint8_t* a, const uint8_t* b, bool, int32_t, const uint8_t*,
                           const uint8_t*) override {
    // Calls that arrive through CompareFullKeys are counted here too, so comparisons is the total
    // for both compare paths.
    ++comparisons;
    int32_t x = Load(a);
    int32_t y = Load(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  int32_t CompareFullKeys(const uint8_t* a, const uint8_t* b) override {
    return CompareShortKeys(a, b, false, -1, nullptr, nullptr);
  }
  static int32_t Load(const uint8_t* p) {
    // Building the value with shifts reads little-endian on any host, and memcpy then reinterprets
    // the bits as signed, so bytes FF FF FF FF load as -1.
    uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                 static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    int32_t v;
    std::memcpy(&v, &u, 4);
    return v;
  }
  static void Store(uint8_t* p, int32_t v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
  }
  int64_t comparisons = 0;
};

}  // namespace veltra::test_support
