// TZDBAOTable: the plan operator that reads one stored (or in-memory) table. Its rows are the
// table's records that pass the conditions on that table alone (AddFilter), which become the
// table component's SQL filter, so the cursor's restricted search can use an index; a table
// no index serves is read in stored order with the filter tested on the record's bytes
// (ao_table_read.cpp). Only the columns a block needs are read (SetNeededColumns). 10303 when
// the table cannot be opened. It reads under the table's shared lock (ltS), taken with
// retries (kLockTries attempts kLockDelayMS apart and no longer than kStatementLockWaitMS in
// all, in turn with the other sessions waiting for the table, the database's in-process lock
// released while sleeping; 20225 "Table is locked" when never granted) and released after the
// read (20227 when that fails). The statement takes the locks of all its tables before
// executing (AcquireTables) and releases them afterwards (ReleaseTables); a table read by a
// subquery plan alone locks itself around its read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/query/ao.h"
#include "engine/query/ao_top_row_count.h"
#include "engine/query/sql_command.h"
#include "engine/storage/page_header.h"
#include "engine/storage/table_lock_wait.h"

namespace veltra {

class TZDBCompiledPredicate;

class TZDBExprNodeConst;
class TZDBExprNodeSubquery;
class TZDBFieldDef;
class TZDBFieldDefs;
class TZDBRecursiveLock;
class TZDBStatementTableHold;
class TZDBTable;
class TZDBSQLTargetTable;
class TZDBSQLTableCache;

// The name of the column a table read WithRecordId adds after its fields: a 64-bit integer
// that stands for the record's bookmark (AORecordIdToBookmark turns it back). No name a user
// can write without brackets looks like it.
inline constexpr const char* kAORecordIdColumn = "{RECORD ID}";
int64_t AOBookmarkToRecordId(const std::vector<uint8_t>& Bookmark);
std::vector<uint8_t> AORecordIdToBookmark(int64_t RecordId);

class TZDBAOTable : public TZDBAO {
 public:
  // The shared lock of a table is waited for as long as any statement lock (sql_command.h).
  static constexpr int32_t kLockDelayMS = 100;
  static constexpr int32_t kLockTries = kStatementLockWaitMS / kLockDelayMS;

  // Opens the table to learn its columns; it stays open for the read. Under a processor that
  // keeps its tables (a prepared query), the table comes from and goes back to the
  // processor's table cache instead of being opened and closed each run.
  TZDBAOTable(const TZDBTableReference& Ref, TZDBSQLQueryContext& Query);
  ~TZDBAOTable() override;
  TZDBAOTable* AsTable() override { return this; }
  void Execute() override;
  // Hands a condition on this table alone to the table's SQL filter (ANDed with earlier ones).
  void AddFilter(std::unique_ptr<TZDBExprNode> Condition);
  bool HasFilter() const { return FFilter != nullptr; }
  const std::string& TableName() const { return FTableName; }
  // A limit on the rows read (-1: all), usable when nothing after the table drops rows.
  void SetReadLimit(int64_t Limit) { FReadLimit = Limit; }
  // Whether the last read used an index of the table to find its rows.
  bool UsedIndex() const { return FUsedIndex; }
  // Asks the read to hand its rows over in the order of sort keys on its columns (Keys[i]:
  // a column of this table, ascending or descending). An index of the table whose leading
  // columns are the leading keys, all in its directions or all reversed, each compared as
  // the sort compares (not case-insensitive, of a type the sort keys by bytes), is then
  // walked forward or backward. Rows equal on the keys come in stored order, as a stable sort
  // of a read in stored order gives them: where the walk gives them in another order (a
  // backward walk, keys that are only a prefix of the index) and where the index serves only
  // the leading keys, each group of rows equal on the keys it serves is gathered and put in
  // that order, sorted on the other keys (a group past the ORDER BY memory bound goes through
  // sorted runs on disk when the rows stream). Answers Keys.size() when the read now gives
  // the whole order, or 0, the read left as it was, when no index serves at least Needed
  // leading keys. The cursor's search under the index order still uses a condition's index
  // range when it finds that cheaper (ao_table_order.cpp).
  size_t ReadInIndexOrder(const std::vector<TZDBSortKey>& Keys, size_t Needed);
  // Records the last read fetched (diagnostics and tests).
  int64_t RecordsFetched() const { return FRecordsFetched; }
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
  // The table's record count when the plan was built (-1: unknown).
  int64_t EstimatedRows() const { return FEstimatedRows; }
  // The table's records in stored order, without a filter: Layout is called once with the
  // table's field definitions (column i is field i), then Visit with each record buffer in
  // the memory layout. False, before reading anything, when the table has a filter or must be
  // read through its cursor (an index in use, a record id column), or Layout refuses.
  using TZDBRecordVisitor = std::function<void(const uint8_t* Record)>;
  bool ScanRecords(const std::function<bool(const TZDBFieldDefs&)>& Layout,
                   const TZDBRecordVisitor& Visit);

