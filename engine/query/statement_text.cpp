#include "engine/query/statement_text.h"

#include <string_view>
#include <vector>

#include "engine/sql/lexer.h"

namespace veltra {

size_t FindStatementEnd(std::string_view text, bool& has_tokens) {
  const TStatementScan scan = TZDBLexer::ScanFirstStatement(text);
  has_tokens = !scan.Tokens.empty();
  return scan.End;
}

bool IsCompleteStatement(const std::string& text) {
  std::string_view rest(text);
  bool has_statement = false;
  for (;;) {
    const TStatementScan scan = TZDBLexer::ScanFirstStatement(rest);
    if (scan.End == std::string_view::npos) {
      // What follows the last ";" must be nothing but blanks and closed comments.
      return has_statement && scan.Tokens.empty() && !scan.EndsInComment;
    }
    if (!scan.Tokens.empty()) has_statement = true;
    rest.remove_prefix(scan.End);
  }
}

bool StartsQueryExpression(const TToken& first) {
  return first.TokenType == tktLeftParenthesis || IsReservedWord(first, rwSELECT);
}

bool StatementYieldsRows(const std::string& text) {
  const std::vector<TToken> tokens = TZDBLexer::ScanFirstStatement(text).Tokens;
  if (tokens.empty() || !StartsQueryExpression(tokens.front())) return false;
  size_t i = 0;
  while (i < tokens.size() && tokens[i].TokenType == tktLeftParenthesis) ++i;
  if (i == tokens.size() || !IsReservedWord(tokens[i], rwSELECT)) return false;
  // An INTO at the level of the first SELECT (or outside it) names a table to make; one inside
  // a deeper parenthesis belongs to a subquery's text and does not count.
  const size_t select_depth = i;
  size_t depth = i;
  for (; i < tokens.size(); ++i) {
    if (tokens[i].TokenType == tktLeftParenthesis) {
      ++depth;
    } else if (tokens[i].TokenType == tktRightParenthesis) {
      if (depth > 0) --depth;
    } else if (depth <= select_depth && IsReservedWord(tokens[i], rwINTO)) {
      return false;
    }
  }
  return true;
}

}  // namespace veltra
