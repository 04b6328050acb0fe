#include "engine/query/sql_delete.h"

#include "engine/components/table.h"
#include "engine/core/zdb_exception.h"
#include "engine/query/sql_row_finder.h"
#include "engine/query/sql_write_scope.h"

namespace veltra {

namespace {
constexpr const char* kUnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";
}  // namespace

TZDBSQLDelete::TZDBSQLDelete(TZDBLexer& Lexer, TZDBSQLQueryContext& Query)
    : TZDBSQLCommand(Lexer, Query) {
  TToken last = Token;
  if (!NextToken()) throw EZDBException(30224, kUnexpectedEnd, {last.LineNum, last.ColumnNum});
  if (!IsCurrentWord(rwFROM))
    RaiseExpected(30219, "Token '%s' expected, but '%s' found at line %d, column %d", "FROM");
  last = Token;
  if (!NextToken()) throw EZDBException(30224, kUnexpectedEnd, {last.LineNum, last.ColumnNum});
  Ref = ParseSQLTableRef(*LLex, {30493, 30210, 30224}, true);
  IntoMemory = Ref.IntoMemory;
  if (!CurrentToken()) return;
  if (!IsCurrentWord(rwWHERE))
    RaiseAtToken(30225, "End of SQL command expected, but '%s' found at line %d, column %d");
  last = Token;
  if (!NextToken()) throw EZDBException(30224, kUnexpectedEnd, {last.LineNum, last.ColumnNum});
  Where = std::make_unique<TZDBExpression>();
  Where->ParseForBooleanExpression(*LLex);
  FullDelete = false;
  if (CurrentToken())
    RaiseAtToken(30225, "End of SQL command expected, but '%s' found at line %d, column %d");
}

void TZDBSQLDelete::ExecSQL(TZDBSQLQueryContext& Query, bool, bool, bool& ReadOnly, TZDBAO*,
                            TZDBBaseCursor*) {
  RowsAffected = 0;
  ReadOnly = true;
  TZDBSQLTargetTable target;
  target.Prepare(Query, Ref, "TEMP_DB");
  TZDBTable& table = target.Table();
  table.Open();
  TZDBSQLRowBinding binding(table, Ref.TableName, Ref.Alias);
  if (Where) binding.Bind(*Where, Query);
  TZDBSQLWriteScope scope(table);
  const std::vector<TBookmark> records = FindSQLTargetRecords(table, binding, Where);
  for (const TBookmark& record : records) {
    table.GotoBookmark(record);
    scope.Deleting();
    table.Delete();
    ++RowsAffected;
  }
  scope.Commit();
}

}  // namespace veltra
