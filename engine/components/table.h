// TZDBTable: the dataset over one table of a database (a stored table, or one of "MEMORY" or
// "TEMP"). Adds creating, deleting and emptying the table, index selection by name or by
// fields, and key searches and ranges over the current index. Definitions for CreateTable come
// from FieldDefs and IndexDefs. Each table-level operation uses a temporary exclusive cursor of
// its own and holds the database only for its duration. Used from the application's thread.
// Native errors besides the engine's: 20640 an index without a name, 20641 an index column the
// table lacks, 20642 a table another cursor of the process has open when an index operation
// on the closed table needs it exclusively; 20643 (in a copy's log) a text cut short; 20644 /
// 20645 a BLOB value copied short; 10079 an import without a source.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/data_set.h"
#include "platform/data/data_link.h"
#include "platform/data/index_defs.h"

namespace veltra {

class TZDBTable;

// Progress of a copy, import or restructure: percent done; setting Continue false stops it.
using TZDBTableProgressEvent =
    std::function<void(TZDBTable* Sender, int PercentDone, bool& Continue)>;

// What an export to SQL text would write (kept as a setting; nothing here exports).
struct TZDBExportToSqlOptions {
  bool Structure = true;
  bool AddDropTable = false;
  bool BlobSettings = false;
  bool Data = true;
  bool FieldNamesInInserts = true;
};

class TZDBTable : public TZDBDataSet {
 public:
  explicit TZDBTable(TComponent* owner = nullptr);
  ~TZDBTable() override;

  const std::string& TableName() const { return FTableName; }
  void SetTableName(const std::string& Value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value);
  bool Temporary() const { return FTemporary; }
  // True makes DatabaseName "TEMP".
  void SetTemporary(bool Value);
  bool DisableTempFiles() const { return FDisableTempFiles; }
  void SetDisableTempFiles(bool Value) { FDisableTempFiles = Value; }

  // The index chosen by name; empty when the order was chosen by fields.
  std::string IndexName() const { return FFieldsIndex ? std::string() : FIndexName; }
  void SetIndexName(const std::string& Value);
  // The fields ("A;B") of the index chosen by fields; empty when chosen by name.
  std::string IndexFieldNames() const { return FFieldsIndex ? FIndexFieldNames : std::string(); }
  void SetIndexFieldNames(const std::string& Value);
  TIndexDefs& IndexDefs() { return FIndexDefs; }
  // From the open cursor, or while closed from a read-only cursor of the table's own.
  void UpdateIndexDefs() override;

  // The table exists in its database.
  bool Exists();
  void CreateTable();
  // Closes an open table first.
  void DeleteTable();
  // The table must be closed.
  void EmptyTable();
  // The table must be closed; TableName becomes the new name.
  void RenameTable(const std::string& NewTableName);
  // Through the open table's cursor, else a temporary exclusive one. Fields: "A;B".
  void AddIndex(const std::string& Name, const std::string& Fields, TIndexOptions Options,
                const std::string& DescFields = "", const std::string& CaseInsFields = "");
  void DeleteIndex(const std::string& Name);
  // Definitions RestructureTable gives the table: a field keeps the data of the old field of
  // the same ObjectID (so a renamed field keeps its values), else of the same name.
  TZDBAdvFieldDefs& RestructureFieldDefs() { return FRestructureFieldDefs; }
  TZDBAdvIndexDefs& RestructureIndexDefs() { return FRestructureIndexDefs; }
  // Rebuilds the closed table with the restructure definitions and copies its records; problems
  // go to Log. False (the table left as it was) when the new table cannot be made or filled, or
  // when a record or a value cannot be copied whole (a text longer than its new field: 20643).
  // The new table is built under a generated name and takes the table's name only when
  // complete. After a complete copy whose old table cannot be deleted: false, the new table
  // under the name and the old one left as "OLD_<name>_<guid>" (named in Log) for deletion.
  // 30347 when the old table cannot get its name back after a failure (the message names it).
  bool RestructureTable(std::string& Log);
  // Copies this table (structure, indexes when CopyIndexes, records) into NewTableName of the
  // database file DestDatabaseFileName ("MEMORY": the in-memory database), opened with
  // DestDatabasePassword. 30447 the table itself; 30448 (10515 in memory) an existing table
  // unless OverwriteExistingTable; 30450 the new table cannot be made; 20297 a field without
  // a field object. Record problems go to Log: with IgnoreErrors they are skipped (a value
  // that cannot be copied stays null), else the first one ends the copy. Progress runs from
  // MinProgress to MaxProgress; a progress answer that stops sets Continue false. True when
  // the copy ran to its end (without IgnoreErrors: with every record and value whole).
  bool CopyTable(const std::string& NewTableName, std::string& Log, bool& Continue,
                 const std::string& DestDatabaseFileName, const std::string& DestDatabasePassword,
                 bool IgnoreErrors = false, bool OverwriteExistingTable = false,
                 bool CopyIndexes = true, int MinProgress = 0, int MaxProgress = 100);
  // Defines this closed table from SourceTable (an engine table: its AdvFieldDefs and the
  // indexes its IndexDefs list; another engine dataset: its AdvFieldDefs and AdvIndexDefs; any
  // other: its FieldDefs and the given IndexDefs that have fields), creates it
  // and copies the source's records. Problems go to Log; false when the table cannot be made
  // or a record or value could not be copied whole.
  bool ImportTable(TDataSet* SourceTable, std::string& Log, const TIndexDefs* IndexDefs = nullptr);

