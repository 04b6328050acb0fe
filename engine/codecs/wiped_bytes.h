// TZDBWipedBytes: a buffer of secret bytes (a key, a password) whose memory is overwritten
// with zeros whenever the bytes are let go: on destruction, on assignment, on clear and when
// the buffer grows (Append moves the bytes to a new block and wipes the old one before it is
// freed, so no stale copy is left in freed memory by a reallocation). Copies are wiped the same
// way. Holds text as well as binary bytes: a password is kept in one of these from the moment
// it is set until the database lets it go. Not thread-safe (a value type).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace veltra {

// Overwrites `size` bytes at `data` with zeros in a way the compiler may not drop.
void ZDBWipeMemory(void* data, size_t size);

class TZDBWipedBytes {
 public:
  TZDBWipedBytes() = default;
  TZDBWipedBytes(const void* data, size_t size) { Assign(data, size); }
  // Implicit from text, so that a password can be set from a literal or a string; the caller
  // still owns (and should wipe) the source it passes.
  TZDBWipedBytes(std::string_view bytes) { Assign(bytes.data(), bytes.size()); }       // NOLINT
  TZDBWipedBytes(const char* text) : TZDBWipedBytes(std::string_view(text)) {}         // NOLINT
  TZDBWipedBytes(const std::string& text) : TZDBWipedBytes(std::string_view(text)) {}  // NOLINT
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
  TZDBWipedBytes& operator=(std::string_view bytes) {
    Assign(bytes.data(), bytes.size());
    return *this;
  }
  TZDBWipedBytes& operator=(const char* text) { return *this = std::string_view(text); }
  TZDBWipedBytes& operator=(const std::string& text) { return *this = std::string_view(text); }
  ~TZDBWipedBytes() { Clear(); }

  // Replaces the bytes (`data` may point into this buffer).
  void Assign(const void* data, size_t size);
  // Adds `size` bytes at the end, in a new block; the old block is wiped before it is freed.
  void Append(const void* data, size_t size);
  void Clear();

  const uint8_t* Data() const { return FData; }
  uint8_t* Data() { return FData; }
  size_t Size() const { return FSize; }
  bool Empty() const { return FSize == 0; }
  std::string_view View() const {
    return FSize == 0 ? std::string_view()
                      : std::string_view(reinterpret_cast<const char*>(FData), FSize);
  }
  friend bool operator==(const TZDBWipedBytes& a, const TZDBWipedBytes& b) {
    return a.View() == b.View();
  }
  friend bool operator!=(const TZDBWipedBytes& a, const TZDBWipedBytes& b) { return !(a == b); }

 private:
  uint8_t* FData = nullptr;
  size_t FSize = 0;
};

}  // namespace veltra
