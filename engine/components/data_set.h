// TZDBDataSet: the dataset base of the engine's components. It drives a local cursor
// (TZDBLocalCursor) through the framework's record-buffer protocol: its record buffers are the
// cursor's (record, 7 bookmark bytes holding the record identifier and a flag) followed by the
// calculated-field area; editing goes through the cursor, whose result codes become
// EZDBEngineError. The dataset owns its cursor; the database component it holds open (for the
// reasons of FDBFlags) and registers with is the session's. Used from the application's thread.
// Native errors of its own besides the dataset checks: 10289 an autoincrement field number out
// of range; 10291 a value given to SetFieldValue outside the range of an integer field.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/adv_field_defs.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/core/memory_manager.h"
#include "platform/data/data_set.h"
#include "platform/data/provider_support.h"

namespace veltra {

class TZDBLocalCursor;
struct TZDBPageItemID;
class TZDBLocalSession;
class TZDBVariant;
class TZDBRecordChanger;
class TZDBCursorExpression;
struct TZDBRowFieldMap;
class TZDBBLOBStream;
class TZDBLocalBLOBStream;
class TField;

// Reasons for which a dataset holds its database (bits of FDBFlags).
enum : int32_t {
  kDBFlagOpen = 0,
  kDBFlagPrepared = 1,        // a query's prepared statement, from Prepare to UnPrepare
  kDBFlagExecute = 2,         // a query's ExecSQL while it runs
  kDBFlagTableOperation = 3,  // create, delete, empty, rename
  kDBFlagFieldDefs = 4,       // reading field definitions while closed
  kDBFlagIndexDefs = 5,       // reading index definitions while closed, adding or deleting one
  kDBFlagTransaction = 10,
};

// A provider's change for the application to apply: set UpdateAction to uaApplied when done.
using TZDBUpdateRecordEvent =
    std::function<void(TDataSet* DataSet, TUpdateKind UpdateKind, TUpdateAction& UpdateAction)>;

class TZDBDataSet : public TDataSet, public IZDBSessionDataSet, public IProviderSupport {
 public:
  explicit TZDBDataSet(TComponent* owner = nullptr);
  ~TZDBDataSet() override;

  const std::string& CurrentVersion() const { return FCurrentVersion; }
  const std::string& DatabaseName() const { return FDatabaseName; }
  // "MEMORY" (any case) makes the dataset an in-memory one. The dataset must be closed and
  // not hold its database.
  void SetDatabaseName(const std::string& Value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value) override;
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);

  TZDBLocalCursor* Handle() const { return LHandle; }
  TZDBDatabase* Database() const { return FDatabase; }
  // The session of SessionName (20002 when there is none).
  TZDBSession* DBSession() const;
  // Component-level definitions: the open table's fields; what CreateTable makes.
  TZDBAdvFieldDefs& AdvFieldDefs() { return FAdvFieldDefs; }
  TZDBAdvIndexDefs& AdvIndexDefs() { return FAdvIndexDefs; }
  // Number of fields of the current index, their 1-based field numbers and key size.
  int32_t IndexFieldCount() const { return static_cast<int32_t>(FIndexFieldMap.size()); }
  const std::vector<int16_t>& IndexFieldMap() const { return FIndexFieldMap; }
  int32_t KeySize() const { return FKeySize; }

  // Holds the database for `Reason` (the first reason opens it through the session and
  // registers this dataset); releasing the last reason lets it go.
  void OpenDatabase(int32_t Reason);
  void CloseDatabase(int32_t Reason);
  bool HoldsDatabase(int32_t Reason) const { return (FDBFlags >> Reason) & 1u; }

  // Gives the filter text and options (and the OnFilterRecord handler) to the cursor, or
  // takes them away.
  void ActivateFilters();
  void DeactivateFilters();
  // Searches through the cursor (on the filter buffer): 10271 on a closed dataset.
  bool Locate(const std::string& key_fields, const std::vector<Variant>& key_values,
              TLocateOptions options) override;
  std::vector<Variant> Lookup(const std::string& key_fields, const std::vector<Variant>& key_values,
                              const std::string& result_fields) override;

