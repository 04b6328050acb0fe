// CREATE [UNIQUE] INDEX name ON table "(" field [ASC|DESC|CASE|NOCASE] {"," ...} ")" and
// DROP INDEX table.index (or database.table.index) [PASSWORD 'password']: add or delete an
// index of a table through its table component. A PASSWORD 'password' item may stand among
// the index fields of CREATE INDEX.
// Native codes: 30266 blank; 30268 INDEX missing; 30269 index name; 30270, 30271 ON missing;
// 30240 table name; 30273 "(" missing; 30274 field name; 30275 password; 30276 ")" or ","
// missing; 30277 the text ends in the list; 30498 DROP INDEX without a table; 30278, 30281
// unexpected end; 30282 bad password; 30225 a token after the statement.
#pragma once

#include <string>

#include "engine/query/ddl_table_manipulation.h"

namespace veltra {

class TZDBDDLCreateIndex : public TZDBDDLTableManipulation {
 public:
  // Starts at UNIQUE or INDEX.
  TZDBDDLCreateIndex(TZDBLexer& Lexer, TZDBSQLQueryContext& Query);
  TZDBExecResult ExecSQL(TZDBSQLQueryContext& Query, bool RequestLive) override;

  TSQLIndexDef Index;
};

class TZDBDDLDropIndex : public TZDBDDLTableManipulation {
 public:
  // Starts at INDEX.
  TZDBDDLDropIndex(TZDBLexer& Lexer, TZDBSQLQueryContext& Query);
  TZDBExecResult ExecSQL(TZDBSQLQueryContext& Query, bool RequestLive) override;

  std::string IndexName;
};

}  // namespace veltra
