// Questions about SQL text asked before it runs: whether a text holds a whole statement yet
// (the shell's test for asking for another line) and whether a statement yields rows (open it
// and read its rows, or run it once). Both read the text with the engine's own lexer, so they
// hide a ";" or a keyword exactly where the statement processor does: inside quotes, brackets,
// backquotes and comments. Neither raises an error: an unfinished or wrong text gets an answer
// too, and running it reports the error.
#pragma once

#include <string>
#include <string_view>

#include "engine/sql/token.h"

namespace veltra {

// Where the first statement of `text` ends: the offset just past the ';' that ends it, or npos
// when the text ends before such a ';'. `has_tokens` tells whether anything but blanks and
// comments comes before that end.
size_t FindStatementEnd(std::string_view text, bool& has_tokens);

// True when `text` holds at least one whole statement: ends with ';' outside quotes and
// comments (the shell's continuation test). Blanks and comments may follow the last ';'; a text
// of nothing but blanks, comments and ';' holds no statement; a text that ends inside a string
// or a block comment is not complete.
bool IsCompleteStatement(const std::string& text);

// True when the statement's first keyword, after blanks and comments (-- and /* */) and
// opening parentheses, starts a statement that yields rows (SELECT). A SELECT ... INTO makes a
// table and yields none. Only the first statement of the text is looked at.
bool StatementYieldsRows(const std::string& text);

// True when a statement whose first token is `first` is a query expression: a SELECT, or a
// parenthesis that opens one. The statement processor dispatches by this test.
bool StartsQueryExpression(const TToken& first);

}  // namespace veltra
