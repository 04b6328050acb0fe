#include "engine/query/ao_table.h"

#include <algorithm>

#include "engine/components/database.h"
#include "engine/components/kept_tables.h"
#include "engine/components/table.h"
#include "engine/core/recursive_lock.h"
#include "engine/core/scope_guard.h"
#include "engine/core/zdb_exception.h"
#include "engine/local/local_cursor.h"
#include "engine/local/local_table_reader.h"
#include "engine/query/ao_table_hold.h"
#include "engine/query/sql_table_cache.h"
#include "engine/query/subquery_node.h"
#include "engine/query/sql_table_ref.h"
#include "engine/tables/database_data.h"
#include "engine/tables/memory_database.h"
#include "engine/tables/table_data.h"
#include "platform/os/env.h"

namespace veltra {

namespace {

// Releases a table's lock where an error of its own is already on its way: that error is the
// one reported, and a lock that cannot be released goes with the session at the latest.
void ReleaseAfterFailure(TZDBAOTable& Table) {
  BestEffort([&] { Table.Release(); });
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
  if (Bookmark.size() > 7)
    throw EZDBException(10516, "Invalid bookmark size = %d",
                        {static_cast<int32_t>(Bookmark.size())});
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
      FTarget->Prepare(Query, target, kQueryDatabasePrefix);
    } catch (const std::exception& e) {
      throw EZDBException(10303, "Error on opening table \"%s\" (InMemory = %d) in SQL query: %s",
                          {FTableName, 0, std::string(e.what())});
    }
  } else {
    LCache = TZDBSQLTableCache::For(&Query);
    FTable = NewTable();
  }
  // The table stays open from here to the end of the read (Release): opened once a statement.
  TZDBTable& opened = OpenTable();
  FResult.Columns = TableColumns(opened, Ref.Pseudonym);
  if (TZDBLocalCursor* c = opened.Handle(); c != nullptr && c->TableData() != nullptr) {
    FEstimatedRows = opened.RecordCount();
    FEstimatedBytes = FEstimatedRows * static_cast<int64_t>(TZDBLocalTableReader(*c).RecordSize());
  }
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
  // A destructor cannot raise; a table that fails to close goes with its session.
  if (LHold != nullptr) {
    LHold->Forget(this);
    BestEffort([&] { Release(); });
  }
  BestEffort([&] { CloseTable(); });
}

std::string TZDBAOTable::DatabaseName() const {
  if (FInMemory) return kMemoryDatabaseName;
  return LQuery->Database != nullptr ? LQuery->Database->DatabaseName() : std::string();
}

std::unique_ptr<TZDBTable> TZDBAOTable::NewTable() {
  const std::string database = DatabaseName();
  const std::string session =
      LQuery->Database != nullptr ? LQuery->Database->SessionName() : std::string();
  if (LCache != nullptr && !database.empty())
    if (std::unique_ptr<TZDBTable> kept = LCache->Take(database, FTableName, true)) return kept;
  if (!FInMemory && !database.empty())
    if (std::unique_ptr<TZDBTable> kept =
            TZDBKeptTables::Take(session, database, FTableName, true))
      return kept;
  auto t = std::make_unique<TZDBTable>();
  if (LQuery->Database != nullptr) t->SetSessionName(session);
  t->SetDatabaseName(database);
  t->SetTableName(FTableName);
  return t;
}

