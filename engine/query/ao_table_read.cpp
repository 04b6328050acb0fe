#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "engine/components/table.h"
#include "engine/core/scope_guard.h"
#include "engine/core/statement_interrupt.h"
#include "engine/core/zdb_exception.h"
#include "engine/local/local_cursor.h"
#include "engine/local/local_table_reader.h"
#include "engine/query/ao_table.h"
#include "engine/query/ao_table_hold.h"
#include "engine/query/ao_tie_groups.h"
#include "engine/query/query_binder.h"
#include "engine/query/sql_table_ref.h"
#include "engine/sql/compiled_predicate.h"
#include "engine/sql/expr_node_logic.h"
#include "engine/tables/field_def.h"
#include "engine/tables/record_layout.h"

namespace veltra {

namespace {

// The filter bound to the table's columns as comparisons compiled for the record's bytes,
// when its conjunction holds nothing else; else null. Compiled for one read, as a parameter's
// value may change before the next.
std::unique_ptr<TZDBCompiledPredicate> CompileStoredFilter(TZDBExprNode* Filter,
                                                           const TZDBQueryScope* Scope,
                                                           const TZDBFieldDefs& Defs) {
  std::vector<TZDBExprNode*> operands;
  std::function<void(TZDBExprNode*)> flatten = [&](TZDBExprNode* Node) {
    const auto* conjunction = dynamic_cast<const TZDBExprNodeBoolean*>(Node);
    if (conjunction == nullptr || conjunction->Operator != doAND) {
      operands.push_back(Node);
      return;
    }
    for (const auto& c : Node->Children) flatten(c.get());
  };
  flatten(Filter);
  return TZDBCompiledPredicate::Compile(
      operands, [&](const TZDBExprNode* Leaf, int32_t& FieldNo) -> const TZDBFieldDef* {
        const auto* column = dynamic_cast<const TZDBExprNodeColumn*>(Leaf);
        if (column == nullptr || column->Scope() != Scope || column->Index() < 0 ||
            column->Index() >= Defs.Count())
          return nullptr;
        FieldNo = column->Index();
        return Defs.GetFieldDef(FieldNo);
      });
}

}  // namespace

void TZDBAOTable::Read(size_t BatchRows, const TZDBRowBatch* Consume) {
  TZDBTable* t = FTarget ? &FTarget->Table() : FTable.get();
  FUsedIndex = false;
  FRecordsFetched = 0;
  // A read in an index's order gives its rows in that order: never through the key set, whose
  // seeks give them in the order of its values.
  if (!FBoundRead && FKeySet && FOrderIndex.empty() && ReadKeySet(*t)) {
    if (Consume != nullptr && !FResult.Rows.empty()) {
      (*Consume)(FResult.Rows);
      FResult.Rows.clear();
      FValues.Clear();
    }
    FLoaded = Consume == nullptr;  // streamed rows are not kept: a read again reads anew
    return;
  }
  if (!FBoundRead && (FBoundFilter || FKeySetFilter)) {
    // The table holds the filter of a bound or key-set read: a whole read takes the plain
    // one again.
    t->SetSQLFilter(nullptr);
    FFiltered = FBoundFilter = FKeySetFilter = false;
    FPlaceholders.clear();
    LKeyPlaceholder = nullptr;
    FFilter = FilterFromConditions(false);
  }
  const bool filtered = FFilter != nullptr || FBoundRead;
  if (FFilter != nullptr && !FBoundRead) {
    t->SetSQLFilter(std::move(FFilter));
    FFiltered = true;
  }
  const int32_t width = FResult.Width() - (FWithRecordId ? 1 : 0);
  FResult.Rows.clear();
  FValues.Clear();
  // A table no index serves is read in stored order straight away: the cursor's search is
  // only asked which way it would go, not to find the first record (a walk of the table when
  // few records pass). Undecided: the cursor cannot tell now; its first step decides.
  // A read in an index's order goes through the cursor ordered by that index, whose search
  // still chooses between the index's own range, another index's range and a walk of it all;
  // a bound read goes through the cursor, whose search seeks the values it is bound to.
  const bool ordered = ApplyIndexOrder(*t);
  // A filtered read in no index's order asks the cursor's search once: it either collects the
  // records of an index range, which are read straight away, or tells that no index serves.
  bool no_index = false;
  if (!ordered && !FBoundRead && filtered && ReadIndexRange(*t, BatchRows, Consume, no_index)) {
    FLoaded = true;
    return;
  }
  const TZDBViewScanPlan planned = ordered      ? TZDBViewScanPlan::IndexScan
                                   : FBoundRead ? TZDBViewScanPlan::Undecided
                                   : no_index   ? TZDBViewScanPlan::FullScan
                                   : filtered   ? TZDBLocalTableReader(*t->Handle()).PlanRoute()
                                                : TZDBViewScanPlan::FullScan;
  if (planned == TZDBViewScanPlan::FullScan && ReadStored(*t, BatchRows, Consume)) {
    FLoaded = Consume == nullptr;  // streamed rows are not kept: a read again reads anew
    return;
  }
  if (ordered && ReadOrdered(*t, BatchRows, Consume)) {
    FUsedIndex = true;
    FLoaded = Consume == nullptr;  // streamed rows are not kept: a read again reads anew
    return;
  }
  if (FOrderBackward)
    t->Last();
  else
    t->First();
  if (filtered) FUsedIndex = t->Handle()->LastSearchStats().ScanIndexID >= 0;
  if (ordered) FUsedIndex = true;
  if (planned == TZDBViewScanPlan::Undecided && !FUsedIndex && ReadStored(*t, BatchRows, Consume)) {
    FLoaded = Consume == nullptr;  // streamed rows are not kept: a read again reads anew
    return;
  }
  // One reading value per column: a field's bytes are of one size, so reading the next
  // record's value reuses the block of the last one.
  std::vector<TZDBVariant> values(static_cast<size_t>(width));
  std::vector<int32_t> read;
  // BLOB columns: the record holds a reference; the value is the content the field reads.
  std::vector<TField*> blob_fields(static_cast<size_t>(width), nullptr);
  for (int32_t i = 0; i < width; ++i) {
    if (!FNeeded.empty() && !FNeeded[static_cast<size_t>(i)]) continue;
    read.push_back(i);
    if (IsAdvancedBlobType(FResult.Columns[static_cast<size_t>(i)].Type))
      blob_fields[static_cast<size_t>(i)] = t->Fields().FieldByNumber(i + 1);
  }
  std::string blob;
  // Without BLOB columns a row is the dataset's record copied once, its values linked to the
  // copy (the record holds the table's fields in the table's layout).
  std::vector<const TZDBFieldDef*> fields;
  size_t record_size = 0;
  if (TZDBLocalCursor* c = t->Handle(); c != nullptr && c->TableData() != nullptr) {
    const TZDBFieldDefs& defs = c->FieldDefs();
    bool direct = defs.Count() == width;
    for (int32_t i = 0; direct && i < width; ++i) {
      const TZDBFieldDef* f = defs.GetFieldDef(i);
      direct = SameDefName(f->Name(), FResult.Columns[static_cast<size_t>(i)].FieldName) &&
               !f->IsBlob() && t->Fields().FieldByNumber(i + 1) != nullptr;
      fields.push_back(f);
    }
    if (direct) record_size = static_cast<size_t>(defs.GetMemoryRecordBufferSize());
    if (!direct) fields.clear();
  }
  int64_t count = 0;
  auto hand_over = [&] {
    (*Consume)(FResult.Rows);
    FResult.Rows.clear();
    FValues.Clear();
  };
  // Ties of an index walk that are not in stored order wait for the end of their group.
  std::unique_ptr<TZDBTieGroups> ties;
  std::vector<TZDBVariant> tie_key(FTieColumns.size());
  if (ordered && !FTieColumns.empty()) {
    ties = std::make_unique<TZDBTieGroups>(FTieColumns.size());
    ties->SetOrder(FRestColumns, FRestDescending);
  }
  auto flush_group = [&] {
    count += static_cast<int64_t>(
        ties->TakeGroup(FResult.Rows, FReadLimit >= 0 ? FReadLimit - count : -1, FValues));
    if (Consume != nullptr && FResult.Rows.size() >= BatchRows) hand_over();
  };
  for (; FOrderBackward ? !t->Bof() : !t->Eof(); FOrderBackward ? t->Prior() : t->Next()) {
    ZDBCheckInterrupt();
    if (FReadLimit >= 0 && count >= FReadLimit) break;
    ++FRecordsFetched;
    if (ties) {
      for (size_t k = 0; k < FTieColumns.size(); ++k)
        t->GetFieldValue(tie_key[k], FTieColumns[k], false);
      if (ties->StartsGroup(tie_key) && !ties->Empty()) {
        flush_group();
        if (FReadLimit >= 0 && count >= FReadLimit) break;
      }
    }
    TZDBRowValues row = FResult.NewRow();
    const uint8_t* active = fields.empty() ? nullptr : t->ActiveBuffer();
    if (active != nullptr) {
      uint8_t* copy = FValues.Allocate(record_size);
      std::memcpy(copy, active, record_size);
      for (int32_t i : read) LinkField(row[i], *fields[static_cast<size_t>(i)], i, copy);
    }
    for (int32_t i : read) {
      if (active != nullptr) break;
      TZDBVariant& value = values[static_cast<size_t>(i)];
      if (TField* f = blob_fields[static_cast<size_t>(i)]) {
        const TZDBBaseFieldType type =
            AdvancedToBaseFieldType(FResult.Columns[static_cast<size_t>(i)].Type);
        if (t->GetBlobData(f, blob) && !blob.empty()) {
          // Bytes, which may end in a zero: a value of bytes carries a terminator after them,
          // which its text leaves out again (without it a last zero byte would be taken for
          // the terminator and lost).
          if (type == bftBlob) blob.push_back('\0');
          value.SetData(blob.data(), static_cast<int32_t>(blob.size()), type, false);
        } else
          value.Clear(type);
      } else {
        t->GetFieldValue(value, i, false);
      }
      FValues.Store(row[i], value);
    }
    if (FWithRecordId) {
      row[width].Clear(bftSignedInt64);
      row[width].SetAsInt64(AOBookmarkToRecordId(t->GetBookmark()));
    }
    if (ties) {
      ties->Add(std::move(row), TZDBTieGroups::StoredPlace(t->GetBookmark()));
      continue;
    }
    FResult.Rows.push_back(std::move(row));
    ++count;
    if (Consume != nullptr && FResult.Rows.size() >= BatchRows) hand_over();
  }
  if (ties && !ties->Empty()) flush_group();
  if (Consume != nullptr && !FResult.Rows.empty()) hand_over();
  FLoaded = Consume == nullptr;  // streamed rows are not kept: a read again reads anew
}

namespace {

// The columns of Scope that Node reads.
void CollectScopeColumns(const TZDBExprNode* Node, const TZDBQueryScope* Scope,
                         std::vector<int32_t>& Columns) {
  if (Node == nullptr) return;
  if (const auto* c = dynamic_cast<const TZDBExprNodeColumn*>(Node); c && c->Scope() == Scope) {
    if (std::find(Columns.begin(), Columns.end(), c->Index()) == Columns.end())
      Columns.push_back(c->Index());
    return;
  }
  for (int32_t i = 0; i < Node->ChildCount(); ++i)
    CollectScopeColumns(Node->Child(i), Scope, Columns);
}

}  // namespace

bool TZDBAOTable::StoredReadable(TZDBTable& Table) {
  TZDBLocalCursor* c = Table.Handle();
  if (c == nullptr || c->TableData() == nullptr || c->IsIndexApplied() || FWithRecordId ||
      FBoundRead)
    return false;
  const TZDBFieldDefs& defs = c->FieldDefs();
  const int32_t width = FResult.Width();
  if (defs.Count() != width) return false;
  for (int32_t i = 0; i < width; ++i)
    if (!SameDefName(defs.GetFieldDef(i)->Name(),
                     FResult.Columns[static_cast<size_t>(i)].FieldName))
      return false;
  if (!FScanConditions.empty() && FScanBound == TZDBScanBinding::NotTried) {
    // The conditions read this table alone, so they bind to its columns; one that does not
    // leaves the filter to the cursor.
    FScanBound = TZDBScanBinding::NotBindable;
    FScanScope = std::make_unique<TZDBQueryScope>(nullptr, FResult.Columns);
    std::vector<std::unique_ptr<TZDBExprNode>> parts;
    TZDBBindContext ctx;
    ctx.Query = LQuery;
    try {
      for (const auto& cond : FScanConditions) {
        parts.push_back(cond->Clone());
        BindExpression(parts.back(), *FScanScope, ctx);
      }
      FScanFilter = JoinConjunction(std::move(parts));
      FScanColumns.clear();
      CollectScopeColumns(FScanFilter.get(), FScanScope.get(), FScanColumns);
      FScanBound = TZDBScanBinding::Bound;
    } catch (const EZDBException&) {
      FScanFilter.reset();
    }
  }
  if (!FScanConditions.empty() && FScanBound != TZDBScanBinding::Bound) return false;
  // BLOB slots hold references, not values: those columns go through the cursor.
  for (int32_t i = 0; i < width; ++i) {
    const bool read = FNeeded.empty() || FNeeded[static_cast<size_t>(i)] ||
                      std::find(FScanColumns.begin(), FScanColumns.end(), i) != FScanColumns.end();
    if (read && defs.GetFieldDef(i)->IsBlob()) return false;
  }
  return true;
}

void TZDBAOTable::LinkField(TZDBVariant& Value, const TZDBFieldDef& Field, int32_t FieldNo,
                            const uint8_t* Record) {
  if (IsNullFlagSet(Record, FieldNo))
    Value.Clear(bftUnknown);
  else
    Value.SetData(Record + Field.MemoryOffset(), Field.MemoryDataSize(), Field.BaseFieldType(),
                  false);
}

bool TZDBAOTable::RecordColumns(TZDBTable& Table, TZDBRecordColumns& Out) const {
  TZDBLocalCursor* c = Table.Handle();
  if (c == nullptr || c->TableData() == nullptr || FWithRecordId) return false;
  const TZDBFieldDefs& defs = c->FieldDefs();
  const int32_t width = FResult.Width();
  if (defs.Count() != width) return false;
  Out.Fields.clear();
  Out.Read.clear();
  for (int32_t i = 0; i < width; ++i) {
    const TZDBFieldDef* f = defs.GetFieldDef(i);
    if (!SameDefName(f->Name(), FResult.Columns[static_cast<size_t>(i)].FieldName)) return false;
    Out.Fields.push_back(f);
    if (!FNeeded.empty() && !FNeeded[static_cast<size_t>(i)]) continue;
    if (f->IsBlob()) return false;
    Out.Read.push_back(i);
  }
  Out.RecordSize = TZDBLocalTableReader(*c).RecordSize();
  return true;
}

TZDBRowValues TZDBAOTable::RowFromRecord(const uint8_t* Record, const TZDBRecordColumns& Columns) {
  uint8_t* copy = FValues.Allocate(Columns.RecordSize);
  std::memcpy(copy, Record, Columns.RecordSize);
  TZDBRowValues row = FResult.NewRow();
  for (int32_t i : Columns.Read)
    LinkField(row[i], *Columns.Fields[static_cast<size_t>(i)], i, copy);
  return row;
}

bool TZDBAOTable::ReadIndexRange(TZDBTable& Table, size_t BatchRows, const TZDBRowBatch* Consume,
                                 bool& NoIndex) {
  NoIndex = false;
  TZDBRecordColumns columns;
  if (FBoundRead || !RecordColumns(Table, columns)) return false;
  TZDBLocalCursor* c = Table.Handle();
  TZDBLocalTableReader reader(*c);
  // One search collects the view's records (the index range, the filter tested on each), in
  // stored order as the cursor's own steps would give them.
  std::vector<TZDBPageItemID> ids;
  if (!reader.CollectView(ids, {.IndexedOnly = true})) return false;
  if (!reader.UsedIndexRange()) {
    // Conditions that contradict each other hold for no record; otherwise no index serves
    // the filter, and the records are better walked in stored order.
    if (c->LastSearchStats().Contradiction) return true;
    NoIndex = true;
    return false;
  }
  FUsedIndex = true;
  if (FReadLimit >= 0 && ids.size() > static_cast<size_t>(FReadLimit))
    ids.resize(static_cast<size_t>(FReadLimit));
  FRecordsFetched = static_cast<int64_t>(ids.size());
  // The records are read a batch at a time, each batch under one hold of the table's lock.
  const size_t step = Consume != nullptr ? std::max<size_t>(BatchRows, 1) : ids.size();
  std::vector<TZDBPageItemID> batch;
  for (size_t at = 0; at < ids.size(); at += step) {
    batch.assign(ids.begin() + static_cast<ptrdiff_t>(at),
                 ids.begin() + static_cast<ptrdiff_t>(std::min(at + step, ids.size())));
    reader.ReadRecords(batch, [&](const uint8_t* record) {
      FResult.Rows.push_back(RowFromRecord(record, columns));
    });
    if (Consume != nullptr && !FResult.Rows.empty()) {
      (*Consume)(FResult.Rows);
      FResult.Rows.clear();
      FValues.Clear();
    }
  }
  return true;
}

bool TZDBAOTable::ReadStored(TZDBTable& Table, size_t BatchRows, const TZDBRowBatch* Consume) {
  if (!StoredReadable(Table)) return false;
  const TZDBFieldDefs& defs = Table.Handle()->FieldDefs();
  const int32_t width = FResult.Width();
  TZDBRecordColumns columns;
  std::vector<const TZDBFieldDef*>& fields = columns.Fields;
  for (int32_t i = 0; i < width; ++i) {
    fields.push_back(defs.GetFieldDef(i));
    if (FNeeded.empty() || FNeeded[static_cast<size_t>(i)]) columns.Read.push_back(i);
  }
  TZDBLocalTableReader reader(*Table.Handle());
  columns.RecordSize = reader.RecordSize();
  // The filter reads the record where it lies; a passing record's bytes are copied once and
  // its row's values link to the copy.
  TZDBRowValues probe = FResult.NewRow();
  const std::unique_ptr<TZDBCompiledPredicate> compiled =
      FScanFilter ? CompileStoredFilter(FScanFilter.get(), FScanScope.get(), defs) : nullptr;
  int64_t count = 0;
  auto visit = [&](const uint8_t* record) {
    if (FReadLimit >= 0 && count >= FReadLimit) return TZDBWalkStep::Stop;
    ++FRecordsFetched;
    if (!PassesScanFilter(compiled.get(), probe.get(), fields, record)) return TZDBWalkStep::Next;
    FResult.Rows.push_back(RowFromRecord(record, columns));
    ++count;
    return Consume != nullptr && FResult.Rows.size() >= BatchRows ? TZDBWalkStep::EndRun
                                                                  : TZDBWalkStep::Next;
  };
  auto after_run = [&] {
    if (FScanScope) FScanScope->Row = nullptr;
    if (Consume != nullptr && !FResult.Rows.empty()) {
      (*Consume)(FResult.Rows);
      FResult.Rows.clear();
      FValues.Clear();
    }
  };
  reader.WalkStored(visit, after_run);
  return true;
}

bool TZDBAOTable::PassesScanFilter(const TZDBCompiledPredicate* Compiled, TZDBVariant* Probe,
                                   const std::vector<const TZDBFieldDef*>& Fields,
                                   const uint8_t* Record) {
  if (Compiled) return Compiled->Passes(Record);
  if (!FScanFilter) return true;
  for (int32_t i : FScanColumns) LinkField(Probe[i], *Fields[static_cast<size_t>(i)], i, Record);
  FScanScope->Row = Probe;
  TZDBVariant& v = FScanFilter->GetDataValue();
  return !v.IsNull() && v.AsBoolean();
}

bool TZDBAOTable::WalkPassing(const std::vector<int32_t>& Columns, const TZDBRowVisitor& Visit) {
  if (FWithRecordId || FLoaded) return false;
  // Under a statement's hold the table stays locked until the statement ends (later reads
  // of the same statement seek it); else it is locked for this walk alone.
  TZDBStatementTableHold* hold = nullptr;
  const bool own = !FHeld;
  if (own) {
    AcquireTables({this});
    hold = TZDBStatementTableHold::Current();
    if (hold != nullptr) hold->Add(this);
  }
  const bool release = own && hold == nullptr;
  TFailureGuard failed([&] {
    if (release) BestEffort([&] { Release(); });
  });
  TZDBTable& t = FTarget ? FTarget->Table() : *FTable;
  bool walked = false;
  if (StoredReadable(t) && LinkFoldColumns(Columns, nullptr)) {
    const TZDBFieldDefs& defs = t.Handle()->FieldDefs();
    std::vector<const TZDBFieldDef*> fields;
    for (int32_t i = 0; i < FResult.Width(); ++i) fields.push_back(defs.GetFieldDef(i));
    TZDBRowValues probe = FResult.NewRow();
    const std::unique_ptr<TZDBCompiledPredicate> compiled =
        FScanFilter ? CompileStoredFilter(FScanFilter.get(), FScanScope.get(), defs) : nullptr;
    TZDBLocalTableReader(*t.Handle())
        .WalkStored(
            [&](const uint8_t* record) {
              if (!PassesScanFilter(compiled.get(), probe.get(), fields, record))
                return TZDBWalkStep::Next;
              for (int32_t i : Columns)
                LinkField(FFoldRow[i], *fields[static_cast<size_t>(i)], i, record);
              Visit(FFoldRow.get());
              return TZDBWalkStep::Next;
            },
            [&] {
              if (FScanScope) FScanScope->Row = nullptr;
            });
    walked = true;
  }
  if (release) Release();
  return walked;
}

}  // namespace veltra
