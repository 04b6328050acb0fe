/*
 * Parses and runs START TRANSACTION, COMMIT and ROLLBACK. Each constructor checks the statement's
 * words. ExecSQL sets no rows affected and calls the matching method of the query's database
 * component.
 */
#include "engine/query/sql_transaction.h"

#include "engine/components/database.h"
#include "engine/core/zdb_exception.h"

namespace veltra {

namespace {
constexpr const char* kTokenExpectedAt =
    "Token '%s' expected, but '%s' found at line %d, column %d";

// A query without a database raises 10061 before any transaction call is made.
TZDBDatabase& DatabaseOf(TZDBSQLQueryContext& Query) {
  if (Query.Database == nullptr) throw EZDBException(10061, "Nil pointer occured");
  return *Query.Database;
}
}  // namespace

TZDBSQLStartTransaction::TZDBSQLStartTransaction(TZDBLexer& Lexer, TZDBSQLQueryContext& Query)
    : TZDBSQLCommand(Lexer, Query) {
  if (Token.TokenType == tktNone) throw EZDBException(30457, "Blank SQL command");
  if (!IsCurrentWord(rwSTART)) RaiseExpected(30458, kTokenExpectedAt, "START");
  TToken last = Token;
  // Text ending right after START reports the position of START itself.
  if (!NextToken())
    throw EZDBException(30459, "Unexpected end of SQL command found at line %d, column %d",
                        {last.LineNum, last.ColumnNum});
  if (!IsCurrentWord(rwTRANSACTION)) RaiseExpected(30460, kTokenExpectedAt, "TRANSACTION");
  // Any token after TRANSACTION raises 30225.
  if (NextToken())
    RaiseAtToken(30225, "End of SQL command expected, but '%s' found at line %d, column %d");
}

TZDBExecResult TZDBSQLStartTransaction::ExecSQL(TZDBSQLQueryContext& Query, bool) {
  RowsAffected = 0;
  DatabaseOf(Query).StartTransaction();
  return {};
}

TZDBSQLCommit::TZDBSQLCommit(TZDBLexer& Lexer, TZDBSQLQueryContext& Query)
    : TZDBSQLCommand(Lexer, Query) {
  if (Token.TokenType == tktNone) throw EZDBException(30461, "Blank SQL command");
  if (!IsCurrentWord(rwCOMMIT)) RaiseExpected(30462, kTokenExpectedAt, "COMMIT");
  // Every token after COMMIT is read. Only FLUSH has an effect, so "COMMIT WORK FLUSH" sets
  // FFlush, and other words pass without error.
  while (NextToken())
    if (IsCurrentWord(rwFLUSH)) FFlush = true;
}

TZDBExecResult TZDBSQLCommit::ExecSQL(TZDBSQLQueryContext& Query, bool) {
  RowsAffected = 0;
  DatabaseOf(Query).Commit(FFlush);
  return {};
}

TZDBSQLRollback::TZDBSQLRollback(TZDBLexer& Lexer, TZDBSQLQueryContext& Query)
    : TZDBSQLCommand(Lexer, Query) {
  if (Token.TokenType == tktNone) throw EZDBException(30463, "Blank SQL command");
  if (!IsCurrentWord(rwROLLBACK)) RaiseExpected(30464, kTokenExpectedAt, "ROLLBACK");
  // ROLLBACK [WORK]
  if (NextToken() && IsCurrentWord(rwWORK)) NextToken();
  // After ROLLBACK and an optional WORK, any token left raises 30225. For example, "ROLLBACK WORK
  // NOW" fails at NOW.
  if (CurrentToken())
    RaiseAtToken(30225, "End of SQL command expected, but '%s' found at line %d, column %d");
}

TZDBExecResult TZDBSQLRollback::ExecSQL(TZDBSQLQueryContext& Query, bool) {
  RowsAffected = 0;
  DatabaseOf(Query).Rollback();
  return {};
}

}  // namespace veltra