  // Events of copy, import and restructure: Before and After replace showing and closing the
  // wait window, OnProgress its progress bar (whose Abort button stops the work). The window
  // is not shown for temporary tables or when the database is silent.
  TZDBNotifyEvent BeforeCopy, AfterCopy, BeforeImport, AfterImport;
  TZDBNotifyEvent BeforeRestructure, AfterRestructure;
  TZDBTableProgressEvent OnCopyProgress, OnImportProgress, OnRestructureProgress;
  // Kept as settings only: nothing here exports or runs batch moves.
  TZDBNotifyEvent BeforeExport, AfterExport, BeforeBatchMove, AfterBatchMove;
  TZDBTableProgressEvent OnExportProgress, OnBatchMoveProgress;
  TZDBExportToSqlOptions& ExportToSqlOptions() { return FExportToSqlOptions; }

  // Renames a field of the table's cursor (30345 unknown name, 30346 name in use).
  void RenameField(const std::string& FieldName, const std::string& NewFieldName);
  std::string FindOrCreateIndex(const std::vector<std::string>& FieldNamesList,
                                const std::vector<std::string>& AscDescList,
                                const std::vector<std::string>& CaseSensitivityList,
                                bool& IsCreated);
  bool IndexExists(const std::vector<std::string>& FieldNamesList,
                   const std::vector<std::string>& AscDescList,
                   const std::vector<std::string>& CaseSensitivityList);

  // --- Key searches and ranges over the current index -----------------------------------------
  // Key-editing state on the search key; only index fields may be set there.
  void SetKey();
  void EditKey();
  // Moves to the record whose index fields equal the key (true), or stays (false).
  bool GotoKey();
  // Moves to the first record at or after the key.
  void GotoNearest();
  bool FindKey(const std::vector<Variant>& KeyValues);
  void FindNearest(const std::vector<Variant>& KeyValues);
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void ApplyRange();
  void CancelRange();
  void SetRange(const std::vector<Variant>& StartValues, const std::vector<Variant>& EndValues);
  // The field of the current index's column Index (0-based); "Field index out of range"
  // outside the index. SetIndexField gives that field the value of Field.
  TField* GetIndexField(int32_t Index) const;
  void SetIndexField(int32_t Index, TField* Field);
  bool KeyExclusive() const;
  void SetKeyExclusive(bool Value);
  int32_t KeyFieldCount() const;
  void SetKeyFieldCount(int32_t Value);

  // Master-detail: the table shows the records whose leading index fields equal the master's
  // MasterFields ("A;B") of its current record.
  TDataSource* MasterSource() const { return FMasterLink.DataSource(); }
  void SetMasterSource(TDataSource* Value) { FMasterLink.SetDataSource(Value); }
  const std::string& MasterFields() const { return FMasterLink.FieldNames(); }
  void SetMasterFields(const std::string& Value) { FMasterLink.SetFieldNames(Value); }
  TDataSource* GetDataSource() const override { return FMasterLink.DataSource(); }

  void Post() override;
  void Cancel() override;

