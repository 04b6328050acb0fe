// TZDBSQLUpdate: UPDATE [MEMORY] [database "."] table [[AS] alias] [PASSWORD 'password'] SET
// field "=" value {"," field "=" value} [WHERE condition]. The records the condition selects
// are found on the stored table first; then each is changed once, every value computed from
// the record as it was before the statement (so SET a = b, b = a swaps). The statement changes
// all its records or none (TZDBSQLWriteScope). A field may be written table.field or
// alias.field. In the row-subquery form "(" fields ")" "=" "(" SELECT ... ")" the subquery
// runs for each record (it may read the record's fields) and its first row gives the fields
// their values in order; without a row they become NULL; a column count other than the
// field count raises 20259. A condition followed by GROUP BY, HAVING or ORDER BY selects the
// records the query SELECT * FROM table WHERE ... takes part with (TZDBSQLQueryRecordFinder).
// Native codes: 30216 blank; 30223 unexpected end; 30217 table name; 30210 password; 30220
// SET missing; 30494 ")" and 30495 "=" of the row form; 30221 "=" missing; 30222 "," missing; 30227
// field name; 30218 unknown field; 30225 a token after the statement; 20223 table locked.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/query/sql_command.h"
#include "engine/query/sql_table_ref.h"
#include "engine/sql/expression.h"

namespace veltra {

class TZDBSQLUnion;
class TZDBSQLQueryRecordFinder;
class TZDBSQLRowBinding;
class TZDBTable;
class TZDBVariant;
struct TZDBPageItemID;

class TZDBSQLUpdate : public TZDBSQLCommand {
 public:
  TZDBSQLUpdate(TZDBLexer& Lexer, TZDBSQLQueryContext& Query);
  TZDBExecResult ExecSQL(TZDBSQLQueryContext& Query, bool RequestLive) override;
  bool RerunExpressions(std::vector<TZDBExpression*>& Exprs) override;

  TZDBSQLTableRef Ref;
  std::string FTablePseudonym;
  std::vector<std::string> FieldNames;
  std::vector<std::unique_ptr<TZDBExpression>> FieldValues;
  std::unique_ptr<TZDBExpression> Where;
  bool IsFieldValuesSubquery = false;
  std::unique_ptr<TZDBSQLUnion> FieldValuesSubquery;

  ~TZDBSQLUpdate() override;

 private:
  // field or table.field / alias.field at the current token; the current token stays on the
  // name.
  std::string ParseTargetField();
  // Whether every SET value reads the table's cursor alone (no subquery).
  static bool BoundToCursor(const TZDBSQLRowBinding& Binding,
                            const std::vector<std::unique_ptr<TZDBExpression>>& FieldValues);
  // Changes the records in one pass of the table's cursor (TZDBDataSet::BeginRecordChanges).
  void ChangeInPlace(TZDBTable& Table, const std::vector<TZDBPageItemID>& Records,
                     const std::vector<int32_t>& FieldNos,
                     std::vector<std::unique_ptr<TZDBExpression>>& FieldValues,
                     std::vector<std::unique_ptr<TZDBVariant>>& Values);

  // With GROUP BY, HAVING or ORDER BY after the condition: the records that query selects.
  std::unique_ptr<TZDBSQLQueryRecordFinder> FFinder;
};

}  // namespace veltra
