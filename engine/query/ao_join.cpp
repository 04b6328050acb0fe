#include "engine/query/ao_join.h"

#include <algorithm>
#include <functional>
#include <atomic>
#include <limits>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/core/statement_interrupt.h"
#include "engine/core/work_memory.h"
#include "engine/core/zdb_exception.h"
#include "engine/query/ao_rows.h"
#include "engine/query/ao_sort_runs.h"
#include "engine/query/select_row_keys.h"

namespace veltra {

// --- Join ----------------------------------------------------------------------------------

namespace {
std::atomic<size_t> g_join_memory_bound{size_t{1} << 30};

// An estimate of an input's bytes, unknown counted as more than any known one.
int64_t Known(int64_t Bytes) { return Bytes < 0 ? std::numeric_limits<int64_t>::max() : Bytes; }
// The joined rows of a streamed join, handed on a batch at a time: their values link to the
// rows of both inputs, which live while the batch is handed on.
class TJoinedRows {
 public:
  TJoinedRows(const TZDBRowSet& Shape, int32_t LeftWidth, size_t BatchRows,
              const TZDBAO::TZDBRowBatch& Consume)
      : FShape(Shape), FLeftWidth(LeftWidth), FBatchRows(BatchRows), FConsume(Consume) {}
  // A row of the left and the right row (either null for the NULLs of an outer join).
  void Emit(const TZDBVariant* Left, const TZDBVariant* Right) {
    TZDBRowValues row = FShape.NewRow();
    const int32_t right_width = FShape.Width() - FLeftWidth;
    for (int32_t i = 0; i < FLeftWidth; ++i)
      if (Left) row[i].Assign(Left[i], false);
    for (int32_t i = 0; i < right_width; ++i)
      if (Right) row[FLeftWidth + i].Assign(Right[i], false);
    FOut.push_back(std::move(row));
    if (FOut.size() >= FBatchRows) Hand();
  }
  void Hand() {
    if (FOut.empty()) return;
    FConsume(FOut);
    FOut.clear();
  }
  // The held rows no streamed row matched, each with NULLs on the left (a right or full outer
  // join), and then whatever is waiting.
  void EmitUnmatched(const std::vector<bool>& Matched,
                     const std::vector<const TZDBVariant*>& Held) {
    for (size_t r = 0; r < Matched.size(); ++r)
      if (!Matched[r]) Emit(nullptr, Held[r]);
    Hand();
  }

 private:
  const TZDBRowSet& FShape;
  const int32_t FLeftWidth;
  const size_t FBatchRows;
  const TZDBAO::TZDBRowBatch& FConsume;
  std::vector<TZDBRowValues> FOut;
};

}  // namespace

void TZDBAOJoin::SetMemoryBound(size_t Bytes) { g_join_memory_bound = Bytes; }
size_t TZDBAOJoin::MemoryBound() { return g_join_memory_bound; }

// The rows of the input a join holds in memory (its build side), found by their key: those
// with a NULL key never match and are left out of the order; the others are ordered on the
// key (stably), and each key's run of rows is found by hashing the key's bytes, or, where a
// key column has no byte form or a probe value is of another kind, by a binary search
// comparing values. Without key columns every row is a candidate.
struct TZDBAOJoin::TBuild {
  std::vector<const TZDBVariant*> Rows;
  std::vector<int32_t> Cols;
  std::vector<size_t> Order;
  TZDBSelectRowKeys Keys;
  bool UseKeys = false;
  std::unordered_map<std::string_view, std::pair<size_t, size_t>> Ranges;
  std::vector<std::string_view> SortedKeys;
  std::string Probe, Raw;  // scratch: a probe row's key and its values' raw bytes
  std::unordered_map<std::string, std::string> Known;  // raw bytes -> key (ProbeKey)
  size_t KnownBytes = 0;

