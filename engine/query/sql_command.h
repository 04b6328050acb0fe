// TZDBSQLCommand: the base of every SQL statement class (SELECT query expressions, INSERT,
// UPDATE, DELETE, data definition, transaction statements). A statement parses itself from the
// lexer's current command when it is created (each descendant's constructor calls its own
// parser) and runs with ExecSQL; the SQL processor creates one command at a time, runs it, adds
// its RowsAffected and keeps only the last one alive for its result cursor.
//
// TZDBSQLQueryContext is what a statement needs of the query it runs for: the database
// component whose session it works on, and the flags the query passes down. It replaces the
// query dataset pointer so that statements can run without a query component (the shell, the
// tests); the query component fills one for its own statements. Not owned by the command.
//
// Token helpers raise EZDBException with the caller's code; messages take the token's text,
// line and column as their last arguments ("%s ... at line %d, column %d").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/lexer.h"
#include "engine/sql/token.h"

namespace veltra {

// The longest a statement waits for one table lock another session holds: about 10 seconds
// (times the timing scale), after which it fails with "Table is locked" (20223 for a write,
// 20225 for a read). Each wait keeps to it with its own attempts and delay, and takes its turn
// among the sessions waiting for the table: the write scope of INSERT, UPDATE and DELETE, the
// shared locks of a query's tables and the table's own read lock
// (TZDBDiskTableData::kReadLockTryCount). A record another session is editing is waited for
// 1.5 seconds more. COMMIT waits as long for the readers of the tables it wrote
// (TZDBDatabaseTableLockManager::kCommitLockTryCount), which let it go first, then fails with
// 20233 and the transaction kept open.
inline constexpr int32_t kStatementLockWaitMS = 10000;
inline constexpr int32_t kCommitLockWaitMS = kStatementLockWaitMS;

class TZDBDatabase;
class TZDBLocalCursor;
class TZDBTable;
class TZDBAO;
class TZDBBaseCursor;
class TZDBExpression;

// What running a statement tells its caller besides RowsAffected.
struct TZDBExecResult {
  // The result cursor may not be edited: true unless a live result was asked for and the
  // statement gave one (and always for a statement without rows).
  bool ReadOnly = true;
};

struct TZDBSQLQueryContext {
  // The database the statement's unqualified tables belong to (not owned; must be connected).
  TZDBDatabase* Database = nullptr;
  // Tables are in-memory tables unless a reference names a file (the query's InMemory).
  bool InMemory = false;
  // An editable (live) result is asked for.
  bool RequestLive = false;
};

class TZDBSQLCommand {
 public:
  // Keeps the lexer and the context; parsing is done by the descendant's constructor.
  TZDBSQLCommand(TZDBLexer& Lexer, TZDBSQLQueryContext& Query);
  virtual ~TZDBSQLCommand();
  TZDBSQLCommand(const TZDBSQLCommand&) = delete;
  TZDBSQLCommand& operator=(const TZDBSQLCommand&) = delete;

  // Runs the statement; `RequestLive` asks for a result that can be edited (a query over one
  // table), which the result says it got or not.
  virtual TZDBExecResult ExecSQL(TZDBSQLQueryContext& Query, bool RequestLive) = 0;
  // The cursor over the statement's rows, owned by the command; null for a statement without
  // rows or before ExecSQL.
  virtual TZDBLocalCursor* GetResultCursor() { return nullptr; }
  // The table component holding the rows, owned by the command; null when there is none.
  virtual TZDBTable* GetResultDataset() { return nullptr; }
  // For a statement that can run again from its parse (ExecSQL leaves the parsed pieces as
  // they were): true, with every expression it evaluates added to Exprs, so that the caller
  // can give their parameter constants new values between runs. False by default.
  virtual bool RerunExpressions(std::vector<TZDBExpression*>& /*Exprs*/) { return false; }

  int64_t RowsAffected = 0;
  bool IntoMemory = false;

 protected:
  // Copies the current token into `Token`; false (and tktNone) past the end of the command.
  bool CurrentToken();
  // Moves one token on and copies it into `Token`; false past the end.
  bool NextToken();
  // Moves one token on; past the end of the command raises `Code` "Unexpected end of SQL
  // command found at line %d, column %d" at the token it stood on.
  void NextTokenOrEnd(int32_t Code);
  // Moves on and requires a token of one of `Kinds`. Past the end raises 30161 "Unexpected
  // end of SQL command found at line %d, column %d" (position of the last token); another
  // kind raises `Code` with `Message`, whose arguments are the token's text, line and column.
  void NextTokenExpect(TTokenTypes Kinds, int32_t Code, std::string_view Message);
  // As NextTokenExpect, without moving: checks the current token.
  void ExpectCurrent(TTokenTypes Kinds, int32_t Code, std::string_view Message);
  // True if the current token is the reserved word `Word`.
  bool IsCurrentWord(TReservedWord Word) const;
  // A name from a token: its text, or a parameter's value as text.
  static std::string NameFromToken(const TToken& T);
  // Raises `Code` with `Message` filled with the current token's text, line and column.
  [[noreturn]] void RaiseAtToken(int32_t Code, std::string_view Message) const;
  // As RaiseAtToken with one extra text argument before the token's ("Token '%s' expected,
  // but '%s' found at line %d, column %d").
  [[noreturn]] void RaiseExpected(int32_t Code, std::string_view Message,
                                  std::string_view Expected) const;

  TZDBLexer* LLex;
  TZDBSQLQueryContext* LQuery;
  TToken Token;
};

}  // namespace veltra
