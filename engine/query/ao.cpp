#include "engine/query/ao.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/core/recursive_lock.h"
#include "engine/core/zdb_exception.h"
#include "engine/local/local_cursor.h"
#include "engine/query/ao_sort_runs.h"
#include "engine/query/ao_table_totals.h"
#include "engine/query/query_binder.h"
#include "engine/query/select_row_keys.h"
#include "engine/query/sql_table_ref.h"
#include "engine/sql/compiled_predicate.h"
#include "engine/sql/expr_node_logic.h"
#include "engine/tables/base_record_manager.h"
#include "engine/tables/database_data.h"
#include "engine/tables/field_def.h"
#include "engine/tables/physical_scan.h"
#include "engine/tables/record_layout.h"
#include "engine/tables/table_data.h"
#include "platform/os/env.h"
#include "platform/text/collation.h"
#include "platform/text/format.h"

namespace veltra {

TZDBAO::~TZDBAO() = default;

void TZDBAO::ExecuteInBatches(size_t, const TZDBRowBatch&) {
  throw EZDBException(10308, "Nil pointer occured");
}

int CompareValues(const TZDBVariant& A, const TZDBVariant& B) {
  const bool an = A.IsNull(), bn = B.IsNull();
  if (an || bn) return an && bn ? 0 : an ? -1 : 1;
  TZDBCompareResult r;
  try {
    r = A.Compare(B);
  } catch (const EZDBException& e) {
    throw EZDBException(10340, "Cannot compare values: %s", {std::string(e.what())});
  }
  return r == cmprEqual ? 0 : r == cmprLower ? -1 : 1;
}

namespace {

int CompareOn(const TZDBVariant* A, const TZDBVariant* B, const std::vector<int32_t>& ColsA,
              const std::vector<int32_t>& ColsB) {
  for (size_t i = 0; i < ColsA.size(); ++i)
    if (int c = CompareValues(A[ColsA[i]], B[ColsB[i]])) return c;
  return 0;
}

std::vector<const TZDBVariant*> RowPointers(const std::vector<TZDBRowValues>& Rows) {
  std::vector<const TZDBVariant*> p;
  p.reserve(Rows.size());
  for (const TZDBRowValues& r : Rows) p.push_back(r.get());
  return p;
}

// Orders Indexes (into Rows) stably on the columns: by byte keys built once per row where the
// columns allow it, else by comparing values.
void SortIndexes(std::vector<size_t>& Indexes, const std::vector<TZDBRowValues>& Rows,
                 const std::vector<int32_t>& Cols, const std::vector<bool>& Descending) {
  std::vector<const TZDBVariant*> rows;
  rows.reserve(Indexes.size());
  for (size_t i : Indexes) rows.push_back(Rows[i].get());
  TZDBSelectRowKeys keys;
  keys.Learn(rows, Cols);
  if (keys.Usable()) {
    keys.Encode(rows, Cols, Descending);
    std::vector<uint32_t> perm(Indexes.size());
    std::iota(perm.begin(), perm.end(), 0u);
    std::stable_sort(perm.begin(), perm.end(),
                     [&](uint32_t a, uint32_t b) { return keys.Key(a) < keys.Key(b); });
    std::vector<size_t> sorted;
    sorted.reserve(perm.size());
    for (uint32_t p : perm) sorted.push_back(Indexes[p]);
    Indexes = std::move(sorted);
    return;
  }
  std::stable_sort(Indexes.begin(), Indexes.end(), [&](size_t a, size_t b) {
    for (size_t k = 0; k < Cols.size(); ++k) {
      const int c = CompareValues(Rows[a][Cols[k]], Rows[b][Cols[k]]);
      if (c != 0) return k < Descending.size() && Descending[k] ? c > 0 : c < 0;
    }
    return false;
  });
}

// For each row, whether no earlier row has equal values on the columns.
std::vector<bool> FirstOfEach(const std::vector<TZDBRowValues>& Rows,
                              const std::vector<int32_t>& Cols) {
  std::vector<bool> keep(Rows.size(), false);
  const std::vector<const TZDBVariant*> rows = RowPointers(Rows);
  TZDBSelectRowKeys keys;
  keys.Learn(rows, Cols);
  if (keys.Usable()) {
    keys.Encode(rows, Cols, {});
    std::unordered_set<std::string_view> seen;
    seen.reserve(Rows.size() / 4 + 16);
    for (size_t i = 0; i < Rows.size(); ++i) keep[i] = seen.insert(keys.Key(i)).second;
    return keep;
  }
  std::vector<size_t> order(Rows.size());
  std::iota(order.begin(), order.end(), 0);
  SortIndexes(order, Rows, Cols, {});
  for (size_t i = 0; i < order.size(); ++i)
    keep[order[i]] =
        i == 0 || CompareOn(Rows[order[i - 1]].get(), Rows[order[i]].get(), Cols, Cols) != 0;
  return keep;
}

// Keeps the rows marked in Keep, in order.
void KeepRows(std::vector<TZDBRowValues>& Rows, const std::vector<bool>& Keep) {
  size_t n = 0;
  for (size_t i = 0; i < Rows.size(); ++i)
    if (Keep[i]) Rows[n++] = std::move(Rows[i]);
  Rows.resize(n);
}

// Releases a table's lock where an error of its own is already on its way.
void BestEffortRelease(TZDBAOTable& Table) {
  try {
    Table.Release();
  } catch (const std::exception&) {
    // The lock goes with the session at the latest.
  }
}

// The table's columns as the plan sees them.
std::vector<TZDBColumnInfo> TableColumns(TZDBTable& Table, const std::string& Alias) {
  std::vector<TZDBColumnInfo> cols;
  TZDBAdvFieldDefs& defs = Table.AdvFieldDefs();
  for (int i = 0; i < defs.Count(); ++i) {
    TZDBColumnInfo c;
    c.Name = defs.Items(i)->Name;
    c.FieldName = c.Name;
    c.TableName = Table.TableName();
    c.TableAlias = Alias;
    c.Type = defs.Items(i)->DataType;
    c.Size = defs.Items(i)->Size;
    cols.push_back(std::move(c));
  }
  return cols;
}

}  // namespace

// --- Table ---------------------------------------------------------------------------------

int64_t AOBookmarkToRecordId(const std::vector<uint8_t>& Bookmark) {
  // The length in the top byte, the bytes below it (bookmarks are at most 7 bytes).
  if (Bookmark.size() > 7) throw EZDBException(10308, "Nil pointer occured");
  uint64_t v = static_cast<uint64_t>(Bookmark.size()) << 56;
  for (size_t i = 0; i < Bookmark.size(); ++i) v |= static_cast<uint64_t>(Bookmark[i]) << (8 * i);
  return static_cast<int64_t>(v);
}

std::vector<uint8_t> AORecordIdToBookmark(int64_t RecordId) {
  const auto v = static_cast<uint64_t>(RecordId);
  std::vector<uint8_t> b(static_cast<size_t>(std::min<uint64_t>(v >> 56, 7)));
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  return b;
}

TZDBAOTable::TZDBAOTable(const TZDBTableReference& Ref, TZDBSQLQueryContext& Query) {
  FIsAOTable = true;
  LQuery = &Query;
  FTableName = Ref.TableName;
  FInMemory = Ref.InMemory || Query.InMemory;
  if (!Ref.DatabaseName.empty() && !FInMemory) {
    // Another database file: a private database component for this statement.
    TZDBSQLTableRef target;
    target.DatabaseFileName = Ref.DatabaseName;
    target.TableName = Ref.TableName;
    target.Alias = Ref.Pseudonym;
    target.Password = Ref.Password;
    target.HasPassword = !Ref.Password.empty();
    FTarget = std::make_unique<TZDBSQLTargetTable>();
    try {
      FTarget->Prepare(Query, target, "TEMP_DB");
    } catch (const std::exception& e) {
      throw EZDBException(10303, "Error on opening table \"%s\" (InMemory = %d) in SQL query: %s",
                          {FTableName, 0, std::string(e.what())});
    }
  } else {
    FTable = std::make_unique<TZDBTable>();
    if (Query.Database != nullptr) FTable->SetSessionName(Query.Database->SessionName());
    if (FInMemory)
      FTable->SetDatabaseName("MEMORY");
    else if (Query.Database != nullptr)
      FTable->SetDatabaseName(Query.Database->DatabaseName());
    FTable->SetTableName(FTableName);
  }
  TZDBTable& opened = OpenTable();
  FResult.Columns = TableColumns(opened, Ref.Pseudonym);
  if (TZDBLocalCursor* c = opened.Handle(); c != nullptr && c->TableData() != nullptr)
    FEstimatedBytes = opened.RecordCount() *
                      std::max<int64_t>(c->TableData()->RecordManager()->RecordBufferSize(), 1);
  CloseTable();
  if (Ref.WithRecordId) {
    FWithRecordId = true;
    TZDBColumnInfo c;
    c.Name = kAORecordIdColumn;
    c.FieldName = c.Name;
    c.TableName = FTableName;
    c.TableAlias = Ref.Pseudonym;
    c.Type = aftLargeint;
    FResult.Columns.push_back(std::move(c));
  }
}

TZDBAOTable::~TZDBAOTable() {
  try {
    CloseTable();
  } catch (...) {
  }
}

TZDBTable& TZDBAOTable::OpenTable() {
  TZDBTable& t = FTarget ? FTarget->Table() : *FTable;
  try {
    t.SetReadOnly(true);
    t.Open();
    TZDBLocalCursor* cursor = t.Handle();
    LDatabaseLock = cursor != nullptr && cursor->DatabaseData() != nullptr
                        ? &cursor->DatabaseData()->CSect()
                        : nullptr;
  } catch (const EZDBException& e) {
    // Opening reads the first record, which waits (bounded) for the table's read lock: a
    // record that cannot be read then means another session keeps the table locked.
    if (e.NativeError() == 10026) throw EZDBException(20225, "Table is locked");
    throw EZDBException(10303, "Error on opening table \"%s\" (InMemory = %d) in SQL query: %s",
                        {FTableName, FInMemory ? 1 : 0, std::string(e.what())});
  } catch (const std::exception& e) {
    throw EZDBException(10303, "Error on opening table \"%s\" (InMemory = %d) in SQL query: %s",
                        {FTableName, FInMemory ? 1 : 0, std::string(e.what())});
  }
  return t;
}

void TZDBAOTable::CloseTable() {
  TZDBTable& t = FTarget ? FTarget->Table() : *FTable;
  t.Close();
}

void TZDBAOTable::AddFilter(std::unique_ptr<TZDBExprNode> Condition) {
  if (!FFilter) {
    FFilter = std::make_unique<TZDBExpression>();
    FFilter->FInMemory = FInMemory;
  }
  FScanConditions.push_back(Condition->Clone());
  if (FFilter->IsEmpty())
    FFilter->SetRoot(std::move(Condition));
  else
    FFilter->AddNode(std::move(Condition));
}

bool TZDBAOTable::TryAcquire() {
  if (FHeld || FLoaded) return true;
  TZDBTable& t = OpenTable();
  try {
    FLocked = t.Handle()->LockTable(ltS, 1, 0, false, &FWait);
  } catch (...) {
    CloseTable();
    throw;
  }
  if (!FLocked) {
    CloseTable();
    return false;
  }
  FHeld = true;
  return true;
}

void AcquireTables(const std::vector<TZDBAOTable*>& Tables) {
  // Each table's wait is announced across the attempts (TryAcquire), so that the statement
  // takes its turn among the sessions waiting for the table; the waits end with the loop.
  struct TEndWaits {
    const std::vector<TZDBAOTable*>& LTables;
    ~TEndWaits() {
      for (TZDBAOTable* t : LTables) t->EndWait();
    }
  } end_waits{Tables};
  // Opening a table may wait for its read lock as well: the whole loop keeps to the limit.
  Env* env = Env::Default();
  const int64_t start = env->TickCount();
  for (int32_t attempt = 0;; ++attempt) {
    size_t taken = 0;
    bool all = true;
    TZDBRecursiveLock* lock = nullptr;
    try {
      for (; taken < Tables.size(); ++taken) {
        if (Tables[taken]->TryAcquire()) continue;
        all = false;
        break;
      }
    } catch (...) {
      for (size_t i = 0; i < taken; ++i) BestEffortRelease(*Tables[i]);
      throw;
    }
    if (all) return;
    lock = Tables[taken]->DatabaseLock();
    // Partial locks are given back before waiting, so that two statements never wait for
    // each other's tables.
    for (size_t i = 0; i < taken; ++i) BestEffortRelease(*Tables[i]);
    if (attempt + 1 >= TZDBAOTable::kLockTries ||
        env->TickCount() - start + TZDBAOTable::kLockDelayMS > kStatementLockWaitMS)
      throw EZDBException(20225, "Table is locked");
    // No other thread of the process could work on the database while this one waits
    // holding its lock: every level of it is released for the sleep.
    TZDBReleasedLock released(lock);
    env->SleepMilliseconds(TZDBAOTable::kLockDelayMS);
  }
}

void ReleaseTables(const std::vector<TZDBAOTable*>& Tables) {
  bool failed = false;
  for (TZDBAOTable* t : Tables) {
    try {
      t->Release();
    } catch (const std::exception&) {
      failed = true;
    }
  }
  if (failed) throw EZDBException(20227, "Cannot unlock table");
}

void TZDBAOTable::Release() {
  if (!FHeld) return;
  FHeld = false;
  TZDBTable& t = FTarget ? FTarget->Table() : *FTable;
  bool unlocked = true;
  if (FLocked && t.Active()) {
    FLocked = false;
    try {
      unlocked = t.Handle()->UnlockTable(ltS, true);
    } catch (const std::exception&) {
      unlocked = false;
    }
  }
  CloseTable();
  if (!unlocked) throw EZDBException(20227, "Cannot unlock table");
}

void TZDBAOTable::Execute() {
  if (FLoaded) return;
  const bool own = !FHeld;
  if (own) AcquireTables({this});
  try {
    Read();
  } catch (...) {
    if (own) BestEffortRelease(*this);
    throw;
  }
  if (own) Release();
}

void TZDBAOTable::ExecuteInBatches(size_t BatchRows, const TZDBRowBatch& Consume) {
  const bool own = !FHeld;
  if (own) AcquireTables({this});
  try {
    Read(BatchRows, &Consume);
  } catch (...) {
    FResult.Rows.clear();
    FValues.Clear();
    if (own) BestEffortRelease(*this);
    throw;
  }
  if (own) Release();
}

namespace {

// The variant of a field of a record buffer, linked to the buffer's bytes.
void LinkField(TZDBVariant& Value, const TZDBFieldDef& Field, int32_t FieldNo,
               const uint8_t* Record) {
  if (IsNullFlagSet(Record, FieldNo))
    Value.Clear(bftUnknown);
  else
    Value.SetData(Record + Field.MemoryOffset(), Field.MemoryDataSize(), Field.BaseFieldType(),
                  false);
}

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
  const bool filtered = FFilter != nullptr;
  if (filtered) t->SetSQLFilter(std::move(FFilter), nullptr, nullptr);
  const int32_t width = FResult.Width() - (FWithRecordId ? 1 : 0);
  FResult.Rows.clear();
  FValues.Clear();
  // A table no index serves is read in stored order straight away: the cursor's search is
  // only asked which way it would go, not to find the first record (a walk of the table when
  // few records pass). -2: the cursor cannot tell now; its first step decides.
  const int32_t planned = filtered ? t->Handle()->PlanViewScan() : -1;
  if (planned == -1 && ReadStored(*t, BatchRows, Consume)) {
    FLoaded = true;
    return;
  }
  t->First();
  if (filtered) FUsedIndex = t->Handle()->LastSearchStats().ScanIndexID >= 0;
  if (planned == -2 && !FUsedIndex && ReadStored(*t, BatchRows, Consume)) {
    FLoaded = true;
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
  for (; !t->Eof(); t->Next()) {
    if (FReadLimit >= 0 && count >= FReadLimit) break;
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
        if (t->GetBlobData(f, blob) && !blob.empty())
          value.SetData(blob.data(), static_cast<int32_t>(blob.size()), type, false);
        else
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
    FResult.Rows.push_back(std::move(row));
    ++count;
    if (Consume != nullptr && FResult.Rows.size() >= BatchRows) hand_over();
  }
  if (Consume != nullptr && !FResult.Rows.empty()) hand_over();
  FLoaded = true;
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
  if (c == nullptr || c->TableData() == nullptr || c->IsIndexApplied() || FWithRecordId)
    return false;
  const TZDBFieldDefs& defs = c->FieldDefs();
  const int32_t width = FResult.Width();
  if (defs.Count() != width) return false;
  for (int32_t i = 0; i < width; ++i)
    if (!SameDefName(defs.GetFieldDef(i)->Name(),
                     FResult.Columns[static_cast<size_t>(i)].FieldName))
      return false;
  if (!FScanConditions.empty() && FScanBound == 0) {
    // The conditions read this table alone, so they bind to its columns; one that does not
    // leaves the filter to the cursor.
    FScanBound = -1;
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
      FScanBound = 1;
    } catch (const EZDBException&) {
      FScanFilter.reset();
    }
  }
  if (!FScanConditions.empty() && FScanBound != 1) return false;
  // BLOB slots hold references, not values: those columns go through the cursor.
  for (int32_t i = 0; i < width; ++i) {
    const bool read = FNeeded.empty() || FNeeded[static_cast<size_t>(i)] ||
                      std::find(FScanColumns.begin(), FScanColumns.end(), i) != FScanColumns.end();
    if (read && defs.GetFieldDef(i)->IsBlob()) return false;
  }
  return true;
}

void TZDBAOTable::WalkStored(TZDBTable& Table,
                             const std::function<TZDBWalkStep(const uint8_t*)>& Visit,
                             const std::function<void()>& AfterRun) {
  TZDBLocalCursor* c = Table.Handle();
  TZDBTableData* data = c->TableData();
  TZDBBaseRecordManager* records = data->RecordManager();
  // The records come a stored page at a time.
  TZDBPhysicalScan scan(records, c->SessionID(), true);
  // The in-process lock is held for a run of records at a time, never while the records are
  // handed on (a consumer may wait for another table's lock). A run ends only where the page
  // read ahead is used up, so that no record is handed out after the lock was given up
  // (another session could have changed it meanwhile): a run asked to end early visits the
  // rest of its page first.
  constexpr int kRun = 4096;
  bool more = true;
  while (more) {
    {
      TZDBTableLock lock(data);
      TZDBPageItemID id;
      bool end_run = false;
      for (int n = 0;; ++n) {
        if ((end_run || n >= kRun) && scan.PageDone()) break;
        const uint8_t* values = scan.Next(id);
        if (values == nullptr) {
          more = false;
          break;
        }
        const TZDBWalkStep step = Visit(values);
        if (step == TZDBWalkStep::EndRun) end_run = true;
        if (step == TZDBWalkStep::Stop) {
          more = false;
          break;
        }
      }
    }
    AfterRun();
  }
}

bool TZDBAOTable::ReadStored(TZDBTable& Table, size_t BatchRows, const TZDBRowBatch* Consume) {
  if (!StoredReadable(Table)) return false;
  const TZDBFieldDefs& defs = Table.Handle()->FieldDefs();
  const int32_t width = FResult.Width();
  std::vector<int32_t> read;
  std::vector<const TZDBFieldDef*> fields;
  for (int32_t i = 0; i < width; ++i) {
    fields.push_back(defs.GetFieldDef(i));
    if (FNeeded.empty() || FNeeded[static_cast<size_t>(i)]) read.push_back(i);
  }
  const size_t record_size = static_cast<size_t>(
      std::max(Table.Handle()->TableData()->RecordManager()->RecordBufferSize(), 1));
  // The filter reads the record where it lies; a passing record's bytes are copied once and
  // its row's values link to the copy.
  TZDBRowValues probe = FResult.NewRow();
  const std::unique_ptr<TZDBCompiledPredicate> compiled =
      FScanFilter ? CompileStoredFilter(FScanFilter.get(), FScanScope.get(), defs) : nullptr;
  int64_t count = 0;
  auto visit = [&](const uint8_t* record) {
    if (FReadLimit >= 0 && count >= FReadLimit) return TZDBWalkStep::Stop;
    if (compiled) {
      if (!compiled->Passes(record)) return TZDBWalkStep::Next;
    } else if (FScanFilter) {
      for (int32_t i : FScanColumns)
        LinkField(probe[i], *fields[static_cast<size_t>(i)], i, record);
      FScanScope->Row = probe.get();
      TZDBVariant& v = FScanFilter->GetDataValue();
      if (v.IsNull() || !v.AsBoolean()) return TZDBWalkStep::Next;
    }
    uint8_t* copy = FValues.Allocate(record_size);
    std::memcpy(copy, record, record_size);
    TZDBRowValues row = FResult.NewRow();
    for (int32_t i : read) LinkField(row[i], *fields[static_cast<size_t>(i)], i, copy);
    FResult.Rows.push_back(std::move(row));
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
  WalkStored(Table, visit, after_run);
  return true;
}

bool TZDBAOTable::ScanRecords(const std::function<bool(const TZDBFieldDefs&)>& Layout,
                              const TZDBRecordVisitor& Visit) {
  if (FLoaded || !FScanConditions.empty() || FWithRecordId) return false;
  const bool own = !FHeld;
  if (own) AcquireTables({this});
  try {
    TZDBTable& t = FTarget ? FTarget->Table() : *FTable;
    if (!StoredReadable(t) || !Layout(t.Handle()->FieldDefs())) {
      if (own) Release();
      return false;
    }
    WalkStored(
        t,
        [&](const uint8_t* r) {
          Visit(r);
          return TZDBWalkStep::Next;
        },
        [] {});
  } catch (...) {
    if (own) BestEffortRelease(*this);
    throw;
  }
  FLoaded = true;
  if (own) Release();
  return true;
}

void CollectTableOperators(TZDBAO* Root, std::vector<TZDBAOTable*>& Tables) {
  if (Root == nullptr) return;
  if (Root->FIsAOTable) Tables.push_back(static_cast<TZDBAOTable*>(Root));
  CollectTableOperators(Root->FLeftAO.get(), Tables);
  CollectTableOperators(Root->FRightAO.get(), Tables);
}

// --- Derived table -------------------------------------------------------------------------

TZDBAODerived::TZDBAODerived(std::unique_ptr<TZDBAO> Query, const std::string& Alias) {
  const int32_t visible = Query->VisibleCount();
  for (int32_t i = 0; i < visible; ++i) {
    TZDBColumnInfo c = Query->Columns()[static_cast<size_t>(i)];
    c.FieldName = c.Name;
    c.TableName.clear();
    c.TableAlias = Alias;
    FResult.Columns.push_back(std::move(c));
  }
  FLeftAO = std::move(Query);
}

void TZDBAODerived::Execute() {
  FLeftAO->Execute();
  FResult.Rows.clear();
  const int32_t width = FResult.Width();
  for (const TZDBRowValues& src : FLeftAO->FResult.Rows) {
    TZDBRowValues row = FResult.NewRow();
    CopyRowValues(row.get(), src.get(), width);
    FResult.Rows.push_back(std::move(row));
  }
}

// --- Join ----------------------------------------------------------------------------------

TZDBAOJoin::TZDBAOJoin(std::unique_ptr<TZDBAO> Left, std::unique_ptr<TZDBAO> Right,
                       TZDBJoinType JoinType, TZDBQueryScope* Outer)
    : FJoinType(JoinType) {
  FLeftWidth = Left->VisibleCount();
  FResult.Columns.assign(Left->Columns().begin(), Left->Columns().begin() + FLeftWidth);
  const int32_t rw = Right->VisibleCount();
  FResult.Columns.insert(FResult.Columns.end(), Right->Columns().begin(),
                         Right->Columns().begin() + rw);
  FScope = std::make_unique<TZDBQueryScope>(Outer, FResult.Columns);
  FLeftAO = std::move(Left);
  FRightAO = std::move(Right);
}

void TZDBAOJoin::Execute() {
  FLeftAO->Execute();
  FRightAO->Execute();
  FResult.Rows.clear();
  const auto& lrows = FLeftAO->FResult.Rows;
  const auto& rrows = FRightAO->FResult.Rows;
  const int32_t lw = FLeftWidth, rw = FResult.Width() - FLeftWidth;
  std::vector<int32_t> lk, rk;
  for (const auto& k : FKeys) {
    lk.push_back(k.first);
    rk.push_back(k.second);
  }
  // The right input ordered on its key; rows with a NULL key never find a partner.
  std::vector<size_t> order;
  for (size_t i = 0; i < rrows.size(); ++i) {
    bool null_key = false;
    for (int32_t c : rk) null_key = null_key || rrows[i][c].IsNull();
    if (!null_key) order.push_back(i);
  }
  // Byte keys for both inputs where the key columns allow them: built once per row, the right
  // ones sorted, each left key looked up by binary search.
  TZDBSelectRowKeys right_keys, left_keys;
  std::vector<std::string_view> sorted_keys;
  std::unordered_map<std::string_view, std::pair<size_t, size_t>> ranges;
  bool use_keys = false;
  if (!rk.empty()) {
    std::vector<const TZDBVariant*> rptrs;
    rptrs.reserve(order.size());
    for (size_t i : order) rptrs.push_back(rrows[i].get());
    const std::vector<const TZDBVariant*> lptrs = RowPointers(lrows);
    right_keys.Learn(rptrs, rk);
    right_keys.Learn(lptrs, lk);
    use_keys = right_keys.Usable();
    if (use_keys) {
      right_keys.Encode(rptrs, rk, {});
      left_keys = right_keys;
      left_keys.Encode(lptrs, lk, {});
      std::vector<uint32_t> perm(order.size());
      std::iota(perm.begin(), perm.end(), 0u);
      std::stable_sort(perm.begin(), perm.end(), [&](uint32_t a, uint32_t b) {
        return right_keys.Key(a) < right_keys.Key(b);
      });
      std::vector<size_t> sorted;
      sorted.reserve(perm.size());
      sorted_keys.reserve(perm.size());
      for (uint32_t p : perm) {
        sorted.push_back(order[p]);
        sorted_keys.push_back(right_keys.Key(p));
      }
      order = std::move(sorted);
      // Each key's run of right rows, found by hashing the left key.
      ranges.reserve(sorted_keys.size());
      for (size_t i = 0; i < sorted_keys.size();) {
        size_t j = i + 1;
        while (j < sorted_keys.size() && sorted_keys[j] == sorted_keys[i]) ++j;
        ranges.emplace(sorted_keys[i], std::make_pair(i, j));
        i = j;
      }
    } else {
      SortIndexes(order, rrows, rk, {});
    }
  }
  std::vector<bool> right_matched(rrows.size(), false);
  TZDBRowValues pair = FResult.NewRow();
  // Output values link to the inputs' rows, which live as long as this operator's rows do.
  auto emit = [&](const TZDBVariant* l, const TZDBVariant* r) {
    TZDBRowValues row = FResult.NewRow();
    for (int32_t i = 0; i < lw; ++i)
      if (l) row[i].Assign(l[i], false);
    for (int32_t i = 0; i < rw; ++i)
      if (r) row[lw + i].Assign(r[i], false);
    FResult.Rows.push_back(std::move(row));
  };
  // Whether the pair meets the remainder of the ON condition.
  auto accepts = [&](const TZDBVariant* l, const TZDBVariant* r) {
    if (!FRemainder) return true;
    for (int32_t i = 0; i < lw; ++i) pair[i].Assign(l[i], false);
    for (int32_t i = 0; i < rw; ++i) pair[lw + i].Assign(r[i], false);
    FScope->Row = pair.get();
    TZDBVariant& v = FRemainder->GetDataValue();
    return !v.IsNull() && v.AsBoolean();
  };
  const bool left_outer = FJoinType == ajtLeftOuter || FJoinType == ajtFullOuter;
  const bool right_outer = FJoinType == ajtRightOuter || FJoinType == ajtFullOuter;
  for (size_t li = 0; li < lrows.size(); ++li) {
    const TZDBRowValues& l = lrows[li];
    bool matched = false;
    size_t from = 0, to = order.size();
    if (!lk.empty()) {
      bool null_key = false;
      for (int32_t c : lk) null_key = null_key || l[c].IsNull();
      if (null_key) {
        from = to = 0;
      } else if (use_keys) {
        const auto it = ranges.find(left_keys.Key(li));
        if (it == ranges.end()) {
          from = to = 0;
        } else {
          from = it->second.first;
          to = it->second.second;
        }
      } else {
        from = static_cast<size_t>(
            std::lower_bound(
                order.begin(), order.end(), 0,
                [&](size_t r, int) { return CompareOn(rrows[r].get(), l.get(), rk, lk) < 0; }) -
            order.begin());
        to = from;
        while (to < order.size() && CompareOn(rrows[order[to]].get(), l.get(), rk, lk) == 0) ++to;
      }
    }
    for (size_t i = from; i < to; ++i) {
      const size_t r = lk.empty() && rk.empty() ? i : order[i];
      if (!accepts(l.get(), rrows[r].get())) continue;
      matched = true;
      right_matched[r] = true;
      emit(l.get(), rrows[r].get());
    }
    if (!matched && left_outer) emit(l.get(), nullptr);
  }
  if (right_outer)
    for (size_t r = 0; r < rrows.size(); ++r)
      if (!right_matched[r]) emit(nullptr, rrows[r].get());
  FScope->Row = nullptr;
}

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

// --- Table expression ----------------------------------------------------------------------

TZDBAOTableExpr::TZDBAOTableExpr(std::unique_ptr<TZDBAO> Source, TZDBQueryScope* Outer) {
  FScope = std::make_unique<TZDBQueryScope>(
      Outer, std::vector<TZDBColumnInfo>(Source->Columns().begin(),
                                         Source->Columns().begin() + Source->VisibleCount()));
  FLeftAO = std::move(Source);
}

void TZDBAOTableExpr::AddOutput(TZDBColumnInfo Column, std::unique_ptr<TZDBExprNode> Expr) {
  auto* column = dynamic_cast<TZDBExprNodeColumn*>(Expr.get());
  FDirect.push_back(column != nullptr && column->Scope() == FScope.get() ? column->Index() : -1);
  FResult.Columns.push_back(std::move(Column));
  FOutputs.push_back(std::move(Expr));
}

void TZDBAOTableExpr::Execute() {
  FLeftAO->Execute();
  FResult.Rows.clear();
  FValues.Clear();
  Consume(FLeftAO->FResult.Rows);
}

void TZDBAOTableExpr::ExecuteInBatches(size_t BatchRows, const TZDBRowBatch& Hand) {
  FResult.Rows.clear();
  try {
    FLeftAO->ExecuteInBatches(BatchRows, [&](const std::vector<TZDBRowValues>& Source) {
      Consume(Source);
      Hand(FResult.Rows);
      FResult.Rows.clear();
      FValues.Clear();
    });
  } catch (...) {
    FResult.Rows.clear();
    FValues.Clear();
    throw;
  }
}

void TZDBAOTableExpr::Consume(const std::vector<TZDBRowValues>& Source) {
  const int32_t n = FResult.Width();
  for (const TZDBRowValues& src : Source) {
    FScope->Row = src.get();
    if (FFilter) {
      TZDBVariant& v = FFilter->GetDataValue();
      if (v.IsNull() || !v.AsBoolean()) continue;
    }
    TZDBRowValues row = FResult.NewRow();
    for (int32_t i = 0; i < n; ++i) {
      const int32_t direct = FDirect[static_cast<size_t>(i)];
      if (direct >= 0)
        row[i].Assign(src[direct], false);
      else
        FValues.Store(row[i], FOutputs[static_cast<size_t>(i)]->GetDataValue());
    }
    FResult.Rows.push_back(std::move(row));
  }
  FScope->Row = nullptr;
}

// --- Grouping ------------------------------------------------------------------------------

TZDBAOGroupBy::TZDBAOGroupBy(std::unique_ptr<TZDBAO> Source, TZDBQueryScope* Outer) {
  FScope = std::make_unique<TZDBQueryScope>(
      Outer, std::vector<TZDBColumnInfo>(Source->Columns().begin(),
                                         Source->Columns().begin() + Source->VisibleCount()));
  FLeftAO = std::move(Source);
}

void TZDBAOGroupBy::AddOutput(TZDBColumnInfo Column, std::unique_ptr<TZDBExprNode> Expr) {
  FResult.Columns.push_back(std::move(Column));
  FOutputs.push_back(std::move(Expr));
}

void TZDBAOGroupBy::Execute() {
  // One group over the whole input of a top-level block (run once per statement) folds the
  // rows in as they stream by: nothing of the input is kept.
  if (FGroupFields.empty() && FScope->Parent() == nullptr && FLeftAO->CanStream()) {
    ExecuteStreamed();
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
  const int32_t n = FResult.Width();
  auto finish_group = [&](const TZDBVariant* representative) {
    FScope->Row = representative;
    if (FHaving) {
      TZDBVariant& v = FHaving->GetDataValue();
      if (v.IsNull() || !v.AsBoolean()) return;
    }
    TZDBRowValues row = FResult.NewRow();
    for (int32_t i = 0; i < n; ++i)
      row[i].Assign(FOutputs[static_cast<size_t>(i)]->GetDataValue(), true);
    FResult.Rows.push_back(std::move(row));
  };
  auto init = [&] {
    for (auto& e : FOutputs) e->Init();
    if (FHaving) FHaving->Init();
  };
  auto accumulate = [&](const TZDBVariant* r) {
    FScope->Row = r;
    for (auto& e : FOutputs) e->Accumulate();
    if (FHaving) FHaving->Accumulate();
  };
  if (FGroupFields.empty()) {
    init();
    if (FCountAllOnly && !FFilter) {
      for (auto& e : FOutputs) e->SetCountAll(static_cast<int64_t>(src.size()));
      if (FHaving) FHaving->SetCountAll(static_cast<int64_t>(src.size()));
    } else {
      for (size_t r : rows) accumulate(src[r].get());
    }
    finish_group(rows.empty() ? empty_row.get() : src[rows.front()].get());
  } else {
    size_t i = 0;
    while (i < rows.size()) {
      size_t j = i;
      init();
      while (j < rows.size() &&
             CompareOn(src[rows[i]].get(), src[rows[j]].get(), FGroupFields, FGroupFields) == 0) {
        accumulate(src[rows[j]].get());
        ++j;
      }
      finish_group(src[rows[i]].get());
      i = j;
    }
  }
  FScope->Row = nullptr;
}

void TZDBAOGroupBy::ExecuteStreamed() {
  FResult.Rows.clear();
  for (auto& e : FOutputs) e->Init();
  if (FHaving) FHaving->Init();
  // The first row that passes stands for the group in non-aggregate outputs; a row of NULLs
  // when none passes.
  TZDBRowValues first(new TZDBVariant[FScope->Columns().size()]);
  const int32_t width = static_cast<int32_t>(FScope->Columns().size());
  bool any = false;
  // Aggregates of a whole stored table that read no row value outside them are folded
  // straight from the records.
  bool folded = false;
  if (FLeftAO->FIsAOTable && !FFilter) {
    std::vector<const TZDBExprNode*> exprs{FHaving.get()};
    for (const auto& e : FOutputs) exprs.push_back(e.get());
    TZDBAOTableTotals totals;
    folded = totals.Plan(exprs, FScope.get()) && totals.Run(static_cast<TZDBAOTable&>(*FLeftAO));
  }
  if (!folded)
    FLeftAO->ExecuteInBatches(4096, [&](const std::vector<TZDBRowValues>& rows) {
      for (const TZDBRowValues& r : rows) {
        FScope->Row = r.get();
        if (FFilter) {
          TZDBVariant& v = FFilter->GetDataValue();
          if (v.IsNull() || !v.AsBoolean()) continue;
        }
        if (!any) CopyRowValues(first.get(), r.get(), width);
        any = true;
        for (auto& e : FOutputs) e->Accumulate();
        if (FHaving) FHaving->Accumulate();
      }
      FScope->Row = nullptr;
    });
  FScope->Row = first.get();
  if (FHaving) {
    TZDBVariant& v = FHaving->GetDataValue();
    if (v.IsNull() || !v.AsBoolean()) {
      FScope->Row = nullptr;
      return;
    }
  }
  TZDBRowValues row = FResult.NewRow();
  for (int32_t i = 0; i < FResult.Width(); ++i)
    row[i].Assign(FOutputs[static_cast<size_t>(i)]->GetDataValue(), true);
  FResult.Rows.push_back(std::move(row));
  FScope->Row = nullptr;
}

// --- DISTINCT, ORDER BY, TOP -----------------------------------------------------------------

TZDBAOSQLTopRowCount::TZDBAOSQLTopRowCount(std::unique_ptr<TZDBAO> Child, int32_t VisibleCount) {
  FResult.Columns = Child->Columns();
  FVisibleCount = VisibleCount;
  FLeftAO = std::move(Child);
}

bool TZDBAOSQLTopRowCount::CanStream() const {
  if (!FLeftAO->CanStream()) return false;
  // A column whose keys are known to be usable before any row is seen.
  auto keyed = [&](int32_t No) {
    const TZDBColumnInfo& c = Columns()[static_cast<size_t>(No)];
    return !c.TableName.empty() && !c.FieldName.empty() && c.Type != aftUnknown &&
           TZDBSelectRowKeys::HasByteForm(AdvancedToBaseFieldType(c.Type));
  };
  if (!FOrder.empty()) {
    // TOP over ORDER BY keeps only the best rows seen so far; ORDER BY alone sorts them all,
    // streamed when the input may outgrow the memory bound (otherwise sorting the
    // materialised input in place copies less).
    if (FDistinct || (FTopRowCount < 0 && FFirstRowNo > 1)) return false;
    if (FTopRowCount < 0) {
      const int64_t estimate = FLeftAO->EstimatedBytes();
      if (estimate >= 0 && static_cast<uint64_t>(estimate) <= MemoryBound()) return false;
    }
    for (const TZDBSortKey& k : FOrder)
      if (!keyed(k.ColumnNo)) return false;
    return true;
  }
  if (FTopRowCount >= 0 || FFirstRowNo > 1) return false;
  if (!FDistinct) return true;
  for (int32_t i = 0; i < VisibleCount(); ++i)
    if (!keyed(i)) return false;
  return true;
}

void TZDBAOSQLTopRowCount::ExecuteTopInBatches(size_t BatchRows, const TZDBRowBatch& Consume) {
  const size_t skip = FFirstRowNo > 1 ? static_cast<size_t>(FFirstRowNo - 1) : 0;
  const size_t keep = skip + static_cast<size_t>(FTopRowCount);
  std::vector<int32_t> cols;
  std::vector<bool> desc;
  for (const TZDBSortKey& k : FOrder) {
    cols.push_back(k.ColumnNo);
    desc.push_back(k.Descending);
  }
  // The best rows so far as a max-heap on (key, arrival): a later row with an equal key
  // never displaces an earlier one, so ties keep their input order.
  struct TKept {
    std::string Key;
    uint64_t Seq;
    TZDBRowValues Row;
  };
  auto before = [](const TKept& A, const TKept& B) {
    return A.Key != B.Key ? A.Key < B.Key : A.Seq < B.Seq;
  };
  std::vector<TKept> kept;
  uint64_t seq = 0;
  const int32_t width = FResult.Width();
  TZDBSelectRowKeys keys;
  FLeftAO->ExecuteInBatches(BatchRows, [&](const std::vector<TZDBRowValues>& Rows) {
    const std::vector<const TZDBVariant*> rows = RowPointers(Rows);
    keys.Learn(rows, cols);
    if (!keys.Usable()) throw EZDBException(10340, "Cannot compare values: %s", {"no key"});
    keys.Encode(rows, cols, desc);
    for (size_t i = 0; i < Rows.size(); ++i, ++seq) {
      if (keep == 0) return;
      const std::string_view key = keys.Key(i);
      if (kept.size() == keep) {
        if (!(key < std::string_view(kept.front().Key))) continue;
        std::pop_heap(kept.begin(), kept.end(), before);
        kept.pop_back();
      }
      TKept k{std::string(key), seq, FResult.NewRow()};
      CopyRowValues(k.Row.get(), Rows[i].get(), width);
      kept.push_back(std::move(k));
      std::push_heap(kept.begin(), kept.end(), before);
    }
  });
  std::sort_heap(kept.begin(), kept.end(), before);
  std::vector<TZDBRowValues> out;
  for (size_t i = skip; i < kept.size(); ++i) out.push_back(std::move(kept[i].Row));
  if (!out.empty()) Consume(out);
}

namespace {
std::atomic<size_t> g_sort_memory_bound{size_t{32} << 20};
}  // namespace

void TZDBAOSQLTopRowCount::SetMemoryBound(size_t Bytes) { g_sort_memory_bound = Bytes; }
size_t TZDBAOSQLTopRowCount::MemoryBound() { return g_sort_memory_bound; }

void TZDBAOSQLTopRowCount::ExecuteSortInBatches(size_t BatchRows, const TZDBRowBatch& Consume) {
  std::vector<int32_t> cols;
  std::vector<bool> desc;
  for (const TZDBSortKey& k : FOrder) {
    cols.push_back(k.ColumnNo);
    desc.push_back(k.Descending);
  }
  const int32_t width = FResult.Width();
  const size_t bound = MemoryBound();
  // The run being gathered: rows taken from the batches (their values' bytes copied into the
  // arena), their keys end to end in one buffer, and its size.
  std::vector<TZDBRowValues> rows;
  std::string key_bytes;
  std::vector<size_t> key_ends;
  TZDBValueArena values;
  size_t bytes = 0;
  TZDBAOSortRuns runs(width);
  auto key = [&](size_t i) {
    const size_t from = i == 0 ? 0 : key_ends[i - 1];
    return std::string_view(key_bytes).substr(from, key_ends[i] - from);
  };
  auto sorted_order = [&] {
    // The first eight key bytes as a big-endian number decide most comparisons; the rest of
    // the key, then the arrival order (ties keep it), decide the others.
    struct TEntry {
      uint64_t Prefix;
      size_t Index;
    };
    std::vector<TEntry> entries(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      const std::string_view k = key(i);
      uint64_t p = 0;
      for (size_t b = 0; b < 8; ++b)
        p = (p << 8) | (b < k.size() ? static_cast<uint8_t>(k[b]) : 0u);
      entries[i] = {p, i};
    }
    std::sort(entries.begin(), entries.end(), [&](const TEntry& a, const TEntry& b) {
      if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
      const int c = key(a.Index).compare(key(b.Index));
      return c != 0 ? c < 0 : a.Index < b.Index;
    });
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < entries.size(); ++i) order[i] = entries[i].Index;
    return order;
  };
  auto spill = [&] {
    std::vector<std::string> keys;
    keys.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) keys.emplace_back(key(i));
    runs.WriteRun(keys, rows, sorted_order());
    rows.clear();
    key_bytes.clear();
    key_ends.clear();
    values.Clear();
    bytes = 0;
  };
  TZDBSelectRowKeys encoder;
  FLeftAO->ExecuteInBatches(BatchRows, [&](std::vector<TZDBRowValues>& Batch) {
    const std::vector<const TZDBVariant*> ptrs = RowPointers(Batch);
    encoder.Learn(ptrs, cols);
    if (!encoder.Usable()) throw EZDBException(10340, "Cannot compare values: %s", {"no key"});
    encoder.Encode(ptrs, cols, desc);
    for (size_t i = 0; i < Batch.size(); ++i) {
      TZDBRowValues row = std::move(Batch[i]);
      bytes += sizeof(TZDBVariant) * static_cast<size_t>(width) + 32;
      for (int32_t c = 0; c < width; ++c) {
        values.Store(row[c], row[c]);
        bytes += static_cast<size_t>(std::max(row[c].DataSize(), 0));
      }
      const std::string_view k = encoder.Key(i);
      key_bytes.append(k);
      key_ends.push_back(key_bytes.size());
      bytes += k.size() + sizeof(size_t);
      rows.push_back(std::move(row));
    }
    if (bytes > bound) spill();
  });
  if (runs.RunCount() == 0) {
    const std::vector<size_t> order = sorted_order();
    std::vector<TZDBRowValues> out;
    for (size_t i : order) {
      out.push_back(std::move(rows[i]));
      if (out.size() >= BatchRows) {
        Consume(out);
        out.clear();
      }
    }
    if (!out.empty()) Consume(out);
    return;
  }
  if (!rows.empty()) spill();
  runs.Merge(BatchRows, Consume);
}

void TZDBAOSQLTopRowCount::ExecuteInBatches(size_t BatchRows, const TZDBRowBatch& Consume) {
  if (!FOrder.empty()) {
    if (FTopRowCount < 0)
      ExecuteSortInBatches(BatchRows, Consume);
    else
      ExecuteTopInBatches(BatchRows, Consume);
    return;
  }
  if (!FDistinct) {
    FLeftAO->ExecuteInBatches(BatchRows, Consume);
    return;
  }
  std::vector<int32_t> cols(static_cast<size_t>(VisibleCount()));
  std::iota(cols.begin(), cols.end(), 0);
  std::unordered_set<std::string> seen;
  TZDBSelectRowKeys keys;
  FLeftAO->ExecuteInBatches(BatchRows, [&](const std::vector<TZDBRowValues>& Rows) {
    const std::vector<const TZDBVariant*> rows = RowPointers(Rows);
    keys.Learn(rows, cols);
    if (!keys.Usable()) throw EZDBException(10340, "Cannot compare values: %s", {"no key"});
    keys.Encode(rows, cols, {});
    std::vector<TZDBRowValues> fresh;
    for (size_t i = 0; i < Rows.size(); ++i) {
      if (!seen.emplace(keys.Key(i)).second) continue;
      TZDBRowValues row = FResult.NewRow();
      for (int32_t c : cols) row[c].Assign(Rows[i][c], false);
      fresh.push_back(std::move(row));
    }
    if (!fresh.empty()) Consume(fresh);
  });
}

void TZDBAOSQLTopRowCount::Execute() {
  FLeftAO->Execute();
  std::vector<TZDBRowValues> rows = std::move(FLeftAO->FResult.Rows);
  FLeftAO->FResult.Rows.clear();
  if (FDistinct) {
    std::vector<int32_t> cols(static_cast<size_t>(FVisibleCount));
    std::iota(cols.begin(), cols.end(), 0);
    KeepRows(rows, FirstOfEach(rows, cols));
  }
  if (!FOrder.empty()) {
    std::vector<int32_t> cols;
    std::vector<bool> desc;
    for (const TZDBSortKey& k : FOrder) {
      cols.push_back(k.ColumnNo);
      desc.push_back(k.Descending);
    }
    std::vector<size_t> order(rows.size());
    std::iota(order.begin(), order.end(), 0);
    SortIndexes(order, rows, cols, desc);
    std::vector<TZDBRowValues> sorted;
    sorted.reserve(rows.size());
    for (size_t i : order) sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
  }
  const int64_t first = FFirstRowNo > 1 ? FFirstRowNo - 1 : 0;
  const int64_t count = FTopRowCount;
  FResult.Rows.clear();
  for (int64_t i = first; i < static_cast<int64_t>(rows.size()); ++i) {
    if (count >= 0 && static_cast<int64_t>(FResult.Rows.size()) >= count) break;
    FResult.Rows.push_back(std::move(rows[static_cast<size_t>(i)]));
  }
}

}  // namespace veltra
