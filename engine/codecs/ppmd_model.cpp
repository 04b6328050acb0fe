#include "engine/codecs/ppmd_model.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace veltra {

// A symbol of a context: its frequency and what follows it. The successor is 0 (none yet, or
// the context is of the highest order), a context reference, or kRaw | the position in the text
// just after the one earlier occurrence of this symbol in this context.
struct TPpmdModel::State {
  uint8_t sym;
  uint8_t freq;
  uint16_t succ_lo;
  uint16_t succ_hi;

  uint32_t Succ() const { return succ_lo | static_cast<uint32_t>(succ_hi) << 16; }
  void SetSucc(uint32_t v) {
    succ_lo = static_cast<uint16_t>(v);
    succ_hi = static_cast<uint16_t>(v >> 16);
  }
};

// One context in 12 bytes (one allocator unit). A context with one symbol keeps it in `s`; with
// more, s.sym | s.freq << 8 is the total frequency and s's successor field is the reference of
// the array of states (two per unit).
struct TPpmdModel::Context {
  uint8_t nm1;  // number of symbols - 1
  uint8_t order;
  State s;
  uint32_t suffix;  // the context one symbol shorter (0 for order 0)

  uint32_t NumStats() const { return nm1 + 1u; }
  uint32_t Summ() const { return s.sym | static_cast<uint32_t>(s.freq) << 8; }
  void SetSumm(uint32_t v) {
    s.sym = static_cast<uint8_t>(v);
    s.freq = static_cast<uint8_t>(v >> 8);
  }
};

namespace {

constexpr uint32_t kRaw = 0x80000000u;
constexpr uint8_t kIncrement = 3;     // frequency added per occurrence in a multi-symbol context
constexpr uint8_t kMaxFreq = 124;     // past this the context's frequencies are halved
constexpr uint8_t kMaxBinFreq = 128;  // occurrences counted in a one-symbol context
constexpr uint32_t kProbMin = 64;
constexpr uint32_t kProbMax = 65536 - 64;
constexpr int kAdaptLimit = 90;

uint32_t StateUnits(uint32_t n) { return (n + 1) / 2; }

// Bucket tables: feature value -> cell coordinate.
template <size_t N>
constexpr std::array<uint8_t, N> Buckets(std::initializer_list<int> upper_bounds) {
  std::array<uint8_t, N> t{};
  for (size_t v = 0; v < N; ++v) {
    uint8_t b = 0;
    for (int ub : upper_bounds) {
      if (static_cast<int>(v) <= ub) break;
      ++b;
    }
    t[v] = b;
  }
  return t;
}

// One-symbol contexts: occurrences (16); the symbols of the shorter context, or when that one
// has a single symbol too, of the first shorter context with several (8 + 8); order (8);
// whether the previous and the predicted symbol are letters (2 x 2; 0x40 and up counts as a
// letter); over how many orders the single-symbol prediction has held (6). The last feature
// tells a prediction that only looks certain (one symbol seen once after a long context, over a
// short context that has seen many) from one that is.
constexpr auto kBinFreqB = Buckets<256>({1, 2, 3, 4, 5, 6, 7, 9, 11, 15, 19, 27, 39, 63, 95});
constexpr auto kSuffixNB = Buckets<257>({1, 2, 3, 5, 8, 16, 64});
constexpr auto kOrderB = Buckets<256>({0, 1, 2, 3, 4, 6, 9});
// First multi-symbol context: symbols (11), mean frequency (9), order (8), previous letter (2).
constexpr auto kNumB = Buckets<257>({2, 3, 4, 5, 7, 10, 15, 23, 40, 80});
constexpr auto kMeanB = Buckets<256>({4, 6, 8, 12, 16, 24, 32, 48});
// Contexts after an escape: symbols left (9), symbols excluded (5), their mean (5), order (5),
// previous letter (2).
constexpr auto kLeftB = Buckets<257>({1, 2, 3, 4, 6, 10, 20, 50});
constexpr auto kGoneB = Buckets<257>({0, 1, 2, 5});
constexpr auto kLeftMeanB = Buckets<256>({4, 8, 16, 32});
constexpr auto kOrder5 = Buckets<256>({0, 1, 2, 4});

// Number of cells along each feature, as the cell tables below are sized.
template <size_t N>
constexpr int Count(const std::array<uint8_t, N>& t) {
  return t[N - 1] + 1;
}
static_assert(Count(kBinFreqB) == 16 && Count(kSuffixNB) == 8 && Count(kOrderB) == 8);
static_assert(Count(kNumB) == 11 && Count(kMeanB) == 9);
static_assert(Count(kLeftB) == 9 && Count(kGoneB) == 5 && Count(kLeftMeanB) == 5 &&
              Count(kOrder5) == 5);

struct RateTable {
  std::array<uint32_t, kAdaptLimit + 1> r{};
  constexpr RateTable() {
    for (int n = 0; n <= kAdaptLimit; ++n) r[n] = static_cast<uint32_t>(65536.0 * 2 / (2 * n + 3));
  }
};
constexpr RateTable kRates;

}  // namespace

