#include "engine/query/sql_delete.h"

#include "engine/components/table.h"
#include "engine/core/zdb_exception.h"
#include "engine/query/sql_query_record_finder.h"
#include "engine/query/sql_row_finder.h"
#include "engine/query/sql_write_scope.h"

namespace veltra {

namespace {

constexpr const char* kUnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";

}  // namespace

TZDBSQLDelete::TZDBSQLDelete(TZDBLexer& Lexer, TZDBSQLQueryContext& Query)
    : TZDBSQLCommand(Lexer, Query) {
  NextTokenOrEnd(30224);
  if (!IsCurrentWord(rwFROM))
    RaiseExpected(30184, "Token '%s' expected, but '%s' found at line %d, column %d", "FROM");
  const TToken from = Token;
  NextTokenOrEnd(30224);
  const int32_t table_token = LLex->GetCurrentTokenNo();
  Ref = ParseSQLTableRef(*LLex, {30493, 30210, 30224}, true);
  IntoMemory = Ref.IntoMemory;
  if (!CurrentToken()) return;
  if (IsCurrentWord(rwWHERE)) {
    NextTokenOrEnd(30224);
    Where = std::make_unique<TZDBExpression>();
    Where->ParseForBooleanExpression(*LLex);
    FullDelete = false;
    if (!CurrentToken()) return;
  }
  // More than one table, grouping or ordering: the statement is read as a query.
  Where.reset();
  FullDelete = false;
  const std::vector<TToken>& tokens = LLex->Command(LLex->CurrentCommandNo()).Tokens;
  FFinder = std::make_unique<TZDBSQLQueryRecordFinder>(
      std::vector<TToken>(tokens.begin() + table_token, tokens.end()), from, Query, 30493);
  // The rest of the statement was read by the finder's queries.
  while (NextToken()) {
  }
}

TZDBSQLDelete::~TZDBSQLDelete() = default;

bool TZDBSQLDelete::RerunExpressions(std::vector<TZDBExpression*>& Exprs) {
  // The query form's parameters live in its parsed queries.
  if (FFinder) return false;
  if (Where) Exprs.push_back(Where.get());
  return true;
}

TZDBExecResult TZDBSQLDelete::ExecSQL(TZDBSQLQueryContext& Query, bool) {
  RowsAffected = 0;
  TZDBSQLTargetTable target;
  target.Prepare(Query, Ref, kQueryDatabasePrefix);
  TZDBTable& table = target.Open();
  // The parsed condition stays as it is for another run; this run binds a copy.
  std::unique_ptr<TZDBExpression> where = Where ? CloneSQLExpression(*Where) : nullptr;
  TZDBSQLRowBinding binding(table, Ref.TableName, Ref.Alias);
  if (where) binding.Bind(*where, Query);
  TZDBSQLWriteScope scope(table);
  const std::vector<TZDBPageItemID> records =
      FFinder ? FFinder->Find(Query) : FindSQLTargetRecords(table, binding, where);
  for (const TZDBPageItemID& record : records) {
    // The values go to the undo list when no batch protects the statement.
    if (scope.Remembers()) {
      table.GotoRecordID(record);
      scope.Deleting();
    }
    table.DeleteRecordID(record);
    ++RowsAffected;
  }
  scope.Commit();
  return {};
}

}  // namespace veltra
