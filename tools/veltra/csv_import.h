// CsvImport: the shell's .import. Reads a CSV file (UTF-8, RFC 4180) whose first row (after the
// rows skipped) names the columns, and appends its rows to a table of the shell's database in
// one transaction. A table that does not exist is created first from the header row, each
// column typed by its values (INTEGER, LARGEINT, FLOAT, DATE, DATETIME, BOOLEAN, else VARCHAR
// as long as the longest value rounded up, or MEMO for long text; codes with leading zeros or
// a "+" stay text). An empty unquoted field
// is a NULL; "" is an empty text (which a text field keeps as NULL). Dates and
// numbers may be written the ISO way or the Italian way. Any failure rolls the transaction
// back and drops a table made for the import, so nothing of a failed import stays behind; the
// error names the line and the column. Progress goes to the given stream when asked for.
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

namespace veltra {
class TZDBDatabase;
}

namespace veltra::shell {

class ImportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ImportRequest {
  std::string File;
  // The table name in UTF-8.
  std::string Table;
  int64_t Skip = 0;
  // The field separator; 0: told by the header row (comma, semicolon or tab).
  char Separator = 0;
};

struct ImportResult {
  int64_t Rows = 0;
  bool Created = false;
};

// Raises ImportError (file, CSV and value problems) or the engine's errors, after undoing.
ImportResult ImportCsv(TZDBDatabase& Database, const ImportRequest& Request,
                       std::ostream* Progress);

}  // namespace veltra::shell
