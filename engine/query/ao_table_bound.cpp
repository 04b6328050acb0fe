// Reads of a table bound to the enclosing query's row: a correlated subquery's equalities
// (`WHERE o.Fornitore = f.Fornitore`) become conditions of the table's own SQL filter whose
// other side is a placeholder constant; each read sets the placeholders to the enclosing row's
// values and lets the cursor search again, which turns an equality on an indexed column into
// an index range exactly as it does for a constant or a parameter. The filter is made once a
// time the table is opened and kept on the cursor between reads.
#include <cstring>
#include <utility>

#include "engine/components/table.h"
#include "engine/core/scope_guard.h"
#include "engine/local/local_cursor.h"
#include "engine/local/local_table_reader.h"
#include "engine/query/ao_table.h"
#include "engine/query/ao_table_hold.h"
#include "engine/query/sql_table_ref.h"
#include "engine/sql/expr_node_logic.h"
#include "engine/sql/expr_node_value.h"
#include "engine/sql/expression.h"
#include "engine/tables/field_def.h"
#include "engine/tables/index_def.h"
#include "engine/tables/record_layout.h"
#include "platform/text/collation.h"

namespace veltra {

bool TZDBAOTable::CanSeekColumn(int32_t ColumnNo, bool CaseInsensitive) {
  if (ColumnNo < 0 || ColumnNo >= FResult.Width() || FWithRecordId) return false;
  TZDBTable& t = OpenTable();
  TZDBLocalCursor* cursor = t.Handle();
  if (cursor == nullptr) return false;
  const TZDBColumnInfo& column = FResult.Columns[static_cast<size_t>(ColumnNo)];
  const bool text = IsBaseStringType(AdvancedToBaseFieldType(column.Type));
  const TZDBIndexDefs& defs = cursor->IndexDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TZDBIndexDef* def = defs.GetIndexDef(i);
    if (def == nullptr || def->ColumnCount() < 1 || def->Temporary()) continue;
    const TZDBIndexColumn& first = def->GetIndexColumn(0);
    if (!SameText(first.FieldName, column.FieldName)) continue;
    if (text && first.CaseInsensitive != CaseInsensitive) continue;
    return true;
  }
  return false;
}

void TZDBAOTable::AddOuterCondition(std::unique_ptr<TZDBExprNode> Condition, int32_t ValueSide) {
  TZDBOuterCondition c;
  if (const auto* cmp = dynamic_cast<const TZDBExprNodeComparison*>(Condition.get()))
    c.ThreeValued = cmp->F3ValueLogic;
  c.Condition = std::move(Condition);
  c.ValueSide = ValueSide;
  FOuterConditions.push_back(std::move(c));
  // A filter made before lacks the new condition.
  FBoundFilter = false;
}

std::unique_ptr<TZDBExpression> TZDBAOTable::FilterFromConditions(bool WithOuter) {
  auto e = std::make_unique<TZDBExpression>();
  e->FInMemory = FInMemory;
  for (const auto& c : FScanConditions) e->AddNode(c->Clone());
  if (WithOuter) {
    FPlaceholders.clear();
    for (const TZDBOuterCondition& c : FOuterConditions) {
      std::unique_ptr<TZDBExprNode> n = c.Condition->Clone();
      FPlaceholders.push_back(
          dynamic_cast<TZDBExprNodeConst*>(n->Children[static_cast<size_t>(c.ValueSide)].get()));
      e->AddNode(std::move(n));
    }
  }
  if (e->IsEmpty()) return nullptr;
  return e;
}

bool TZDBAOTable::ReadViewRecords(TZDBTable& Table) {
  TZDBLocalCursor* c = Table.Handle();
  if (c == nullptr || c->TableData() == nullptr || FWithRecordId) return false;
  // The records are copied as they are: every column read must be a field of the record in
  // the table's own order, and no BLOB (its slot holds a reference).
  const TZDBFieldDefs& defs = c->FieldDefs();
  const int32_t width = FResult.Width();
  if (defs.Count() != width) return false;
  std::vector<const TZDBFieldDef*> fields;
  std::vector<int32_t> read;
  for (int32_t i = 0; i < width; ++i) {
    const TZDBFieldDef* f = defs.GetFieldDef(i);
    if (!SameDefName(f->Name(), FResult.Columns[static_cast<size_t>(i)].FieldName)) return false;
    fields.push_back(f);
    if (!FNeeded.empty() && !FNeeded[static_cast<size_t>(i)]) continue;
    if (f->IsBlob()) return false;
    read.push_back(i);
  }
  TZDBLocalTableReader reader(*c);
  const size_t record_size = reader.RecordSize();
  return reader.ReadView([&](const uint8_t* record) {
    uint8_t* copy = FValues.Allocate(record_size);
    std::memcpy(copy, record, record_size);
    TZDBRowValues row = FResult.NewRow();
    for (int32_t i : read) {
      if (IsNullFlagSet(copy, i))
        row[i].Clear(bftUnknown);
      else
        row[i].SetData(copy + fields[static_cast<size_t>(i)]->MemoryOffset(),
                       fields[static_cast<size_t>(i)]->MemoryDataSize(),
                       fields[static_cast<size_t>(i)]->BaseFieldType(), false);
    }
    FResult.Rows.push_back(std::move(row));
  });
}

bool TZDBAOTable::ReadBound(const TZDBVariant* Values) {
  if (FOuterConditions.empty()) return false;
  if (!FHeld) {
    TZDBStatementTableHold* hold = TZDBStatementTableHold::Current();
    if (hold == nullptr) return false;
    AcquireTables({this});
    hold->Add(this);
  }
  TZDBTable& t = FTarget ? FTarget->Table() : *FTable;
  if (!FBoundFilter) {
    // The placeholders are NULL while the filter is bound to the cursor, so that binding
    // converts none of them; each read sets them after.
    t.SetSQLFilter(FilterFromConditions(true));
    FFiltered = true;
    FBoundFilter = true;
  }
  FResult.Rows.clear();
  FValues.Clear();
  for (size_t k = 0; k < FOuterConditions.size(); ++k) {
    // An equality with NULL holds for no record.
    if (Values[k].IsNull() && FOuterConditions[k].ThreeValued) return true;
    if (FPlaceholders[k] != nullptr) FPlaceholders[k]->Value.Assign(Values[k], true);
  }
  // What the cursor remembers of its last search (its record bitmap, its place) belongs to
  // the values before.
  t.Handle()->DisableRecordBitmap();
  FBoundRead = true;
  TScopeGuard done([&] { FBoundRead = false; });
  if (!ReadViewRecords(t)) Read();
  // The next whole read reads again.
  FLoaded = false;
  return true;
}

}  // namespace veltra
