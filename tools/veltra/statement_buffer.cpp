/*
 * Holds the input not yet run and cuts it into statements at each ";" outside quotes, brackets and
 * comments. Append adds a line, Next takes the complete statements one by one, Empty tells whether
 * anything but blanks and comments is waiting, and TakeRest hands over what is left and clears it.
 */
#include "tools/veltra/statement_buffer.h"

namespace veltra::shell {

namespace {

std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  const size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Where the first statement-ending ";" is (npos when none); also tells whether anything but
// blanks and comments comes before it.
size_t FindEnd(const std::string& s, bool& HasText) {
  HasText = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\'' || c == '"' || c == '[' || c == '`') {
      HasText = true;
      const char close = c == '[' ? ']' : c;
      // A doubled closing character stands for itself inside the quotes.
      size_t end = s.find(close, i + 1);
      // In 'it''s' the first closing quote is followed by another, so the search goes on past
      // both.
      while (end != std::string::npos && end + 1 < s.size() && s[end + 1] == close) {
        end = s.find(close, end + 2);
      }
      // An unclosed quote or comment means the statement is not complete yet; a ';' inside it is
      // not an end.
      if (end == std::string::npos) return std::string::npos;
      i = end;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      const size_t end = s.find('\n', i);
      if (end == std::string::npos) return std::string::npos;
      i = end;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const size_t end = s.find("*/", i + 2);
      if (end == std::string::npos) return std::string::npos;
      i = end + 1;
    } else if (c == ';') {
      return i;
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      HasText = true;
    }
  }
  return std::string::npos;
}

}  // namespace

void StatementBuffer::Append(const std::string& Line) {
  FText += Line;
  // The added newline closes a "--" comment at the end of the line.
  FText += '\n';
}

bool StatementBuffer::Next(std::string& Statement) {
  for (;;) {
    bool has_text = false;
    const size_t end = FindEnd(FText, has_text);
    if (end == std::string::npos) return false;
    std::string candidate = FText.substr(0, end);
    FText.erase(0, end + 1);
    // Empty statements, such as between ";;", are skipped.
    if (!has_text) continue;
    Statement = Trimmed(candidate);
    return true;
  }
}

bool StatementBuffer::Empty() const {
  bool has_text = false;
  return FindEnd(FText, has_text) == std::string::npos && !has_text;
}

std::string StatementBuffer::TakeRest() {
  std::string rest = Trimmed(FText);
  FText.clear();
  return rest;
}

}  // namespace veltra::shell
