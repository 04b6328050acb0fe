// TZDBSQLProcessor: runs one SQL script for a query: tokenizes it whole (lexical and
// parameter errors come before any statement runs), then statement by statement picks the
// statement class by the first words, lets it parse itself and runs it, summing RowsAffected.
// Only the last statement object survives the loop; its result cursor (if it yields rows) is
// the script's result and lives until the next OpenQuery or the processor's end. A failing
// statement stops the script: earlier statements stay done, later ones do not run.
// TZDBLocalSQLProcessor is the variant the local engine and the query component create.
// Owns its parameters, lexer and statement; the query context is the caller's. Not
// thread-safe. Native codes: 30145, 30146 blank script or statement; 30147 to 30152 and 30353
// a missing or unknown object word after CREATE, DROP, ALTER or RENAME; 30153, 30154 a first
// token that starts no statement; 20260 a query expression that does not take its whole
// statement.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/query/sql_command.h"
#include "engine/sql/lexer.h"
#include "engine/sql/sql_params.h"

namespace veltra {

class TZDBLocalCursor;
class TZDBSQLTableCache;
class TZDBExprNodeConst;

class TZDBSQLProcessor {
 public:
  // The context's database must stay connected while scripts run.
  explicit TZDBSQLProcessor(const TZDBSQLQueryContext& Query);
  virtual ~TZDBSQLProcessor();
  TZDBSQLProcessor(const TZDBSQLProcessor&) = delete;
  TZDBSQLProcessor& operator=(const TZDBSQLProcessor&) = delete;

  // Stores the script; nothing is parsed yet. A script of one INSERT ... VALUES, UPDATE or
  // DELETE statement is parsed once and run again by later OpenQuery calls with the current
  // parameter values, as long as the text stays the same and every parameter keeps its type
  // and nullness (otherwise it is parsed again).
  void PrepareStatement(const std::string& SQLText);
  // Runs the script; the last statement's result cursor positioned on its first record, or
  // null when the last statement yields no rows. The cursor belongs to the processor.
  TZDBLocalCursor* OpenQuery();
  // OpenQuery, ignoring the cursor.
  void ExecuteQuery();
  // Runs only the last statement of the script again (a refresh of its rows, which must not
  // repeat the statements before it); as OpenQuery otherwise.
  TZDBLocalCursor* RerunLastCommand();

  bool ReadOnly() const { return FReadOnly; }
  // Readies a result cursor for a dataset that shows it: its projection (visible fields and
  // aliases) survives the dataset's opening, and a read-only result refuses edits.
  static void PrepareResultCursor(TZDBLocalCursor* Cursor, bool ReadOnly);
  bool RequestLive() const { return FQuery.RequestLive; }
  void SetRequestLive(bool Value) { FQuery.RequestLive = Value; }
  bool InMemory() const { return FQuery.InMemory; }
  void SetInMemory(bool Value) { FQuery.InMemory = Value; }
  int64_t RowsAffected() const { return FRowsAffected; }
  TZDBSQLParams& SQLParams() { return FSQLParams; }
  // With KeepTables the target tables of INSERT, UPDATE and DELETE stay open between runs
  // (a statement run once per row then does not load its table each time) until a
  // data-definition statement, SetKeepTables(false) or the processor's end. Off by default: an
  // open table keeps other components of the process from deleting or emptying it.
  bool KeepTables() const { return FTableCache != nullptr; }
  void SetKeepTables(bool Value);
  // Hands the tables kept so far to the thread's kept tables (TZDBKeptTables): the next run
  // finds them there, and an operation that needs one of them alone (ALTER, DROP, an
  // exclusive open) closes them first, so a closed query blocks none of those.
  void ReleaseKeptTables();
  const std::string& SQLText() const { return FSqlText; }
  // Whether the last run filled the result table (and cursor) of the run before it, with the
  // same columns, rather than making a new one.
  bool ResultReused() const;
  // The statement last run (or being run); null before the first OpenQuery.
  TZDBSQLCommand* LastCommand() const { return FCommand.get(); }

 protected:
  // Makes the statement object for the lexer's current command (positioned on its first
  // token); raises the dispatch errors.
  virtual std::unique_ptr<TZDBSQLCommand> CreateCommand();

 private:
  // After a run of the whole script: whether its one statement can run again from its parse,
  // gathering the constants made from its parameters.
  bool CheckReusable();
  // Runs the parsed statement again with the parameters' current values; false (nothing
  // run) when they cannot be bound into it.
  bool RunAgain();
  // Forgets the last run and tokenizes the script afresh; 30145 when it holds no command.
  void StartScript();
  // Makes and runs the lexer's current command (the previous command is freed first), adding
  // its rows to RowsAffected.
  void RunCurrentCommand();
  // The last command's result cursor on its first record; null when it has none.
  TZDBLocalCursor* FirstResultRow();

 private:
  TZDBSQLQueryContext FQuery;
  // Target tables kept open between statements (found through &FQuery).
  std::unique_ptr<TZDBSQLTableCache> FTableCache;
  bool FReadOnly = false;
  int64_t FRowsAffected = 0;
  std::unique_ptr<TZDBLexer> FLex;
  std::string FSqlText;
  TZDBSQLParams FSQLParams;
  std::unique_ptr<TZDBSQLCommand> FCommand;
  // The parsed statement can run again (RunAgain); the constants its parameters became.
  bool FReusable = false;
  std::vector<TZDBExprNodeConst*> FParamConsts;
};

class TZDBLocalSQLProcessor : public TZDBSQLProcessor {
 public:
  using TZDBSQLProcessor::TZDBSQLProcessor;
};

}  // namespace veltra
