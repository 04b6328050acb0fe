// SqlRunner: runs one SQL statement of the shell on its database through a query component,
// and prints the rows of a statement that returns some (StatementYieldsRows decides: a query
// expression, SELECT or a bracketed one, without INTO). The only place where the shell meets the SQL layer. The statement's text
// is UTF-8 outside and code page 1252 inside: a character 1252 lacks is an error, never a
// silent "?". The database is not owned.
#pragma once

#include <cstdint>
#include <string>

namespace veltra {
class TZDBDatabase;
}

namespace veltra::shell {

class ResultPrinter;

class SqlRunner {
 public:
  explicit SqlRunner(TZDBDatabase& Database) : LDatabase(Database) {}
  // Runs the statement; rows go to Printer. Answers the number of records the statement
  // changed (0 for a query). Raises the engine's errors.
  int64_t Run(const std::string& Utf8Sql, ResultPrinter& Printer);

 private:
  TZDBDatabase& LDatabase;
};

}  // namespace veltra::shell
