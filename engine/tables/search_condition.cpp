/*
 * Keeps a list of scan search conditions and turns query expressions into index conditions.
 * Entries without an index carry an expression. CreateIndexScanConditionsFromExpressions offers
 * index conditions for them, and MergeIndexConditions combines the conditions of each index,
 * placing the expression entries after them. The removal, extract and return methods take the
 * positions of the chosen start and end conditions in that resulting list. A condition owns its
 * key record buffer unless it is set as external, and copying through Assign always gives the copy
 * its own buffer.
 */
#include "engine/tables/search_condition.h"

#include <algorithm>
#include <cstring>

#include "engine/core/zdb_exception.h"

namespace veltra {

// --- TZDBScanSearchCondition ------------------------------------------------------------------

void TZDBScanSearchCondition::Assign(const TZDBScanSearchCondition& Source) {
  if (&Source == this) return;
  Expression = Source.Expression;
  Condition = Source.Condition;
  KeyFieldCount = Source.KeyFieldCount;
  IndexID = Source.IndexID;
  CreatedFromExpression = Source.CreatedFromExpression;
  ParentExpressions = Source.ParentExpressions;
  ParentExpressionNodes = Source.ParentExpressionNodes;
  PartialCompare = Source.PartialCompare;
  // A source key buffer, owned or external, is copied into a buffer this condition owns, so the
  // copy outlives the source.
  if (Source.LKeyRecordBuffer != nullptr) {
    SetKeyRecordBufferCopy(Source.LKeyRecordBuffer, Source.FKeyRecordBufferSize);
  } else {
    FKeyRecordBuffer.reset();
    LKeyRecordBuffer = nullptr;
    FKeyRecordBufferSize = 0;
    FExternalKeyRecordBuffer = false;
  }
}

void TZDBScanSearchCondition::SetKeyRecordBufferCopy(const uint8_t* Buffer, int32_t Size) {
  // At least one byte is requested even for Size 0, while only Size bytes are copied and recorded.
  ZDBMemPtr copy(ZDBMemoryManager().AllocMem(std::max(Size, 1)));
  if (Size > 0) std::memcpy(copy.get(), Buffer, static_cast<size_t>(Size));
  TakeKeyRecordBuffer(std::move(copy), Size);
}

void TZDBScanSearchCondition::SetExternalKeyRecordBuffer(uint8_t* Buffer, int32_t Size) {
  // The condition only points at Buffer and never frees it, so the caller keeps Buffer alive while
  // the condition uses it.
  FKeyRecordBuffer.reset();
  LKeyRecordBuffer = Buffer;
  FKeyRecordBufferSize = Size;
  FExternalKeyRecordBuffer = true;
}

void TZDBScanSearchCondition::TakeKeyRecordBuffer(ZDBMemPtr Buffer, int32_t Size) {
  FKeyRecordBuffer = std::move(Buffer);
  // Readers go through LKeyRecordBuffer whether the buffer is owned or external.
  LKeyRecordBuffer = Bytes(FKeyRecordBuffer);
  FKeyRecordBufferSize = Size;
  FExternalKeyRecordBuffer = false;
}

// --- Merge rule --------------------------------------------------------------------------------

TZDBMergeOutcome MergeRule(TZDBSearchCondition C1, int32_t N1, TZDBSearchCondition C2, int32_t N2,
                           int32_t Cmp) {
  // Cmp is the sign of C1's key against C2's key over the fields they share. mgC1 and mgC2 keep
  // one condition, mgEmpty means no row meets both, and mgBoth keeps both. mgEqual turns the pair
  // into an equality, and mgFewer and mgMore leave the choice to the field counts. For example, <=
  // 5 and >= 5 on one field give Cmp 0 and mgEqual, that is = 5.
  const bool lt = Cmp<0, eq = Cmp == 0, gt = Cmp> 0;
  // "c1 (c2) if it has the larger key field count, else both".
  const TZDBMergeOutcome c1_if_more = N1 >= N2 ? mgC1 : mgBoth;
  const TZDBMergeOutcome c2_if_more = N2 >= N1 ? mgC2 : mgBoth;
  // "empty if c1 (c2) has the smaller key field count, else both".
  const TZDBMergeOutcome empty_if_c1_fewer = N1 <= N2 ? mgEmpty : mgBoth;
  const TZDBMergeOutcome empty_if_c2_fewer = N2 <= N1 ? mgEmpty : mgBoth;
  const TZDBMergeOutcome equal_if_same = N1 == N2 ? mgEqual : mgBoth;

  switch (C1) {
    case scEqual:
      switch (C2) {
        case scEqual:
          // Two equalities agree only on equal keys, and then the one binding more fields is kept.
          return eq ? mgMore : mgEmpty;
        case scLower:
          return lt ? mgC1 : mgEmpty;
        case scGreater:
          return gt ? mgC1 : mgEmpty;
        case scLowerEqual:
          // With equal keys, = (5, 3) already meets <= 5, so C1 alone is kept. But = 5 with <= (5,
          // 3) keeps both, since (5, 4) meets only the first.
          return lt ? mgC1 : (eq ? c1_if_more : mgEmpty);
        case scGreaterEqual:
          return gt ? mgC1 : (eq ? c1_if_more : mgEmpty);
        default:
          break;
      }
      break;
    case scLower:
      switch (C2) {
        case scEqual:
          return gt ? mgC2 : mgEmpty;
        case scLower:
          // With equal keys, a strict bound on fewer fields is the stricter one: (5, 2) passes <
          // (5, 3) but not < 5 on the first field.
          return lt ? mgC1 : (eq ? mgFewer : mgC2);
        case scGreater:
          return gt ? mgBoth : mgEmpty;
        case scLowerEqual:
          return gt ? mgC2 : mgC1;
        case scGreaterEqual:
          // With equal keys, < 5 and >= 5 on one field leave nothing, but < (5, 3) and >= 5 still
          // admit (5, 2).
          return lt ? mgEmpty : (eq ? empty_if_c1_fewer : mgBoth);
        default:
          break;
      }
      break;
    case scGreater:
      switch (C2) {
        case scEqual:
          return lt ? mgC2 : mgEmpty;
        case scLower:
          return lt ? mgBoth : mgEmpty;
        case scGreater:
          return gt ? mgC1 : (eq ? mgFewer : mgC2);
        case scLowerEqual:
          return gt ? mgEmpty : (eq ? empty_if_c1_fewer : mgBoth);
        case scGreaterEqual:
          return lt ? mgC2 : mgC1;
        default:
          break;
      }
      break;
    case scLowerEqual:
      switch (C2) {
        case scEqual:
          return lt ? mgEmpty : (eq ? c2_if_more : mgC2);
        case scLower:
          return lt ? mgC1 : (eq ? mgBoth : mgC2);
        case scGreater:
          return lt ? mgEmpty : (eq ? empty_if_c2_fewer : mgBoth);
        case scLowerEqual:
          // With equal keys, <= on more fields is stricter: (5, 4) passes <= 5 but not <= (5, 3).
          return lt ? mgC1 : (eq ? mgMore : mgC2);
        case scGreaterEqual:
          return lt ? mgEmpty : (eq ? equal_if_same : mgBoth);
        default:
          break;
      }
      break;
    case scGreaterEqual:
      switch (C2) {
        case scEqual:
          return gt ? mgEmpty : (eq ? c2_if_more : mgC2);
        case scLower:
          return gt ? mgEmpty : (eq ? empty_if_c2_fewer : mgBoth);
        case scGreater:
          return gt ? mgC1 : mgC2;
        case scLowerEqual:
          return gt ? mgEmpty : (eq ? equal_if_same : mgBoth);
        case scGreaterEqual:
          return gt ? mgC1 : (eq ? mgMore : mgC2);
        default:
          break;
      }
      break;
    default:
      break;
  }
  // Pairs involving scNone or any other condition keep both.
  return mgBoth;
}

// --- TZDBScanSearchConditionArray ----------------------------------------------------------------

void TZDBScanSearchConditionArray::AddExpression(TZDBCursorExpression* Expression) {
  auto c = std::make_unique<TZDBScanSearchCondition>();
  c->Expression = Expression;
  AddOwned(std::move(c));
}

TZDBScanSearchCondition* TZDBScanSearchConditionArray::AddCondition(
    const TZDBScanSearchCondition& Condition) {
  auto c = std::make_unique<TZDBScanSearchCondition>();
  c->Assign(Condition);
  return AddOwned(std::move(c));
}

TZDBScanSearchCondition* TZDBScanSearchConditionArray::AddOwned(
    std::unique_ptr<TZDBScanSearchCondition> Condition) {
  // An entry needs an expression or an index; one with neither raises 10388 before it is stored.
  if (Condition->Expression == nullptr && Condition->IndexID == -1)
    throw EZDBException(10388, "Invalid scan condition - indexID = %d, count = %d",
                        {Condition->IndexID, Count()});
  FItems.push_back(std::move(Condition));
  // The pointer stays owned by the list; MergeIndexConditions replaces index entries with copies.
  return FItems.back().get();
}

void TZDBScanSearchConditionArray::Delete(int32_t ItemNo) {
  if (ItemNo < 0 || ItemNo >= Count())
    throw EZDBException(10413, "Invalid item number - ItemNo = %d, ItemCount = %d",
                        {ItemNo, Count()});
  if (!FItems[ItemNo]) throw EZDBException(10414, "Nil pointer occured");
  FItems.erase(FItems.begin() + ItemNo);
}

void TZDBScanSearchConditionArray::CreateIndexScanConditionsFromExpressions(
    const TZDBIndexDefs& IndexDefs, TZDBBaseCursor* Cursor) {
  // Expressions are gathered first because AddOwned appends to FItems, which would invalidate a
  // loop over it and revisit the new entries.
  std::vector<TZDBCursorExpression*> expressions;
  for (const auto& c : FItems)
    if (c->Expression != nullptr && c->IndexID == -1) expressions.push_back(c->Expression);
  for (TZDBCursorExpression* e : expressions) {
    std::vector<std::unique_ptr<TZDBScanSearchCondition>> offered;
    e->CreateIndexScanConditions(IndexDefs, Cursor, offered);
    for (auto& c : offered) {
      // Offers without an index are dropped.
      if (!c || c->IndexID == -1) continue;
      c->CreatedFromExpression = true;
      // Extend a multi-column condition column by column while any expression supplies the
      // next column.
      for (bool extended = true; extended;) {
        extended = false;
        for (TZDBCursorExpression* other : expressions)
          if (other->ExtendMultiFieldIndexCondition(IndexDefs, Cursor, *c)) {
            extended = true;
            break;
          }
      }
      AddOwned(std::move(c));
    }
  }
}

namespace {

void MarkMergedFromExpressions(TZDBScanSearchCondition& Merged, const TZDBScanSearchCondition& A,
                               const TZDBScanSearchCondition& B) {
  // The merged condition stands in for both: it may leave the list as an expression's only
  // when both came from expressions, which then keep evaluating their own nodes.
  Merged.CreatedFromExpression = A.CreatedFromExpression && B.CreatedFromExpression;
  Merged.ParentExpressions.clear();
  Merged.ParentExpressionNodes.clear();
  if (!Merged.CreatedFromExpression) return;
  // A's parent lists come first, then B's, so the nodes of both go out of and back into their
  // expressions with the merged condition.
  for (const TZDBScanSearchCondition* src : {&A, &B}) {
    Merged.ParentExpressions.insert(Merged.ParentExpressions.end(), src->ParentExpressions.begin(),
                                    src->ParentExpressions.end());
    Merged.ParentExpressionNodes.insert(Merged.ParentExpressionNodes.end(),
                                        src->ParentExpressionNodes.begin(),
                                        src->ParentExpressionNodes.end());
  }
}

bool MayMerge(const TZDBScanSearchCondition& A, const TZDBScanSearchCondition& B) {
  if (A.Condition == scNone || B.Condition == scNone) return false;
  // A partial key matches every value that begins with it; the rule compares whole values.
  if (A.PartialCompare || B.PartialCompare) return false;
  auto strict_bound = [](TZDBSearchCondition c) { return c == scLower || c == scGreater; };
  // With fewer fields in the equality, a tie would give mgEmpty although a row can match both: = 5
  // and < (5, 3) both admit (5, 2). Such pairs are kept apart.
  if (A.Condition == scEqual && strict_bound(B.Condition))
    return A.KeyFieldCount >= B.KeyFieldCount;
  if (B.Condition == scEqual && strict_bound(A.Condition))
    return B.KeyFieldCount >= A.KeyFieldCount;
  return true;
}

}  // namespace

// Returns false when two conditions on one index cannot both hold; that pass then leaves FItems as
// it was.
bool TZDBScanSearchConditionArray::MergeIndexConditions(const TZDBKeyCompareFunc& Compare) {
  std::vector<int32_t> indexes;
  for (const auto& c : FItems)
    if (c->IndexID != -1 && std::find(indexes.begin(), indexes.end(), c->IndexID) == indexes.end())
      indexes.push_back(c->IndexID);

  std::vector<std::unique_ptr<TZDBScanSearchCondition>> merged;
  for (int32_t index_id : indexes) {
    for (const auto& c2 : FItems) {
      if (c2->IndexID != index_id) continue;
      bool consumed = false;
      for (auto& c1 : merged) {
        if (c1->IndexID != index_id || !MayMerge(*c1, *c2)) continue;
        const int32_t n = std::min(c1->KeyFieldCount, c2->KeyFieldCount);
        // Keys are compared over the fields both conditions bind, and the rule uses the counts to
        // settle ties.
        const int32_t cmp = Compare(index_id, c1->KeyRecordBuffer(), c2->KeyRecordBuffer(), n);
        TZDBMergeOutcome outcome =
            MergeRule(c1->Condition, c1->KeyFieldCount, c2->Condition, c2->KeyFieldCount, cmp);
        // On equal field counts, c1 is the one chosen.
        if (outcome == mgFewer) outcome = c1->KeyFieldCount <= c2->KeyFieldCount ? mgC1 : mgC2;
        if (outcome == mgMore) outcome = c1->KeyFieldCount >= c2->KeyFieldCount ? mgC1 : mgC2;
        if (outcome == mgEmpty) return false;
        if (outcome == mgBoth) continue;
        // For mgC1, c1 stays as it is and c2 is simply not kept.
        if (outcome == mgC2) c1->Assign(*c2);
        // mgEqual arises only with equal field counts, so the copy takes c1's settings and only
        // the condition changes.
        if (outcome == mgEqual) {
          auto equal = std::make_unique<TZDBScanSearchCondition>();
          equal->Assign(c1->KeyFieldCount >= c2->KeyFieldCount ? *c1 : *c2);
          equal->Condition = scEqual;
          MarkMergedFromExpressions(*equal, *c1, *c2);
          // Replacing the kept pointer destroys the old condition in place, so merged keeps its
          // positions.
          c1 = std::move(equal);
        }
        consumed = true;
        break;
      }
      if (!consumed) {
        auto copy = std::make_unique<TZDBScanSearchCondition>();
        copy->Assign(*c2);
        merged.push_back(std::move(copy));
      }
    }
  }

  // Of two equal conditions the earlier goes.
  for (bool removed = true; removed;) {
    removed = false;
    for (size_t i = 0; i < merged.size() && !removed; ++i)
      for (size_t j = i + 1; j < merged.size() && !removed; ++j) {
        const auto& a = *merged[i];
        const auto& b = *merged[j];
        // A duplicate needs the same index, condition, field count and partial flag, and keys
        // equal over all bound fields. The scan restarts after each removal because positions
        // shift.
        if (a.IndexID == b.IndexID && a.Condition != scNone && a.Condition == b.Condition &&
            a.KeyFieldCount == b.KeyFieldCount && a.PartialCompare == b.PartialCompare &&
            Compare(a.IndexID, a.KeyRecordBuffer(), b.KeyRecordBuffer(), a.KeyFieldCount) == 0) {
          merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(i));
          removed = true;
        }
      }
  }

