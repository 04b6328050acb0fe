/*
 * Installs the SQL layer by registering the default-value expression parser and the local cursor
 * parsers.
 */
#include "engine/sql/sql_layer.h"

#include "engine/sql/cursor_filters.h"
#include "engine/sql/expression.h"

namespace veltra {

void InstallSqlExpressionLayer() {
  RegisterDefaultValueExpressionParser();
  RegisterLocalCursorParsers();
}

}  // namespace veltra
