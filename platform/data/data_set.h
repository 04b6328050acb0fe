// `TDataSet`: the abstract dataset of the framework. It keeps the state (inactive, browse,
// edit, insert, set key, calc fields, filter), a window of record buffers for data-aware
// controls (BufferCount records around the active one), Bof and Eof, the editing rules (Edit on
// an empty dataset inserts; moving posts a modified record and cancels an unmodified one; Close
// discards a pending edit), calculated and lookup fields, filters through OnFilterRecord, and
// the events of every operation. A concrete dataset supplies the records through the protected
// record-buffer protocol below (allocate, get current/next/prior record, init, first/last,
// insert/edit/post/cancel/delete, bookmarks, field data). The dataset owns its fields, field
// definitions and record buffers; data sources are not owned. A descendant's destructor must
// call Close(). Single-threaded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/component.h"
#include "platform/data/data_set_types.h"
#include "platform/data/field_defs.h"
#include "platform/data/fields.h"
#include "platform/text/variant.h"

namespace veltra {

class TDataSource;
class TDataLink;
class EDatabaseError;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner = nullptr);
  ~TDataSet() override;

  // --- Opening and state --------------------------------------------------------------------
  bool Active() const { return FState != dsInactive && FState != dsOpening; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return FState; }
  // A field of the record being edited or inserted was changed.
  bool Modified() const { return FModified; }
  bool CanModify() const { return GetCanModify(); }

  // --- Navigation ---------------------------------------------------------------------------
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves by up to `distance` records; answers how far it moved (negative backwards).
  int MoveBy(int distance);
  bool Bof() const { return FBof; }
  bool Eof() const { return FEof; }
  bool IsEmpty() const { return FActiveRecord >= FRecordCount; }
  void Refresh();
  // Fills the window again around the concrete dataset's current record. rmExact: that record
  // must exist ("Record not found"); rmCenter: it is placed mid-window.
  void Resync(TResyncMode mode);
  int64_t RecordCount() { return Active() ? GetRecordCount() : 0; }
  int64_t RecNo() { return Active() ? GetRecNo() : -1; }
  void SetRecNo(int64_t value) { InternalSetRecNo(value); }
  // Searches with the filter (even when Filtered is off), through FindRecord.
  bool FindFirst();
  bool FindLast();
  bool FindNext();
  bool FindPrior();
  bool Found() const { return FFound; }

  // --- Editing ------------------------------------------------------------------------------
  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Posts a modified record, cancels an unmodified one (edit or insert state).
  void CheckBrowseMode();
  // Asks the data links to write their pending changes into the record.
  void UpdateRecord();
  void ClearFields();
  // Field i takes values[i] (null variants clear).
  void SetFields(const std::vector<Variant>& values);
  void InsertRecord(const std::vector<Variant>& values);
  void AppendRecord(const std::vector<Variant>& values);

  // --- Fields -------------------------------------------------------------------------------
  TFields& Fields() { return FFields; }
  const TFields& Fields() const { return FFields; }
  TFieldDefs& FieldDefs() { return FFieldDefs; }
  int FieldCount() const { return FFields.Count(); }
  TField* FindField(std::string_view name) const { return FFields.FindField(name); }
  TField* FieldByName(std::string_view name) const { return FFields.FieldByName(name); }
  // The fields named in "a;b;c", in that order; raises for an unknown name.
  std::vector<TField*> GetFieldList(std::string_view names) const;
  // The dataset created its fields from FieldDefs at open (no persistent fields).
  bool DefaultFields() const { return FDefaultFields; }
  // Recompute calculated fields whenever a data field changes in edit or insert state.
  bool AutoCalcFields() const { return FAutoCalcFields; }
  void SetAutoCalcFields(bool value) { FAutoCalcFields = value; }
  int32_t CalcFieldsSize() const { return FCalcFieldsSize; }
  // Fills FieldDefs from the concrete dataset (InternalInitFieldDefs).
  void InitFieldDefs();
  virtual void UpdateIndexDefs() {}

  // --- Bookmarks ----------------------------------------------------------------------------
  bool BookmarkAvailable();
  // The active record's bookmark; empty when none is available.
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark&) { return false; }
  // <0, 0, >0 in the dataset's order.
  virtual int CompareBookmarks(const TBookmark&, const TBookmark&) { return 0; }
  int32_t BookmarkSize() const { return FBookmarkSize; }

  // --- Filters and searches -----------------------------------------------------------------
  // The setters pass through the protected Do... virtuals that concrete datasets override.
  const std::string& Filter() const { return FFilterText; }
  void SetFilter(const std::string& text) { DoSetFilterText(text); }
  bool Filtered() const { return FFiltered; }
  void SetFiltered(bool value) { DoSetFiltered(value); }
  TFilterOptions FilterOptions() const { return FFilterOptions; }
  void SetFilterOptions(TFilterOptions value) { DoSetFilterOptions(value); }
  const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
  void SetOnFilterRecord(TFilterRecordEvent handler) { DoSetOnFilterRecord(std::move(handler)); }
  // Concrete datasets answer these; the base finds nothing.
  virtual bool Locate(const std::string& key_fields, const std::vector<Variant>& key_values,
                      TLocateOptions options);
  // The values of the result fields of the first record matching the keys, without moving;
  // nulls when none matches.
  virtual std::vector<Variant> Lookup(const std::string& key_fields,
                                      const std::vector<Variant>& key_values,
                                      const std::string& result_fields);

  // --- Data-aware controls ------------------------------------------------------------------
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount > 0; }
  // The master data source of a detail dataset (none in the base).
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // True when `source` leads back to this dataset through master links.
  bool IsLinkedTo(TDataSource* source) const;
  int BufferCount() const { return FBufferCount; }
  int ActiveRecord() const { return FActiveRecord; }
  // Records held in the window (0 when empty).
  int WindowRecordCount() const { return FRecordCount; }
  TRecordBuffer ActiveBuffer() const {
    return FBuffers.empty() ? nullptr : FBuffers[static_cast<size_t>(FActiveRecord)];
  }
  // Sends an event to the data sources (and handles field changes: Modified, AutoCalcFields,
  // OnChange). `info` is the field of deFieldChange / deFocusControl, the window shift of
  // deDataSetScroll.
  void DataEvent(TDataEvent event, intptr_t info) {
    // A data set stepped by code has no source to tell, and only field changes and layout
    // changes note something of their own: the two events of every step cost no call.
    if (FDataSources.empty() && event != deFieldChange && event != deLayoutChange) return;
    SendDataEvent(event, info);
  }
  void DataEvent(TDataEvent event, TField* field) {
    DataEvent(event, reinterpret_cast<intptr_t>(field));
  }
  // True when a field change of a data field would only mark the record modified and run the
  // field's OnChange: no data source listens and no calculated field is worked out again.
  bool FieldChangesUnobserved() const {
    return FDataSources.empty() && (FCalcFieldsSize == 0 || !FAutoCalcFields);
  }

  // --- Field values (called by the fields) --------------------------------------------------
  virtual bool GetFieldData(TField* field, void* buffer);
  // Where a data field's value lies in this dataset's record buffers when it is kept there in
  // the field's native form: Size bytes at Offset, null when the NullMask bit of byte NullByte
  // is set. A dataset that answers true promises that, while browsing, GetFieldData reads
  // exactly that from ActiveBuffer(); fields then read it there themselves. The base answers
  // false. Valid while FieldLayoutStamp() is the one it was asked under.
  struct TDirectFieldLayout {
    int32_t Offset = -1;
    int32_t Size = 0;
    int32_t NullByte = 0;
    uint8_t NullMask = 0;
  };
  virtual bool GetDirectFieldLayout(const TField* field, TDirectFieldLayout& layout);
  // Moves whenever the fields are bound or unbound, or the concrete dataset says its record
  // layout changed (FieldLayoutChanged); no two data sets of the process share a stamp.
  uint32_t FieldLayoutStamp() const { return FFieldLayoutStamp; }
  virtual void SetFieldData(TField* field, const void* buffer);
  bool GetBlobData(TField* field, std::string& data);
  void SetBlobData(TField* field, std::string_view data);

  // --- Events -------------------------------------------------------------------------------
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
  TDataSetNotifyEvent OnNewRecord, OnCalcFields;
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;

 protected:
  friend class TDataSource;
  friend class TDataLink;

  // --- The record-buffer protocol of a concrete dataset --------------------------------------
  // Buffers hold the record, then the calculated-field area at GetCalcFieldsOffset() of
  // CalcFieldsSize() bytes, then the bookmark as the dataset lays it out.
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  // Reads the current, next or prior record (of the view: filters applied) into `buffer` and
  // makes it the current one; grBOF / grEOF at the ends (the position is then the crack there);
  // grError on failure, raised instead when do_check is set. Computes calculated fields
  // (GetCalcFields) of a record read.
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) = 0;
  // An empty record: every field null.
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  // Position before the first / after the last record.
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  // Position on the buffer's record.
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, TBookmark& bookmark) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  // Opens the underlying data: typically FieldDefs().Update(), CreateFields() when there are
  // no persistent fields, BindFields(true) (OpenFields() does the three).
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalInsert() {}
  virtual void InternalEdit() {}
  // Stores the active buffer (insert or edit); positions on the stored record. The base checks
  // required fields; descendants call it first.
  virtual void InternalPost();
  virtual void InternalCancel() {}
  // Stores `buffer` as a new record (appended, or inserted at the current position). The base
  // has no storage of its own and refuses.
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append);
  // Deletes the current record; the position goes to its successor.
  virtual void InternalDelete() = 0;
  // Right after a post or delete: fills `buffer` with the current record (its bookmark and
  // calculated fields included) when the concrete dataset still holds it exactly as reading it
  // would give it, so that a one-record window need not read it again. False: read it.
  virtual bool TakeWrittenRecord(TRecordBuffer /*buffer*/) { return false; }
  virtual void InternalRefresh() {}
  virtual void InternalHandleException() { ApplicationHandleException(); }
  // Data field values of a record buffer in the field type's native form. For BLOB fields only
  // whether there is a value is asked (buffer null); their content goes through the BLOB calls.
  virtual bool InternalGetFieldData(TField* field, TRecordBuffer record, void* buffer) = 0;
  virtual void InternalSetFieldData(TField* field, TRecordBuffer record, const void* buffer) = 0;
  // BLOB contents of a record; the base has none.
  virtual bool InternalGetBlobData(TField* field, TRecordBuffer record, std::string& data);
  virtual void InternalSetBlobData(TField* field, TRecordBuffer record, std::string_view data);
  virtual int32_t GetCalcFieldsOffset() const = 0;
  virtual int64_t GetRecordCount() { return -1; }
  virtual int64_t GetRecNo() { return -1; }
  virtual void InternalSetRecNo(int64_t) {}
  virtual bool GetCanModify() const { return true; }
  // One search with the filter; true when a record was found (and made active).
  virtual bool FindRecord(bool /*restart*/, bool /*go_forward*/) { return false; }
  virtual void DoSetFilterText(const std::string& text) { FFilterText = text; }
  virtual void DoSetFiltered(bool value) { FFiltered = value; }
  virtual void DoSetFilterOptions(TFilterOptions value) { FFilterOptions = value; }
  virtual void DoSetOnFilterRecord(TFilterRecordEvent handler) {
    FOnFilterRecord = std::move(handler);
  }
  // The buffer fields read and write in the present state (null: no record).
  virtual TRecordBuffer GetActiveRecordBuffer();

  // DataEvent's work when there is any.
  void SendDataEvent(TDataEvent event, intptr_t info);
  // What a field change does to the record while FieldChangesUnobserved(): it is modified.
  void MarkModified() { FModified = true; }

  // --- Helpers for descendants --------------------------------------------------------------
  void OpenFields();   // FieldDefs().Update(); CreateFields() if none; BindFields(true)
  void CloseFields();  // BindFields(false); default fields freed (unless kept, below)
  // A dataset about to be reopened on data of the same layout (a prepared query run again)
  // keeps the fields made for its last opening: while set, closing keeps the default fields and
  // the field definitions, and the next opening binds them as they are. Cleared, fields kept
  // so are freed (the next opening makes them again).
  void SetKeepDefaultFields(bool value);
  // Whether the dataset is closed with its default fields kept.
  bool DefaultFieldsKept() const { return FDefaultFieldsKept; }
  void CreateFields();
  // Numbers data fields from FieldDefs and lays out the calculated-field area.
  virtual void BindFields(bool binding);
  // The fields forget where their values lie (see GetDirectFieldLayout).
  void FieldLayoutChanged() { FFieldLayoutStamp = NextFieldLayoutStamp(); }
  // Clears the calculated-field area and computes lookup fields and OnCalcFields.
  void GetCalcFields(TRecordBuffer buffer);
  virtual void CalculateFields(TRecordBuffer buffer);
  void ClearCalcFields(TRecordBuffer buffer);
  // The values of the fields as they stand in `buffer` (any record buffer of this dataset),
  // after computing its calculated fields when `calculate` is set. Lookup and Locate of
  // concrete datasets read their candidate records this way.
  std::vector<Variant> FieldValuesOf(TRecordBuffer buffer, const std::vector<TField*>& fields,
                                     bool calculate);
  // Runs OnFilterRecord on the buffer; an exception goes to InternalHandleException and the
  // record counts as accepted.
  bool FilterRecordAccepted(TRecordBuffer buffer);
  TDataSetState SetTempState(TDataSetState state);
  void RestoreState(TDataSetState state);
  void SetState(TDataSetState state);
  void CheckActive() const;
  void CheckInactive() const;
  void CheckCanModify() const;
  void CheckRequiredFields();
  void UpdateCursorPos();
  void CursorPosChanged() { FCurrentRecord = -1; }
  void InitRecord(TRecordBuffer buffer);
  void UpdateBufferCount();
  TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
  void SetFound(bool value) { FFound = value; }
  void DoBeforeScroll() { DoEvent(BeforeScroll); }
  void DoAfterScroll() { DoEvent(AfterScroll); }
  void Loaded() override;
  void LoadingAborted() override { FStreamedActive = false; }
  void Notification(TComponent* component, TOperation operation) override;

  int32_t FBookmarkSize = 0;

  // For a subclass that reads a record itself (a statement going to a record it found): Fill
  // writes the record into the buffer it is given as GetRecord(gmCurrent) would, false when
  // there is none (the "record not found" error, as GotoBookmark raises). The window then
  // shows that record, with the scroll events around the move as GotoBookmark has them.
  void ShowReadRecord(const std::function<bool(TRecordBuffer)>& Fill);
  // Delete's checks and error event around Remove, which deletes a record the subclass names
  // that need not be the current one (a statement deleting the records it found). Afterwards
  // the window shows no record (Bof and Eof) until the next move. A statement deletes many
  // records: Remove is called as it is (no function object) unless an error event is set.
  template <class F>
  void DeleteNamedRecord(F&& Remove) {
    CheckActive();
    CheckBrowseMode();
    if (OnDeleteError)
      CheckOperation(Operation(Remove), OnDeleteError);
    else
      Remove();
    EmptyWindow();
  }
  // Whether only the code that steps this data set sees its moves and edits: no data source,
  // no event handler, no calculated or lookup field, no field with change or validation
  // handlers. A subclass may then change records without the window and events a move and an
  // edit have, as long as it leaves the window empty afterwards (EmptyWindow).
  bool Unobserved() const;
  // The window shows no record (Bof and Eof) until the next move; the data set is browsing.
  void EmptyWindow();

 private:
  // Shows the record in the scratch buffer as the window's first and only record, then fills
  // the window around it, with up to Before records before it; the change event follows.
  void ShowScratchRecord(int Before);
  using Operation = std::function<void()>;
  void CheckOperation(const Operation& operation, const TDataSetErrorEvent& on_error);
  void DoEvent(const TDataSetNotifyEvent& event) {
    if (event) event(this);
  }
  void OpenCursor();
  void CloseCursor();
  void SetBufferCount(int count);
  void AllocateBuffers(int count);
  void FreeBuffers();
  void ClearBuffers();
  void SetCurrentRecord(int index);
  bool GetNextRecord();
  bool GetPriorRecord();
  void GetNextRecords();
  void GetPriorRecords();
  void BeginInsertAppend();
  void EndInsertAppend();
  void FinishEditOperation();
  bool CheckFieldWrite(TField* field);
  void ComputeLookupField(TField* field);
  void SetActiveRecordIndex(int index);

  TFields FFields{this};
  TFieldDefs FFieldDefs{this};
  std::vector<TDataSource*> FDataSources;
  // The window: FBufferCount buffers plus one scratch buffer at the end.
  std::vector<TRecordBuffer> FBuffers;
  int FBufferCount = 0;
  int FRecordCount = 0;
  int FActiveRecord = 0;
  int FCurrentRecord = -1;  // window index the concrete dataset is positioned on; -1 unknown
  int FWindowShift = 0;     // records the window slid by during one move
  bool FBof = false;
  bool FEof = false;
  TDataSetState FState = dsInactive;
  bool FModified = false;
  bool FFound = false;
  bool FDefaultFields = false;
  bool FKeepDefaultFields = false;
  bool FDefaultFieldsKept = false;
  bool FAutoCalcFields = true;
  bool FStreamedActive = false;
  int32_t FCalcFieldsSize = 0;
  // Drawn from one counter for every data set of the process, so that a stamp also tells one
  // data set (or one binding of its fields) from another.
  static uint32_t NextFieldLayoutStamp();
  uint32_t FFieldLayoutStamp = NextFieldLayoutStamp();
  TRecordBuffer FCalcBuffer = nullptr;
  TRecordBuffer FFilterBuffer = nullptr;
  int FDisableCount = 0;
  TDataSetState FDisableState = dsInactive;
  TDataEvent FEnableEvent = deDataSetChange;
  std::string FFilterText;
  bool FFiltered = false;
  TFilterOptions FFilterOptions = 0;
  TFilterRecordEvent FOnFilterRecord;
};

}  // namespace veltra