  // --- Field values and views for the SQL layer (0-based field numbers, as the cursor's) --------
  // The field of the current record (DirectAccess: of the cursor's current record buffer, by
  // table field number).
  void GetFieldValue(TZDBVariant& Value, int32_t FieldNo, bool DirectAccess);
  void SetFieldValue(const TZDBVariant& Value, int32_t FieldNo, bool DirectAccess);
  // SetFieldValue(Value, FieldNo, false) for a caller that writes many records
  // (data_set_row_values.cpp): the field's place comes from Map (made again when stale), and a
  // value of the field's own type goes straight into the record buffer while nothing observes
  // field changes (no data source, no calculated field, no OnChange); anything else, and
  // every error, takes SetFieldValue.
  void SetRowFieldValue(const TZDBVariant& Value, int32_t FieldNo, TZDBRowFieldMap& Map);
  // Copies a field of this dataset's current record into a field of DestDataSet's.
  void CopyFieldValue(int32_t SrcFieldNo, bool UseDirectFieldAccess, int32_t DestFieldNo,
                      TZDBDataSet* DestDataSet);
  // The filter expression of a query (owned by the cursor from then on; null removes it).
  void SetSQLFilter(std::unique_ptr<TZDBCursorExpression> FilterExpr);
  void ApplyDistinct(int32_t DistinctFieldCount);
  void ApplyDistinct(const std::vector<std::string>& FieldNamesList,
                     const std::vector<std::string>& AscDescList,
                     const std::vector<std::string>& CaseSensitivityList);
  bool IsDistinctApplied() const;
  // Shows only the named fields, under the aliases (empty: the field's own name): the dataset
  // closes and opens again on the same cursor, before its first record. If that fails, the
  // projection is dropped, the dataset opened again and the error raised.
  void ApplyProjection(const std::vector<std::string>& FieldNamesList,
                       const std::vector<std::string>& AliasList);
  // The session's last autoincrement value of the field (by name, or by its 0-based number
  // among the table's fields: 10289 out of range).
  int64_t LastAutoincValue(const std::string& FieldName);
  int64_t LastAutoincValue(int32_t FieldIndex);

  // Whether the field and index definitions are kept with the component's stored settings.
  bool StoreDefs() const { return FStoreDefs; }
  void SetStoreDefs(bool Value) { FStoreDefs = Value; }

  // Stored settings: the database, session and storage, ReadOnly, the filter settings, the
  // descendant's own (AddStoredProperties), then Active, which is applied when loading ends.
  void GetPublishedProperties(TPublishedProperties& Props) override;

