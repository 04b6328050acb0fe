// The table operator's read in an index's order, which serves an ORDER BY without a sort.
#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/components/table.h"
#include "engine/local/local_cursor.h"
#include "engine/local/local_table_reader.h"
#include "engine/query/ao_table.h"
#include "engine/query/ao_tie_groups.h"
#include "engine/query/select_row_keys.h"
#include "engine/query/sql_table_ref.h"
#include "engine/tables/field_def.h"
#include "engine/tables/index_def.h"
#include "engine/tables/record_layout.h"
#include "platform/text/collation.h"

namespace veltra {

size_t TZDBAOTable::ReadInIndexOrder(const std::vector<TZDBSortKey>& Keys, size_t Needed) {
  FOrderIndex.clear();
  FOrderBackward = false;
  FTieColumns.clear();
  FRestColumns.clear();
  FRestDescending.clear();
  if (FWithRecordId || FLoaded || Keys.empty()) return 0;
  TZDBTable* t = FTarget ? &FTarget->Table() : FTable.get();
  TZDBLocalCursor* c = t != nullptr ? t->Handle() : nullptr;
  if (c == nullptr || c->TableData() == nullptr) return 0;
  const TZDBFieldDefs& fields = c->FieldDefs();
  const TZDBIndexDefs& indexes = c->IndexDefs();
  // The index serving the most leading keys; among equals one whose walk gives ties in
  // stored order (all its columns served, walked forward), then the one with fewer columns.
  size_t best = 0;
  bool best_plain = false;
  int32_t best_columns = 0;
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const TZDBIndexDef* def = indexes.GetIndexDef(i);
    // A temporary index is one session's, made for another purpose.
    if (def == nullptr || def->Temporary()) continue;
    size_t served = 0;
    bool backward = false;
    for (; served < Keys.size() && static_cast<int32_t>(served) < def->ColumnCount(); ++served) {
      const TZDBSortKey& key = Keys[served];
      if (key.ColumnNo < 0 || key.ColumnNo >= fields.Count()) break;
      const TZDBFieldDef* field = fields.GetFieldDef(key.ColumnNo);
      const TZDBIndexColumn& column = def->GetIndexColumn(static_cast<int32_t>(served));
      if (!SameText(column.FieldName, field->Name())) break;
      // The sort compares texts with case; an index that ignores it orders them otherwise.
      // A type the sort has no byte key for is left to the sort as well.
      if (!TZDBSelectRowKeys::HasByteForm(field->BaseFieldType())) break;
      if (column.CaseInsensitive && IsBaseStringType(field->BaseFieldType())) break;
      const bool reversed = key.Descending != column.Descending;
      if (served == 0)
        backward = reversed;
      else if (reversed != backward)
        break;
    }
    if (served == 0) continue;
    const bool plain = !backward && static_cast<int32_t>(served) == def->ColumnCount();
    const bool better =
        served > best || (served == best && plain && !best_plain) ||
        (served == best && plain == best_plain && def->ColumnCount() < best_columns);
    if (!better) continue;
    best = served;
    best_plain = plain;
    best_columns = def->ColumnCount();
    FOrderIndex = def->Name();
    FOrderBackward = backward;
    FTieColumns.clear();
    FRestColumns.clear();
    FRestDescending.clear();
    if (!plain)
      for (size_t k = 0; k < served; ++k) FTieColumns.push_back(Keys[k].ColumnNo);
    for (size_t k = served; k < Keys.size(); ++k) {
      FRestColumns.push_back(Keys[k].ColumnNo);
      FRestDescending.push_back(Keys[k].Descending);
    }
  }
  if (best < std::max<size_t>(Needed, 1)) {
    FOrderIndex.clear();
    FOrderBackward = false;
    FTieColumns.clear();
    return 0;
  }
  // Keys the index leaves over are sorted within each group of the keys it serves.
  if (best < Keys.size() && FTieColumns.empty())
    for (size_t k = 0; k < best; ++k) FTieColumns.push_back(Keys[k].ColumnNo);
  return Keys.size();
}

bool TZDBAOTable::ApplyIndexOrder(TZDBTable& Table) {
  if (FOrderIndex.empty()) return false;
  if (!FIndexOrdered) {
    Table.SetIndexName(FOrderIndex);
    FIndexOrdered = true;
  }
  return true;
}

bool TZDBAOTable::ReadOrdered(TZDBTable& Table, size_t BatchRows, const TZDBRowBatch* Consume) {
  // BLOB slots hold references, not values: tables read with those go through the dataset.
  TZDBRecordColumns columns;
  if (!RecordColumns(Table, columns)) return false;
  const std::vector<const TZDBFieldDef*>& fields = columns.Fields;
  const int32_t width = FResult.Width();
  const size_t record_size = columns.RecordSize;
  TZDBLocalTableReader reader(*Table.Handle());
  std::unique_ptr<TZDBTieGroups> ties;
  std::vector<TZDBVariant> key(FTieColumns.size());
  if (!FTieColumns.empty()) {
    ties = std::make_unique<TZDBTieGroups>(FTieColumns.size());
    ties->SetOrder(FRestColumns, FRestDescending);
    // A group that outgrows the sort's memory bound goes through sorted runs on disk, when
    // the rows are handed on as they come (a materialised read keeps them all anyway).
    if (Consume != nullptr)
      ties->SetSpill(width, record_size + sizeof(TZDBVariant) * static_cast<size_t>(width),
                     TZDBAOSQLTopRowCount::MemoryBound());
  }
  int64_t count = 0;
  auto full = [&] { return FReadLimit >= 0 && count >= FReadLimit; };
  auto hand_over = [&] {
    if (Consume == nullptr) return;
    if (!FResult.Rows.empty()) (*Consume)(FResult.Rows);
    FResult.Rows.clear();
    FValues.Clear();
  };
  auto flush_group = [&] {
    count += static_cast<int64_t>(
        ties->TakeGroup(FResult.Rows, FReadLimit >= 0 ? FReadLimit - count : -1, FValues));
    if (FResult.Rows.size() >= BatchRows) hand_over();
  };
  reader.WalkView(FOrderBackward, [&](const uint8_t* record, const TZDBPageItemID& id) {
    if (full()) return TZDBWalkStep::Stop;
    ++FRecordsFetched;
    if (ties) {
      for (size_t k = 0; k < FTieColumns.size(); ++k) {
        const int32_t no = FTieColumns[k];
        LinkField(key[k], *fields[static_cast<size_t>(no)], no, record);
      }
      if (ties->StartsGroup(key) && !ties->Empty()) {
        flush_group();
        if (full()) return TZDBWalkStep::Stop;
      }
    }
    TZDBRowValues row = RowFromRecord(record, columns);
    if (ties) {
      ties->Add(std::move(row), TZDBTieGroups::StoredPlace(id));
      // The group's rows so far are on disk: only the rows ready to go still need the values.
      if (ties->TakeSpilled()) hand_over();
      return TZDBWalkStep::Next;
    }
    FResult.Rows.push_back(std::move(row));
    ++count;
    if (FResult.Rows.size() >= BatchRows) hand_over();
    return TZDBWalkStep::Next;
  });
  if (ties && !ties->Empty()) flush_group();
  hand_over();
  return true;
}

}  // namespace veltra
