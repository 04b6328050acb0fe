// The texts of the items of a statement's first select list, as written ("a*a", "COUNT(*)"),
// for column headers: the engine names a computed column "Expr" followed by a new GUID, which
// tells a reader nothing, so the shell shows the expression's own text instead.
#pragma once

#include <string>
#include <vector>

namespace veltra::shell {

// The items between the first SELECT (after DISTINCT, ALL and TOP n) and its FROM or INTO,
// split at the commas outside parentheses, quotes, brackets and comments, each without
// surrounding blanks. Empty when the text has no SELECT.
std::vector<std::string> SelectListTexts(const std::string& Sql);

// The words of a statement outside quotes, brackets and comments, in upper case.
std::vector<std::string> SqlWords(const std::string& Sql);

// Whether an engine column name is a generated one ("Expr{...}").
bool IsGeneratedColumnName(const std::string& Name);

// The headers for `Names` (the engine's column names, in order): a generated name is replaced
// by the text of its select-list item. Items before a "*" (or "t.*") stand for the first
// columns and items after the last one for the last columns; the columns a star gives keep
// their names.
std::vector<std::string> ColumnHeaders(const std::string& Sql, std::vector<std::string> Names);

}  // namespace veltra::shell
