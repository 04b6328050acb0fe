/*
 * Token helpers for SQL statement parsers: they step through the lexer's current command, copy
 * each token into Token, and raise EZDBException with the token's position when the command ends
 * early or a token is of the wrong kind. The constructor loads the first token so that parsing
 * starts on it.
 */
#include "engine/query/sql_command.h"

#include "engine/core/variant.h"
#include "engine/core/zdb_exception.h"

namespace veltra {

namespace {
constexpr int32_t kErrUnexpectedEnd = 30161;
constexpr const char* kUnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";
}  // namespace

TZDBSQLCommand::TZDBSQLCommand(TZDBLexer& Lexer, TZDBSQLQueryContext& Query)
    : LLex(&Lexer), LQuery(&Query) {
  CurrentToken();
}

TZDBSQLCommand::~TZDBSQLCommand() = default;

bool TZDBSQLCommand::CurrentToken() { return LLex->GetCurrentToken(Token); }

bool TZDBSQLCommand::NextToken() {
  LLex->GetNextToken(Token);
  return LLex->GetCurrentToken(Token);
}

void TZDBSQLCommand::NextTokenOrEnd(int32_t Code) {
  // Copied first because NextToken overwrites Token, so the position reported past the end is that
  // of the last real token.
  const TToken last = Token;
  if (!NextToken()) throw EZDBException(Code, kUnexpectedEnd, {last.LineNum, last.ColumnNum});
}

void TZDBSQLCommand::NextTokenExpect(TTokenTypes Kinds, int32_t Code, std::string_view Message) {
  TToken Last = Token;
  if (!NextToken()) {
    throw EZDBException(kErrUnexpectedEnd, kUnexpectedEnd, {Last.LineNum, Last.ColumnNum});
  }
  ExpectCurrent(Kinds, Code, Message);
}

void TZDBSQLCommand::ExpectCurrent(TTokenTypes Kinds, int32_t Code, std::string_view Message) {
  // Running out of tokens always gives 30161, not the caller's code.
  if (Token.TokenType == tktNone) {
    throw EZDBException(kErrUnexpectedEnd, kUnexpectedEnd, {Token.LineNum, Token.ColumnNum});
  }
  if (!Kinds.Contains(Token.TokenType)) RaiseAtToken(Code, Message);
}

bool TZDBSQLCommand::IsCurrentWord(TReservedWord Word) const { return IsReservedWord(Token, Word); }

std::string TZDBSQLCommand::NameFromToken(const TToken& T) {
  // A parameter gives its bound value as text; one without a value gives its token text.
  if (T.TokenType == tktParameter && T.ParamValue) return T.ParamValue->AsAnsiString();
  return T.Text;
}

void TZDBSQLCommand::RaiseAtToken(int32_t Code, std::string_view Message) const {
  throw EZDBException(Code, Message, {Token.Text, Token.LineNum, Token.ColumnNum});
}

void TZDBSQLCommand::RaiseExpected(int32_t Code, std::string_view Message,
                                   std::string_view Expected) const {
  throw EZDBException(Code, Message,
                      {std::string(Expected), Token.Text, Token.LineNum, Token.ColumnNum});
}

}  // namespace veltra