  void Make(std::vector<const TZDBVariant*> BuildRows, std::vector<int32_t> KeyCols) {
    Rows = std::move(BuildRows);
    Cols = std::move(KeyCols);
    for (size_t i = 0; i < Rows.size(); ++i) {
      bool null_key = false;
      for (int32_t c : Cols) null_key = null_key || Rows[i][c].IsNull();
      if (!null_key) Order.push_back(i);
    }
    if (Cols.empty() || Order.empty()) return;
    std::vector<const TZDBVariant*> keyed;
    keyed.reserve(Order.size());
    for (size_t i : Order) keyed.push_back(Rows[i]);
    Keys.Learn(keyed, Cols);
    UseKeys = Keys.Usable();
    if (!UseKeys) {
      std::stable_sort(Order.begin(), Order.end(), [&](size_t a, size_t b) {
        return CompareOn(Rows[a], Rows[b], Cols, Cols) < 0;
      });
      return;
    }
    Keys.Encode(keyed, Cols, {});
    std::vector<uint32_t> perm(Order.size());
    std::iota(perm.begin(), perm.end(), 0u);
    std::stable_sort(perm.begin(), perm.end(),
                     [&](uint32_t a, uint32_t b) { return Keys.Key(a) < Keys.Key(b); });
    std::vector<size_t> sorted;
    sorted.reserve(perm.size());
    SortedKeys.reserve(perm.size());
    for (uint32_t p : perm) {
      sorted.push_back(Order[p]);
      SortedKeys.push_back(Keys.Key(p));
    }
    Order = std::move(sorted);
    Ranges.reserve(SortedKeys.size());
    for (size_t i = 0; i < SortedKeys.size();) {
      size_t j = i + 1;
      while (j < SortedKeys.size() && SortedKeys[j] == SortedKeys[i]) ++j;
      Ranges.emplace(SortedKeys[i], std::make_pair(i, j));
      i = j;
    }
  }

  // The key of a probe row (on RowCols) as the held rows' keys are encoded, or null when its
  // values are of other kinds (compare values then). Texts repeat (suppliers, methods): the
  // keys found are remembered by the raw bytes of the row's key values, so that each distinct
  // text is collated once, up to a share of the work-memory bound.
  const std::string* ProbeKey(const TZDBVariant* Row, const std::vector<int32_t>& RowCols) {
    Raw.clear();
    for (int32_t c : RowCols) {
      const TZDBVariant& v = Row[c];
      const int32_t size = std::max(v.DataSize(), 0);
      Raw.push_back(static_cast<char>(v.DataType()));
      Raw.append(reinterpret_cast<const char*>(&size), sizeof size);
      Raw.append(reinterpret_cast<const char*>(v.pData()), static_cast<size_t>(size));
    }
    if (const auto it = Known.find(Raw); it != Known.end()) return &it->second;
    if (!Keys.EncodeRow(Row, RowCols, Probe)) return nullptr;
    if (KnownBytes > ZDBWorkMemoryBound() / 8) return &Probe;
    KnownBytes += Raw.size() + Probe.size() + 64;
    return &Known.emplace(Raw, Probe).first->second;
  }

