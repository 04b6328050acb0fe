#include "engine/codecs/wiped_bytes.h"

#include <string.h>

namespace veltra {

void ZDBWipeMemory(void* data, size_t size) {
  if (data != nullptr && size > 0) ::explicit_bzero(data, size);
}

void TZDBWipedBytes::Assign(const void* data, size_t size) {
  uint8_t* copy = size > 0 ? new uint8_t[size] : nullptr;
  if (size > 0) std::memcpy(copy, data, size);
  Clear();
  FData = copy;
  FSize = size;
}

void TZDBWipedBytes::Clear() {
  ZDBWipeMemory(FData, FSize);
  delete[] FData;
  FData = nullptr;
  FSize = 0;
}

}  // namespace veltra