TPpmdModel::TPpmdModel(int max_order, size_t memory_bytes)
    : max_order_(std::clamp(max_order, 1, 16)), alloc_(memory_bytes) {
  static_assert(sizeof(binary_) / sizeof(Adaptive) == size_t{16} * 16 * 8 * 4 * 6);
  static_assert(sizeof(escape_) / sizeof(Adaptive) == size_t{11} * 9 * 8 * 2);
  static_assert(sizeof(masked_) / sizeof(Adaptive) == size_t{9} * 5 * 5 * 5 * 2);
  // Starting estimates; the tables adapt quickly from them.
  for (size_t i = 0; i < std::size(binary_); ++i) {
    const int fb = static_cast<int>(i / (size_t{16} * 8 * 4 * 6));
    binary_[i] = {static_cast<uint16_t>(65536 - 65536 / (fb + 3)), 0};
  }
  for (size_t i = 0; i < std::size(escape_); ++i) escape_[i] = {8192, 0};
  for (size_t i = 0; i < std::size(masked_); ++i) masked_[i] = {24576, 0};
  Restart();
  restarts_ = 0;
}

TPpmdModel::Context* TPpmdModel::Ctx(uint32_t ref) const {
  static_assert(sizeof(State) == 6 && sizeof(Context) == TPpmdAllocator::kUnitSize);
  return reinterpret_cast<Context*>(alloc_.Ptr(ref));
}

TPpmdModel::State* TPpmdModel::StatsOf(Context* c) const {
  return c->nm1 == 0 ? &c->s : reinterpret_cast<State*>(alloc_.Ptr(c->s.Succ()));
}

void TPpmdModel::Restart() {
  ++restarts_;
  alloc_.Reset();
  root_ = alloc_.Alloc(1);
  const uint32_t stats = alloc_.Alloc(StateUnits(256));
  Context* root = Ctx(root_);
  root->nm1 = 255;
  root->order = 0;
  root->suffix = 0;
  root->s.SetSucc(stats);
  root->SetSumm(256);
  State* st = StatsOf(root);
  for (int i = 0; i < 256; ++i) {
    st[i].sym = static_cast<uint8_t>(i);
    st[i].freq = 1;
    st[i].SetSucc(0);
  }
  max_ctx_ = root_;
}

TPpmdModel::Adaptive& TPpmdModel::BinaryCell(const Context* c) const {
  const Context* lo = Ctx(c->suffix);
  uint32_t sb = kSuffixNB[lo->NumStats()];
  uint32_t depth = 0;
  if (lo->nm1 == 0) {
    while (lo->nm1 == 0 && lo->suffix != 0) lo = Ctx(lo->suffix);
    sb = 8 + kSuffixNB[lo->NumStats()];
    const int d = c->order - lo->order;
    depth = d <= 1 ? 0 : d <= 2 ? 1 : d <= 4 ? 2 : d <= 6 ? 3 : d <= 9 ? 4 : 5;
  }
  const size_t i =
      ((static_cast<size_t>(kBinFreqB[c->s.freq]) * 16 + sb) * 8 + kOrderB[c->order]) * 4 +
      (prev_letter_ ? 1 : 0) + (c->s.sym >= 0x40 ? 2 : 0);
  return binary_[i * 6 + depth];
}

