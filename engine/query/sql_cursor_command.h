// TZDBSQLCursorCommand: a statement that yields rows (a query expression, one SELECT block).
// ExecSQL builds the statement's operator tree (BuildAOTree), runs it and keeps the tree: its
// root's result table is the statement's result dataset, and that table's cursor the result
// cursor; both live until the command is freed, which closes and deletes every temporary
// table the tree made. A result copied INTO a table is also shown as the statement's result.
// Run again (a prepared query), a statement whose rows streamed into a temporary result table
// empties that table and fills it anew when the result's columns are the same, instead of
// deleting it and creating another; such a statement also keeps its plan and runs it again
// as long as its tables keep their definitions (TZDBKeptPlan).
// Errors: whatever building and running the tree raise; the tree is freed on failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/query/kept_plan.h"
#include "engine/query/select_items.h"
#include "engine/query/sql_command.h"

namespace veltra {

class TZDBAO;
class TZDBQueryScope;

class TZDBSQLCursorCommand : public TZDBSQLCommand {
 public:
  static constexpr size_t kResultBatchRows = 4096;

  TZDBSQLCursorCommand(TZDBLexer& Lexer, TZDBSQLQueryContext& Query);
  ~TZDBSQLCursorCommand() override;

  TZDBExecResult ExecSQL(TZDBSQLQueryContext& Query, bool RequestLive) override;
  TZDBLocalCursor* GetResultCursor() override;
  // Whether the last ExecSQL filled the result table of the run before (same table, same
  // columns) instead of making a new one.
  bool ResultReused() const { return FResultReused; }
  TZDBTable* GetResultDataset() override;

  // Builds the operator tree of the statement; Outer is the enclosing query's scope for
  // correlated references (null at the top). The caller owns the tree.
  virtual std::unique_ptr<TZDBAO> BuildAOTree(TZDBSQLQueryContext& Query, bool RequestLive,
                                              TZDBQueryScope* Outer) = 0;
  // The operator tree of the last run (its rows already moved to the result table); null
  // before ExecSQL.
  const TZDBAO* Root() const { return RootAO.get(); }
  // The result as the stored table itself when live results are asked for and the statement
  // allows them (null: the rows are copied).
  virtual std::unique_ptr<TZDBTable> OpenLiveTable(TZDBSQLQueryContext& Query);
  // The statement's INTO target, if any.
  virtual bool HasInto() const { return !IntoTable.empty(); }

  std::string IntoTable;
  std::string IntoDatabase;
  bool IntoImmediate = false;
  std::vector<TZDBSortSpecification> OrderBySpecs;
  int32_t OrderBySpecsCount() const { return static_cast<int32_t>(OrderBySpecs.size()); }

 protected:
  // ORDER BY sort specifications at the current token (ORDER).
  void ParseOrderBy();
  // Frees the tree and the result tables.
  void FreeTree();

  // One column of a streamed result table as created: name, stored type, size.
  struct TZDBResultColumn {
    std::string Name;
    TZDBAdvancedFieldType Type;
    int32_t Size;
    bool operator==(const TZDBResultColumn&) const = default;
  };

  // Runs the kept plan again into the last run's result table; false (nothing run, the
  // tables released) when a table's definitions changed under it.
  bool RunKeptPlan();

  std::unique_ptr<TZDBAO> RootAO;
  // The plan of the last run when it can run again with new parameter values.
  TZDBKeptPlan FKeptPlan;
  bool FResultReused = false;
  std::unique_ptr<TZDBTable> ResultDataset;
  // The columns of ResultDataset when the rows streamed into it (empty otherwise).
  std::vector<TZDBResultColumn> FResultColumns;
};

}  // namespace veltra
