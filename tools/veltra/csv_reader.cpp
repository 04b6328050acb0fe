/*
 * Splits CSV text into records one call at a time. The constructor sets the read position past a
 * byte order mark. Each Next call reads fields from that position up to a line break, moving the
 * shared position and line counter that the next call resumes from.
 */
#include "tools/veltra/csv_reader.h"

namespace veltra::shell {

CsvReader::CsvReader(std::string_view Text) : FText(Text) {
  // Skips the three-byte UTF-8 byte order mark so it does not become part of the first header
  // name.
  if (FText.substr(0, 3) == "\xEF\xBB\xBF") FPos = 3;
}

namespace {

[[noreturn]] void NulError(int64_t Line, size_t Column) {
  throw CsvError("line " + std::to_string(Line) + ", column " + std::to_string(Column) +
                 ": a NUL byte, which no value can hold");
}

}  // namespace

bool CsvReader::Next(CsvRecord& Record) {
  Record.Fields.clear();
  Record.Quoted.clear();
  Record.Count = 0;
  // Text ending in a line break leaves the position at the end, so no empty record follows the
  // last one.
  if (FPos >= FText.size()) return false;
  Record.Line = FLine;
  std::string field;
  bool quoted = false;
  for (;;) {
    // At the start of a field.
    field.clear();
    quoted = false;
    if (FPos < FText.size() && FText[FPos] == '"') {
      quoted = true;
      ++FPos;
      for (;;) {
        if (FPos >= FText.size())
          throw CsvError("line " + std::to_string(Record.Line) +
                         ": a quoted field is not closed before the end of the file");
        const char c = FText[FPos++];
        if (c == '"') {
          // Inside a quoted field, a doubled quote stands for one quote and does not close the
          // field.
          if (FPos < FText.size() && FText[FPos] == '"') {
            field += '"';
            ++FPos;
            continue;
          }
          break;
        }
        if (c == '\n') ++FLine;
        if (c == '\0') NulError(FLine, Record.Count + 1);
        field += c;
      }
      if (FPos < FText.size() && FText[FPos] != ',' && FText[FPos] != '\r' && FText[FPos] != '\n')
        throw CsvError("line " + std::to_string(FLine) +
                       ": text after the closing quote of a field");
    } else {
      while (FPos < FText.size() && FText[FPos] != ',' && FText[FPos] != '\r' &&
             FText[FPos] != '\n') {
        if (FText[FPos] == '"')
          throw CsvError("line " + std::to_string(FLine) +
                         ": a quote inside a field that does not start with one");
        if (FText[FPos] == '\0') NulError(FLine, Record.Count + 1);
        field += FText[FPos++];
      }
    }
    // Fields past FMaxFields are still counted in Count but are not stored.
    if (Record.Count < FMaxFields) {
      Record.Fields.push_back(field);
      Record.Quoted.push_back(quoted);
    }
    ++Record.Count;
    if (FPos >= FText.size()) return true;
    const char c = FText[FPos++];
    if (c == ',') continue;
    // A CRLF pair is consumed as one break, so the line counter rises once.
    if (c == '\r' && FPos < FText.size() && FText[FPos] == '\n') ++FPos;
    ++FLine;
    return true;
  }
}

}  // namespace veltra::shell
