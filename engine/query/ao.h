// TZDBAO: one operator of a query plan. An operator knows its columns once it is built and
// produces its rows when executed (Execute fills FResult.Rows afresh; operators over stored
// tables read them once and keep them, since what they read does not depend on any outer
// row). A chain that only reads and filters one table can instead hand its rows over a batch
// at a time (CanStream, ExecuteInBatches) and keep none. Values read from tables live in
// arena blocks of their operator; a join's and a table expression's plain columns link to
// their input's values, which live as long as the tree. Sorting, grouping, DISTINCT, joins
// and set operations compare rows by byte keys built once per row (TZDBSelectRowKeys), or by
// their values where a column has no byte form. Children are owned. The operators:
//  - TZDBAOTable: one stored (or in-memory) table, read through a table component whose SQL
//    filter takes the conditions on that table alone, so the cursor's restricted search can
//    use an index; 10303 when the table cannot be opened. It reads under the table's shared
//    lock (ltS), taken with retries (kLockTries attempts kLockDelayMS apart and no longer
//    than kStatementLockWaitMS in all, in turn with the other sessions waiting for the table,
//    the database's in-process lock released while sleeping; 20225 "Table is locked" when
//    never granted) and
//    released after the read (20227 when that fails). The statement takes the locks of all
//    its tables before executing (Acquire) and releases them afterwards (Release); a table
//    read by a subquery plan alone locks itself around its read.
//  - TZDBAODerived: a derived table: the rows of a subquery under the reference's alias.
//  - TZDBAOJoin: inner, outer (left, right, full) and cross joins on key equalities plus an
//    ON remainder evaluated for every candidate pair; columns are the left input's followed by
//    the right input's.
//  - TZDBAOUnion: UNION, INTERSECT and EXCEPT with ALL and CORRESPONDING.
//  - TZDBAOTableExpr: a SELECT block's WHERE remainder and select list over its source.
//  - TZDBAOGroupBy: grouping with aggregates and HAVING.
//  - TZDBAOSQLTopRowCount: DISTINCT, ORDER BY and TOP over its child, dropping the sort-only
//    columns at the end.
// Used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/query/query_scope.h"
#include "engine/query/select_items.h"
#include "engine/query/sql_command.h"
#include "engine/storage/table_lock_wait.h"

namespace veltra {

class TZDBFieldDefs;
class TZDBRecursiveLock;
class TZDBTable;
class TZDBSQLTargetTable;

// The name of the column a table read WithRecordId adds after its fields: a 64-bit integer
// that stands for the record's bookmark (AORecordIdToBookmark turns it back). No name a user
// can write without brackets looks like it.
inline constexpr const char* kAORecordIdColumn = "{RECORD ID}";
int64_t AOBookmarkToRecordId(const std::vector<uint8_t>& Bookmark);
std::vector<uint8_t> AORecordIdToBookmark(int64_t RecordId);

class TZDBAO {
 public:
  TZDBAO() = default;
  virtual ~TZDBAO();
  TZDBAO(const TZDBAO&) = delete;
  TZDBAO& operator=(const TZDBAO&) = delete;

  virtual void Execute() = 0;
  // Rows handed over a batch at a time (the batch is valid during the call only; a consumer
  // may take rows out of it, but their values link to bytes that go with the batch).
  using TZDBRowBatch = std::function<void(std::vector<TZDBRowValues>&)>;
  // Whether ExecuteInBatches can run this subtree holding only a batch of rows at a time.
  virtual bool CanStream() const { return false; }
  // Runs the subtree handing its rows to Consume in batches of about BatchRows rows; the
  // operator keeps no rows afterwards. Only where CanStream.
  virtual void ExecuteInBatches(size_t BatchRows, const TZDBRowBatch& Consume);
  // About how many bytes the rows of this subtree take as read from their tables (from the
  // record counts when the tree was built); -1 when unknown.
  virtual int64_t EstimatedBytes() const { return FLeftAO ? FLeftAO->EstimatedBytes() : -1; }
  const std::vector<TZDBColumnInfo>& Columns() const { return FResult.Columns; }
  // The number of leading columns that are the result's (the others only sort it).
  int32_t VisibleCount() const { return FVisibleCount >= 0 ? FVisibleCount : FResult.Width(); }
  int64_t RecordCount() const { return static_cast<int64_t>(FResult.Rows.size()); }

