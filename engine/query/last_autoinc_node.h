// TZDBExprNodeLastAutoInc: LASTAUTOINC(table [MEMORY], column), the last autoincrement value
// the table handed out for the column, as a 64-bit integer typed as the column. Parsing makes
// it unbound; binding it to a statement (Bind, by the query binder) opens the table once in
// the statement's database and session ("MEMORY" when asked for or when the statement works
// in memory; 10303 when it cannot be opened) to check the column (30337 "Field '%s' not found") and
// learn its type. The value is read when the node is first evaluated and kept for the node's life,
// the statement's snapshot. Evaluating an unbound node raises 30534. The context is the
// statement's, not owned.
#pragma once

#include <memory>
#include <string>

#include "engine/query/sql_command.h"
#include "engine/sql/expr_node.h"

namespace veltra {

class TZDBTable;

class TZDBExprNodeLastAutoInc : public TZDBExprNode {
 public:
  TZDBExprNodeLastAutoInc(std::string Table, bool InMemory, std::string Column);
  std::unique_ptr<TZDBExprNode> Clone() const override;
  TZDBVariant& GetDataValue() override;
  TZDBAdvancedFieldType GetDataType() override { return FColumnType; }
  int32_t GetDataSize() override;

  void Bind(TZDBSQLQueryContext& Query);
  // A new run of a bound statement: the next evaluation reads the value again.
  void Rearm() { FRead = false; }

 private:
  std::unique_ptr<TZDBTable> OpenTable() const;

  std::string FTableName, FColumnName;
  bool FInMemory;
  TZDBSQLQueryContext* LQuery = nullptr;
  TZDBAdvancedFieldType FColumnType = aftLargeint;
  bool FRead = false;
};

}  // namespace veltra
