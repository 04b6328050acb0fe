// TZDBCursor: one user's view of one table: its record buffers (memory record, bookmark, flag
// byte, room for the dataset's calculated fields), its field access with the conversions the
// dataset expects, a projection of the fields with aliases, and the restriction of the view
// (filter expressions, a FilterRecord callback, a key range, DISTINCT over leading index
// columns), with navigation, record numbers, Locate and key searches. The cursor owns its
// buffers, key buffers, field definitions and filter expressions; the table data and the
// session are not owned. One thread at a time; the table data's lock is taken per operation.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/variant.h"
#include "engine/tables/base_cursor.h"
#include "engine/tables/cursor_expression.h"
#include "engine/tables/field_def.h"
#include "engine/tables/index_def.h"
#include "engine/tables/search_condition.h"

namespace veltra {

class TZDBTableData;
class TZDBCursor;

// The bookmark flag of a freshly inserted record.
constexpr uint8_t kBookmarkFlagInserted = 3;

// What a restricted search is asked to do.
struct TZDBSearchRequest {
  bool Restart = true;  // from the start (end) rather than from the current record
  bool GoForward = true;
  bool FillBitmap = false;  // mark every visible record in the cursor's bitmap
  // A step of the view's navigation: an active bitmap answers it, and under DISTINCT it skips
  // the rest of the current group. A search with a condition of its own is never answered
  // by the bitmap.
  bool Navigation = false;
  // Extra conditions of this search only (not owned).
  const TZDBScanSearchCondition* KeyCondition = nullptr;  // FindKey
  TZDBCursorExpression* SearchExpression = nullptr;       // Locate
  // Every visible record is appended here instead of answering the first one (see
  // TZDBCursor::CollectViewRecords).
  std::vector<TZDBPageItemID>* Collect = nullptr;
  // Only chooses the scan (LastSearchStats says which) and reads no record.
  bool PlanOnly = false;
  // The caller knows an equality's range to be narrow (a key sought for one value): an index
  // range of an equality is taken without estimating it against the other ways.
  bool PreferEquality = false;
  // With Collect: collects only along an index range; a search that would walk the whole
  // table stops once it chose to (LastSearchStats says so) and collects nothing.
  bool CollectIndexedOnly = false;
};

// How a collection of a view's records may go (see TZDBCursor::CollectViewRecords).
struct TZDBCollectOptions {
  // See TZDBSearchRequest::PreferEquality.
  bool PreferEquality = false;
  // Only along an index range: nothing is collected when no index range serves the view
  // (LastSearchStats().ScanIndexID is -1 then).
  bool IndexedOnly = false;
};

// How the last restricted search ran (for diagnostics, tests and benchmarks).
struct TZDBSearchStats {
  int32_t ScanIndexID = -1;  // index of the chosen scan; -1 for a full scan
  bool Contradiction = false;
  int64_t RecordsTested = 0;
  bool FromBitmap = false;  // the answer came from the record bitmap
};

// Which way the first step of a cursor's view would read the table.
enum class TZDBViewScanPlan {
  FullScan,   // every record, no index serves the view
  IndexScan,  // a range of one of the table's indexes
  Undecided   // the table cannot be read now: the first step decides
};

// The answer of a step walked on from the kept plan of a restricted view (TZDBViewStep).
enum class TZDBViewStepResult {
  Found,     // the next (prior) visible record
  NoMore,    // no visible record lies that way
  Untrusted  // the plan does not hold any more: the caller searches instead
};

// What the last navigation step of a restricted view planned and where it stopped, so that
// the next step walks on from there in the cursor's order instead of searching again. It is
// trusted only while the view, the cursor's order, the current record, the table state and
// the database's count of applied changes are the ones it was kept under.
struct TZDBViewStep {
  // The conditions the plan tests (expression conditions point at the cursor's filters).
  std::unique_ptr<TZDBScanSearchConditionArray> Conditions;
  // The bounds of a scan on the cursor's own index (-1: none, a full walk).
  int32_t Start = -1;
  int32_t End = -1;
  int32_t ScanIndexID = -1;
  // The order walked and the record the walk stands on.
  int32_t IndexID = -1;
  TZDBPageItemID RecordID;
  int32_t TableState = -1;
  uint64_t ChangeGeneration = 0;
  // The position in the cursor's index (index order only).
  TZDBIndexPositionCache Position;
  // The view the plan was made for.
  const void* Filter = nullptr;
  const void* SQLFilter = nullptr;
  const void* RangeStart = nullptr;
  const void* RangeEnd = nullptr;
  bool HasFilterRecord = false;
  // A record buffer for the walk, kept between steps.
  ZDBMemPtr Record;
  // Set when the plan is kept: the bounds a step must test on the entry it reaches, going
  // forward [0] and backward [1] (-1: none; a bound the walk moves away from holds for every
  // entry after one that met it), and whether a record inside them must pass other tests.
  int32_t Ahead[2][2] = {{-1, -1}, {-1, -1}};
  bool TestsRemaining = true;
  // A walk of the whole index that tests every record (a filter no index serves) marks, once
  // it has tested a good number of them one by one, every passing record of the table in one
  // pass in physical order (records read page by page); its steps then read only the records
  // the marks name. Valid for the table state and changes the plan is kept under. When the
  // passing records' values fit the match budget, the marks are a list of them in the
  // cursor's order (an index-based bitmap filled with matches) and the steps move along it;
  // otherwise marks by record identifier, found entry by entry along the index.
  std::unique_ptr<TZDBRecordBitmap> Passing;
  int64_t Tested = 0;