  TZDBRowSet FResult;
  std::unique_ptr<TZDBAO> FLeftAO;
  std::unique_ptr<TZDBAO> FRightAO;
  int32_t FVisibleCount = -1;
  bool FIsAOTable = false;
};

class TZDBAOTable : public TZDBAO {
 public:
  // The shared lock of a table is waited for as long as any statement lock (sql_command.h).
  static constexpr int32_t kLockDelayMS = 100;
  static constexpr int32_t kLockTries = kStatementLockWaitMS / kLockDelayMS;

  // Opens the table to learn its columns (closed again at once).
  TZDBAOTable(const TZDBTableReference& Ref, TZDBSQLQueryContext& Query);
  ~TZDBAOTable() override;
  void Execute() override;
  // Hands a condition on this table alone to the table's SQL filter (ANDed with earlier ones).
  void AddFilter(std::unique_ptr<TZDBExprNode> Condition);
  bool HasFilter() const { return FFilter != nullptr; }
  const std::string& TableName() const { return FTableName; }
  // A limit on the rows read (-1: all), usable when nothing after the table drops rows.
  void SetReadLimit(int64_t Limit) { FReadLimit = Limit; }
  // Whether the last read used an index of the table to find its rows.
  bool UsedIndex() const { return FUsedIndex; }
  // Only the marked columns are read (the others stay NULL); empty: all.
  void SetNeededColumns(std::vector<bool> Needed) { FNeeded = std::move(Needed); }
  // One attempt to open the table and take its shared lock, kept until Release (true at once
  // when already held or already read); false (the table closed again) when not granted.
  bool TryAcquire();
  // The in-process lock of the table's database, known once the table was opened.
  TZDBRecursiveLock* DatabaseLock() const { return LDatabaseLock; }
  // Ends the wait TryAcquire's attempts announce (the statement got its locks or gave up).
  void EndWait() { FWait.End(); }
  // Releases the lock and closes the table; 20227 when the lock cannot be released.
  void Release();
  bool CanStream() const override { return !FLoaded; }
  void ExecuteInBatches(size_t BatchRows, const TZDBRowBatch& Consume) override;
  int64_t EstimatedBytes() const override { return FEstimatedBytes; }
  // The table's records in stored order, without a filter: Layout is called once with the
  // table's field definitions (column i is field i), then Visit with each record buffer in
  // the memory layout. False, before reading anything, when the table has a filter or must be
  // read through its cursor (an index in use, a record id column), or Layout refuses.
  using TZDBRecordVisitor = std::function<void(const uint8_t* Record)>;
  bool ScanRecords(const std::function<bool(const TZDBFieldDefs&)>& Layout,
                   const TZDBRecordVisitor& Visit);

 private:
  // The table component, opened read-only: the operator's own, or the one of the private
  // database a reference to another database file gets.
  TZDBTable& OpenTable();
  void CloseTable();
  // Reads the rows through the open table; with Consume, hands them over every BatchRows
  // rows and keeps none.
  void Read(size_t BatchRows = 0, const TZDBRowBatch* Consume = nullptr);
  // Read's way through a table no index serves: the records in stored order, tested with the
  // filter bound to the table's own columns, only the passing ones copied. False, before
  // reading anything, when the cursor must read them (see ScanRecords).
  bool ReadStored(TZDBTable& Table, size_t BatchRows, const TZDBRowBatch* Consume);
  // Whether the records can be read in stored order; binds the filter for that once.
  bool StoredReadable(TZDBTable& Table);
  // Visits the records in stored order, the table data's lock held for runs of records and
  // released between them (AfterRun is called unlocked after each run; Visit may end the
  // run early or stop the walk). Takes the table open and locked.
  enum class TZDBWalkStep { Next, EndRun, Stop };
  void WalkStored(TZDBTable& Table, const std::function<TZDBWalkStep(const uint8_t*)>& Visit,
                  const std::function<void()>& AfterRun);

