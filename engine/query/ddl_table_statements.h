// The small data-definition statements on one table: DROP TABLE [IF EXISTS] table,
// TRUNCATE [TABLE] table and RENAME [TABLE] table TO name. A missing table is no error for
// DROP. TRUNCATE inside a transaction deletes the records one by one as part of the
// transaction (so ROLLBACK brings them back); outside one it empties the table at once.
// Native codes: 30251, 30490, 30354 blank; 30485 IF without EXISTS; 30234, 30237, 30239 table
// name; 30231 password; 30250 dropping failed; 30491 truncating failed; 30355 TO missing;
// 30241 new name missing; 30225 a token after the statement.
#pragma once

#include <string>

#include "engine/query/ddl_table_manipulation.h"

namespace veltra {

class TZDBDDLDropTable : public TZDBDDLTableManipulation {
 public:
  // Starts at the word TABLE.
  TZDBDDLDropTable(TZDBLexer& Lexer, TZDBSQLQueryContext& Query);
  TZDBExecResult ExecSQL(TZDBSQLQueryContext& Query, bool RequestLive) override;

  bool FIfExists = false;
};

class TZDBDDLTruncateTable : public TZDBDDLTableManipulation {
 public:
  // Starts at the word TRUNCATE.
  TZDBDDLTruncateTable(TZDBLexer& Lexer, TZDBSQLQueryContext& Query);
  TZDBExecResult ExecSQL(TZDBSQLQueryContext& Query, bool RequestLive) override;
};

class TZDBDDLRenameTable : public TZDBDDLTableManipulation {
 public:
  // Starts at the table reference (after RENAME [TABLE]).
  TZDBDDLRenameTable(TZDBLexer& Lexer, TZDBSQLQueryContext& Query);
  TZDBExecResult ExecSQL(TZDBSQLQueryContext& Query, bool RequestLive) override;

  std::string NewTableName;
};

// Reads "TO name" from the current token (TO missing: `ToCode`); afterwards the current token
// follows the name, which must end the statement (30225).
std::string ParseSQLNewTableName(TZDBLexer& Lexer, int32_t ToCode);

}  // namespace veltra
