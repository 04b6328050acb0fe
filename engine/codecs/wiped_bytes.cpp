/*
 * Keeps secret bytes in heap blocks that are zeroed before every release, using explicit_bzero so
 * the stores are not optimized away.
 */
#include "engine/codecs/wiped_bytes.h"

#include <string.h>

namespace veltra {

void ZDBWipeMemory(void* data, size_t size) {
  if (data != nullptr && size > 0) ::explicit_bzero(data, size);
}

// The copy is made before Clear so that data pointing into the old block is still readable while
// it is copied.
void TZDBWipedBytes::Assign(const void* data, size_t size) {
  uint8_t* copy = size > 0 ? new uint8_t[size] : nullptr;
  if (size > 0) std::memcpy(copy, data, size);
  Clear();
  FData = copy;
  FSize = size;
}

void TZDBWipedBytes::Append(const void* data, size_t size) {
  if (size == 0) return;
  uint8_t* grown = new uint8_t[FSize + size];
  if (FSize > 0) std::memcpy(grown, FData, FSize);
  std::memcpy(grown + FSize, data, size);
  const size_t total = FSize + size;
  Clear();
  FData = grown;
  FSize = total;
}

void TZDBWipedBytes::Clear() {
  ZDBWipeMemory(FData, FSize);
  delete[] FData;
  FData = nullptr;
  FSize = 0;
}

}  // namespace veltra
