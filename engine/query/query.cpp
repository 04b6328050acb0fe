#include "engine/query/query.h"

#include "engine/components/database.h"
#include "engine/core/data_types.h"
#include "engine/core/variant.h"
#include "engine/core/zdb_exception.h"
#include "engine/query/sql_processor.h"
#include "platform/data/data_source.h"
#include "platform/data/params.h"

namespace veltra {

namespace {

constexpr const char* kNoSQL = "No SQL statement available";
constexpr const char* kCutColon = "<cut colon>";

void ReplaceAll(std::string& Text, const std::string& From, const std::string& To) {
  for (size_t at = Text.find(From); at != std::string::npos; at = Text.find(From, at + To.size()))
    Text.replace(at, From.size(), To);
}

}  // namespace

// --- The parameter data link ---------------------------------------------------------------------

TZDBQueryDataLink::TZDBQueryDataLink(TZDBQuery* Query) : TDetailDataLink(Query), LQuery(Query) {}

void TZDBQueryDataLink::Refresh() {
  if (!LQuery->Active()) return;
  TDataSet* master = DataSet();
  if (master != nullptr && master->State() == dsSetKey) return;
  LQuery->MasterChanged();
}

void TZDBQueryDataLink::ActiveChanged() {
  if (DataSet() != nullptr && DataSet()->Active()) Refresh();
}

void TZDBQueryDataLink::RecordChanged(TField* Field) {
  // A change of one field of the master is no move to another record.
  if (Field == nullptr) Refresh();
}

void TZDBQueryDataLink::CheckBrowseMode() {
  if (LQuery->Active()) LQuery->CheckBrowseMode();
}

// --- The query -----------------------------------------------------------------------------------

TZDBQuery::TZDBQuery(TComponent* owner)
    : TZDBDataSet(owner), FParams(std::make_unique<TParams>()) {}

int TZDBQuery::ParamCount() const { return FParams->Count(); }

TParam* TZDBQuery::ParamByName(const std::string& Name) const { return FParams->ParamByName(Name); }

TZDBQuery::~TZDBQuery() {
  try {
    Close();
  } catch (const std::exception&) {
    // A destructor cannot report; the processor and its cursor go below in any case.
  }
  try {
    UnPrepare();
  } catch (const std::exception&) {
    // As above.
  }
  FDataLink.SetDataSource(nullptr);
}

void TZDBQuery::SetSQL(const std::vector<std::string>& Lines) { AssignSQL(Lines, std::string()); }

void TZDBQuery::AssignSQL(const std::vector<std::string>& Lines, const std::string& Exact) {
  if (Lines == FSQL && Exact == FSQLExact) return;
  Close();
  UnPrepare();
  FSQL = Lines;
  FSQLExact = Exact;
  FSQLBinary.clear();
  if (FParamCheck) {
    std::string text = SQLText();
    // A colon standing alone between double quotes is text, not a parameter marker.
    ReplaceAll(text, "\":\"", std::string("\"") + kCutColon + "\"");
    TParams parsed;
    std::string marked = parsed.ParseSQL(text, true);
    ReplaceAll(marked, std::string("\"") + kCutColon + "\"", "\":\"");
    parsed.AssignValues(*FParams);
    FParams->Assign(parsed);
    FText = marked;
  } else {
    FText = SQLText();
  }
}

void TZDBQuery::SetSQLText(const std::string& Text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= Text.size()) {
    size_t end = Text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      if (start < Text.size()) lines.push_back(Text.substr(start));
      break;
    }
    lines.push_back(Text.substr(start, end - start));
    if (Text[end] == '\r' && end + 1 < Text.size() && Text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  // The text itself is kept as well: a line break inside a string literal is part of the
  // value and must reach the processor as it was written, not as CR LF.
  AssignSQL(lines, lines.empty() ? std::string() : Text);
}

std::string TZDBQuery::SQLText() const {
  if (!FSQLExact.empty()) {
    const char last = FSQLExact.back();
    return last == '\n' || last == '\r' ? FSQLExact : FSQLExact + "\r\n";
  }
  std::string text;
  for (const std::string& line : FSQL) text += line + "\r\n";
  return text;
}

void TZDBQuery::SetRequestLive(bool Value) {
  CheckInactive();
  FRequestLive = Value;
}

void TZDBQuery::SetPrepared(bool Value) {
  if (Value)
    Prepare();
  else
    UnPrepare();
}

void TZDBQuery::Prepare() {
  OpenDatabase(kDBFlagPrepared);
  try {
    PrepareStatement();
    // Prepared for repeated runs: the statements' tables stay open between them.
    FStmtHandle->SetKeepTables(true);
  } catch (...) {
    CloseDatabase(kDBFlagPrepared);
    throw;
  }
}

void TZDBQuery::PrepareStatement() {
  if (LHandle != nullptr)
    throw EZDBException(30141, "Cannot perform this operation on an open dataset");
  if (FPrepared) return;
  FRowsAffected = -1;
  const std::string text = SQLText();
  if (text.size() < 2) throw EZDBException(30142, kNoSQL);
  TZDBSQLQueryContext context;
  context.Database = Database();
  context.InMemory = InMemory();
  context.RequestLive = FRequestLive;
  auto processor = std::make_unique<TZDBLocalSQLProcessor>(context);
  processor->PrepareStatement(text);
  FStmtHandle = std::move(processor);
  FPrepared = true;
}

void TZDBQuery::UnPrepare() {
  // Fields kept for the next run go with the statement.
  SetKeepDefaultFields(false);
  LLastResult = nullptr;
  if (FStmtHandle && FCheckRowsAffected)
    FRowsAffected = static_cast<int32_t>(FStmtHandle->RowsAffected());
  FCheckRowsAffected = false;
  FStmtHandle.reset();
  FPrepared = false;
  if (HoldsDatabase(kDBFlagPrepared)) CloseDatabase(kDBFlagPrepared);
}

int32_t TZDBQuery::RowsAffected() const {
  // While prepared the processor's count of its last run (also one that gave rows).
  if (FStmtHandle && FPrepared) return static_cast<int32_t>(FStmtHandle->RowsAffected());
  return FRowsAffected;
}

void TZDBQuery::CopyParams() {
  // With a data source, every parameter not bound by the caller takes the master's field of
  // the same name.
  TDataSet* master = FDataLink.DataSet();
  if (master != nullptr && master->Active()) {
    for (int i = 0; i < FParams->Count(); ++i) {
      TParam* p = (*FParams)[i];
      if (p->Bound) continue;
      if (TField* f = master->FindField(p->Name)) {
        p->AssignField(f);
        p->Bound = false;
      }
      if (p->IsNull() && p->DataType == ftUnknown) p->DataType = ftInteger;
    }
  }
  TZDBSQLParams& target = FStmtHandle->SQLParams();
  target.Clear();
  for (int i = 0; i < FParams->Count(); ++i) {
    const TParam& p = *(*FParams)[i];
    TZDBSQLParam* q = target.AddCreated();
    q->SetName(p.Name);
    if (p.DataType == ftUnknown) continue;  // untyped: a null without a type
    const TZDBBaseFieldType base =
        AdvancedToBaseFieldType(FieldTypeToAdvancedFieldType(p.DataType));
    q->Clear(base);
    if (p.IsNull()) continue;
    switch (p.DataType) {
      case ftTime:
        q->Clear(bftTime);
        q->SetAsTTime(p.AsDateTime());
        break;
      case ftBlob:
      case ftGraphic: {
        // Bytes, every one of them: a zero byte is data, not the end of a text. A BLOB value
        // carries one terminating zero after its bytes, as text stored into one does.
        const std::string bytes = p.AsString() + '\0';
        q->SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftBlob);
        break;
      }
      case ftMemo:
      case ftFmtMemo:
        q->Clear(bftVarchar);
        q->SetAsAnsiString(p.AsString());
        break;
      case ftWideMemo:
        q->Clear(bftWideVarchar);
        q->SetAsWideString(p.AsWideString());
        break;
      default:
        q->SetAsVariant(p.Value());
        break;
    }
  }
}

