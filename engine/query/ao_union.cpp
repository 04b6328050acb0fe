#include "engine/query/ao_union.h"

#include <algorithm>
#include <numeric>

#include "engine/core/zdb_exception.h"
#include "engine/query/ao_rows.h"
#include "platform/text/collation.h"

namespace veltra {

// --- Union ---------------------------------------------------------------------------------

TZDBAOUnion::TZDBAOUnion(std::unique_ptr<TZDBAO> Left, std::unique_ptr<TZDBAO> Right,
                         TZDBUnionType Type, bool Distinct, bool Corresponding,
                         const std::vector<std::string>& Fields)
    : FUnionType(Type), FDistinct(Distinct) {
  const int32_t lw = Left->VisibleCount(), rw = Right->VisibleCount();
  const auto& lc = Left->Columns();
  const auto& rc = Right->Columns();
  if (!Corresponding) {
    if (lw != rw)
      throw EZDBException(10338,
                          "Set operation on query results with different column counts: %d "
                          "and %d",
                          {lw, rw});
    for (int32_t i = 0; i < lw; ++i) {
      FFields1.push_back(i);
      FFields2.push_back(i);
    }
  } else {
    auto find = [](const std::vector<TZDBColumnInfo>& cols, int32_t w, const std::string& n) {
      for (int32_t i = 0; i < w; ++i)
        if (SameText(cols[static_cast<size_t>(i)].Name, n)) return i;
      return -1;
    };
    if (Fields.empty()) {
      for (int32_t i = 0; i < lw; ++i) {
        const int32_t j = find(rc, rw, lc[static_cast<size_t>(i)].Name);
        if (j < 0) continue;
        FFields1.push_back(i);
        FFields2.push_back(j);
      }
      if (FFields1.empty()) throw EZDBException(10337, "Empty field list, item count = %d", {0});
    } else {
      for (const std::string& n : Fields) {
        const int32_t i = find(lc, lw, n), j = find(rc, rw, n);
        if (i < 0 || j < 0) continue;
        FFields1.push_back(i);
        FFields2.push_back(j);
      }
      if (FFields1.empty())
        throw EZDBException(10339, "Empty field list, item count = %d",
                            {static_cast<int32_t>(Fields.size())});
    }
  }
  for (size_t k = 0; k < FFields1.size(); ++k) {
    TZDBColumnInfo c = lc[static_cast<size_t>(FFields1[k])];
    const TZDBColumnInfo& r = rc[static_cast<size_t>(FFields2[k])];
    if (c.Type == aftUnknown) {
      c.Type = r.Type;
    } else if (r.Type != aftUnknown && r.Type != c.Type) {
      try {
        c.Type = CommonAdvancedFieldType(c.Type, r.Type, false);
      } catch (const EZDBException&) {
        // Types without a common one keep the left side's.
      }
    }
    c.Size = std::max(c.Size, r.Size);
    c.TableName.clear();
    c.TableAlias.clear();
    FResult.Columns.push_back(std::move(c));
  }
  FLeftAO = std::move(Left);
  FRightAO = std::move(Right);
}

void TZDBAOUnion::Execute() {
  FLeftAO->Execute();
  FRightAO->Execute();
  FResult.Rows.clear();
  const auto& lrows = FLeftAO->FResult.Rows;
  const auto& rrows = FRightAO->FResult.Rows;
  const int32_t n = FResult.Width();
  std::vector<int32_t> self(static_cast<size_t>(n));
  std::iota(self.begin(), self.end(), 0);
  auto take = [&](const TZDBVariant* src, const std::vector<int32_t>& cols) {
    TZDBRowValues row = FResult.NewRow();
    for (int32_t i = 0; i < n; ++i) row[i].Assign(src[cols[static_cast<size_t>(i)]], true);
    FResult.Rows.push_back(std::move(row));
  };
  if (FUnionType == autUnion) {
    for (const auto& l : lrows) take(l.get(), FFields1);
    for (const auto& r : rrows) take(r.get(), FFields2);
  } else {
    // The right rows in order, searched for each left row.
    std::vector<size_t> order(rrows.size());
    std::iota(order.begin(), order.end(), 0);
    SortIndexes(order, rrows, FFields2, {});
    for (const auto& l : lrows) {
      auto it = std::lower_bound(order.begin(), order.end(), 0, [&](size_t r, int) {
        return CompareOn(rrows[r].get(), l.get(), FFields2, FFields1) < 0;
      });
      const bool found =
          it != order.end() && CompareOn(rrows[*it].get(), l.get(), FFields2, FFields1) == 0;
      if (found == (FUnionType == autIntersect)) take(l.get(), FFields1);
    }
  }
  if (!FDistinct) return;
  // Each row once, in the order of its first occurrence.
  KeepRows(FResult.Rows, FirstOfEach(FResult.Rows, self));
}

}  // namespace veltra
