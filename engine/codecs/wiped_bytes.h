// TZDBWipedBytes: a buffer of secret bytes (a key, a password) whose memory is overwritten
// with zeros whenever the bytes are let go: on destruction, on assignment and on clear. Copies
// are wiped the same way. The buffer never grows in place, so no stale copy is left behind in
// freed memory by a reallocation. Not thread-safe (a value type).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace veltra {

// Overwrites `size` bytes at `data` with zeros in a way the compiler may not drop.
void ZDBWipeMemory(void* data, size_t size);

class TZDBWipedBytes {
 public:
  TZDBWipedBytes() = default;
  TZDBWipedBytes(const void* data, size_t size) { Assign(data, size); }
  explicit TZDBWipedBytes(std::string_view bytes) { Assign(bytes.data(), bytes.size()); }
  TZDBWipedBytes(const TZDBWipedBytes& other) { Assign(other.FData, other.FSize); }
  TZDBWipedBytes(TZDBWipedBytes&& other) noexcept
      : FData(std::exchange(other.FData, nullptr)), FSize(std::exchange(other.FSize, 0)) {}
  TZDBWipedBytes& operator=(const TZDBWipedBytes& other) {
    if (this != &other) Assign(other.FData, other.FSize);
    return *this;
  }
  TZDBWipedBytes& operator=(TZDBWipedBytes&& other) noexcept {
    if (this != &other) {
      Clear();
      FData = std::exchange(other.FData, nullptr);
      FSize = std::exchange(other.FSize, 0);
    }
    return *this;
  }
  ~TZDBWipedBytes() { Clear(); }

  void Assign(const void* data, size_t size);
  void Clear();

  const uint8_t* Data() const { return FData; }
  uint8_t* Data() { return FData; }
  size_t Size() const { return FSize; }
  bool Empty() const { return FSize == 0; }
  std::string_view View() const {
    return {reinterpret_cast<const char*>(FData), FSize};
  }
  friend bool operator==(const TZDBWipedBytes& a, const TZDBWipedBytes& b) {
    return a.View() == b.View();
  }

 private:
  uint8_t* FData = nullptr;
  size_t FSize = 0;
};

}  // namespace veltra
