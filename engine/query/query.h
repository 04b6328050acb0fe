// TZDBQuery: the dataset over the result of an SQL script. Keeps the SQL lines and the
// parameters (found in the text by the parameter parser; a colon standing alone between double
// quotes is no marker), prepares the script into a TZDBLocalSQLProcessor (owned while
// prepared), and either runs it without a result (ExecSQL) or shows the cursor of its last
// statement (Open), which stays the processor's. A DataSource gives unbound parameters the
// values of the master's fields of the same names and reopens the query when the master
// moves. Refresh runs only the last statement again, never the data-changing statements
// before it. Used from the application's thread.
// Native codes: 20034 no SQL lines when running, 30142 when preparing, 30141 preparing an
// open query, 20713 Open of a script whose last statement yields no rows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/data_set.h"
#include "platform/data/data_link.h"

namespace veltra {

class TZDBSQLProcessor;
class TZDBQuery;
class TParams;
class TParam;

// The link to the parameter data source; its dataset is the query.
class TZDBQueryDataLink : public TDetailDataLink {
 public:
  explicit TZDBQueryDataLink(TZDBQuery* Query);

 protected:
  void ActiveChanged() override;
  void RecordChanged(TField* Field) override;
  void CheckBrowseMode() override;

 private:
  void Refresh();
  TZDBQuery* LQuery;
};

class TZDBQuery : public TZDBDataSet, public IZDBQueryDataSet {
 public:
  explicit TZDBQuery(TComponent* owner = nullptr);
  ~TZDBQuery() override;

  // --- SQL text and parameters ---------------------------------------------------------------
  const std::vector<std::string>& SQL() const { return FSQL; }
  // Any change closes and unprepares the query and (with ParamCheck) rebuilds Params,
  // keeping the values of parameters whose names stay. The same text again does nothing.
  void SetSQL(const std::vector<std::string>& Lines);
  // The lines of a text split at its line breaks; the text is kept as written.
  void SetSQLText(const std::string& Text);
  // The text as the processor gets it: as given to SetSQLText (with a final line break), or
  // each line of SetSQL followed by CR LF.
  std::string SQLText() const;
  // The SQL text as parsed for parameters (markers shown as "?"), or the SQL text without
  // ParamCheck.
  const std::string& Text() const { return FText; }
  // (platform/data/params.h describes them; it is not included here, because its parameter
  // kinds share names with the storage layer's page kinds.)
  TParams& Params() { return *FParams; }
  int ParamCount() const;
  TParam* ParamByName(const std::string& Name) const;
  bool ParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool Value) { FParamCheck = Value; }
  bool RequestLive() const { return FRequestLive; }
  void SetRequestLive(bool Value);
  // The binary SQL block of the form resource ("Data").
  const std::string& SQLBinary() const { return FSQLBinary; }
  void SetSQLBinary(const std::string& Value) { FSQLBinary = Value; }

  // --- Running -------------------------------------------------------------------------------
  bool Prepared() const { return FPrepared; }
  void SetPrepared(bool Value);
  // Prepares for repeated runs: the query stays prepared through ExecSQL and Close until
  // UnPrepare or a change of the SQL, and each run re-binds only the parameters (a query
  // opened without Prepare is unprepared again by its Close).
  void Prepare();
  void UnPrepare();
  // Runs the script without showing a result; the query must be closed.
  void ExecSQL();
  // While prepared, the processor's count of the last run; otherwise the count kept when it
  // was unprepared; -1 before any run.
  int32_t RowsAffected() const;
  TZDBSQLProcessor* StmtHandle() const { return FStmtHandle.get(); }
  // Runs the last statement of the script again and shows its rows (a read-only result); a
  // live result is refreshed in place.
  void Refresh();

  // --- Parameter data source -----------------------------------------------------------------
  TDataSource* DataSource() const { return FDataLink.DataSource(); }
  // "Circular datalinks are not allowed" for a source whose dataset leads back here.
  void SetDataSource(TDataSource* Value) { FDataLink.SetDataSource(Value); }
  TDataSource* GetDataSource() const override { return FDataLink.DataSource(); }
  // For each parameter named like a field of the master: that field, and this query's field
  // of the same name (when there is one).
  void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields);

  // --- Stored settings -----------------------------------------------------------------------
  // Besides the dataset's: DataSource (by name), ParamCheck, RequestLive, SQL; Params are
  // kept as the extra value "ParamData" (name, type, direction, bound flag and value of each,
  // when they differ from the ancestor's or, without one, when there are any), and the binary
  // SQL block as "Data" when there is one.
  std::string ClassName() const override { return "TZDBQuery"; }
  void DefineProperties(TFiler& Filer) override;

 protected:
  void AddStoredProperties(TPublishedProperties& Props) override;
  // Never called: Open always gives the dataset the statement's cursor.
  std::unique_ptr<TZDBLocalCursor> CreateHandle() override;
  void InternalOpen() override;
  void InternalClose() override;

 private:
  friend class TZDBQueryDataLink;
  // Prepares (when needed), hands the parameters over and runs the script; the result
  // cursor or null. With `LastOnly` only the last statement runs again.
  TZDBLocalCursor* Run(bool WithResult, bool LastOnly);
  void PrepareStatement();
  void AssignSQL(const std::vector<std::string>& Lines, const std::string& Exact);
  void CopyParams();
  void MasterChanged();

  std::unique_ptr<TZDBSQLProcessor> FStmtHandle;
  std::vector<std::string> FSQL;
  // The text of SetSQLText, empty after SetSQL.
  std::string FSQLExact;
  bool FPrepared = false;
  std::unique_ptr<TParams> FParams;
  std::string FText;
  TZDBQueryDataLink FDataLink{this};
  int32_t FRowsAffected = -1;
  bool FRequestLive = false;
  std::string FSQLBinary;
  bool FParamCheck = true;
  bool FExecSQL = false;
  bool FCheckRowsAffected = false;
  // Set while Refresh reopens the query: the open runs only the last statement.
  bool FRerunLastOnly = false;
  // The result cursor of the last opening: a run again that filled that cursor's table with
  // the same columns keeps the fields made for it.
  TZDBLocalCursor* LLastResult = nullptr;
};

// Registers TZDBQuery and the component layer's classes (RegisterZDBComponentClasses) with
// the property stream. Idempotent.
void RegisterZDBQueryClasses();

}  // namespace veltra
