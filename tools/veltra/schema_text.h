// The definition of a table as a CREATE TABLE statement that this engine's SQL accepts: each
// column with its type, size, NOT NULL, DEFAULT, value limits, autoincrement options and BLOB
// compression, then the table's stored indexes (PRIMARY KEY, UNIQUE INDEX, INDEX) inside the
// column list with their DESC and NOCASE columns. Built from the definitions of an open
// cursor; pure text, nothing is changed.
#pragma once

#include <string>
#include <vector>

namespace veltra {
class TZDBLocalCursor;
}

namespace veltra::shell {

// The statement (code page 1252, like the names it is made of), ending with ";".
std::string CreateTableText(const std::string& TableName, const TZDBLocalCursor& Cursor);

// One line per stored index: name, PRIMARY / UNIQUE, and the columns in brackets.
std::vector<std::string> IndexLines(const TZDBLocalCursor& Cursor);

// A name as SQL text: as it stands when it is a plain word, else in square brackets.
std::string SqlName(const std::string& Name);

}  // namespace veltra::shell
