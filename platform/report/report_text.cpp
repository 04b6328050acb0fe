/*
 * Splits the text of report objects into literal and bracketed expression parts, parses each
 * expression, and formats values under a display format. ParseReportText finds each '[' and its
 * matching ']' and hands the inside to ParseReportExpression, which runs TExprParser. TExprParser
 * is a recursive descent parser with one token of lookahead: FToken always holds the current,
 * unconsumed token, and each parse step tests it with Is, then consumes it with Expect, ExpectName
 * or Advance. Every error goes through BadExpression, which raises EReportError quoting the whole
 * expression. FormatReportValue uses DirectiveType to pick integer or floating formatting.
 */
#include "platform/report/report_text.h"

#include <cctype>
#include <cmath>

#include "platform/report/report_types.h"
#include "platform/text/collation.h"
#include "platform/text/format.h"
#include "platform/text/number_text.h"

namespace veltra {

namespace {

[[noreturn]] void BadExpression(std::string_view expr, const std::string& why) {
  throw EReportError("Invalid expression '" + std::string(expr) + "': " + why);
}

// Tokens of an expression: names (letters, digits, '_', a trailing '#'), quoted names,
// numbers and the punctuation < > . ( ) ,
struct TToken {
  enum Kind { tkEnd, tkName, tkQuoted, tkNumber, tkPunct };
  Kind Type = tkEnd;
  std::string Text;
};

class TExprParser {
 public:
  // Reading the first token here lets every parse step start from a current token; an empty or
  // blank expression leaves tkEnd, so Parse fails with "a name expected".
  explicit TExprParser(std::string_view expr) : FExpr(expr) { Advance(); }

  TReportExpr Parse() {
    TReportExpr result;
    result.Source = std::string(FExpr);
    // A leading '<' can only begin the angle-bracket field form; otherwise the first name is
    // followed by '.' for a field, by '(' for a function, or by nothing for a variable.
    if (Is(TToken::tkPunct, "<")) {
      ParseFieldRef(result, true);
    } else {
      std::string name = ExpectName();
      if (Is(TToken::tkPunct, ".")) {
        ParseFieldTail(result, name);
      } else if (Is(TToken::tkPunct, "(")) {
        ParseFunction(result, name);
      } else if (AnsiSameText(name, "Date")) {
        result.Kind = ekDate;
      } else if (AnsiSameText(name, "Page#") || AnsiSameText(name, "Page")) {
        result.Kind = ekPage;
      } else {
        BadExpression(FExpr, "unknown variable '" + name + "'");
      }
    }
    // Only the end may follow a complete expression, so "Date x" fails with unexpected 'x'.
    if (FToken.Type != TToken::tkEnd) BadExpression(FExpr, "unexpected '" + FToken.Text + "'");
    return result;
  }

 private:
  bool Is(TToken::Kind kind, std::string_view text) const {
    return FToken.Type == kind && FToken.Text == text;
  }

  void Expect(std::string_view punct) {
    if (!Is(TToken::tkPunct, punct)) {
      BadExpression(FExpr, "'" + std::string(punct) + "' expected" +
                               (FToken.Type == TToken::tkEnd ? std::string(" at the end")
                                                             : " before '" + FToken.Text + "'"));
    }
    Advance();
  }

  std::string ExpectName() {
    if (FToken.Type != TToken::tkName) {
      BadExpression(FExpr, FToken.Type == TToken::tkEnd
                               ? "a name expected"
                               : "a name expected at '" + FToken.Text + "'");
    }
    std::string name = FToken.Text;
    Advance();
    return name;
  }

  // ds."Field" or ds.Field, optionally in angle brackets.
  void ParseFieldRef(TReportExpr& result, bool angle) {
    if (angle) Expect("<");
    std::string dataset = ExpectName();
    ParseFieldTail(result, dataset);
    if (angle) Expect(">");
  }

