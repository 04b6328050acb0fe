// Copying records between datasets for copy, import and restructure, with their progress and
// wait window; copying a table into another database file and importing a dataset.
#include <algorithm>
#include <filesystem>
#include <vector>

#include "engine/components/blob_stream.h"
#include "engine/components/component_prompts.h"
#include "engine/components/database_hold.h"
#include "engine/components/table.h"
#include "engine/core/scope_guard.h"
#include "engine/core/zdb_exception.h"
#include "engine/local/local_cursor.h"
#include "engine/tables/database_open_settings.h"
#include "platform/data/db_error.h"
#include "platform/data/fields.h"
#include "platform/os/env.h"
#include "platform/os/guid.h"
#include "platform/text/collation.h"
#include "platform/text/format.h"

namespace veltra {

namespace {

// Bytes moved per read and write when a BLOB is streamed. CopyValue allocates a buffer of this
// size once for each value.
constexpr int64_t kBlobPiece = 65536;

// Integer kinds for CopyValue. Only a pair of these in which one side is ftLargeint is copied
// through SetAsLargeInt; other integer pairs go through SetValue.
bool IsIntegerType(TFieldType t) {
  return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint ||
         t == ftShortint || t == ftByte || t == ftLongWord;
}

// Text kinds whose declared Size CopyValue checks after the value is assigned.
bool IsTextType(TFieldType t) {
  return t == ftString || t == ftFixedChar || t == ftWideString || t == ftFixedWideChar;
}

// Compares database file paths after weakly_canonical, so "db/./a.zdb" and "db/a.zdb" match even
// before the file exists. If either path cannot be resolved, the raw strings are compared exactly.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ea;
  std::error_code eb;
  const auto ca = std::filesystem::weakly_canonical(a, ea);
  const auto cb = std::filesystem::weakly_canonical(b, eb);
  if (ea || eb) return a == b;
  return ca == cb;
}

// One value from `src` into `dst` (a record being inserted). BLOB values of the same kind go
// through the datasets' streams in pieces; BLOB, memo and wide memo convert as text; integers
// of different widths through 64-bit values. A text longer than its new field raises 20643
// (cutting it would lose data).
void CopyValue(TField* src, TField* dst) {
  // A null source always gives a null destination, before any type test, so no conversion below
  // ever sees a null.
  if (src->IsNull()) {
    dst->Clear();
    return;
  }
  if (src->IsBlob() && dst->IsBlob()) {
    auto* from = dynamic_cast<TZDBDataSet*>(src->DataSet());
    auto* to = dynamic_cast<TZDBDataSet*>(dst->DataSet());
    const bool wide_src = src->DataType() == ftWideMemo;
    const bool wide_dst = dst->DataType() == ftWideMemo;
    // Streaming needs both fields on engine datasets and the same width. A memo going into a wide
    // memo, or a BLOB on another kind of dataset, falls through to the text conversion below.
    if (from != nullptr && to != nullptr && wide_src == wide_dst) {
      auto in = from->CreateBlobStream(src, bmRead);
      auto out = to->CreateBlobStream(dst, bmWrite);
      // With 65536-byte pieces, a 150000-byte BLOB is read as 65536, 65536 and 18928 bytes, and
      // the loop ends when the fourth read returns 0.
      std::vector<uint8_t> piece(static_cast<size_t>(kBlobPiece));
      for (;;) {
        const int64_t n = in->Read(piece.data(), kBlobPiece);
        if (n <= 0) break;
        if (out->Write(piece.data(), n) != n)
          throw EZDBException(20644, "Cannot write BLOB field '%s'", {dst->FieldName()});
      }
      // Short writes are caught piece by piece. Comparing the totals here catches a read that
      // ended early, so it is reported against the source field.
      if (out->Size() != in->Size())
        throw EZDBException(20645, "Cannot read BLOB field '%s'", {src->FieldName()});
      return;
    }
  }
  // At least one side is a BLOB. The value goes through a string, and it stays wide if either side
  // is a wide memo, so no characters are narrowed.
  if (src->IsBlob() || dst->IsBlob()) {
    if (src->DataType() == ftWideMemo || dst->DataType() == ftWideMemo)
      dst->SetAsWideString(src->AsWideString());
    else
      dst->SetAsString(src->AsString());
    return;
  }
  if (IsIntegerType(src->DataType()) && IsIntegerType(dst->DataType()) &&
      (src->DataType() == ftLargeint || dst->DataType() == ftLargeint)) {
    dst->SetAsLargeInt(src->AsLargeInt());
    return;
  }
  // The length check comes after the assignment, so when 20643 is raised the destination has
  // already been assigned. For example, a 12-character text going into a field of Size 10 raises
  // it. A field with Size 0 is never checked.
  dst->SetValue(src->Value());
  if (IsTextType(dst->DataType()) && dst->Size() > 0) {
    const bool wide = dst->DataType() == ftWideString || dst->DataType() == ftFixedWideChar;
    const size_t length = wide ? src->AsWideString().size() : src->AsString().size();
    if (length > static_cast<size_t>(dst->Size()))
      throw EZDBException(20643, "Value '%s' does not fit into %d characters",
                          {src->AsString(), dst->Size()});
  }
}

}  // namespace

