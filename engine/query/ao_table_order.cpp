// The table operator's read in an index's order, which serves an ORDER BY without a sort.
#include <algorithm>

#include "engine/components/table.h"
#include "engine/local/local_cursor.h"
#include "engine/query/ao_table.h"
#include "engine/query/select_row_keys.h"
#include "engine/query/sql_table_ref.h"
#include "engine/tables/field_def.h"
#include "engine/tables/index_def.h"
#include "platform/text/collation.h"

namespace veltra {

size_t TZDBAOTable::ReadInIndexOrder(const std::vector<TZDBSortKey>& Keys, size_t Needed) {
  FOrderIndex.clear();
  FOrderBackward = false;
  FTieColumns.clear();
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
    const bool better = served > best || (served == best && plain && !best_plain) ||
                        (served == best && plain == best_plain && def->ColumnCount() < best_columns);
    if (!better) continue;
    best = served;
    best_plain = plain;
    best_columns = def->ColumnCount();
    FOrderIndex = def->Name();
    FOrderBackward = backward;
    FTieColumns.clear();
    if (!plain)
      for (size_t k = 0; k < served; ++k) FTieColumns.push_back(Keys[k].ColumnNo);
  }
  if (best < std::max<size_t>(Needed, 1)) {
    FOrderIndex.clear();
    FOrderBackward = false;
    FTieColumns.clear();
    return 0;
  }
  return best;
}

bool TZDBAOTable::ApplyIndexOrder(TZDBTable& Table) {
  if (FOrderIndex.empty()) return false;
  if (!FIndexOrdered) {
    Table.SetIndexName(FOrderIndex);
    FIndexOrdered = true;
  }
  return true;
}

}  // namespace veltra