  // The positions in Order of the rows whose key equals Row's key on RowCols.
  std::pair<size_t, size_t> Find(const TZDBVariant* Row, const std::vector<int32_t>& RowCols) {
    if (Cols.empty()) return {0, Order.size()};
    for (int32_t c : RowCols)
      if (Row[c].IsNull()) return {0, 0};
    if (Order.empty()) return {0, 0};
    if (UseKeys) {
      if (const std::string* key = ProbeKey(Row, RowCols)) {
        const auto it = Ranges.find(*key);
        return it == Ranges.end() ? std::make_pair(size_t{0}, size_t{0}) : it->second;
      }
    }
    const size_t from = static_cast<size_t>(
        std::lower_bound(Order.begin(), Order.end(), 0,
                         [&](size_t r, int) { return CompareOn(Rows[r], Row, Cols, RowCols) < 0; }) -
        Order.begin());
    size_t to = from;
    while (to < Order.size() && CompareOn(Rows[Order[to]], Row, Cols, RowCols) == 0) ++to;
    return {from, to};
  }
};

TZDBAOJoin::TZDBAOJoin(std::unique_ptr<TZDBAO> Left, std::unique_ptr<TZDBAO> Right,
                       TZDBJoinType JoinType, TZDBQueryScope* Outer)
    : FJoinType(JoinType) {
  FLeftWidth = Left->VisibleCount();
  FResult.Columns.assign(Left->Columns().begin(), Left->Columns().begin() + FLeftWidth);
  const int32_t rw = Right->VisibleCount();
  FResult.Columns.insert(FResult.Columns.end(), Right->Columns().begin(),
                         Right->Columns().begin() + rw);
  FScope = std::make_unique<TZDBQueryScope>(Outer, FResult.Columns);
  FLeftAO = std::move(Left);
  FRightAO = std::move(Right);
}

TZDBAOJoin::~TZDBAOJoin() = default;

int64_t TZDBAOJoin::EstimatedBytes() const {
  const int64_t l = FLeftAO->EstimatedBytes(), r = FRightAO->EstimatedBytes();
  return l < 0 || r < 0 ? -1 : l + r;
}

int TZDBAOJoin::StreamedSide() const {
  // A cross product is only ever made in memory, where its memory bound stops a runaway one.
  // A join in a subquery, which may run once for each row of the enclosing query, keeps its
  // inputs' rows across runs instead of reading them again.
  if (FKeys.empty() || FScope->Parent() != nullptr) return 0;
  const bool left = FLeftAO->CanStream(), right = FRightAO->CanStream();
  // Outer joins stream their left input, so that the rows come in its order as in memory.
  if (FJoinType != ajtInner && FJoinType != ajtCross) return left ? -1 : 0;
  // An inner join (or a FROM list's join, on keys) holds the smaller input; the right one streams only when it is the larger
  // and outgrows the work-memory bound (otherwise the rows come in the left input's order).
  const int64_t lb = Known(FLeftAO->EstimatedBytes()), rb = Known(FRightAO->EstimatedBytes());
  if (right && rb > lb && static_cast<uint64_t>(rb) > ZDBWorkMemoryBound()) return 1;
  if (left) return -1;
  return right ? 1 : 0;
}

std::vector<int32_t> TZDBAOJoin::KeyCols(bool Left) const {
  std::vector<int32_t> cols;
  for (const auto& k : FKeys) cols.push_back(Left ? k.first : k.second);
  return cols;
}

void TZDBAOJoin::Probe(const std::vector<TZDBRowValues>& Rows, bool RowsAreLeft, TBuild& Build,
                       std::vector<bool>& BuildMatched, const TEmit& Emit) {
  const int32_t lw = FLeftWidth, rw = FResult.Width() - FLeftWidth;
  const std::vector<int32_t> cols = KeyCols(RowsAreLeft);
  // Whether the pair meets the remainder of the ON condition.
  auto accepts = [&](const TZDBVariant* l, const TZDBVariant* r) {
    if (!FRemainder) return true;
    for (int32_t i = 0; i < lw; ++i) FPair[i].Assign(l[i], false);
    for (int32_t i = 0; i < rw; ++i) FPair[lw + i].Assign(r[i], false);
    FScope->Row = FPair.get();
    TZDBVariant& v = FRemainder->GetDataValue();
    return !v.IsNull() && v.AsBoolean();
  };
  // Rows the probing side keeps when unmatched: the left rows of a left or full outer join.
  const bool pad = RowsAreLeft && (FJoinType == ajtLeftOuter || FJoinType == ajtFullOuter);
  for (const TZDBRowValues& row : Rows) {
    const auto [from, to] = Build.Find(row.get(), cols);
    bool matched = false;
    for (size_t i = from; i < to; ++i) {
      ZDBCheckInterrupt();
      const size_t b = Build.Order[i];
      const TZDBVariant* other = Build.Rows[b];
      const TZDBVariant* l = RowsAreLeft ? row.get() : other;
      const TZDBVariant* r = RowsAreLeft ? other : row.get();
      if (!accepts(l, r)) continue;
      matched = true;
      if (!BuildMatched.empty()) BuildMatched[b] = true;
      Emit(l, r);
    }
    if (!matched && pad) Emit(row.get(), nullptr);
  }
  FScope->Row = nullptr;
}

void TZDBAOJoin::Execute() {
  FLeftAO->Execute();
  FRightAO->Execute();
  FResult.Rows.clear();
  FPair = FResult.NewRow();
  const int32_t lw = FLeftWidth, rw = FResult.Width() - FLeftWidth;
  TBuild build;
  build.Make(RowPointers(FRightAO->FResult.Rows), KeyCols(false));
  const bool right_outer = FJoinType == ajtRightOuter || FJoinType == ajtFullOuter;
  std::vector<bool> matched(right_outer ? build.Rows.size() : 0, false);
  // Output values link to the inputs' rows, which live as long as this operator's rows do.
  const size_t row_bytes =
      sizeof(TZDBRowValues) + 16 + sizeof(TZDBVariant) * FResult.Columns.size();
  const size_t max_rows = std::max<size_t>(1, MemoryBound() / row_bytes);
  auto emit = [&](const TZDBVariant* l, const TZDBVariant* r) {
    if (FResult.Rows.size() >= max_rows) {
      FResult.Rows.clear();
      throw EZDBException(30550, "Join needs more than its memory bound of %d MB",
                          {static_cast<int32_t>((MemoryBound() + (size_t{1} << 20) - 1) >> 20)});
    }
    TZDBRowValues row = FResult.NewRow();
    for (int32_t i = 0; i < lw; ++i)
      if (l) row[i].Assign(l[i], false);
    for (int32_t i = 0; i < rw; ++i)
      if (r) row[lw + i].Assign(r[i], false);
    FResult.Rows.push_back(std::move(row));
  };
  Probe(FLeftAO->FResult.Rows, true, build, matched, emit);
  for (size_t r = 0; r < matched.size(); ++r)
    if (!matched[r]) emit(nullptr, build.Rows[r]);
}

bool TZDBAOJoin::Partitions(bool StreamLeft) const {
  const TZDBAO& held = StreamLeft ? *FRightAO : *FLeftAO;
  const int64_t estimate = held.EstimatedBytes();
  if (!held.CanStream() || estimate < 0 ||
      static_cast<uint64_t>(estimate) <= ZDBWorkMemoryBound())
    return false;
  // Equal values must give equal key bytes on both sides: each pair of key columns holds
  // values of one type that has a byte form.
  for (const auto& [l, r] : FKeys) {
    const TZDBColumnInfo& a = FLeftAO->Columns()[static_cast<size_t>(l)];
    const TZDBColumnInfo& b = FRightAO->Columns()[static_cast<size_t>(r)];
    if (!a.HasExactType() || !b.HasExactType() || a.Type != b.Type ||
        !TZDBSelectRowKeys::HasByteForm(AdvancedToBaseFieldType(a.Type)))
      return false;
  }
  return true;
}

void TZDBAOJoin::Spill(TZDBAO& Child, bool Left, size_t BatchRows, TZDBPartitions& Parts) {
  const std::vector<int32_t> cols = KeyCols(Left);
  const int32_t width = Left ? FLeftWidth : FResult.Width() - FLeftWidth;
  const size_t count = Parts.size();
  for (auto& p : Parts) p = std::make_unique<TZDBAOSortRuns>(width);
  std::vector<std::vector<size_t>> members(count);
  std::vector<std::string> no_keys;
  Child.ExecuteInBatches(BatchRows, [&](std::vector<TZDBRowValues>& Rows) {
    ZDBCheckInterrupt();
    for (auto& m : members) m.clear();
    // Rows with a NULL key match nothing: they go to the first partition.
    std::vector<const TZDBVariant*> keyed;
    std::vector<size_t> at;
    for (size_t i = 0; i < Rows.size(); ++i) {
      bool null_key = false;
      for (int32_t c : cols) null_key = null_key || Rows[i][c].IsNull();
      if (null_key) {
        members[0].push_back(i);
      } else {
        keyed.push_back(Rows[i].get());
        at.push_back(i);
      }
    }
    if (!keyed.empty()) {
      TZDBSelectRowKeys keys;
      keys.Learn(keyed, cols);
      if (!keys.Usable()) throw EZDBException(10340, "Cannot compare values: %s", {"no key"});
      keys.Encode(keyed, cols, {});
      for (size_t j = 0; j < keyed.size(); ++j)
        members[std::hash<std::string_view>{}(keys.Key(j)) % count].push_back(at[j]);
    }
    no_keys.resize(Rows.size());
    for (size_t p = 0; p < count; ++p)
      if (!members[p].empty()) Parts[p]->WriteRun(no_keys, Rows, members[p], true);
  });
}

void TZDBAOJoin::ExecuteInBatches(size_t BatchRows, const TZDBRowBatch& Consume) {
  const int side = StreamedSide();
  if (side == 0) throw EZDBException(10517, "Operator cannot run in batches");
  const bool stream_left = side < 0;
  TZDBAO& held = stream_left ? *FRightAO : *FLeftAO;
  TZDBAO& streamed = stream_left ? *FLeftAO : *FRightAO;
  FResult.Rows.clear();
  FPair = FResult.NewRow();
  const int32_t lw = FLeftWidth;
  const bool right_outer = FJoinType == ajtRightOuter || FJoinType == ajtFullOuter;
  if (Partitions(stream_left)) {
    ExecutePartitioned(stream_left, BatchRows, Consume);
    return;
  }
  held.Execute();
  TBuild build;
  build.Make(RowPointers(held.FResult.Rows), KeyCols(!stream_left));
  std::vector<bool> matched(right_outer ? build.Rows.size() : 0, false);
  // The joined rows of a batch of the streamed input go on as they fill a batch: their values
  // link to that batch's rows and the held rows, both alive during the call.
  TJoinedRows joined(FResult, lw, BatchRows, Consume);
  auto emit = [&](const TZDBVariant* l, const TZDBVariant* r) { joined.Emit(l, r); };
  try {
    streamed.ExecuteInBatches(BatchRows, [&](std::vector<TZDBRowValues>& Rows) {
      Probe(Rows, stream_left, build, matched, emit);
      joined.Hand();
    });
    joined.EmitUnmatched(matched, build.Rows);
  } catch (...) {
    FScope->Row = nullptr;
    throw;
  }
}

void TZDBAOJoin::ExecutePartitioned(bool StreamLeft, size_t BatchRows,
                                    const TZDBRowBatch& Consume) {
  TZDBAO& held = StreamLeft ? *FRightAO : *FLeftAO;
  TZDBAO& streamed = StreamLeft ? *FLeftAO : *FRightAO;
  const int32_t lw = FLeftWidth;
  // Enough partitions for each to hold about half the bound of the held input's rows.
  const uint64_t half = std::max<uint64_t>(ZDBWorkMemoryBound() / 2, 1);
  const size_t count = static_cast<size_t>(std::clamp<uint64_t>(
      static_cast<uint64_t>(held.EstimatedBytes()) / half + 1, 2, kMaxPartitions));
  TZDBPartitions held_parts(count), streamed_parts(count);
  Spill(held, !StreamLeft, BatchRows, held_parts);
  Spill(streamed, StreamLeft, BatchRows, streamed_parts);
  const bool right_outer = FJoinType == ajtRightOuter || FJoinType == ajtFullOuter;
  TJoinedRows joined(FResult, lw, BatchRows, Consume);
  auto emit = [&](const TZDBVariant* l, const TZDBVariant* r) { joined.Emit(l, r); };
  try {
    for (size_t p = 0; p < count; ++p) {
      // The partition's held rows (owned copies) in memory, the streamed ones read past them.
      std::vector<TZDBRowValues> rows;
      held_parts[p]->Merge(BatchRows, [&](std::vector<TZDBRowValues>& Batch) {
        for (TZDBRowValues& r : Batch) rows.push_back(std::move(r));
      });
      held_parts[p].reset();
      TBuild build;
      build.Make(RowPointers(rows), KeyCols(!StreamLeft));
      std::vector<bool> matched(right_outer ? rows.size() : 0, false);
      streamed_parts[p]->Merge(BatchRows, [&](std::vector<TZDBRowValues>& Rows) {
        Probe(Rows, StreamLeft, build, matched, emit);
        joined.Hand();
      });
      streamed_parts[p].reset();
      joined.EmitUnmatched(matched, build.Rows);
    }
  } catch (...) {
    FScope->Row = nullptr;
    throw;
  }
}

}  // namespace veltra