TZDBLocalCursor* TZDBQuery::Run(bool WithResult, bool LastOnly) {
  if (FSQL.empty()) throw EZDBException(20034, kNoSQL);
  FExecSQL = !WithResult;
  try {
    PrepareStatement();
  } catch (...) {
    FExecSQL = false;
    throw;
  }
  FExecSQL = false;
  CopyParams();
  TZDBDatabase* db = Database();
  const bool silent = db->SilentMode();
  db->SetSilentMode(true);
  TZDBLocalCursor* cursor = nullptr;
  TZDBInterruptScope interruptible(db->InterruptFlag());
  try {
    if (!WithResult) {
      FStmtHandle->ExecuteQuery();
    } else {
      cursor = LastOnly ? FStmtHandle->RerunLastCommand() : FStmtHandle->OpenQuery();
    }
  } catch (...) {
    db->SetSilentMode(silent);
    FCheckRowsAffected = true;
    throw;
  }
  db->SetSilentMode(silent);
  FCheckRowsAffected = cursor == nullptr;
  return cursor;
}

void TZDBQuery::ExecSQL() {
  CheckInactive();
  OpenDatabase(kDBFlagExecute);
  std::exception_ptr error;
  try {
    Run(false, false);
  } catch (...) {
    error = std::current_exception();
  }
  CloseDatabase(kDBFlagExecute);
  // Releasing the running hold unprepares, keeping the count.
  if (!HoldsDatabase(kDBFlagPrepared)) UnPrepare();
  if (error) std::rethrow_exception(error);
}

