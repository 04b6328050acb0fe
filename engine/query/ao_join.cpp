#include "engine/query/ao_join.h"

#include <algorithm>
#include <atomic>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "engine/core/statement_interrupt.h"
#include "engine/core/zdb_exception.h"
#include "engine/query/ao_rows.h"
#include "engine/query/select_row_keys.h"

namespace veltra {

// --- Join ----------------------------------------------------------------------------------

namespace {
std::atomic<size_t> g_join_memory_bound{size_t{1} << 30};
}  // namespace

void TZDBAOJoin::SetMemoryBound(size_t Bytes) { g_join_memory_bound = Bytes; }
size_t TZDBAOJoin::MemoryBound() { return g_join_memory_bound; }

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

void TZDBAOJoin::Execute() {
  FLeftAO->Execute();
  FRightAO->Execute();
  FResult.Rows.clear();
  const auto& lrows = FLeftAO->FResult.Rows;
  const auto& rrows = FRightAO->FResult.Rows;
  const int32_t lw = FLeftWidth, rw = FResult.Width() - FLeftWidth;
  std::vector<int32_t> lk, rk;
  for (const auto& k : FKeys) {
    lk.push_back(k.first);
    rk.push_back(k.second);
  }
  // The right input ordered on its key; rows with a NULL key never find a partner.
  std::vector<size_t> order;
  for (size_t i = 0; i < rrows.size(); ++i) {
    bool null_key = false;
    for (int32_t c : rk) null_key = null_key || rrows[i][c].IsNull();
    if (!null_key) order.push_back(i);
  }
  // Byte keys for both inputs where the key columns allow them: built once per row, the right
  // ones sorted, each left key looked up by binary search.
  TZDBSelectRowKeys right_keys, left_keys;
  std::vector<std::string_view> sorted_keys;
  std::unordered_map<std::string_view, std::pair<size_t, size_t>> ranges;
  bool use_keys = false;
  if (!rk.empty()) {
    std::vector<const TZDBVariant*> rptrs;
    rptrs.reserve(order.size());
    for (size_t i : order) rptrs.push_back(rrows[i].get());
    const std::vector<const TZDBVariant*> lptrs = RowPointers(lrows);
    right_keys.Learn(rptrs, rk);
    right_keys.Learn(lptrs, lk);
    use_keys = right_keys.Usable();
    if (use_keys) {
      right_keys.Encode(rptrs, rk, {});
      left_keys = right_keys;
      left_keys.Encode(lptrs, lk, {});
      std::vector<uint32_t> perm(order.size());
      std::iota(perm.begin(), perm.end(), 0u);
      std::stable_sort(perm.begin(), perm.end(), [&](uint32_t a, uint32_t b) {
        return right_keys.Key(a) < right_keys.Key(b);
      });
      std::vector<size_t> sorted;
      sorted.reserve(perm.size());
      sorted_keys.reserve(perm.size());
      for (uint32_t p : perm) {
        sorted.push_back(order[p]);
        sorted_keys.push_back(right_keys.Key(p));
      }
      order = std::move(sorted);
      // Each key's run of right rows, found by hashing the left key.
      ranges.reserve(sorted_keys.size());
      for (size_t i = 0; i < sorted_keys.size();) {
        size_t j = i + 1;
        while (j < sorted_keys.size() && sorted_keys[j] == sorted_keys[i]) ++j;
        ranges.emplace(sorted_keys[i], std::make_pair(i, j));
        i = j;
      }
    } else {
      SortIndexes(order, rrows, rk, {});
    }
  }
  std::vector<bool> right_matched(rrows.size(), false);
  TZDBRowValues pair = FResult.NewRow();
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
  // Whether the pair meets the remainder of the ON condition.
  auto accepts = [&](const TZDBVariant* l, const TZDBVariant* r) {
    if (!FRemainder) return true;
    for (int32_t i = 0; i < lw; ++i) pair[i].Assign(l[i], false);
    for (int32_t i = 0; i < rw; ++i) pair[lw + i].Assign(r[i], false);
    FScope->Row = pair.get();
    TZDBVariant& v = FRemainder->GetDataValue();
    return !v.IsNull() && v.AsBoolean();
  };
  const bool left_outer = FJoinType == ajtLeftOuter || FJoinType == ajtFullOuter;
  const bool right_outer = FJoinType == ajtRightOuter || FJoinType == ajtFullOuter;
  for (size_t li = 0; li < lrows.size(); ++li) {
    const TZDBRowValues& l = lrows[li];
    bool matched = false;
    size_t from = 0, to = order.size();
    if (!lk.empty()) {
      bool null_key = false;
      for (int32_t c : lk) null_key = null_key || l[c].IsNull();
      if (null_key) {
        from = to = 0;
      } else if (use_keys) {
        const auto it = ranges.find(left_keys.Key(li));
        if (it == ranges.end()) {
          from = to = 0;
        } else {
          from = it->second.first;
          to = it->second.second;
        }
      } else {
        from = static_cast<size_t>(
            std::lower_bound(
                order.begin(), order.end(), 0,
                [&](size_t r, int) { return CompareOn(rrows[r].get(), l.get(), rk, lk) < 0; }) -
            order.begin());
        to = from;
        while (to < order.size() && CompareOn(rrows[order[to]].get(), l.get(), rk, lk) == 0) ++to;
      }
    }
    for (size_t i = from; i < to; ++i) {
      ZDBCheckInterrupt();
      const size_t r = lk.empty() && rk.empty() ? i : order[i];
      if (!accepts(l.get(), rrows[r].get())) continue;
      matched = true;
      right_matched[r] = true;
      emit(l.get(), rrows[r].get());
    }
    if (!matched && left_outer) emit(l.get(), nullptr);
  }
  if (right_outer)
    for (size_t r = 0; r < rrows.size(); ++r)
      if (!right_matched[r]) emit(nullptr, rrows[r].get());
  FScope->Row = nullptr;
}

}  // namespace veltra
