// The scanner behind TZDBLexer. One pass over the script, character by character, keeping the
// line and column of every token for error messages. A token is either read whole when it
// starts (quoted, bracketed and backquoted text, parentheses, commas, operators) or stays open
// and grows until whitespace, a comment, ";" or a character that starts another token ends it
// (words, numbers, a dot that may begin a number).
#include "engine/sql/lexer.h"

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/core/zdb_exception.h"
#include "engine/sql/sql_params.h"
#include "engine/sql/value_refresh.h"

namespace veltra {

namespace {

constexpr int32_t kMaxCounter = std::numeric_limits<int32_t>::max();

bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsExponentMark(char c) { return c == 'E' || c == 'e'; }

// Characters that always start a token of their own, even right after a word or number.
bool IsSplitChar(char c) {
  switch (c) {
    case '>':
    case '<':
    case '=':
    case '(':
    case ')':
    case ',':
    case '/':
    case '*':
    case ':':
    case '?':
    case '|':
      return true;
    default:
      return false;
  }
}

struct TPosition {
  int32_t Line = 1;
  int32_t Column = 1;
};

class TSQLTokenizer {
 public:
  TSQLTokenizer(TZDBLexer& lexer, std::string_view sql, const TZDBSQLParams* params,
                bool bind_params)
      : lexer_(lexer), sql_(sql), params_(params), bind_params_(bind_params), lenient_(false) {}

  // A tokenizer that only looks at the text: it raises no error and binds no parameter, so a
  // text still being typed (an open string, a half number) can be read.
  struct TLenient {};
  TSQLTokenizer(TZDBLexer& lexer, std::string_view sql, TLenient)
      : lexer_(lexer), sql_(sql), params_(nullptr), bind_params_(false), lenient_(true) {}

  void Run() { RunUntil(false); }

  // Tokenizes up to and including the first ";" that ends a command, then stops. Returns the
  // offset just past that ";", or npos when the text ended first.
  size_t RunFirstCommand() { return RunUntil(true); }

  // The text ended inside a block comment.
  bool EndedInComment() const { return ended_in_comment_; }

 private:
  size_t RunUntil(bool first_command_only) {
    while (pos_ < sql_.size()) {
      const char c = sql_[pos_];
      if (c == ';') {
        EndCommand();
        Step();
        if (first_command_only) return pos_;
      } else if (c == '-' && Peek(1) == '-') {
        EndToken();
        while (pos_ < sql_.size() && sql_[pos_] != '\n') Step();
        if (pos_ < sql_.size()) Step();  // the line feed belongs to the comment
      } else if (c == '/' && Peek(1) == '*') {
        EndToken();
        Step();
        Step();
        // An unterminated block comment runs to the end of the text.
        while (pos_ < sql_.size() && !(sql_[pos_] == '*' && Peek(1) == '/')) Step();
        if (pos_ < sql_.size()) {
          Step();
          Step();
        } else {
          ended_in_comment_ = true;
        }
      } else if (IsWhitespace(c)) {
        EndToken();
        Step();
      } else if (open_ && !StartsNewToken(c)) {
        Append(c);
      } else {
        EndToken();
        BeginToken(c);
      }
    }
    EndCommand();
    return std::string_view::npos;
  }
  // The character `ahead` places after the current one, or -1 past the end of the text.
  int Peek(size_t ahead) const {
    return pos_ + ahead < sql_.size() ? static_cast<unsigned char>(sql_[pos_ + ahead]) : -1;
  }

  // Moves past the current character. A line feed starts a new line; a carriage return does
  // not move the column; every other character does.
  void Step() {
    const char c = sql_[pos_++];
    if (c == '\n') {
      if (at_.Line < kMaxCounter) ++at_.Line;
      at_.Column = 1;
    } else if (c != '\r') {
      if (at_.Column < kMaxCounter) ++at_.Column;
    }
  }

  bool StartsNewToken(char c) const {
    if (IsSplitChar(c)) return true;
    const TTokenType open_type = token_.TokenType;
    if (c == '.') return open_type != tktInt;
    if (open_type == tktDot) return !IsDigit(c);
    if (c == '+' || c == '-') {
      if (open_type == tktString) return true;
      // Inside a number a sign belongs to the exponent only right after its E.
      if (open_type == tktInt) return !IsExponentMark(token_.Text.back());
    }
    return false;
  }

