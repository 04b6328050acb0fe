// SqlRunner: runs one SQL statement of the shell on its database and prints the rows of a
// statement that returns some. The only place where the shell meets the SQL processor, so that
// the rest of the shell does not change with it. This build has no SQL processor to run
// statements with: Available() is false and Run raises a clear error. The database is not
// owned.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace veltra {
class TZDBDatabase;
}

namespace veltra::shell {

class ResultPrinter;

class SqlUnavailable : public std::runtime_error {
 public:
  SqlUnavailable();
};

class SqlRunner {
 public:
  explicit SqlRunner(TZDBDatabase& Database) : LDatabase(Database) {}
  static bool Available();
  // Runs the statement (UTF-8 text); rows go to Printer. Answers the number of records the
  // statement changed. Raises the engine's errors, or SqlUnavailable.
  int64_t Run(const std::string& Utf8Sql, ResultPrinter& Printer);

 private:
  TZDBDatabase& LDatabase;
};

}  // namespace veltra::shell