TPpmdModel::Adaptive& TPpmdModel::EscapeCell(const Context* c) const {
  const uint32_t n = c->NumStats();
  const uint32_t mean = std::min<uint32_t>(c->Summ() / n, 255);
  const size_t i =
      ((static_cast<size_t>(kNumB[n]) * 9 + kMeanB[mean]) * 8 + kOrderB[c->order]) * 2 +
      (prev_letter_ ? 1 : 0);
  return escape_[i];
}

TPpmdModel::Adaptive& TPpmdModel::MaskedCell(const Context* c, int remaining,
                                             uint32_t remaining_freq) const {
  const uint32_t gone = c->NumStats() - static_cast<uint32_t>(remaining);
  const uint32_t mean = std::min<uint32_t>(remaining_freq / static_cast<uint32_t>(remaining), 255);
  const size_t i =
      ((static_cast<size_t>(kLeftB[remaining]) * 5 + kGoneB[gone]) * 5 + kLeftMeanB[mean]) * 5 +
      kOrder5[c->order];
  return masked_[i * 2 + (prev_letter_ ? 1 : 0)];
}

uint32_t TPpmdModel::EventProbability(const Adaptive& a) {
  return std::clamp<uint32_t>(a.p, kProbMin, kProbMax);
}

void TPpmdModel::Observe(Adaptive& a, bool event) {
  const int target = event ? 65535 : 0;
  const int p = a.p;
  a.p = static_cast<uint16_t>(
      p + static_cast<int>((static_cast<int64_t>(target - p) * kRates.r[a.n]) >> 16));
  if (a.n < kAdaptLimit) ++a.n;
}

TPpmdModel::State* TPpmdModel::FindState(Context* c, uint8_t symbol) const {
  State* st = StatsOf(c);
  const uint32_t n = c->NumStats();
  for (uint32_t i = 0; i < n; ++i) {
    if (st[i].sym == symbol) return &st[i];
  }
  return nullptr;
}

void TPpmdModel::Exclude(uint8_t symbol) {
  if (excluded_[symbol] != gen_) {
    excluded_[symbol] = gen_;
    ++num_excluded_;
  }
}