  // Reads bound to the enclosing query's row (a correlated subquery's equalities,
  // ao_table_bound.cpp). Whether an index of the table starts with column ColumnNo (compared
  // without regard to case when CaseInsensitive, for a text), so that an equality on it is
  // an index range.
  bool CanSeekColumn(int32_t ColumnNo, bool CaseInsensitive);
  // An equality of a column of this table with a value of the enclosing query: Condition is
  // the comparison (unbound, as AddFilter takes it) whose side ValueSide is a placeholder
  // constant that each bound read sets to its value.
  void AddOuterCondition(std::unique_ptr<TZDBExprNode> Condition, int32_t ValueSide);
  // Reads the rows that pass the filter and the outer conditions with Values (one per
  // condition, in the order they were added) through the table's cursor, whose search turns
  // them into an index range like constants; the rows are in FResult. The table stays open
  // and locked until the current statement's hold releases it. False, reading nothing, when
  // there is no hold (the caller reads the whole table instead).
  bool ReadBound(const TZDBVariant* Values);
  // The hold that releases this table (set by the hold).
  void SetHold(TZDBStatementTableHold* Hold) { LHold = Hold; }
  // Folds of a correlated subquery's aggregates (ao_correlated_fold.h): the records are
  // handed to Visit as a row of the table's width whose Columns are linked to the record's
  // bytes (no other column of it may be read), valid only during the call; no row is kept.
  using TZDBRowVisitor = std::function<void(const TZDBVariant* Row)>;
  // The records that pass the table's own conditions (not the outer ones), in stored order.
  // False, before reading anything, when they must be read through the cursor (see
  // ScanRecords) or a column is a BLOB. Under a statement's hold the table stays locked
  // for the statement, as for ReadBound.
  bool WalkPassing(const std::vector<int32_t>& Columns, const TZDBRowVisitor& Visit);
  // The records a bound read with Values finds (see ReadBound), in stored order: with Count,
  // only counted (records are read only where a condition beyond the index range must be
  // tested on them); else each handed to Visit. False, having visited nothing, when there is
  // no hold or the view must be walked by the cursor.
  bool FoldBound(const TZDBVariant* Values, const std::vector<int32_t>& Columns, int64_t* Count,
                 const TZDBRowVisitor& Visit);
  // `column IN (subquery)` where an index serves column ColumnNo: Values is the subquery
  // (planned, uncorrelated, without its operand). A whole read then first runs it and, when
  // its values are few against the table's records and of the column's kind, seeks the index
  // once for each value and reads only the records found, in stored order as a walk gives
  // them, each once. The IN itself stays with the caller, which decides on each row.
  void SetKeySet(int32_t ColumnNo, std::unique_ptr<TZDBExprNodeSubquery> Values);

  // Runs of a kept plan (kept_plan.h). Whether this read can run again as planned: not bound
  // to an enclosing row, not through a key set, not on another database file.
  bool Rerunnable() const { return FOuterConditions.empty() && !FKeySet && !FTarget; }
  // The roots of the conditions this read keeps between runs, so that the constants made from
  // parameters can be found in them.
  void ConditionRoots(std::vector<TZDBExprNode*>& Out) const;
  // Readies the read to run again: its filters made again from its conditions (whose
  // parameter constants hold this run's values), its rows to be read anew.
  void ReadyToRerun();
  // The table while it is open for the statement (between TryAcquire and Release), else null.
  TZDBTable* HeldTable() const { return FHeld ? (FTarget ? nullptr : FTable.get()) : nullptr; }

