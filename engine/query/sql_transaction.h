// The transaction statements: START TRANSACTION, COMMIT [WORK] [FLUSH] (further words are
// skipped; FLUSH asks for the file's buffers to be flushed) and ROLLBACK. They act on the
// query's database component, so every later statement of the script runs inside the
// transaction until COMMIT or ROLLBACK.
// Native codes: 30457, 30461, 30463 blank; 30458, 30462, 30464 the first word wrong;
// 30459 START alone; 30460 START without TRANSACTION; 30225 a token after ROLLBACK.
#pragma once

#include "engine/query/sql_command.h"

namespace veltra {

class TZDBSQLStartTransaction : public TZDBSQLCommand {
 public:
  TZDBSQLStartTransaction(TZDBLexer& Lexer, TZDBSQLQueryContext& Query);
  TZDBExecResult ExecSQL(TZDBSQLQueryContext& Query, bool RequestLive) override;
};

class TZDBSQLCommit : public TZDBSQLCommand {
 public:
  TZDBSQLCommit(TZDBLexer& Lexer, TZDBSQLQueryContext& Query);
  TZDBExecResult ExecSQL(TZDBSQLQueryContext& Query, bool RequestLive) override;

  bool FFlush = false;
};

class TZDBSQLRollback : public TZDBSQLCommand {
 public:
  TZDBSQLRollback(TZDBLexer& Lexer, TZDBSQLQueryContext& Query);
  TZDBExecResult ExecSQL(TZDBSQLQueryContext& Query, bool RequestLive) override;
};

}  // namespace veltra