void TPpmdModel::EncodeSymbol(TPpmdRangeEncoder& rc, const uint8_t* text, uint32_t pos) {
  const uint8_t c = text[pos];
  ++gen_;
  num_excluded_ = 0;
  num_escaped_ = 0;
  uint32_t ref = max_ctx_;
  bool masked = false;
  for (;;) {
    Context* x = Ctx(ref);
    if (x->nm1 == 0) {
      State* s = &x->s;
      if (!masked) {
        Adaptive& cell = BinaryCell(x);
        const bool hit = s->sym == c;
        rc.EncodeBit(EventProbability(cell), hit ? 0 : 1);
        Observe(cell, hit);
        if (hit) {
          found_state_ = s;
          break;
        }
        Exclude(s->sym);
        masked = true;
      } else if (excluded_[s->sym] != gen_) {
        const bool hit = s->sym == c;
        if (num_excluded_ < 255) {
          Adaptive& cell = MaskedCell(x, 1, s->freq);
          rc.EncodeBit(65536 - EventProbability(cell), hit ? 0 : 1);
          Observe(cell, !hit);
        }
        if (hit) {
          found_state_ = s;
          break;
        }
        Exclude(s->sym);
      }
    } else {
      State* st = StatsOf(x);
      const uint32_t n = x->NumStats();
      if (!masked) {
        uint32_t cum = 0;
        State* hit = nullptr;
        for (uint32_t i = 0; i < n; ++i) {
          if (st[i].sym == c) {
            hit = &st[i];
            break;
          }
          cum += st[i].freq;
        }
        if (n < 256) {
          Adaptive& cell = EscapeCell(x);
          rc.EncodeBit(65536 - EventProbability(cell), hit ? 0 : 1);
          Observe(cell, hit == nullptr);
        }
        if (hit != nullptr) {
          rc.Encode(cum, hit->freq, x->Summ());
          found_state_ = hit;
          break;
        }
        for (uint32_t i = 0; i < n; ++i) Exclude(st[i].sym);
        masked = true;
      } else {
        uint32_t total = 0;
        uint32_t cum = 0;
        int left = 0;
        State* hit = nullptr;
        for (uint32_t i = 0; i < n; ++i) {
          if (excluded_[st[i].sym] == gen_) continue;
          if (st[i].sym == c) {
            hit = &st[i];
            cum = total;
          }
          total += st[i].freq;
          ++left;
        }
        if (left > 0) {
          if (left + num_excluded_ < 256) {
            Adaptive& cell = MaskedCell(x, left, total);
            rc.EncodeBit(65536 - EventProbability(cell), hit ? 0 : 1);
            Observe(cell, hit == nullptr);
          }
          if (hit != nullptr) {
            if (left > 1) rc.Encode(cum, hit->freq, total);
            found_state_ = hit;
            break;
          }
          for (uint32_t i = 0; i < n; ++i) Exclude(st[i].sym);
        }
      }
    }
    escaped_[num_escaped_++] = ref;
    ref = x->suffix;
  }
  found_ctx_ = ref;
  UpdateModel(c, text, pos);
}

bool TPpmdModel::DecodeSymbol(TPpmdRangeDecoder& rc, uint8_t* text, uint32_t pos) {
  ++gen_;
  num_excluded_ = 0;
  num_escaped_ = 0;
  uint32_t ref = max_ctx_;
  bool masked = false;
  for (;;) {
    // The root holds every symbol and is never escaped from, so a chain never runs out; the
    // checks only make sure that nothing outside the model is ever touched.
    if (ref == 0 || num_escaped_ >= kMaxChain) return false;
    Context* x = Ctx(ref);
    if (x->nm1 == 0) {
      State* s = &x->s;
      if (!masked) {
        Adaptive& cell = BinaryCell(x);
        const bool hit = rc.DecodeBit(EventProbability(cell)) == 0;
        Observe(cell, hit);
        if (hit) {
          found_state_ = s;
          break;
        }
        Exclude(s->sym);
        masked = true;
      } else if (excluded_[s->sym] != gen_) {
        bool hit = true;
        if (num_excluded_ < 255) {
          Adaptive& cell = MaskedCell(x, 1, s->freq);
          hit = rc.DecodeBit(65536 - EventProbability(cell)) == 0;
          Observe(cell, !hit);
        }
        if (hit) {
          found_state_ = s;
          break;
        }
        Exclude(s->sym);
      }
    } else {
      State* st = StatsOf(x);
      const uint32_t n = x->NumStats();
      if (!masked) {
        bool escape = false;
        if (n < 256) {
          Adaptive& cell = EscapeCell(x);
          escape = rc.DecodeBit(65536 - EventProbability(cell)) == 1;
          Observe(cell, escape);
        }
        if (!escape) {
          const uint32_t total = x->Summ();
          const uint32_t target = rc.GetFreq(total);
          if (target >= total) return false;
          uint32_t cum = 0;
          State* hit = nullptr;
          for (uint32_t i = 0; i < n; ++i) {
            if (cum + st[i].freq > target) {
              hit = &st[i];
              break;
            }
            cum += st[i].freq;
          }
          if (hit == nullptr) return false;
          rc.Decode(cum, hit->freq);
          found_state_ = hit;
          break;
        }
        for (uint32_t i = 0; i < n; ++i) Exclude(st[i].sym);
        masked = true;
      } else {
        State* left_states[256];
        uint32_t total = 0;
        int left = 0;
        for (uint32_t i = 0; i < n; ++i) {
          if (excluded_[st[i].sym] == gen_) continue;
          left_states[left++] = &st[i];
          total += st[i].freq;
        }
        if (left > 0) {
          bool escape = false;
          if (left + num_excluded_ < 256) {
            Adaptive& cell = MaskedCell(x, left, total);
            escape = rc.DecodeBit(65536 - EventProbability(cell)) == 1;
            Observe(cell, escape);
          }
          if (!escape) {
            State* hit = left_states[0];
            if (left > 1) {
              const uint32_t target = rc.GetFreq(total);
              if (target >= total) return false;
              uint32_t cum = 0;
              hit = nullptr;
              for (int i = 0; i < left; ++i) {
                if (cum + left_states[i]->freq > target) {
                  hit = left_states[i];
                  break;
                }
                cum += left_states[i]->freq;
              }
              if (hit == nullptr) return false;
              rc.Decode(cum, hit->freq);
            }
            found_state_ = hit;
            break;
          }
          for (int i = 0; i < left; ++i) Exclude(left_states[i]->sym);
        }
      }
    }
    escaped_[num_escaped_++] = ref;
    ref = x->suffix;
  }
  found_ctx_ = ref;
  text[pos] = found_state_->sym;
  UpdateModel(found_state_->sym, text, pos);
  return true;
}

