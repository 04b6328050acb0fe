#include "engine/query/sql_row_finder.h"

#include "engine/components/table.h"
#include "engine/local/local_cursor.h"
#include "engine/sql/expression.h"

namespace veltra {

void BindSQLExpression(TZDBExpression& Expr, TZDBTable& Table) {
  if (!Expr.IsEmpty()) Expr.AssignCursor(Table.Handle());
}

void PointSQLExpressionAtCurrentRecord(TZDBExpression& Expr, TZDBTable& Table) {
  Expr.AssignCursorBuffer(Table.ActiveBuffer());
}

std::vector<TBookmark> FindSQLTargetRecords(TZDBTable& Table, TZDBExpression* Where) {
  std::vector<TBookmark> found;
  const bool all = Where == nullptr || Where->IsEmpty();
  for (Table.First(); !Table.Eof(); Table.Next()) {
    if (!all) {
      PointSQLExpressionAtCurrentRecord(*Where, Table);
      if (!Where->GetResult()) continue;
    }
    found.push_back(Table.GetBookmark());
  }
  return found;
}

}  // namespace veltra