  void Reset() {
    Conditions.reset();
    Position.Invalidate();
    RecordID = TZDBPageItemID();
    TableState = -1;
    Passing.reset();
    Tested = 0;
  }
};

class TZDBCursor : public TZDBBaseCursor {
 public:
  TZDBCursor();
  ~TZDBCursor() override;

  // --- Opening -------------------------------------------------------------------------------
  // Takes the table's layout, fields and indexes, allocates the buffers and registers with the
  // table data. The table must exist (its field definitions set).
  void Open(TZDBTableData* TableData);
  void Close();
  bool IsOpen() const { return FIsOpen; }
  TZDBTableData* TableData() const { return LTableData; }

  // --- Layout and buffers --------------------------------------------------------------------
  int32_t BookmarkOffset() const { return FBookmarkOffset; }
  int32_t KeyBufferSize() const { return FKeyBufferSize; }
  int32_t CalculatedFieldsOffset() const { return FCalculatedFieldsOffset; }
  // The dataset reserves room for its calculated fields after the bookmark flag.
  void SetCalculatedFieldsSize(int32_t Size);
  ZDBMemPtr AllocateRecordBuffer() const;
  ZDBMemPtr AllocateKeyRecordBuffer() const;
  // Zeroes FKeyBufferSize bytes and makes every field NULL.
  void InternalInitKeyBuffer(uint8_t* RecordBuffer) const;
  // The record identifier (6 bytes, little-endian page then item) and flag after the record.
  void SetBookmark(uint8_t* RecordBuffer, const TZDBPageItemID& RecordID, uint8_t Flag = 0) const;
  TZDBPageItemID GetBookmark(const uint8_t* RecordBuffer) const;
  uint8_t GetBookmarkFlag(const uint8_t* RecordBuffer) const;

  // Takes the table's definitions again when they changed since this cursor took them (another
  // cursor of the process added or dropped an index or renamed a field): navigation, searches
  // and record numbers call it first, so no cursor works with definitions the table no longer
  // has. An index dropped under the cursor leaves it in natural order.
  void SyncDefinitions();

  // --- Navigation ----------------------------------------------------------------------------
  // Reads the current, next or prior record of the view into the current buffer (the bookmark
  // is written after it).
  TZDBGetRecordResult GetRecordBuffer(TZDBGetRecordMode Mode);
  // True when a record was reached.
  bool First();
  bool Last();
  bool Next();
  bool Prior();
  // Makes the record current and reads it; false (position unchanged) when it is gone or not
  // in the view.
  bool GotoBookmark(const TZDBPageItemID& RecordID);
  int64_t GetRecordCount();
  void SetRecNo(int64_t RecNo);
  int64_t GetRecNo();