uint8_t TPpmdModel::NewSymbolFrequency() const {
  // A symbol new in the longer contexts starts with a share like the one it has where it was
  // found: likely symbols start higher than one occurrence, unlikely ones lower.
  const Context* f = Ctx(found_ctx_);
  if (f->nm1 == 0) return found_state_->freq >= 4 ? 6 : 4;
  const uint32_t share = found_state_->freq * 16 / f->Summ();  // 0..16
  return static_cast<uint8_t>(3 + share);
}

uint8_t TPpmdModel::FirstFrequency(uint32_t lower_ref, uint8_t symbol) const {
  // Occurrence count to start a new one-symbol context with, from how sure the shorter
  // context is of the same symbol.
  Context* lower = Ctx(lower_ref);
  if (lower->nm1 == 0)
    return lower->s.sym == symbol ? std::min<uint8_t>(1 + lower->s.freq / 2, 8) : 1;
  const State* s = FindState(lower, symbol);
  if (s == nullptr) return 1;
  return static_cast<uint8_t>(s->freq * 2 > lower->Summ() ? 2 : 1);
}

void TPpmdModel::UpdateModel(uint8_t symbol, const uint8_t* text, uint32_t pos) {
  prev_letter_ = symbol >= 0x40;
  const uint8_t new_freq = NewSymbolFrequency();
  const uint32_t next = Successor(found_ctx_, found_state_, symbol, text, pos);
  if (next == 0) {
    Restart();
    return;
  }
  Context* f = Ctx(found_ctx_);
  State* fs = found_state_;
  if (f->nm1 == 0) {
    if (fs->freq < kMaxBinFreq) ++fs->freq;
  } else {
    fs->freq = static_cast<uint8_t>(fs->freq + kIncrement);
    f->SetSumm(f->Summ() + kIncrement);
    if (fs->freq > kMaxFreq) {
      Rescale(f);
    } else if (fs != StatsOf(f) && fs[-1].freq < fs->freq) {
      std::swap(fs[-1], fs[0]);  // keeps frequent symbols in front, where searches start
    }
  }
  for (int i = 0; i < num_escaped_; ++i) {
    const uint32_t ref = escaped_[i];
    const uint32_t successor = Ctx(ref)->order < max_order_ ? (kRaw | (pos + 1)) : 0;
    if (!AddSymbol(ref, symbol, new_freq, successor)) {
      Restart();
      return;
    }
  }
  max_ctx_ = next;
}