  // A quoted field keeps everything between its quotes, including spaces and dots; a quoted ""
  // gives empty text and fails at the empty-name check.
  void ParseFieldTail(TReportExpr& result, const std::string& dataset) {
    Expect(".");
    if (FToken.Type != TToken::tkQuoted && FToken.Type != TToken::tkName) {
      BadExpression(FExpr, "a field name expected after '" + dataset + ".'");
    }
    result.Kind = ekField;
    result.DataSet = dataset;
    result.Field = FToken.Text;
    if (result.Field.empty()) BadExpression(FExpr, "empty field name");
    Advance();
  }

  void ParseFunction(TReportExpr& result, const std::string& name) {
    Expect("(");
    if (AnsiSameText(name, "SUM")) {
      result.Kind = ekSum;
      TReportExpr field;
      // The field of SUM may be written with or without angle brackets; Is only peeks at '<', and
      // ParseFieldRef consumes it.
      ParseFieldRef(field, Is(TToken::tkPunct, "<"));
      result.DataSet = field.DataSet;
      result.Field = field.Field;
      // The band argument of SUM is optional and stays empty without it, while COUNT below
      // requires one.
      if (Is(TToken::tkPunct, ",")) {
        Advance();
        result.Band = ExpectName();
        ParseFlags();
      }
    } else if (AnsiSameText(name, "COUNT")) {
      result.Kind = ekCount;
      result.Band = ExpectName();
      ParseFlags();
    } else {
      BadExpression(FExpr, "unknown function '" + name + "'");
    }
    Expect(")");
  }

  // The optional third argument of the aggregates: only 0 (count the printed data rows) is
  // supported; running totals and invisible bands are not.
  void ParseFlags() {
    if (!Is(TToken::tkPunct, ",")) return;
    Advance();
    // Any run of zeros is accepted, so "0" and "00" pass while "1" fails; a number token is never
    // empty.
    if (FToken.Type != TToken::tkNumber ||
        FToken.Text.find_first_not_of('0') != std::string::npos) {
      BadExpression(FExpr, "only 0 is supported as aggregate option");
    }
    Advance();
  }

  void Advance() {
    while (FPos < FExpr.size() && std::isspace(static_cast<unsigned char>(FExpr[FPos]))) ++FPos;
    // Resetting first makes the end of input read as tkEnd with empty text.
    FToken = TToken{};
    if (FPos >= FExpr.size()) return;
    const char c = FExpr[FPos];
    auto is_name_char = [](char ch) {
      // Bytes from 0x80 up count as name characters, so each byte of a UTF-8 name stays inside one
      // name token.
      return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' ||
             static_cast<unsigned char>(ch) >= 0x80;
    };
    if (c == '"') {
      // Quotes have no escape: the first following '"' closes the name, and the token text
      // excludes both quotes.
      size_t end = FExpr.find('"', FPos + 1);
      if (end == std::string_view::npos) BadExpression(FExpr, "unclosed quote");
      FToken = {TToken::tkQuoted, std::string(FExpr.substr(FPos + 1, end - FPos - 1))};
      FPos = end + 1;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      size_t start = FPos;
      while (FPos < FExpr.size() && std::isdigit(static_cast<unsigned char>(FExpr[FPos]))) ++FPos;
      FToken = {TToken::tkNumber, std::string(FExpr.substr(start, FPos - start))};
    } else if (is_name_char(c)) {
      size_t start = FPos;
      while (FPos < FExpr.size() && is_name_char(FExpr[FPos])) ++FPos;
      // One '#' is taken only at the end of a name, so "Page#" is a single name and a second '#'
      // is unexpected.
      if (FPos < FExpr.size() && FExpr[FPos] == '#') ++FPos;
      FToken = {TToken::tkName, std::string(FExpr.substr(start, FPos - start))};
    } else if (std::string_view("<>.(),").find(c) != std::string_view::npos) {
      FToken = {TToken::tkPunct, std::string(1, c)};
      ++FPos;
    } else {
      BadExpression(FExpr, "unexpected '" + std::string(1, c) + "'");
    }
  }

