// Reads of a table bound to the enclosing query's row: a correlated subquery's equalities
// (`WHERE o.Fornitore = f.Fornitore`) become conditions of the table's own SQL filter whose
// other side is a placeholder constant; each read sets the placeholders to the enclosing row's
// values and lets the cursor search again, which turns an equality on an indexed column into
// an index range exactly as it does for a constant or a parameter. The filter is made once
// each time the table is opened and kept on the cursor between reads. A table that a WHERE
// `column IN (subquery)` reads on an indexed column does the same once for each of the
// subquery's values (ReadKeySet) and reads the records found, each once, in stored order.
#include <cstring>
#include <functional>
#include <utility>

#include "engine/components/table.h"
#include "engine/core/scope_guard.h"
#include "engine/local/local_cursor.h"
#include "engine/local/local_table_reader.h"
#include "engine/query/ao_key_lookup.h"
#include "engine/query/ao_table.h"
#include "engine/query/ao_table_hold.h"
#include "engine/query/sql_table_ref.h"
#include "engine/query/subquery_node.h"
#include "engine/sql/expr_node_logic.h"
#include "engine/sql/expr_node_value.h"
#include "engine/sql/expression.h"
#include "engine/tables/field_def.h"
#include "engine/tables/index_def.h"
#include "engine/tables/meta_object_def.h"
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

bool TZDBAOTable::ReadRecordRows(TZDBTable& Table, const TZDBRecordSource& Source) {
  TZDBRecordColumns columns;
  if (!RecordColumns(Table, columns)) return false;
  return Source(
      [&](const uint8_t* record) { FResult.Rows.push_back(RowFromRecord(record, columns)); });
}

bool TZDBAOTable::ReadViewRecords(TZDBTable& Table) {
  TZDBLocalTableReader reader(*Table.Handle());
  return ReadRecordRows(Table, [&](const std::function<void(const uint8_t*)>& Visit) {
    return reader.ReadView(Visit, {.PreferEquality = true});
  });
}

void TZDBAOTable::SetKeySet(int32_t ColumnNo, std::unique_ptr<TZDBExprNodeSubquery> Values) {
  const TZDBColumnInfo& column = FResult.Columns[static_cast<size_t>(ColumnNo)];
  FKeySet = std::move(Values);
  FKeySetColumn = ColumnNo;
  FKeyCondition = std::make_unique<TZDBExprNodeComparison>(
      doEQ, std::make_unique<TZDBExprNodeField>(std::string(), column.FieldName),
      TZDBExprNodeConst::Null(AdvancedToBaseFieldType(column.Type)));
}

namespace {

// Whether a value of the subquery is sought as the column's key as it is: of the column's
// own kind (texts of one width, numbers, dates), so that the equality the index serves and
// the IN agree on what is equal.
bool SameKind(TZDBBaseFieldType Column, const TZDBVariant& Value) {
  const TZDBBaseFieldType v = Value.DataType();
  if (IsBaseAnsiStringType(Column)) return IsBaseAnsiStringType(v);
  if (IsBaseIntegerType(Column)) return IsBaseIntegerType(v);
  return v == Column;
}

}  // namespace

bool TZDBAOTable::ReadKeySet(TZDBTable& Table) {
  std::vector<const TZDBVariant*> values;
  if (!FKeySet->UncorrelatedValues(values)) return false;
  const TZDBBaseFieldType type =
      AdvancedToBaseFieldType(FResult.Columns[static_cast<size_t>(FKeySetColumn)].Type);
  size_t keys = 0;
  for (const TZDBVariant* v : values) {
    if (v->IsNull()) continue;  // equal to no record
    if (!SameKind(type, *v)) return false;
    ++keys;
  }
  if (FEstimatedRows < 0 ||
      static_cast<int64_t>(keys) * TZDBAOKeyLookup::SeekCostRows() >= FEstimatedRows)
    return false;
  TZDBLocalCursor* c = Table.Handle();
  if (c == nullptr || c->TableData() == nullptr) return false;
  if (!FKeySetFilter) {
    std::unique_ptr<TZDBExpression> e = FilterFromConditions(false);
    if (!e) {
      e = std::make_unique<TZDBExpression>();
      e->FInMemory = FInMemory;
    }
    std::unique_ptr<TZDBExprNode> key = FKeyCondition->Clone();
    LKeyPlaceholder = dynamic_cast<TZDBExprNodeConst*>(key->Children[1].get());
    e->AddNode(std::move(key));
    Table.SetSQLFilter(std::move(e));
    FFiltered = true;
    FKeySetFilter = true;
    FBoundFilter = false;
    FPlaceholders.clear();
  }
  if (LKeyPlaceholder == nullptr) return false;
  FResult.Rows.clear();
  FValues.Clear();
  TZDBLocalTableReader reader(*c);
  std::vector<TZDBPageItemID> ids, found;
  for (const TZDBVariant* v : values) {
    if (v->IsNull()) continue;
    LKeyPlaceholder->Value.Assign(*v, true);
    c->DisableRecordBitmap();
    if (!reader.CollectView(found, {.PreferEquality = true})) return false;
    ids.insert(ids.end(), found.begin(), found.end());
  }
  if (!ReadRecordRows(Table, [&](const std::function<void(const uint8_t*)>& Visit) {
        reader.ReadRecords(ids, Visit);
        return true;
      }))
    return false;
  TZDBAOKeyLookup::NoteSeek();
  return true;
}

