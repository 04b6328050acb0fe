/*
 * Cuts SQL text into pieces with one scanner, NextPiece, that yields blanks, comments, quoted or
 * bracketed names, words or single characters, so that text inside quotes and comments never looks
 * like a keyword, comma or parenthesis. SelectListTexts walks the pieces to the first SELECT word,
 * skips DISTINCT, ALL and TOP n, then cuts the list at commas at depth zero until FROM, INTO, an
 * unmatched ")" or ";". ColumnHeaders matches that list to the engine's column names from both
 * ends around star items. SqlWords reuses the scanner to list the upper-cased words.
 */
#include "tools/veltra/select_list_text.h"

#include <cctype>

namespace veltra::shell {

namespace {

// '$' counts as a word character along with letters, digits and '_'.
bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
}

std::string Trimmed(const std::string& s) {
  const size_t from = s.find_first_not_of(" \t\r\n");
  if (from == std::string::npos) return "";
  // For "  a*a \n", from is 2 and the last non-blank is at 4, so substr(2, 3) gives "a*a".
  return s.substr(from, s.find_last_not_of(" \t\r\n") - from + 1);
}

// Only Word is upper-cased, so Keyword must be given in upper case: "select" matches "SELECT".
bool SameWord(const std::string& Word, const char* Keyword) {
  size_t i = 0;
  for (; Keyword[i] != '\0'; ++i)
    if (i >= Word.size() ||
        std::toupper(static_cast<unsigned char>(Word[i])) != static_cast<unsigned char>(Keyword[i]))
      return false;
  // Word must not be longer than Keyword, so "SELECTX" is no match.
  return i == Word.size();
}

// A word, a quoted or bracketed name, a comment or one other character, read from `At`.
struct Piece {
  size_t Begin = 0;
  size_t End = 0;
  bool Word = false;
  bool Blank = false;  // blanks and comments
};

// Precondition: At < s.size(), since s[At] is read unchecked. Any other character, such as '(' ','
// or ';', gives a one-character piece with neither flag set.
Piece NextPiece(const std::string& s, size_t At) {
  Piece p;
  p.Begin = At;
  const char c = s[At];
  size_t i = At + 1;
  if (std::isspace(static_cast<unsigned char>(c)) != 0) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])) != 0) ++i;
    p.Blank = true;
  } else if (c == '-' && i < s.size() && s[i] == '-') {
    while (i < s.size() && s[i] != '\n') ++i;
    p.Blank = true;
  } else if (c == '/' && i < s.size() && s[i] == '*') {
    const size_t end = s.find("*/", i + 1);
    // An unclosed block comment runs to the end of the text.
    i = end == std::string::npos ? s.size() : end + 2;
    p.Blank = true;
  } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
    const char close = c == '[' ? ']' : c;
    while (i < s.size()) {
      if (s[i] == close) {
        // Inside quotes a doubled closing quote is part of the text ('it''s' stays one piece);
        // brackets have no such escape, and an unclosed quote or bracket runs to the end of the
        // text.
        if (close != ']' && i + 1 < s.size() && s[i + 1] == close) {
          i += 2;  // a doubled quote inside
          continue;
        }
        ++i;
        break;
      }
      ++i;
    }
  } else if (IsWordChar(c)) {
    while (i < s.size() && IsWordChar(s[i])) ++i;
    p.Word = true;
  }
  p.End = i;
  return p;
}

}  // namespace

