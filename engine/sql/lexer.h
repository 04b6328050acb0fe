// TZDBLexer: splits a whole SQL script (or one filter or default-value expression) into
// commands of tokens in one pass, before any parsing, and binds query parameters. Parsers read
// the tokens through the cursor operations below and save and restore token numbers to try
// alternative rules. One lexer belongs to one parser at a time; it holds no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/token.h"

namespace veltra {

class TZDBSQLParam;
class TZDBSQLParams;

// One command of the script: its tokens and the 0-based reading position.
struct TSQLCommand {
  std::vector<TToken> Tokens;
  int32_t CurrentTokenNo = 0;

  int32_t NumTokens() const { return static_cast<int32_t>(Tokens.size()); }
};

// What a look at the first statement of a text finds (TZDBLexer::ScanFirstStatement).
struct TStatementScan {
  // The first statement's tokens (none when it holds only blanks and comments).
  std::vector<TToken> Tokens;
  // The offset just past the ";" that ends the first statement; npos when the text ends first.
  size_t End = std::string_view::npos;
  // The text ends inside a block comment (then End is npos).
  bool EndsInComment = false;
};

class TZDBLexer {
 public:
  // Tokenizes the whole script (code page 1252 bytes). Lexical and parameter errors are
  // raised here, so an error anywhere in a script stops it before its first command runs.
  // With `NoParams` set, ":name" and "?" stay plain words; otherwise each becomes a parameter
  // token carrying a copy of its value from `SQLParams` (not owned, only read here; null
  // means no list, so every parameter is missing). Afterwards no command is selected.
  TZDBLexer(std::string_view SQLScript, const TZDBSQLParams* SQLParams, bool NoParams);

  // Reads the text's first statement by the same rules as the constructor (quotes, brackets,
  // backquotes and comments hide a ";"), but raises no error and binds no parameter: a text
  // still being typed, with an open string or a half-written number, is read as far as it goes.
  static TStatementScan ScanFirstStatement(std::string_view Text);

  TZDBLexer(const TZDBLexer&) = delete;
  TZDBLexer& operator=(const TZDBLexer&) = delete;

  const std::string& SQL() const { return FSQL; }
  const TZDBSQLParams* SQLParams() const { return FSQLParams; }
  bool NoParams() const { return FNoParams; }
  int32_t NumCommands() const { return static_cast<int32_t>(Commands.size()); }
  int32_t CurrentCommandNo() const { return FCurrentCommandNo; }
  const TSQLCommand& Command(int32_t CommandNo) const { return Commands.at(CommandNo); }

  // Selects the next command; true while there is one. The first call selects command 0.
  bool GetNextCommand();
  // Selects a command by number (a subquery re-read from where it starts); true if it exists.
  bool SetCurrentCommandNo(int32_t CommandNo);

  // Copies the current token and returns true; past the end (or with no command selected)
  // sets only `Token.TokenType` to tktNone and returns false.
  bool GetCurrentToken(TToken& Token) const;
  // Copies the token after the current one without moving; past the end sets tktNone and an
  // empty text and returns false.
  bool LookNextToken(TToken& Token) const;
  // LookNextToken, then moves one token on (also when it returned false).
  bool GetNextToken(TToken& Token);

  int32_t GetCurrentTokenNo() const;
  // Sets the reading position of the current command; true if it names a token.
  bool SetCurrentTokenNo(int32_t TokenNo);
  bool SetCurrentTokenNo(int32_t TokenNo, TToken& Token);

  // Copies the parameters' current values into the parameter tokens (the tokens and their
  // copies share one value each), so that a statement parsed from them can run again with new
  // values. False, and nothing changed, when a parameter is gone or its value changed type or
  // nullness: parsing may have chosen its rule by them, so the text must be parsed again.
  bool RebindParameters();
  // The number of parameter tokens whose value is not null.
  int32_t BoundParameterCount() const;
  // Tokenizing: a parameter token's value, bound by name (Index -1) or by position.
  void RecordParameter(std::shared_ptr<TZDBVariant> Value, std::string Name, int32_t Index);
  // Appends an empty command and makes it current.
  void AddCommand();
  // Appends a token to the current command (opening one when none is selected).
  void AddToken(TToken Token);

 private:
  // An empty lexer over the text, for ScanFirstStatement.
  explicit TZDBLexer(std::string_view SQLScript);

  TSQLCommand* CurrentCommand();
  const TSQLCommand* CurrentCommand() const;

  std::string FSQL;
  const TZDBSQLParams* FSQLParams;
  bool FNoParams;
  std::vector<TSQLCommand> Commands;
  struct TParamBinding {
    std::shared_ptr<TZDBVariant> Value;
    std::string Name;
    int32_t Index;
    // The parameter found for the binding under FResolvedGeneration of the list.
    const TZDBSQLParam* Param;
  };
  std::vector<TParamBinding> FParamBindings;
  // The list generation the bindings' parameters were found under (0: not found yet).
  uint64_t FResolvedGeneration = 0;
  int32_t FCurrentCommandNo = -1;
};

}  // namespace veltra
