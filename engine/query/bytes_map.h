// TZDBBytesMap: byte strings to values (not owned) in one open-addressed table, with the keys'
// bytes kept in one block: for lookups made once per record or per row, where a node per key
// and a general-purpose hash of it would cost more than the rest of the work. Keys are
// compared byte for byte; values must not be null. One thread at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace veltra {

// A hash of a key's bytes, eight at a time, every bit of them reaching the low bits the
// table's slots are chosen by.
inline uint64_t HashBytes(const char* P, size_t N) {
  uint64_t h = 0x9E3779B97F4A7C15ULL ^ N;
  auto mix = [](uint64_t x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDULL;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ULL;
    return x ^ (x >> 33);
  };
  for (; N >= 8; P += 8, N -= 8) {
    uint64_t v;
    std::memcpy(&v, P, 8);
    h = mix(h ^ v);
  }
  if (N > 0) {
    uint64_t v = 0;
    std::memcpy(&v, P, N);
    h = mix(h ^ v);
  }
  return h;
}

template <typename T>
class TZDBBytesMap {
 public:
  T* Find(std::string_view Key, uint64_t Hash) const {
    if (FSlots.empty()) return nullptr;
    for (size_t i = Hash & FMask;; i = (i + 1) & FMask) {
      const TSlot& s = FSlots[i];
      if (s.Value == nullptr) return nullptr;
      if (s.Hash == Hash && s.Size == Key.size() &&
          std::memcmp(FBytes.data() + s.Offset, Key.data(), Key.size()) == 0)
        return s.Value;
    }
  }
  void Insert(std::string_view Key, uint64_t Hash, T* Value) {
    if ((FCount + 1) * 2 > FSlots.size()) Grow();
    for (size_t i = Hash & FMask;; i = (i + 1) & FMask) {
      TSlot& s = FSlots[i];
      if (s.Value != nullptr) continue;
      s = {Hash, FBytes.size(), Key.size(), Value};
      FBytes.append(Key);
      ++FCount;
      return;
    }
  }
  T* Find(std::string_view Key) const { return Find(Key, HashBytes(Key.data(), Key.size())); }
  void Insert(std::string_view Key, T* Value) {
    Insert(Key, HashBytes(Key.data(), Key.size()), Value);
  }
  size_t Count() const { return FCount; }
  size_t Bytes() const { return FBytes.size() + FSlots.size() * sizeof(TSlot); }
  void Clear() {
    FSlots.clear();
    FMask = 0;
    FCount = 0;
    FBytes.clear();
  }

 private:
  struct TSlot {
    uint64_t Hash = 0;
    size_t Offset = 0, Size = 0;
    T* Value = nullptr;
  };
  void Grow() {
    std::vector<TSlot> old(std::max<size_t>(FSlots.size() * 2, 64));
    old.swap(FSlots);
    FMask = FSlots.size() - 1;
    for (const TSlot& s : old) {
      if (s.Value == nullptr) continue;
      size_t i = s.Hash & FMask;
      while (FSlots[i].Value != nullptr) i = (i + 1) & FMask;
      FSlots[i] = s;
    }
  }
  std::vector<TSlot> FSlots;
  size_t FMask = 0;
  size_t FCount = 0;
  std::string FBytes;
};

// A set of byte strings over TZDBBytesMap.
class TZDBBytesSet {
 public:
  bool Contains(std::string_view Key) const { return FMap.Find(Key) != nullptr; }
  // Adds Key unless it is there already.
  void Insert(std::string_view Key) {
    const uint64_t hash = HashBytes(Key.data(), Key.size());
    if (FMap.Find(Key, hash) == nullptr) FMap.Insert(Key, hash, &kPresent);
  }
  void Clear() { FMap.Clear(); }

 private:
  static inline const char kPresent = 1;
  TZDBBytesMap<const char> FMap;
};

}  // namespace veltra