std::vector<std::string> SelectListTexts(const std::string& Sql) {
  std::vector<std::string> items;
  size_t at = 0;
  // The first SELECT at any depth (a query may open with parentheses).
  bool found = false;
  while (at < Sql.size() && !found) {
    const Piece p = NextPiece(Sql, at);
    at = p.End;
    // The first SELECT word anywhere, so "(SELECT a FROM t)" is found past the parenthesis.
    found = p.Word && SameWord(Sql.substr(p.Begin, p.End - p.Begin), "SELECT");
  }
  if (!found) return items;
  // DISTINCT, ALL and TOP n come before the list.
  for (;;) {
    size_t next = at;
    Piece p = NextPiece(Sql, next);
    while (p.Blank && p.End < Sql.size()) p = NextPiece(Sql, p.End);
    if (!p.Word) break;
    const std::string word = Sql.substr(p.Begin, p.End - p.Begin);
    if (SameWord(word, "DISTINCT") || SameWord(word, "ALL")) {
      at = p.End;
    } else if (SameWord(word, "TOP") && p.End < Sql.size()) {
      // The single piece after TOP, past blanks, is skipped: in "SELECT TOP 5 a", at ends just
      // after "5".
      Piece n = NextPiece(Sql, p.End);
      while (n.Blank && n.End < Sql.size()) n = NextPiece(Sql, n.End);
      at = n.End;
    } else {
      break;
    }
  }
  int depth = 0;
  size_t item_begin = at;
  while (at < Sql.size()) {
    const Piece p = NextPiece(Sql, at);
    const char c = Sql[p.Begin];
    if (p.Word && depth == 0) {
      const std::string word = Sql.substr(p.Begin, p.End - p.Begin);
      if (SameWord(word, "FROM") || SameWord(word, "INTO")) break;
    } else if (c == '(' && !p.Word) {
      ++depth;
    } else if (c == ')' && !p.Word) {
      // In "(SELECT a, b) UNION ...", the ")" at depth zero ends the list after "b".
      if (depth == 0) break;  // the end of a parenthesised query
      --depth;
    } else if (c == ';' && depth == 0) {
      break;
    } else if (c == ',' && depth == 0) {
      // In "SELECT a, f(b, c) FROM t" only the first comma is at depth zero, giving the items "a"
      // and "f(b, c)".
      items.push_back(Trimmed(Sql.substr(item_begin, p.Begin - item_begin)));
      item_begin = p.End;
    }
    at = p.End;
  }
  // The last item is always added, even when empty: "SELECT FROM t" gives one empty item.
  items.push_back(Trimmed(Sql.substr(item_begin, at - item_begin)));
  return items;
}

std::vector<std::string> SqlWords(const std::string& Sql) {
  std::vector<std::string> words;
  for (size_t at = 0; at < Sql.size();) {
    const Piece p = NextPiece(Sql, at);
    if (p.Word) {
      std::string w = Sql.substr(p.Begin, p.End - p.Begin);
      for (char& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      words.push_back(std::move(w));
    }
    at = p.End;
  }
  return words;
}

bool IsGeneratedColumnName(const std::string& Name) {
  // "Expr{}" qualifies: six characters, the "Expr{" prefix and a closing '}'.
  return Name.size() > 5 && Name.compare(0, 5, "Expr{") == 0 && Name.back() == '}';
}

std::vector<std::string> ColumnHeaders(const std::string& Sql, std::vector<std::string> Names) {
  bool any = false;
  for (const std::string& n : Names) any = any || IsGeneratedColumnName(n);
  // Without a generated name the SQL is not scanned at all.
  if (!any) return Names;
  const std::vector<std::string> items = SelectListTexts(Sql);
  auto is_star = [](const std::string& Item) {
    return Item == "*" || (Item.size() > 2 && Item.compare(Item.size() - 2, 2, ".*") == 0);
  };
  // items.size() stands for "no star item found".
  size_t first_star = items.size(), last_star = items.size();
  for (size_t i = 0; i < items.size(); ++i)
    if (is_star(items[i])) {
      if (first_star == items.size()) first_star = i;
      last_star = i;
    }
  auto name = [&](size_t Column, const std::string& Item) {
    // A name is replaced only when it is generated and the item text is not empty.
    if (IsGeneratedColumnName(Names[Column]) && !Item.empty()) Names[Column] = Item;
  };
  if (first_star == items.size()) {
    // Without a star the item and column counts must agree exactly; otherwise every name is kept.
    if (items.size() != Names.size()) return Names;
    for (size_t i = 0; i < items.size(); ++i) name(i, items[i]);
    return Names;
  }
  // The items before the first star and after the last must fit the columns. With items "a", "*",
  // "b*2" and five columns, column 0 gets "a", column 4 gets "b*2", and columns 1 to 3 keep their
  // names.
  if (first_star + (items.size() - last_star - 1) > Names.size()) return Names;
  for (size_t i = 0; i < first_star; ++i) name(i, items[i]);
  for (size_t k = 1; last_star + k < items.size(); ++k)
    name(Names.size() - k, items[items.size() - k]);
  return Names;
}

}  // namespace veltra::shell