  std::string ClassName() const override { return "TZDBTable"; }

 protected:
  // StoreDefs, TableName, FieldDefs and IndexDefs (with StoreDefs), the index chosen,
  // Exclusive, MasterFields, MasterSource (by name), ExportToSqlOptions.
  void AddStoredProperties(TPublishedProperties& Props) override;
  std::unique_ptr<TZDBLocalCursor> CreateHandle() override;
  void AfterHandleOpened() override;
  void InternalClose() override;
  TRecordBuffer GetActiveRecordBuffer() override;
  void InternalInitFieldDefs() override;
  // In key-editing state only the fields of the current index take values (20019).
  void InternalSetFieldData(TField* field, TRecordBuffer record, const void* buffer) override;

 private:
  // Key buffers: search key, range start, range end.
  enum TKeyIndex : uint8_t { kiLookup = 0, kiRangeStart = 1, kiRangeEnd = 2 };
  struct TKeyBuffer {
    ZDBMemPtr Data;
    bool Modified = false;
    bool Exclusive = false;
    int32_t FieldCount = 0;
  };
  enum TProgressKind : uint8_t { pkCopy, pkImport, pkRestructure };
  // The Before event, or the wait window with the work's message.
  void BeginProgress(TProgressKind Kind);
  // The OnProgress event, or the wait window's bar: false when the work is to stop.
  bool Progress(TProgressKind Kind, int PercentDone);
  void EndProgress(TProgressKind Kind);
  bool ShowsWaitWindow() const;
  // Copies every record of Source (from its first) into Dest, which is open; Sources[i] is
  // the source field of Dest's field i (null: none). Progress from Min to Max. A value or
  // record that cannot be copied goes to Log under SourceName and clears Whole: with
  // IgnoreErrors it is left null or skipped, else the copy stops there. False when it
  // stopped before the end (Stopped: by the user, "Terminated by User." in Log).
  bool CopyRecords(TDataSet& Source, TZDBTable& Dest, const std::vector<TField*>& Sources,
                   const std::string& SourceName, std::string& Log, bool IgnoreErrors,
                   TProgressKind Kind, int Min, int Max, bool& Stopped, bool& Whole);
  // A cursor for a table-level operation, on the held database.
  std::unique_ptr<TZDBLocalCursor> NewOperationCursor();
  void CheckTableName() const;
  void FillIndexDefs(TZDBLocalCursor* Cursor);
  // Runs `Operation` on the open table's cursor, or on a temporary exclusive one (which needs
  // nobody else to have the table open).
  template <class F>
  auto WithTableCursor(F Operation);
  void CheckNotInTransaction(int32_t Code, const char* Operation);
  void SetIndex(const std::string& Name, bool FieldsIndex);
  void ApplyIndexToHandle();
  void AllocKeyBuffers();
  void FreeKeyBuffers();
  void EnterKeyState(TKeyIndex Index, bool Clear);
  void SetKeyValues(const std::vector<Variant>& Values);
  // Sets the key values in the key state just entered and posts them; a failure leaves the
  // key state cancelled.
  void PostKeyValues(const std::vector<Variant>& Values);
  // The records at the current range after a change of range.
  void FirstUnderSharedLock();
  // The range of the master's current record.
  void MasterChanged();

  std::string FTableName;
  bool FExclusive = false;
  bool FTemporary = false;
  bool FDisableTempFiles = false;
  std::string FIndexName;
  std::string FIndexFieldNames;
  bool FFieldsIndex = false;
  TIndexDefs FIndexDefs{this};
  TKeyBuffer FKeyBuffers[3];
  TKeyIndex FKeyIndex = kiLookup;
  // The key buffer the key-editing state writes (null outside it) and its copy for Cancel.
  TKeyBuffer* FKeyBuffer = nullptr;
  ZDBMemPtr FKeySaved;
  // The range last given to the cursor.
  ZDBMemPtr FAppliedStart;
  ZDBMemPtr FAppliedEnd;
  bool FRangeApplied = false;
  TMasterDataLink FMasterLink{this};
  TZDBExportToSqlOptions FExportToSqlOptions;
  TZDBAdvFieldDefs FRestructureFieldDefs;
  TZDBAdvIndexDefs FRestructureIndexDefs;
};

}  // namespace veltra
