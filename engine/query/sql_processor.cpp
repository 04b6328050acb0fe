/*
 * Drives a whole SQL script. StartScript tokenizes the text, then for each command CreateCommand
 * picks the statement class from the first words, and RunCurrentCommand runs it and adds to
 * RowsAffected. After a full run, CheckReusable decides whether the script's single statement can
 * run again from its parse. If so, the next OpenQuery goes through RunAgain, which only refreshes
 * the parameter constants. The lexer, the current command, the reuse flag and the parameter
 * constants are shared state, and they are reset together whenever the script is tokenized again.
 */
#include "engine/query/sql_processor.h"

#include <cassert>

#include "engine/core/zdb_exception.h"
#include "engine/local/local_cursor.h"
#include "engine/query/ddl_alter_table.h"
#include "engine/query/ddl_create_table.h"
#include "engine/query/ddl_index.h"
#include "engine/query/ddl_table_statements.h"
#include "engine/query/query_layer.h"
#include "engine/query/sql_delete.h"
#include "engine/query/sql_insert.h"
#include "engine/query/sql_table_cache.h"
#include "engine/query/sql_transaction.h"
#include "engine/query/sql_union.h"
#include "engine/query/sql_update.h"
#include "engine/query/statement_text.h"
#include "engine/sql/expr_node_value.h"

