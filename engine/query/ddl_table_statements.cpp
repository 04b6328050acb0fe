/*
 * Parses and runs DROP TABLE, TRUNCATE [TABLE] and RENAME TABLE ... TO on one table reference.
 * Each constructor walks the tokens through the base class's ParseTableRef and then demands the
 * end of the statement, with its own native code at each step. Each ExecSQL makes a fresh
 * TZDBSQLTargetTable for the statement's context, sets no affected rows and acts on the component
 * table it yields.
 */
#include "engine/query/ddl_table_statements.h"

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/core/zdb_exception.h"
#include "engine/query/sql_write_scope.h"

namespace veltra {

namespace {
constexpr const char* kTokenExpectedAt =
    "Token '%s' expected, but '%s' found at line %d, column %d";
constexpr const char* kUnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";
constexpr const char* kEndExpected =
    "End of SQL command expected, but '%s' found at line %d, column %d";

// Any token still current after a complete statement is an error (30225), reported at that token's
// position.
void ExpectEnd(TZDBLexer& Lexer) {
  TToken t;
  if (Lexer.GetCurrentToken(t))
    throw EZDBException(30225, kEndExpected, {t.Text, t.LineNum, t.ColumnNum});
}
}  // namespace

std::string ParseSQLNewTableName(TZDBLexer& Lexer, int32_t ToCode) {
  TToken t;
  if (!Lexer.GetCurrentToken(t)) {
    // At the end there is no current token, so the lexer steps back one to report where the last
    // token stood.
    Lexer.SetCurrentTokenNo(Lexer.GetCurrentTokenNo() - 1, t);
    throw EZDBException(ToCode, kUnexpectedEnd, {t.LineNum, t.ColumnNum});
  }
  // The word that ends the table reference must be TO; anything else raises ToCode with both
  // texts.
  if (!IsReservedWord(t, rwTO))
    throw EZDBException(ToCode, kTokenExpectedAt,
                        {std::string("TO"), t.Text, t.LineNum, t.ColumnNum});
  TToken name;
  Lexer.GetNextToken(name);
  if (!Lexer.GetCurrentToken(name))
    throw EZDBException(30241, kUnexpectedEnd, {t.LineNum, t.ColumnNum});
  if (!IsSQLNameToken(name))
    throw EZDBException(30241, "Table name expected, but '%s' found at line %d, column %d",
                        {name.Text, name.LineNum, name.ColumnNum});
  // Moves past the name so that ExpectEnd looks at whatever follows it.
  Lexer.GetNextToken(t);
  ExpectEnd(Lexer);
  return name.Text;
}

// --- DROP TABLE ----------------------------------------------------------------------------------

TZDBDDLDropTable::TZDBDDLDropTable(TZDBLexer& Lexer, TZDBSQLQueryContext& Query)
    : TZDBDDLTableManipulation(Lexer, Query) {
  if (Token.TokenType == tktNone) throw EZDBException(30251, "Blank SQL command");
  // The constructor starts at TABLE, so this moves to the next token; IF is a reserved word, which
  // this check lets through so the next test can see it.
  NextTokenExpect({tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter},
                  30234, "Table name expected, but '%s' found at line %d, column %d");
  if (IsCurrentWord(rwIF)) {
    NextToken();
    if (!IsCurrentWord(rwEXISTS)) RaiseExpected(30485, kTokenExpectedAt, "EXISTS");
    FIfExists = true;
    NextToken();
  }
  // Codes passed: 30234 for a bad table name, 30231 for the password, 30161 for an unexpected end.
  ParseTableRef(30234, 30231, 30161);
  ExpectEnd(*LLex);
}

TZDBExecResult TZDBDDLDropTable::ExecSQL(TZDBSQLQueryContext& Query, bool) {
  RowsAffected = 0;
  TZDBSQLTargetTable target;
  target.Prepare(Query, Ref, kDefinitionDatabasePrefix);
  try {
    // A table that does not exist is left alone, so dropping one is no error.
    if (target.Table().Exists()) target.Table().DeleteTable();
  } catch (const std::exception& e) {
    // Errors from the check or the delete are wrapped with the inner text, as code 30250.
    throw EZDBException(30250, "Error dropping table: '%s'", {SQLInnerMessage(e)});
  }
  return {};
}

// --- TRUNCATE TABLE ------------------------------------------------------------------------------

TZDBDDLTruncateTable::TZDBDDLTruncateTable(TZDBLexer& Lexer, TZDBSQLQueryContext& Query)
    : TZDBDDLTableManipulation(Lexer, Query) {
  if (Token.TokenType == tktNone) throw EZDBException(30490, "Blank SQL command");
  // Starts at TRUNCATE; the next token is either the optional TABLE or already the table name.
  NextTokenExpect({tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter},
                  30237, "Table name expected, but '%s' found at line %d, column %d");
  if (IsCurrentWord(rwTABLE))
    NextTokenExpect({tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter},
                    30237, "Table name expected, but '%s' found at line %d, column %d");
  ParseTableRef(30237, 30231, 30161);
  ExpectEnd(*LLex);
}

TZDBExecResult TZDBDDLTruncateTable::ExecSQL(TZDBSQLQueryContext& Query, bool) {
  RowsAffected = 0;
  TZDBSQLTargetTable target;
  target.Prepare(Query, Ref, kDefinitionDatabasePrefix);
  TZDBTable& table = target.Table();
  try {
    TZDBDatabase* db = target.Database();
    // A missing database, no open transaction or an in-memory table all lead to the one-step
    // EmptyTable below.
    if (db != nullptr && db->InTransaction() && !target.InMemory()) {
      // Emptying a table at once cannot be rolled back: inside a transaction every record is
      // deleted as part of it.
      table.Open();
      TZDBSQLWriteScope scope(table);
      // Each pass deletes the current record; the loop runs until the table reports Eof.
      table.First();
      while (!table.Eof()) table.Delete();
      // Commit runs only once the loop has ended; an exception before it goes to the catch below
      // and is raised as 30491.
      scope.Commit();
      table.Close();
    } else {
      table.EmptyTable();
    }
  } catch (const std::exception& e) {
    throw EZDBException(30491, "Error truncating table: '%s'", {SQLInnerMessage(e)});
  }
  return {};
}

// --- RENAME TABLE --------------------------------------------------------------------------------

TZDBDDLRenameTable::TZDBDDLRenameTable(TZDBLexer& Lexer, TZDBSQLQueryContext& Query)
    : TZDBDDLTableManipulation(Lexer, Query) {
  if (Token.TokenType == tktNone) throw EZDBException(30354, "Blank SQL command");
  // ExpectCurrent does not advance: this constructor already stands at the table reference.
  ExpectCurrent({tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter},
                30239, "Table name expected, but '%s' found at line %d, column %d");
  ParseTableRef(30239, 30231, 30161);
  // ParseSQLNewTableName checks for the end of the statement itself, so no ExpectEnd follows.
  NewTableName = ParseSQLNewTableName(*LLex, 30355);
}

TZDBExecResult TZDBDDLRenameTable::ExecSQL(TZDBSQLQueryContext& Query, bool) {
  RowsAffected = 0;
  TZDBSQLTargetTable target;
  target.Prepare(Query, Ref, kDefinitionDatabasePrefix);
  // Unlike DROP and TRUNCATE, no wrapping code surrounds this call, so its errors reach the caller
  // as raised.
  target.Table().RenameTable(NewTableName);
  return {};
}

}  // namespace veltra