  // Adds a character to the open word or number. A number keeps the form
  // digits [. digits] [E [sign] digits] (".5" included); anything else in it raises 30062
  // at that character.
  void Append(char c) {
    if (token_.TokenType == tktDot) {  // a digit after a dot: the dot begins a number
      token_.TokenType = tktInt;
      has_dot_ = true;
    } else if (token_.TokenType == tktInt) {
      bool valid;
      if (IsDigit(c)) {
        valid = true;
      } else if (c == '.') {
        valid = !has_dot_ && !has_exponent_;
        has_dot_ = true;
      } else if (IsExponentMark(c)) {
        valid = !has_exponent_;
        has_exponent_ = true;
      } else {
        valid = (c == '+' || c == '-');  // only reached right after the exponent's E
      }
      if (!valid && !lenient_) RaiseInvalidNumeric(c, at_);
    }
    last_char_at_ = at_;
    token_.Text.push_back(c);
    Step();
  }

  void BeginToken(char c) {
    token_ = TToken();
    token_.LineNum = at_.Line;
    token_.ColumnNum = at_.Column;
    backquoted_ = false;
    has_dot_ = false;
    has_exponent_ = false;
    const TPosition start = at_;
    switch (c) {
      case '\'':
      case '"':
        token_.TokenType = tktQuotedString;
        ReadDelimited(c, false, start);
        Finish();
        return;
      case '[':
        token_.TokenType = tktBracketedString;
        ReadDelimited(']', false, start);
        Finish();
        return;
      case '`':
        token_.TokenType = tktString;
        backquoted_ = true;
        ReadDelimited('`', true, start);
        Finish();
        return;
      case '(':
        token_.TokenType = tktLeftParenthesis;
        open_parens_.push_back(start);
        TakeOne();
        Finish();
        return;
      case ')':
        token_.TokenType = tktRightParenthesis;
        if (open_parens_.empty()) {
          if (!stray_paren_) stray_paren_ = start;
        } else {
          open_parens_.pop_back();
        }
        TakeOne();
        Finish();
        return;
      case ',':
        token_.TokenType = tktComma;
        TakeOne();
        Finish();
        return;
      case '.':
        token_.TokenType = tktDot;  // stays open: a digit may follow
        TakeOne();
        open_ = true;
        return;
      default:
        break;
    }
    if (IsDigit(c)) {
      token_.TokenType = tktInt;
      TakeOne();
      open_ = true;
      return;
    }
    token_.TokenType = tktString;
    if (c == ':' && (Peek(1) == '\'' || Peek(1) == '"' || Peek(1) == '[')) {
      // A parameter whose name is quoted or bracketed, so it may hold spaces.
      TakeOne();
      const char open_char = sql_[pos_];
      ReadDelimited(open_char == '[' ? ']' : open_char, false, start);
      Finish();
      return;
    }
    TakeOne();
    switch (c) {
      case '-':
      case '+':
      case '*':
      case '/':
      case '=':
        break;
      case '|':
        if (Peek(0) == '|') TakeOne();
        break;
      case '<':
        if (Peek(0) == '=' || Peek(0) == '>') TakeOne();
        break;
      case '>':
        if (Peek(0) == '=') TakeOne();
        break;
      default:
        open_ = true;  // a word, or ":name" / "?" that may still grow
        return;
    }
    Finish();
  }

  // Moves the current character into the token's text.
  void TakeOne() {
    last_char_at_ = at_;
    token_.Text.push_back(sql_[pos_]);
    Step();
  }

  // Reads text up to `close`, starting at the opening character. A doubled closing character
  // stands for one; with `backslash_escapes` a backslash takes the next character literally.
  // Line feeds may occur inside. If the text ends first, the string is unterminated.
  void ReadDelimited(char close, bool backslash_escapes, TPosition start) {
    Step();  // the opening character
    while (pos_ < sql_.size()) {
      const char c = sql_[pos_];
      if (c == close) {
        if (Peek(1) == static_cast<unsigned char>(close)) {
          token_.Text.push_back(close);
          Step();
          Step();
          continue;
        }
        Step();
        return;
      }
      if (backslash_escapes && c == '\\') {
        Step();
        if (pos_ >= sql_.size()) break;
      }
      token_.Text.push_back(sql_[pos_]);
      Step();
    }
    if (!unterminated_) unterminated_ = start;
  }

  void EndToken() {
    if (!open_) return;
    open_ = false;
    Finish();
  }

  // Gives the finished token its final kind and adds it to the command, opening the command
  // with its first token.
  void Finish() {
    if (token_.TokenType == tktInt) {
      if (!lenient_ && (IsExponentMark(token_.Text.back()) || token_.Text.back() == '+' ||
                        token_.Text.back() == '-')) {
        RaiseInvalidNumeric(token_.Text.back(), last_char_at_);  // exponent without digits
      }
      if (has_dot_ || has_exponent_) token_.TokenType = tktFloat;
    } else if (token_.TokenType == tktString) {
      const bool parameter_form =
          !backquoted_ && !token_.Text.empty() && (token_.Text[0] == ':' || token_.Text[0] == '?');
      if (parameter_form && bind_params_) {
        BindParameter();
      } else {
        const TReservedWord word = LookupReservedWord(token_.Text);
        if (word != rwNone) {
          token_.TokenType = tktReservedWord;
          // A backquoted reserved word is a name: it keeps the kind but carries no word.
          token_.ReservedWord = backquoted_ ? rwNone : word;
        }
      }
    }
    if (!command_open_) {
      lexer_.AddCommand();
      command_open_ = true;
    }
    lexer_.AddToken(std::move(token_));
    token_ = TToken();
  }