namespace veltra {

namespace {

constexpr const char* kBlank = "Blank SQL command";
constexpr const char* kObjectTypeExpected =
    "Object type keyword expected, but '%s' found at line %d, column %d";
constexpr const char* kUnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";
constexpr const char* kTokenExpected = "SQL token expected, but '%s' found at line %d, column %d";

[[noreturn]] void RaiseAt(int32_t Code, const char* Message, const TToken& T) {
  throw EZDBException(Code, Message, {T.Text, T.LineNum, T.ColumnNum});
}

[[noreturn]] void RaiseEnd(int32_t Code, const TToken& T) {
  throw EZDBException(Code, kUnexpectedEnd, {T.LineNum, T.ColumnNum});
}

}  // namespace

// The query context is copied into FQuery, so later changes to the caller's context do not reach
// this processor.
TZDBSQLProcessor::TZDBSQLProcessor(const TZDBSQLQueryContext& Query) : FQuery(Query) {
  // Subqueries in any statement's expressions need the layer's hooks: a program installs them
  // once at its start (query_layer.h).
  assert(QueryLayerInstalled() && "InstallQueryLayer() must run before the first statement");
}

TZDBSQLProcessor::~TZDBSQLProcessor() {
  // The statement refers to the lexer: it goes first; the kept tables before the database
  // can go.
  FCommand.reset();
  FLex.reset();
  FTableCache.reset();
}

// Turning keeping on while a cache already exists keeps that cache and the tables it holds.
void TZDBSQLProcessor::SetKeepTables(bool Value) {
  if (Value && !FTableCache)
    FTableCache = std::make_unique<TZDBSQLTableCache>(&FQuery);
  else if (!Value)
    FTableCache.reset();
}

void TZDBSQLProcessor::ReleaseKeptTables() {
  if (FTableCache) FTableCache->Release();
}

void TZDBSQLProcessor::PrepareStatement(const std::string& SQLText) {
  // Running the same text again keeps the lexer, the parsed statement and its reuse state. New
  // text drops all reuse until the next full run.
  if (SQLText == FSqlText) return;
  FSqlText = SQLText;
  FReusable = false;
  FParamConsts.clear();
}

namespace {

// Walks the tree parent first and collects only constants that came from a parameter.
void GatherParamConsts(TZDBExprNode* Node, std::vector<TZDBExprNodeConst*>& Out) {
  if (Node == nullptr) return;
  if (auto* c = dynamic_cast<TZDBExprNodeConst*>(Node); c != nullptr && c->ParamSource)
    Out.push_back(c);
  for (auto& child : Node->Children) GatherParamConsts(child.get(), Out);
}

}  // namespace

bool TZDBSQLProcessor::CheckReusable() {
  FParamConsts.clear();
  int32_t commands = 0;
  // Commands without tokens, such as the empty one after a final ";", are not counted, so "DELETE
  // FROM t;" still counts as one statement.
  for (int32_t i = 0; i < FLex->NumCommands(); ++i)
    if (FLex->Command(i).NumTokens() > 0) ++commands;
  std::vector<TZDBExpression*> exprs;
  if (commands != 1 || !FCommand || !FCommand->RerunExpressions(exprs)) return false;
  for (TZDBExpression* e : exprs) GatherParamConsts(e->Root(), FParamConsts);
  // Every parameter with a value must have become one constant; a parameter used otherwise
  // (a table name, an escape character, a logical value) was used up by parsing.
  if (static_cast<int32_t>(FParamConsts.size()) != FLex->BoundParameterCount()) {
    FParamConsts.clear();
    return false;
  }
  return true;
}

bool TZDBSQLProcessor::RunAgain() {
  if (!FReusable || !FLex->RebindParameters()) return false;
  // The flag stays cleared while the statement runs, so an exception leaves it false and the next
  // OpenQuery parses the script again. RowsAffected is assigned rather than added because only one
  // statement runs.
  FReusable = false;
  for (TZDBExprNodeConst* c : FParamConsts) c->RefreshFromParam();
  FReadOnly = FCommand->ExecSQL(FQuery, FQuery.RequestLive).ReadOnly;
  FRowsAffected = FCommand->RowsAffected;
  FReusable = true;
  return true;
}

void TZDBSQLProcessor::ExecuteQuery() { OpenQuery(); }

bool TZDBSQLProcessor::ResultReused() const {
  const auto* command = dynamic_cast<const TZDBSQLCursorCommand*>(FCommand.get());
  return command != nullptr && command->ResultReused();
}

void TZDBSQLProcessor::PrepareResultCursor(TZDBLocalCursor* Cursor, bool ReadOnly) {
  Cursor->FSettingProjection = true;
  if (ReadOnly) Cursor->FReadOnly = true;
}

void TZDBSQLProcessor::StartScript() {
  FRowsAffected = 0;
  FReusable = false;
  FParamConsts.clear();
  // The command is freed before the lexer it refers to.
  FCommand.reset();
  FLex.reset();
  FLex = std::make_unique<TZDBLexer>(FSqlText, &FSQLParams, false);
  if (FLex->NumCommands() == 0) throw EZDBException(30145, kBlank);
}

void TZDBSQLProcessor::RunCurrentCommand() {
  // The previous statement is freed before the next one is parsed and built.
  FCommand.reset();
  FCommand = CreateCommand();
  FReadOnly = FCommand->ExecSQL(FQuery, FQuery.RequestLive).ReadOnly;
  FRowsAffected += FCommand->RowsAffected;
}

TZDBLocalCursor* TZDBSQLProcessor::FirstResultRow() {
  TZDBLocalCursor* cursor = FCommand ? FCommand->GetResultCursor() : nullptr;
  if (cursor != nullptr) cursor->InternalFirst();
  return cursor;
}

TZDBLocalCursor* TZDBSQLProcessor::OpenQuery() {
  FRowsAffected = 0;
  // A rerun that cannot bind the current parameters falls through to a full parse and run. If any
  // statement in the loop throws, FReusable stays false from StartScript.
  if (RunAgain()) return FirstResultRow();
  StartScript();
  while (FLex->GetNextCommand()) RunCurrentCommand();
  FReusable = CheckReusable();
  return FirstResultRow();
}

TZDBLocalCursor* TZDBSQLProcessor::RerunLastCommand() {
  StartScript();
  // The last command that holds tokens (a script may end with ";").
  int32_t last = FLex->NumCommands() - 1;
  while (last > 0 && FLex->Command(last).NumTokens() == 0) --last;
  FLex->SetCurrentCommandNo(last);
  RunCurrentCommand();
  return FirstResultRow();
}

std::unique_ptr<TZDBSQLCommand> TZDBSQLProcessor::CreateCommand() {
  TZDBLexer& lex = *FLex;
  TToken first;
  if (!lex.GetCurrentToken(first)) throw EZDBException(30146, kBlank);
  // A query expression is parsed by TZDBSQLUnion straight from the first token.
  if (StartsQueryExpression(first)) {
    auto query = std::make_unique<TZDBSQLUnion>(lex, FQuery);
    // A query expression must take its whole command.
    TToken rest;
    if (lex.GetCurrentToken(rest))
      RaiseAt(20260, "End of SQL command expected, but '%s' found at line %d, column %d", rest);
    return query;
  }
  if (first.TokenType != tktReservedWord) RaiseAt(30154, kTokenExpected, first);
  TToken second;
  // Moves to the second word of a CREATE, DROP or ALTER statement; the end raises EndCode.
  auto second_word = [&](int32_t EndCode) {
    lex.GetNextToken(second);
    if (!lex.GetCurrentToken(second)) RaiseEnd(EndCode, first);
  };
  switch (first.ReservedWord) {
    case rwINSERT:
      return std::make_unique<TZDBSQLInsert>(lex, FQuery);
    case rwUPDATE:
      return std::make_unique<TZDBSQLUpdate>(lex, FQuery);
    case rwDELETE:
      return std::make_unique<TZDBSQLDelete>(lex, FQuery);
    case rwCREATE:
      second_word(30148);
      if (IsReservedWord(second, rwTABLE)) return std::make_unique<TZDBDDLCreateTable>(lex, FQuery);
      if (IsReservedWord(second, rwUNIQUE) || IsReservedWord(second, rwINDEX))
        return std::make_unique<TZDBDDLCreateIndex>(lex, FQuery);
      RaiseAt(30147, kObjectTypeExpected, second);
    case rwALTER:
      second_word(30152);
      if (IsReservedWord(second, rwTABLE)) return std::make_unique<TZDBDDLAlterTable>(lex, FQuery);
      RaiseAt(30151, kObjectTypeExpected, second);
    case rwDROP:
      second_word(30150);
      if (IsReservedWord(second, rwTABLE)) return std::make_unique<TZDBDDLDropTable>(lex, FQuery);
      if (IsReservedWord(second, rwINDEX)) return std::make_unique<TZDBDDLDropIndex>(lex, FQuery);
      RaiseAt(30149, kObjectTypeExpected, second);
    case rwRENAME: {
      lex.GetNextToken(second);
      if (!lex.GetCurrentToken(second)) RaiseEnd(30353, first);
      // The word TABLE after RENAME is optional and is skipped when present, so the rename
      // statement starts on the following token.
      if (IsReservedWord(second, rwTABLE)) lex.GetNextToken(second);
      return std::make_unique<TZDBDDLRenameTable>(lex, FQuery);
    }
    case rwTRUNCATE:
      return std::make_unique<TZDBDDLTruncateTable>(lex, FQuery);
    case rwSTART:
      return std::make_unique<TZDBSQLStartTransaction>(lex, FQuery);
    case rwCOMMIT:
      return std::make_unique<TZDBSQLCommit>(lex, FQuery);
    case rwROLLBACK:
      return std::make_unique<TZDBSQLRollback>(lex, FQuery);
    default:
      RaiseAt(30153, kTokenExpected, first);
  }
}

}  // namespace veltra
