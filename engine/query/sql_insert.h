// TZDBSQLInsert: INSERT INTO [MEMORY] [database "."] table [PASSWORD 'password']
// ["(" field {"," field} ")"] VALUES "(" value {"," value} ")" {"," "(" ... ")"}. Every row is
// checked against the field list (or the table's fields) before anything is written, and the
// statement writes all its rows or none (TZDBSQLWriteScope). Records are written through a
// table component, so defaults, checks, autoincrements and indexes are the table's.
// INSERT ... SELECT (or "(" SELECT ... ")") reads the whole result first, then copies it by
// position (or into the listed fields); its column count must equal the field count (20259).
// Native codes: 30204 blank; 30205, 30209, 30211, 30213, 30203 unexpected end; 30206 INTO
// missing; 30207 table name; 30210 password; 2156 field name; 30212 field list; 30214 "(" of
// a row; 30215 VALUES missing; 30357 not a value; 30356 a value that yields nothing; 20259
// value count; 30218 unknown field; 20223 table locked (20224 for INSERT ... SELECT).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/components/row_field_map.h"
#include "engine/query/sql_command.h"
#include "engine/query/sql_table_ref.h"
#include "engine/sql/expression.h"

namespace veltra {

class TZDBExprNodeLastAutoInc;
class TZDBSQLUnion;
class TZDBTable;

class TZDBSQLInsert : public TZDBSQLCommand {
 public:
  TZDBSQLInsert(TZDBLexer& Lexer, TZDBSQLQueryContext& Query);
  ~TZDBSQLInsert() override;
  TZDBExecResult ExecSQL(TZDBSQLQueryContext& Query, bool RequestLive) override;
  bool RerunExpressions(std::vector<TZDBExpression*>& Exprs) override;

  TZDBSQLTableRef Ref;
  std::vector<std::string> FieldNames;
  // One list of value expressions per row, with the position of the row's "(".
  struct TRow {
    std::vector<std::unique_ptr<TZDBExpression>> Values;
    int32_t LineNum = 0;
    int32_t ColumnNum = 0;
  };
  std::vector<TRow> FieldValues;
  std::unique_ptr<TZDBSQLUnion> InternalSelecter;
  int32_t SelectLine = 0;
  int32_t SelectColumn = 0;
  // The context the row values were last bound to (a statement run again skips binding).
  const TZDBSQLQueryContext* LBoundQuery = nullptr;
  std::vector<TZDBExprNodeLastAutoInc*> FLastAutoIncs;
  // Where the target's fields lie in its record buffer, kept between runs (the table component
  // stays open when the processor keeps its tables).
  TZDBRowFieldMap FFieldMap;

 private:
  void ParseValues();
  void ParseSelect();
  void ExecSelect(TZDBSQLQueryContext& Query, TZDBTable& Table,
                  const std::vector<int32_t>& FieldNos);
};

}  // namespace veltra