  // --- Fields --------------------------------------------------------------------------------
  const TZDBFieldDefs& FieldDefs() const { return FFieldDefs; }
  const TZDBFieldDefs& VisibleFieldDefs() const { return FVisibleFieldDefs; }
  const TZDBIndexDefs& IndexDefs() const { return FIndexDefs; }
  const std::string& IndexName() const { return FIndexName; }
  // Orders the view by the named index (case-insensitive), or physically for an unknown or
  // empty name. Disables the record bitmap.
  void SetIndexName(const std::string& Name);
  // Renames the cursor's own field (30345 unknown, 30346 name in use).
  void RenameField(const std::string& FieldName, const std::string& NewFieldName);
  // True when the visible field has a value; copies it converted for the dataset: 8-bit
  // integers widened to 16 bits, unsigned 32-bit to 64 bits, single and extended floats to
  // double, BLOBs nothing. Record buffer defaults to the current one.
  bool GetFieldData(int32_t FieldNo, void* Buffer, const uint8_t* RecordBuffer = nullptr) const;
  // Where GetFieldData finds the visible field's value when it copies it unconverted: Size
  // bytes at Offset of a record buffer, null when the null flag of table field NullFieldNo is
  // set. False for a field it converts (or a BLOB, or a field number out of range).
  bool DirectFieldLayout(int32_t FieldNo, int32_t& Offset, int32_t& Size,
                         int32_t& NullFieldNo) const;
  // The reverse; no buffer or an empty string sets NULL.
  void SetFieldData(int32_t FieldNo, const void* Buffer, uint8_t* RecordBuffer = nullptr);
  // Zeroes the unused bytes of string fields so that equal strings have equal bytes.
  void ClearStringFieldsGarbage(uint8_t* RecordBuffer) const;
  // A field's value from the current record buffer (or the given one); DirectAccess addresses
  // the table's fields, otherwise the visible ones.
  void GetFieldValue(TZDBVariant& Value, int32_t FieldNo, bool DirectAccess,
                     const uint8_t* RecordBuffer = nullptr) const;
  void SetFieldValue(const TZDBVariant& Value, int32_t FieldNo, bool DirectAccess,
                     uint8_t* RecordBuffer = nullptr);
  // Visible fields become copies of the named fields in list order, renamed by non-empty
  // aliases made unique with "_1", "_2", ...
  void ApplyProjection(const std::vector<std::string>& FieldNamesList,
                       const std::vector<std::string>& AliasList);

  // --- Restriction ---------------------------------------------------------------------------
  bool IsDistinctApplied() const { return FDistinctFieldCount > 0; }
  bool IsFilterApplied() const {
    return FFilterExpression != nullptr || FSQLFilterExpression != nullptr ||
           static_cast<bool>(FilterRecord);
  }
  bool IsRangeApplied() const { return FRangeStartBuffer != nullptr || FRangeEndBuffer != nullptr; }
  bool IsViewRestricted() const override {
    return IsFilterApplied() || IsRangeApplied() || IsDistinctApplied();
  }
  // Buffers are copied (key record buffers of this cursor; either may be null for an open
  // end). The range is over the cursor's index.
  void ApplyRange(const uint8_t* StartBuffer, const uint8_t* EndBuffer, int32_t StartKeyFieldCount,
                  int32_t EndKeyFieldCount, bool StartExclusive, bool EndExclusive);
  void ResetRange();
  // The dataset filter (owned); null removes it.
  void ActivateFilters(std::unique_ptr<TZDBCursorExpression> FilterExpression);
  void DeactivateFilters();
  // The SQL filter (owned; null removes it), bound to this cursor and, for correlated
  // references, to the parent query's cursor (not owned).
  void SetSQLFilter(std::unique_ptr<TZDBCursorExpression> FilterExpression,
                    TZDBBaseCursor* ParentCursor = nullptr);
  // One record per group of DistinctFieldCount equal leading columns of the cursor's index
  // (0 removes it).
  void ApplyDistinct(int32_t DistinctFieldCount);
  // One record per group of equal values of the fields: an index on them is found or made
  // (a temporary index of the session) and becomes the cursor's index.
  void ApplyDistinct(const std::vector<std::string>& FieldNamesList,
                     const std::vector<std::string>& AscDescList,
                     const std::vector<std::string>& CaseSensitivityList);
  void DisableRecordBitmap();
  // The view test of a record: range, filter, SQL filter, FilterRecord callback.
  bool IsRecordInView(const uint8_t* RecordBuffer, const TZDBPageItemID& RecordID);
  bool IsRecordInView(TZDBTableData* TableData, const uint8_t* RecordBuffer,
                      const TZDBPageItemID& RecordID) override;
  // Asks the dataset whether the record in a cursor buffer passes its filter.
  std::function<bool(const uint8_t* CursorRecordBuffer)> FilterRecord;

