// The records of a stored table that a data-changing statement reads and changes.
// TZDBSQLRowBinding binds the statement's expressions (WHERE, SET values) to the target table:
// straight to its cursor when an expression has no subquery, otherwise through a scope of
// the table's columns, so that subqueries (correlated ones too) are planned and read the
// current record. FindSQLTargetRecords finds the records a condition selects on the table
// itself (never on a copy of it) before the statement changes anything, so that the statement
// meets each record exactly once whatever its changes do to the order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/query/query_scope.h"
#include "engine/query/sql_command.h"
#include "engine/tables/base_cursor.h"
#include "platform/data/data_set.h"

namespace veltra {

class TZDBTable;
class TZDBExpression;
class TZDBVariant;

class TZDBSQLRowBinding {
 public:
  // Table must be open; Alias may be empty.
  TZDBSQLRowBinding(TZDBTable& Table, const std::string& TableName, const std::string& Alias);
  // Binds an expression (empty ones are left alone).
  void Bind(TZDBExpression& Expr, TZDBSQLQueryContext& Query);
  // Points every bound expression at the table's current record.
  void Load();
  // Whether Expr was bound straight to the table's cursor.
  bool BoundToCursor(const TZDBExpression* Expr) const;
  // Lets go of an expression that is handed over elsewhere.
  void Forget(const TZDBExpression* Expr);
  // The scope of the table's columns, for a plan that reads the current record (Load fills
  // it from then on).
  TZDBQueryScope& Scope() {
    FScopeUsed = true;
    FScope.Row = FRow.get();
    return FScope;
  }

 private:
  TZDBTable& LTable;
  std::vector<TZDBExpression*> LCursorBound;
  TZDBQueryScope FScope;
  TZDBRowValues FRow;
  bool FScopeUsed = false;
};

// The value of field FieldNo (0-based) of the table's active record as SetFieldValue takes it
// back: for a BLOB field the stored value itself (the field's slot in the record holds only a
// reference to it), read through the field.
void SQLFieldValue(TZDBTable& Table, int32_t FieldNo, TZDBVariant& Value);

// A copy of a parsed expression (its tree and settings), for one run of a statement that
// binds and uses up its expressions while the parsed ones stay for the next run.
std::unique_ptr<TZDBExpression> CloneSQLExpression(const TZDBExpression& Expr);

// The identifier of the record a bookmark of the table names.
TZDBPageItemID SQLRecordIDOf(const TBookmark& Bookmark);

// Identifiers of the records of the open table for which `Where` is true (every record when
// it is null or empty), in the order the table shows them. `Where` must be bound through `Binding`.
// A condition without subqueries becomes the table's filter and its cursor collects the
// records in one pass (an index range where one fits, else the table page by page), so the
// data set is not stepped; it is used up: Where is null afterwards. A condition with
// subqueries is evaluated record by record through the data set.
std::vector<TZDBPageItemID> FindSQLTargetRecords(TZDBTable& Table, TZDBSQLRowBinding& Binding,
                                                 std::unique_ptr<TZDBExpression>& Where);

}  // namespace veltra