  std::string FTableName;
  bool FInMemory = false;
  TZDBSQLQueryContext* LQuery = nullptr;
  int64_t FEstimatedBytes = -1;
  std::unique_ptr<TZDBExpression> FFilter;
  // The filter's conditions unbound, and once bound to FScanScope (the table's columns) for a
  // read in stored order; FScanColumns are the columns the bound filter reads.
  std::vector<std::unique_ptr<TZDBExprNode>> FScanConditions;
  std::unique_ptr<TZDBQueryScope> FScanScope;
  std::unique_ptr<TZDBExprNode> FScanFilter;
  std::vector<int32_t> FScanColumns;
  int FScanBound = 0;  // 0 not tried, 1 bound, -1 not bindable
  bool FLoaded = false;
  int64_t FReadLimit = -1;
  bool FUsedIndex = false;
  TZDBRecursiveLock* LDatabaseLock = nullptr;
  bool FHeld = false;       // open and locked by TryAcquire
  bool FLocked = false;     // holds the shared table lock
  TZDBTableLockWait FWait;  // the wait of TryAcquire's attempts, across them
  std::vector<bool> FNeeded;
  bool FWithRecordId = false;
  TZDBValueArena FValues;  // the bytes of the rows read
  std::unique_ptr<TZDBTable> FTable;
  std::unique_ptr<TZDBSQLTargetTable> FTarget;
};

class TZDBAODerived : public TZDBAO {
 public:
  TZDBAODerived(std::unique_ptr<TZDBAO> Query, const std::string& Alias);
  void Execute() override;
};

class TZDBAOJoin : public TZDBAO {
 public:
  TZDBAOJoin(std::unique_ptr<TZDBAO> Left, std::unique_ptr<TZDBAO> Right, TZDBJoinType JoinType,
             TZDBQueryScope* Outer);
  void Execute() override;
  // Key column pairs (left column number, right column number).
  void AddKey(int32_t LeftNo, int32_t RightNo) { FKeys.push_back({LeftNo, RightNo}); }
  // The condition every candidate pair must meet, bound to Scope().
  void SetRemainder(std::unique_ptr<TZDBExprNode> Condition) { FRemainder = std::move(Condition); }
  TZDBQueryScope& Scope() { return *FScope; }
  TZDBJoinType JoinType() const { return FJoinType; }
  int32_t LeftWidth() const { return FLeftWidth; }

 private:
  TZDBJoinType FJoinType;
  std::vector<std::pair<int32_t, int32_t>> FKeys;
  std::unique_ptr<TZDBExprNode> FRemainder;
  std::unique_ptr<TZDBQueryScope> FScope;
  int32_t FLeftWidth = 0;
};

enum TZDBUnionType : uint8_t { autUnion, autIntersect, autExcept };

class TZDBAOUnion : public TZDBAO {
 public:
  // Pairs the columns (by position, or by name with CORRESPONDING [BY]); 10337 / 10339 for an
  // empty pairing, 10338 when the two sides have different column counts.
  TZDBAOUnion(std::unique_ptr<TZDBAO> Left, std::unique_ptr<TZDBAO> Right, TZDBUnionType Type,
              bool Distinct, bool Corresponding, const std::vector<std::string>& Fields);
  void Execute() override;

 private:
  TZDBUnionType FUnionType;
  bool FDistinct;
  std::vector<int32_t> FFields1, FFields2;
};

// An output column of a SELECT block: an expression bound to the block's scope.
struct TZDBOutputColumn {
  std::unique_ptr<TZDBExprNode> Expr;
};

class TZDBAOTableExpr : public TZDBAO {
 public:
  TZDBAOTableExpr(std::unique_ptr<TZDBAO> Source, TZDBQueryScope* Outer);
  void Execute() override;
  TZDBQueryScope& Scope() { return *FScope; }
  void SetFilter(std::unique_ptr<TZDBExprNode> Filter) { FFilter = std::move(Filter); }
  bool HasFilter() const { return FFilter != nullptr; }
  void AddOutput(TZDBColumnInfo Column, std::unique_ptr<TZDBExprNode> Expr);
  bool CanStream() const override { return FLeftAO->CanStream(); }
  void ExecuteInBatches(size_t BatchRows, const TZDBRowBatch& Consume) override;
  // The bound expressions (filter, outputs) for the planner's inspection.
  const TZDBExprNode* Filter() const { return FFilter.get(); }
  const std::vector<std::unique_ptr<TZDBExprNode>>& Outputs() const { return FOutputs; }