  // Named parameters take the name after the colon and bind by name, without regard to case.
  // Positional ones are numbered over the whole script, named "Param1", "Param2", ..., and
  // the n-th takes the n-th parameter of the list. A name that is not in the list, a missing
  // list, or a "?" beyond the end of the list raises 30358. The token gets its own copy of the
  // value as it is now.
  void BindParameter() {
    token_.TokenType = tktParameter;
    const TZDBSQLParam* param = nullptr;
    int32_t position = -1;
    if (token_.Text[0] == ':') {
      token_.Text.erase(0, 1);
      if (params_) param = params_->GetParamByName(token_.Text);
      if (!param) {
        throw EZDBException(30358, "Value for parameter '%s' not found", {token_.Text});
      }
    } else {
      const int64_t index = positional_count_++;
      token_.Text = "Param" + std::to_string(positional_count_);
      if (!params_) throw EZDBException(30358, "Value for parameter '%s' not found", {""});
      if (index >= params_->Count()) {
        throw EZDBException(30358, "Value for parameter '%s' not found", {token_.Text});
      }
      position = static_cast<int32_t>(index);
      param = params_->GetValue(position);
    }
    auto value = std::make_shared<TZDBVariant>();
    value->Assign(*param, true);
    lexer_.RecordParameter(value, token_.Text, position);
    token_.ParamValue = std::move(value);
  }

  // End of a command (at ";" and at the end of the text): the open token ends, then the
  // command must have no unterminated string and balanced parentheses.
  void EndCommand() {
    EndToken();
    if (command_open_ && !lenient_) {
      if (unterminated_) {
        // Reported first: the string swallowed everything after its quote, parentheses too.
        throw EZDBException(30061, "Unterminated string at line %d, column %d",
                            {unterminated_->Line, unterminated_->Column});
      }
      if (!open_parens_.empty()) {
        throw EZDBException(30059, "Missing symbol ')' at line %d, column %d",
                            {open_parens_.back().Line, open_parens_.back().Column});
      }
      if (stray_paren_) {
        throw EZDBException(30060, "Unexpected symbol ')' found at line %d, column %d",
                            {stray_paren_->Line, stray_paren_->Column});
      }
    }
    command_open_ = false;
    open_parens_.clear();
    stray_paren_.reset();
    unterminated_.reset();
  }

  [[noreturn]] static void RaiseInvalidNumeric(char c, TPosition at) {
    throw EZDBException(30062, "Invalid numeric symbol '%s' at line %d, column %d",
                        {std::string(1, c), at.Line, at.Column});
  }

  TZDBLexer& lexer_;
  std::string_view sql_;
  const TZDBSQLParams* params_;
  const bool bind_params_;
  const bool lenient_;

  size_t pos_ = 0;
  bool ended_in_comment_ = false;
  TPosition at_;  // line and column of sql_[pos_]

  // The token being built; `open_` while it may still grow.
  TToken token_;
  bool open_ = false;
  bool backquoted_ = false;
  bool has_dot_ = false;
  bool has_exponent_ = false;
  TPosition last_char_at_;

  // State of the open command.
  bool command_open_ = false;
  std::vector<TPosition> open_parens_;    // each "(" not closed yet
  std::optional<TPosition> stray_paren_;  // first ")" that closed nothing
  std::optional<TPosition> unterminated_;