// --- Progress ------------------------------------------------------------------------------------

bool TZDBTable::ShowsWaitWindow() const {
  // Temporary tables never show the wait window. Other tables show it when they have no database
  // or their database is not in silent mode.
  if (Temporary()) return false;
  return Database() == nullptr || !Database()->SilentMode();
}

void TZDBTable::BeginProgress(TProgressKind Kind) {
  const TZDBNotifyEvent& before = Kind == pkCopy     ? BeforeCopy
                                  : Kind == pkImport ? BeforeImport
                                                     : BeforeRestructure;
  // An assigned Before event replaces the wait window. The window opens only when no handler is
  // set and ShowsWaitWindow allows it.
  if (before) {
    before(this);
    return;
  }
  if (!ShowsWaitWindow()) return;
  ZDBComponentPrompts()->BeginWait(Kind == pkCopy     ? "Copy Table..."
                                   : Kind == pkImport ? "Import Table..."
                                                      : "Restructure Table...");
}

bool TZDBTable::Progress(TProgressKind Kind, int PercentDone) {
  const TZDBTableProgressEvent& on = Kind == pkCopy     ? OnCopyProgress
                                     : Kind == pkImport ? OnImportProgress
                                                        : OnRestructureProgress;
  // The handler stops the work by setting proceed to false. With no handler, the wait window's
  // answer decides, and with no window the work always goes on.
  if (on) {
    bool proceed = true;
    on(this, PercentDone, proceed);
    return proceed;
  }
  if (!ShowsWaitWindow()) return true;
  return ZDBComponentPrompts()->WaitProgress(PercentDone);
}

void TZDBTable::EndProgress(TProgressKind Kind) {
  const TZDBNotifyEvent& after = Kind == pkCopy     ? AfterCopy
                                 : Kind == pkImport ? AfterImport
                                                    : AfterRestructure;
  // Same choice as in BeginProgress: an assigned After handler is called instead of closing the
  // wait window.
  if (after) {
    after(this);
    return;
  }
  if (ShowsWaitWindow()) ZDBComponentPrompts()->EndWait();
}

// --- Record copying ----------------------------------------------------------------------------

