// The records of a stored table that a data-changing statement's WHERE condition selects,
// found on the table itself (never on a copy of it) before the statement changes anything, so
// that the statement meets each record exactly once whatever its changes do to the order.
#pragma once

#include <vector>

#include "platform/data/data_set.h"

namespace veltra {

class TZDBTable;
class TZDBExpression;

// Bookmarks of the records of the open table for which `Where` is true (every record when it
// is null or empty). `Where` must be bound to the table's cursor.
std::vector<TBookmark> FindSQLTargetRecords(TZDBTable& Table, TZDBExpression* Where);

// Binds an expression to the table's cursor.
void BindSQLExpression(TZDBExpression& Expr, TZDBTable& Table);

// Makes the expression read the table's current record (the dataset's active buffer).
void PointSQLExpressionAtCurrentRecord(TZDBExpression& Expr, TZDBTable& Table);

}  // namespace veltra