int TZDBAOTable::BindOuterValues(const TZDBVariant* Values) {
  if (!FHeld) {
    TZDBStatementTableHold* hold = TZDBStatementTableHold::Current();
    if (hold == nullptr) return 0;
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
    FKeySetFilter = false;
    LKeyPlaceholder = nullptr;
  }
  for (size_t k = 0; k < FOuterConditions.size(); ++k) {
    // An equality with NULL holds for no record.
    if (Values[k].IsNull() && FOuterConditions[k].ThreeValued) return -1;
    if (FPlaceholders[k] != nullptr) FPlaceholders[k]->Value.Assign(Values[k], true);
  }
  // What the cursor remembers of its last search (its record bitmap, its place) belongs to
  // the values before.
  t.Handle()->DisableRecordBitmap();
  return 1;
}

bool TZDBAOTable::ReadBound(const TZDBVariant* Values) {
  if (FOuterConditions.empty()) return false;
  const int bound = BindOuterValues(Values);
  if (bound == 0) return false;
  FResult.Rows.clear();
  FValues.Clear();
  if (bound < 0) return true;
  TZDBTable& t = FTarget ? FTarget->Table() : *FTable;
  FBoundRead = true;
  TScopeGuard done([&] { FBoundRead = false; });
  if (!ReadViewRecords(t)) Read();
  // The next whole read reads again.
  FLoaded = false;
  return true;
}

bool TZDBAOTable::LinkFoldColumns(const std::vector<int32_t>& Columns, const uint8_t* Record) {
  TZDBTable& t = FTarget ? FTarget->Table() : *FTable;
  TZDBLocalCursor* c = t.Handle();
  if (c == nullptr || c->TableData() == nullptr) return false;
  const TZDBFieldDefs& defs = c->FieldDefs();
  if (!FFoldRow) FFoldRow = FResult.NewRow();
  for (int32_t i : Columns) {
    if (i < 0 || i >= defs.Count() || i >= FResult.Width()) return false;
    const TZDBFieldDef* f = defs.GetFieldDef(i);
    if (f->IsBlob() || !SameDefName(f->Name(), FResult.Columns[static_cast<size_t>(i)].FieldName))
      return false;
    if (Record != nullptr) LinkField(FFoldRow[i], *f, i, Record);
  }
  return true;
}

bool TZDBAOTable::FoldBound(const TZDBVariant* Values, const std::vector<int32_t>& Columns,
                            int64_t* Count, const TZDBRowVisitor& Visit) {
  if (FOuterConditions.empty() || FWithRecordId) return false;
  if (Count == nullptr && !LinkFoldColumns(Columns, nullptr)) return false;
  const int bound = BindOuterValues(Values);
  if (bound == 0) return false;
  if (bound < 0) {
    if (Count != nullptr) *Count = 0;
    return true;
  }
  TZDBTable& t = FTarget ? FTarget->Table() : *FTable;
  TZDBLocalTableReader reader(*t.Handle());
  if (Count != nullptr) {
    // The range's entries, each a record of the view: counted, not read.
    if (!reader.CollectView(FFoldIDs, {.PreferEquality = true})) return false;
    *Count = static_cast<int64_t>(FFoldIDs.size());
    return true;
  }
  return reader.ReadView(
      [&](const uint8_t* Record) {
        LinkFoldColumns(Columns, Record);
        Visit(FFoldRow.get());
      },
      {.PreferEquality = true});
}

}  // namespace veltra
