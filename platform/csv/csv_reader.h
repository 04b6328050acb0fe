// CsvReader: splits CSV text (RFC 4180: fields separated by commas (or another separator:
// spreadsheets set to Italian write semicolons), records by CRLF or LF,
// quoted fields that may hold commas, quotes written twice and line breaks) into records. A
// leading UTF-8 byte order mark is skipped. Keeps whether each field was quoted, so that an
// empty quoted field ("") can mean an empty text and an empty unquoted one a NULL. The text
// is not owned and must outlive the reader. Raises CsvError naming the line of a malformed
// record, and the line and column of a NUL byte (which no value of the engine can hold). A
// record keeps at most SetMaxFields fields; the rest are counted, not kept, so a hostile
// file of commas costs no memory.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace veltra {

struct CsvRecord {
  std::vector<std::string> Fields;
  std::vector<bool> Quoted;
  // Fields of the record, also those past the limit that were not kept.
  size_t Count = 0;
  // Line of the file (from 1) where the record starts.
  int64_t Line = 0;
};

class CsvError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CsvReader {
 public:
  explicit CsvReader(std::string_view Text, char Separator = ',');
  // The next record; false at the end of the text. A blank last line is no record.
  bool Next(CsvRecord& Record);
  // Bytes read so far (for progress).
  size_t Position() const { return FPos; }
  void SetMaxFields(size_t Max) { FMaxFields = Max; }
  // Where the reader stands, to read the same records again from there.
  struct Mark {
    size_t Pos;
    int64_t Line;
  };
  Mark Here() const { return {FPos, FLine}; }
  void Restore(const Mark& M) {
    FPos = M.Pos;
    FLine = M.Line;
  }

 private:
  size_t FMaxFields = static_cast<size_t>(-1);
  char FSeparator;
  // The bytes that end or question an unquoted field: the separator, CR, LF, a quote, NUL.
  bool FStop[256] = {};
  std::string_view FText;
  size_t FPos = 0;
  int64_t FLine = 1;
};

// The separator of a CSV text, told by its line `HeaderLine` (from 0): the one of comma,
// semicolon and tab found most often outside quotes there; a comma when none is.
char DetectCsvSeparator(std::string_view Text, int64_t HeaderLine = 0);

}  // namespace veltra
