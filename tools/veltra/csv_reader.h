// CsvReader: splits CSV text (RFC 4180: fields separated by commas, records by CRLF or LF,
// quoted fields that may hold commas, quotes written twice and line breaks) into records. A
// leading UTF-8 byte order mark is skipped. Keeps whether each field was quoted, so that an
// empty quoted field ("") can mean an empty text and an empty unquoted one a NULL. The text
// is not owned and must outlive the reader. Raises CsvError naming the line of a malformed
// record.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::shell {

struct CsvRecord {
  std::vector<std::string> Fields;
  std::vector<bool> Quoted;
  // Line of the file (from 1) where the record starts.
  int64_t Line = 0;
};

class CsvError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CsvReader {
 public:
  explicit CsvReader(std::string_view Text);
  // The next record; false at the end of the text. A blank last line is no record.
  bool Next(CsvRecord& Record);
  // Bytes read so far (for progress).
  size_t Position() const { return FPos; }

 private:
  std::string_view FText;
  size_t FPos = 0;
  int64_t FLine = 1;
};

}  // namespace veltra::shell
