#include "tools/veltra/statement_buffer.h"

#include "engine/query/statement_text.h"

namespace veltra::shell {

namespace {

std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  const size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

void StatementBuffer::Append(const std::string& Line) {
  FText += Line;
  FText += '\n';
}

bool StatementBuffer::Next(std::string& Statement) {
  for (;;) {
    bool has_text = false;
    const size_t end = FindStatementEnd(FText, has_text);
    if (end == std::string::npos) return false;
    std::string candidate = FText.substr(0, end - 1);  // without its ";"
    FText.erase(0, end);
    if (!has_text) continue;
    Statement = Trimmed(candidate);
    return true;
  }
}

bool StatementBuffer::Empty() const {
  bool has_text = false;
  return FindStatementEnd(FText, has_text) == std::string::npos && !has_text;
}

std::string StatementBuffer::TakeRest() {
  std::string rest = Trimmed(FText);
  FText.clear();
  return rest;
}

}  // namespace veltra::shell
