// TZDBDDLCreateTable: CREATE TABLE [IF NOT EXISTS] table-reference column-list. Creates the
// table through a table component from the parsed columns (every attribute given) and
// indexes. Native codes: 30486, 30487 IF without NOT / EXISTS; 30230 no table name; 30231 bad
// password; 30246 a token after the column list; 30247 the table exists; 30248 the creation
// failed (with the inner message); 30249 a blank statement.
#pragma once

#include "engine/query/ddl_table_manipulation.h"

namespace veltra {

class TZDBDDLCreateTable : public TZDBDDLTableManipulation {
 public:
  // Starts at the word TABLE.
  TZDBDDLCreateTable(TZDBLexer& Lexer, TZDBSQLQueryContext& Query);
  TZDBExecResult ExecSQL(TZDBSQLQueryContext& Query, bool RequestLive) override;

  bool FCreateIfNotExists = false;
};

}  // namespace veltra
