// TZDBDDLAlterTable: ALTER TABLE table then ADD column-list, DROP [COLUMN] names, MODIFY
// column-list, RENAME TO name, or RENAME [COLUMN] old TO new. ADD, DROP and MODIFY rebuild
// the table with its records; a record or value that cannot be copied whole fails the
// statement and keeps the old table. Indexes listed with ADD join the table's indexes.
// Native codes: 30261 blank; 30238 table name; 30231 password; 30252 an unknown action word,
// 30253 the text ends before it; 30351 a field added twice; 30259 a field to change that does
// not exist; 30352 TO missing; 30347 restructure failed; 30265 wraps every failure of the
// execution; 30225 a token after the statement.
#pragma once

#include <string>
#include <vector>

#include "engine/query/ddl_table_manipulation.h"

namespace veltra {

enum TAlterType : uint8_t { atAdd, atDrop, atModify, atRenameColumn, atRenameTable };

class TZDBDDLAlterTable : public TZDBDDLTableManipulation {
 public:
  // Starts at the word TABLE.
  TZDBDDLAlterTable(TZDBLexer& Lexer, TZDBSQLQueryContext& Query);
  TZDBExecResult ExecSQL(TZDBSQLQueryContext& Query, bool RequestLive) override;

  TAlterType AlterType = atAdd;
  std::vector<std::string> DropColumnNamesList;
  std::vector<std::string> RenameColumnOldNamesList;
  std::vector<std::string> RenameColumnNewNamesList;
  std::string NewTableName;

 private:
  void Execute(TZDBSQLQueryContext& Query);
};

}  // namespace veltra