  int64_t positional_count_ = 0;  // "?" seen so far in the whole script
};

}  // namespace

TZDBLexer::TZDBLexer(std::string_view SQLScript, const TZDBSQLParams* SQLParams, bool NoParams)
    : FSQL(SQLScript), FSQLParams(SQLParams), FNoParams(NoParams) {
  TSQLTokenizer(*this, FSQL, FSQLParams, !FNoParams).Run();
  FCurrentCommandNo = -1;
}

TZDBLexer::TZDBLexer(std::string_view SQLScript)
    : FSQL(SQLScript), FSQLParams(nullptr), FNoParams(true) {}

TStatementScan TZDBLexer::ScanFirstStatement(std::string_view Text) {
  TZDBLexer lexer(Text);
  TSQLTokenizer tokenizer(lexer, lexer.FSQL, TSQLTokenizer::TLenient{});
  TStatementScan scan;
  scan.End = tokenizer.RunFirstCommand();
  scan.EndsInComment = tokenizer.EndedInComment();
  if (lexer.NumCommands() > 0) scan.Tokens = std::move(lexer.Commands.front().Tokens);
  return scan;
}

TSQLCommand* TZDBLexer::CurrentCommand() {
  if (FCurrentCommandNo < 0 || FCurrentCommandNo >= NumCommands()) return nullptr;
  return &Commands[FCurrentCommandNo];
}

const TSQLCommand* TZDBLexer::CurrentCommand() const {
  if (FCurrentCommandNo < 0 || FCurrentCommandNo >= NumCommands()) return nullptr;
  return &Commands[FCurrentCommandNo];
}

bool TZDBLexer::GetNextCommand() {
  if (FCurrentCommandNo < NumCommands()) ++FCurrentCommandNo;
  return FCurrentCommandNo < NumCommands();
}

bool TZDBLexer::SetCurrentCommandNo(int32_t CommandNo) {
  if (CommandNo < 0 || CommandNo >= NumCommands()) return false;
  FCurrentCommandNo = CommandNo;
  return true;
}

bool TZDBLexer::GetCurrentToken(TToken& Token) const {
  const TSQLCommand* command = CurrentCommand();
  if (command && command->CurrentTokenNo >= 0 && command->CurrentTokenNo < command->NumTokens()) {
    Token = command->Tokens[command->CurrentTokenNo];
    return true;
  }
  Token.TokenType = tktNone;
  return false;
}

bool TZDBLexer::LookNextToken(TToken& Token) const {
  const TSQLCommand* command = CurrentCommand();
  if (command) {
    const int64_t next = int64_t{command->CurrentTokenNo} + 1;
    if (next >= 0 && next < command->NumTokens()) {
      Token = command->Tokens[next];
      return true;
    }
  }
  Token.TokenType = tktNone;
  Token.Text.clear();
  return false;
}

bool TZDBLexer::GetNextToken(TToken& Token) {
  const bool found = LookNextToken(Token);
  if (TSQLCommand* command = CurrentCommand(); command && command->CurrentTokenNo < kMaxCounter) {
    ++command->CurrentTokenNo;
  }
  return found;
}

int32_t TZDBLexer::GetCurrentTokenNo() const {
  const TSQLCommand* command = CurrentCommand();
  return command ? command->CurrentTokenNo : 0;
}

bool TZDBLexer::SetCurrentTokenNo(int32_t TokenNo) {
  TSQLCommand* command = CurrentCommand();
  if (!command) return false;
  command->CurrentTokenNo = TokenNo;
  return TokenNo >= 0 && TokenNo < command->NumTokens();
}

bool TZDBLexer::SetCurrentTokenNo(int32_t TokenNo, TToken& Token) {
  SetCurrentTokenNo(TokenNo);
  return GetCurrentToken(Token);
}

void TZDBLexer::RecordParameter(std::shared_ptr<TZDBVariant> Value, std::string Name,
                                int32_t Index) {
  FParamBindings.push_back({std::move(Value), std::move(Name), Index, nullptr});
  FResolvedGeneration = 0;
}

bool TZDBLexer::RebindParameters() {
  if (FNoParams) return true;
  if (FSQLParams == nullptr) return FParamBindings.empty();
  // The parameters are found by name or position once per generation of the list (a statement
  // run once per row would otherwise search the list for every parameter on every run).
  const uint64_t generation = FSQLParams->Generation();
  if (generation != FResolvedGeneration) {
    FResolvedGeneration = 0;
    for (TParamBinding& b : FParamBindings) {
      b.Param = b.Index >= 0
                    ? (b.Index < FSQLParams->Count() ? FSQLParams->GetValue(b.Index) : nullptr)
                    : FSQLParams->GetParamByName(b.Name);
      if (b.Param == nullptr) return false;
    }
    FResolvedGeneration = generation;
  }
  // Every binding is checked before any is assigned.
  for (const TParamBinding& b : FParamBindings)
    if (b.Param->DataType() != b.Value->DataType() || b.Param->IsNull() != b.Value->IsNull())
      return false;
  for (TParamBinding& b : FParamBindings) RefreshValue(*b.Value, *b.Param);
  return true;
}

int32_t TZDBLexer::BoundParameterCount() const {
  int32_t n = 0;
  for (const TParamBinding& b : FParamBindings)
    if (!b.Value->IsNull()) ++n;
  return n;
}

void TZDBLexer::AddCommand() {
  Commands.emplace_back();
  FCurrentCommandNo = NumCommands() - 1;
}

void TZDBLexer::AddToken(TToken Token) {
  TSQLCommand* command = CurrentCommand();
  if (!command) {
    AddCommand();
    command = CurrentCommand();
  }
  command->Tokens.push_back(std::move(Token));
}

}  // namespace veltra