  // A stream over a BLOB or memo field of the current record (10107 for a writing mode on a
  // read-only dataset). Freeing it closes the BLOB; a written value becomes the field's.
  std::unique_ptr<TZDBBLOBStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode);
  // Closes the cursor's streams of the field; a written value goes into the active record.
  void CloseBlob(TField* Field);

  // --- Provider support ------------------------------------------------------------------------
  // Changes a provider asks for go to this event; without it the provider applies them.
  TZDBUpdateRecordEvent OnUpdateRecord;
  bool PSIsSQLSupported() override { return true; }
  bool PSIsSQLBased() override { return true; }
  char PSGetQuoteChar() override { return '`'; }
  void PSReset() override;
  bool PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) override;
  // Holds the database for the transaction (released when it ends or fails to start).
  void PSStartTransaction() override;
  void PSEndTransaction(bool Commit) override;
  bool PSInTransaction() override;
  // Through a new query on the same database, session and storage; no result set is kept.
  int64_t PSExecuteStatement(const std::string& SQL, const TParams* Params) override;

  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;

  // For a statement that changes the records it found by identifier. GotoRecordID goes to the
  // record as GotoBookmark would (one read, whatever the view; "Record not found" when it is
  // gone); an Edit that follows may post without reading the record again (see
  // TZDBLocalCursor::ReadRecordAt). DeleteRecordID deletes the record as it is stored now
  // (the errors of Delete; no events), without going to it: the window shows no record
  // afterwards until the next move.
  void GotoRecordID(const TZDBPageItemID& ID);
  void DeleteRecordID(const TZDBPageItemID& ID);

  // A statement's change of records it found by identifier, one record at a time in one pass
  // of the cursor, without the window, state changes and events of a move, Edit and Post.
  // Only for a browsing, writable data set that nothing observes (Unobserved) on a table
  // without BLOB fields: BeginRecordChanges says whether it may be used, and empties the
  // window (it stays empty until the next move). Then for each record: BeginRecordChange
  // reads the record into the cursor's current record buffer and begins its edit as Edit does
  // (the locks and the check of a multi-user file), and returns that buffer ("Record not
  // found" when the record is gone); SetChangedField writes a value into it (the checks of
  // SetFieldValue); PostRecordChange checks the required fields and posts it through the
  // cursor as Post does (with the same errors). When either raises, or the caller gives up,
  // CancelRecordChange ends the edit and gives its locks back.
  bool BeginRecordChanges();
  const uint8_t* BeginRecordChange(const TZDBPageItemID& ID);
  void SetChangedField(const TZDBVariant& Value, int32_t FieldNo);
  // Writes an integer of type Type (a 32- or 64-bit integer) into a field of that very type
  // as SetChangedField would write such a value; false (nothing written) for a field of
  // another type.
  bool SetChangedInteger(int64_t Value, TZDBBaseFieldType Type, int32_t FieldNo);
  void PostRecordChange();
  void CancelRecordChange();
  // The steps above for one record as one: Changer gets the record being changed and gives it
  // its new values (through SetChangedField and SetChangedInteger); false from it leaves the
  // record as it was. Where the cursor can, the record is read, changed and written in one
  // step, with nothing between the read and the write; otherwise through the steps above.
  // The errors are theirs.
  void ChangeRecord(const TZDBPageItemID& ID, TZDBRecordChanger& Changer);

 protected:
  // The cursor of the descendant (a table, a query), built on the held database; null when
  // none can be made.
  virtual std::unique_ptr<TZDBLocalCursor> CreateHandle() = 0;
  // Called after the cursor opened and the fields are bound.
  virtual void AfterHandleOpened() {}
  // The descendant's stored settings, between the dataset's and Active.
  virtual void AddStoredProperties(TPublishedProperties& Props) { (void)Props; }

  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  void GetBookmarkData(TRecordBuffer buffer, TBookmark& bookmark) override;
  void SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return LHandle != nullptr; }
  void InternalInitFieldDefs() override;
  void InternalInsert() override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  bool TakeWrittenRecord(TRecordBuffer buffer) override;
  bool InternalGetFieldData(TField* field, TRecordBuffer record, void* buffer) override;
  bool GetDirectFieldLayout(const TField* field, TDirectFieldLayout& layout) override;
  void InternalSetFieldData(TField* field, TRecordBuffer record, const void* buffer) override;
  bool InternalGetBlobData(TField* field, TRecordBuffer record, std::string& data) override;
  void InternalSetBlobData(TField* field, TRecordBuffer record, std::string_view data) override;
  int32_t GetCalcFieldsOffset() const override;
  int64_t GetRecordCount() override;
  int64_t GetRecNo() override;
  void InternalSetRecNo(int64_t value) override;
  bool GetCanModify() const override;
  void DoSetFilterText(const std::string& text) override;
  void DoSetFiltered(bool value) override;
  void DoSetFilterOptions(TFilterOptions value) override;
  void DoSetOnFilterRecord(TFilterRecordEvent handler) override;
  bool FindRecord(bool restart, bool go_forward) override;
  // Stores `buffer` as a new record: 10075 closed, 10076 not inserting, 10077 read-only.
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;

  // Makes `buffer` the cursor's current record buffer.
  void CopyToCursor(TRecordBuffer buffer);
  // Raises EZDBEngineError for the cursor's error code (nothing for 0).
  void CheckCursorError();
  // Reads the index field map and key size of the cursor's current index; 10325 when the
  // cursor has no index of its index name.
  void ReadIndexFieldMap();
  // Raises "Nil pointer occured" with `code` when there is no cursor.
  TZDBLocalCursor* CheckHandle(int32_t code) const;
  // Fills Map for the open cursor's visible fields (SetRowFieldValue).
  void PrepareRowFieldMap(TZDBRowFieldMap& Map) const;

  std::string FCurrentVersion = "7.80 ";
  // The open cursor (null while closed): FOwnedHandle's, or one borrowed from its owner.
  TZDBLocalCursor* LHandle = nullptr;
  // The open cursor when this dataset owns it; null while the cursor is borrowed.
  std::unique_ptr<TZDBLocalCursor> FOwnedHandle;
  std::string FSessionName;
  std::string FDatabaseName;
  uint32_t FDBFlags = 0;
  TZDBDatabase* FDatabase = nullptr;        // not owned; set while any reason holds it
  TZDBSession* LDatabaseSession = nullptr;  // the session FDatabase was opened through
  bool FInMemory = false;
  bool FReadOnly = false;
  // The record as it was when editing began (FEditRecordSaved: held for the present edit).
  ZDBMemPtr FEditRecordBuffer;
  int32_t FEditRecordBufferSize = 0;
  bool FEditRecordSaved = false;
  TZDBAdvFieldDefs FAdvFieldDefs;
  TZDBAdvIndexDefs FAdvIndexDefs;
  std::vector<int16_t> FIndexFieldMap;
  // Set while the dataset closes and opens again keeping its cursor (a projection).
  bool FKeepHandle = false;
  // The cursor the next open takes over (kept across a reopening, or handed over by a query's
  // statement), and its owner here when this dataset owns it.
  TZDBLocalCursor* LExternalHandle = nullptr;
  std::unique_ptr<TZDBLocalCursor> FOwnedExternalHandle;
  // The cursor (external or open) belongs to someone else (a query's statement): closing the
  // dataset lets go of it without closing or freeing it, and no F field holds it.
  bool FBorrowedHandle = false;
  // Opens next on `Cursor`, which stays its owner's (see FBorrowedHandle).
  void SetBorrowedExternalHandle(TZDBLocalCursor* Cursor);
  int32_t FKeySize = 0;
  bool FStoreDefs = false;
  // Set while CreateBlobStream refreshes the dataset to get a stream the cursor could not give.
  bool FIsRefreshing = false;
  // The post or delete just done left the cursor's current buffer as a read would fill it.
  bool FWrittenRecordFresh = false;
  // The fields a one-pass change checks for a value (BeginRecordChanges): the table field
  // number of each required data field and the field.
  std::vector<std::pair<int32_t, TField*>> FRequiredChangeFields;

 private:
  // A text longer than a text field is cut to the field's length; a watching caller is told.
  static void NoteCutText(const TZDBVariant& Value, const TZDBFieldDef& Field);
  friend class TZDBBLOBStream;
  // The cursor's stream of the field for the active record: 10108 without a cursor, 10111 for
  // a writing mode outside edit and insert state. Null when the cursor could not read the
  // record (a multi-user table locked by another session).
  TZDBLocalBLOBStream* GetCursorBlobStream(TField* Field, TBlobStreamMode Mode);
  // A stream changed the field's value: the record counts as modified.
  void BlobChanged(TField* Field);
};

}  // namespace veltra
