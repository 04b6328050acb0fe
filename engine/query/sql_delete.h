// TZDBSQLDelete: DELETE FROM [MEMORY] [database "."] table [[AS] alias] [PASSWORD 'password']
// [joins or more tables] [WHERE condition] [GROUP BY ... [HAVING ...]] [ORDER BY ...]. The
// records the statement selects are found on the stored table itself and deleted; without
// WHERE every record goes. All or none (TZDBSQLWriteScope).
// The plain form (one table, at most a WHERE) searches the table with the condition. Every
// other form is read as the query SELECT * FROM <the rest> (TZDBSQLQueryRecordFinder): a
// record of the target is deleted when it takes part in a row of that query (for a grouped
// query: when it falls into a group the query keeps).
// Native codes: 30224 unexpected end; 30184 FROM missing; 30493 table name; 30210 password;
// 30225 a token after the statement; 20223 table locked; the SELECT block's parse errors.
#pragma once

#include <memory>
#include <vector>

#include "engine/query/sql_command.h"
#include "engine/query/sql_table_ref.h"
#include "engine/sql/expression.h"

namespace veltra {

class TZDBSQLQueryRecordFinder;

class TZDBSQLDelete : public TZDBSQLCommand {
 public:
  TZDBSQLDelete(TZDBLexer& Lexer, TZDBSQLQueryContext& Query);
  ~TZDBSQLDelete() override;
  TZDBExecResult ExecSQL(TZDBSQLQueryContext& Query, bool RequestLive) override;
  bool RerunExpressions(std::vector<TZDBExpression*>& Exprs) override;

  TZDBSQLTableRef Ref;
  std::unique_ptr<TZDBExpression> Where;
  bool FullDelete = true;

 private:
  // The query form's records (null for the plain form).
  std::unique_ptr<TZDBSQLQueryRecordFinder> FFinder;
};

}  // namespace veltra
