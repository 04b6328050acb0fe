// TPpmdModel: the context model of the PPMd coder. Contexts of order 0 to MaxOrder form a tree
// with suffix links; each holds the symbols seen after it with their frequencies. A symbol is
// coded in the longest known context, escaping to shorter ones with the symbols already
// refused excluded; escape and deterministic-context probabilities come from adaptive tables
// (secondary estimation) indexed by features of the context. A context of order k + 1 is built
// only when its string occurs the second time (until then its place holds a position in the
// text). When the sub-allocator reaches its limit the model restarts from order 0.
// The same model drives encoder and decoder, which stay in step by construction.
// Not thread-safe; one per coder call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/codecs/ppmd_allocator.h"
#include "engine/codecs/ppmd_range_coder.h"

namespace veltra {

class TPpmdModel {
 public:
  // `max_order` 2..16; `memory_bytes` bounds the model's nodes.
  TPpmdModel(int max_order, size_t memory_bytes);
  TPpmdModel(const TPpmdModel&) = delete;
  TPpmdModel& operator=(const TPpmdModel&) = delete;

  // Codes text[pos] given text[0, pos) (already coded) and updates the model.
  void EncodeSymbol(TPpmdRangeEncoder& rc, const uint8_t* text, uint32_t pos);
  // Decodes the symbol at `pos` into text[pos] (text[0, pos) already decoded) and updates the
  // model; false when the coded data is damaged.
  bool DecodeSymbol(TPpmdRangeDecoder& rc, uint8_t* text, uint32_t pos);

  // Number of model restarts so far (for tests and benchmarks).
  int Restarts() const { return restarts_; }

 private:
  struct State;
  struct Context;
  struct Adaptive {
    uint16_t p;  // probability of the event, in 1/65536
    uint8_t n;   // observations so far, capped: sets the adaptation rate
  };

  Context* Ctx(uint32_t ref) const;
  State* StatsOf(Context* c) const;

  void Restart();
  Adaptive& BinaryCell(const Context* c) const;
  Adaptive& EscapeCell(const Context* c) const;
  Adaptive& MaskedCell(const Context* c, int remaining, uint32_t remaining_freq) const;
  static uint32_t EventProbability(const Adaptive& a);
  static void Observe(Adaptive& a, bool event);

  State* FindState(Context* c, uint8_t symbol) const;
  void Exclude(uint8_t symbol);
  void UpdateModel(uint8_t symbol, const uint8_t* text, uint32_t pos);
  uint32_t Successor(uint32_t ctx_ref, State* state, uint8_t symbol, const uint8_t* text,
                     uint32_t pos);
  uint32_t LowerSuccessor(uint32_t ctx_ref, uint8_t symbol, const uint8_t* text, uint32_t pos);
  bool AddSymbol(uint32_t ctx_ref, uint8_t symbol, uint8_t freq, uint32_t successor);
  void Rescale(Context* c);
  uint8_t NewSymbolFrequency() const;
  uint8_t FirstFrequency(uint32_t lower_ref, uint8_t symbol) const;

  // Orders strictly decrease along suffix links, so a chain has at most 17 contexts.
  static constexpr int kMaxChain = 18;

  int max_order_;
  TPpmdAllocator alloc_;
  uint32_t root_ = 0;
  uint32_t max_ctx_ = 0;
  int restarts_ = 0;

  // Bookkeeping of the symbol being coded, for the update.
  uint32_t found_ctx_ = 0;
  State* found_state_ = nullptr;
  uint32_t escaped_[kMaxChain];
  int num_escaped_ = 0;
  bool prev_letter_ = false;

  // Symbols refused by a longer context while coding the current symbol: excluded_[s] == gen_.
  uint32_t excluded_[256] = {};
  uint32_t gen_ = 0;
  int num_excluded_ = 0;

  mutable Adaptive binary_[16 * 16 * 8 * 4 * 6];
  mutable Adaptive escape_[11 * 9 * 8 * 2];
  mutable Adaptive masked_[9 * 5 * 5 * 5 * 2];
};

}  // namespace veltra
