// Range coder of the PPMd coder: a 32-bit range over a 64-bit low with carry propagation, coding
// either a symbol as an interval of a total (total <= 2^16) or a binary decision with a 16-bit
// probability. The decoder reads only inside its input: past the end it feeds zeros and counts
// the overrun, which the caller treats as damaged data. Not thread-safe; one per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltra {

class TPpmdRangeEncoder {
 public:
  explicit TPpmdRangeEncoder(std::vector<uint8_t>& out) : out_(out) {}

  // Codes the interval [start, start + size) of `total` (size >= 1, start + size <= total <= 2^16).
  void Encode(uint32_t start, uint32_t size, uint32_t total) {
    const uint32_t r = range_ / total;
    low_ += static_cast<uint64_t>(r) * start;
    range_ = r * size;
    Normalize();
  }

  // Codes `bit` where p0 (1..65535, in 1/65536) is the probability of a 0.
  void EncodeBit(uint32_t p0, int bit) {
    const uint32_t bound = (range_ >> 16) * p0;
    if (bit == 0) {
      range_ = bound;
    } else {
      low_ += bound;
      range_ -= bound;
    }
    Normalize();
  }

  // Writes the remaining state; the output is complete afterwards.
  void Flush() {
    for (int i = 0; i < 5; ++i) ShiftLow();
  }

 private:
  static constexpr uint32_t kTop = 1u << 24;

  void Normalize() {
    while (range_ < kTop) {
      range_ <<= 8;
      ShiftLow();
    }
  }

  // Moves the top byte of low to the output. A byte of 0xFF may still receive a carry, so runs
  // of them wait (pending_) until the byte before them is final.
  void ShiftLow() {
    if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
      const uint8_t carry = static_cast<uint8_t>(low_ >> 32);
      if (have_cache_) out_.push_back(static_cast<uint8_t>(cache_ + carry));
      for (; pending_ > 0; --pending_) out_.push_back(static_cast<uint8_t>(0xFF + carry));
      cache_ = static_cast<uint8_t>(low_ >> 24);
      have_cache_ = true;
    } else {
      ++pending_;
    }
    low_ = (low_ & 0x00FFFFFFu) << 8;
  }

  std::vector<uint8_t>& out_;
  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint8_t cache_ = 0;
  bool have_cache_ = false;
  uint64_t pending_ = 0;
};

class TPpmdRangeDecoder {
 public:
  TPpmdRangeDecoder(const uint8_t* data, size_t size) : p_(data), end_(data + size) {
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | NextByte();
  }

  // The position of the coded value inside `total`, or `total` or more for damaged data.
  uint32_t GetFreq(uint32_t total) {
    step_ = range_ / total;
    return code_ / step_;
  }

  // Removes the interval found through GetFreq (same total).
  void Decode(uint32_t start, uint32_t size) {
    code_ -= start * step_;
    range_ = step_ * size;
    Normalize();
  }

  int DecodeBit(uint32_t p0) {
    const uint32_t bound = (range_ >> 16) * p0;
    int bit;
    if (code_ < bound) {
      range_ = bound;
      bit = 0;
    } else {
      code_ -= bound;
      range_ -= bound;
      bit = 1;
    }
    Normalize();
    return bit;
  }

  // Bytes requested past the end of the input; a valid stream never needs any.
  size_t Overrun() const { return overrun_; }

 private:
  static constexpr uint32_t kTop = 1u << 24;

  uint8_t NextByte() {
    if (p_ < end_) return *p_++;
    ++overrun_;
    return 0;
  }

  void Normalize() {
    while (range_ < kTop) {
      code_ = (code_ << 8) | NextByte();
      range_ <<= 8;
    }
  }

  const uint8_t* p_;
  const uint8_t* end_;
  uint32_t code_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint32_t step_ = 1;
  size_t overrun_ = 0;
};

}  // namespace veltra
