/*
 * Splits CSV text into records one call at a time, and guesses a file's separator from one line.
 * The constructor skips the leading mark and fills a byte table that the unquoted-field scan
 * tests. Next reads fields into a reused CsvRecord until a line break or the end of the text, and
 * tracks the line number across quoted line breaks. Here and Restore save and rewind FPos and
 * FLine together, so the same records can be read again.
 */
#include "platform/csv/csv_reader.h"

namespace veltra {

// The three leading bytes are skipped only when they match this prefix. FStop marks the separator,
// CR, LF, quote and NUL, so the unquoted scan looks up one table per byte instead of testing five
// characters.
CsvReader::CsvReader(std::string_view Text, char Separator) : FSeparator(Separator), FText(Text) {
  if (FText.substr(0, 3) == "\xEF\xBB\xBF") FPos = 3;
  for (const char c : {Separator, '\r', '\n', '"', '\0'})
    FStop[static_cast<unsigned char>(c)] = true;
}

namespace {

[[noreturn]] void NulError(int64_t Line, size_t Column) {
  throw CsvError("line " + std::to_string(Line) + ", column " + std::to_string(Column) +
                 ": a NUL byte, which no value can hold");
}

}  // namespace

// Each pass of the outer loop reads one field, then eats one terminator: a separator starts
// another field, and anything else ends the record. For example, "a,b\n" gives one record with two
// fields, and the next call returns false.
bool CsvReader::Next(CsvRecord& Record) {
  // The record's strings are written over, not freed, so that reading many records allocates
  // only while a field grows past what the same column held before.
  size_t kept = 0;
  Record.Count = 0;
  // At the end of the text the record is emptied as well as reported false, so a caller cannot
  // mistake its contents for a fresh record.
  if (FPos >= FText.size()) {
    Record.Fields.clear();
    Record.Quoted.clear();
    return false;
  }
  Record.Line = FLine;
  // Fields past FMaxFields are parsed into this throwaway string. They are counted but not kept,
  // and each such field clears it, so it never grows past one field.
  std::string scratch;
  for (;;) {
    // At the start of a field.
    const bool keep = Record.Count < FMaxFields;
    // Slots are added only when this record has more kept fields than any record before it.
    if (keep && kept == Record.Fields.size()) {
      Record.Fields.emplace_back();
      Record.Quoted.push_back(false);
    }
    std::string& field = keep ? Record.Fields[kept] : scratch;
    field.clear();
    bool quoted = false;
    if (FPos < FText.size() && FText[FPos] == '"') {
      quoted = true;
      ++FPos;
      for (;;) {
        // The run up to the next quote is copied at once.
        const size_t quote = FText.find('"', FPos);
        const size_t end = quote == std::string_view::npos ? FText.size() : quote;
        // Line breaks inside quotes still advance FLine, so later errors name the right line. The
        // NUL column is the 1-based field index.
        for (size_t i = FPos; i < end; ++i) {
          if (FText[i] == '\n') ++FLine;
          if (FText[i] == '\0') NulError(FLine, Record.Count + 1);
        }
        field.append(FText.data() + FPos, end - FPos);
        FPos = end;
        if (FPos >= FText.size())
          throw CsvError("line " + std::to_string(Record.Line) +
                         ": a quoted field is not closed before the end of the file");
        ++FPos;  // the quote
        // A doubled quote stands for one quote and the field goes on, so "a""b" reads as a"b.
        if (FPos < FText.size() && FText[FPos] == '"') {
          field += '"';
          ++FPos;
          continue;
        }
        break;
      }
      // Only the separator, a line break or the end of the text may follow a closing quote.
      if (FPos < FText.size() && FText[FPos] != FSeparator && FText[FPos] != '\r' &&
          FText[FPos] != '\n')
        throw CsvError("line " + std::to_string(FLine) +
                       ": text after the closing quote of a field");
    } else {
      const size_t start = FPos;
      const size_t size = FText.size();
      const char* text = FText.data();
      while (FPos < size && !FStop[static_cast<unsigned char>(text[FPos])]) ++FPos;
      // The scan stopped on a quote, which is legal only at the start of a field.
      if (FPos < size && text[FPos] == '"')
        throw CsvError("line " + std::to_string(FLine) +
                       ": a quote inside a field that does not start with one");
      if (FPos < size && text[FPos] == '\0') NulError(FLine, Record.Count + 1);
      field.assign(FText.data() + start, FPos - start);
    }
    if (keep) Record.Quoted[kept++] = quoted;
    ++Record.Count;
    bool more = false;
    if (FPos < FText.size()) {
      const char c = FText[FPos++];
      if (c == FSeparator) {
        more = true;
      } else {
        // CRLF is taken as one break. A lone CR or a lone LF also ends the record.
        if (c == '\r' && FPos < FText.size() && FText[FPos] == '\n') ++FPos;
        ++FLine;
      }
    }
    if (!more) {
      // This drops slots left over from a longer earlier record, so the sizes match the kept
      // fields.
      Record.Fields.resize(kept);
      Record.Quoted.resize(kept);
      return true;
    }
  }
}

// Lines are skipped by LF only. Quotes toggle a flag, so a doubled quote leaves it unchanged.
// Counting stops at the end of the line. Because the test is strictly greater, a tie goes to the
// earlier candidate: "a;b;c,d" gives ';' (2 against 1), and no candidates at all gives ','.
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