  // --- Searches ------------------------------------------------------------------------------
  // The first record in the view's order that passes the expression becomes current and is
  // read; nothing found restores the position. 10272 without an expression.
  bool Locate(TZDBCursorExpression* SearchExpression);
  // Locate by field values (one per name; a null value matches NULL), case-insensitive and
  // partial-key (string fields match values that begin with the given one) as asked.
  bool Locate(const std::vector<std::string>& KeyFields,
              const std::vector<const TZDBVariant*>& KeyValues, bool CaseInsensitive,
              bool PartialKey);
  // The key buffer (a key record buffer) and how many leading index columns it sets.
  uint8_t* KeyBuffer() const { return Bytes(FKeyBuffer); }
  int32_t KeyFieldCount() const { return FKeyFieldCount; }
  void SetKeyFieldCount(int32_t Count) { FKeyFieldCount = Count; }
  // Positions on the first record of the view meeting Condition against the key buffer on the
  // cursor's index (the record is not read). 20258 without an index.
  bool FindKey(TZDBSearchCondition Condition);
  // The restricted search (see cursor_search.cpp).
  bool Search(const TZDBSearchRequest& Request, TZDBPageItemID& Found);
  // The identifiers of every record of the view, in the view's order, for a caller that goes
  // on to change them (see cursor_collect.cpp). False, with nothing collected, for a view this
  // pass does not serve (DISTINCT, or ordered by an index): the caller walks the view instead.
  // The position and the record bitmap are left alone.
  bool CollectViewRecords(std::vector<TZDBPageItemID>& IDs, const TZDBCollectOptions& Options = {});
  // Which way the view's first step would go, chosen as that step would choose it but without
  // reading a record.
  TZDBViewScanPlan PlanViewScan();
  const TZDBSearchStats& LastSearchStats() const { return FLastSearchStats; }
  // Fills the reset bitmap with the view.
  void BuildRecordBitmap(TZDBTableData* TableData) override;
  // A step of the view: from the active bitmap, else by a restricted search. The caller
  // holds the table data's lock.
  bool FindVisibleRecord(TZDBTableData* TableData, bool Restart, bool GoForward,
                         TZDBPageItemID& Found) override;
  const uint8_t* FoundRecordValues(const TZDBPageItemID& Found) const override;
  // The kept plan of the view's steps (see TZDBViewStep); dropped with the record bitmap.
  const TZDBViewStep& ViewStep() const { return FViewStep; }
  // Records a walk of a whole index tests one by one before it marks the passing records of
  // the table in one pass (TZDBViewStep::Passing). Tests lower it to reach that path on small
  // tables; atomic, as cursors of several threads read it while a test may set it.
  static inline std::atomic<int64_t> MarkPassingAfter{1000};

  // --- State (public as the table data and the search read it) ------------------------------
  std::string FIndexName;
  bool FReadOnly = false;
  bool FIsOpen = false;
  int32_t FKeyBufferSize = 0;
  int32_t FKeyOffset = 0;
  int32_t FKeyFieldCount = 0;
  int32_t FCalculatedFieldsOffset = 0;
  int32_t FBookmarkOffset = 0;
  TZDBFieldDefs FFieldDefs;
  TZDBFieldDefs FVisibleFieldDefs;
  TZDBIndexDefs FIndexDefs;
  std::unique_ptr<TZDBCursorExpression> FFilterExpression;
  std::unique_ptr<TZDBCursorExpression> FSQLFilterExpression;
  ZDBMemPtr FKeyBuffer;
  ZDBMemPtr FRangeStartBuffer;
  ZDBMemPtr FRangeEndBuffer;
  bool FRangeStartExclusive = false;
  bool FRangeEndExclusive = false;
  int32_t FRangeStartKeyFieldCount = 0;
  int32_t FRangeEndKeyFieldCount = 0;
  int32_t FDistinctFieldCount = 0;
  TZDBSearchStats FLastSearchStats;

 protected:
  // What SyncDefinitions takes again (the table's lock is held): field names and indexes;
  // kinds that keep more copies take those too.
  virtual void TakeChangedDefinitions();
  // The table's DefinitionVersion when this cursor last took its definitions.
  uint32_t FDefinitionVersion = 0;

 private:
  // The table's fields, indexes and record layout, and the cursor's buffers.
  void TakeLayout(TZDBTableData* TableData);
  // A field by number; a number out of range raises Code. Inline: every field read asks.
  const TZDBFieldDef& VisibleField(int32_t FieldNo, int32_t Code) const {
    if (FieldNo < 0 || FieldNo >= FVisibleFieldDefs.Count())
      RaiseInvalidFieldNo(FieldNo, FVisibleFieldDefs.Count(), Code);
    return *FVisibleFieldDefs.GetFieldDef(FieldNo);
  }
  const TZDBFieldDef& TableField(int32_t FieldNo, int32_t Code) const {
    if (FieldNo < 0 || FieldNo >= FFieldDefs.Count())
      RaiseInvalidFieldNo(FieldNo, FFieldDefs.Count(), Code);
    return *FFieldDefs.GetFieldDef(FieldNo);
  }
  [[noreturn]] static void RaiseInvalidFieldNo(int32_t FieldNo, int32_t FieldCount, int32_t Code);
  bool ReadAndMark();
  // The next (prior) visible record walked from the kept step plan (see TZDBViewStepResult).
  TZDBViewStepResult ContinueViewStep(TZDBTableData* TableData, bool GoForward, TZDBPageItemID& Found);
  // Whether the kept plan was made for the view as it is now.
  bool ViewStepMatchesView() const;

  TZDBTableData* LTableData = nullptr;
  TZDBViewStep FViewStep;
  // The record the last step of the kept walk found, read into FViewStep.Record.
  bool FFoundInViewStep = false;
  TZDBPageItemID FFoundRecordID;
};

}  // namespace veltra