 private:
  // The table component, opened read-only: the operator's own, or the one of the private
  // database a reference to another database file gets.
  TZDBTable& OpenTable();
  // Gives the table back to the cache (without this read's filter), or closes it.
  void CloseTable();
  // The table component: one the cache kept open, or a new (closed) one.
  std::unique_ptr<TZDBTable> NewTable();
  std::string DatabaseName() const;
  // Reads the rows through the open table; with Consume, hands them over every BatchRows
  // rows and keeps none.
  void Read(size_t BatchRows = 0, const TZDBRowBatch* Consume = nullptr);
  // Read's way through a table no index serves: the records in stored order, tested with the
  // filter bound to the table's own columns, only the passing ones copied. False, before
  // reading anything, when the cursor must read them (see ScanRecords).
  bool ReadStored(TZDBTable& Table, size_t BatchRows, const TZDBRowBatch* Consume);
  // Read's way through an index range (not in an index's order): the view's records collected
  // by one search of the cursor and read a batch at a time, each record's bytes copied once.
  // False, before reading anything, when the cursor must read them (see RecordColumns) or
  // when no index serves the filter (NoIndex then).
  bool ReadIndexRange(TZDBTable& Table, size_t BatchRows, const TZDBRowBatch* Consume,
                      bool& NoIndex);
  // Whether the records can be read in stored order; binds the filter for that once.
  bool StoredReadable(TZDBTable& Table);
  // Whether a record in the memory layout passes the filter StoredReadable bound: through
  // Compiled when the filter compiled, else evaluated on Probe (a row whose filter columns
  // are linked to the record; Fields: the table's fields).
  bool PassesScanFilter(const TZDBCompiledPredicate* Compiled, TZDBVariant* Probe,
                        const std::vector<const TZDBFieldDef*>& Fields, const uint8_t* Record);
  // What copying a record as it is into a row takes: the table's fields (one per column), the
  // columns read, and the record's size.
  struct TZDBRecordColumns {
    std::vector<const TZDBFieldDef*> Fields;
    std::vector<int32_t> Read;
    size_t RecordSize = 0;
  };
  // The record columns of the open table; false when its records cannot be copied as they
  // are (a record id column, columns that are not the table's fields in its order, a BLOB
  // read: its slot holds a reference).
  bool RecordColumns(TZDBTable& Table, TZDBRecordColumns& Out) const;
  // A row of Record's bytes copied once into the arena, its read columns linked to the copy.
  TZDBRowValues RowFromRecord(const uint8_t* Record, const TZDBRecordColumns& Columns);
  // The value of a field of a record buffer, linked to the buffer's bytes.
  static void LinkField(TZDBVariant& Value, const TZDBFieldDef& Field, int32_t FieldNo,
                        const uint8_t* Record);
  // Puts the table in the index order ReadInIndexOrder chose; false when none was chosen.
  bool ApplyIndexOrder(TZDBTable& Table);
  // Read's way in an index's order: the cursor's view walked straight by the table reader,
  // each record's bytes copied once. False, before reading anything, when the dataset must
  // read the rows (BLOB columns, a record id column, columns not the table's fields).
  bool ReadOrdered(TZDBTable& Table, size_t BatchRows, const TZDBRowBatch* Consume);
  // The filter made again from the conditions on this table (FScanConditions), with the
  // outer conditions when WithOuter (their placeholders then in FPlaceholders); null when
  // there is no condition.
  std::unique_ptr<TZDBExpression> FilterFromConditions(bool WithOuter);
  // A bound read's rows straight from the records of the cursor's view (one pass under the
  // table's lock); false, reading nothing, when they must come through the cursor's steps.
  bool ReadViewRecords(TZDBTable& Table);
  // The rows of the records Source hands to its visitor (see ReadViewRecords); false, reading
  // nothing, when the records cannot be copied as they are or Source answers false.
  using TZDBRecordSource = std::function<bool(const std::function<void(const uint8_t*)>& Visit)>;
  bool ReadRecordRows(TZDBTable& Table, const TZDBRecordSource& Source);
  // A whole read through the key set's values (SetKeySet); false, reading nothing, when it
  // does not pay off or cannot be done.
  bool ReadKeySet(TZDBTable& Table);
  // Takes the hold and sets the bound filter to Values (see ReadBound): 1 when the cursor is
  // ready to read, 0 when there is no hold (nothing done), -1 when a NULL value leaves no
  // record to find.
  int BindOuterValues(const TZDBVariant* Values);
  // Links Columns of Record into FFoldRow; false when a column cannot be read from the bytes.
  bool LinkFoldColumns(const std::vector<int32_t>& Columns, const uint8_t* Record);

