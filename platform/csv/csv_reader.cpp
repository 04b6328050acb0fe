#include "platform/csv/csv_reader.h"

namespace veltra {

CsvReader::CsvReader(std::string_view Text, char Separator) : FSeparator(Separator), FText(Text) {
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
      if (FPos < FText.size() && FText[FPos] != FSeparator && FText[FPos] != '\r' &&
          FText[FPos] != '\n')
        throw CsvError("line " + std::to_string(FLine) +
                       ": text after the closing quote of a field");
    } else {
      while (FPos < FText.size() && FText[FPos] != FSeparator && FText[FPos] != '\r' &&
             FText[FPos] != '\n') {
        if (FText[FPos] == '"')
          throw CsvError("line " + std::to_string(FLine) +
                         ": a quote inside a field that does not start with one");
        if (FText[FPos] == '\0') NulError(FLine, Record.Count + 1);
        field += FText[FPos++];
      }
    }
    if (Record.Count < FMaxFields) {
      Record.Fields.push_back(field);
      Record.Quoted.push_back(quoted);
    }
    ++Record.Count;
    if (FPos >= FText.size()) return true;
    const char c = FText[FPos++];
    if (c == FSeparator) continue;
    if (c == '\r' && FPos < FText.size() && FText[FPos] == '\n') ++FPos;
    ++FLine;
    return true;
  }
}

char DetectCsvSeparator(std::string_view Text, int64_t HeaderLine) {
  size_t at = Text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  for (int64_t line = 0; line < HeaderLine && at < Text.size(); ++line) {
    const size_t end = Text.find('\n', at);
    at = end == std::string_view::npos ? Text.size() : end + 1;
  }
  const char candidates[] = {',', ';', '\t'};
  size_t counts[3] = {0, 0, 0};
  bool quoted = false;
  for (; at < Text.size(); ++at) {
    const char c = Text[at];
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '\n' || c == '\r') break;
    for (int k = 0; k < 3; ++k)
      if (c == candidates[k]) ++counts[k];
  }
  int best = 0;
  for (int k = 1; k < 3; ++k)
    if (counts[k] > counts[best]) best = k;
  return candidates[best];
}

}  // namespace veltra
