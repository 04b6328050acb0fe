#include <algorithm>
#include <string>
#include <unordered_map>

#include "engine/core/statement_interrupt.h"
#include "engine/query/ao_block.h"
#include "engine/query/ao_correlated_fold.h"
#include "engine/query/ao_key_lookup.h"
#include "engine/query/ao_rows.h"
#include "engine/query/ao_table.h"
#include "engine/query/ao_table_totals.h"
#include "engine/query/ao_top_row_count.h"
#include "engine/query/select_row_keys.h"
#include "engine/query/sorted_rows.h"
#include "engine/query/subquery_node.h"

namespace veltra {

// --- Grouping ------------------------------------------------------------------------------

TZDBAOGroupBy::TZDBAOGroupBy(std::unique_ptr<TZDBAO> Source, TZDBQueryScope* Outer)
    : TZDBAOBlock(std::move(Source), Outer) {}

TZDBAOGroupBy::~TZDBAOGroupBy() = default;

bool TZDBAOGroupBy::FoldOver(TZDBAOKeyLookup& Lookup) {
  if (!FGroupFields.empty() || FLeftAO.get() != &Lookup) return false;
  std::vector<const TZDBExprNode*> exprs{FHaving.get()};
  for (const auto& e : FOutputs) exprs.push_back(e.get());
  auto fold = std::make_unique<TZDBAOCorrelatedFold>();
  if (!fold->Plan(exprs, FScope.get(), Lookup)) return false;
  FFold = std::move(fold);
  return true;
}

std::vector<const TZDBExprNode*> TZDBAOGroupBy::Expressions() const {
  std::vector<const TZDBExprNode*> exprs = TZDBAOBlock::Expressions();
  exprs.push_back(FHaving.get());
  return exprs;
}

void TZDBAOGroupBy::StartGroup() {
  for (auto& e : FOutputs) e->Init();
  if (FHaving) FHaving->Init();
}

void TZDBAOGroupBy::Accumulate(const TZDBVariant* Row) {
  FScope->Row = Row;
  for (auto& e : FOutputs) e->Accumulate();
  if (FHaving) FHaving->Accumulate();
}

void TZDBAOGroupBy::FinishGroup(const TZDBVariant* Representative) {
  FinishGroupWith(Representative, FOutputs, FHaving.get());
}

void TZDBAOGroupBy::FinishGroupWith(const TZDBVariant* Representative,
                                    std::vector<std::unique_ptr<TZDBExprNode>>& Outputs,
                                    TZDBExprNode* Having) {
  FScope->Row = Representative;
  if (Having) {
    TZDBVariant& v = Having->GetDataValue();
    if (v.IsNull() || !v.AsBoolean()) return;
  }
  TZDBRowValues row = FResult.NewRow();
  for (int32_t i = 0; i < FResult.Width(); ++i)
    row[i].Assign(Outputs[static_cast<size_t>(i)]->GetDataValue(), true);
  FResult.Rows.push_back(std::move(row));
}

void TZDBAOGroupBy::Execute() {
  if (FFold) {
    FResult.Rows.clear();
    StartGroup();
    if (FFold->Fold([&](const TZDBVariant* Row) { Accumulate(Row); })) {
      // Nothing outside the aggregates reads the group's rows: a row of NULLs stands for it.
      TZDBRowValues none(new TZDBVariant[FScope->Columns().size()]);
      FinishGroup(none.get());
      FScope->Row = nullptr;
      return;
    }
  }
  // One group over the whole input of a top-level block (run once per statement) folds the
  // rows in as they stream by: nothing of the input is kept.
  if (FGroupFields.empty() && FScope->Parent() == nullptr && FLeftAO->CanStream()) {
    ExecuteStreamed();
    return;
  }
  if (!FGroupFields.empty() && FLeftAO->CanStream() && ExecuteHashed()) return;
  if (SortsStreamed()) {
    ExecuteSorted();
    return;
  }
  FLeftAO->Execute();
  FResult.Rows.clear();
  const auto& src = FLeftAO->FResult.Rows;
  std::vector<size_t> rows;
  rows.reserve(src.size());
  for (size_t i = 0; i < src.size(); ++i) {
    if (FFilter) {
      FScope->Row = src[i].get();
      TZDBVariant& v = FFilter->GetDataValue();
      if (v.IsNull() || !v.AsBoolean()) continue;
    }
    rows.push_back(i);
  }
  if (!FGroupFields.empty()) SortIndexes(rows, src, FGroupFields, {});
  // A row of NULLs stands for the source row of an empty input without GROUP BY.
  TZDBRowValues empty_row(new TZDBVariant[FScope->Columns().size()]);
  if (FGroupFields.empty()) {
    StartGroup();
    if (FCountAllOnly && !FFilter) {
      for (auto& e : FOutputs) e->SetCountAll(static_cast<int64_t>(src.size()));
      if (FHaving) FHaving->SetCountAll(static_cast<int64_t>(src.size()));
    } else {
      for (size_t r : rows) Accumulate(src[r].get());
    }
    FinishGroup(rows.empty() ? empty_row.get() : src[rows.front()].get());
  } else {
    size_t i = 0;
    while (i < rows.size()) {
      size_t j = i;
      StartGroup();
      while (j < rows.size() &&
             CompareOn(src[rows[i]].get(), src[rows[j]].get(), FGroupFields, FGroupFields) == 0) {
        Accumulate(src[rows[j]].get());
        ++j;
      }
      FinishGroup(src[rows[i]].get());
      i = j;
    }
  }
  FScope->Row = nullptr;
}

bool TZDBAOGroupBy::SortsStreamed() const {
  if (FGroupFields.empty() || !FLeftAO->CanStream()) return false;
  // An input that fits the memory bound is grouped in place, which copies less.
  const int64_t estimate = FLeftAO->EstimatedBytes();
  if (estimate >= 0 && static_cast<uint64_t>(estimate) <= TZDBAOSQLTopRowCount::MemoryBound())
    return false;
  // Every group column a stored field whose values have byte keys.
  for (int32_t no : FGroupFields) {
    const TZDBColumnInfo& c = FScope->Columns()[static_cast<size_t>(no)];
    if (!c.HasExactType() || !TZDBSelectRowKeys::HasByteForm(AdvancedToBaseFieldType(c.Type)))
      return false;
  }
  return true;
}

namespace {

// Marks the columns of Scope that Node reads; false when it may read others than it shows
// (a subquery's plan can read the row too).
bool MarkColumns(const TZDBExprNode* Node, const TZDBQueryScope* Scope, std::vector<bool>& Used) {
  if (Node == nullptr) return true;
  if (dynamic_cast<const TZDBExprNodeSubquery*>(Node) != nullptr) return false;
  if (const auto* c = dynamic_cast<const TZDBExprNodeColumn*>(Node)) {
    if (c->Scope() == Scope && c->Index() >= 0 && static_cast<size_t>(c->Index()) < Used.size())
      Used[static_cast<size_t>(c->Index())] = true;
    return true;
  }
  for (int32_t i = 0; i < Node->ChildCount(); ++i)
    if (!MarkColumns(Node->Child(i), Scope, Used)) return false;
  return true;
}

}  // namespace

namespace {

// Thrown through the input's producer when the hashed groups outgrow their bound (or a key
// has no byte form): the read stops there and the grouping starts again another way.
struct TGroupsOutgrowBound {};

}  // namespace

bool TZDBAOGroupBy::ExecuteHashed() {
  const int32_t width = static_cast<int32_t>(FScope->Columns().size());
  // Outputs that read a subquery's plan cannot be copied per group.
  std::vector<bool> used(static_cast<size_t>(width), false);
  if (!MarkColumns(FHaving.get(), FScope.get(), used)) return false;
  for (const auto& e : FOutputs)
    if (!MarkColumns(e.get(), FScope.get(), used)) return false;
  struct TGroup {
    TZDBRowValues First;  // the group's first row: what its non-aggregate outputs read
    std::vector<std::unique_ptr<TZDBExprNode>> Outputs;
    std::unique_ptr<TZDBExprNode> Having;
  };
  std::vector<TGroup> groups;
  std::vector<std::string> keys;  // the byte key of each group, for their order at the end
  std::unordered_map<std::string, size_t> places;    // collation key -> group
  std::unordered_map<std::string, size_t> by_bytes;  // the columns' bytes -> group
  std::string raw;
  TZDBSelectRowKeys coder;
  bool learned = false;
  std::string key;
  const uint64_t bound = TZDBAOSQLTopRowCount::MemoryBound();
  uint64_t bytes = 0;
  // A rough size of a group: its first row and its output copies.
  const uint64_t group_bytes =
      static_cast<uint64_t>(width) * (sizeof(TZDBVariant) + 16) + (FOutputs.size() + 1) * 256;
  try {
    FLeftAO->ExecuteInBatches(4096, [&](std::vector<TZDBRowValues>& Batch) {
      ZDBCheckInterrupt();
      if (!learned) {
        // The key columns' kinds, learned from the first rows; a later value of another kind
        // gives up (EncodeRow).
        std::vector<const TZDBVariant*> rows;
        for (const TZDBRowValues& r : Batch) rows.push_back(r.get());
        coder.Learn(rows, FGroupFields);
        learned = true;
        if (!coder.Usable()) throw TGroupsOutgrowBound{};
      }
      for (const TZDBRowValues& r : Batch) {
        FScope->Row = r.get();
        if (FFilter) {
          TZDBVariant& v = FFilter->GetDataValue();
          if (v.IsNull() || !v.AsBoolean()) continue;
        }
        // The key columns' bytes as they are find a group met before without collating its
        // texts again; bytes not met yet are collated into the key that names the group (two
        // texts a collation takes as equal are one group).
        raw.clear();
        for (int32_t no : FGroupFields) {
          const TZDBVariant& v = r[no];
          raw += static_cast<char>(v.IsNull() ? 0xFF : v.DataType());
          if (v.IsNull()) continue;
          const int32_t size = v.DataSize();
          raw.append(reinterpret_cast<const char*>(&size), sizeof size);
          raw.append(reinterpret_cast<const char*>(v.pData()), static_cast<size_t>(size));
        }
        size_t at;
        if (const auto known = by_bytes.find(raw); known != by_bytes.end()) {
          at = known->second;
        } else {
          if (!coder.EncodeRow(r.get(), FGroupFields, key)) throw TGroupsOutgrowBound{};
          // A key met before under other bytes names its group; a new one, a new group.
          at = places.try_emplace(key, groups.size()).first->second;
          bytes += 2 * raw.size();
          by_bytes.emplace(raw, at);
        }
        if (at == groups.size()) {
          bytes += group_bytes + 2 * key.size();
          if (bytes > bound) throw TGroupsOutgrowBound{};
          TGroup g;
          g.First.reset(new TZDBVariant[static_cast<size_t>(width)]);
          CopyRowValues(g.First.get(), r.get(), width);
          for (const auto& e : FOutputs) {
            g.Outputs.push_back(e->Clone());
            g.Outputs.back()->Init();
          }
          if (FHaving) {
            g.Having = FHaving->Clone();
            g.Having->Init();
          }
          groups.push_back(std::move(g));
          keys.push_back(key);
        }
        TGroup& g = groups[at];
        for (auto& e : g.Outputs) e->Accumulate();
        if (g.Having) g.Having->Accumulate();
      }
      FScope->Row = nullptr;
    });
  } catch (const TGroupsOutgrowBound&) {
    FScope->Row = nullptr;
    return false;
  }
  // The groups in the order of their keys: the order the sorted grouping gives them in.
  std::vector<size_t> order(groups.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  FResult.Rows.clear();
  for (size_t i : order) {
    TGroup& g = groups[i];
    FinishGroupWith(g.First.get(), g.Outputs, g.Having.get());
  }
  FScope->Row = nullptr;
  return true;
}

void TZDBAOGroupBy::ExecuteSorted() {
  FResult.Rows.clear();
  const int32_t width = static_cast<int32_t>(FScope->Columns().size());
  // Only the columns the groups and their outputs read go through the sort (the filter has
  // read the others before), as narrow rows; all of them when that cannot be told.
  std::vector<bool> used(static_cast<size_t>(width), false);
  for (int32_t no : FGroupFields) used[static_cast<size_t>(no)] = true;
  bool known = MarkColumns(FHaving.get(), FScope.get(), used);
  for (const auto& e : FOutputs) known = known && MarkColumns(e.get(), FScope.get(), used);
  std::vector<int32_t> carried;  // the scope column of each column of a narrow row
  for (int32_t c = 0; c < width; ++c)
    if (!known || used[static_cast<size_t>(c)]) carried.push_back(c);
  const int32_t narrow_width = static_cast<int32_t>(carried.size());
  std::vector<int32_t> narrow_position(static_cast<size_t>(width), -1);
  for (int32_t j = 0; j < narrow_width; ++j) narrow_position[static_cast<size_t>(carried[j])] = j;
  std::vector<int32_t> keys;
  for (int32_t no : FGroupFields) keys.push_back(narrow_position[static_cast<size_t>(no)]);
  // The row the expressions read: the scope's width, its carried columns linked to the
  // narrow row at hand, the others NULL.
  TZDBRowValues wide(new TZDBVariant[static_cast<size_t>(width)]);
  // The group being folded: its first row (an owned copy, since the rows of a batch go with
  // it and a group may span batches) stands for it in the non-aggregate outputs.
  TZDBRowValues first(new TZDBVariant[static_cast<size_t>(width)]);
  bool open = false;
  // The rows that pass the filter, sorted on the group columns through runs on disk past the
  // memory bound; each group then comes as one stretch of equal keys.
  std::vector<TZDBRowValues> narrow;
  auto produce = [&](size_t Rows, const TZDBRowBatch& Take) {
    FLeftAO->ExecuteInBatches(Rows, [&](std::vector<TZDBRowValues>& Batch) {
      ZDBCheckInterrupt();
      narrow.clear();
      for (const TZDBRowValues& r : Batch) {
        if (FFilter) {
          FScope->Row = r.get();
          TZDBVariant& v = FFilter->GetDataValue();
          if (v.IsNull() || !v.AsBoolean()) continue;
        }
        TZDBRowValues row(new TZDBVariant[static_cast<size_t>(narrow_width)]);
        for (int32_t j = 0; j < narrow_width; ++j) row[j].Assign(r[carried[j]], false);
        narrow.push_back(std::move(row));
      }
      FScope->Row = nullptr;
      if (!narrow.empty()) Take(narrow);
    });
  };
  SortRowsInBatches(
      produce, keys, std::vector<bool>(keys.size(), false), narrow_width,
      TZDBAOSQLTopRowCount::MemoryBound(), 4096, [&](std::vector<TZDBRowValues>& Rows) {
        for (const TZDBRowValues& r : Rows) {
          for (int32_t j = 0; j < narrow_width; ++j) wide[carried[j]].Assign(r[j], false);
          if (!open || CompareOn(first.get(), wide.get(), FGroupFields, FGroupFields) != 0) {
            if (open) FinishGroup(first.get());
            StartGroup();
            CopyRowValues(first.get(), wide.get(), width);
            open = true;
          }
          Accumulate(wide.get());
        }
        FScope->Row = nullptr;
      });
  if (open) FinishGroup(first.get());
  FScope->Row = nullptr;
}

void TZDBAOGroupBy::ExecuteStreamed() {
  FResult.Rows.clear();
  StartGroup();
  // The first row that passes stands for the group in non-aggregate outputs; a row of NULLs
  // when none passes.
  TZDBRowValues first(new TZDBVariant[FScope->Columns().size()]);
  const int32_t width = static_cast<int32_t>(FScope->Columns().size());
  bool any = false;
  // Aggregates of a whole stored table that read no row value outside them are folded
  // straight from the records.
  bool folded = false;
  if (TZDBAOTable* table = FLeftAO->AsTable(); table != nullptr && !FFilter) {
    std::vector<const TZDBExprNode*> exprs{FHaving.get()};
    for (const auto& e : FOutputs) exprs.push_back(e.get());
    TZDBAOTableTotals totals;
    folded = totals.Plan(exprs, FScope.get()) && totals.Run(*table);
  }
  if (!folded)
    FLeftAO->ExecuteInBatches(4096, [&](const std::vector<TZDBRowValues>& rows) {
      for (const TZDBRowValues& r : rows) {
        ZDBCheckInterrupt();
        FScope->Row = r.get();
        if (FFilter) {
          TZDBVariant& v = FFilter->GetDataValue();
          if (v.IsNull() || !v.AsBoolean()) continue;
        }
        if (!any) CopyRowValues(first.get(), r.get(), width);
        any = true;
        Accumulate(r.get());
      }
      FScope->Row = nullptr;
    });
  FinishGroup(first.get());
  FScope->Row = nullptr;
}

}  // namespace veltra