  std::string FTableName;
  bool FInMemory = false;
  TZDBSQLQueryContext* LQuery = nullptr;
  int64_t FEstimatedBytes = -1;
  int64_t FEstimatedRows = -1;
  std::unique_ptr<TZDBExpression> FFilter;
  // The filter's conditions unbound, and once bound to FScanScope (the table's columns) for a
  // read in stored order; FScanColumns are the columns the bound filter reads.
  std::vector<std::unique_ptr<TZDBExprNode>> FScanConditions;
  std::unique_ptr<TZDBQueryScope> FScanScope;
  std::unique_ptr<TZDBExprNode> FScanFilter;
  std::vector<int32_t> FScanColumns;
  enum class TZDBScanBinding { NotTried, Bound, NotBindable };
  TZDBScanBinding FScanBound = TZDBScanBinding::NotTried;
  bool FLoaded = false;
  int64_t FReadLimit = -1;
  bool FUsedIndex = false;
  TZDBRecursiveLock* LDatabaseLock = nullptr;
  bool FHeld = false;       // open and locked by TryAcquire
  bool FLocked = false;     // holds the shared table lock
  TZDBTableLockWait FWait;  // the wait of TryAcquire's attempts, across them
  std::vector<bool> FNeeded;
  bool FWithRecordId = false;
  TZDBValueArena FValues;             // the bytes of the rows read
  std::unique_ptr<TZDBTable> FTable;  // null while kept in LCache
  std::unique_ptr<TZDBSQLTargetTable> FTarget;
  TZDBSQLTableCache* LCache = nullptr;
  bool FFiltered = false;  // the table holds this read's SQL filter
  // The index order of the read (ReadInIndexOrder): the index, the direction of the walk,
  // and the columns whose equal values make a group of ties put back in stored order (none:
  // the walk gives ties in stored order already).
  std::string FOrderIndex;
  bool FOrderBackward = false;
  std::vector<int32_t> FTieColumns;
  // The sort keys after those the index serves, sorted within each group of ties.
  std::vector<int32_t> FRestColumns;
  std::vector<bool> FRestDescending;
  bool FIndexOrdered = false;  // the table holds this read's index order
  int64_t FRecordsFetched = 0;
  // The outer conditions (AddOuterCondition), the placeholders of the filter the table holds
  // when FBoundFilter, and whether the read under way is a bound one.
  struct TZDBOuterCondition {
    std::unique_ptr<TZDBExprNode> Condition;
    int32_t ValueSide = 1;
    bool ThreeValued = true;  // a NULL value matches no row
  };
  std::vector<TZDBOuterCondition> FOuterConditions;
  std::vector<TZDBExprNodeConst*> FPlaceholders;
  bool FBoundFilter = false;
  bool FBoundRead = false;
  TZDBStatementTableHold* LHold = nullptr;
  // The row and the record identifiers of WalkPassing and FoldBound.
  TZDBRowValues FFoldRow;
  std::vector<TZDBPageItemID> FFoldIDs;
  // The key set (SetKeySet): the subquery, the column's equality with a placeholder, and
  // whether the table holds the filter made with it.
  std::unique_ptr<TZDBExprNodeSubquery> FKeySet;
  int32_t FKeySetColumn = -1;
  std::unique_ptr<TZDBExprNode> FKeyCondition;
  TZDBExprNodeConst* LKeyPlaceholder = nullptr;
  bool FKeySetFilter = false;
};

// Every table operator of the tree (not those of subquery plans inside expressions).
void CollectTableOperators(TZDBAO* Root, std::vector<TZDBAOTable*>& Tables);
// Takes the shared locks of all the tables, retrying as TZDBAOTable describes; after a failed
// attempt the locks already taken are released before the sleep. 20225 when never granted.
void AcquireTables(const std::vector<TZDBAOTable*>& Tables);
// Releases them all (20227 when some lock could not be released; the others are released).
void ReleaseTables(const std::vector<TZDBAOTable*>& Tables);

}  // namespace veltra
