// TZDBKeyedDigest: a message authentication code (HMAC over SHA-256) of a byte string fed in
// pieces. Whoever lacks the key can neither compute nor check a tag, so a tag made with a key
// derived from a database password proves that the bytes come from someone who knew it. One
// object per computation; not thread-safe. The key is copied in and wiped with the object.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace veltra {

class TZDBKeyedDigest {
 public:
  static constexpr size_t kTagSize = 32;
  using Tag = std::array<uint8_t, kTagSize>;

  TZDBKeyedDigest(const uint8_t* key, size_t key_size);
  ~TZDBKeyedDigest();
  TZDBKeyedDigest(const TZDBKeyedDigest&) = delete;
  TZDBKeyedDigest& operator=(const TZDBKeyedDigest&) = delete;

  void Update(const void* data, size_t size);
  // The tag of everything fed since construction or the last Final; starts over afterwards.
  Tag Final();

  // Compares two tags in time that does not depend on where they differ.
  static bool Equal(const Tag& a, const Tag& b);

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

}  // namespace veltra
