// The SQL texts of the window's searches: quoting, the WHERE clause of "Cerca", the decimal
// commas of the free SQL text, and whether a statement yields rows. Plain text, no Qt.
#pragma once

#include <string>

namespace spesario {

// `text` in single quotes, inner single quotes doubled.
std::string QuotedSql(const std::string& text);

// The conditions of a search by supplier, product part and payment method (empty ones are
// left out); empty when all three are empty.
std::string SearchClauseFor(const std::string& supplier, const std::string& product,
                            const std::string& payment);

// The conditions of the partial search: supplier and product found by any part of them,
// without regard to case (UPPER on both sides of LIKE); the payment method exactly as typed.
// Empty when all three are empty.
std::string PartialSearchClauseFor(const std::string& supplier, const std::string& product,
                                   const std::string& payment);

// Every comma between two digits (a decimal comma) becomes a point; commas between columns,
// arguments or inside quoted texts stay.
std::string DecimalCommasToPoints(const std::string& sql);

// True when the statement is a query with rows (its first word is SELECT, or it opens with a
// parenthesis).
bool YieldsRows(const std::string& sql);

}  // namespace spesario