bool TZDBTable::CopyRecords(TDataSet& Source, TZDBTable& Dest, const std::vector<TField*>& Sources,
                            const std::string& SourceName, std::string& Log, bool IgnoreErrors,
                            TProgressKind Kind, int Min, int Max, bool& Stopped, bool& Whole) {
  // Returns true only when every record was processed and the final Progress call did not stop.
  // Stopped separates a user stop from an error stop, and Whole turns false once any value or
  // record is lost.
  Stopped = false;
  Whole = true;
  const int64_t total = Source.RecordCount();
  int last_percent = -1;
  int64_t record = 0;
  for (Source.First(); !Source.Eof(); Source.Next()) {
    ++record;
    // Percent moves from Min toward Max by the number of records already done. With Min 0, Max 100
    // and 4 records, the calls get 0, 25, 50 and 75, then 100 after the loop. A RecordCount of 0
    // or less keeps every record at Min.
    const int percent =
        total > 0 ? Min + static_cast<int>((Max - Min) * (record - 1) / total) : Min;
    if (percent != last_percent) {
      last_percent = percent;
      if (!Progress(Kind, percent)) {
        Log += "Terminated by User.\r\n";
        Stopped = true;
        return false;
      }
    }
    Dest.Append();
    bool record_ok = true;
    // Sources is indexed by destination field number and needs at least Dest.FieldCount() entries.
    // A null entry leaves that field as Append left it.
    for (int i = 0; i < Dest.FieldCount(); ++i) {
      TField* src = Sources[static_cast<size_t>(i)];
      if (src == nullptr) continue;
      TField* dst = Dest.Fields()[i];
      try {
        CopyValue(src, dst);
      } catch (const Exception& e) {
        // Without IgnoreErrors, the first bad field abandons the record. The record is cancelled
        // below and the copy returns false.
        if (!IgnoreErrors) {
          Log += Format(
              "Error copying table \"%s\". Record #%d, field '%s' cannot be copied due to "
              "error: %s\r\n",
              {SourceName, record, dst->FieldName(), e.Message()});
          record_ok = false;
          break;
        }
        Log += Format(
            "Error copying table \"%s\". Record #%d, field '%s' was copied with Null value due "
            "to error: %s\r\n",
            {SourceName, record, dst->FieldName(), e.Message()});
        // With IgnoreErrors, the record is still posted, with only this field null.
        Whole = false;
        // The field stays null; a failure to clear it shows when the record is posted.
        BestEffort([&] { dst->Clear(); });
      }
    }
    if (record_ok) {
      try {
        Dest.Post();
        continue;
      } catch (const Exception& e) {
        Log +=
            Format("Error copying table \"%s\". Record #%d was not imported due to error: %s\r\n",
                   {SourceName, record, e.Message()});
      }
    }
    // Reached after a field error without IgnoreErrors or after a failed Post. The record is
    // dropped, and with IgnoreErrors the loop goes on to the next one.
    Dest.Cancel();
    Whole = false;
    if (!IgnoreErrors) return false;
  }
  // A final call at Max lets the user stop even after the last record. Records already posted stay
  // in Dest.
  if (!Progress(Kind, Max)) {
    Log += "Terminated by User.\r\n";
    Stopped = true;
    return false;
  }
  return true;
}

// --- Copying a table ----------------------------------------------------------------------------

