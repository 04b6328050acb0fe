#include "engine/query/ao_correlated_fold.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/core/data_types.h"
#include "engine/core/value_convert.h"
#include "engine/query/ao_key_lookup.h"
#include "engine/query/ao_table.h"
#include "engine/query/ao_table_hold.h"
#include "engine/query/ao_top_row_count.h"
#include "engine/query/bytes_map.h"
#include "engine/query/query_scope.h"
#include "engine/query/subquery_node.h"
#include "engine/sql/expr_node_aggregated.h"

namespace veltra {

namespace {

// Collects the aggregates below Node and the columns of Scope their arguments read (Outer
// when they read a column of another scope); false when Node reads a column of Scope outside
// an aggregate or holds a subquery.
bool CollectAggregates(const TZDBExprNode* Node, const TZDBQueryScope* Scope, bool InAggregate,
                       std::vector<TZDBExprNodeAggregated*>& Aggregates,
                       std::vector<int32_t>& Columns, bool& Outer) {
  if (Node == nullptr) return true;
  if (dynamic_cast<const TZDBExprNodeSubquery*>(Node) != nullptr) return false;
  if (const auto* c = dynamic_cast<const TZDBExprNodeColumn*>(Node)) {
    if (c->Scope() != Scope) {
      Outer = Outer || InAggregate;
      return true;
    }
    if (!InAggregate) return false;
    bool known = false;
    for (int32_t no : Columns) known = known || no == c->Index();
    if (!known) Columns.push_back(c->Index());
    return true;
  }
  if (const auto* a = dynamic_cast<const TZDBExprNodeAggregated*>(Node)) {
    if (InAggregate) return false;
    Aggregates.push_back(const_cast<TZDBExprNodeAggregated*>(a));
    InAggregate = true;
  }
  for (int32_t i = 0; i < Node->ChildCount(); ++i)
    if (!CollectAggregates(Node->Child(i), Scope, InAggregate, Aggregates, Columns, Outer))
      return false;
  return true;
}

// The bytes that tell a key value from every other of its column (equal bytes: equal
// values): a text's characters, any other value's bytes.
std::string_view RawKey(const TZDBVariant& V) {
  const TZDBBaseFieldType type = V.DataType();
  const auto* data = reinterpret_cast<const char*>(V.pData());
  if (IsBaseAnsiStringType(type)) return AnsiTextOf(data, V.DataSize());
  size_t size = static_cast<size_t>(V.DataSize());
  if (IsBaseWideStringType(type)) {
    size_t n = 0;
    while (n + 1 < size && (data[n] != 0 || data[n + 1] != 0)) n += 2;
    size = n;
  }
  return std::string_view(data, size);
}

// What one group holds besides its key, for the memory bound.
constexpr size_t kGroupBytes = 96;
constexpr size_t kAggregateCopyBytes = 256;

}  // namespace

// The records of one key folded: a count, or copies of the aggregates.
struct TZDBAOCorrelatedFold::TGroup {
  int64_t Count = 0;
  std::vector<std::unique_ptr<TZDBExprNode>> Aggregates;
};

TZDBAOCorrelatedFold::TZDBAOCorrelatedFold() = default;
TZDBAOCorrelatedFold::~TZDBAOCorrelatedFold() = default;

bool TZDBAOCorrelatedFold::Plan(const std::vector<const TZDBExprNode*>& Exprs,
                                TZDBQueryScope* Scope, TZDBAOKeyLookup& Lookup) {
  LLookup = &Lookup;
  LTable = Lookup.FLeftAO ? Lookup.FLeftAO->AsTable() : nullptr;
  LScope = Scope;
  FAggregates.clear();
  FColumns.clear();
  bool outer = false;
  for (const TZDBExprNode* e : Exprs)
    if (!CollectAggregates(e, Scope, false, FAggregates, FColumns, outer)) return false;
  if (LTable == nullptr || FAggregates.empty() || Lookup.KeyCount() == 0) return false;
  FCountOnly = true;
  for (const TZDBExprNodeAggregated* a : FAggregates)
    FCountOnly = FCountOnly && a->Operator == doCOUNTALL;
  // The groups hold aggregates over the table's records alone, keyed by values with a byte
  // form.
  FGroupable = !outer;
  FKeyColumns.clear();
  FProbeColumns.clear();
  for (size_t k = 0; k < Lookup.KeyCount(); ++k) {
    const int32_t column = Lookup.KeyColumn(k);
    FKeyColumns.push_back(column);
    FProbeColumns.push_back(static_cast<int32_t>(k));
    const TZDBColumnInfo& info = Scope->Columns()[static_cast<size_t>(column)];
    if (!TZDBSelectRowKeys::HasByteForm(AdvancedToBaseFieldType(info.Type))) FGroupable = false;
  }
  FWalkColumns = FColumns;
  for (int32_t column : FKeyColumns) {
    bool known = false;
    for (int32_t no : FWalkColumns) known = known || no == column;
    if (!known) FWalkColumns.push_back(column);
  }
  FProbe.reset(new TZDBVariant[FKeyColumns.size()]);
  FSerial = 0;
  return FGroupable || Lookup.Seekable();
}

void TZDBAOCorrelatedFold::StartStatement(uint64_t Serial) {
  FSerial = Serial;
  FSeeks = 0;
  FGroupsBuilt = false;
  FGroups.clear();
  FKeys = TZDBSelectRowKeys();
  // Where seeking does not pay off, the walk; or, where the groups cannot be made, the
  // ordinary way (one whole read of the table, hashed).
  const TZDBFoldRoute instead = FGroupable ? TZDBFoldRoute::Walk : TZDBFoldRoute::None;
  FRoute = LLookup->Seekable() && SeekPaysOff() ? TZDBFoldRoute::Seek : instead;
}

bool TZDBAOCorrelatedFold::SeekPaysOff() const {
  // How often the subquery runs, as far as the plan tells (unknown sizes do not seek).
  const int64_t records = LTable->EstimatedRows();
  const int64_t cost = TZDBAOKeyLookup::SeekCostRows();
  if (records < 0) return false;
  if (cost <= 0) return true;
  const int64_t most_runs = records / cost;  // seeks that cost less than one walk
  int64_t runs = 1;
  for (const TZDBQueryScope* s = LScope->Parent(); s != nullptr; s = s->Parent()) {
    const int64_t rows = std::max<int64_t>(s->EstimatedRows, 1);
    if (s->EstimatedRows < 0 || rows > most_runs / runs) return false;
    runs *= rows;
  }
  return runs < most_runs;
}

bool TZDBAOCorrelatedFold::Fold(const std::function<void(const TZDBVariant* Row)>& Accumulate) {
  const TZDBStatementTableHold* hold = TZDBStatementTableHold::Current();
  if (hold == nullptr || LTable == nullptr) return false;
  if (hold->Serial() != FSerial) StartStatement(hold->Serial());
  if (FRoute == TZDBFoldRoute::None) return false;
  bool null_probe = false;
  for (size_t k = 0; k < FKeyColumns.size(); ++k) {
    FProbe[k].Assign(LLookup->KeyValue(k).GetDataValue(), false);
    null_probe = null_probe || FProbe[k].IsNull();
  }
  if (null_probe) {
    // An equality with NULL holds for no record: the aggregates stay as started.
    return true;
  }
  // Seeks that together cost a whole read give way to it.
  const int64_t cost = TZDBAOKeyLookup::SeekCostRows();
  if (FRoute == TZDBFoldRoute::Seek && cost > 0 && !FGroupsBuilt &&
      FSeeks >= std::max<int64_t>(LTable->EstimatedRows(), 0) / cost)
    FRoute = FGroupable ? TZDBFoldRoute::Walk : TZDBFoldRoute::None;
  if (FRoute == TZDBFoldRoute::None) return false;
  if (FRoute == TZDBFoldRoute::Walk) {
    if (FGroupsBuilt || BuildGroups()) return TakeGroup();
    // Past the memory bound: no walk for the rest of the statement.
    FGroupable = false;
    FRoute = LLookup->Seekable() ? TZDBFoldRoute::Seek : TZDBFoldRoute::None;
  }
  if (FRoute == TZDBFoldRoute::Seek) {
    if (Seek(Accumulate)) return true;
    FRoute = TZDBFoldRoute::None;
  }
  return false;
}

bool TZDBAOCorrelatedFold::Seek(const std::function<void(const TZDBVariant* Row)>& Accumulate) {
  ++FSeeks;
  if (FCountOnly) {
    int64_t count = 0;
    if (!LTable->FoldBound(FProbe.get(), {}, &count, nullptr)) return false;
    for (TZDBExprNodeAggregated* a : FAggregates) a->SetCountAll(count);
  } else if (!LTable->FoldBound(FProbe.get(), FColumns, nullptr, Accumulate)) {
    return false;
  }
  TZDBAOKeyLookup::NoteSeek();
  return true;
}

bool TZDBAOCorrelatedFold::BuildGroups() {
  FGroups.clear();
  FKeys = TZDBSelectRowKeys();
  // Records of one key's bytes belong to one group; a new key's group is found by its byte
  // form (texts that collate equal share a group), computed once per distinct key.
  TZDBBytesMap<TGroup> by_bytes;
  std::string bytes_key, key;
  std::unique_ptr<TZDBVariant[]> key_row(new TZDBVariant[FKeyColumns.size()]);
  const size_t bound = TZDBAOSQLTopRowCount::MemoryBound();
  size_t held = 0;
  bool failed = false;
  TZDBQueryScope* scope = LScope;
  const bool walked = LTable->WalkPassing(FWalkColumns, [&](const TZDBVariant* Row) {
    if (failed) return;
    // One key column: its bytes as they lie; more: each one's length and bytes.
    std::string_view raw;
    if (FKeyColumns.size() == 1) {
      const TZDBVariant& v = Row[FKeyColumns[0]];
      if (v.IsNull()) return;  // equal to no enclosing value
      raw = RawKey(v);
    } else {
      bytes_key.clear();
      for (int32_t column : FKeyColumns) {
        const TZDBVariant& v = Row[column];
        if (v.IsNull()) return;
        const std::string_view part = RawKey(v);
        const auto length = static_cast<uint32_t>(part.size());
        bytes_key.append(reinterpret_cast<const char*>(&length), sizeof length);
        bytes_key.append(part);
      }
      raw = bytes_key;
    }
    const uint64_t hash = HashBytes(raw.data(), raw.size());
    TGroup* group = by_bytes.Find(raw, hash);
    if (group == nullptr) {
      for (size_t k = 0; k < FKeyColumns.size(); ++k) key_row[k].Assign(Row[FKeyColumns[k]], false);
      const TZDBVariant* one = key_row.get();
      FKeys.Learn({one}, FProbeColumns);
      if (!FKeys.EncodeRow(one, FProbeColumns, key)) {
        failed = true;
        return;
      }
      std::unique_ptr<TGroup>& slot = FGroups[key];
      if (!slot) {
        slot = std::make_unique<TGroup>();
        if (!FCountOnly)
          for (const TZDBExprNodeAggregated* a : FAggregates) {
            slot->Aggregates.push_back(a->Clone());
            slot->Aggregates.back()->Prepare();
            slot->Aggregates.back()->Init();
          }
        held += key.size() + kGroupBytes + slot->Aggregates.size() * kAggregateCopyBytes;
      }
      group = slot.get();
      by_bytes.Insert(raw, hash, group);
      held += raw.size() + kGroupBytes;
      if (held + by_bytes.Bytes() > bound) {
        failed = true;
        return;
      }
    }
    if (FCountOnly) {
      ++group->Count;
      return;
    }
    scope->Row = Row;
    for (const auto& a : group->Aggregates) a->Accumulate();
    scope->Row = nullptr;
  });
  if (!walked || failed) {
    FGroups.clear();
    return false;
  }
  FGroupsBuilt = true;
  return true;
}

bool TZDBAOCorrelatedFold::TakeGroup() {
  // No record has a key: none equals the enclosing values.
  if (FGroups.empty()) return true;
  if (!FKeys.EncodeRow(FProbe.get(), FProbeColumns, FProbeKey)) return false;
  const auto it = FGroups.find(FProbeKey);
  if (it == FGroups.end()) return true;
  const TGroup& g = *it->second;
  if (FCountOnly) {
    for (TZDBExprNodeAggregated* a : FAggregates) a->SetCountAll(g.Count);
    return true;
  }
  for (size_t i = 0; i < FAggregates.size(); ++i) {
    const auto& from = static_cast<const TZDBExprNodeAggregated&>(*g.Aggregates[i]);
    TZDBExprNodeAggregated& to = *FAggregates[i];
    to.count = from.count;
    to.Value.Assign(from.Value, true);
    to.AvgSum.Assign(from.AvgSum, true);
  }
  return true;
}

}  // namespace veltra
