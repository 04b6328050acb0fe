#include "engine/query/sql_processor.h"

#include "engine/core/zdb_exception.h"
#include "engine/local/local_cursor.h"
#include "engine/query/ddl_create_table.h"
#include "engine/query/sql_insert.h"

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

TZDBSQLProcessor::TZDBSQLProcessor(const TZDBSQLQueryContext& Query) : FQuery(Query) {}

TZDBSQLProcessor::~TZDBSQLProcessor() {
  // The statement refers to the lexer: it goes first.
  FCommand.reset();
  FLex.reset();
}

void TZDBSQLProcessor::PrepareStatement(const std::string& SQLText) { FSqlText = SQLText; }

void TZDBSQLProcessor::ExecuteQuery() { OpenQuery(); }

void TZDBSQLProcessor::PrepareResultCursor(TZDBLocalCursor* Cursor, bool ReadOnly) {
  Cursor->FSettingProjection = true;
  if (ReadOnly) Cursor->FReadOnly = true;
}

TZDBLocalCursor* TZDBSQLProcessor::OpenQuery() {
  FRowsAffected = 0;
  FCommand.reset();
  FLex.reset();
  FLex = std::make_unique<TZDBLexer>(FSqlText, &FSQLParams, false);
  if (FLex->NumCommands() == 0) throw EZDBException(30145, kBlank);
  while (FLex->GetNextCommand()) {
    FCommand.reset();
    FCommand = CreateCommand();
    FCommand->ExecSQL(FQuery, true, FQuery.RequestLive, FReadOnly, nullptr, nullptr);
    FRowsAffected += FCommand->RowsAffected;
  }
  if (!FCommand) return nullptr;
  TZDBLocalCursor* cursor = FCommand->GetResultCursor();
  if (cursor != nullptr) cursor->InternalFirst();
  return cursor;
}

TZDBLocalCursor* TZDBSQLProcessor::RerunLastCommand() {
  FRowsAffected = 0;
  FCommand.reset();
  FLex.reset();
  FLex = std::make_unique<TZDBLexer>(FSqlText, &FSQLParams, false);
  if (FLex->NumCommands() == 0) throw EZDBException(30145, kBlank);
  // The last command that holds tokens (a script may end with ";").
  int32_t last = FLex->NumCommands() - 1;
  while (last > 0 && FLex->Command(last).NumTokens() == 0) --last;
  FLex->SetCurrentCommandNo(last);
  FCommand = CreateCommand();
  FCommand->ExecSQL(FQuery, true, FQuery.RequestLive, FReadOnly, nullptr, nullptr);
  FRowsAffected = FCommand->RowsAffected;
  TZDBLocalCursor* cursor = FCommand->GetResultCursor();
  if (cursor != nullptr) cursor->InternalFirst();
  return cursor;
}

std::unique_ptr<TZDBSQLCommand> TZDBSQLProcessor::CreateCommand() {
  TZDBLexer& lex = *FLex;
  TToken first;
  if (!lex.GetCurrentToken(first)) throw EZDBException(30146, kBlank);
  if (first.TokenType == tktLeftParenthesis || IsReservedWord(first, rwSELECT)) {
    // Query expressions are run by the SELECT layer, which this build does not link yet.
    throw EZDBException(30520, "Statement '%s' cannot be run here at line %d, column %d",
                        {first.Text, first.LineNum, first.ColumnNum});
  }
  if (first.TokenType != tktReservedWord) RaiseAt(30154, kTokenExpected, first);
  TToken second;
  // Moves to the second word of a CREATE, DROP or ALTER statement; the end raises EndCode.
  auto second_word = [&](int32_t EndCode) {
    lex.GetNextToken(second);
    if (!lex.GetCurrentToken(second)) RaiseEnd(EndCode, first);
  };
  auto not_here = [&](const TToken& T) -> std::unique_ptr<TZDBSQLCommand> {
    throw EZDBException(30520, "Statement '%s' cannot be run here at line %d, column %d",
                        {T.Text, T.LineNum, T.ColumnNum});
  };
  switch (first.ReservedWord) {
    case rwINSERT:
      return std::make_unique<TZDBSQLInsert>(lex, FQuery);
    case rwUPDATE:
      return not_here(first);
    case rwDELETE:
      return not_here(first);
    case rwCREATE:
      second_word(30148);
      if (IsReservedWord(second, rwTABLE)) return std::make_unique<TZDBDDLCreateTable>(lex, FQuery);
      if (IsReservedWord(second, rwUNIQUE) || IsReservedWord(second, rwINDEX))
        return not_here(first);
      RaiseAt(30147, kObjectTypeExpected, second);
    case rwALTER:
      second_word(30152);
      if (IsReservedWord(second, rwTABLE)) return not_here(first);
      RaiseAt(30151, kObjectTypeExpected, second);
    case rwDROP:
      second_word(30150);
      if (IsReservedWord(second, rwTABLE)) return not_here(first);
      if (IsReservedWord(second, rwINDEX)) return not_here(first);
      RaiseAt(30149, kObjectTypeExpected, second);
    case rwRENAME: {
      lex.GetNextToken(second);
      if (!lex.GetCurrentToken(second)) RaiseEnd(30353, first);
      if (IsReservedWord(second, rwTABLE)) lex.GetNextToken(second);
      return not_here(first);
    }
    case rwTRUNCATE:
      return not_here(first);
    case rwSTART:
      return not_here(first);
    case rwCOMMIT:
      return not_here(first);
    case rwROLLBACK:
      return not_here(first);
    default:
      RaiseAt(30153, kTokenExpected, first);
  }
}

}  // namespace veltra