  // Entries without an index are moved after the index conditions in their order, and the old
  // index entries are freed with the old list.
  const size_t before = FItems.size();
  for (auto& c : FItems)
    if (c->IndexID == -1) merged.push_back(std::move(c));
  FItems = std::move(merged);
  // A condition that took another's place (BETWEEN's lower end giving way to an equality) may
  // now merge with one met before it: again until nothing merges.
  if (FItems.size() < before) return MergeIndexConditions(Compare);
  // Each repeat needs a strictly shorter list, so the recursion ends.
  return true;
}

void TZDBScanSearchConditionArray::RemoveUnusedConditionsCreatedFromExpressions(
    int32_t& ScanConditionNo, int32_t& ScanEndConditionNo) {
  // The walk runs from the end so that deletions never move entries not yet visited. The chosen
  // positions are skipped and shifted down past each deleted entry, so deleting entry 1 turns
  // chosen 3 into 2, which still names the same condition.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    if (!FItems[i]->CreatedFromExpression || i == ScanConditionNo || i == ScanEndConditionNo)
      continue;
    Delete(i);
    if (ScanConditionNo > i) --ScanConditionNo;
    if (ScanEndConditionNo > i) --ScanEndConditionNo;
  }
}

void TZDBScanSearchConditionArray::ForEachChosenNode(int32_t ScanConditionNo,
                                                     int32_t ScanEndConditionNo, bool Extract) {
  std::vector<int32_t> chosen{ScanConditionNo};
  // A condition chosen as both start and end is visited once; a negative or too-large position is
  // skipped.
  if (ScanEndConditionNo != ScanConditionNo) chosen.push_back(ScanEndConditionNo);
  for (int32_t no : chosen) {
    if (no < 0 || no >= Count()) continue;
    const TZDBScanSearchCondition& c = *FItems[no];
    if (!c.CreatedFromExpression) continue;
    // Parent expressions and nodes are paired by position, up to the shorter list.
    for (size_t k = 0; k < c.ParentExpressions.size() && k < c.ParentExpressionNodes.size(); ++k) {
      if (Extract)
        c.ParentExpressions[k]->ExtractNode(c.ParentExpressionNodes[k]);
      else
        c.ParentExpressions[k]->ReturnNode(c.ParentExpressionNodes[k]);
    }
  }
}

void TZDBScanSearchConditionArray::ExtractChosenConditionsFromExpressions(
    int32_t ScanConditionNo, int32_t ScanEndConditionNo) {
  ForEachChosenNode(ScanConditionNo, ScanEndConditionNo, true);
}

void TZDBScanSearchConditionArray::ReturnExtractedConditionsToExpressions(
    int32_t ScanConditionNo, int32_t ScanEndConditionNo) {
  ForEachChosenNode(ScanConditionNo, ScanEndConditionNo, false);
}

}  // namespace veltra
