/*
 * Parses CREATE TABLE in the constructor and runs it in ExecSQL. The constructor starts on TABLE
 * and reads an optional IF NOT EXISTS, then the table reference and the column list through the
 * base class. It leaves nothing after the list. ExecSQL opens the target table and, if the table
 * is missing, fills its field and index definitions from what was parsed before creating it. An
 * existing table is skipped quietly only when IF NOT EXISTS was given.
 */
#include "engine/query/ddl_create_table.h"

#include "engine/components/table.h"
#include "engine/core/zdb_exception.h"

namespace veltra {

namespace {
constexpr const char* kTokenExpectedAt =
    "Token '%s' expected, but '%s' found at line %d, column %d";
}  // namespace

TZDBDDLCreateTable::TZDBDDLCreateTable(TZDBLexer& Lexer, TZDBSQLQueryContext& Query)
    : TZDBDDLTableManipulation(Lexer, Query) {
  if (Token.TokenType == tktNone) throw EZDBException(30249, "Blank SQL command");
  // Reserved words count as names, so IF gets through here and is then checked as the start of IF
  // NOT EXISTS.
  NextTokenExpect({tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter},
                  30230, "Table name expected, but '%s' found at line %d, column %d");
  if (IsCurrentWord(rwIF)) {
    NextToken();
    if (!IsCurrentWord(rwNOT)) RaiseExpected(30486, kTokenExpectedAt, "NOT");
    NextToken();
    if (!IsCurrentWord(rwEXISTS)) RaiseExpected(30487, kTokenExpectedAt, "EXISTS");
    FCreateIfNotExists = true;
    // After EXISTS the token moves on to the real table name that ParseTableRef reads.
    NextToken();
  }
  ParseTableRef(30230, 30231, 30161);
  ParseColumnList();
  if (Token.TokenType != tktNone)
    RaiseAtToken(30246, "Unexpected token '%s' found at line %d, column %d");
}

TZDBExecResult TZDBDDLCreateTable::ExecSQL(TZDBSQLQueryContext& Query, bool) {
  RowsAffected = 0;
  TZDBSQLTargetTable target;
  target.Prepare(Query, Ref, kDefinitionDatabasePrefix);
  TZDBTable& table = target.Table();
  if (table.Exists()) {
    // With IF NOT EXISTS an existing table is no error: nothing is changed and RowsAffected stays
    // 0.
    if (FCreateIfNotExists) return {};
    throw EZDBException(30247, "Cannot create table. Table '%s' already exists", {Ref.TableName});
  }
  try {
    // Each parsed column gets a fresh field definition; ApplyTo writes only the attributes the
    // statement gave.
    for (const auto& def : SQLFieldDefs) def->ApplyTo(*table.AdvFieldDefs().AddFieldDef());
    FillIndexDefs(table.AdvIndexDefs());
    table.CreateTable();
  } catch (const std::exception& e) {
    throw EZDBException(30248, "Error creating table: '%s'", {SQLInnerMessage(e)});
  }
  return {};
}

}  // namespace veltra