  std::string_view FExpr;
  size_t FPos = 0;
  TToken FToken;
};

// The directive of a display format: its type letter, or 0 when there is not exactly one.
char DirectiveType(std::string_view format) {
  // Walks the format: "%%" is a literal percent, and '-', '.' and digits after '%' are skipped to
  // reach the type letter. For example, "Tot %8.2f" gives 'f', "%d %d" counts two and "100%%"
  // counts none, both giving 0.
  char type = 0;
  int count = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (i + 1 < format.size() && format[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < format.size() && (format[j] == '-' || format[j] == '.' ||
                                 std::isdigit(static_cast<unsigned char>(format[j])))) {
      ++j;
    }
    // A '%' with no type letter after it makes the format invalid.
    if (j >= format.size()) return 0;
    // Lower-cased, so "%D" is treated like "%d".
    type = static_cast<char>(std::tolower(static_cast<unsigned char>(format[j])));
    ++count;
    i = j;
  }
  return count == 1 ? type : 0;
}

}  // namespace

TReportExpr ParseReportExpression(std::string_view expr) { return TExprParser(expr).Parse(); }

std::vector<TReportTextPart> ParseReportText(std::string_view text) {
  std::vector<TReportTextPart> parts;
  std::string literal;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '[') {
      literal += text[i++];
      continue;
    }
    // The matching ']': nested brackets count, quoted names are skipped whole.
    size_t j = i + 1;
    int depth = 1;
    bool quoted = false;
    for (; j < text.size(); ++j) {
      const char c = text[j];
      // The quote toggles before the bracket tests, so in [ds."a]b"] the ']' inside the quotes
      // does not close the expression.
      if (c == '"') quoted = !quoted;
      if (quoted) continue;
      if (c == '[') ++depth;
      if (c == ']' && --depth == 0) break;
    }
    if (j >= text.size()) {
      throw EReportError("Unclosed '[' in text '" + std::string(text) + "'");
    }
    // A pending literal is flushed before each expression, keeping the parts in text order and
    // never emitting an empty literal. For example, "Tot: [Page#] pp" gives "Tot: ", the
    // expression and " pp".
    if (!literal.empty()) {
      parts.push_back({false, std::move(literal), {}});
      literal.clear();
    }
    parts.push_back({true, {}, ParseReportExpression(text.substr(i + 1, j - i - 1))});
    i = j + 1;
  }
  if (!literal.empty()) parts.push_back({false, std::move(literal), {}});
  return parts;
}

TReportValue TReportValue::OfNumber(double value, const TFormatSettings& fs) {
  return {rvNumber, value, FloatToStr(value, fs)};
}

TReportValue TReportValue::OfInteger(int64_t value) {
  return {rvNumber, static_cast<double>(value), IntToStr(value)};
}

std::string FormatReportValue(const TReportValue& value, std::string_view display_format,
                              const TFormatSettings& fs) {
  if (display_format.empty() || value.Type == TReportValue::rvNull) return value.Text;
  const char type = DirectiveType(display_format);
  // The directive is checked before the value is read, so an invalid format raises for every
  // non-null value, even text that would print unformatted.
  if (type == 0) {
    throw EReportError("Invalid display format '" + std::string(display_format) +
                       "': one directive expected");
  }
  long double number = value.Number;
  // A text value is formatted only if it reads as a number under the settings; otherwise it prints
  // unchanged.
  if (value.Type == TReportValue::rvText && !TryStrToFloat(value.Text, number, fs)) {
    return value.Text;
  }
  try {
    if (type == 'd' || type == 'u' || type == 'x') {
      // Integer directives take the value rounded half away from zero, so 2.5 gives 3 and -2.5
      // gives -3.
      const long double rounded = std::round(number);
      // Values too large for long long, and NaN (for which the comparison is false), print their
      // default text instead of being formatted.
      if (!(std::fabs(rounded) < 9.2e18L)) return value.Text;
      return Format(display_format, {static_cast<long long>(rounded)}, fs);
    }
    return Format(display_format, {number}, fs);
  } catch (const EConvertError& e) {
    throw EReportError("Invalid display format '" + std::string(display_format) +
                       "': " + e.Message());
  }
}

}  // namespace veltra