 private:
  std::unique_ptr<TZDBQueryScope> FScope;
  std::unique_ptr<TZDBExprNode> FFilter;
  std::vector<std::unique_ptr<TZDBExprNode>> FOutputs;
  TZDBValueArena FValues;  // the bytes of the computed values of the rows
  // Appends the rows the source rows give (filtered, computed) to FResult.Rows.
  void Consume(const std::vector<TZDBRowValues>& Source);
  // For an output that is a column of the source, its number (-1 for a computed one): such
  // values are linked to the source's row, which lives as long as this operator's rows do
  // (a parent that keeps rows across executions of this subtree copies them).
  std::vector<int32_t> FDirect;
};

class TZDBAOGroupBy : public TZDBAO {
 public:
  TZDBAOGroupBy(std::unique_ptr<TZDBAO> Source, TZDBQueryScope* Outer);
  void Execute() override;
  TZDBQueryScope& Scope() { return *FScope; }
  void SetFilter(std::unique_ptr<TZDBExprNode> Filter) { FFilter = std::move(Filter); }
  void SetHaving(std::unique_ptr<TZDBExprNode> Having) { FHaving = std::move(Having); }
  void AddGroupField(int32_t ColumnNo) { FGroupFields.push_back(ColumnNo); }
  void AddOutput(TZDBColumnInfo Column, std::unique_ptr<TZDBExprNode> Expr);
  // True when the only aggregates are COUNT(*) and nothing filters the source: the count is
  // taken from the source's record count.
  void SetCountFromRecordCount(bool Value) { FCountAllOnly = Value; }
  const TZDBExprNode* Filter() const { return FFilter.get(); }
  const TZDBExprNode* Having() const { return FHaving.get(); }
  const std::vector<std::unique_ptr<TZDBExprNode>>& Outputs() const { return FOutputs; }
  const std::vector<int32_t>& GroupFields() const { return FGroupFields; }

 private:
  std::unique_ptr<TZDBQueryScope> FScope;
  std::unique_ptr<TZDBExprNode> FFilter;
  std::unique_ptr<TZDBExprNode> FHaving;
  std::vector<int32_t> FGroupFields;
  std::vector<std::unique_ptr<TZDBExprNode>> FOutputs;
  bool FCountAllOnly = false;
  // The whole input as one group, folded in batch by batch.
  void ExecuteStreamed();
};

struct TZDBSortKey {
  int32_t ColumnNo = 0;
  bool Descending = false;
};

class TZDBAOSQLTopRowCount : public TZDBAO {
 public:
  // VisibleCount: the child's leading columns that form the result.
  TZDBAOSQLTopRowCount(std::unique_ptr<TZDBAO> Child, int32_t VisibleCount);
  void Execute() override;
  void SetDistinct(bool Value) { FDistinct = Value; }
  void SetOrder(std::vector<TZDBSortKey> Keys) { FOrder = std::move(Keys); }
  // TOP n[, m]: n rows from the m-th (1-based) on; -1 none.
  void SetTopRowCount(int64_t FirstRowNo, int64_t TopRowCount) {
    FFirstRowNo = FirstRowNo;
    FTopRowCount = TopRowCount;
  }
  // Without ORDER BY and TOP the rows pass through unchanged, or with DISTINCT each row
  // once (first occurrences, remembered by their keys) when every column is a stored field
  // whose values have a byte key. TOP n[, m] over ORDER BY on such columns keeps only the
  // n + m - 1 best rows seen while the input streams by.
  // ORDER BY without TOP over such columns sorts the streamed rows, in memory up to the
  // memory bound and past it through sorted runs on disk (TZDBAOSortRuns).
  bool CanStream() const override;
  void ExecuteInBatches(size_t BatchRows, const TZDBRowBatch& Consume) override;
  // The bytes of rows an ORDER BY keeps in memory before it writes sorted runs to disk
  // (process-wide; 32 MB unless set).
  static void SetMemoryBound(size_t Bytes);
  static size_t MemoryBound();

 private:
  void ExecuteTopInBatches(size_t BatchRows, const TZDBRowBatch& Consume);
  void ExecuteSortInBatches(size_t BatchRows, const TZDBRowBatch& Consume);

  bool FDistinct = false;
  std::vector<TZDBSortKey> FOrder;
  int64_t FFirstRowNo = -1;
  int64_t FTopRowCount = -1;
};

// Two-valued comparison of rows on the given columns (NULL equals NULL and sorts first);
// 10340 when the values cannot be compared.
int CompareValues(const TZDBVariant& A, const TZDBVariant& B);

// Every table operator of the tree (not those of subquery plans inside expressions).
void CollectTableOperators(TZDBAO* Root, std::vector<TZDBAOTable*>& Tables);
// Takes the shared locks of all the tables, retrying as TZDBAOTable describes; after a failed
// attempt the locks already taken are released before the sleep. 20225 when never granted.
void AcquireTables(const std::vector<TZDBAOTable*>& Tables);
// Releases them all (20227 when some lock could not be released; the others are released).
void ReleaseTables(const std::vector<TZDBAOTable*>& Tables);

}  // namespace veltra