void TZDBQuery::InternalOpen() {
  if (FSQL.empty()) throw EZDBException(20034, kNoSQL);
  OpenDatabase(kDBFlagOpen);
  TZDBLocalCursor* cursor = nullptr;
  try {
    cursor = Run(true, FRerunLastOnly);
  } catch (...) {
    CloseDatabase(kDBFlagOpen);
    throw;
  }
  if (cursor == nullptr) {
    CloseDatabase(kDBFlagOpen);
    throw EZDBException(20713, "Statement returns no result set");
  }
  const bool read_only = FStmtHandle->ReadOnly() || Database()->ReadOnly();
  FReadOnly = read_only;
  TZDBSQLProcessor::PrepareResultCursor(cursor, read_only);
  SetBorrowedExternalHandle(cursor);
  // The fields of the last opening serve when the statement filled the same result table
  // with the same columns again; otherwise they are made afresh.
  SetKeepDefaultFields(cursor == LLastResult && FStmtHandle->ResultReused());
  LLastResult = cursor;
  TZDBDataSet::InternalOpen();
}

void TZDBQuery::InternalClose() {
  // A query that stays prepared keeps its fields for the next run (which makes them again
  // when its result's columns change).
  SetKeepDefaultFields(!FKeepHandle && !FRerunLastOnly && HoldsDatabase(kDBFlagPrepared) &&
                       FStmtHandle != nullptr);
  TZDBDataSet::InternalClose();
  // A query prepared by its user stays prepared, as it does after ExecSQL: the next Open runs
  // the parsed statement again with the parameters' new values. Its tables become the thread's
  // kept tables, ready for that run, which a statement altering or dropping them takes back.
  if (FKeepHandle || FRerunLastOnly) return;
  if (HoldsDatabase(kDBFlagPrepared) && FStmtHandle)
    FStmtHandle->ReleaseKeptTables();
  else
    UnPrepare();
}

void TZDBQuery::Refresh() {
  if (!Active()) return;
  if (!FReadOnly) {
    TZDBDataSet::Refresh();
    return;
  }
  DisableControls();
  FRerunLastOnly = true;
  try {
    Close();
    Open();
  } catch (...) {
    FRerunLastOnly = false;
    EnableControls();
    throw;
  }
  FRerunLastOnly = false;
  EnableControls();
}

void TZDBQuery::MasterChanged() {
  DisableControls();
  try {
    Close();
    Open();
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

void TZDBQuery::GetDetailLinkFields(std::vector<TField*>& MasterFields,
                                    std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  TDataSet* master = FDataLink.DataSet();
  if (master == nullptr) return;
  for (int i = 0; i < FParams->Count(); ++i) {
    TField* m = master->FindField((*FParams)[i]->Name);
    if (m == nullptr) continue;
    MasterFields.push_back(m);
    if (TField* d = FindField((*FParams)[i]->Name)) DetailFields.push_back(d);
  }
}

}  // namespace veltra