TZDBTable& TZDBAOTable::OpenTable() {
  if (!FTarget && !FTable) FTable = NewTable();
  TZDBTable& t = FTarget ? FTarget->Table() : *FTable;
  if (!t.Active()) {
    try {
      t.SetReadOnly(true);
      t.Open();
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
  }
  TZDBLocalCursor* cursor = t.Handle();
  LDatabaseLock = cursor != nullptr && cursor->DatabaseData() != nullptr
                      ? &cursor->DatabaseData()->CSect()
                      : nullptr;
  return t;
}

void TZDBAOTable::CloseTable() {
  // A bound filter is set again on the next bound read.
  FBoundFilter = false;
  FPlaceholders.clear();
  FKeySetFilter = false;
  LKeyPlaceholder = nullptr;
  if (FTarget) {
    FTarget->Table().Close();
    FIndexOrdered = false;
    return;
  }
  if (!FTable) return;
  // The filter of this read is this operator's alone: a table kept for the next statement
  // goes back without it.
  if (FFiltered && FTable->Active()) FTable->SetSQLFilter(nullptr);
  FFiltered = false;
  if (FIndexOrdered && FTable->Active()) FTable->SetIndexName("");
  FIndexOrdered = false;
  if (LCache != nullptr && FTable->Active())
    LCache->Keep(std::move(FTable));
  else if (FTable->Active() && TZDBKeptTables::Keepable(*FTable))
    TZDBKeptTables::Keep(std::move(FTable));
  else
    FTable->Close();
  FTable.reset();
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
  {
    // The locking error is the one reported.
    TFailureGuard close([&] { BestEffort([&] { CloseTable(); }); });
    FLocked = t.Handle()->LockTable(ltS, 1, 0, false, &FWait);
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
    {
      TFailureGuard release([&] {
        for (size_t i = 0; i < taken; ++i) ReleaseAfterFailure(*Tables[i]);
      });
      for (; taken < Tables.size(); ++taken) {
        if (Tables[taken]->TryAcquire()) continue;
        all = false;
        break;
      }
    }
    if (all) return;
    lock = Tables[taken]->DatabaseLock();
    // Partial locks are given back before waiting, so that two statements never wait for
    // each other's tables.
    for (size_t i = 0; i < taken; ++i) ReleaseAfterFailure(*Tables[i]);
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
  {
    TFailureGuard release([&] {
      if (own) ReleaseAfterFailure(*this);
    });
    Read();
  }
  if (own) Release();
}

void TZDBAOTable::ExecuteInBatches(size_t BatchRows, const TZDBRowBatch& Consume) {
  const bool own = !FHeld;
  if (own) AcquireTables({this});
  {
    TFailureGuard release([&] {
      FResult.Rows.clear();
      FValues.Clear();
      if (own) ReleaseAfterFailure(*this);
    });
    Read(BatchRows, &Consume);
  }
  if (own) Release();
}

bool TZDBAOTable::ScanRecords(const std::function<bool(const TZDBFieldDefs&)>& Layout,
                              const TZDBRecordVisitor& Visit) {
  if (FLoaded || !FScanConditions.empty() || FWithRecordId) return false;
  const bool own = !FHeld;
  if (own) AcquireTables({this});
  {
    TFailureGuard release([&] {
      if (own) ReleaseAfterFailure(*this);
    });
    TZDBTable& t = FTarget ? FTarget->Table() : *FTable;
    if (!StoredReadable(t) || !Layout(t.Handle()->FieldDefs())) {
      if (own) Release();
      return false;
    }
    TZDBLocalTableReader(*t.Handle())
        .WalkStored(
            [&](const uint8_t* r) {
              Visit(r);
              return TZDBWalkStep::Next;
            },
            [] {});
  }
  FLoaded = true;
  if (own) Release();
  return true;
}

void TZDBAOTable::ConditionRoots(std::vector<TZDBExprNode*>& Out) const {
  for (const auto& c : FScanConditions) Out.push_back(c.get());
  if (FFilter && !FFilter->IsEmpty()) Out.push_back(FFilter->Root());
}

void TZDBAOTable::ReadyToRerun() {
  FLoaded = false;
  FResult.Rows.clear();
  FValues.Clear();
  // The last read handed its filter to the table, which dropped it when the table went back;
  // the filter bound for a read in stored order holds the last run's values.
  if (!FScanConditions.empty()) FFilter = FilterFromConditions(false);
  FScanFilter.reset();
  FScanScope.reset();
  FScanColumns.clear();
  FScanBound = TZDBScanBinding::NotTried;
}

void CollectTableOperators(TZDBAO* Root, std::vector<TZDBAOTable*>& Tables) {
  if (Root == nullptr) return;
  if (TZDBAOTable* table = Root->AsTable()) Tables.push_back(table);
  CollectTableOperators(Root->FLeftAO.get(), Tables);
  CollectTableOperators(Root->FRightAO.get(), Tables);
}

}  // namespace veltra
