// TZDBSQLDelete: DELETE FROM [MEMORY] [database "."] table [[AS] alias] [PASSWORD 'password']
// [WHERE condition]. The records the condition selects are found on the stored table itself
// and deleted; without WHERE every record goes. All or none (TZDBSQLWriteScope).
// Native codes: 30224 unexpected end; 30219 FROM missing; 30493 table name; 30210 password;
// 30225 a token after the statement; 20223 table locked.
#pragma once

#include <memory>

#include "engine/query/sql_command.h"
#include "engine/query/sql_table_ref.h"
#include "engine/sql/expression.h"

namespace veltra {

class TZDBSQLDelete : public TZDBSQLCommand {
 public:
  TZDBSQLDelete(TZDBLexer& Lexer, TZDBSQLQueryContext& Query);
  void ExecSQL(TZDBSQLQueryContext& Query, bool IsRoot, bool RequestLive, bool& ReadOnly,
               TZDBAO* ParentQueryAO, TZDBBaseCursor* ParentCursor) override;

  TZDBSQLTableRef Ref;
  std::unique_ptr<TZDBExpression> Where;
  bool FullDelete = true;
};

}  // namespace veltra