bool TZDBTable::CopyTable(const std::string& NewTableName, std::string& Log, bool& Continue,
                          const std::string& DestDatabaseFileName,
                          const std::string& DestDatabasePassword, bool IgnoreErrors,
                          bool OverwriteExistingTable, bool CopyIndexes, int MinProgress,
                          int MaxProgress) {
  CheckTableName();
  TZDBDatabaseHold hold(this, kDBFlagTableOperation);
  const bool to_memory = SameText(DestDatabaseFileName, kMemoryDatabaseName);
  // For the in-memory destination, this is the same place when this table is in memory. For a
  // file, this table must be on a file database, not temporary, and on the same file by SameFile.
  const bool same_place = to_memory
                              ? InMemory()
                              : !InMemory() && !Temporary() &&
                                    SameFile(Database()->DatabaseFileName(), DestDatabaseFileName);
  // Names are compared without case, so copying "Orders" to "orders" in the same database is
  // refused.
  if (same_place && SameText(NewTableName, TableName()))
    throw EZDBException(30447, "Cannot copy table '%s.%s' into it self",
                        {DestDatabaseFileName, NewTableName});

  // The destination database: the in-memory one, or an auxiliary component on the file.
  std::unique_ptr<TZDBDatabase> target;
  // target stays null for the in-memory destination. It is declared before dest, so dest is
  // destroyed first when an exception leaves this method.
  std::string target_name = kMemoryDatabaseName;
  if (!to_memory) {
    target = std::make_unique<TZDBDatabase>(Database()->Session());
    // A name from a new GUID keeps this auxiliary database apart from the databases the session
    // already has. Open raises before any table is touched.
    target_name = "TempDb" + GUIDToString(Env::Default()->NewGuid());
    target->SetDatabaseName(target_name);
    target->SetDatabaseFileName(DestDatabaseFileName);
    target->SetPassword(DestDatabasePassword);
    target->SetSilentMode(true);
    target->SetMultiUser(Database()->MultiUser());
    target->Open();
  }
  TZDBTable dest;
  dest.SetSessionName(Database()->Session()->SessionName());
  dest.SetDatabaseName(target_name);
  dest.SetTableName(NewTableName);
  // An existing table raises 10515 in memory or 30448 on a file. With OverwriteExistingTable it is
  // deleted instead, before the new definitions are built.
  if (dest.Exists()) {
    if (!OverwriteExistingTable)
      throw EZDBException(to_memory ? 10515 : 30448, "Table '%s.%s' already exists",
                          {DestDatabaseFileName, NewTableName});
    dest.DeleteTable();
  }

  // The source's definitions, from the open table (opened for the copy when closed).
  const bool was_active = Active();
  TBookmark position;
  if (was_active) {
    CheckBrowseMode();
    position = GetBookmark();
  } else {
    Open();
  }
  // Runs on every exit, after the progress guard below, because guards end in reverse order. A
  // table that was closed is closed again; an open one returns to its bookmark if the bookmark is
  // still valid.
  TScopeGuard restore([&] {
    // Putting the source back is best effort: the copy's own outcome is what is reported.
    BestEffort([&] {
      if (!was_active)
        Close();
      else if (!position.empty() && BookmarkValid(position))
        GotoBookmark(position);
    });
  });
  dest.AdvFieldDefs().Assign(AdvFieldDefs());
  if (CopyIndexes) {
    // UpdateIndexDefs refreshes FIndexDefs before they are read. The descending and
    // case-insensitive field lists are carried over too.
    UpdateIndexDefs();
    for (int i = 0; i < FIndexDefs.Count(); ++i) {
      const TIndexDef& id = *FIndexDefs[i];
      TZDBAdvIndexDef* a = dest.AdvIndexDefs().Add(id.Name, id.Fields, id.Options);
      a->DescFields = id.DescFields;
      a->CaseInsFields = id.CaseInsFields;
    }
  }
  try {
    dest.CreateTable();
  } catch (const Exception& e) {
    throw EZDBException(30450, "Create table '%s.%s' error: '%s'",
                        {DestDatabaseFileName, NewTableName, e.Message()});
  }

  // Progress starts only after the destination table exists, so a creation error never opens a
  // wait window.
  BeginProgress(pkCopy);
  TScopeGuard end([&] {
    // The window or event closes whatever the copy raised.
    BestEffort([&] { EndProgress(pkCopy); });
  });
  dest.Open();
  std::vector<TField*> sources;
  // Unlike an import, every destination field must have a same-named field in this table, or the
  // copy stops with 20297 before any record is written.
  for (int i = 0; i < dest.FieldCount(); ++i) {
    TField* src = FindField(dest.Fields()[i]->FieldName());
    if (src == nullptr)
      throw EZDBException(20297,
                          "Cannot copy table \"%s\". Field object for field \"%s\" is not created.",
                          {TableName(), dest.Fields()[i]->FieldName()});
    sources.push_back(src);
  }
  const bool filtered = Filtered();
  // The filter is turned off so that records it hides are copied too. It is turned back on after
  // the copy and also when the copy throws.
  if (filtered) SetFiltered(false);
  bool stopped = false;
  bool whole = false;
  bool copied = false;
  try {
    copied = CopyRecords(*this, dest, sources, TableName(), Log, IgnoreErrors, pkCopy, MinProgress,
                         MaxProgress, stopped, whole) &&
             (whole || IgnoreErrors);
  } catch (...) {
    if (filtered) BestEffort([&] { SetFiltered(true); });
    throw;
  }
  if (filtered) SetFiltered(true);
  // Continue is only ever cleared, so a caller copying several tables can see a user stop and end
  // the rest.
  if (stopped) Continue = false;
  dest.Close();
  return copied;
}

// --- Importing a dataset -----------------------------------------------------------------------

