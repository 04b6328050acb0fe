/*
 * Builds and runs a set operation over two child operators. The constructor pairs the children's
 * visible columns and derives each result column's type, size and exactness. FFields1 and FFields2
 * hold the paired column numbers on the left and on the right, and every later step reads its rows
 * through them. Execute runs both children fully and combines their materialised rows, using a
 * binary search over the sorted right rows for INTERSECT and EXCEPT. ExecuteInBatches streams:
 * UNION ALL projects each child in turn. The other forms tag each projected row with its side, let
 * one spilling sort bring equal rows together, and then choose rows group by group.
 */
#include "engine/query/ao_union.h"

#include <algorithm>
#include <numeric>

#include "engine/core/statement_interrupt.h"
#include "engine/core/work_memory.h"
#include "engine/core/zdb_exception.h"
#include "engine/query/ao_rows.h"
#include "engine/query/select_row_keys.h"
#include "engine/query/sorted_rows.h"
#include "platform/text/collation.h"

namespace veltra {

// --- Union ---------------------------------------------------------------------------------

TZDBAOUnion::TZDBAOUnion(std::unique_ptr<TZDBAO> Left, std::unique_ptr<TZDBAO> Right,
                         TZDBUnionType Type, bool Distinct, bool Corresponding,
                         const std::vector<std::string>& Fields)
    : FUnionType(Type), FDistinct(Distinct) {
  // Only visible columns take part; columns past VisibleCount are never paired.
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
    // Answers the first of the first w columns whose name SameText matches, or -1.
    auto find = [](const std::vector<TZDBColumnInfo>& cols, int32_t w, const std::string& n) {
      for (int32_t i = 0; i < w; ++i)
        if (SameText(cols[static_cast<size_t>(i)].Name, n)) return i;
      return -1;
    };
    // Without a list, each left column is paired with the first same-named right column, in left
    // column order; left columns without a match are left out.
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
        // A name missing on either side is skipped, not reported; only a list with no usable name
        // fails (10339, with the list's length). Example: BY (a, zz) with no zz on either side
        // pairs only a.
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
    // An unknown left type takes the right's; two known, differing types take their common type.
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
    // ExactType holds only when both sides were exact and of the same type to begin with, which
    // PairsHaveKeys relies on for keys that match across sides.
    c.ExactType = lc[static_cast<size_t>(FFields1[k])].HasExactType() && r.HasExactType() &&
                  lc[static_cast<size_t>(FFields1[k])].Type == r.Type;
    // The combined column belongs to neither input table, so its table name and alias are dropped.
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
  // Copies a child row's paired values into a new result row, result column i taken from child
  // column cols[i].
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
    // Right rows stay where they are; order holds their positions sorted on the right's paired
    // columns for binary search.
    SortIndexes(order, rrows, FFields2, {});
    for (const auto& l : lrows) {
      // The value argument is only a placeholder: each step compares a right row against the left
      // row l, giving the first right row not less than it.
      auto it = std::lower_bound(order.begin(), order.end(), 0, [&](size_t r, int) {
        return CompareOn(rrows[r].get(), l.get(), FFields2, FFields1) < 0;
      });
      const bool found =
          it != order.end() && CompareOn(rrows[*it].get(), l.get(), FFields2, FFields1) == 0;
      // INTERSECT keeps left rows with a match and EXCEPT those without. Each left row is decided
      // on its own, so left duplicates keep their count unless DISTINCT follows.
      if (found == (FUnionType == autIntersect)) take(l.get(), FFields1);
    }
  }
  if (!FDistinct) return;
  // Each row once, in the order of its first occurrence.
  KeepRows(FResult.Rows, FirstOfEach(FResult.Rows, self));
}

int64_t TZDBAOUnion::EstimatedBytes() const {
  const int64_t l = FLeftAO->EstimatedBytes(), r = FRightAO->EstimatedBytes();
  // An unknown estimate on either side (-1) makes the sum unknown.
  return l < 0 || r < 0 ? -1 : l + r;
}

bool TZDBAOUnion::PairsHaveKeys() const {
  for (size_t k = 0; k < FFields1.size(); ++k) {
    const TZDBColumnInfo& c = FResult.Columns[k];
    // ExactType was set only where both sides share one exact type, so checking the result column
    // covers both inputs.
    if (!c.ExactType || !TZDBSelectRowKeys::HasByteForm(AdvancedToBaseFieldType(c.Type)))
      return false;
  }
  return true;
}