uint32_t TPpmdModel::LowerSuccessor(uint32_t ctx_ref, uint8_t symbol, const uint8_t* text,
                                    uint32_t pos) {
  // The first shorter context that knows the symbol; the root knows every symbol.
  uint32_t ref = Ctx(ctx_ref)->suffix;
  for (;;) {
    Context* x = Ctx(ref);
    State* s = FindState(x, symbol);
    if (s != nullptr) return Successor(ref, s, symbol, text, pos);
    ref = x->suffix;
  }
}

uint32_t TPpmdModel::Successor(uint32_t ctx_ref, State* state, uint8_t symbol, const uint8_t* text,
                               uint32_t pos) {
  Context* x = Ctx(ctx_ref);
  if (x->order >= max_order_) return LowerSuccessor(ctx_ref, symbol, text, pos);
  const uint32_t succ = state->Succ();
  if (succ != 0 && (succ & kRaw) == 0) return succ;
  if (succ != 0 && (succ & ~kRaw) <= pos) {
    // Second occurrence of this context + symbol: build the longer context, with the symbol
    // that followed the first occurrence as its one symbol.
    const uint32_t first = succ & ~kRaw;
    const uint32_t lower = ctx_ref == root_ ? root_ : LowerSuccessor(ctx_ref, symbol, text, pos);
    if (lower == 0) return 0;
    const uint32_t ref = alloc_.Alloc(1);
    if (ref == 0) return 0;
    Context* y = Ctx(ref);
    y->nm1 = 0;
    y->order = static_cast<uint8_t>(x->order + 1);
    y->suffix = lower;
    y->s.sym = text[first];
    y->s.freq = FirstFrequency(lower, text[first]);
    y->s.SetSucc(y->order < max_order_ ? (kRaw | (first + 1)) : 0);
    state->SetSucc(ref);
    return ref;
  }
  // First occurrence after a restart (only the root's symbols start without a successor).
  state->SetSucc(kRaw | (pos + 1));
  return ctx_ref == root_ ? root_ : LowerSuccessor(ctx_ref, symbol, text, pos);
}

bool TPpmdModel::AddSymbol(uint32_t ctx_ref, uint8_t symbol, uint8_t freq, uint32_t successor) {
  Context* x = Ctx(ctx_ref);
  if (x->nm1 == 0) {
    const uint32_t stats = alloc_.Alloc(1);
    if (stats == 0) return false;
    State* st = reinterpret_cast<State*>(alloc_.Ptr(stats));
    st[0] = x->s;
    st[0].freq = static_cast<uint8_t>(std::min<uint32_t>(x->s.freq * 4u, kMaxFreq));
    st[1].sym = symbol;
    st[1].freq = freq;
    st[1].SetSucc(successor);
    x->nm1 = 1;
    x->s.SetSucc(stats);
    x->SetSumm(st[0].freq + st[1].freq);
    return true;
  }
  const uint32_t n = x->NumStats();
  if (n >= 256) return true;
  if (StateUnits(n + 1) != StateUnits(n)) {
    const uint32_t moved = alloc_.Resize(x->s.Succ(), StateUnits(n), StateUnits(n + 1));
    if (moved == 0) return false;
    x->s.SetSucc(moved);
  }
  State* st = StatsOf(x);
  st[n].sym = symbol;
  st[n].freq = freq;
  st[n].SetSucc(successor);
  x->nm1 = static_cast<uint8_t>(n);
  x->SetSumm(x->Summ() + freq);
  return true;
}

void TPpmdModel::Rescale(Context* c) {
  State* st = StatsOf(c);
  const uint32_t n = c->NumStats();
  uint32_t summ = 0;
  for (uint32_t i = 0; i < n; ++i) {
    st[i].freq = static_cast<uint8_t>((st[i].freq + 1) >> 1);
    summ += st[i].freq;
  }
  // Insertion sort by falling frequency (stable, so both coders agree).
  for (uint32_t i = 1; i < n; ++i) {
    const State v = st[i];
    uint32_t j = i;
    while (j > 0 && st[j - 1].freq < v.freq) {
      st[j] = st[j - 1];
      --j;
    }
    st[j] = v;
  }
  c->SetSumm(summ);
}

}  // namespace veltra