bool TZDBTable::ImportTable(TDataSet* SourceTable, std::string& Log, const TIndexDefs* IndexDefs) {
  // The table must be closed. All its field and index definitions are replaced by the source's,
  // and the table is created anew.
  CheckInactive();
  CheckTableName();
  if (SourceTable == nullptr) throw EZDBException(10079, "Nil pointer occured");
  const bool source_was_active = SourceTable->Active();
  if (!source_was_active) SourceTable->Open();
  TScopeGuard close_source([&] {
    // Closing the source again is best effort: the import's outcome is what is reported.
    if (!source_was_active) BestEffort([&] { SourceTable->Close(); });
  });

  AdvFieldDefs().Clear();
  AdvIndexDefs().Clear();
  FieldDefs().Clear();
  FIndexDefs.Clear();
  // Engine datasets give their own field definitions. A table gives the indexes its IndexDefs
  // lists, and other engine datasets give their index definitions. In both cases the IndexDefs
  // argument is ignored.
  if (auto* engine = dynamic_cast<TZDBDataSet*>(SourceTable)) {
    AdvFieldDefs().Assign(engine->AdvFieldDefs());
    if (auto* table = dynamic_cast<TZDBTable*>(engine)) {
      // Its indexes as its IndexDefs list them (temporary ones are never listed there); a
      // caller that wants none clears them first.
      for (int i = 0; i < table->IndexDefs().Count(); ++i) {
        const TIndexDef& id = *table->IndexDefs()[i];
        TZDBAdvIndexDef* a = AdvIndexDefs().Add(id.Name, id.Fields, id.Options);
        a->DescFields = id.DescFields;
        a->CaseInsFields = id.CaseInsFields;
      }
    } else {
      AdvIndexDefs().Assign(engine->AdvIndexDefs());
    }
  } else {
    // For other datasets, fields come from FieldDefs and indexes only from the IndexDefs argument,
    // which may be null.
    AdvFieldDefs().AddFrom(SourceTable->FieldDefs());
    bool primary_named = false;
    for (int i = 0; IndexDefs != nullptr && i < IndexDefs->Count(); ++i) {
      const TIndexDef& id = *(*IndexDefs)[i];
      if (id.Fields.empty()) {
        Log += Format("Cannot import index '%s'. Index type is not supported, index skipped",
                      {id.Name});
        Log += "\r\n";
        continue;
      }
      std::string name = id.Name;
      // Only the first unnamed index is named idxPrimaryKey; a second unnamed one is added with an
      // empty name.
      if (name.empty() && !primary_named) {
        name = "idxPrimaryKey";
        primary_named = true;
      }
      TZDBAdvIndexDef* a = AdvIndexDefs().Add(name, id.Fields, id.Options);
      a->DescFields = id.DescFields;
      a->CaseInsFields = id.CaseInsFields;
    }
  }

  try {
    // Unlike in CopyTable, a creation failure is logged and returns false instead of raising.
    CreateTable();
  } catch (const Exception& e) {
    Log += Format("Error importing table. Cannot create table due to error: %s\r\n", {e.Message()});
    return false;
  }
  Open();
  TScopeGuard close_this([&] {
    // The table stays as filled so far; closing it is best effort.
    BestEffort([&] { Close(); });
  });
  std::vector<TField*> sources;
  // A field with no same-named source field gets a null entry, which CopyRecords skips, so the
  // field keeps the value Append gives it.
  for (int i = 0; i < FieldCount(); ++i)
    sources.push_back(SourceTable->FindField(Fields()[i]->FieldName()));
  BeginProgress(pkImport);
  TScopeGuard end([&] {
    // The window or event closes whatever the import raised.
    BestEffort([&] { EndProgress(pkImport); });
  });
  // A record or value that cannot be imported is logged and left out; the others go on.
  bool stopped = false;
  bool whole = false;
  const std::string source_name = SourceTable->Name().empty() ? TableName() : SourceTable->Name();
  try {
    // IgnoreErrors is always true here. The result is true only when nothing was lost and the user
    // did not stop; an exception from the copy is logged and also gives false.
    return CopyRecords(*SourceTable, *this, sources, source_name, Log, true, pkImport, 0, 100,
                       stopped, whole) &&
           whole;
  } catch (const Exception& e) {
    Log += Format("Error importing table. Cannot copy data due to error: %s\r\n", {e.Message()});
    return false;
  }
}

}  // namespace veltra