bool TZDBAOUnion::CanStream() const {
  if (!FLeftAO->CanStream() || !FRightAO->CanStream()) return false;
  if (FUnionType == autUnion && !FDistinct) return true;
  // Inputs known to fit the bound are combined in memory, which keeps the left input's order.
  const int64_t estimate = EstimatedBytes();
  // An unknown estimate, or one above the bound, lets the non-ALL forms stream when keys can be
  // built.
  if (estimate >= 0 && static_cast<uint64_t>(estimate) <= ZDBWorkMemoryBound()) return false;
  return PairsHaveKeys();
}

void TZDBAOUnion::Project(TZDBAO& Child, const std::vector<int32_t>& Cols, int32_t Tag,
                          size_t BatchRows, const TZDBRowBatch& Consume) {
  const int32_t n = FResult.Width();
  std::vector<TZDBRowValues> out;
  Child.ExecuteInBatches(BatchRows, [&](std::vector<TZDBRowValues>& Rows) {
    // Checked once per batch, so a long input can be interrupted between batches.
    ZDBCheckInterrupt();
    out.clear();
    for (const TZDBRowValues& src : Rows) {
      // Rows are n columns wide, or n + 1 with the tag last; being new rows, they do not depend on
      // the child's batch after Consume.
      TZDBRowValues row(new TZDBVariant[static_cast<size_t>(n + (Tag >= 0 ? 1 : 0))]);
      for (int32_t i = 0; i < n; ++i) row[i].Assign(src[Cols[static_cast<size_t>(i)]], false);
      if (Tag >= 0) {
        row[n].Clear(bftSignedInt32);
        row[n].SetAsInteger(Tag);
      }
      out.push_back(std::move(row));
    }
    if (!out.empty()) Consume(out);
  });
}

void TZDBAOUnion::ExecuteInBatches(size_t BatchRows, const TZDBRowBatch& Consume) {
  // The sorted route needs byte keys and the bound check, so a caller must ask CanStream first.
  if (!CanStream()) throw EZDBException(10517, "Operator cannot run in batches");
  FResult.Rows.clear();
  if (FUnionType == autUnion && !FDistinct) {
    Project(*FLeftAO, FFields1, -1, BatchRows, Consume);
    Project(*FRightAO, FFields2, -1, BatchRows, Consume);
    return;
  }
  const int32_t n = FResult.Width();
  // Both inputs sorted together on the paired columns and then on a tag, 0 for a right row
  // and 1 for a left one, so that in each group of equal rows the right ones come first. The
  // sort is stable: the left rows of a group keep their input order.
  std::vector<int32_t> cols(static_cast<size_t>(n) + 1);
  std::iota(cols.begin(), cols.end(), 0);
  const bool is_union = FUnionType == autUnion;
  auto produce = [&](size_t Rows, const TZDBRowBatch& Take) {
    // UNION tags left rows 0 so a group's first row is a left one when it has any; INTERSECT and
    // EXCEPT tag right rows 0 so a group's right rows come before its left ones.
    Project(*FLeftAO, FFields1, is_union ? 0 : 1, Rows, Take);
    Project(*FRightAO, FFields2, is_union ? 1 : 0, Rows, Take);
  };
  // The group at hand: its first row (an owned copy: a group may span batches), whether a
  // right row is in it, and whether a row of it was handed on.
  TZDBRowValues first(new TZDBVariant[static_cast<size_t>(n) + 1]);
  bool open = false, right = false, given = false;
  std::vector<TZDBRowValues> out;
  std::vector<int32_t> paired(cols.begin(), cols.end() - 1);
  SortRowsInBatches(produce, cols, std::vector<bool>(cols.size(), false), n + 1,
                    ZDBWorkMemoryBound(), BatchRows, [&](std::vector<TZDBRowValues>& Rows) {
                      out.clear();
                      for (TZDBRowValues& row : Rows) {
                        // A group starts at the first row or when the paired columns differ from
                        // its first row, which is copied because the row itself may be moved into
                        // out.
                        if (!open || CompareOn(first.get(), row.get(), paired, paired) != 0) {
                          CopyRowValues(first.get(), row.get(), n + 1);
                          open = true;
                          right = given = false;
                        }
                        const bool is_left = row[n].AsInteger() == (is_union ? 0 : 1);
                        bool keep;
                        if (is_union)
                          keep = !given;  // the group's first row, a left one if it has any
                        else if (!is_left)
                          keep = false;
                        else
                          keep = (FUnionType == autIntersect) == right && !(FDistinct && given);
                        if (!is_left) right = true;
                        if (keep) {
                          given = true;
                          // Rows go on still n + 1 columns wide, with the tag in the last column.
                          out.push_back(std::move(row));
                        }
                      }
                      if (!out.empty()) Consume(out);
                    });
}

}  // namespace veltra
